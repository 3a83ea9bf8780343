// Feeds arbitrary bytes, as a peer's decoded NTLM token, to the CHALLENGE reader and checks what
// must hold whatever the bytes:
// - reading never reads outside the message (the sanitizers watch) and fails only with one of
//   its fixed texts;
// - a challenge it gives carries target information copied from inside the message, and the
//   AUTHENTICATE built for it has the layout its descriptors claim.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "api_engine/transport/ntlm.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace {

std::uint32_t u32(const std::vector<std::uint8_t>& m, std::size_t at) {
  return static_cast<std::uint32_t>(m[at]) | (static_cast<std::uint32_t>(m[at + 1]) << 8) |
         (static_cast<std::uint32_t>(m[at + 2]) << 16) |
         (static_cast<std::uint32_t>(m[at + 3]) << 24);
}

}  // namespace

QUENLADE_FUZZ_TARGET(fuzz_ntlm_challenge)(const std::uint8_t* data, std::size_t size) {
  namespace ntlm = api_engine::transport::ntlm;
  auto challenge = ntlm::read_challenge(std::span<const std::uint8_t>(data, size));
  if (!challenge) {
    const std::string text = challenge.error().message();
    if (!text.starts_with("proxy failure: ")) std::abort();
    return 0;
  }
  if (challenge->target_info.empty() || challenge->target_info.size() > size) std::abort();

  const std::array<std::uint8_t, 8> client{1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<std::uint8_t> message =
      ntlm::authenticate(*challenge, {"user", "password", "", "ws"}, client, 0);
  if (message.size() < 88 || u32(message, 56) != message.size()) std::abort();
  const std::size_t nt_length = static_cast<std::size_t>(message[20] | (message[21] << 8));
  if (u32(message, 24) != 88 || 88 + nt_length > message.size()) std::abort();
  return 0;
}

}  // namespace QUENLADE_FILE_ID
