#pragma once
// An App over a real store whose session registry can be given connectors of the test's own, and
// a listener for the session events it publishes.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../command/store_app.hpp"
#include "api_app/clock.hpp"
#include "api_app/sessions.hpp"
#include "api_runtime/time.hpp"

namespace session_test {

using api_app::sessions::SessionEvent;

// The next event within `limit`; none when none came.
inline std::optional<SessionEvent> next_event(
    api_runtime::BroadcastReceiver<SessionEvent>& events,
    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto wait = [&events, limit]() -> api_runtime::Future<std::optional<SessionEvent>> {
    auto receiving = events.receive();
    auto got = co_await api_runtime::timeout(limit, std::move(receiving));
    if (!got || !*got) co_return std::nullopt;
    co_return std::move(**got);
  };
  auto result = command_test::runtime().block_on(wait());
  if (!result) return std::nullopt;
  return std::move(*result);
}

// The reason of a closed event, the text of a note, the text (or "hex:" and the hex) of a
// message, "opened:" and the target of an opened event.
inline std::string describe(const SessionEvent& event) {
  namespace s = api_app::sessions;
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, s::Opened>) return "opened:" + e.target;
        if constexpr (std::is_same_v<T, s::Note>) return "note:" + e.text;
        if constexpr (std::is_same_v<T, s::SessionClosed>) return "closed:" + e.reason;
        if constexpr (std::is_same_v<T, s::MessageSeen>) {
          const auto& m = e.message;
          std::string out = m.direction == s::Direction::sent ? "sent:" : "received:";
          return out + (m.text ? *m.text : "hex:" + m.hex.value_or(""));
        }
      },
      event.event);
}

// Every event of the session until it closes (or ten seconds pass), described.
inline std::vector<std::string> until_closed(api_runtime::BroadcastReceiver<SessionEvent>& events) {
  std::vector<std::string> out;
  while (auto event = next_event(events)) {
    out.push_back(describe(*event));
    if (std::holds_alternative<api_app::sessions::SessionClosed>(event->event)) break;
  }
  return out;
}

// A store-backed App with the given connector under `protocol`.
struct SessionApp : command_test::StoreApp {
  void use(std::string protocol, std::shared_ptr<const api_app::sessions::Connector> connector) {
    auto sessions = std::make_shared<api_app::sessions::Sessions>(app->store, app->clock);
    sessions->with_connector(std::move(protocol), std::move(connector));
    app->sessions = std::move(sessions);
  }
  api_runtime::BroadcastReceiver<SessionEvent> listen() { return app->sessions->subscribe(); }
  std::size_t history_rows() {
    auto page = wait(app->store.history_page(std::nullopt, 100));
    return page ? page->size() : 0;
  }
};

// The arguments of session_open for an edited request (no collection).
inline nlohmann::json open_args(std::string_view url, nlohmann::json protocol) {
  return {{"collection_id", nullptr},
          {"request_id", nullptr},
          {"request", {{"name", "live"}, {"url", url}, {"method", "GET"}}},
          {"protocol", std::move(protocol)}};
}

}  // namespace session_test
