#pragma once
// Collection runs as the page follows them: the events a run publishes while it goes, and the
// registry that owns their stream. The runner itself comes later; what is here is what the event
// bridge needs to forward a run's progress.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "api_app/event_stream.hpp"
#include "api_core/run.hpp"
#include "api_core/time.hpp"
#include "api_core/uuid.hpp"

namespace api_app::commands::runs {

// The run result view of one finished request (its iteration, request, status, the request and
// response views, tests, console lines, error and protocol value), already written as one compact
// JSON object by the writer of the send result views. The event carries it as text so the bridge
// copies it unchanged.
struct ResultView {
  std::string json;
  friend bool operator==(const ResultView&, const ResultView&) = default;
};

struct RunSummary {
  api_core::uuid::Uuid id;
  api_core::uuid::Uuid collection_id;
  std::optional<api_core::uuid::Uuid> folder_id;
  std::string name;
  std::optional<std::string> environment_name;
  api_core::run::RunStatus status = api_core::run::RunStatus::running;
  api_core::time::OffsetDateTime started_at;
  std::optional<api_core::time::OffsetDateTime> finished_at;
  std::uint64_t iterations = 0;
  std::uint64_t planned = 0;
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  friend bool operator==(const RunSummary&, const RunSummary&) = default;
};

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
  friend bool operator==(const RunEvent&, const RunEvent&) = default;
};

// The collection runs of this process.
class Runs : public EventStream<RunEvent, 1024> {};

}  // namespace api_app::commands::runs
