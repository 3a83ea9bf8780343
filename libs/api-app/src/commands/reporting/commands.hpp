#pragma once
// The commands of crash and usage reports and support requests.

#include "../row.hpp"
#include "api_app/commands/args/reporting.hpp"
#include "api_app/commands/args/settings.hpp"
#include "api_app/commands/args/support.hpp"

namespace api_app::commands::bodies {

// Counts the screen in the usage tally, when reporting is on.
Body usage_screen(const App& app, reporting::ScreenArgs args);

}  // namespace api_app::commands::bodies

namespace api_app::commands::table {

inline constexpr Row kReportingRows[] = {
    {.name = "report_crash", .decode = &decoder::not_built<reporting::CrashArgs>},
    {.name = "report_delete", .decode = &decoder::not_built<reporting::IdArgs>},
    {.name = "report_offer", .decode = &decoder::not_built_no_args},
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
