/*
 * Turns the library's error values into sentences for people. An error holds one alternative of a
 * variant, and its message comes from visiting that variant with a set of overloads, some of which
 * format the numbers or text the error carries. Characters taken from user input pass through a
 * quoting helper first, so control characters and line separators appear as escapes rather than
 * raw.
 */
#include "api_crypto/error.hpp"

#include <fmt/core.h>

namespace api_crypto {
namespace {

// Controls, the line and paragraph separators, and what is not a scalar value are written as
// escapes; everything else as itself.
bool shown_as_itself(char32_t c) {
  if (c < 0x20 || c == 0x7f) return false;
  if (c >= 0x80 && c <= 0x9f) return false;
  if (c == 0x2028 || c == 0x2029) return false;
  if ((c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff) return false;
  return true;
}

// Expects a scalar value up to 0x10ffff; character_literal calls it after shown_as_itself has
// ruled out the rest. For example 0xe9 takes the two-byte branch: 0xc0 | 3 is C3 and 0x80 | 0x29
// is A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

// std::visit needs an overload for every alternative, so a new error type without one here does
// not compile.
struct Describe {
  std::string operator()(const errors::KeyAgreement&) const {
    return "the public key cannot be used for key agreement";
  }
  std::string operator()(const errors::Unwrap&) const {
    return "the data key could not be unwrapped: it was wrapped for another device, workspace or "
           "key version, or it was altered";
  }
  std::string operator()(const errors::KeyVersion& e) const {
    return fmt::format("the value is encrypted under data key version {}, not {}", e.found,
                       e.expected);
  }
  std::string operator()(const errors::Decrypt&) const {
    return "the value could not be decrypted: it was encrypted with another key or for another "
           "workspace, environment or variable, or it was altered";
  }
  std::string operator()(const errors::Invalid& e) const {
    return fmt::format("not a valid {}: {}", e.what, e.why);
  }
  std::string operator()(const errors::RecoveryKeyLength& e) const {
    return fmt::format("a recovery key has 56 letters and digits; this one has {}", e.found);
  }
  std::string operator()(const errors::RecoveryKeyCharacter& e) const {
    // The character comes from what somebody typed, hence the quoting instead of appending it
    // directly.
    return character_literal(e.character) + " is not a character a recovery key uses";
  }
  std::string operator()(const errors::RecoveryKeyTypo&) const {
    return "the recovery key has a typo: its last characters do not match the rest";
  }
  std::string operator()(const errors::TooLarge&) const {
    return "the value is too large to encrypt";
  }
};

}  // namespace

std::string character_literal(char32_t c) {
  std::string out = "'";
  // Tested before shown_as_itself, which would accept both characters and leave the closing quote
  // ambiguous. Both are ASCII, so the narrowing cast loses nothing.
  if (c == U'\'' || c == U'\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(c));
  } else if (shown_as_itself(c)) {
    append_utf8(out, c);
  } else {
    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
  }
  out.push_back('\'');
  return out;
}

std::string Error::message() const { return std::visit(Describe{}, variant_); }

}  // namespace api_crypto
