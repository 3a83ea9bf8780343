#pragma once
// permessage-deflate (RFC 7692): checking the server's answer to our offer, and compressing and
// decompressing whole messages. One state per connection; the compressor serves what we send,
// the decompressor what we receive, each in travel order since the dictionaries carry over
// unless a no-context-takeover flag resets them per message.
//
// The inflate limit is checked while inflating, so a small message cannot grow without bound.

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace api_protocols::websocket::deflate {

// (server_no_context_takeover, client_no_context_takeover) from the server's
// Sec-WebSocket-Extensions value, or why the answer cannot be honoured.
std::expected<std::pair<bool, bool>, std::string> agreed(std::string_view header_value);

class Deflate {
 public:
  Deflate(bool server_no_context_takeover, bool client_no_context_takeover);
  ~Deflate();
  Deflate(Deflate&&) noexcept;
  Deflate& operator=(Deflate&&) noexcept;

  static Deflate create(bool server_no_context_takeover, bool client_no_context_takeover) {
    return Deflate(server_no_context_takeover, client_no_context_takeover);
  }

  // The payload to send with rsv1 set.
  std::string compress(std::string_view payload);
  // A whole received compressed message (fragments joined), at most `limit` bytes once inflated.
  std::expected<std::string, std::string> decompress(std::string_view payload, std::size_t limit);

  bool server_no_context_takeover() const noexcept { return server_no_context_takeover_; }
  bool client_no_context_takeover() const noexcept { return client_no_context_takeover_; }

 private:
  struct Streams;
  std::unique_ptr<Streams> streams_;
  bool server_no_context_takeover_ = false;
  bool client_no_context_takeover_ = false;
};

}  // namespace api_protocols::websocket::deflate
