#include "api_sync/protocol.hpp"

#include <limits>

#include "api_core/text.hpp"

namespace api_sync::protocol {

std::optional<std::uint32_t> protocol(std::optional<std::string_view> header) {
  if (!header) return 1;  // a server without the header speaks the first protocol
  // Bytes that are not UTF-8 are no digits either.
  if (!api_core::text::is_valid_utf8(*header)) return std::nullopt;
  const std::string_view digits = api_core::text::trim_white_space(*header);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace api_sync::protocol
