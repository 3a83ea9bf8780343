#pragma once
// The commands of crash and usage reports and support requests.

#include "../row.hpp"
#include "api_app/commands/args/reporting.hpp"
#include "api_app/commands/args/settings.hpp"
#include "api_app/commands/args/support.hpp"
#include "api_app/commands/reporting.hpp"
#include "api_app/commands/settings.hpp"

namespace api_app::commands::bodies {

// Counts the screen in the usage tally, when reporting is on.
Body usage_screen(const App& app, reporting::ScreenArgs args);
// The crash report offered after a crash, at most once; null when crash reports leave anyway.
Body report_offer(const App& app);
// Deletes the queued report of the id; an id no longer queued is no failure.
Body report_delete(const App& app, reporting::IdArgs args);
// The choice, the installation id and the queued reports, then the session's usage report.
Body reporting_get(const App& app);
// Changes the stored choice where the organisation does not decide it; sends what it now allows.
Body reporting_set(const App& app, settings::ReportingPatch patch);
// Deletes every queued report (the offer stays) and starts the session's counts again.
Body reports_clear(const App& app);
// Sends one queued report now, whatever the choice says, unless the organisation turned its kind
// off.
Body report_send(const App& app, reporting::IdArgs args);
// Queues the crash report of an error the front end caught; sends it or offers it.
Body report_crash(const App& app, reporting::CrashArgs args);
// The diagnostics a support request may carry.
nlohmann::json support_diagnostics(const App& app);
// Checks the request and sends it; null once the server took it (202).
Body support_send(const App& app, support::SendArgs args);

}  // namespace api_app::commands::bodies

namespace api_app::commands::table {

inline constexpr Row kReportingRows[] = {
    {.name = "report_crash",
     .decode = &decoder::with_body<reporting::CrashArgs, &bodies::report_crash>},
    {.name = "report_delete",
     .decode = &decoder::with_body<reporting::IdArgs, &bodies::report_delete>},
    {.name = "report_offer", .decode = &decoder::task_no_args<&bodies::report_offer>},
    {.name = "report_send",
     .decode = &decoder::with_body<reporting::IdArgs, &bodies::report_send>},
    {.name = "reporting_get", .decode = &decoder::task_no_args<&bodies::reporting_get>},
    {.name = "reporting_set",
     .decode = &decoder::with_body<settings::ReportingPatch, &bodies::reporting_set>},
    {.name = "reports_clear", .decode = &decoder::task_no_args<&bodies::reports_clear>},
    {.name = "support_diagnostics",
     .decode = &decoder::inline_no_args<&bodies::support_diagnostics>},
    {.name = "support_send",
     .decode = &decoder::with_body<support::SendArgs, &bodies::support_send>},
    {.name = "usage_screen",
     .decode = &decoder::with_body<reporting::ScreenArgs, &bodies::usage_screen>},
};

}  // namespace api_app::commands::table
