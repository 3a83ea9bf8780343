/*
 * Turns connection failures into words and messages, and gives Outlet its plain behaviour: ending
 * the send side, subscribing and unsubscribing answer with fixed errors, while publishing falls
 * back to send.
 */
#include "api_app/sessions/connector.hpp"

#include <array>

namespace api_app::sessions {

std::string_view cause_word(Cause cause) {
  static constexpr std::array<std::string_view, 6> words = {
      "unreachable", "proxy", "tls", "not_accepted", "refused", "other"};
  // The cause indexes the table, so the words must keep the enumerators' order; a value past the
  // end reads "other".
  auto index = static_cast<std::size_t>(cause);
  return index < words.size() ? words[index] : words.back();
}

const std::string& OpenFailure::message() const {
  return std::visit([](const auto& failure) -> const std::string& { return failure.message; },
                    static_cast<const variant&>(*this));
}

api_runtime::Future<Reply> Outlet::end_send() {
  co_return std::unexpected(std::string(kNoStreamToEnd));
}

// Only the payload reaches send; the other three arguments are dropped.
api_runtime::Future<Reply> Outlet::publish(std::string, api_core::protocol::Payload payload,
                                           std::uint8_t, bool) {
  co_return co_await send(std::move(payload));
}

api_runtime::Future<Reply> Outlet::subscribe(std::vector<api_core::protocol::MqttSubscription>) {
  co_return std::unexpected(std::string(kCannotSubscribe));
}

api_runtime::Future<Reply> Outlet::unsubscribe(std::vector<std::string>) {
  co_return std::unexpected(std::string(kCannotUnsubscribe));
}

}  // namespace api_app::sessions
