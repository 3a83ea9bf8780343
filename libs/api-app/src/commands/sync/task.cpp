// Following the current workspace with one sync task, and the task's runs and waits.

#include <algorithm>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "api_app/app.hpp"
#include "api_app/commands/account.hpp"
#include "api_app/sync/engine.hpp"
#include "api_runtime/task_local.hpp"
#include "api_runtime/time.hpp"
#include "api_sql/pool.hpp"

namespace api_app::sync {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

struct Remote {
  std::string server;
  Uuid account;
  Uuid organisation;
  Uuid remote;
};

// Where a listed server workspace lives; none for a local or unlisted one.
std::expected<std::optional<Remote>, api_sql::Error> workspace_remote(api_sql::Connection& c,
                                                                      const std::string& workspace) {
  std::optional<Remote> out;
  std::optional<api_sql::Error> bad;
  auto r = c.query(
      "SELECT server, account, organisation_id, remote_id FROM workspaces\n"
      "WHERE id = ? AND listed AND server IS NOT NULL",
      {workspace}, [&](const api_sql::Row& row) -> std::expected<void, api_sql::Error> {
        auto server = row.optional_text(0);
        auto account = row.optional_text(1);
        auto organisation = row.optional_text(2);
        auto remote = row.optional_text(3);
        if (!server || !account || !organisation || !remote) return {};
        if (!*server || !*account || !*organisation || !*remote) return {};
        auto a = Uuid::parse(**account);
        auto o = Uuid::parse(**organisation);
        auto w = Uuid::parse(**remote);
        if (a && o && w) out = Remote{**server, *a, *o, *w};
        return {};
      });
  if (!r) return std::unexpected(r.error());
  return out;
}

Status idle_without_workspace() {
  Status status;
  status.state = State::idle;
  return status;
}

struct Mapped {
  State state = State::idle;
  std::optional<std::string> error;
};

Mapped mapped(const Ended& ended, Health& health) {
  return std::visit(
      [&](const auto& e) -> Mapped {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Offline>) {
          return {State::offline, std::nullopt};
        } else if constexpr (std::is_same_v<E, Interrupted>) {
          return {State::idle, e.text};
        } else if constexpr (std::is_same_v<E, Gone>) {
          return {State::stopped, e.text};
        } else {
          health.update_required = true;
          return {State::update_required, e.text};
        }
      },
      ended);
}

api_runtime::Future<void> changed_signal(store::Store s) { co_await s.changes(); }

}  // namespace

api_runtime::Future<std::optional<Target>> target(const App& app) {
  auto reading = commands::account::signed_in_account(app);
  auto signed_in = co_await std::move(reading);
  if (!signed_in || !*signed_in) co_return std::nullopt;
  const auto& [server, account] = **signed_in;
  const Uuid workspace = app.store.workspace();
  auto looking = app.store.pool().run([key = workspace.to_string()](api_sql::Connection& c) {
    return workspace_remote(c, key);
  });
  auto remote = co_await std::move(looking);
  if (!remote || !*remote) co_return std::nullopt;
  const Remote& where = **remote;
  if (where.server != server || where.account != account) co_return std::nullopt;
  co_return Target{workspace, where.server, where.account, where.organisation, where.remote};
}

std::uint64_t backoff_ms(const Health& health, const Draw& draw) {
  if (health.update_required) return 15000 + draw(15000);
  const std::uint32_t doublings = std::min<std::uint32_t>(health.waits, 16);
  const std::uint64_t base = 500 * std::min<std::uint64_t>(std::uint64_t{1} << doublings, 30);
  return base + draw(base);
}

api_runtime::Future<void> run(App app, Target followed) {
  auto health = std::make_shared<Health>();
  for (;;) {
    auto watching = watch(app, followed, health);
    Ended ended = co_await std::move(watching);
    Mapped now = mapped(ended, *health);
    auto finding = target(app);
    auto still = co_await std::move(finding);
    if (!still) {
      app.sync_engine->publish(idle_without_workspace());
      co_return;
    }
    if (still->workspace != followed.workspace) co_return;
    auto publishing = publish_status(app, followed.workspace, now.state, now.error, *health);
    co_await std::move(publishing);
    if (now.state == State::stopped) co_return;
    const auto wait = std::chrono::milliseconds(backoff_ms(*health, app.sync_engine->draw));
    const auto deadline = api_runtime::clock()->now() + wait;
    health->waits += 1;
    for (;;) {
      auto sleeping = api_runtime::sleep_until(deadline);
      auto signal = changed_signal(app.store);
      auto woke = co_await (std::move(sleeping) || std::move(signal));
      if (woke.index() == 0) break;
      // An edit while waiting shows in the status at once; the run still waits for its deadline.
      auto again = publish_status(app, followed.workspace, now.state, now.error, *health);
      co_await std::move(again);
    }
  }
}

namespace {

api_runtime::Future<void> follow_with(const App& app, bool afresh) {
  const std::shared_ptr<Following> following = app.sync_engine->following;
  if (!following) co_return;
  auto locking = following->lock.lock();
  auto guard = co_await std::move(locking);
  if (following->stopped) co_return;
  auto finding = target(app);
  auto found = co_await std::move(finding);
  if (!afresh && found && following->task && following->workspace == found->workspace &&
      !following->task->finished()) {
    co_return;
  }
  // From here on the task now running publishes nothing, even before its abort takes hold.
  const std::uint64_t number = app.sync_engine->shared->replace();
  if (following->task) {
    // The replaced task stops at its next suspension point; it is kept until it has, so that
    // `stop` can wait for it.
    following->task->abort();
    std::erase_if(following->ending, [](const auto& task) { return task.finished(); });
    if (!following->task->finished()) following->ending.push_back(std::move(*following->task));
    following->task.reset();
  }
  const auto& shared = app.sync_engine->shared;
  if (!found) {
    shared->publish(idle_without_workspace());
    co_return;
  }
  Status starting;
  starting.workspace = found->workspace;
  starting.state = State::syncing;
  shared->publish(std::move(starting));
  // The task's copy of the engine cannot follow: nothing a task does starts or stops sync.
  auto engine = std::make_shared<Engine>(*app.sync_engine);
  engine->following.reset();
  engine->task = number;
  App copy = app.clone_shallow();
  copy.sync_engine = std::move(engine);
  auto executor = co_await boost::asio::this_coro::executor;
  // The task keeps the caller's clock and other task-local values, so tests can drive its waits.
  following->task = api_runtime::spawn(api_runtime::base_executor(executor),
                                       run(std::move(copy), *found), api_runtime::current_locals());
  following->workspace = found->workspace;
}

}  // namespace

api_runtime::Future<void> follow(const App& app) { return follow_with(app, false); }

api_runtime::Future<void> follow_afresh(const App& app) { return follow_with(app, true); }

api_runtime::Future<void> stop(const App& app) {
  const std::shared_ptr<Following> following = app.sync_engine->following;
  if (!following) co_return;
  auto locking = following->lock.lock();
  auto guard = co_await std::move(locking);
  following->stopped = true;
  (void)app.sync_engine->shared->replace();
  std::vector<api_runtime::Task<void>> tasks = std::move(following->ending);
  following->ending.clear();
  if (following->task) tasks.push_back(std::move(*following->task));
  following->task.reset();
  for (const auto& task : tasks) task.abort();
  // Abort is terminal and every wait of a task gives way to it, so these joins end.
  for (const auto& task : tasks) {
    auto joining = task.join();
    (void)co_await std::move(joining);
  }
}

Following::~Following() {
  // Nothing can wait here; a task left running at least stops at its next suspension point.
  if (task) task->abort();
  for (const auto& one : ending) one.abort();
}

}  // namespace api_app::sync
