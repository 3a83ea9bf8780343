#pragma once
// The sync engine: it keeps the current server workspace in step with the organisation server.
//
// One engine lives in the App for the whole process. It runs at most one sync task, for the
// current workspace when that is a listed workspace of the signed-in account's server (`follow`,
// called wherever the workspace in use, the account or the sign-in may have changed). The task
// repeats runs of `watch`: each opens the notify socket (or falls back to long polling), and each
// sync cycle pushes the outbox and then pulls the change log, applying every change in its own
// transaction. A run ends only on a failure; the task publishes how it ended and waits with a
// back-off before the next run.
//
// Guarantees:
//   - nothing a task does can start or stop sync: its copy of the engine has no following lock;
//   - a status equal to the last published one sends no event;
//   - a change is applied whole or not at all, and the stored cursor never passes a change that
//     was not committed; a document with local work waiting is never overwritten by a pull;
//   - a push answer acts only on the outbox rows of that push;
//   - once `stop` has returned, no task of the engine runs or holds a copy of the App.
//
// The waits follow the task's clock (api_runtime/time.hpp), and the back-off's random part comes
// from `Engine::draw`, so tests can make both exact.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api_app/sync/event.hpp"
#include "api_app/sync/shared_secrets.hpp"
#include "api_core/uuid.hpp"
#include "api_runtime/sync.hpp"
#include "api_runtime/task.hpp"

namespace api_runtime {
template <class T>
class Broadcast;
}
namespace api_app {
class App;
}
namespace api_app::commands::account {
struct Reply;
}

namespace api_app::sync {

using api_core::uuid::Uuid;
using Status = SyncStatus;
using SyncedDocument = DocumentKey;
using RefusedDocument = Refusal;

// The texts of the states, in the order of `State`.
std::string_view state_text(State state);

// The status and the event stream, shared by the App's engine and every task's copy.
//
// Each task publishes under its number; once a follow has made another task current, what the
// old one publishes is dropped. An aborted task runs on to its next suspension point, so without
// this it could overwrite the status the follow that replaced it had just published.
class Shared {
 public:
  explicit Shared(std::shared_ptr<const api_runtime::Broadcast<SyncEvent>> events);
  // Stores `status` and sends it, unless it equals the stored one.
  void publish(Status status);
  // As `publish`, for the task numbered `task`: nothing unless it is the current one.
  void publish_as(std::uint64_t task, Status status);
  // Numbers a new current task; the tasks numbered before it publish nothing from now on.
  std::uint64_t replace();
  [[nodiscard]] Status status() const;
  // Sends without comparing (documents changed); no receiver is not an error.
  void send(SyncEvent event) const;

 private:
  mutable std::mutex mutex_;
  Status status_;
  std::uint64_t current_ = 0;
  std::shared_ptr<const api_runtime::Broadcast<SyncEvent>> events_;
};

// The tasks of one engine; only touched under `lock`. Every task the engine started stays here
// until it is known to have ended: a task that a follow replaced is aborted, not waited for, and
// unwinds on its own a moment later, still holding its copy of the App. `stop` waits for all of
// them, so none outlives the App it copied; dropping the last handle aborts what is left.
struct Following {
  Following() = default;
  Following(const Following&) = delete;
  Following& operator=(const Following&) = delete;
  ~Following();

  api_runtime::Mutex lock;
  // The task for `workspace`; it may have ended by itself.
  std::optional<api_runtime::Task<void>> task;
  Uuid workspace;
  // Tasks aborted by a follow that had not ended by then.
  std::vector<api_runtime::Task<void>> ending;
  // Set by `stop`: no follow starts a task again.
  bool stopped = false;
};

// A whole number from 0 to `most`, both included, uniformly drawn.
using Draw = std::function<std::uint64_t(std::uint64_t most)>;

struct Engine {
  // No task, and the idle status without a workspace; the back-off drawn from a random device.
  static std::shared_ptr<const Engine> make_default(
      std::shared_ptr<const api_runtime::Broadcast<SyncEvent>> events);
  // Absent in a task's copy.
  std::shared_ptr<Following> following;
  std::shared_ptr<Shared> shared;
  Draw draw;
  std::shared_ptr<const SharedSecrets> secrets;
  // In a task's copy, the task's number (see `Shared`).
  std::uint64_t task = 0;

  [[nodiscard]] Status status() const { return shared->status(); }
  // Publishes `status`; from a task's copy only while that task is the current one.
  void publish(Status status) const {
    if (following) shared->publish(std::move(status));
    else shared->publish_as(task, std::move(status));
  }
};

// The server workspace followed.
struct Target {
  Uuid workspace;
  std::string server;
  Uuid account;
  Uuid organisation;
  Uuid remote;
  friend bool operator==(const Target&, const Target&) = default;
};

// One per task, lent to each run.
struct Health {
  std::uint32_t waits = 0;
  bool read_only = false;
  bool update_required = false;
};

// How a run ended.
struct Offline {
  friend bool operator==(const Offline&, const Offline&) = default;
};
struct Interrupted {
  std::optional<std::string> text;
  friend bool operator==(const Interrupted&, const Interrupted&) = default;
};
struct Gone {
  std::string text;
  friend bool operator==(const Gone&, const Gone&) = default;
};
struct UpdateRequired {
  std::string text;
  friend bool operator==(const UpdateRequired&, const UpdateRequired&) = default;
};
using Ended = std::variant<Offline, Interrupted, Gone, UpdateRequired>;

inline constexpr std::string_view kNoSuchWorkspace =
    "The server has no such workspace for this account. It may have been deleted, or you may have "
    "left its organisation.";
inline constexpr std::string_view kUnreadable = "The server sent {} the app can't read.";
inline constexpr std::string_view kNoSyncAddress = "The server's address can't take sync.";
inline constexpr std::string_view kTooLarge = "It is larger than the server takes in one change.";

Ended no_such_workspace();
// Gone for 404; otherwise Interrupted with the signed-in server's refusal text.
api_runtime::Future<Ended> rejected(const App& app, commands::account::Reply reply);

// --- the wire ---------------------------------------------------------------------------------

// {"kind": "collection" | "environment", "id": UUID text}; anything else is none.
std::optional<SyncedDocument> key_of(const nlohmann::json& value);

struct Change {
  SyncedDocument key;
  std::uint64_t sequence = 0;
  std::uint64_t revision = 0;
  // Null for a deletion.
  std::shared_ptr<const nlohmann::json> document;
};
std::optional<Change> read_change(const nlohmann::json& element);

struct Page {
  std::vector<Change> changes;
  std::uint64_t next = 0;
  bool more = false;
};
// A change-log page asked from `since`; none when the body, "changes" or any change does not read.
std::optional<Page> read_page(std::string_view body, std::uint64_t since);

// A notify frame's sequence, when it names one.
std::optional<std::uint64_t> notify_sequence(std::string_view text);

enum class Outcome : std::uint8_t { applied, merged, conflict };
struct Answer {
  SyncedDocument key;
  std::uint64_t revision = 0;
  Outcome outcome = Outcome::applied;
  // The conflicting fields as compact JSON ("null" when absent); conflicts only.
  std::string conflicts;
};
std::optional<Answer> answered(const nlohmann::json& element);
// The "results" of a 200 answer to a push of `writes` writes; none when it does not read whole.
std::optional<std::vector<Answer>> read_answers(std::string_view body, std::size_t writes);

// One write of a push the server refused, and why.
struct RefusedWrite {
  SyncedDocument key;
  std::string reason;
  friend bool operator==(const RefusedWrite&, const RefusedWrite&) = default;
};
std::optional<RefusedWrite> refused_write(const std::vector<SyncedDocument>& keys,
                                          std::uint16_t status, const nlohmann::json& body);

// --- the records and the runs ------------------------------------------------------------------

// Reads the pending, conflict and refused records of the workspace and publishes.
api_runtime::Future<void> publish_status(const App& app, Uuid workspace, State state,
                                         std::optional<std::string> error, const Health& health);

struct Pushed {
  bool read_only = false;
};
api_runtime::Future<std::expected<Pushed, Ended>> push(const App& app, Uuid workspace,
                                                       Uuid organisation, Uuid remote);

api_runtime::Future<std::expected<Page, Ended>> pull(const App& app, Uuid organisation,
                                                     Uuid remote, std::uint64_t since,
                                                     std::uint64_t wait);
// The page's next, to become the cursor; Interrupted when a change could not be applied (the
// changes before it stay applied, and a Changed event names them).
api_runtime::Future<std::expected<std::uint64_t, Ended>> apply(const App& app, Uuid workspace,
                                                               Page page);

// One run; ends only with how it ended.
api_runtime::Future<Ended> watch(App app, Target target, std::shared_ptr<Health> health);

// The current workspace's target, or none.
api_runtime::Future<std::optional<Target>> target(const App& app);
// The wait before the next run, in milliseconds, after `waits` waits.
std::uint64_t backoff_ms(const Health& health, const Draw& draw);
api_runtime::Future<void> run(App app, Target target);
// Makes the engine follow the current workspace; never fails.
api_runtime::Future<void> follow(const App& app);
// As `follow`, but a task already following the current workspace is replaced by a new one that
// runs at once, for when what stopped its last run (locked secrets) no longer holds.
api_runtime::Future<void> follow_afresh(const App& app);
// Ends sync for the rest of the App's life: aborts the running task and every task a follow
// replaced, and returns once each has ended; a later follow does nothing. Whoever lets the App go
// (the shell at exit, a test) calls it first, while the runtime still runs.
api_runtime::Future<void> stop(const App& app);

}  // namespace api_app::sync
