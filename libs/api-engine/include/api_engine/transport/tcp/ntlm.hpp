#pragma once
// What the NTLM handshakes with servers (the exchange loop) and with proxies (CONNECT tunnels)
// share: the fixed NEGOTIATE message and finding the challenge token among the values of the
// authenticate headers.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace api_engine::transport::tcp {

// "NTLMSSP\0", type 1, flags 0xA0888205, empty domain and workstation buffers at offset 32.
inline constexpr std::array<std::uint8_t, 32> NEGOTIATE = {
    'N', 'T', 'L', 'M', 'S', 'S', 'P', 0,    1, 0, 0, 0, 0x05, 0x82, 0x88, 0xA0,
    0,   0,   0,   0,   32,  0,   0,   0,    0, 0, 0, 0, 32,   0,    0,    0};

// The first value that is "NTLM", white space, and a token that is not empty (trimmed); the
// token. A bare "NTLM" is no challenge.
std::optional<std::string> ntlm_challenge(std::span<const std::string> values);

}  // namespace api_engine::transport::tcp
