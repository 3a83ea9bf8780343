#pragma once
// The outlet of receive-only sessions (Server-Sent Events and GraphQL subscriptions): every
// message is refused with a fixed text, and closing fires the task's stop signal at most once.

#include <mutex>
#include <optional>
#include <string>

#include "api_app/sessions/connector.hpp"
#include "api_runtime/channel.hpp"

namespace api_app::connectors {

inline constexpr std::string_view kEventStreamRefusal = "an event stream takes no messages";
inline constexpr std::string_view kSubscriptionRefusal = "a GraphQL subscription takes no messages";

class Stop final : public sessions::Outlet {
 public:
  Stop(std::string refusal, api_runtime::OneshotSender<std::monostate> stop)
      : refusal_(std::move(refusal)), stop_(std::move(stop)) {}

  // Drops the payload and fails with the refusal; `publish` therefore refuses too.
  api_runtime::Future<sessions::Reply> send(api_core::protocol::Payload payload) override;
  // Fires the stop signal the first time; completes at once.
  api_runtime::Future<void> close() override;

 private:
  std::string refusal_;
  std::mutex mutex_;
  std::optional<api_runtime::OneshotSender<std::monostate>> stop_;  // guarded by mutex_
};

}  // namespace api_app::connectors
