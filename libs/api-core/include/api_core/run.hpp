#pragma once
// The record of one collection run, as it is made when a run starts. The runner fills in the rest
// (results, the final status, the finish time); this module only guarantees what a fresh record
// holds: a new random id, the start time now at UTC, status running, one iteration and no
// results.
//
// RunStatus is shared by runs, flow runs, performance runs and single results, and is written as
// its lower-case word in JSON and in the store's status columns.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_core/http/message.hpp"
#include "api_core/http/response.hpp"
#include "api_core/json/reader.hpp"
#include "api_core/json/writer.hpp"
#include "api_core/time.hpp"
#include "api_core/uuid.hpp"

namespace api_core::run {

enum class RunStatus : std::uint8_t { running, passed, failed, errored, cancelled };

// The words in the order of the enum's values.
std::span<const std::string_view> status_words();
std::string_view word(RunStatus status);

bool read_form(api_core::json::Reader& r, RunStatus& out);
void write_form(api_core::json::Writer& w, RunStatus v);

// The outcome of one assertion or script test. A passing one usually carries only its name; a
// failing one says what was expected and what was found, or why nothing could be compared.
//
// JSON form: {"name", "passed", "expected", "actual", "message"}, always all five in that order,
// a missing text written as null; `name` and `passed` are required, absent or null texts read as
// none, unknown members are skipped; the array form needs all five elements.
struct AssertionResult {
  std::string name;
  bool passed = false;
  std::optional<std::string> expected;
  std::optional<std::string> actual;
  std::optional<std::string> message;

  friend bool operator==(const AssertionResult&, const AssertionResult&) = default;
};

bool read_form(api_core::json::Reader& r, AssertionResult& out);
void write_form(api_core::json::Writer& w, const AssertionResult& v);

// Which script of a request ran.
enum class ScriptPhase : std::uint8_t { pre_request, post_response, collection_teardown };

bool read_form(api_core::json::Reader& r, ScriptPhase& out);
void write_form(api_core::json::Writer& w, ScriptPhase v);

// What the scripts of one request of a run wrote.
//
// JSON form: {"phase", "lines", "error", "timed_out", "duration"} in that order; `error` left out
// when none, `timed_out` absent reads as false; the array form needs all five elements.
struct ScriptOutput {
  std::vector<std::string> console;
  std::optional<std::string> error;
  ScriptPhase phase = ScriptPhase::post_response;
  bool timed_out = false;
  time::Duration duration;
  friend bool operator==(const ScriptOutput&, const ScriptOutput&) = default;
};

bool read_form(api_core::json::Reader& r, ScriptOutput& out);
void write_form(api_core::json::Writer& w, const ScriptOutput& v);

// The result of one request of a run: what was sent and received, with the checks and the
// scripts' output.
//
// JSON form (the document the store keeps, which it searches by "$.iteration" and
// "$.request_id"): "request_id", "name", "iteration", "status", "request", "response",
// "assertions", "script_output", "duration", "attempts", "error", "protocol", in that order;
// request, response, error and protocol left out when none (null reads as none), the lists
// always written, `attempts` absent reads as 1; unknown members skipped.
struct RunResult {
  std::string name;
  std::optional<std::string> error;
  // Of the request, the URL, description, path variables, headers and body are kept.
  std::optional<http::message::Request> request;
  // Of the response, the headers, body, timeline, redirect hops and wire texts are kept.
  std::optional<http::message::Response> response;
  std::vector<AssertionResult> assertions;
  std::vector<ScriptOutput> scripts;
  std::optional<nlohmann::json> protocol_value;
  // Which request of which iteration (counted from 0) this is, and how it ended.
  uuid::Uuid request_id;
  std::uint64_t iteration = 0;
  RunStatus status = RunStatus::running;
  // Attempts the send made (1 without retries); the run loop measures `duration`.
  std::uint32_t attempts = 1;
  time::Duration duration;
  // The data file's row that fed this iteration, by column name; empty when the run had no data
  // file.
  std::vector<std::pair<std::string, std::string>> data;
  friend bool operator==(const RunResult&, const RunResult&) = default;
};

bool read_form(api_core::json::Reader& r, RunResult& out);
void write_form(api_core::json::Writer& w, const RunResult& v);

struct Run {
  uuid::Uuid id;
  uuid::Uuid collection_id;
  // What was run, as its reports name it: the collection's or the folder's name.
  std::string name;
  std::optional<std::string> environment_name;
  time::OffsetDateTime started_at;
  std::optional<time::OffsetDateTime> finished_at;  // none while running
  RunStatus status = RunStatus::running;
  std::uint64_t iterations = 1;
  std::vector<RunResult> results;  // in run order

  // A run that starts now: a fresh version 4 id from the operating system's random source, the
  // start time at UTC, status running, one iteration, no results and no finish time. It cannot
  // fail: the id generator falls back on other entropy when the random source does.
  static Run create(const uuid::Uuid& collection_id, std::optional<std::string> environment_name);

  friend bool operator==(const Run&, const Run&) = default;
};

}  // namespace api_core::run
