// The mock commands. A start checks the settings, builds the routes and a fresh engine, binds
// 127.0.0.1 (then [::1] on the same port, whose failure is ignored) and spawns the serving task;
// nothing is registered until the listeners exist, so a failed start leaves the registry as it
// was. The registry lock is never held across a wait: a start looks up and registers in two
// separate holds, and stop and delete release it before they wait for the task to end.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/commands/collections.hpp"
#include "api_app/storage.hpp"
#include "api_core/json/document.hpp"
#include "api_core/text.hpp"
#include "commands.hpp"
#include "serve.hpp"

namespace api_app::commands::mocks {

namespace {

using api_core::uuid::Uuid;
using boost::asio::ip::tcp;
using error::CommandError;
using error::CommandErrorKind;
namespace model = api_core::model::mock;

// Handed to collections::not_found, so start, mock_stop, mock_delete and mock_get report a missing
// server in the same words.
constexpr std::string_view kTheServer = "The mock server";

CommandError invalid_settings(std::string text) {
  return CommandError(CommandErrorKind::invalid, std::move(text));
}

// Both ends count: 100 and 599 pass, 99 and 600 do not.
bool is_http_status(std::uint16_t status) { return status >= 100 && status <= 599; }

// The entry with this id, or none; under the registry lock.
Entry* find_entry(Mocks::Registry& registry, const Uuid& id) {
  // The result points into the registry's own list, so it must not be used once the lock is
  // released: an added or erased entry can move the others.
  for (Entry& e : registry.entries)
    if (e.id == id) return &e;
  return nullptr;
}

// Turns the settings into the engine's terms. A fault replaces the fault list of every route, so
// all routes share one rule, and the scenario becomes a single state machine. With neither set,
// the routes pass through as they are and the machine list stays empty.
api_mock::MockEngine make_engine(std::vector<api_mock::Mock> routes, const model::MockSettings& s) {
  if (s.fault) {
    for (api_mock::Mock& m : routes) m.faults = {api_mock::fault::Fault{s.fault->every, s.fault->kind}};
  }
  std::vector<std::pair<std::string, api_mock::state::StateMachine>> machines;
  if (!s.scenario.empty()) {
    api_mock::state::StateMachine machine;
    machine.name = "scenario";
    // The first step's from state is where the machine starts, so the order of the steps matters:
    // steps idle to busy and busy to idle start it in idle. front() needs the check for an empty
    // scenario above.
    machine.initial = machine.current = s.scenario.front().from;
    for (const model::ScenarioStep& step : s.scenario) {
      api_mock::state::Transition t =
          api_mock::state::Transition::make(step.from, step.path, step.to, step.status, step.body);
      // make() is not given the method, so it is filled in here; without this line the step's
      // method would be lost.
      t.method = step.method;
      machine.transitions.push_back(std::move(t));
    }
    machines.emplace_back("scenario", std::move(machine));
  }
  return api_mock::MockEngine(std::move(routes), std::move(machines), api_mock::kSeed);
}

// The visitor has one overload for each kind of source, so a kind added to the variant stops the
// build here until it gets a JSON shape of its own.
nlohmann::json route_source_json(const RouteSource& source) {
  struct Visit {
    nlohmann::json operator()(const source::Examples& e) const {
      return {{"kind", "examples"}, {"names", e.names}};
    }
    nlohmann::json operator()(const source::DefinitionExample&) const {
      return {{"kind", "definition_example"}};
    }
    nlohmann::json operator()(const source::Schema&) const { return {{"kind", "schema"}}; }
  };
  return std::visit(Visit{}, source);
}

// The port is the one really bound, which differs from the requested one when that was 0. After a
// successful bind v4 is set, while v6 may be null.
struct Listeners {
  std::shared_ptr<tcp::acceptor> v4;
  std::shared_ptr<tcp::acceptor> v6;
  std::uint16_t port = 0;
};

// Each step runs only while ec is clear, so the first failure is the one returned. The options
// have to be set between open and bind: before open there is no socket, and after bind they come
// too late to affect it.
std::expected<void, boost::system::error_code> listen_on(tcp::acceptor& acceptor,
                                                         const tcp::endpoint& at, bool v6_only) {
  boost::system::error_code ec;
  acceptor.open(at.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  // Keeps the IPv6 socket to IPv6 traffic. The option means nothing on an IPv4 socket, hence the
  // flag.
  if (!ec && v6_only) acceptor.set_option(boost::asio::ip::v6_only(true), ec);
  if (!ec) acceptor.bind(at, ec);
  if (!ec) acceptor.listen(tcp::socket::max_listen_connections, ec);
  if (ec) return std::unexpected(ec);
  return {};
}

std::expected<Listeners, CommandError> bind(const api_runtime::Executor& executor, std::uint16_t port) {
  Listeners out;
  out.v4 = std::make_shared<tcp::acceptor>(executor);
  if (auto bound = listen_on(*out.v4, {boost::asio::ip::address_v4::loopback(), port}, false); !bound)
    return std::unexpected(bind_error(port, bound.error()));
  boost::system::error_code ec;
  // Port 0 lets the system choose, so the real number is read back before the second listener is
  // opened. If a request for 0 is given 50123, [::1] is tried on 50123 too.
  const tcp::endpoint local = out.v4->local_endpoint(ec);
  if (ec) return std::unexpected(bind_error(port, ec));
  out.port = local.port();
  out.v6 = std::make_shared<tcp::acceptor>(executor);
  // Dropping the acceptor leaves v6 null, and start passes that on to serve as it is.
  if (!listen_on(*out.v6, {boost::asio::ip::address_v6::loopback(), out.port}, true)) out.v6.reset();
  return out;
}

// Gets the routes from a stored collection or from the OpenAPI text that the source itself
// carries, so only the first kind waits for storage. The coroutine holds app and source by
// reference; the caller must keep both alive until the future is done.
api_runtime::Future<std::expected<Prepared, CommandError>> prepare(const App& app,
                                                                  const model::MockSource& source,
                                                                  api_mock::matcher::MatchMode mode) {
  if (const auto* c = std::get_if<model::CollectionSource>(&source)) {
    auto loading = storage::collection(app.storage, c->collection_id);
    auto loaded = co_await std::move(loading);
    // The result has two layers: the outer one tells a failed read, the inner one a collection
    // that does not exist.
    if (!loaded) co_return std::unexpected(CommandError::from_store(loaded.error()));
    if (!*loaded) co_return std::unexpected(collections::not_found("The collection"));
    co_return from_collection((*loaded)->collection, mode);
  }
  co_return from_definition(std::get<model::OpenapiSource>(source).text, mode);
}

// Aborts the task and waits for its end, so that its port is free once this returns.
api_runtime::Future<void> end_task(api_runtime::Task<void> task) {
  task.abort();
  auto joining = task.join();
  (void)co_await std::move(joining);
}

}  // namespace

// Reports the first broken rule and changes nothing. start calls it before anything else, so
// make_engine and bind get settings that have passed.
std::expected<void, CommandError> validate(const model::MockSettings& s) {
  if (s.latency_ms > kMaxLatencyMs)
    return std::unexpected(invalid_settings(fmt::format("The delay must be at most {} ms.", kMaxLatencyMs)));
  if (s.fault) {
    if (s.fault->every == 0)
      return std::unexpected(invalid_settings("A fault must apply to one request in at least 1."));
    // Other kinds of fault hold no status; get_if then gives null and the range check is skipped.
    if (const auto* status = std::get_if<model::StatusFault>(&s.fault->kind);
        status != nullptr && !is_http_status(status->status))
      return std::unexpected(invalid_settings(fmt::format("{} is not an HTTP status.", status->status)));
  }
  for (const model::ScenarioStep& step : s.scenario) {
    // Text made of white space alone counts as blank, so a path of two spaces is refused like an
    // empty one.
    const auto blank = [](const std::string& text) {
      return api_core::text::trim_white_space(api_core::text::decode_lossy(text)).empty();
    };
    if (blank(step.from) || blank(step.method) || blank(step.path))
      return std::unexpected(invalid_settings("Every scenario step needs a state, a method and a path."));
    if (!is_http_status(step.status))
      return std::unexpected(invalid_settings(fmt::format("{} is not an HTTP status.", step.status)));
  }
  return {};
}

// Sorts the system's error into three kinds: a taken port is a conflict, a missing right is
// denied, and the rest is an engine failure with the system's own text.
CommandError bind_error(std::uint16_t port, const boost::system::error_code& error) {
  if (error == boost::asio::error::address_in_use)
    return CommandError(CommandErrorKind::conflict,
                        fmt::format("Port {} is in use. Choose another or leave it empty.", port));
  // A refused permission can arrive as asio's access_denied or match the portable errc condition,
  // so both are compared.
  if (error == boost::asio::error::access_denied || error == boost::system::errc::permission_denied)
    return CommandError(CommandErrorKind::denied,
                        fmt::format("Port {} needs administrator rights. Choose one above 1023.", port));
  return CommandError(CommandErrorKind::engine,
                      fmt::format("Couldn't listen on port {}: {}.", port, error.message()));
}

// Builds the JSON that start, mock_get and mocks_list answer with. It takes the entry's live lock
// itself, so a caller must not hold that one already. The other fields need the registry lock, or
// an entry that is not registered yet, as in start.
nlohmann::json view(const Entry& entry) {
  nlohmann::json out = nlohmann::json::object();
  out["id"] = entry.id.to_string();
  out["name"] = entry.name;
  if (const auto* c = std::get_if<model::CollectionSource>(&entry.source))
    out["source"] = {{"kind", "collection"}, {"collection_id", c->collection_id.to_string()}};
  else
    out["source"] = {{"kind", "openapi"}};
  out["url"] = fmt::format("http://127.0.0.1:{}", entry.settings.port);
  // A stopped server keeps its entry with an empty task, so the presence of a task is the running
  // state. The URL still shows the last port then.
  out["running"] = entry.task.has_value();
  auto settings = api_core::json::to_value(entry.settings);
  out["settings"] = settings ? std::move(*settings) : nlohmann::json(nullptr);
  // The counters sit in the state that start also hands to the serving task, so they are read
  // under its lock.
  std::lock_guard lock(entry.live->lock);
  nlohmann::json routes = nlohmann::json::array();
  // Hits are paired with routes by position. An index past the end of the counters shows 0 instead
  // of reading out of range.
  for (std::size_t i = 0; i < entry.routes.size(); ++i) {
    const Route& r = entry.routes[i];
    routes.push_back({{"method", r.method},
                      {"path", r.path},
                      {"source", route_source_json(r.source)},
                      {"hits", i < entry.live->hits.size() ? entry.live->hits[i] : 0}});
  }
  out["routes"] = std::move(routes);
  out["requests"] = entry.live->requests;
  return out;
}

// Ordered JSON keeps the members in the order written here. A missing value becomes null and is
// not left out, so each hit has the same set of members.
nlohmann::ordered_json hit_json(const MockHit& hit) {
  const auto maybe = [](const auto& v) -> nlohmann::ordered_json {
    if (!v) return nullptr;
    return *v;
  };
  nlohmann::ordered_json out;
  out["number"] = hit.number;
  // A time that cannot be written as RFC 3339 shows as null and does not fail the whole answer.
  auto at = hit.at.format_rfc3339();
  out["at"] = at ? nlohmann::ordered_json(*at) : nlohmann::ordered_json(nullptr);
  out["method"] = hit.method;
  out["target"] = hit.target;
  out["status"] = hit.status;
  out["route"] = maybe(hit.route);
  out["example"] = maybe(hit.example);
  out["state"] = maybe(hit.state);
  out["reason"] = maybe(hit.reason);
  if (hit.fault) {
    auto fault = api_core::json::to_value(*hit.fault);
    out["fault"] = fault ? nlohmann::ordered_json(*fault) : nlohmann::ordered_json(nullptr);
  } else {
    out["fault"] = nullptr;
  }
  out["delay_ms"] = hit.delay_ms;
  return out;
}

// With an id it starts a stopped server again from its kept source, but with the settings of this
// call. With a source it makes a new entry under a fresh id.
api_runtime::Future<std::expected<nlohmann::json, CommandError>> start(const App& app, StartArgs args) {
  if (auto checked = validate(args.settings); !checked) co_return std::unexpected(checked.error());
  // Equal answers mean that both or neither were given; exactly one of the two is needed.
  if (args.id.has_value() == args.source.has_value())
    co_return std::unexpected(invalid_settings(
        "Give either a mock server to start again or a source for a new one."));
  Mocks::Registry& registry = app.mocks->registry();

  Uuid id;
  model::MockSource source;
  if (args.id) {
    // The id and the source are copied out, because the entry may change or disappear once this
    // block releases the lock.
    std::lock_guard lock(registry.lock);
    const Entry* entry = find_entry(registry, *args.id);
    if (entry == nullptr) co_return std::unexpected(collections::not_found(kTheServer));
    // Two starts of the same id can both pass this check while neither has registered its task;
    // the second hold below settles that case.
    if (entry->task) co_return std::unexpected(CommandError(CommandErrorKind::conflict, "The mock server is already running."));
    id = entry->id;
    source = entry->source;
  } else {
    id = Uuid::new_v4();
    source = *args.source;
  }

  const auto mode = args.settings.strict ? api_mock::matcher::MatchMode::Strict
                                         : api_mock::matcher::MatchMode::Normal;
  auto preparing = prepare(app, source, mode);
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));

  const auto executor = api_runtime::base_executor(co_await boost::asio::this_coro::executor);
  auto listeners = bind(executor, args.settings.port);
  if (!listeners) co_return std::unexpected(std::move(listeners.error()));

  const std::size_t route_count = prepared->routes.size();
  auto live = std::make_shared<Live>(make_engine(std::move(prepared->mocks), args.settings), route_count);
  auto context = std::make_shared<const Context>(Context{
      std::chrono::milliseconds(args.settings.latency_ms), app.mocks->sender(), id, listeners->port});

  Entry entry{.name = std::move(prepared->name),
              .settings = args.settings,
              .routes = std::move(prepared->routes),
              .source = std::move(source),
              .live = live,
              .id = id,
              .task = std::nullopt};
  // Replaces a requested 0 by the bound port. This has to come before view, which writes the port
  // into the URL.
  entry.settings.port = listeners->port;
  auto serving = serve(listeners->v4, listeners->v6, live, context);
  // Serving begins before the entry is registered. The task and the entry share the same live
  // state, so what is recorded in between still shows up in the entry.
  entry.task = api_runtime::spawn(executor, std::move(serving));
  // Built now because the entry is moved into the registry below, where other commands can change
  // it.
  nlohmann::json shown = view(entry);

  std::optional<api_runtime::Task<void>> replaced;
  bool vanished = false;
  {
    std::lock_guard lock(registry.lock);
    if (Entry* there = find_entry(registry, id)) {
      // Another start of the same id may have registered first. The later one wins: the earlier
      // task is taken out before the entry is overwritten. After an ordinary stop there is no task
      // here, and replaced stays empty.
      replaced = std::move(there->task);
      *there = std::move(entry);
    } else if (args.id) {
      // The server was deleted while this start was waiting, and it must not come back. Nothing is
      // moved out of entry on this path, so its task is still there to be ended below.
      vanished = true;
    } else {
      registry.entries.push_back(std::move(entry));
    }
  }
  if (vanished) {
    auto ending = end_task(std::move(*entry.task));
    co_await std::move(ending);
    co_return std::unexpected(collections::not_found(kTheServer));
  }
  // Aborted after the lock is released and, unlike in stop and delete, without waiting for its
  // end.
  if (replaced) replaced->abort();
  co_return shown;
}

}  // namespace api_app::commands::mocks

namespace api_app::commands::mocks {

Mocks::Mocks() : registry_(std::make_unique<Registry>()) {}

// A destructor cannot await, so the tasks are told to stop but their end is not waited for.
Mocks::~Mocks() {
  std::lock_guard lock(registry_->lock);
  for (Entry& e : registry_->entries) {
    if (e.task) e.task->abort();
    e.task.reset();
  }
}

}  // namespace api_app::commands::mocks

namespace api_app::commands::bodies {

Body mock_start(const App& app, mocks::StartArgs args) {
  auto starting = mocks::start(app, std::move(args));
  auto started = co_await std::move(starting);
  if (!started) co_return std::unexpected(std::move(started.error()));
  co_return std::move(*started);
}

// Answers true when it ended a running server and false when there was none running. The entry
// stays either way, so the server can be started again by its id.
Body mock_stop(const App& app, mocks::IdArgs args) {
  mocks::Mocks::Registry& registry = app.mocks->registry();
  std::optional<api_runtime::Task<void>> task;
  {
    std::lock_guard lock(registry.lock);
    mocks::Entry* entry = mocks::find_entry(registry, args.id);
    if (entry == nullptr) co_return std::unexpected(collections::not_found(mocks::kTheServer));
    task = std::move(entry->task);
    // A moved-from optional still holds a value; without the reset, view would go on reporting the
    // server as running.
    entry->task.reset();
  }
  if (!task) co_return nlohmann::json(false);
  auto ending = mocks::end_task(std::move(*task));
  co_await std::move(ending);
  co_return nlohmann::json(true);
}

// The entry leaves the registry before the wait, so the server is no longer listed while its task
// may still be ending. A stopped server has no task and is just erased.
Body mock_delete(const App& app, mocks::IdArgs args) {
  mocks::Mocks::Registry& registry = app.mocks->registry();
  std::optional<api_runtime::Task<void>> task;
  {
    std::lock_guard lock(registry.lock);
    auto at = std::find_if(registry.entries.begin(), registry.entries.end(),
                           [&](const mocks::Entry& e) { return e.id == args.id; });
    if (at == registry.entries.end())
      co_return std::unexpected(collections::not_found(mocks::kTheServer));
    task = std::move(at->task);
    registry.entries.erase(at);
  }
  if (task) {
    auto ending = mocks::end_task(std::move(*task));
    co_await std::move(ending);
  }
  co_return nlohmann::json(nullptr);
}

Body mock_get(const App& app, mocks::IdArgs args) {
  mocks::Mocks::Registry& registry = app.mocks->registry();
  nlohmann::ordered_json out;
  {
    std::lock_guard lock(registry.lock);
    const mocks::Entry* entry = mocks::find_entry(registry, args.id);
    if (entry == nullptr) co_return std::unexpected(collections::not_found(mocks::kTheServer));
    out["mock"] = mocks::view(*entry);
    nlohmann::ordered_json log = nlohmann::ordered_json::array();
    // view has given this lock back by now; taking it before that call would lock it twice on one
    // thread. The order is the registry lock first, then the live one.
    std::lock_guard live(entry->live->lock);
    for (const mocks::MockHit& hit : entry->live->log) log.push_back(mocks::hit_json(hit));
    out["log"] = std::move(log);
  }
  // Encoded after both locks are released, which is possible because out is a private copy.
  auto answer = Answer::in_order(out);
  if (!answer) co_return std::unexpected(error::result_not_encoded(answer.error()));
  co_return std::move(*answer);
}

Body mocks_list(const App& app) {
  mocks::Mocks::Registry& registry = app.mocks->registry();
  nlohmann::json out = nlohmann::json::array();
  // One hold covers the whole list, so no entry is added or removed halfway. Nothing is awaited
  // while it lasts.
  std::lock_guard lock(registry.lock);
  for (const mocks::Entry& e : registry.entries) out.push_back(mocks::view(e));
  co_return out;
}

}  // namespace api_app::commands::bodies
