#include "commands.hpp"

#include <optional>

#include <fmt/format.h>

#include "../document_gate.hpp"
#include "../ordered.hpp"
#include "api_app/commands/account.hpp"
#include "api_app/commands/support.hpp"
#include "api_app/policy.hpp"
#include "api_app/reporting/build.hpp"
#include "api_app/reporting/queue.hpp"
#include "api_app/reporting/sink.hpp"
#include "api_app/reporting/usage.hpp"
#include "api_runtime/runtime.hpp"

namespace api_app::commands::reporting {

namespace {

namespace queue_ns = ::api_app::reporting::queue;
using ::api_app::reporting::Report;
using error::CommandError;

bool report_is_crash(const Report& report) {
  return std::holds_alternative<::api_app::reporting::Crash>(report.event);
}

}  // namespace

settings::Outcome<settings::ReportingChoice> choice(const App& app) {
  auto reading = settings::read_setting<settings::ReportingChoice>(app, "reporting");
  auto stored = co_await std::move(reading);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  if (app.policy) {
    if (app.policy->crash_reports) stored->crashes = *app.policy->crash_reports;
    if (app.policy->usage_reports) stored->usage = *app.policy->usage_reports;
  }
  co_return *stored;
}

// A store without a folder (a closed or in-memory App) has no queue: a relative "reports" would
// land in whatever the working directory is.
std::optional<queue_ns::Queue> queue(const App& app) {
  if (app.data_dir.empty()) return std::nullopt;
  return queue_ns::Queue(app.data_dir / "reports");
}

api_runtime::Future<std::shared_ptr<const ::api_app::reporting::sink::ReportSink>> intake(
    const App& app) {
  auto loading = account::load(app);
  auto record = co_await std::move(loading);
  if (record && record->signed_in) {
    // Only the build's own hosted address is trusted with reports; a server the user signed in
    // to is compared with it, never taken as it is.
    auto server = account::server_url(record->signed_in->server);
    if (server) {
      if (auto url = account::intake_on(*server, account::kCloudUrl)) {
        co_return std::make_shared<const ::api_app::reporting::sink::HttpSink>(url->href());
      }
    }
  }
  if (app.reporting) co_return app.reporting->sink();
  co_return std::make_shared<const ::api_app::reporting::sink::NoIntake>();
}

settings::Outcome<void> send_queued(const App& app) {
  auto choosing = choice(app);
  auto chosen = co_await std::move(choosing);
  if (!chosen) co_return std::unexpected(std::move(chosen.error()));
  auto identifying = installation(app);
  auto id = co_await std::move(identifying);
  if (!id) co_return std::unexpected(std::move(id.error()));
  auto folder = queue(app);
  if (!folder || !app.reporting) co_return std::expected<void, CommandError>{};

  auto locking = app.reporting->upload_lock().lock();
  const auto held = co_await std::move(locking);
  // Listing also deletes what aged out or no longer passes the check, whatever the choice.
  auto listing = api_runtime::spawn_blocking([q = *folder] { return q.list(); });
  std::vector<Report> queued = co_await std::move(listing);
  std::vector<Report> kept;
  for (Report& report : queued) {
    if (report_is_crash(report) ? chosen->crashes : chosen->usage) kept.push_back(std::move(report));
  }
  if (kept.empty()) co_return std::expected<void, CommandError>{};
  auto choosing_sink = intake(app);
  const auto sink = co_await std::move(choosing_sink);
  for (auto& batch : ::api_app::reporting::sink::batches(*id, std::move(kept))) {
    std::vector<api_core::uuid::Uuid> ids;
    for (const Report& report : batch.reports) ids.push_back(report.id);
    auto sending = sink->send(std::move(batch));
    const auto outcome = co_await std::move(sending);
    if (outcome.kind == ::api_app::reporting::sink::Outcome::Kind::Later) break;
    auto removing = api_runtime::spawn_blocking([q = *folder, ids = std::move(ids)] {
      for (const auto& report_id : ids) (void)q.remove(report_id);
    });
    co_await std::move(removing);
  }
  co_return std::expected<void, CommandError>{};
}

std::expected<void, queue_ns::IoError> seal_usage(const App& app) {
  if (!app.reporting) return {};
  auto report = app.reporting->session();
  auto folder = queue(app);
  if (!report || !folder) return {};
  return folder->push(*report);
}

}  // namespace api_app::commands::reporting

namespace api_app::commands::bodies {

namespace {

namespace queue_ns = ::api_app::reporting::queue;
using ::api_app::reporting::Report;
using error::CommandError;
using error::CommandErrorKind;

std::expected<Ordered, CommandError> reporting_report_value(const Report& report) {
  auto text = ::api_app::reporting::to_json(report);
  if (!text) {
    return std::unexpected(CommandError(
        CommandErrorKind::engine, fmt::format("The result could not be encoded: {}.", text.error())));
  }
  return Ordered::parse(*text);
}

// The reporting view: the effective choice, the installation id, the queued reports in queue
// order and then the session's usage report.
api_runtime::Future<CommandOutcome> reporting_view(const App& app) {
  auto choosing = reporting::choice(app);
  auto chosen = co_await std::move(choosing);
  if (!chosen) co_return std::unexpected(std::move(chosen.error()));
  std::vector<Report> reports;
  if (auto folder = reporting::queue(app)) {
    auto listing = api_runtime::spawn_blocking([q = std::move(*folder)] { return q.list(); });
    reports = co_await std::move(listing);
  }
  if (app.reporting) {
    if (auto session = app.reporting->session()) reports.push_back(std::move(*session));
  }
  auto identifying = reporting::installation(app);
  auto id = co_await std::move(identifying);
  if (!id) co_return std::unexpected(std::move(id.error()));
  Ordered list = Ordered::array();
  for (const Report& report : reports) {
    auto value = reporting_report_value(report);
    if (!value) co_return std::unexpected(std::move(value.error()));
    list.push_back(std::move(*value));
  }
  Ordered view = Ordered::object();
  view["crashes"] = chosen->crashes;
  view["usage"] = chosen->usage;
  view["installation"] = id->to_string();
  view["reports"] = std::move(list);
  co_return ordered_answer(view);
}

CommandError reporting_queue_error(std::string_view text) {
  return CommandError(CommandErrorKind::storage,
                      fmt::format("Couldn't queue the crash report: {}.", text));
}

}  // namespace

Body usage_screen(const App& app, reporting::ScreenArgs args) {
  if (app.reporting) app.reporting->tally(true, reporting::screen_name(args.screen));
  co_return nullptr;
}

Body reporting_get(const App& app) { return reporting_view(app); }

Body reporting_set(const App& app, settings::ReportingPatch patch) {
  if (app.policy && ((patch.crashes && app.policy->crash_reports) ||
                     (patch.usage && app.policy->usage_reports))) {
    co_return std::unexpected(CommandError(
        CommandErrorKind::denied,
        "Couldn't change the setting. Your organisation manages crash and usage reports on this "
        "computer."));
  }
  {
    // From the read to the write, so two changes at once both land.
    auto entering = gates::enter(gates::setting("reporting"));
    const auto turn = co_await std::move(entering);
    auto reading = settings::read_setting<settings::ReportingChoice>(app, "reporting");
    auto stored = co_await std::move(reading);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    if (patch.crashes) stored->crashes = *patch.crashes;
    if (patch.usage) stored->usage = *patch.usage;
    auto writing = settings::write_setting(app, "reporting", *stored);
    auto written = co_await std::move(writing);
    if (!written) co_return std::unexpected(std::move(written.error()));
  }
  auto choosing = reporting::choice(app);
  auto chosen = co_await std::move(choosing);
  if (!chosen) co_return std::unexpected(std::move(chosen.error()));
  if (app.reporting) app.reporting->count_usage(chosen->usage);
  if (patch.crashes == true || patch.usage == true) {
    auto sending = reporting::send_queued(app);
    auto sent = co_await std::move(sending);
    if (!sent) co_return std::unexpected(std::move(sent.error()));
  }
  auto viewing = reporting_view(app);
  co_return co_await std::move(viewing);
}

Body reports_clear(const App& app) {
  if (auto folder = reporting::queue(app)) {
    auto clearing = api_runtime::spawn_blocking([q = std::move(*folder)] { q.clear(); });
    co_await std::move(clearing);
  }
  if (app.reporting) {
    // The session's counts start again, under a new id, when counting was on.
    const bool counting = app.reporting->counting();
    app.reporting->count_usage(false);
    app.reporting->count_usage(counting);
  }
  auto viewing = reporting_view(app);
  co_return co_await std::move(viewing);
}

Body report_offer(const App& app) {
  auto folder = reporting::queue(app);
  if (!folder) co_return nullptr;
  // Taken before anything else, so the offer is consumed whatever the answer.
  auto taking = api_runtime::spawn_blocking([held = *folder] { return held.take_offer(); });
  const auto offered = co_await std::move(taking);
  if (!offered) co_return nullptr;
  auto choosing = reporting::choice(app);
  auto chosen = co_await std::move(choosing);
  if (!chosen) co_return std::unexpected(std::move(chosen.error()));
  // With crash reports on, the report leaves with the next delivery pass and needs no offer.
  if (chosen->crashes) co_return nullptr;
  auto getting =
      api_runtime::spawn_blocking([held = *folder, id = *offered] { return held.get(id); });
  const auto report = co_await std::move(getting);
  if (!report) co_return nullptr;
  if (app.policy) {
    const bool crash = std::holds_alternative<::api_app::reporting::Crash>(report->event);
    const auto managed = crash ? app.policy->crash_reports : app.policy->usage_reports;
    if (managed == false) co_return nullptr;
  }
  auto value = reporting_report_value(*report);
  if (!value) co_return std::unexpected(std::move(value.error()));
  co_return ordered_answer(*value);
}

Body report_delete(const App& app, reporting::IdArgs args) {
  auto folder = reporting::queue(app);
  if (!folder) co_return nullptr;
  auto removing = api_runtime::spawn_blocking(
      [held = std::move(*folder), id = args.id] { return held.remove(id); });
  (void)co_await std::move(removing);
  co_return nullptr;
}

Body report_send(const App& app, reporting::IdArgs args) {
  auto identifying = reporting::installation(app);
  auto installation = co_await std::move(identifying);
  if (!installation) co_return std::unexpected(std::move(installation.error()));
  auto folder = reporting::queue(app);
  if (!folder || !app.reporting) {
    co_return std::unexpected(CommandError(CommandErrorKind::not_found, "That report is no longer queued."));
  }
  auto locking = app.reporting->upload_lock().lock();
  const auto held = co_await std::move(locking);
  auto getting = api_runtime::spawn_blocking([q = *folder, id = args.id] { return q.get(id); });
  auto report = co_await std::move(getting);
  if (!report) {
    co_return std::unexpected(CommandError(CommandErrorKind::not_found, "That report is no longer queued."));
  }
  const bool crash = std::holds_alternative<::api_app::reporting::Crash>(report->event);
  const auto managed = app.policy ? (crash ? app.policy->crash_reports : app.policy->usage_reports)
                                  : std::optional<bool>();
  if (managed == false) {
    co_return std::unexpected(CommandError(
        CommandErrorKind::denied,
        "Couldn't send the report. Your organisation turned off these reports on this computer."));
  }
  auto choosing_sink = reporting::intake(app);
  const auto sink = co_await std::move(choosing_sink);
  ::api_app::reporting::ReportUpload batch{*installation, {*report}};
  auto sending = sink->send(std::move(batch));
  const auto outcome = co_await std::move(sending);
  using Kind = ::api_app::reporting::sink::Outcome::Kind;
  if (outcome.kind != Kind::Later) {
    auto removing =
        api_runtime::spawn_blocking([q = *folder, id = args.id] { return q.remove(id); });
    (void)co_await std::move(removing);
  }
  if (outcome.kind == Kind::Delivered) co_return nullptr;
  co_return std::unexpected(CommandError(CommandErrorKind::engine, outcome.message));
}

Body report_crash(const App& app, reporting::CrashArgs args) {
  auto report = ::api_app::reporting::build::interface_report(args.name, args.stack, args.component_stack);
  auto folder = reporting::queue(app);
  if (!report || !folder) co_return nullptr;
  auto pushing = api_runtime::spawn_blocking([q = *folder, r = *report] { return q.push(r); });
  auto pushed = co_await std::move(pushing);
  if (!pushed) co_return std::unexpected(reporting_queue_error(pushed.error().message()));
  auto choosing = reporting::choice(app);
  auto chosen = co_await std::move(choosing);
  if (!chosen) co_return std::unexpected(std::move(chosen.error()));
  if (chosen->crashes) {
    auto sending = reporting::send_queued(app);
    auto sent = co_await std::move(sending);
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    co_return nullptr;
  }
  auto offering = api_runtime::spawn_blocking([q = *folder, id = report->id] { return q.set_offer(id); });
  auto offered = co_await std::move(offering);
  if (!offered) co_return std::unexpected(reporting_queue_error(offered.error().message()));
  co_return nullptr;
}

nlohmann::json support_diagnostics(const App& app) {
  return support::to_value(support::diagnostics(app));
}

}  // namespace api_app::commands::bodies
