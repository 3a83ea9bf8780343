// The records of flow runs as the flow commands show them: the masking every entry goes through
// before it is stored or exported, the step view, the summary, and the four commands that read
// runs back (flow_run_get, flow_runs_list, flow_result_get, flow_export).

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../runs/commands.hpp"
#include "api_app/commands/collections.hpp"
#include "api_app/commands/export.hpp"
#include "api_app/store/flows.hpp"
#include "api_core/json/document.hpp"
#include "api_engine/pipeline.hpp"
#include "api_engine/pipeline/redact.hpp"
#include "api_test/flow_report.hpp"
#include "commands.hpp"

namespace api_app::commands::flows {

namespace {

namespace traced = api_test::flow::traced;
using Entry = api_test::flow::Traced;
using error::CommandError;
using error::CommandErrorKind;

// Longer than `kShownValueBytes`: cut there, or before the character that byte falls in, and
// marked with "…".
void cap(std::string& text) {
  // Exactly 2048 bytes pass unchanged.
  if (text.size() <= kShownValueBytes) return;
  // UTF-8 continuation bytes start with the bits 10. If a three-byte character begins at byte
  // 2047, byte 2048 is its second, so the cut steps back to 2047 and the character is dropped
  // whole.
  std::size_t cut = kShownValueBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  // The mark adds three bytes, so a capped text can hold up to 2051. Capping it again gives the
  // same text: the cut lands on the mark or steps back to its start. flow_export relies on this
  // when it masks stored entries a second time.
  text += "\u2026";
}

// Scrubbing has to come before the cap. A secret lying across byte 2048 would otherwise be cut, no
// longer match its form, and leave its first part in the text.
void hide(std::string& text, std::span<const std::string> forms) {
  text = api_engine::pipeline::scrub(text, forms);
  cap(text);
}

// A missing time and one that cannot be formatted both become null, so a summary never fails over
// its times.
nlohmann::json rfc3339_or_null(const std::optional<api_core::time::OffsetDateTime>& at) {
  if (!at) return nullptr;
  auto text = at->format_rfc3339();
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// Fractions of a millisecond are dropped: 2 s and 500'900'000 ns give 2500. The limit is tested by
// division before multiplying, so a huge duration yields the maximum and does not wrap round.
std::uint64_t duration_whole_ms(const api_core::time::Duration& d) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  if (d.secs > (max - d.nanos / 1'000'000) / 1000) return max;
  return d.secs * 1000 + d.nanos / 1'000'000;
}

// The step event's view of a result: no bodies, no timeline.
std::string trimmed_view(api_core::run::RunResult result) {
  // `result` is a copy, so blanking parts of its view leaves the caller's entry whole. A request
  // or response that is not an object stays as it is.
  nlohmann::json v = runs::view(std::move(result));
  if (v["request"].is_object()) v["request"]["body"] = "";
  if (v["response"].is_object()) {
    nlohmann::json& response = v["response"];
    if (response["body"].is_object()) {
      nlohmann::json& b = response["body"];
      b["text"] = "";
      // With the text blanked, this flag tells the page whether there was a body: a size of 512
      // gives true, a size of 0 or none gives false.
      b["truncated"] = b.value("size", std::uint64_t{0}) != 0;
    }
    if (response.contains("timing") && response["timing"].is_object())
      response["timing"]["timeline"] = nullptr;
  }
  // Invalid UTF-8 is replaced so that dump does not throw on it.
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json assigned_json(const api_test::flow::Assigned& a) {
  return nlohmann::json{{"name", a.name}, {"value", a.value}};
}

// The type of the trace picks the branch at compile time, and `kind` tells the page which members
// to expect. A type added to the variant falls into the last branch and compiles there only if it
// has a `message`, so give it a branch of its own here and in step_view.
nlohmann::json step_json(const FlowStep& step) {
  nlohmann::json out;
  out["position"] = step.position;
  out["step_id"] = step.step_id ? nlohmann::json(step.step_id->to_string()) : nullptr;
  out["depth"] = step.depth;
  std::visit(
      [&out](const auto& t) {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, TracedRequest>) {
          out["kind"] = "request";
          // The text comes from the dump in trimmed_view. With exceptions turned off, a text that
          // does not parse gives a discarded value and throws nothing.
          out["result"] = nlohmann::json::parse(t.result.json, nullptr, false);
          nlohmann::json set = nlohmann::json::array();
          for (const auto& a : t.set) set.push_back(assigned_json(a));
          out["set"] = std::move(set);
          out["duration_ms"] = t.duration_ms;
        } else if constexpr (std::is_same_v<T, TracedBranch>) {
          out["kind"] = "branch";
          out["condition"] = *api_core::json::to_value(t.condition);
          out["held"] = t.held;
          out["actual"] = t.actual ? nlohmann::json(*t.actual) : nullptr;
        } else if constexpr (std::is_same_v<T, TracedLoop>) {
          out["kind"] = "loop";
          out["over"] = t.over;
          out["item"] = t.item;
          out["count"] = t.count;
        } else if constexpr (std::is_same_v<T, TracedItem>) {
          out["kind"] = "item";
          out["index"] = t.index;
          out["set"] = assigned_json(t.set);
        } else if constexpr (std::is_same_v<T, TracedSet>) {
          out["kind"] = "set";
          out["set"] = assigned_json(t.set);
        } else if constexpr (std::is_same_v<T, TracedDelay>) {
          out["kind"] = "delay";
          out["duration_ms"] = t.duration_ms;
        } else {
          out["kind"] = "stopped";
          out["message"] = t.message;
        }
      },
      step.trace);
  return out;
}

CommandError run_unwritable(std::string_view why) {
  return CommandError(CommandErrorKind::engine,
                      fmt::format("The report could not be written: {}.", why));
}

using Entries = std::expected<std::vector<Entry>, CommandError>;

}  // namespace

// The forms are worked out once and shared by all the values of the entry, while redact_result
// takes the plain secrets. Masking an entry that is already masked is expected, since flow_export
// does so with a newer set of secrets.
Entry masked(Entry entry, std::span<const std::string> secrets) {
  const std::vector<std::string> forms = api_engine::pipeline::secret_forms(secrets);
  if (auto* request = std::get_if<traced::Request>(&entry)) {
    // Redaction comes before the bounding in `kept` for the same reason as in `hide`: a secret cut
    // short would no longer be recognised.
    api_engine::pipeline::redact_result(request->result, secrets);
    request->result = runs::kept(std::move(request->result));
    for (auto& a : request->set) hide(a.value, forms);
  } else if (auto* branch = std::get_if<traced::Branch>(&entry)) {
    if (branch->actual) hide(*branch->actual, forms);
  } else if (auto* item = std::get_if<traced::Item>(&entry)) {
    hide(item->set.value, forms);
  } else if (auto* set = std::get_if<traced::Set>(&entry)) {
    hide(set->set.value, forms);
  }
  return entry;
}

// Uses the same test as stored request runs, so a request counts as passed or failed alike in both
// places.
std::optional<bool> passed_of(const Entry& entry) {
  const auto* request = std::get_if<traced::Request>(&entry);
  if (request == nullptr) return std::nullopt;
  return store::runs::passes(request->result);
}

// An entry does not know its own position, so the caller supplies it; flow_run_get passes the
// index in stored order.
FlowStep step_view(std::uint64_t position, const Entry& entry) {
  FlowStep out;
  out.position = position;
  out.step_id = api_test::flow::step_of(entry);
  out.depth = api_test::flow::depth_of(entry);
  // The cast at the end hands std::visit the variant that the entry type derives from. Each stored
  // type maps to its page counterpart, and the last branch takes the stopped entry.
  out.trace = std::visit(
      [](const auto& e) -> flows::Traced {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, traced::Request>) {
          return TracedRequest{runs::ResultView(trimmed_view(e.result)), e.set,
                               duration_whole_ms(e.result.duration)};
        } else if constexpr (std::is_same_v<E, traced::Branch>) {
          return TracedBranch{e.condition, e.held, e.actual};
        } else if constexpr (std::is_same_v<E, traced::Loop>) {
          return TracedLoop{e.over, e.item, e.count};
        } else if constexpr (std::is_same_v<E, traced::Item>) {
          return TracedItem{e.index, e.set};
        } else if constexpr (std::is_same_v<E, traced::Set>) {
          return TracedSet{e.set};
        } else if constexpr (std::is_same_v<E, traced::Delay>) {
          return TracedDelay{e.duration_ms};
        } else {
          return TracedStopped{e.message};
        }
      },
      static_cast<const api_test::flow::Traced::variant&>(entry));
  return out;
}

// Members come out sorted by name, whatever the order of the assignments here.
nlohmann::json summary_json(const FlowSummary& s) {
  nlohmann::json out;
  out["id"] = s.id.to_string();
  out["flow_id"] = s.flow_id.to_string();
  out["name"] = s.name;
  out["environment_name"] = s.environment_name ? nlohmann::json(*s.environment_name) : nullptr;
  out["status"] = std::string(api_core::run::word(s.status));
  out["started_at"] = rfc3339_or_null(s.started_at);
  out["finished_at"] = rfc3339_or_null(s.finished_at);
  out["passed"] = s.passed;
  out["failed"] = s.failed;
  // Left out altogether when there is none, unlike the environment name and the times, which
  // appear as null.
  if (s.error) out["error"] = *s.error;
  return out;
}

// Skipping an unreadable document would shift the steps behind it: with documents 0, 1 and 2 and
// the middle one dropped, step 2 would be shown at position 1. So the whole read fails instead.
api_runtime::Future<Entries> stored_entries(const App& app, api_core::uuid::Uuid run_id) {
  auto reading = store::flows::step_documents(app.store, run_id);
  auto documents = co_await std::move(reading);
  if (!documents) co_return Entries(std::unexpect, CommandError::from_store(documents.error()));
  std::vector<Entry> out;
  out.reserve(documents->size());
  for (const std::string& text : *documents) {
    auto read = api_core::json::from_text<Entry>(text);
    if (!read)
      co_return Entries(std::unexpect,
                        CommandError::from_store(store::StoreError::document(read.error())));
    out.push_back(std::move(*read));
  }
  co_return out;
}

}  // namespace api_app::commands::flows

namespace api_app::commands::bodies {

using error::CommandError;
using error::CommandErrorKind;

// The run is looked up first, so an unknown id is answered as not found and not as a run without
// steps. The entries are shown as stored, since masking took place before they were written.
Body flow_run_get(const App& app, flows::IdArgs args) {
  auto finding = store::flows::run(app.store, args.id);
  auto found = co_await std::move(finding);
  if (!found) co_return std::unexpected(CommandError::from_store(found.error()));
  if (!*found) co_return std::unexpected(collections::not_found("The run"));
  auto reading = flows::stored_entries(app, args.id);
  auto entries = co_await std::move(reading);
  if (!entries) co_return std::unexpected(std::move(entries.error()));
  nlohmann::json steps = nlohmann::json::array();
  for (std::size_t i = 0; i < entries->size(); ++i)
    steps.push_back(flows::step_json(flows::step_view(i, (*entries)[i])));
  nlohmann::json out;
  out["summary"] = flows::summary_json(**found);
  out["steps"] = std::move(steps);
  co_return out;
}

// Reads no steps; the counts come from the summaries themselves.
Body flow_runs_list(const App& app, flows::RunsListArgs args) {
  auto listing = store::flows::runs(app.store, args.flow_id);
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(CommandError::from_store(listed.error()));
  nlohmann::json out = nlohmann::json::array();
  for (const auto& s : *listed) out.push_back(flows::summary_json(s));
  co_return out;
}

// Gives the full view of one request, with the bodies and timeline that the step view blanks. A
// position with no entry and an entry that sent no request are both answered as not found, while a
// document that does not read is a store error.
Body flow_result_get(const App& app, flows::ResultArgs args) {
  auto finding = store::flows::step_document(app.store, args.run_id, args.position);
  auto found = co_await std::move(finding);
  if (!found) co_return std::unexpected(CommandError::from_store(found.error()));
  if (!*found) co_return std::unexpected(collections::not_found("The result"));
  auto read = api_core::json::from_text<api_test::flow::Traced>(**found);
  if (!read)
    co_return std::unexpected(CommandError::from_store(store::StoreError::document(read.error())));
  auto* request = std::get_if<api_test::flow::traced::Request>(&*read);
  if (request == nullptr) co_return std::unexpected(collections::not_found("The result"));
  co_return runs::view(std::move(request->result));
}

// Refuses a running flow, gathers the current secrets, reads and masks the entries, and only then
// builds the HTML or JSON, so both formats are made from the masked entries.
Body flow_export(const App& app, flows::ExportArgs args) {
  auto finding = store::flows::run(app.store, args.id);
  auto found = co_await std::move(finding);
  if (!found) co_return std::unexpected(CommandError::from_store(found.error()));
  if (!*found) co_return std::unexpected(collections::not_found("The run"));
  // Copied out of the lookup's result; the HTML branch below takes a view into its environment
  // name, which lives as long as this copy.
  const flows::FlowSummary summary = **found;
  // A running flow can still add steps, so its report would be incomplete.
  if (summary.status == api_core::run::RunStatus::running)
    co_return std::unexpected(CommandError(
        CommandErrorKind::invalid, "The flow run has not finished; export it when it ends."));
  auto gathering = runs::secret_values(app, std::nullopt);
  auto secrets = co_await std::move(gathering);
  // Without the secrets nothing could be masked, so a failure here ends the export.
  if (!secrets) co_return std::unexpected(std::move(secrets.error()));
  auto reading = flows::stored_entries(app, args.id);
  auto entries = co_await std::move(reading);
  if (!entries) co_return std::unexpected(std::move(entries.error()));
  // Values that became secret after the run are hidden too.
  for (auto& entry : *entries) entry = flows::masked(std::move(entry), *secrets);

  export_::ExportResult exported;
  // Both formats share the stem: "Login" gives "Login flow run.html" or "Login flow run.json".
  const std::string stem = export_::file_stem(summary.name);
  if (args.format == flows::ExportFormat::html) {
    std::optional<std::string_view> environment;
    if (summary.environment_name) environment = *summary.environment_name;
    exported.content =
        api_test::report::FlowReport::html(summary.name, environment, summary.status, *entries);
    exported.file_name = fmt::format("{} flow run.{}", stem, "html");
  } else {
    // Ordered JSON keeps the order of insertion, so the order of the assignments below is the
    // order in the exported file; summary_json would sort the members by name.
    nlohmann::ordered_json document;
    // A reference into the document, whose members lie in a vector. Adding another member, as
    // happens with the steps further down, can move them, so `s` must not be used after that.
    auto& s = document["summary"];
    s["id"] = summary.id.to_string();
    s["flow_id"] = summary.flow_id.to_string();
    s["name"] = summary.name;
    s["environment_name"] =
        summary.environment_name ? nlohmann::ordered_json(*summary.environment_name) : nullptr;
    s["status"] = std::string(api_core::run::word(summary.status));
    // The helper returns the sorted JSON type, so its text or null is carried over to the ordered
    // type by hand.
    const nlohmann::json started = flows::rfc3339_or_null(summary.started_at);
    const nlohmann::json finished = flows::rfc3339_or_null(summary.finished_at);
    s["started_at"] = started.is_null() ? nlohmann::ordered_json(nullptr)
                                        : nlohmann::ordered_json(started.get<std::string>());
    s["finished_at"] = finished.is_null() ? nlohmann::ordered_json(nullptr)
                                          : nlohmann::ordered_json(finished.get<std::string>());
    s["passed"] = summary.passed;
    s["failed"] = summary.failed;
    nlohmann::ordered_json steps = nlohmann::ordered_json::array();
    for (const auto& entry : *entries) {
      // Each entry is written by its own writer and parsed back as ordered JSON, which preserves
      // the writer's member order.
      auto text = api_core::json::to_compact(entry);
      if (!text) co_return std::unexpected(flows::run_unwritable(text.error().message()));
      steps.push_back(nlohmann::ordered_json::parse(*text, nullptr, false));
    }
    document["steps"] = std::move(steps);
    try {
      // Without a replacing handler, dump throws on invalid UTF-8. The export then fails with an
      // error, whereas trimmed_view replaces such bytes.
      exported.content = document.dump(2);
    } catch (const nlohmann::json::exception& e) {
      co_return std::unexpected(flows::run_unwritable(e.what()));
    }
    exported.file_name = fmt::format("{} flow run.{}", stem, "json");
  }
  auto answer = encode_export_result(exported);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return std::move(*answer);
}

}  // namespace api_app::commands::bodies
