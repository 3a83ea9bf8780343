#pragma once
// The mock commands' own records: the routes shown to the front end, what a start prepares, the
// live state a serving task shares with the commands, and the registry's entries.
//
// Locks: the registry's entry list has one std::mutex, each entry's Live another. Neither is held
// across a wait. Where both are taken (get, list) the registry lock comes first. The serving task
// takes only the Live lock, once per request, for the engine call, the counters, the hit log and
// the event, so a server's events go out in the order of their hit numbers.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/system/error_code.hpp>
#include <nlohmann/json_fwd.hpp>

#include "api_app/commands/mocks.hpp"
#include "api_app/error.hpp"
#include "api_core/model/mock.hpp"
#include "api_core/model/tree.hpp"
#include "api_mock/engine.hpp"
#include "api_runtime/broadcast.hpp"
#include "api_runtime/task.hpp"

namespace api_app::commands::mocks {

namespace source {
struct Examples {
  std::vector<std::string> names;
};
struct DefinitionExample {};
struct Schema {};
}  // namespace source
using RouteSource = std::variant<source::Examples, source::DefinitionExample, source::Schema>;

struct Route {
  std::string method;
  std::string path;
  RouteSource source;
};

struct Prepared {
  std::string name;
  std::vector<Route> routes;
  std::vector<api_mock::Mock> mocks;
};

// At most this many hits stay in a server's log.
inline constexpr std::size_t kKeptHits = 1000;
inline constexpr std::uint64_t kMaxLatencyMs = 30'000;

struct Live {
  std::mutex lock;
  api_mock::MockEngine engine;
  std::deque<MockHit> log;
  std::vector<std::uint64_t> hits;
  std::uint64_t requests = 0;

  Live(api_mock::MockEngine e, std::size_t routes) : engine(std::move(e)), hits(routes, 0) {}
};

// What every connection of one server shares, read-only.
struct Context {
  std::chrono::milliseconds latency{0};
  api_runtime::Broadcast<MockEvent> events;
  api_core::uuid::Uuid mock_id;
  std::uint16_t port = 0;
};

struct Entry {
  std::string name;
  api_core::model::mock::MockSettings settings;
  std::vector<Route> routes;
  api_core::model::mock::MockSource source;
  std::shared_ptr<Live> live;
  api_core::uuid::Uuid id;
  std::optional<api_runtime::Task<void>> task;
};

std::expected<Prepared, error::CommandError> from_collection(
    const api_core::model::tree::Collection& collection, api_mock::matcher::MatchMode mode);
std::expected<Prepared, error::CommandError> from_definition(std::string_view text,
                                                             api_mock::matcher::MatchMode mode);

std::expected<void, error::CommandError> validate(const api_core::model::mock::MockSettings& s);
error::CommandError bind_error(std::uint16_t port, const boost::system::error_code& error);

// The view of one entry (members in name order); takes the entry's Live lock.
nlohmann::json view(const Entry& entry);
// One hit as the log and the events write it, members in their fixed order.
nlohmann::ordered_json hit_json(const MockHit& hit);

}  // namespace api_app::commands::mocks

namespace api_app::commands::mocks {

struct Mocks::Registry {
  std::mutex lock;
  std::vector<Entry> entries;
};

}  // namespace api_app::commands::mocks
