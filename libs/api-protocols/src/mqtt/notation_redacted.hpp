#pragma once
// The CONNECT record with a text standing in for its password, for transcripts.

#include <string>
#include <string_view>

#include "api_protocols/mqtt/packet.hpp"

namespace api_protocols::mqtt::packet {
std::string notation_with_password(const Connect& connect, std::string_view password_text);
}
