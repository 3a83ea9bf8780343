#pragma once
// The commands of crash and usage reports and support requests.

#include "../row.hpp"
#include "api_app/commands/args/reporting.hpp"
#include "api_app/commands/args/settings.hpp"
#include "api_app/commands/args/support.hpp"
#include "api_app/commands/settings.hpp"

namespace api_app::commands::reporting {

// The stored choice with the managed policy's CrashReports and UsageReports put over it.
settings::Outcome<settings::ReportingChoice> choice(const App& app);

}  // namespace api_app::commands::reporting

namespace api_app::commands::bodies {

// Counts the screen in the usage tally, when reporting is on.
Body usage_screen(const App& app, reporting::ScreenArgs args);
// The crash report offered after a crash, at most once; null when crash reports leave anyway.
Body report_offer(const App& app);
// Deletes the queued report of the id; an id no longer queued is no failure.
Body report_delete(const App& app, reporting::IdArgs args);

}  // namespace api_app::commands::bodies

namespace api_app::commands::table {

inline constexpr Row kReportingRows[] = {
    {.name = "report_crash", .decode = &decoder::not_built<reporting::CrashArgs>},
    {.name = "report_delete",
     .decode = &decoder::with_body<reporting::IdArgs, &bodies::report_delete>},
    {.name = "report_offer", .decode = &decoder::task_no_args<&bodies::report_offer>},
    {.name = "report_send", .decode = &decoder::not_built<reporting::IdArgs>},
    {.name = "reporting_get", .decode = &decoder::not_built_no_args},
    {.name = "reporting_set", .decode = &decoder::not_built<settings::ReportingPatch>},
    {.name = "reports_clear", .decode = &decoder::not_built_no_args},
    {.name = "support_diagnostics", .decode = &decoder::not_built_no_args},
    {.name = "support_send", .decode = &decoder::not_built<support::SendArgs>},
    {.name = "usage_screen",
     .decode = &decoder::with_body<reporting::ScreenArgs, &bodies::usage_screen>},
};

}  // namespace api_app::commands::table
