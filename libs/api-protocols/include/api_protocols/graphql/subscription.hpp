#pragma once
// The message layer of graphql-transport-ws over an open WebSocket: one JSON value per text
// message each way. What the messages mean (connection_init, subscribe, next, ...) is the
// subscription session's; this layer only frames them and turns the server's close codes into
// the protocol's named failures.
//
// Guarantees:
// - a value goes out as its compact JSON text in one text message;
// - pongs are skipped and pings answered below this layer, so every value read is a message of
//   the protocol or a failure;
// - a close from the server is always a failure: 4401 and 4403 are refusals, every other code a
//   request failure, each naming the code and the reason.

#include <expected>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "api_protocols/graphql/request.hpp"

namespace api_protocols::graphql::subscription {

boost::asio::awaitable<std::expected<void, Error>> send_json(websocket::Socket& socket, const nlohmann::json& value);

boost::asio::awaitable<std::expected<nlohmann::json, Error>> receive_json(websocket::Socket& socket);

// The failure a close frame from the server stands for.
Error closed_error(const websocket::Close& close);

}  // namespace api_protocols::graphql::subscription
