#pragma once
// The one idle connection the application keeps for reuse, behind its own lock.

#include <mutex>
#include <optional>

#include "api_engine/transport/tcp/kept.hpp"

namespace api_app {

struct IdleSlot {
  std::mutex mutex;
  std::optional<api_engine::transport::tcp::Idle> idle;
};

}  // namespace api_app
