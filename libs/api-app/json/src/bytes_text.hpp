#pragma once
// Helpers every JSON form source of this library shares, defined once so that the sources can
// join one unity batch.

#include <cstdint>
#include <span>
#include <string_view>

namespace api_app::json {

// The bytes of buffered content as text, without a copy.
inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace api_app::json
