#pragma once
// The request and reply between an outlet and the connection task that owns the socket: the
// command goes on the task's unbounded channel (never waiting) with a one-shot reply sender, and
// the outlet waits for the answer. When the task has ended, or drops the reply sender without
// answering, the operation fails with the outlet's closed text (and a close simply completes).

#include <string>
#include <string_view>
#include <utility>

#include "api_app/sessions/connector.hpp"
#include "api_runtime/channel.hpp"

namespace api_app::connectors {

using sessions::Reply;

// The closed text of TCP, UDP, WebSocket and MQTT sessions.
inline constexpr std::string_view kConnectionClosed = "the connection has closed";

// `make(reply_sender)` builds the command. The closed text is copied before the first wait.
template <class Command, class Make>
api_runtime::Future<Reply> ask(const api_runtime::Sender<Command>& commands, Make make,
                               std::string_view closed_text) {
  std::string closed(closed_text);
  auto [reply_to, reply] = api_runtime::oneshot<Reply>();
  if (!commands.try_send(make(std::move(reply_to)))) co_return std::unexpected(std::move(closed));
  auto answer = co_await reply.receive();
  if (!answer) co_return std::unexpected(std::move(closed));
  co_return std::move(*answer);
}

// The same for a command whose answer is only an acknowledgement.
template <class Command, class Make>
api_runtime::Future<void> ask_ack(const api_runtime::Sender<Command>& commands, Make make) {
  auto [ack_to, ack] = api_runtime::oneshot<std::monostate>();
  if (!commands.try_send(make(std::move(ack_to)))) co_return;
  (void)co_await ack.receive();
}

}  // namespace api_app::connectors
