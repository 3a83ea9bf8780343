#pragma once
// The one failure of the data keys, sealed values, wrapped keys and recovery keys. Each kind
// carries what its text needs; `message()` is a lower-case phrase without a full stop, for the
// caller's own sentence. Nothing here ever holds key material or a plaintext.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace api_crypto {

namespace errors {
// A public key of low order: the agreement gives the all-zero secret.
struct KeyAgreement {
  friend bool operator==(const KeyAgreement&, const KeyAgreement&) = default;
};
struct Unwrap {
  friend bool operator==(const Unwrap&, const Unwrap&) = default;
};
struct KeyVersion {
  std::uint32_t found = 0;
  std::uint32_t expected = 0;
  friend bool operator==(const KeyVersion&, const KeyVersion&) = default;
};
struct Decrypt {
  friend bool operator==(const Decrypt&, const Decrypt&) = default;
};
// `what` and `why` are constants: see the kInvalid* texts below.
struct Invalid {
  std::string_view what;
  std::string_view why;
  friend bool operator==(const Invalid&, const Invalid&) = default;
};
struct RecoveryKeyLength {
  std::size_t found = 0;
  friend bool operator==(const RecoveryKeyLength&, const RecoveryKeyLength&) = default;
};
// The character as a Unicode scalar value (U+FFFD for bytes that are not UTF-8).
struct RecoveryKeyCharacter {
  char32_t character = 0;
  friend bool operator==(const RecoveryKeyCharacter&, const RecoveryKeyCharacter&) = default;
};
struct RecoveryKeyTypo {
  friend bool operator==(const RecoveryKeyTypo&, const RecoveryKeyTypo&) = default;
};
struct TooLarge {
  friend bool operator==(const TooLarge&, const TooLarge&) = default;
};
}  // namespace errors

inline constexpr std::string_view kSecretValue = "secret value";
inline constexpr std::string_view kWrappedDataKey = "wrapped data key";
inline constexpr std::string_view kTooShort = "it is too short";
inline constexpr std::string_view kUnknownFormat = "its format is unknown";
inline constexpr std::string_view kNotUtf8 = "it is not UTF-8";
inline constexpr std::string_view kWrongLength = "it is the wrong length";

class Error {
 public:
  using Variant =
      std::variant<errors::KeyAgreement, errors::Unwrap, errors::KeyVersion, errors::Decrypt,
                   errors::Invalid, errors::RecoveryKeyLength, errors::RecoveryKeyCharacter,
                   errors::RecoveryKeyTypo, errors::TooLarge>;

  template <class Kind>
    requires std::is_constructible_v<Variant, Kind>
  Error(Kind kind) : variant_(std::move(kind)) {}

  const Variant& variant() const { return variant_; }
  template <class Kind>
  const Kind* get_if() const {
    return std::get_if<Kind>(&variant_);
  }
  std::string message() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Variant variant_;
};

// A character as a quoted character literal: 'U', '\'', '\\', '\u{7}'.
std::string character_literal(char32_t c);

}  // namespace api_crypto
