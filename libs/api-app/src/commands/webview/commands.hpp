#pragma once
// The commands of the web view (not part of this build).

#include "../row.hpp"
#include "api_app/commands/args/webview.hpp"

namespace api_app::commands::table {

inline constexpr Row kWebviewRows[] = {
    {.name = "webview_get", .decode = &decoder::not_built_no_args},
    {.name = "webview_set", .decode = &decoder::not_built<webview::SetArgs>},
};

}  // namespace api_app::commands::table
