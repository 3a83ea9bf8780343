/*
 * Fills "{{name}}" placeholders in a text, first from the caller's variables and then from
 * built-in generators of sample data. The generators take their randomness from draw, which
 * advances a state the caller owns, so the same starting state, text and variables give the same
 * output. An added or removed draw therefore changes the values that follow it.
 */
#include "api_mock/template.hpp"

#include <array>
#include <charconv>
#include <optional>

#include <fmt/core.h>

#include "api_core/text.hpp"

namespace api_mock::template_ {

namespace {

// The lists hold eight entries each because pick keeps only the low three bits of a draw; a longer
// list would need another way to choose.
constexpr std::array<std::string_view, 8> kWords = {"alpha", "bravo", "charlie", "delta",
                                                    "echo",  "foxtrot", "golf", "hotel"};
constexpr std::array<std::string_view, 8> kGivenNames = {"Ada",   "Bruno", "Clara", "Dmitri",
                                                         "Elena", "Farid", "Greta", "Hugo"};
constexpr std::array<std::string_view, 8> kFamilyNames = {
    "Alvarez", "Becker", "Castell", "Dubois", "Eriksen", "Fontaine-Roy", "Grady", "Haas"};
// Reserved for testing (RFC 2606), so a generated address never reaches a real mailbox.
constexpr std::string_view kMailDomain = "example.test";

// Masking with 7 equals the remainder by 8, so 13 picks entry 5 and the index cannot leave the
// list.
std::string_view pick(const std::array<std::string_view, 8>& list, std::uint64_t value) {
  return list[value & 7U];
}

// An unsigned decimal with an optional leading "+"; none when unreadable or too large.
std::optional<std::uint64_t> bound(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up, so "12x" is refused. A minus sign is not read for an unsigned
  // value and is refused too.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Reads "int:low:high", both ends included. Missing or unreadable bounds become 0 and 100, and
// text after a third colon is ignored.
std::string int_between(std::string_view name, std::uint64_t& state) {
  std::array<std::string_view, 3> pieces{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (count < pieces.size()) {
    const std::size_t colon = name.find(':', start);
    pieces[count++] = name.substr(start, colon == std::string_view::npos ? colon : colon - start);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  const std::uint64_t lower = count > 1 ? bound(pieces[1]).value_or(0) : 0;
  const std::uint64_t upper = count > 2 ? bound(pieces[2]).value_or(100) : 100;
  // The low bound is returned without a draw when the range is empty or a single value: "int:200"
  // meets the default 100 and gives 200.
  if (lower >= upper) return std::to_string(lower);
  // For "int:5:10" the span is 6, so the remainder 0 to 5 added to 5 covers 5 to 10.
  const std::uint64_t span = upper - lower + 1;
  // The whole 64-bit range has 2^64 values, which wraps the span to 0: every draw is in range.
  const std::uint64_t value = span == 0 ? draw(state) : lower + draw(state) % span;
  return std::to_string(value);
}

std::string uuid(std::uint64_t& state) {
  const std::uint64_t a = draw(state);
  const std::uint64_t b = draw(state);
  // The fixed bits mark a version 4 UUID: the third group begins with 4, and the fourth with 8, 9,
  // a or b.
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", a >> 32U, (a >> 16U) & 0xFFFFU,
                     0x4000U | (a & 0x0FFFU), 0x8000U | ((b >> 48U) & 0x3FFFU),
                     b & 0xFFFFFFFFFFFFULL);
}

std::optional<std::string> helper(std::string_view name, std::uint64_t& state) {
  if (name == "uuid") return uuid(state);
  if (name == "date" || name == "isoDate") {
    const std::uint64_t month = draw(state) % 12 + 1;
    const std::uint64_t day = draw(state) % 28 + 1;
    const std::uint64_t third = draw(state) % 28 + 1;
    return fmt::format("2024-{:02}-{:02}-{:02}", month, day, third);
  }
  if (name == "word" || name == "colour") return std::string(pick(kWords, draw(state)));
  if (name == "firstName") return std::string(pick(kGivenNames, draw(state)));
  if (name == "lastName") return std::string(pick(kFamilyNames, draw(state)));
  if (name == "fullName") {
    // Drawn in a statement of its own so that the given name takes the earlier draw and the family
    // name the later.
    const std::string_view given = pick(kGivenNames, draw(state));
    return fmt::format("{} {}", given, pick(kFamilyNames, draw(state)));
  }
  if (name == "email") {
    const std::string_view given = pick(kGivenNames, draw(state));
    const std::string family = api_core::text::ascii_lower(pick(kFamilyNames, draw(state)));
    return fmt::format("{}.{}@{}", given, family, kMailDomain);
  }
  // The range is 1600000000 to 1900000000, both included.
  if (name == "timestamp") return std::to_string(draw(state) % 300000001 + 1600000000);
  if (name == "randomInt") return std::to_string(draw(state) % 1000 + 1);
  if (name == "randomFloat") {
    // Counting in hundredths avoids rounding: 5 becomes "0.05", and the largest value is
    // "1000.00".
    const std::uint64_t hundredths = draw(state) % 100001;
    return fmt::format("{}.{:02}", hundredths / 100, hundredths % 100);
  }
  if (name.starts_with("int:")) return int_between(name, state);
  return std::nullopt;
}

std::string_view trim(std::string_view text) {
  // Placeholder names are ASCII in practice; anything else is trimmed as Unicode white space
  // would be only when it is valid UTF-8.
  if (api_core::text::is_valid_utf8(text)) return api_core::text::trim_white_space(text);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

// A xorshift generator whose result is also its next state. The state must not start at 0, because
// 0 shifts to 0 and every draw would then return it.
std::uint64_t draw(std::uint64_t& state) {
  state ^= state << 13U;
  state ^= state >> 7U;
  state ^= state << 17U;
  return state;
}

// Scans once from left to right. Inserted values go straight to the output and are not scanned
// again, so a variable that contains "{{x}}" appears as it is.
std::string render_with(std::string_view text, std::uint64_t& state, const Variables& variables) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = text.find("{{", at);
    if (open == std::string_view::npos) {
      out.append(text.substr(at));
      return out;
    }
    out.append(text.substr(at, open - at));
    const std::size_t close = text.find("}}", open);
    if (close == std::string_view::npos) {
      // A placeholder that is never closed is copied unchanged to the end.
      out.append(text.substr(open));
      return out;
    }
    const std::string_view name = trim(text.substr(open + 2, close - open - 2));
    at = close + 2;
    // Variables are looked up with any leading "$" still on and come before the generators, so a
    // variable called "uuid" hides the built-in one.
    if (auto found = variables.find(name); found != variables.end()) {
      out.append(found->second);
      continue;
    }
    const std::string_view bare = name.starts_with('$') ? name.substr(1) : name;
    if (std::optional<std::string> value = helper(bare, state)) {
      out.append(*value);
      continue;
    }
    // An unknown name is written back so it stays visible, but trimmed: "{{ foo }}" comes out as
    // "{{foo}}".
    out.append("{{").append(name).append("}}");
  }
}

}  // namespace api_mock::template_
