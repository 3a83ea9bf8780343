#pragma once
// Reading a whole file into memory under a size cap chosen by the caller.
//
// Guarantees: no more than cap + 1 bytes are ever held (the extra byte is how a file larger than
// the cap is told apart from one of exactly the cap, so a device that never ends, such as
// /dev/zero, costs no more than the cap); a read interrupted by a signal is retried; the file is
// closed on every path out.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include <fmt/core.h>

#include "api_core/text.hpp"

namespace api_core::limits {

// The file holds more bytes than the cap.
struct Exceeded {
  std::filesystem::path path;
  std::uint64_t limit = 0;  // bytes
  friend bool operator==(const Exceeded&, const Exceeded&) = default;
};

// The file could not be opened or read.
struct Io {
  std::filesystem::path path;
  std::error_code error;
  friend bool operator==(const Io&, const Io&) = default;
};

// The file was read for text and is not UTF-8; the bytes read are kept for callers that can use
// them anyway.
struct NotUtf8 {
  std::filesystem::path path;
  std::vector<std::uint8_t> bytes;
  text::Utf8Error error;
  friend bool operator==(const NotUtf8& a, const NotUtf8& b) {
    return a.path == b.path && a.bytes == b.bytes && a.error.valid_up_to == b.error.valid_up_to &&
           a.error.error_len == b.error.error_len;
  }
};

struct TooLarge : std::variant<Exceeded, Io, NotUtf8> {
  using variant::variant;

  // "{path}: the file is larger than the {limit} limit", "{path}: {system text}" or
  // "{path} is not valid UTF-8: {decoding error}".
  std::string message() const;
};

// The file's bytes, or Exceeded when it holds more than `cap` bytes.
std::expected<std::vector<std::uint8_t>, TooLarge> read_capped(const std::filesystem::path& path,
                                                               std::uint64_t cap);

// The same, decoded as UTF-8 without replacement.
std::expected<std::string, TooLarge> read_capped_to_string(const std::filesystem::path& path,
                                                           std::uint64_t cap);

}  // namespace api_core::limits

template <>
struct fmt::formatter<api_core::limits::TooLarge> {
  constexpr auto parse(fmt::format_parse_context& ctx) -> decltype(ctx.begin()) {
    return ctx.begin();
  }

  template <typename FormatContext>
  auto format(const api_core::limits::TooLarge& e, FormatContext& ctx) const
      -> decltype(ctx.out()) {
    auto out = ctx.out();
    for (const char c : e.message()) *out++ = c;
    return out;
  }
};
