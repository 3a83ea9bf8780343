/*
 * Moves single JSON messages over a GraphQL subscription's websocket and turns whatever goes wrong
 * there into this library's Error. Sending and receiving are coroutines that report failure in
 * their result. When the server closes the socket, the close code decides both the wording and
 * whether the error counts as a refusal.
 */
#include "api_protocols/graphql/subscription.hpp"

#include <fmt/format.h>

#include <string>

#include "api_core/json/document.hpp"

namespace api_protocols::graphql::subscription {

boost::asio::awaitable<std::expected<void, Error>> send_json(websocket::Socket& socket, const nlohmann::json& value) {
  std::string text = api_core::json::compact(value);
  auto sent = co_await socket.send_message(1, std::move(text));
  if (!sent) co_return std::unexpected(Error::request_failed(sent.error().message()));
  co_return std::expected<void, Error>{};
}

// Only 4401 and 4403 give a refused error; other codes, and no code, give a failed request. Code
// 4401 with reason "Expired" reads "the server wants authentication (4401 Expired)".
Error closed_error(const websocket::Close& close) {
  const std::optional<std::uint16_t> code = close.code;
  std::string_view what = "the socket closed";
  bool refusal = false;
  if (code == 4401) {
    what = "the server wants authentication";
    refusal = true;
  } else if (code == 4403) {
    what = "the server refused the connection";
    refusal = true;
  } else if (code == 4400) {
    what = "the server found a message malformed";
  } else if (code == 4408) {
    what = "connection_init timed out";
  } else if (code == 4409) {
    what = "a subscription with that id already exists";
  } else if (code == 4429) {
    what = "too many connection_init messages";
  }
  // The code and the reason, each only when the frame had it: a bare close says only what
  // happened, with no empty brackets or stray space.
  std::string detail = code ? std::to_string(*code) : std::string();
  if (!close.reason.empty()) detail += detail.empty() ? close.reason : " " + close.reason;
  std::string text = detail.empty() ? std::string(what) : fmt::format("{} ({})", what, detail);
  return refusal ? Error::refused(std::move(text)) : Error::request_failed(std::move(text));
}

// Waits for the next text message and returns its parsed JSON, skipping pongs.
boost::asio::awaitable<std::expected<nlohmann::json, Error>> receive_json(websocket::Socket& socket) {
  for (;;) {
    auto got = co_await socket.next();
    if (!got) co_return std::unexpected(Error::request_failed(got.error().message()));
    if (std::holds_alternative<websocket::Pong>(*got)) continue;
    if (auto* text = std::get_if<websocket::Text>(&*got)) {
      auto value = api_core::json::parse_value(text->text);
      if (!value) co_return std::unexpected(Error::not_usable("a message is not JSON"));
      co_return std::move(*value);
    }
    if (std::holds_alternative<websocket::Binary>(*got))
      co_return std::unexpected(Error::not_usable("graphql-transport-ws sends text messages"));
    // Whatever is left is taken to be a Close. A new message kind needs its own branch above, or
    // std::get throws.
    co_return std::unexpected(closed_error(std::get<websocket::Close>(*got)));
  }
}

}  // namespace api_protocols::graphql::subscription
