// Starting and cancelling a collection run: run_start checks its arguments, reads the data set,
// writes the run's row and hands everything to the run task; the run task sends the requests on
// one side and stores and publishes their results on the other; run_cancel stops a live run and
// waits for its final status.
//
// Why the task has two sides: the sending side does not wait on the store. Every result goes
// over a channel to the storing side, which writes it, keeps the cookie jar and publishes the
// "result" event in the order the runner produced them, so a slow disk does not space the
// requests out and the events still come in request order. Only once the results waiting to be
// stored hold tens of MB does the sending side wait for some to be stored, so that a run whose
// requests outpace its store holds a bounded part of them instead of all.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "../send/steps.hpp"
#include "api_app/commands/collections.hpp"
#include "api_app/commands/environments.hpp"
#include "api_app/commands/oauth.hpp"
#include "api_app/clock.hpp"
#include "api_app/idle.hpp"
#include "api_app/secrets.hpp"
#include "api_app/commands/secret_connections.hpp"
#include "api_app/secrets/providers.hpp"
#include "api_app/storage.hpp"
#include "api_app/store/runs.hpp"
#include "api_core/limits.hpp"
#include "api_core/model/tree.hpp"
#include "api_engine/pipeline.hpp"
#include "api_engine/pipeline/redact.hpp"
#include "api_engine/timeline.hpp"
#include "api_engine/transport/tcp/kept.hpp"
#include "api_runtime/channel.hpp"
#include "api_runtime/memory.hpp"
#include "api_runtime/notify.hpp"
#include "api_runtime/task.hpp"
#include "api_runtime/runtime.hpp"
#include "api_runtime/task_local.hpp"
#include "api_runtime/time.hpp"
#include "api_runtime/watch.hpp"
#include "api_test/data.hpp"
#include "api_test/runner.hpp"
#include "commands.hpp"

namespace api_app::commands::runs {

// A send is abandoned by aborting the task that sends rather than by racing every send against
// a wake-up: the race cost a parallel group per request, a fast run's largest overhead.
struct Abort {
  std::atomic<bool> aborted{false};
  api_runtime::Notify wake;
  std::mutex lock;
  std::function<void()> stop_sending;  // set while the sending task runs

  void raise() {
    {
      const std::lock_guard hold(lock);
      aborted.store(true);
      if (stop_sending) stop_sending();
    }
    wake.notify_one();
  }
};

struct FinalStatus {
  api_runtime::SetOnce<api_core::run::RunStatus> cell;
};

void Runs::insert(api_core::uuid::Uuid id, Live live) const {
  const std::lock_guard hold(lock_);
  live_.insert_or_assign(id, std::move(live));
}

void Runs::remove(api_core::uuid::Uuid id) const {
  const std::lock_guard hold(lock_);
  live_.erase(id);
}

std::optional<Live> Runs::find(api_core::uuid::Uuid id) const {
  const std::lock_guard hold(lock_);
  auto found = live_.find(id);
  if (found == live_.end()) return std::nullopt;
  return found->second;
}

namespace {

using api_core::run::RunResult;
using api_core::run::RunStatus;
using api_core::uuid::Uuid;
using api_core::vars::value::VariableValue;
using error::CommandError;
using error::CommandErrorKind;
namespace tree = api_core::model::tree;
namespace body = api_core::http::body;

template <class T>
using Outcome = api_runtime::Future<std::expected<T, CommandError>>;

CommandError invalid(std::string message) {
  return CommandError(CommandErrorKind::invalid, std::move(message));
}

CommandError unreadable(std::string_view why) {
  return invalid(fmt::format("The data file could not be read: {}.", why));
}

// The first folder of that id, each folder before its sub-folders, in tree order.
const tree::Folder* folder_depth_first(const std::vector<tree::Folder>& folders, const Uuid& id) {
  for (const tree::Folder& folder : folders) {
    if (folder.id == id) return &folder;
    if (const tree::Folder* inner = folder_depth_first(folder.folders, id)) return inner;
  }
  return nullptr;
}

void reduce_body(body::Body& b) {
  if (auto* bytes = std::get_if<body::Bytes>(&b)) {
    if (bytes->bytes.size() > kKeptBodyBytes) bytes->bytes.resize(kKeptBodyBytes);
  } else if (auto* spool = std::get_if<body::Spool>(&b)) {
    std::vector<std::uint8_t> preview = std::move(spool->preview);
    if (preview.size() > kKeptBodyBytes) preview.resize(kKeptBodyBytes);
    b = body::Bytes{std::move(preview)};
  } else if (auto* multipart = std::get_if<body::Multipart>(&b)) {
    for (body::Part& part : multipart->parts)
      if (auto* upload = std::get_if<body::Upload>(&part.value)) upload->bytes.clear();
  }
}

// One message from the sending side of the run task to its storing side.
struct Started {
  std::string name;
  std::uint64_t iteration = 0;
  Uuid request_id;
};
// A result is a large record whose every move is hundreds of instructions: it crosses to the
// storing side as a pointer, with about how many bytes it holds.
struct Finished {
  std::unique_ptr<RunResult> result;
  std::int64_t bytes = 0;
};
using Progressed = std::variant<Started, Finished>;

// The most messages the storing side keeps in one batch.
constexpr std::size_t kBatch = 256;
// About how many bytes of results may wait for the storing side before the sending side waits
// for it. Sending does not wait on a store that is briefly slow, but a run whose results come
// faster than they can be stored would otherwise hold every one not yet stored: a run of 100,000
// requests on two cores held hundreds of MB of them.
constexpr std::int64_t kBacklogBytes = 32 << 20;

// About what a result holds: its bodies' bytes in memory and a few kilobytes of the rest
// (headers, timeline, tests).
std::int64_t held_bytes(const RunResult& result) {
  constexpr std::int64_t kRest = 4096;
  const auto in_memory = [](const api_core::http::body::Body& body) -> std::int64_t {
    if (const auto* bytes = std::get_if<body::Bytes>(&body))
      return static_cast<std::int64_t>(bytes->bytes.size());
    if (const auto* spool = std::get_if<body::Spool>(&body))
      return static_cast<std::int64_t>(spool->preview.size());
    return 0;
  };
  return kRest + (result.request ? in_memory(result.request->body) : 0) +
         (result.response ? in_memory(result.response->body) : 0);
}

// What lets the storing side sleep through a batch's gathering instead of waking for every
// message: the sending side counts what it queued and says when a whole batch is waiting or when
// nothing more comes.
struct Gathering {
  api_runtime::Notify ready;
  // Queued by the sending side less taken by the storing side; briefly below zero when a message
  // is taken before it was counted.
  std::atomic<std::int64_t> queued{0};
  std::atomic<bool> ended{false};
  // The bytes of the results queued and not yet stored, and the storing side's word that it
  // stored some, for a sending side that waits past `kBacklogBytes`.
  std::atomic<std::int64_t> queued_bytes{0};
  api_runtime::Notify taken;
};

// The runner's progress sink: queues and returns, never waits. A message for a storing side that
// is gone is dropped.
class Reporter final : public api_test::runner::Progress {
 public:
  Reporter(api_runtime::Sender<Progressed> sender, std::shared_ptr<Gathering> gathering)
      : sender_(std::move(sender)), gathering_(std::move(gathering)) {}
  void started(const tree::RequestNode& request, std::uint64_t iteration) override {
    queue(Started{request.name, iteration, request.id});
  }
  void finished(RunResult result) override {
    const std::int64_t bytes = held_bytes(result);
    gathering_->queued_bytes.fetch_add(bytes);
    queue(Finished{std::make_unique<RunResult>(std::move(result)), bytes});
  }
  // Whether more results wait for the storing side than the sending side may run ahead by.
  bool backed_up() const { return gathering_->queued_bytes.load() > kBacklogBytes; }
  const api_runtime::Notify& taken() const { return gathering_->taken; }
  void close() const {
    sender_.close();
    gathering_->ended.store(true);
    gathering_->ready.notify_one();
  }

 private:
  void queue(Progressed message) const {
    if (!sender_.try_send(std::move(message))) return;
    if (gathering_->queued.fetch_add(1) + 1 == static_cast<std::int64_t>(kBatch))
      gathering_->ready.notify_one();
  }

  api_runtime::Sender<Progressed> sender_;
  std::shared_ptr<Gathering> gathering_;
};

// Everything the run task needs, fixed when run_start hands it over.
struct RunInputs {
  explicit RunInputs(App a) : app(std::move(a)) {}
  App app;
  std::optional<store::WorkspaceGuard> hold;
  Uuid run_id;
  tree::Collection collection;
  std::vector<Uuid> selection;
  std::vector<api_test::data::Row> rows;
  std::uint64_t iterations = 1;
  std::uint64_t delay_ms = 0;
  bool bail = false;
  bool keep_values = false;
  bool save_responses = true;
  std::optional<api_core::model::environment::Environment> environment;
  std::vector<std::pair<std::string, VariableValue>> variables;
  std::vector<std::pair<std::string, VariableValue>> globals;
  // Every secret value of the workspace and the collection: no stored result or event holds one.
  std::vector<std::string> secrets;
  // The values the run's secret references gave, in front of the secret store.
  std::shared_ptr<const api_core::vars::store::SecretSource> source;
  std::shared_ptr<Abort> abort;
  std::shared_ptr<FinalStatus> status;
  // The row as run_start wrote it: the "finished" event's summary when the store can't give it.
  store::runs::RunSummary summary;
};

// The sending side's own state, shared with its task so that it lives as long as the task does.
struct Sending {
  Sending(api_runtime::Sender<Progressed> sender, std::shared_ptr<Gathering> gathering)
      : reporter(std::move(sender), std::move(gathering)) {}
  Reporter reporter;
  api_test::runner::Runner runner;
};

// What the sending side leaves for the end step.
struct Sent {
  RunStatus status = RunStatus::passed;
  bool cancelled = false;
  std::map<std::string, VariableValue, std::less<>> kept;
};

// The run's status from its results' statuses, counted as they come: a run holds none of its
// results, however many it sends.
class Tally {
 public:
  void add(RunStatus status) {
    all_passed_ = all_passed_ && status == RunStatus::passed;
    any_errored_ = any_errored_ || status == RunStatus::errored;
  }
  RunStatus status() const {
    if (all_passed_) return RunStatus::passed;
    return any_errored_ ? RunStatus::errored : RunStatus::failed;
  }

 private:
  bool all_passed_ = true;
  bool any_errored_ = false;
};

// The sending side: every iteration, every selected request in tree order, a delay before each
// but the first, a bail after the first that does not pass. An abort abandons the delay or send
// it interrupts, whose result then goes nowhere.
api_runtime::Future<Sent> send_all(std::shared_ptr<const RunInputs> inputs,
                                   std::shared_ptr<Sending> sending) {
  using namespace boost::asio::experimental::awaitable_operators;
  const RunInputs& in = *inputs;
  api_test::runner::Runner& runner = sending->runner;
  Reporter& reporter = sending->reporter;
  // However the task ends, aborted included, the storing side learns that nothing more comes.
  struct Closing {
    Reporter& reporter;
    ~Closing() { reporter.close(); }
  } closing{reporter};
  Sent out;
  auto selected = runner.selected(in.collection);
  if (!selected) {
    out.status = RunStatus::errored;
    co_return out;
  }
  api_test::runner::RunEnvironment environment;
  environment.variables = in.variables;
  if (in.environment) environment.name = in.environment->name;
  environment.id = in.run_id;
  environment.secrets = in.source ? in.source : in.app.secrets;
  // Each result is counted and handed to the storing side, as the runner's keeping would with a
  // reporter, without the summary it would make only to be counted and let go.
  Tally tally;
  const std::uint64_t count = runner.iteration_count();
  bool first = true;
  bool stop = false;
  for (std::uint64_t i = 0; i < count && !stop; ++i) {
    for (const tree::RequestNode* node : *selected) {
      if (in.abort->aborted.load()) {
        out.cancelled = true;
        break;
      }
      if (in.delay_ms > 0 && !first) {
        auto sleeping = api_runtime::sleep_for(std::chrono::milliseconds(in.delay_ms));
        auto waking = in.abort->wake.notified();
        auto racing = std::move(sleeping) || std::move(waking);
        auto raced = co_await std::move(racing);
        if (raced.index() == 1 || in.abort->aborted.load()) {
          out.cancelled = true;
          break;
        }
      }
      first = false;
      const auto started = std::chrono::steady_clock::now();
      auto requesting =
          api_test::runner::run_request(runner, in.collection, *node, environment, i, i);
      RunResult result = co_await std::move(requesting);
      if (in.abort->aborted.load()) {
        out.cancelled = true;
        break;
      }
      result.duration = api_test::runner::elapsed_since(started);
      const bool passed = store::runs::passes(result);
      tally.add(result.status);
      reporter.finished(std::move(result));
      while (reporter.backed_up() && !in.abort->aborted.load()) {
        auto waiting = reporter.taken().notified();
        auto waking = in.abort->wake.notified();
        auto racing = std::move(waiting) || std::move(waking);
        (void)co_await std::move(racing);
      }
      if (!passed && in.bail) {
        stop = true;
        break;
      }
    }
    if (out.cancelled) break;
  }
  if (out.cancelled) {
    out.status = RunStatus::cancelled;
  } else {
    out.status = tally.status();
    out.kept = runner.kept_values();
  }
  co_return out;
}

// One batch of arrived messages made ready to keep: the rows to store, reduced and redacted, and
// the events to publish after them, in arrival order.
struct Prepared {
  std::vector<RunResult> rows;
  std::vector<RunEvent> events;
};

Prepared prepare(const RunInputs& in, std::vector<Progressed> arrived) {
  Prepared out;
  // Made once to size: grown a result at a time, a batch's rows were moved again on every
  // growth.
  out.rows.reserve(static_cast<std::size_t>(std::ranges::count_if(
      arrived, [](const Progressed& m) { return std::holds_alternative<Finished>(m); })));
  out.events.reserve(arrived.size());
  for (Progressed& message : arrived) {
    if (auto* started = std::get_if<Started>(&message)) {
      out.events.push_back(RunEvent{in.run_id, RequestStarted{started->iteration,
                                                              started->request_id,
                                                              std::move(started->name)}});
      continue;
    }
    RunResult row = kept(std::move(*std::get<Finished>(message).result));
    // What the pipeline's own redaction left of a secret goes here, before anything is kept.
    api_engine::pipeline::redact_result(row, in.secrets);
    // The event is made from the row before its bodies go, so the row need not be copied.
    std::string event = event_view(row);
    if (!in.save_responses) {
      if (row.request) row.request->body = body::Empty{};
      if (row.response) {
        row.response->body.discard_spool();
        row.response->body = body::Empty{};
      }
    }
    out.rows.push_back(std::move(row));
    out.events.push_back(RunEvent{in.run_id, ResultReady{ResultView(std::move(event))}});
  }
  return out;
}

// How long a batch's first message waits for the rest of its batch: long enough for a fast run
// to fill batches, short enough that a slow run's progress still shows at once.
constexpr auto kGatherWindow = std::chrono::milliseconds(20);

// Until the gathering window after a batch's first message has passed, a whole batch is queued,
// or the sending side is done. The window is real time on the runtime's timers, never the task's
// clock: a test clock that only moves between results must not hold back the result it waits for.
api_runtime::Future<void> gather(const Gathering& gathering) {
  using namespace boost::asio::experimental::awaitable_operators;
  if (gathering.ended.load() || gathering.queued.load() >= static_cast<std::int64_t>(kBatch))
    co_return;
  const api_runtime::SteadyClock steady;
  auto sleeping = steady.sleep_until(steady.now() + kGatherWindow);
  auto waking = gathering.ready.notified();
  auto racing = std::move(sleeping) || std::move(waking);
  (void)co_await std::move(racing);
}

// The storing side: the messages in arrival order, until the sending side closes the channel.
// A batch is what arrives within a short window after its first message (less once a whole batch
// waits or the sending side is done); it is prepared off the runtime's threads and stored in one
// transaction, then its events go out in arrival order: a result's event still follows its row,
// the sending side's threads are left to sending, and a fast run pays one wake-up, one commit and
// one cookie check per batch instead of per request. What the batches stored is added up in
// `stored`, so that the end step need not count the run's rows.
//
// A batch the store refuses ends the run: the sending side is stopped (results that can't be kept
// are not worth sending for), and the store's text comes back for the end step, which marks the
// run errored with it instead of leaving a run that silently lost its results.
api_runtime::Future<std::optional<std::string>> store_all(const RunInputs& in,
                                                          api_runtime::Receiver<Progressed> inbox,
                                                          std::shared_ptr<Gathering> gathering,
                                                          store::runs::ResultCounts& stored) {
  std::int64_t position = 0;
  for (;;) {
    auto receiving = inbox.receive();
    std::optional<Progressed> got = co_await std::move(receiving);
    if (!got) break;
    auto gathered = gather(*gathering);
    co_await std::move(gathered);
    std::vector<Progressed> arrived;
    arrived.reserve(kBatch);
    arrived.push_back(std::move(*got));
    while (arrived.size() < kBatch) {
      auto more = inbox.try_receive();
      if (!more) break;
      arrived.push_back(std::move(*more));
    }
    gathering->queued.fetch_sub(static_cast<std::int64_t>(arrived.size()));
    // Counted off once stored: what the sending side may run ahead by bounds the batch too.
    std::int64_t bytes = 0;
    for (const Progressed& m : arrived)
      if (const auto* f = std::get_if<Finished>(&m)) bytes += f->bytes;
    auto job = [&in, arrived = std::move(arrived)]() mutable {
      return prepare(in, std::move(arrived));
    };
    auto preparing = api_runtime::spawn_blocking(std::move(job));
    Prepared batch = co_await std::move(preparing);
    if (!batch.rows.empty()) {
      const auto count = static_cast<std::int64_t>(batch.rows.size());
      auto inserting = store::runs::insert_results(in.app.store, in.run_id, position,
                                                   std::move(batch.rows));
      auto inserted = co_await std::move(inserting);
      if (!inserted) {
        in.abort->raise();
        co_return inserted.error().message();
      }
      stored.passed += inserted->passed;
      stored.failed += inserted->failed;
      position += count;
      auto keeping = send::keep_cookies(in.app);
      co_await std::move(keeping);
    }
    in.app.runs->publish_all(std::move(batch.events));
    if (bytes > 0) {
      gathering->queued_bytes.fetch_sub(bytes);
      gathering->taken.notify_one();
    }
  }
  co_return std::nullopt;
}

// The values the run's scripts set, written back into its environment: the first variable of
// each name takes the value (a secret one through the secret store, so the value never lands in
// the clear), a name without one is appended. Failures are dropped.
api_runtime::Future<void> write_back(const RunInputs& in,
                                     const std::map<std::string, VariableValue, std::less<>>& kept) {
  if (!in.environment || kept.empty()) co_return;
  auto reading = storage::environment(in.app.storage, in.environment->id);
  auto read = co_await std::move(reading);
  if (!read || !*read) co_return;
  api_core::model::environment::Environment environment = std::move(**read);
  for (const auto& [name, value] : kept) {
    auto found = std::find_if(environment.variables.begin(), environment.variables.end(),
                              [&name](const auto& v) { return v.name == name; });
    if (found == environment.variables.end()) {
      environment.variables.push_back({name, value, true});
      continue;
    }
    const auto* secret = std::get_if<api_core::vars::value::Secret>(&found->value);
    const auto* text = std::get_if<api_core::vars::value::Text>(&value);
    if (secret != nullptr && text != nullptr) {
      (void)in.app.secrets->set(secret->key, text->value);
    } else {
      found->value = value;
    }
  }
  auto saving = storage::save_environment(in.app.storage, std::move(environment));
  (void)co_await std::move(saving);
}

api_core::time::OffsetDateTime now(const App& app) {
  return app.clock ? app.clock->now() : api_core::time::OffsetDateTime::now_utc();
}

api_runtime::Future<void> run_task(std::shared_ptr<RunInputs> in) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto [sender, receiver] = api_runtime::unbounded_channel<Progressed>();
  auto gathering = std::make_shared<Gathering>();
  auto sending_state = std::make_shared<Sending>(std::move(sender), gathering);
  api_test::runner::Runner* runner = &sending_state->runner;
  runner->rows = in->rows;
  runner->selection = in->selection;
  runner->iterations = in->iterations;
  runner->request_delay = api_core::time::Duration{in->delay_ms / 1000,
                                                   static_cast<std::uint32_t>(in->delay_ms % 1000) *
                                                       1'000'000};
  runner->bail = in->bail;
  runner->keep_values = in->keep_values;
  runner->globals = in->globals;
  runner->pipeline = in->app.pipeline.get();
  runner->progress = &sending_state->reporter;

  auto executor = co_await boost::asio::this_coro::executor;
  // The run's sends, one after another, take one recorder in turn rather than each binding its
  // own; a recorder the caller made current is left to record them all.
  api_runtime::LocalsPtr locals =
      api_engine::timeline::CURRENT.peek()
          ? api_runtime::current_locals()
          : api_engine::timeline::CURRENT.bind(api_engine::timeline::Recorder::lending());
  api_runtime::Task<Sent> sender_task = api_runtime::spawn(
      api_runtime::base_executor(executor), send_all(in, sending_state), std::move(locals));
  {
    const std::lock_guard hold(in->abort->lock);
    in->abort->stop_sending = [sender_task] { sender_task.abort(); };
    if (in->abort->aborted.load()) sender_task.abort();
  }
  auto sending = sender_task.join();
  store::runs::ResultCounts stored;
  auto storing = store_all(*in, std::move(receiver), std::move(gathering), stored);
  auto joined = std::move(sending) && std::move(storing);
  auto [sent_or_aborted, refused] = co_await std::move(joined);
  {
    const std::lock_guard hold(in->abort->lock);
    in->abort->stop_sending = nullptr;
  }
  Sent sent;
  if (refused) {
    // The store's refusal stopped the sending side; the run is errored, not cancelled, and its
    // environment keeps its values as a cancelled run's does.
    sent.status = RunStatus::errored;
    sent.cancelled = true;
  } else if (sent_or_aborted) {
    sent = std::move(*sent_or_aborted);
  } else if (sent_or_aborted.error().aborted() || in->abort->aborted.load()) {
    // An abort can surface as another failure of whatever it interrupted.
    sent.status = RunStatus::cancelled;
    sent.cancelled = true;
  } else {
    sent.status = RunStatus::errored;
  }

  if (!sent.cancelled && in->keep_values) {
    auto writing = write_back(*in, sent.kept);
    co_await std::move(writing);
  }
  const auto finished_at = now(in->app);
  // With the store's text when it refused a result: the row says why after a restart too. An end
  // the store refuses now is kept by it and written once it takes writes again.
  auto finishing =
      store::runs::finish_run(in->app.store, in->run_id, sent.status, finished_at, refused);
  auto finished = co_await std::move(finishing);
  if (!finished && !refused) {
    refused = finished.error().message();
    sent.status = RunStatus::errored;
  }
  auto keeping = send::keep_cookies(in->app);
  co_await std::move(keeping);
  in->app.runs->remove(in->run_id);
  // What the run's sends and writes freed sits in the arenas of every thread they ran on; without
  // this each run would leave the process larger by its peak. Before the "finished" event, so
  // that whoever hears of the end finds the memory back.
  auto trimming = api_runtime::give_back_free_memory_aside();
  co_await std::move(trimming);
  // A refused batch may have had commits of its own before the refusal, which `stored` never
  // heard of: the rows are counted then.
  auto reading = refused ? store::runs::run(in->app.store, in->run_id)
                         : store::runs::run_counted(in->app.store, in->run_id, stored);
  auto read = co_await std::move(reading);
  if (read && *read) {
    if (refused) {
      (*read)->status = RunStatus::errored;
      (*read)->error = refused;
    }
    in->app.runs->publish(RunEvent{in->run_id, RunFinished{std::move(**read)}});
  } else if (refused) {
    // The row can't be read back either: the summary as it started, with its end.
    store::runs::RunSummary summary = in->summary;
    summary.status = RunStatus::errored;
    summary.finished_at = finished_at;
    summary.passed = stored.passed;
    summary.failed = stored.failed;
    summary.error = refused;
    in->app.runs->publish(RunEvent{in->run_id, RunFinished{std::move(summary)}});
  }
  in->status->cell.set(sent.status);
  in->hold.reset();
}

}  // namespace

std::expected<std::vector<api_test::data::Row>, CommandError> parse_data(std::string_view text) {
  if (text.size() > api_test::data::kMaxBytes)
    return std::unexpected(invalid("The data file is larger than 50 MB."));
  auto read = api_test::data::detect(text);
  if (!read)
    return std::unexpected(
        invalid(fmt::format("The data file is not usable: {}.", read.error().message())));
  if (read->rows.empty()) return std::unexpected(invalid("The data file has no rows."));
  return std::move(read->rows);
}

api_runtime::Future<std::expected<std::vector<api_test::data::Row>, CommandError>> read_data_file(
    std::filesystem::path path) {
  auto job = [path = std::move(path)]() -> std::expected<Rows, CommandError> {
    auto text = api_core::limits::read_capped_to_string(path, api_test::data::kMaxBytes);
    if (!text) {
      if (std::holds_alternative<api_core::limits::Exceeded>(text.error()))
        return std::unexpected(invalid("The data file is larger than 50 MB."));
      return std::unexpected(unreadable(text.error().message()));
    }
    return parse_data(*text);
  };
  auto reading = api_runtime::spawn_blocking(std::move(job));
  try {
    co_return co_await std::move(reading);
  } catch (const std::exception& e) {
    co_return std::unexpected(unreadable(e.what()));
  }
}

api_core::run::RunResult kept(api_core::run::RunResult result) {
  if (result.request) reduce_body(result.request->body);
  if (result.response) {
    result.response->body.discard_spool();
    reduce_body(result.response->body);
  }
  return result;
}

Outcome<Selection> select_requests(const App& app, Uuid collection_id,
                                   std::optional<Uuid> folder_id,
                                   const std::optional<std::vector<Uuid>>& request_ids) {
  auto loading = storage::collection(app.storage, collection_id);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(CommandError::from_store(loaded.error()));
  if (!*loaded) co_return std::unexpected(collections::not_found("The collection"));
  Selection out;
  out.collection = std::move((*loaded)->collection);
  std::vector<const tree::RequestNode*> candidates;
  if (folder_id) {
    const tree::Folder* folder = folder_depth_first(out.collection.folders, *folder_id);
    if (folder == nullptr) co_return std::unexpected(collections::not_found("The folder"));
    candidates = folder->requests_in_order();
    out.name = folder->name;
    out.folder_id = folder_id;
  } else {
    candidates = out.collection.requests_in_order();
    out.name = out.collection.name;
  }
  std::set<Uuid> chosen;
  if (request_ids) {
    for (const Uuid& id : *request_ids) {
      const bool there = std::any_of(candidates.begin(), candidates.end(),
                                     [&id](const tree::RequestNode* n) { return n->id == id; });
      if (!there) co_return std::unexpected(invalid("A selected request is not in what is being run."));
    }
    for (const Uuid& id : *request_ids)
      if (!chosen.insert(id).second)
        co_return std::unexpected(invalid("A request is selected more than once."));
  }
  // The runner sends in the order it is handed; the tree's order decides it, not the list's.
  for (const tree::RequestNode* n : candidates)
    if (!request_ids || chosen.contains(n->id)) out.ids.push_back(n->id);
  if (out.ids.empty()) co_return std::unexpected(invalid("There are no requests to run."));
  co_return out;
}

Outcome<Context> prepare_context(const App& app, const Selection& selection,
                                 std::optional<Uuid> environment_id) {
  Context out;
  if (environment_id) {
    auto loading = storage::environment(app.storage, *environment_id);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return std::unexpected(CommandError::from_store(loaded.error()));
    if (!*loaded) co_return std::unexpected(collections::not_found("The environment"));
    out.environment = std::move(**loaded);
    out.variables = send::variable_list(*out.environment);
  }
  auto reading = environments::globals(app);
  auto globals = co_await std::move(reading);
  if (!globals) co_return std::unexpected(std::move(globals.error()));
  if (!out.environment || out.environment->id != globals->id)
    out.globals = send::variable_list(*globals);
  for (const Uuid& id : selection.ids) {
    const tree::RequestNode* node = selection.collection.find_request(id);
    if (node == nullptr) continue;
    send::Located located{selection.collection, id, node->name, true};
    auto renewing = oauth::refresh_stored_token(app, send::auth_of(located));
    co_await std::move(renewing);
  }
  auto preparing = send::prepare(app);
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  co_return out;
}

api_runtime::Future<std::expected<Rows, CommandError>> parse_on_pool(std::string text) {
  auto job = [text = std::move(text)] { return parse_data(text); };
  auto parsing = api_runtime::spawn_blocking(std::move(job));
  try {
    co_return co_await std::move(parsing);
  } catch (const std::exception& e) {
    co_return std::unexpected(unreadable(e.what()));
  }
}

api_runtime::Future<std::expected<Rows, CommandError>> read_rows(
    std::optional<std::string> data_file, std::optional<std::string> data) {
  if (data_file) {
    auto reading = read_data_file(std::move(*data_file));
    co_return co_await std::move(reading);
  }
  if (data) {
    auto parsing = parse_on_pool(std::move(*data));
    co_return co_await std::move(parsing);
  }
  co_return Rows{};
}

}  // namespace api_app::commands::runs

namespace api_app::commands::bodies {

using error::CommandError;
using error::CommandErrorKind;

Body run_start(const App& app, runs::StartArgs args) {
  auto holding = app.store.hold_workspace();
  store::WorkspaceGuard hold = co_await std::move(holding);

  auto selecting =
      runs::select_requests(app, args.collection_id, args.folder_id, args.request_ids);
  auto selection = co_await std::move(selecting);
  if (!selection) co_return std::unexpected(std::move(selection.error()));
  if (args.iterations == 0)
    co_return std::unexpected(runs::invalid("A run needs at least one iteration."));
  if (args.data_file && args.data)
    co_return std::unexpected(runs::invalid("A run takes a data file or its text, not both."));

  auto reading = runs::read_rows(std::move(args.data_file), std::move(args.data));
  auto read = co_await std::move(reading);
  if (!read) co_return std::unexpected(std::move(read.error()));
  runs::Rows rows = std::move(*read);

  auto preparing = runs::prepare_context(app, *selection, args.environment_id);
  auto context = co_await std::move(preparing);
  if (!context) co_return std::unexpected(std::move(context.error()));
  auto gathering = runs::secret_values(app, args.collection_id);
  auto secrets = co_await std::move(gathering);
  if (!secrets) co_return std::unexpected(std::move(secrets.error()));
  auto fetching = secret_connections::fetch(app, {context->variables, context->globals});
  auto references = co_await std::move(fetching);
  if (!references) co_return std::unexpected(std::move(references.error()));
  for (std::string& value : references->values()) secrets->push_back(std::move(value));

  const std::uint64_t iterations = rows.empty() ? args.iterations : rows.size();
  const std::uint64_t per_iteration = selection->ids.size();
  if (iterations > runs::kMaxIterations ||
      per_iteration > std::numeric_limits<std::uint64_t>::max() / iterations)
    co_return std::unexpected(runs::invalid(
        fmt::format("A run can have at most {} iterations, or data rows.", runs::kMaxIterations)));

  runs::RunSummary summary;
  summary.id = api_core::uuid::Uuid::new_v4();
  summary.collection_id = args.collection_id;
  summary.folder_id = selection->folder_id;
  summary.name = selection->name;
  if (context->environment) summary.environment_name = context->environment->name;
  summary.started_at = runs::now(app);
  summary.iterations = iterations;
  summary.planned = iterations * per_iteration;
  auto inserting = store::runs::insert_run(app.store, summary);
  auto inserted = co_await std::move(inserting);
  if (!inserted) co_return std::unexpected(CommandError::from_store(inserted.error()));

  auto inputs = std::make_shared<runs::RunInputs>(app.clone_shallow());
  inputs->hold.emplace(std::move(hold));
  inputs->run_id = summary.id;
  inputs->collection = std::move(selection->collection);
  inputs->selection = std::move(selection->ids);
  inputs->rows = std::move(rows);
  inputs->iterations = iterations;
  inputs->delay_ms = args.delay_ms;
  inputs->bail = args.bail;
  inputs->keep_values = args.keep_values;
  inputs->save_responses = args.save_responses;
  inputs->environment = std::move(context->environment);
  inputs->variables = std::move(context->variables);
  inputs->globals = std::move(context->globals);
  inputs->secrets = std::move(*secrets);
  inputs->source = references->fetched;
  inputs->abort = std::make_shared<runs::Abort>();
  inputs->status = std::make_shared<runs::FinalStatus>();
  inputs->summary = summary;
  app.runs->insert(summary.id, runs::Live{inputs->abort, inputs->status});

  // The run goes on past this command, on the clock the command runs on, sharing the sends'
  // kept connection.
  std::shared_ptr<api_engine::transport::tcp::KeptSlot> slot = app.idle;
  api_runtime::LocalsPtr locals = api_runtime::Locals::with(
      api_runtime::current_locals(), &api_engine::transport::tcp::KEPT, std::move(slot));
  auto executor = co_await boost::asio::this_coro::executor;
  (void)api_runtime::spawn(api_runtime::base_executor(executor), runs::run_task(std::move(inputs)),
                           std::move(locals));
  co_return runs::summary_json(summary);
}

Body run_cancel(const App& app, runs::IdArgs args) {
  std::optional<runs::Live> live = app.runs->find(args.id);
  if (!live) co_return nlohmann::json(false);
  live->abort->raise();
  auto waiting = live->status->cell.wait();
  const api_core::run::RunStatus status = co_await std::move(waiting);
  co_return nlohmann::json(status == api_core::run::RunStatus::cancelled);
}

}  // namespace api_app::commands::bodies
