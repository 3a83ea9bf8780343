#pragma once
// Mock servers as the page follows them: one event per request a mock answered, and the registry
// of the mock servers of this process that owns their stream.
//
// The registry's entries (defined with the mock commands) each hold a server's settings, routes,
// source and its shared live state (engine, hit log, counters); a running one also holds its
// serving task. Dropping the registry stops every server it still runs.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "api_app/commands/args/mocks.hpp"
#include "api_app/error.hpp"
#include "api_app/event_stream.hpp"
#include "api_core/model/mock.hpp"
#include "api_core/time.hpp"
#include "api_core/uuid.hpp"
#include "api_runtime/executor.hpp"

namespace api_app {
class App;
}  // namespace api_app

namespace api_app::commands::mocks {

// One request a mock answered, and how.
struct MockHit {
  std::uint64_t number = 0;  // counted from 1 per mock
  api_core::time::OffsetDateTime at;
  std::string method;
  std::string target;
  std::uint16_t status = 0;
  std::optional<std::uint32_t> route;  // the route that matched, when one did
  std::optional<std::string> example;
  std::optional<std::string> state;
  std::optional<std::string> reason;
  std::optional<api_core::model::mock::MockFaultKind> fault;
  std::uint64_t delay_ms = 0;
  friend bool operator==(const MockHit&, const MockHit&) = default;
};

struct MockEvent {
  api_core::uuid::Uuid mock_id;
  MockHit hit;
  friend bool operator==(const MockEvent&, const MockEvent&) = default;
};

// The mock servers of this process.
class Mocks : public EventStream<MockEvent, 1024> {
 public:
  Mocks();
  ~Mocks();
  Mocks(const Mocks&) = delete;
  Mocks& operator=(const Mocks&) = delete;

  // The entries behind their lock; defined where the mock commands use them.
  struct Registry;
  Registry& registry() const { return *registry_; }

 private:
  std::unique_ptr<Registry> registry_;
};

// Starts a new mock server from `args.source`, or starts a stopped one again from `args.id`, and
// gives its view (the "mock_start" answer); other commands start their servers through it too.
// Needs to run on the runtime: the serving task is spawned beside the caller.
api_runtime::Future<std::expected<nlohmann::json, error::CommandError>> start(const App& app,
                                                                              StartArgs args);

}  // namespace api_app::commands::mocks
