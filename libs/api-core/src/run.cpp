#include "api_core/run.hpp"

#include <utility>

#include "api_core/json/record.hpp"
#include "api_core/json/unions.hpp"

namespace api_core::run {
namespace {

const json::Words<RunStatus>& status_form() {
  static const json::Words<RunStatus> words{"running", "passed", "failed", "errored", "cancelled"};
  return words;
}

const json::Record<AssertionResult>& assertion_result_form() {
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

}  // namespace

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

Run Run::create(const uuid::Uuid& collection_id, std::optional<std::string> environment_name) {
  Run run;
  run.id = uuid::Uuid::new_v4();
  run.collection_id = collection_id;
  run.environment_name = std::move(environment_name);
  run.started_at = time::OffsetDateTime::now_utc();
  return run;
}

}  // namespace api_core::run
