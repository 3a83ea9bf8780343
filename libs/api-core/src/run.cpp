/*
 * Ties the run types to their JSON shapes and starts new runs. Functions in the unnamed namespace
 * each hold one static table: a word list for an enum, or a record pairing members with JSON keys.
 * The read_form and write_form overloads pick the table for their type and pass the reader or
 * writer and the value straight to it. Since both directions share one table, a changed key or
 * word alters reading and writing together. Run::create stands apart from this and uses no table.
 */
#include "api_core/run.hpp"

#include <utility>

#include "api_core/json/record.hpp"
#include "api_core/json/unions.hpp"

namespace api_core::run {
namespace {

const json::Words<RunStatus>& status_form() {
  // No enumerator is named here, so a word's place in the list is what ties it to a status.
  // Inserting or reordering on one side alone would shift the words of the statuses after it.
  static const json::Words<RunStatus> words{"running", "passed", "failed", "errored", "cancelled"};
  return words;
}

const json::Record<AssertionResult>& assertion_result_form() {
  // Built once, on the first call, even when several threads arrive together; later calls return
  // the same object. The member pointer is checked by the compiler but the key is plain text, so
  // renaming a member leaves the JSON key as it was.
  static const json::Record<AssertionResult> form(
      json::names::record::AssertionResult, {
                             json::field<&AssertionResult::name>("name"),
                             json::field<&AssertionResult::passed>("passed"),
                             json::field<&AssertionResult::expected>("expected"),
                             json::field<&AssertionResult::actual>("actual"),
                             json::field<&AssertionResult::message>("message"),
                         });
  return form;
}

const json::Words<ScriptPhase>& script_phase_form() {
  static const json::Words<ScriptPhase> words{"pre_request", "post_response",
                                              "collection_teardown"};
  return words;
}

const json::Record<ScriptOutput>& script_output_form() {
  // One key departs from its member's name: console travels as "lines".
  static const json::Record<ScriptOutput> form(
      json::names::record::ScriptOutput, {
                             json::field<&ScriptOutput::phase>("phase"),
                             json::field<&ScriptOutput::console>("lines"),
                             json::field<&ScriptOutput::error>("error", json::skip_if_none),
                             json::field<&ScriptOutput::timed_out>("timed_out", json::defaulted),
                             json::field<&ScriptOutput::duration>("duration"),
                         });
  return form;
}

const json::Record<RunResult>& run_result_form() {
  // Two keys differ from their members: scripts is "script_output" and protocol_value is
  // "protocol". The flags differ between similar fields too: request and response carry
  // skip_if_none alone, while error and protocol combine it with defaulted.
  static const json::Record<RunResult> form(
      json::names::record::RunResult, {
                             json::field<&RunResult::request_id>("request_id"),
                             json::field<&RunResult::name>("name"),
                             json::field<&RunResult::iteration>("iteration"),
                             json::field<&RunResult::status>("status"),
                             json::field<&RunResult::request>("request", json::skip_if_none),
                             json::field<&RunResult::response>("response", json::skip_if_none),
                             json::field<&RunResult::assertions>("assertions", json::defaulted),
                             json::field<&RunResult::scripts>("script_output", json::defaulted),
                             json::field<&RunResult::duration>("duration"),
                             json::field<&RunResult::attempts>("attempts", json::defaulted),
                             json::field<&RunResult::error>("error",
                                                            json::skip_if_none | json::defaulted),
                             json::field<&RunResult::protocol_value>(
                                 "protocol", json::skip_if_none | json::defaulted),
                             json::field<&RunResult::data>("data", json::skip_if_empty | json::defaulted),
                         });
  return form;
}

}  // namespace

// The form's verdict is returned unchanged. Nothing here resets `out` first, so what it holds
// after a false result is up to the form.
bool read_form(json::Reader& r, ScriptPhase& out) { return script_phase_form().read(r, out); }
void write_form(json::Writer& w, ScriptPhase v) { script_phase_form().write(w, v); }

bool read_form(json::Reader& r, ScriptOutput& out) { return script_output_form().read(r, out); }
void write_form(json::Writer& w, const ScriptOutput& v) { script_output_form().write(w, v); }

bool read_form(json::Reader& r, RunResult& out) { return run_result_form().read(r, out); }
void write_form(json::Writer& w, const RunResult& v) { run_result_form().write(w, v); }

// A view rather than a copy, taken from the same list that reads and writes statuses, so the two
// cannot drift apart.
std::span<const std::string_view> status_words() {
  return status_form().words();
}
std::string_view word(RunStatus status) {
  return status_form().word(status);
}

bool read_form(json::Reader& r, RunStatus& out) {
  return status_form().read(r, out);
}
void write_form(json::Writer& w, RunStatus v) {
  status_form().write(w, v);
}

bool read_form(json::Reader& r, AssertionResult& out) {
  return assertion_result_form().read(r, out);
}
void write_form(json::Writer& w, const AssertionResult& v) {
  assertion_result_form().write(w, v);
}

// The name is taken by value and moved on, so a caller's own optional is untouched unless it was
// moved in; an empty one stays empty. Members not assigned here keep their defaults.
Run Run::create(const uuid::Uuid& collection_id, std::optional<std::string> environment_name) {
  Run run;
  // A random version 4 id, so two runs of the same collection get different ids.
  run.id = uuid::Uuid::new_v4();
  run.collection_id = collection_id;
  run.environment_name = std::move(environment_name);
  run.started_at = time::OffsetDateTime::now_utc();
  return run;
}

}  // namespace api_core::run
