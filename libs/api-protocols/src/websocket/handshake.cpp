/*
 * Computes the answer a server must give to the client's key, and tells whether a subprotocol it
 * chose was offered.
 */
#include "api_protocols/websocket/handshake.hpp"

#include <openssl/sha.h>

#include <algorithm>

#include "api_core/base64.hpp"

namespace api_protocols::websocket {

std::string accept_key(std::string_view key) {
  std::string input(key);
  // The fixed text that the WebSocket standard appends to each key before hashing.
  input += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  return api_core::base64::encode(
      std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// The comparison is exact, including letter case; an empty offer matches nothing.
bool is_offered_subprotocol(std::span<const std::string> offered, std::string_view chosen) {
  return std::ranges::any_of(offered, [&](const std::string& o) { return o == chosen; });
}

}  // namespace api_protocols::websocket
