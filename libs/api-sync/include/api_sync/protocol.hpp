#pragma once
// The sign-in and sync protocol number an organisation server announces in a header.

#include <cstdint>
#include <optional>
#include <string_view>

namespace api_sync::protocol {

// No header is protocol 1; otherwise the decimal digits between Unicode white space, leading zeros
// allowed; anything else (a sign, an inner space, a value past 32 bits) reads as none.
std::optional<std::uint32_t> protocol(std::optional<std::string_view> header);

}  // namespace api_sync::protocol
