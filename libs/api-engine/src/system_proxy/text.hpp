#pragma once
// Text helpers the proxy settings readers and the bypass rules share.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace api_engine::system_proxy {

// An optional "+" and decimal digits with a value of at most `max`; none for anything else.
std::optional<std::uint32_t> parse_unsigned(std::string_view text, std::uint32_t max);

// The runs of text between Unicode White_Space characters.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace api_engine::system_proxy
