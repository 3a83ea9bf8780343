#pragma once
// The commands of the web view's rendering fallback.

#include "../row.hpp"
#include "api_app/commands/args/webview.hpp"

namespace api_app::commands::bodies {

// {"supported", "enabled"}: the fallback is never supported here; enabled unless stored false.
Body webview_get(const App& app);
Body webview_set(const App& app, webview::SetArgs args);

}  // namespace api_app::commands::bodies

namespace api_app::commands::table {

inline constexpr Row kWebviewRows[] = {
    {.name = "webview_get", .decode = &decoder::task_no_args<&bodies::webview_get>},
    {.name = "webview_set", .decode = &decoder::with_body<webview::SetArgs, &bodies::webview_set>},
};

}  // namespace api_app::commands::table
