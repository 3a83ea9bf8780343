#pragma once
// The one idle connection the application keeps for reuse, behind its own lock.

#include "api_engine/transport/tcp/kept.hpp"

namespace api_app {

// Every send installs it as the transport's kept-connection slot for its exchange, so the
// connection one send leaves idle can carry the next send to the same destination.
struct IdleSlot : api_engine::transport::tcp::KeptSlot {};

}  // namespace api_app
