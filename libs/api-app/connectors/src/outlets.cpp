#include "api_app/connectors/ask.hpp"
#include "api_app/connectors/raw.hpp"
#include "api_app/connectors/received.hpp"
#include "api_app/connectors/stop.hpp"

#include "api_core/time.hpp"

namespace api_app::connectors {

void deliver(const std::optional<sessions::InboundSender>& inbound, sessions::Inbound item) {
  if (inbound) (void)inbound->try_send(std::move(item));
}

void received(const std::optional<sessions::InboundSender>& inbound, std::string_view kind,
              api_core::protocol::Payload payload) {
  if (!inbound) return;
  auto message = api_core::protocol::Message::create(
      api_core::time::OffsetDateTime::now_utc(), api_core::protocol::Direction::received, kind, std::move(payload));
  deliver(inbound, sessions::Inbound::Message{std::move(message)});
}

api_runtime::Future<sessions::Reply> Stop::send(api_core::protocol::Payload) {
  co_return std::unexpected(refusal_);
}

api_runtime::Future<void> Stop::close() {
  std::optional<api_runtime::OneshotSender<std::monostate>> stop;
  {
    std::lock_guard lock(mutex_);
    stop.swap(stop_);
  }
  if (stop) stop->send(std::monostate{});
  co_return;
}

namespace {
std::vector<std::uint8_t> raw_outlet_bytes(api_core::protocol::Payload payload) {
  if (auto* text = std::get_if<api_core::protocol::TextPayload>(&payload))
    return {text->text.begin(), text->text.end()};
  return std::move(std::get<api_core::protocol::BinaryPayload>(payload).bytes);
}
}  // namespace

api_runtime::Future<sessions::Reply> RawOutlet::send(api_core::protocol::Payload payload) {
  auto bytes = raw_outlet_bytes(std::move(payload));
  auto make = [&bytes](api_runtime::OneshotSender<sessions::Reply> reply) {
    return RawCommand{RawCommand::Send{std::move(bytes), std::move(reply)}};
  };
  co_return co_await ask(commands_, std::move(make), kConnectionClosed);
}

api_runtime::Future<void> RawOutlet::close() {
  auto make = [](api_runtime::OneshotSender<std::monostate> ack) {
    return RawCommand{RawCommand::Close{std::move(ack)}};
  };
  co_await ask_ack(commands_, std::move(make));
}

}  // namespace api_app::connectors
