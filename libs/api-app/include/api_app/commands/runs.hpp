#pragma once
// Collection runs as the page follows them: the events a run publishes while it goes, and the
// registry of the live runs that owns their stream. A run is in the registry from the moment its
// row is written as running until its end step has written the final status; run_cancel reaches
// it there.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api_app/commands/views.hpp"
#include "api_app/event_stream.hpp"
#include "api_app/store/runs.hpp"
#include "api_core/run.hpp"
#include "api_core/time.hpp"
#include "api_core/uuid.hpp"

namespace api_app::commands::runs {

// The run result view of one finished request: which request of which iteration ran, how it
// ended, the request as sent and the response as received (both already scrubbed and cut by the
// view builders of the send command), the test results, the console lines, the error and the
// protocol result.
struct RunResult {
  std::uint64_t iteration = 0;
  api_core::uuid::Uuid request_id;
  std::string name;
  api_core::run::RunStatus status = api_core::run::RunStatus::running;
  std::optional<send::RequestView> request;
  std::optional<send::ResponseView> response;
  std::vector<send::TestView> tests;
  std::vector<std::string> console;
  std::optional<std::string> error;
  // Any JSON value; null pointer when the result carries none (no "protocol" member is written).
  std::shared_ptr<const nlohmann::json> protocol;
};

// What a run or flow event carries of a result: the record, which the event bridge writes in
// its one JSON form, or, from a maker that has it so, the object already written as compact
// JSON text, which the bridge copies unchanged. The record wins when both are there.
struct ResultView {
  ResultView() = default;
  ResultView(std::string written) : json(std::move(written)) {}  // NOLINT: implicit on purpose
  ResultView(std::shared_ptr<const RunResult> made) : record(std::move(made)) {}  // NOLINT
  std::string json;
  std::shared_ptr<const RunResult> record;
  friend bool operator==(const ResultView&, const ResultView&) = default;
};

// The store's summary of a run: what run_start answers and the "finished" event carries.
using RunSummary = api_app::store::runs::RunSummary;

// A request of an iteration is about to be sent.
struct RequestStarted {
  std::uint64_t iteration = 0;
  api_core::uuid::Uuid request_id;
  std::string name;
  friend bool operator==(const RequestStarted&, const RequestStarted&) = default;
};
struct ResultReady {
  ResultView result;
  friend bool operator==(const ResultReady&, const ResultReady&) = default;
};
struct RunFinished {
  RunSummary summary;
  friend bool operator==(const RunFinished&, const RunFinished&) = default;
};

struct RunEvent {
  api_core::uuid::Uuid run_id;
  std::variant<RequestStarted, ResultReady, RunFinished> event;
  // The event's number within its run (1, 2, ...), given as the registry publishes it, so that a
  // listener that fell behind the stream counts what it lost of a run by the jump.
  std::uint64_t seq = 0;
  friend bool operator==(const RunEvent&, const RunEvent&) = default;
};

// How a live run is stopped from outside: the flag its runner side reads between steps and the
// wake-up that abandons the delay or send it is waiting on. Defined where the run waits on it.
struct Abort;
// The run's final status, set once at the very end of the run; run_cancel waits on it.
struct FinalStatus;

struct Live {
  std::shared_ptr<Abort> abort;
  std::shared_ptr<FinalStatus> status;
};

// The collection runs of this process: the live ones by id, and the stream of their events. The
// map's lock is held for an insert, a removal or a look-up only, never across a wait.
class Runs : public EventStream<RunEvent, 1024> {
 public:
  // Replaces an entry already there under that id.
  void insert(api_core::uuid::Uuid id, Live live) const;
  void remove(api_core::uuid::Uuid id) const;
  [[nodiscard]] std::optional<Live> find(api_core::uuid::Uuid id) const;

  // As the stream's own, each event numbered within its run (`RunEvent::seq`) and sent under the
  // numbers' lock, so the numbers reach every listener in order. A run's count goes with its
  // finished event.
  std::size_t publish(RunEvent event) const;
  std::size_t publish_all(std::vector<RunEvent> events) const;

 private:
  void number(RunEvent& event) const;  // under numbers_lock_

  mutable std::mutex lock_;
  mutable std::map<api_core::uuid::Uuid, Live> live_;
  mutable std::mutex numbers_lock_;
  mutable std::map<api_core::uuid::Uuid, std::uint64_t> published_;  // events so far, by run
};

}  // namespace api_app::commands::runs
