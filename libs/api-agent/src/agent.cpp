/*
 * Runs the agent's lifecycle: a start opens the listeners and spawns one serving task for each,
 * and a stop takes that run down again. State sits in one shared block that the coroutines
 * reference themselves, with the pairing living as long as the block and a `Served` made afresh
 * for each run. Whether a running record exists decides what the status reports, whether a start
 * does any work and whether a revocation has sessions to close. Starts and stops queue on the
 * lifecycle lock, while status and revocation take only the short locks.
 */
#include "api_agent/agent.hpp"

#include <mutex>

#include "api_agent/routes.hpp"
#include "api_runtime/sync.hpp"
#include "api_runtime/task.hpp"
#include "server.hpp"

namespace api_agent {

namespace {

constexpr auto kServerWindDown = std::chrono::seconds(2);
// Granted after a cancel so the task can unwind. Two listeners that both hang cost a stop about 2
// × (2 s + 500 ms) = 5 s before the sessions are closed.
constexpr auto kAfterCancel = std::chrono::milliseconds(500);
constexpr std::string_view kNoOrigins = "No web client is set to be let in.";

}  // namespace

struct Running {
  std::vector<api_runtime::Task<void>> tasks;  // IPv4 first
  std::shared_ptr<routes::Served> served;
};

struct Shared {
  std::vector<std::uint16_t> ports;
  std::size_t event_backlog = 0;
  std::shared_ptr<pairing::Pairing> pairing;
  // Held across a whole start and a whole stop.
  api_runtime::Mutex lifecycle;
  mutable std::mutex running_mutex;
  std::optional<Running> running;  // guarded by running_mutex
  mutable std::mutex error_mutex;
  std::optional<std::string> last_error;  // guarded by error_mutex

  void set_error(std::optional<std::string> text) {
    std::lock_guard lock(error_mutex);
    last_error = std::move(text);
  }
  // Hands out a shared reference, so a caller can go on using the run after the lock is released,
  // even while a stop takes the record away. Null means not running.
  std::shared_ptr<routes::Served> served() const {
    std::lock_guard lock(running_mutex);
    return running ? running->served : nullptr;
  }
};

Config desktop_config(const std::filesystem::path& data_dir) {
  Config config;
  config.ports.assign(std::begin(kPorts), std::end(kPorts));
  config.path = data_dir / kFileName;
  return config;
}

Agent::Agent(Config config) : shared_(std::make_shared<Shared>()) {
  if (!config.clock) config.clock = [] { return api_core::time::OffsetDateTime::now_utc(); };
  shared_->ports = std::move(config.ports);
  shared_->event_backlog = config.event_backlog;
  // Must come before the path is moved into the pairing below.
  auto kept = pairing::load_paired_browsers(config.path);
  shared_->pairing = std::make_shared<pairing::Pairing>(std::move(config.path),
                                                        std::move(config.clock), std::move(kept));
}

Agent::~Agent() = default;

api_runtime::Future<std::expected<std::uint16_t, std::string>> Agent::start(
    std::shared_ptr<const api_app::App> app, std::vector<std::string> origins) const {
  // The coroutine's own reference keeps the state alive across its waits, even if the Agent is
  // destroyed meanwhile.
  auto shared = shared_;
  auto locking = shared->lifecycle.lock();
  api_runtime::Mutex::Guard held = co_await std::move(locking);
  // A start while running changes nothing: it returns the current port and ignores the new
  // origins, even an empty list.
  if (auto served = shared->served()) co_return served->port();
  if (origins.empty()) {
    shared->set_error(std::string(kNoOrigins));
    co_return std::unexpected(std::string(kNoOrigins));
  }
  const api_runtime::Executor base =
      api_runtime::base_executor(co_await boost::asio::this_coro::executor);
  auto listeners = server::listen(base, shared->ports);
  if (!listeners) {
    shared->set_error(listeners.error());
    co_return std::unexpected(std::move(listeners.error()));
  }
  auto served = std::make_shared<routes::Served>(shared->pairing, std::move(app),
                                                 std::move(origins), listeners->port,
                                                 shared->event_backlog);
  Running running;
  running.served = served;
  for (auto& acceptor : listeners->acceptors) {
    running.tasks.push_back(api_runtime::spawn(base, server::serve(std::move(acceptor), served)));
  }
  {
    // Published only once every listener has its task, so a status never shows a port before then.
    std::lock_guard lock(shared->running_mutex);
    shared->running = std::move(running);
  }
  shared->set_error(std::nullopt);
  co_return listeners->port;
}

api_runtime::Future<void> Agent::stop() const {
  auto shared = shared_;
  auto locking = shared->lifecycle.lock();
  api_runtime::Mutex::Guard held = co_await std::move(locking);
  shared->set_error(std::nullopt);
  std::optional<Running> running;
  {
    std::lock_guard lock(shared->running_mutex);
    // Taking the record out first makes the status read as stopped at once, while the lifecycle
    // lock still keeps a new start waiting until the wind-down ends.
    running.swap(shared->running);
  }
  if (!running) co_return;
  running->served->stop();
  for (const auto& task : running->tasks) {
    // Each wait is measured from its own start: two listeners wait at most twice as long.
    auto joining = task.join_for(kServerWindDown);
    auto joined = co_await std::move(joining);
    if (!joined) {
      task.abort();
      auto ending = task.join_for(kAfterCancel);
      (void)co_await std::move(ending);
    }
  }
  auto closing = routes::close_sessions(running->served, std::nullopt);
  co_await std::move(closing);
}

api_app::agent::Status Agent::status() const {
  if (auto served = shared_->served()) return api_app::agent::Status{served->port(), std::nullopt};
  std::lock_guard lock(shared_->error_mutex);
  return api_app::agent::Status{std::nullopt, shared_->last_error};
}

api_app::agent::PairingCode Agent::pairing_code() const {
  return shared_->pairing->show_code();
}

api_runtime::Future<std::vector<api_app::agent::Client>> Agent::clients() const {
  co_return shared_->pairing->clients();
}

api_runtime::Future<std::expected<bool, std::string>> Agent::revoke(api_core::uuid::Uuid id) const {
  auto shared = shared_;
  auto revoked = shared->pairing->revoke(id);
  // Only an unknown id ends here. A failed save goes on, because the browser is already gone from
  // memory and its sessions must still close; the failure is returned at the end.
  if (revoked && !*revoked) co_return false;
  if (auto served = shared->served()) {
    auto closing = routes::close_sessions(served, id);
    co_await std::move(closing);
    // Follows the closing, which finds the browser's sessions through these owner entries.
    served->forget_owners(id);
    served->moved();
  }
  co_return revoked;
}

}  // namespace api_agent
