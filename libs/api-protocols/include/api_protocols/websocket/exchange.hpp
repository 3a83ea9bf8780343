#pragma once
// The WebSocket client over the transport's connection: the upgrade handshake, the socket that
// sends and receives whole messages with the checks RFC 6455 asks of a client, and the one-shot
// exchange: send the saved messages, collect until the server falls quiet, close, answer.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "api_core/url.hpp"
#include "api_protocols/raw.hpp"

namespace api_protocols::websocket {

struct Error {
  enum class Kind : std::uint8_t { invalid, unreachable, rejected, handshake, protocol, connection, closed };
  Kind kind = Kind::connection;
  std::string text;
  std::uint16_t code = 0;  // the HTTP status of a rejection, or the close code of a protocol error

  std::string message() const;
};

// The value of the first header of that name, compared ignoring ASCII case.
std::optional<std::string> header(const std::vector<std::pair<std::string, std::string>>& headers,
                                  std::string_view name);
// Whether a Connection value lists the "upgrade" token.
bool connection_has_upgrade(const std::optional<std::string>& value);
// The (name, value) lines of a head after its status line; lines without a colon are skipped.
std::vector<std::pair<std::string, std::string>> header_lines(std::string_view head);

raw::Reply send_websocket(const dispatch::Protocols& protocols, api_core::url::Url url,
                          std::vector<std::pair<std::string, std::string>> headers,
                          std::vector<std::string> subprotocols,
                          std::vector<api_core::protocol::MessageTemplate> messages, bool deflate);

}  // namespace api_protocols::websocket
