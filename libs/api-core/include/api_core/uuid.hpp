#pragma once
// Identifiers: RFC 4122 UUIDs in their four text forms, written as 36 lower-case characters.

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace api_core::uuid {

// Why a text or byte string is not a UUID. The reason is one of "invalid character: found `{}`
// at {}", "invalid length: found {}", "invalid group count: expected 5, found {}", "invalid group
// length in group {}: expected {}, found {}", "invalid length: expected 16 bytes, found {}",
// "non-UTF8 input" or "failed to parse a UUID".
struct ParseError {
  std::string reason;
  const std::string& message() const { return reason; }
};

class Uuid {
 public:
  constexpr Uuid() = default;  // the nil UUID
  explicit constexpr Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  static constexpr Uuid nil() { return Uuid(); }
  // A version 4 UUID from the operating system's random source.
  static Uuid new_v4();

  // Reads the simple (32 hex digits), hyphenated (8-4-4-4-12), braced and "urn:uuid:" forms,
  // hex digits of either case.
  static std::expected<Uuid, ParseError> parse(std::string_view text);
  // Exactly 16 bytes.
  static std::expected<Uuid, ParseError> from_bytes(std::span<const std::uint8_t> bytes);

  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  bool is_nil() const;

  // 36 characters, lower-case hex, hyphens after the 8th, 12th, 16th and 20th digit.
  std::string to_string() const;
  void append_to(std::string& out) const;

  friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace api_core::uuid
