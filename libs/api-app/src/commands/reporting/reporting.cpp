#include "commands.hpp"

#include <optional>

#include <fmt/format.h>

#include "../ordered.hpp"
#include "api_app/policy.hpp"
#include "api_app/reporting/queue.hpp"
#include "api_app/reporting/usage.hpp"
#include "api_runtime/runtime.hpp"

namespace api_app::commands::reporting {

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

}  // namespace api_app::commands::reporting

namespace api_app::commands::bodies {

namespace {
// The queue beside the database. A store without a folder (a closed or in-memory App) has no
// queue: a relative "reports" would land in whatever the working directory is.
std::optional<api_app::reporting::queue::Queue> report_queue(const App& app) {
  if (app.data_dir.empty()) return std::nullopt;
  return api_app::reporting::queue::Queue(app.data_dir / "reports");
}
}  // namespace

Body usage_screen(const App& app, reporting::ScreenArgs args) {
  if (app.reporting) app.reporting->tally(true, reporting::screen_name(args.screen));
  co_return nullptr;
}

Body report_offer(const App& app) {
  auto queue = report_queue(app);
  if (!queue) co_return nullptr;
  // Taken before anything else, so the offer is consumed whatever the answer.
  auto taking = api_runtime::spawn_blocking([held = *queue] { return held.take_offer(); });
  const auto offered = co_await std::move(taking);
  if (!offered) co_return nullptr;
  auto choosing = reporting::choice(app);
  auto chosen = co_await std::move(choosing);
  if (!chosen) co_return std::unexpected(std::move(chosen.error()));
  // With crash reports on, the report leaves with the next delivery pass and needs no offer.
  if (chosen->crashes) co_return nullptr;
  auto getting =
      api_runtime::spawn_blocking([held = *queue, id = *offered] { return held.get(id); });
  const auto report = co_await std::move(getting);
  if (!report) co_return nullptr;
  if (app.policy) {
    const bool crash = std::holds_alternative<api_app::reporting::Crash>(report->event);
    const auto managed = crash ? app.policy->crash_reports : app.policy->usage_reports;
    if (managed == false) co_return nullptr;
  }
  auto text = api_app::reporting::to_json(*report);
  if (!text)
    co_return std::unexpected(
        error::CommandError(error::CommandErrorKind::engine,
                            fmt::format("The result could not be encoded: {}.", text.error())));
  co_return ordered_answer(Ordered::parse(*text));
}

Body report_delete(const App& app, reporting::IdArgs args) {
  auto queue = report_queue(app);
  if (!queue) co_return nullptr;
  auto removing = api_runtime::spawn_blocking(
      [held = std::move(*queue), id = args.id] { return held.remove(id); });
  (void)co_await std::move(removing);
  co_return nullptr;
}

}  // namespace api_app::commands::bodies
