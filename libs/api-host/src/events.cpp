/*
 * Turns the app's live events into JSON text and starts one forwarding task for each stream.
 * `forward_app_events` walks `streams`, subscribes to the matching source and gives the receiver
 * and its `write_*_event` function to `start`, which spawns `forward_events` with them. A write
 * function builds a `Payload` of its own, opens the object, writes the members that the event's
 * variant calls for, closes the object and returns `finish()`. The writers share no state, so an
 * event that cannot be written spoils only its own text and comes back as nullopt. Every
 * `begin_object` or `begin_array` needs its matching end, and inside an object a key has to come
 * before each value.
 */
#include "api_host/events.hpp"
#include "api_host/result_view.hpp"

#include <algorithm>
#include <type_traits>

#include "api_app/app.hpp"
#include "api_app/commands/flows.hpp"
#include "api_app/commands/mocks.hpp"
#include "api_app/commands/perf.hpp"
#include "api_app/commands/runs.hpp"
#include "api_app/sessions.hpp"
#include "api_app/sync/engine.hpp"
#include "api_app/sync/event.hpp"
#include "api_app/update/event.hpp"
#include "api_core/json/writer.hpp"
#include "api_core/model/document_key.hpp"
#include "api_core/model/flow.hpp"
#include "api_core/model/mock.hpp"
#include "api_core/run.hpp"
#include "api_runtime/runtime.hpp"

namespace api_host::events {
namespace {

using api_core::time::OffsetDateTime;
using api_core::uuid::Uuid;

// One payload being written: a compact JSON text built member by member, with no document tree in
// between. An instant that has no RFC 3339 form spoils the whole payload.
class Payload {
 public:
  Payload() : w(out_, false) {}

  // Writes only the name; the caller must write exactly one value next, through `w` or a helper
  // that writes a whole object or array.
  void key(std::string_view name) { w.key(name); }
  void text(std::string_view name, std::string_view value) {
    w.key(name);
    w.string(value);
  }
  // An absent value still writes its member, as null, so the reader finds the same names either
  // way. An empty string is present and goes out as "", not null.
  void maybe_text(std::string_view name, const std::optional<std::string>& value) {
    w.key(name);
    if (value) {
      w.string(*value);
    } else {
      w.null();
    }
  }
  void u64(std::string_view name, std::uint64_t value) {
    w.key(name);
    w.u64(value);
  }
  void maybe_u64(std::string_view name, const std::optional<std::uint64_t>& value) {
    w.key(name);
    if (value) {
      w.u64(*value);
    } else {
      w.null();
    }
  }
  void number(std::string_view name, double value) {
    w.key(name);
    w.f64(value);
  }
  void number(std::string_view name, const std::optional<double>& value) {
    w.key(name);
    if (value) {
      w.f64(*value);
    } else {
      w.null();
    }
  }
  void boolean(std::string_view name, bool value) {
    w.key(name);
    w.boolean(value);
  }
  void uuid(std::string_view name, const Uuid& value) { text(name, value.to_string()); }
  // The call reads the same for a plain and an optional id: the field's type picks the overload,
  // and an absent id becomes null.
  void uuid(std::string_view name, const std::optional<Uuid>& value) {
    w.key(name);
    if (value) {
      w.string(value->to_string());
    } else {
      w.null();
    }
  }
  void instant(std::string_view name, const OffsetDateTime& value) {
    w.key(name);
    auto formatted = value.format_rfc3339();
    // A failed format only marks the payload. The null keeps the key paired with a value so that
    // the writer can carry on to the end, and `finish` then throws the whole text away.
    if (!formatted) {
      spoiled_ = true;
      w.null();
      return;
    }
    w.string(*formatted);
  }
  // An absent instant is an ordinary null and does not spoil the payload; only a present one that
  // cannot be formatted does.
  void instant(std::string_view name, const std::optional<OffsetDateTime>& value) {
    if (value) {
      instant(name, *value);
      return;
    }
    w.key(name);
    w.null();
  }
  // A member whose value is JSON text some other writer made; it goes in as it is.
  void written(std::string_view name, std::string_view json) {
    w.key(name);
    // The text goes behind the writer's back, straight after the key that `w` has just put into
    // the same string. This depends on `w` holding nothing back, and on `json` being one complete
    // JSON value, since nothing here checks it.
    out_ += json;
  }
  // The word for the status comes from the model's own `write_form`, so this code keeps no second
  // list of them.
  void status(std::string_view name, api_core::run::RunStatus value) {
    w.key(name);
    api_core::run::write_form(w, value);
  }

  // Call it last and once: the text is moved out. Nullopt means that an instant had no written
  // form or that the writer itself failed, and no partial text is handed on.
  std::optional<std::string> finish() {
    if (spoiled_ || w.failed()) return std::nullopt;
    return std::move(out_);
  }

 private:
  // Must stay declared before `w`: members are initialised in declaration order, and the writer is
  // built over this string.
  std::string out_;

 public:
  // Public so that helpers and the models' `write_form` functions can write nested values
  // directly. It is bound to this object's `out_`, which is why a `Payload` is passed along by
  // reference.
  api_core::json::TextWriter w;

 private:
  bool spoiled_ = false;
};

// The "result" member of a run result event or a request step.
void result(Payload& p, const api_app::commands::runs::ResultView& view) {
  // A view holding a record is written out here, with `write_result` given the member's name to
  // write as well; otherwise its `json` text is spliced in unchanged. Either way the caller gets
  // one whole "result" member and must not write the key itself.
  if (view.record) {
    result_view::write_result(p.w, "result", *view.record);
  } else {
    p.written("result", view.json);
  }
}

// Joins several lambdas into one callable for `std::visit`. None of the visits here has a
// catch-all lambda, so a variant that gains an alternative no lambda accepts stops compiling
// instead of being dropped silently.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// Writes the key and the array together. An empty list gives [], not null and not a missing
// member.
void document_keys(Payload& p, std::string_view name,
                   const std::vector<api_core::model::document::DocumentKey>& keys) {
  p.key(name);
  p.w.begin_array();
  for (const auto& k : keys) api_core::model::document::write_form(p.w, k);
  p.w.end_array();
}

// Indexed by the numeric value of the sync state, so the order here must follow the enum's. A
// value of 0 gives "syncing" and 3 gives "stopped"; reordering either side alone would report
// wrong states without any error.
constexpr std::array<std::string_view, 5> sync_state_words = {"syncing", "idle", "offline",
                                                              "stopped", "update_required"};

// Writes a bare object, so the caller writes the key before it, as the status event does.
void sync_status(Payload& p, const api_app::sync::SyncStatus& s) {
  p.w.begin_object();
  p.uuid("workspace", s.workspace);
  // `at` checks the index: a state of 5 or more throws std::out_of_range rather than reading past
  // the table.
  p.text("state", sync_state_words.at(static_cast<std::size_t>(s.state)));
  document_keys(p, "pending", s.pending);
  p.u64("conflicts", s.conflicts);
  p.key("refused");
  p.w.begin_array();
  for (const auto& r : s.refused) {
    p.w.begin_object();
    p.key("kind");
    api_core::model::document::write_form(p.w, r.kind);
    p.uuid("id", r.id);
    p.maybe_text("name", r.name);
    p.text("reason", r.reason);
    p.w.end_object();
  }
  p.w.end_array();
  p.boolean("read_only", s.read_only);
  p.maybe_text("error", s.error);
  p.w.end_object();
}

// Writes a bare object for the caller's key. `text` and `hex` are both written each time, with
// null for whichever is absent.
void message_object(Payload& p, const api_app::sessions::Message& m) {
  p.w.begin_object();
  p.instant("at", m.at);
  // Anything other than `sent` is reported as "received", so a third direction would need its own
  // case here.
  p.text("direction", m.direction == api_app::sessions::Direction::sent ? "sent" : "received");
  p.text("kind", m.kind);
  p.maybe_text("text", m.text);
  p.maybe_text("hex", m.hex);
  p.u64("size", m.size);
  p.key("meta");
  p.w.begin_object();
  // The names here come from the message, not from this code. They sit in an object of their own,
  // where they cannot collide with fixed members such as "kind" or "size".
  for (const auto& [name, value] : m.meta) p.text(name, value);
  p.w.end_object();
  p.w.end_object();
}

// One name and value pair as a bare object, usable both as an array element and as the value after
// a key.
void assigned(Payload& p, const api_core::model::flow::Assigned& a) {
  p.w.begin_object();
  p.text("name", a.name);
  p.text("value", a.value);
  p.w.end_object();
}

// The position, id and depth come first for every step; "kind" then tells the reader which further
// members to expect. Each lambda must write its own "kind", because nothing after the visit adds
// one.
void flow_step(Payload& p, const api_app::commands::flows::FlowStep& step) {
  namespace flows = api_app::commands::flows;
  p.w.begin_object();
  p.u64("position", step.position);
  p.uuid("step_id", step.step_id);
  p.u64("depth", step.depth);
  std::visit(Overloaded{
                 [&](const flows::TracedRequest& t) {
                   p.text("kind", "request");
                   result(p, t.result);
                   // For a request "set" is an array, empty when nothing was assigned. The item
                   // and set kinds use the same name for a single object, so a reader has to look
                   // at "kind" before reading it.
                   p.key("set");
                   p.w.begin_array();
                   for (const auto& a : t.set) assigned(p, a);
                   p.w.end_array();
                   p.u64("duration_ms", t.duration_ms);
                 },
                 [&](const flows::TracedBranch& t) {
                   p.text("kind", "branch");
                   p.key("condition");
                   api_core::model::flow::write_form(p.w, t.condition);
                   p.boolean("held", t.held);
                   p.maybe_text("actual", t.actual);
                 },
                 [&](const flows::TracedLoop& t) {
                   p.text("kind", "loop");
                   p.text("over", t.over);
                   p.text("item", t.item);
                   p.u64("count", t.count);
                 },
                 [&](const flows::TracedItem& t) {
                   p.text("kind", "item");
                   p.u64("index", t.index);
                   p.key("set");
                   assigned(p, t.set);
                 },
                 [&](const flows::TracedSet& t) {
                   p.text("kind", "set");
                   p.key("set");
                   assigned(p, t.set);
                 },
                 [&](const flows::TracedDelay& t) {
                   p.text("kind", "delay");
                   p.u64("duration_ms", t.duration_ms);
                 },
                 [&](const flows::TracedStopped& t) {
                   p.text("kind", "stopped");
                   p.text("message", t.message);
                 },
             },
             step.trace);
  p.w.end_object();
}

// The members every run, flow and performance-run summary shares, in the order all three write.
template <class Summary>
void summary_outcome(Payload& p, const Summary& s) {
  p.text("name", s.name);
  p.maybe_text("environment_name", s.environment_name);
  p.status("status", s.status);
  p.instant("started_at", s.started_at);
  p.instant("finished_at", s.finished_at);
  // Left out altogether when there is no error, unlike `environment_name`, which is written as
  // null when absent.
  if (s.error) p.text("error", *s.error);
}

// Used for both a bucket and the running total of a performance run. `number` is overloaded, so a
// latency type with optional fields would write null for an absent percentile without any change
// here.
template <class Latencies>
void percentiles(Payload& p, const Latencies& l) {
  p.number("p50Ms", l.p50_ms);
  p.number("p90Ms", l.p90_ms);
  p.number("p95Ms", l.p95_ms);
  p.number("p99Ms", l.p99_ms);
}

// A template because each stream has its own receiver type and write function. The receiver is
// moved in and the event name copied to a string, so the spawned work does not lean on this call's
// locals. The caller gets the task and decides how long to keep it.
template <class Receiver, class Writer>
api_runtime::Task<void> start(api_runtime::Runtime& runtime,
                              const std::shared_ptr<const Emitter>& emitter, Stream stream,
                              Receiver receiver, Writer write) {
  return runtime.spawn(
      forward_events(emitter, std::move(receiver), std::string(event_name(stream)), write));
}

}  // namespace

api_runtime::Task<void> follow_at_start(const api_app::App& app, api_runtime::Runtime& runtime) {
  // The lambda captures nothing and takes the App by value on purpose: a coroutine's parameters
  // live in its frame, while captures live in the lambda object, which is gone once this function
  // returns. With a capture, the task could resume on a destroyed App.
  auto following = [](api_app::App copy) -> api_runtime::Future<void> {
    auto deciding = api_app::sync::follow(copy);
    co_await std::move(deciding);
  };
  return runtime.spawn(following(app.clone_shallow()));
}

// Accepts ASCII letters, digits and the four signs - / : _ by explicit ranges, so the locale plays
// no part. "run-event" passes; "run.event" fails on the dot, and an empty name fails at the first
// test, as `all_of` alone would accept it.
bool valid_event_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

// Tells how many events a stream lost, under the stream's short name: "run-event" with 3 missed
// gives {"missed":{"run":3}}. A name without the suffix is used whole. If the writer fails, the
// result is an empty string, which is not valid JSON.
std::string gap_payload(std::string_view name, std::uint64_t missed) {
  constexpr std::string_view suffix = "-event";
  if (name.ends_with(suffix)) name.remove_suffix(suffix.size());
  Payload p;
  p.w.begin_object();
  p.key("missed");
  p.w.begin_object();
  p.u64(name, missed);
  p.w.end_object();
  p.w.end_object();
  return p.finish().value_or(std::string());
}

// A linear search of the `streams` table. A stream that is not listed gives an empty view, which
// `valid_event_name` would reject.
std::string_view event_name(Stream stream) {
  for (const StreamName& s : streams) {
    if (s.stream == stream) return s.event;
  }
  return {};
}

// The cast gives `std::visit` the variant inside the event rather than the event type itself. No
// instant is written here, so nullopt can come only from a failure of the writer.
std::optional<std::string> write_sync_event(const api_app::sync::SyncEvent& event) {
  Payload p;
  p.w.begin_object();
  std::visit(Overloaded{
                 [&](const api_app::sync::DocumentsChanged& e) {
                   p.text("type", "changed");
                   p.uuid("workspace", e.workspace);
                   document_keys(p, "documents", e.documents);
                 },
                 [&](const api_app::sync::StatusChanged& e) {
                   p.text("type", "status");
                   p.key("status");
                   sync_status(p, e.status);
                 },
             },
             static_cast<const api_app::sync::SyncEvent::variant&>(event));
  p.w.end_object();
  return p.finish();
}

std::optional<std::string> write_update_event(const api_app::update::UpdateEvent& event) {
  Payload p;
  p.w.begin_object();
  p.u64("downloaded", event.downloaded);
  // Null when the total size is not known, so a reader must not compute a percentage without
  // checking it.
  p.maybe_u64("total", event.total);
  p.w.end_object();
  return p.finish();
}

// The id opens the object and "seq" closes it, whatever the variant holds; the lambdas add only
// "type" and the members that belong to it.
std::optional<std::string> write_session_event(const api_app::sessions::SessionEvent& event) {
  namespace sessions = api_app::sessions;
  Payload p;
  p.w.begin_object();
  p.uuid("session_id", event.session_id);
  std::visit(Overloaded{
                 [&](const sessions::Opened& e) {
                   p.text("type", "opened");
                   p.text("target", e.target);
                 },
                 [&](const sessions::MessageSeen& e) {
                   p.text("type", "message");
                   p.key("message");
                   message_object(p, e.message);
                 },
                 [&](const sessions::Note& e) {
                   p.text("type", "note");
                   p.text("text", e.text);
                 },
                 [&](const sessions::SessionClosed& e) {
                   p.text("type", "closed");
                   p.text("reason", e.reason);
                 },
             },
             event.event);
  // Present only when the event carries the flag. Absent is therefore different from false, which
  // is written out.
  if (event.truncated) p.boolean("truncated", *event.truncated);
  p.u64("seq", event.seq);
  p.w.end_object();
  return p.finish();
}

std::optional<std::string> write_perf_event(const api_app::commands::perf::PerfEvent& event) {
  namespace perf = api_app::commands::perf;
  Payload p;
  p.w.begin_object();
  p.uuid("perf_id", event.perf_id);
  std::visit(Overloaded{
                 [&](const perf::BucketReady& e) {
                   p.text("type", "bucket");
                   p.key("bucket");
                   p.w.begin_object();
                   // The bucket and total use names like "atSeconds", while the envelope and the
                   // summary use names like "perf_id". Both spellings are what the reader
                   // receives, so making them uniform here would change the payload.
                   p.number("atSeconds", e.bucket.at_seconds);
                   p.u64("activeUsers", e.bucket.active_users);
                   p.u64("requests", e.bucket.requests);
                   p.u64("errors", e.bucket.errors);
                   percentiles(p, e.bucket);
                   p.w.end_object();
                   p.key("total");
                   p.w.begin_object();
                   p.u64("count", e.total.count);
                   p.u64("errors", e.total.errors);
                   p.number("requestsPerSecond", e.total.requests_per_second);
                   p.number("errorRate", e.total.error_rate);
                   p.number("meanMs", e.total.mean_ms);
                   // Adds the same four names as in the bucket; the two sets stay apart because
                   // each goes into its own object.
                   percentiles(p, e.total);
                   p.number("maxMs", e.total.max_ms);
                   p.w.end_object();
                 },
                 [&](const perf::PerfFinished& e) {
                   const perf::PerfSummary& s = e.summary;
                   p.text("type", "finished");
                   p.key("summary");
                   p.w.begin_object();
                   p.uuid("id", s.id);
                   p.uuid("collection_id", s.collection_id);
                   p.uuid("folder_id", s.folder_id);
                   summary_outcome(p, s);
                   p.u64("virtual_users", s.virtual_users);
                   p.u64("ramp_up_ms", s.ramp_up_ms);
                   p.u64("duration_ms", s.duration_ms);
                   p.key("thresholds");
                   p.w.begin_array();
                   for (const auto& t : s.thresholds) api_app::commands::perf::write_form(p.w, t);
                   p.w.end_array();
                   p.w.end_object();
                 },
             },
             event.event);
  p.w.end_object();
  return p.finish();
}

// The three types follow a run: a request starting, its result, and the closing summary. Start and
// end instants appear only in the summary written here, through `summary_outcome`; one that cannot
// be formatted turns the whole "finished" event into nullopt.
std::optional<std::string> write_run_event(const api_app::commands::runs::RunEvent& event) {
  namespace runs = api_app::commands::runs;
  Payload p;
  p.w.begin_object();
  p.uuid("run_id", event.run_id);
  std::visit(Overloaded{
                 [&](const runs::RequestStarted& e) {
                   p.text("type", "request");
                   p.u64("iteration", e.iteration);
                   p.uuid("request_id", e.request_id);
                   p.text("name", e.name);
                 },
                 [&](const runs::ResultReady& e) {
                   p.text("type", "result");
                   // No key is written first, because `result` writes "result" itself; another key
                   // here would leave two names in a row.
                   result(p, e.result);
                 },
                 [&](const runs::RunFinished& e) {
                   const runs::RunSummary& s = e.summary;
                   p.text("type", "finished");
                   p.key("summary");
                   p.w.begin_object();
                   p.uuid("id", s.id);
                   p.uuid("collection_id", s.collection_id);
                   p.uuid("folder_id", s.folder_id);
                   summary_outcome(p, s);
                   p.u64("iterations", s.iterations);
                   p.u64("planned", s.planned);
                   p.u64("passed", s.passed);
                   p.u64("failed", s.failed);
                   p.w.end_object();
                 },
             },
             event.event);
  p.u64("seq", event.seq);
  p.w.end_object();
  return p.finish();
}

// Unlike run and session events, a flow event carries no "seq". A reader can place a step by the
// "position" that `flow_step` writes.
std::optional<std::string> write_flow_event(const api_app::commands::flows::FlowEvent& event) {
  namespace flows = api_app::commands::flows;
  Payload p;
  p.w.begin_object();
  p.uuid("run_id", event.run_id);
  std::visit(Overloaded{
                 [&](const flows::StepFinished& e) {
                   p.text("type", "step");
                   p.key("step");
                   flow_step(p, e.step);
                 },
                 [&](const flows::FlowFinished& e) {
                   const flows::FlowSummary& s = e.summary;
                   p.text("type", "finished");
                   p.key("summary");
                   p.w.begin_object();
                   p.uuid("id", s.id);
                   p.uuid("flow_id", s.flow_id);
                   summary_outcome(p, s);
                   p.u64("passed", s.passed);
                   p.u64("failed", s.failed);
                   p.w.end_object();
                 },
             },
             event.event);
  p.w.end_object();
  return p.finish();
}

// A hit is a single struct, not a variant, so there is no "type" member. An optional part of the
// hit that is absent goes out as null, and the hit's number appears twice: as "number" inside
// "hit" and as "seq" beside it.
std::optional<std::string> write_mock_event(const api_app::commands::mocks::MockEvent& event) {
  const api_app::commands::mocks::MockHit& hit = event.hit;
  Payload p;
  p.w.begin_object();
  p.uuid("mock_id", event.mock_id);
  p.key("hit");
  p.w.begin_object();
  p.u64("number", hit.number);
  p.instant("at", hit.at);
  p.text("method", hit.method);
  p.text("target", hit.target);
  p.u64("status", hit.status);
  p.maybe_u64("route", hit.route);
  p.maybe_text("example", hit.example);
  p.maybe_text("state", hit.state);
  p.maybe_text("reason", hit.reason);
  p.key("fault");
  // A fault has a form of its own, so none of the `maybe_` helpers fits; the key is already
  // written, and the null in the other branch keeps it from standing without a value.
  if (hit.fault) {
    api_core::model::mock::write_form(p.w, *hit.fault);
  } else {
    p.w.null();
  }
  p.u64("delay_ms", hit.delay_ms);
  p.w.end_object();
  // The hits of one mock are numbered in the order their events go out.
  p.u64("seq", hit.number);
  p.w.end_object();
  return p.finish();
}

// Each `subscribe` call runs here, before its task is spawned, so all the subscriptions exist when
// this returns, even if no task has run yet. The tasks come back in the order of `streams` and
// share one emitter.
std::vector<api_runtime::Task<void>> forward_app_events(const api_app::App& app,
                                                        std::shared_ptr<const Emitter> emitter,
                                                        api_runtime::Runtime& runtime) {
  std::vector<api_runtime::Task<void>> tasks;
  tasks.reserve(streams.size());
  for (const StreamName& s : streams) {
    // There is no default case: a stream added to the table without a case here would get no task
    // and no error at run time. Each case must pair a source with the writer for its event type.
    switch (s.stream) {
      case Stream::session:
        tasks.push_back(
            start(runtime, emitter, s.stream, app.sessions->subscribe(), write_session_event));
        break;
      case Stream::run:
        tasks.push_back(start(runtime, emitter, s.stream, app.runs->subscribe(), write_run_event));
        break;
      case Stream::flow:
        tasks.push_back(
            start(runtime, emitter, s.stream, app.flows->subscribe(), write_flow_event));
        break;
      case Stream::mock:
        tasks.push_back(
            start(runtime, emitter, s.stream, app.mocks->subscribe(), write_mock_event));
        break;
      case Stream::perf:
        tasks.push_back(
            start(runtime, emitter, s.stream, app.perfs->subscribe(), write_perf_event));
        break;
      case Stream::update:
        tasks.push_back(
            start(runtime, emitter, s.stream, app.subscribe_updates(), write_update_event));
        break;
      case Stream::sync:
        tasks.push_back(start(runtime, emitter, s.stream, app.subscribe_sync(), write_sync_event));
        break;
    }
  }
  return tasks;
}

}  // namespace api_host::events
