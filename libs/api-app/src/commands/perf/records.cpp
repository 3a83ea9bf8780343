// The records of performance runs as the commands show them: the summary, the report (stored, or
// live while the run works), and the three commands that read them back (perfs_list, perf_get,
// perf_export).

#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../runs/commands.hpp"
#include "api_app/commands/collections.hpp"
#include "api_app/commands/export.hpp"
#include "api_app/store/perf.hpp"
#include "api_core/json/document.hpp"
#include "api_engine/pipeline.hpp"
#include "api_engine/pipeline/redact.hpp"
#include "api_test/report.hpp"
#include "commands.hpp"

namespace api_app::commands::perf {

namespace {

using error::CommandError;
using error::CommandErrorKind;

Ordered time_or_null(const std::optional<api_core::time::OffsetDateTime>& at) {
  if (!at) return nullptr;
  auto text = at->format_rfc3339();
  return text ? Ordered(*text) : Ordered(nullptr);
}

std::expected<Ordered, CommandError> report_answer(const api_core::run::Performance& report) {
  return ordered_from_text(api_core::json::to_compact(report));
}

// The run's row, or "The performance run does not exist.".
api_runtime::Future<std::expected<store::perf::PerfRun, CommandError>> stored_run(
    const App& app, api_core::uuid::Uuid id) {
  auto reading = store::perf::perf_run(app.store, id);
  auto read = co_await std::move(reading);
  if (!read) co_return std::unexpected(CommandError::from_store(read.error()));
  if (!*read) co_return std::unexpected(collections::not_found("The performance run"));
  co_return std::move(**read);
}

}  // namespace

std::expected<Ordered, CommandError> summary_answer(const PerfSummary& s) {
  auto thresholds = ordered_from_text(api_core::json::to_compact(s.thresholds));
  if (!thresholds) return std::unexpected(std::move(thresholds.error()));
  Ordered out = Ordered::object();
  out["id"] = s.id.to_string();
  out["collection_id"] = s.collection_id.to_string();
  out["folder_id"] = s.folder_id ? Ordered(s.folder_id->to_string()) : Ordered(nullptr);
  out["name"] = s.name;
  out["environment_name"] = s.environment_name ? Ordered(*s.environment_name) : Ordered(nullptr);
  out["status"] = std::string(api_core::run::word(s.status));
  out["started_at"] = time_or_null(s.started_at);
  out["finished_at"] = time_or_null(s.finished_at);
  out["virtual_users"] = s.virtual_users;
  out["ramp_up_ms"] = s.ramp_up_ms;
  out["duration_ms"] = s.duration_ms;
  out["thresholds"] = std::move(*thresholds);
  return out;
}

}  // namespace api_app::commands::perf

namespace api_app::commands::bodies {

using error::CommandError;
using error::CommandErrorKind;

Body perfs_list(const App& app) {
  auto listing = store::perf::perf_runs(app.store);
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(CommandError::from_store(listed.error()));
  Ordered out = Ordered::array();
  for (const auto& s : *listed) {
    auto one = perf::summary_answer(s);
    if (!one) co_return std::unexpected(std::move(one.error()));
    out.push_back(std::move(*one));
  }
  co_return ordered_answer(out);
}

Body perf_get(const App& app, perf::IdArgs args) {
  auto finding = perf::stored_run(app, args.id);
  auto found = co_await std::move(finding);
  if (!found) co_return std::unexpected(std::move(found.error()));
  std::optional<api_core::run::Performance> report = std::move(found->report);
  // Without a stored report a run that still works shows what it measured so far.
  if (!report)
    if (auto live = app.perfs->find(args.id)) report = std::move(live->report);
  auto summary = perf::summary_answer(found->summary);
  if (!summary) co_return std::unexpected(std::move(summary.error()));
  Ordered out = Ordered::object();
  out["summary"] = std::move(*summary);
  out["report"] = nullptr;
  if (report) {
    auto written = perf::report_answer(*report);
    if (!written) co_return std::unexpected(std::move(written.error()));
    out["report"] = std::move(*written);
  }
  co_return ordered_answer(out);
}

Body perf_export(const App& app, perf::ExportArgs args) {
  auto finding = perf::stored_run(app, args.id);
  auto found = co_await std::move(finding);
  if (!found) co_return std::unexpected(std::move(found.error()));
  const perf::PerfSummary& summary = found->summary;
  if (summary.status == api_core::run::RunStatus::running)
    co_return std::unexpected(CommandError(
        CommandErrorKind::invalid, "The performance run has not finished; export it when it ends."));
  if (!found->report)
    co_return std::unexpected(
        CommandError(CommandErrorKind::invalid,
                     "The performance run ended before it measured anything, so it has no report."));
  auto gathering = runs::secret_values(app, summary.collection_id);
  auto secrets = co_await std::move(gathering);
  if (!secrets) co_return std::unexpected(std::move(secrets.error()));
  const std::vector<std::string> forms = api_engine::pipeline::secret_forms(*secrets);
  api_core::run::Performance report = std::move(*found->report);
  // Names and reasons are the only texts of a report that a run's data or answers wrote.
  for (auto& r : report.requests) r.name = api_engine::pipeline::scrub(r.name, forms);
  for (auto& e : report.errors) e.reason = api_engine::pipeline::scrub(e.reason, forms);

  export_::ExportResult exported;
  const std::string stem = export_::file_stem(summary.name);
  if (args.format == perf::ExportFormat::html) {
    exported.content = *api_test::report::HtmlReport::performance(
        summary.name, {summary.status, summary.environment_name, std::move(report)});
    exported.file_name = fmt::format("{} performance.html", stem);
  } else {
    auto head = perf::summary_answer(summary);
    if (!head) co_return std::unexpected(std::move(head.error()));
    auto body = perf::report_answer(report);
    if (!body) co_return std::unexpected(runs::unwritable(body.error().message()));
    Ordered document = Ordered::object();
    document["summary"] = std::move(*head);
    document["report"] = std::move(*body);
    try {
      exported.content = document.dump(2);
    } catch (const nlohmann::json::exception& e) {
      co_return std::unexpected(runs::unwritable(e.what()));
    }
    exported.file_name = fmt::format("{} performance.json", stem);
  }
  auto answer = encode_export_result(exported);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return std::move(*answer);
}

}  // namespace api_app::commands::bodies
