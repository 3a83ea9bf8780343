#pragma once
// The run result view as run and flow events carry it to the page: one JSON object written in a
// single pass, members in their fixed order, no white space. The record arrives with its secrets
// already replaced; every member is copied as it is.

#include <string>
#include <string_view>

namespace api_core::json {
class Writer;
}
namespace api_app::commands::runs {
struct RunResult;
}

namespace api_host::result_view {

// Appends the member `name` holding the run result view to the object open in `w`: "iteration",
// "request_id", "name", "status", "request" and "response" (each null when absent), "tests",
// "console", "error" (null when absent), then "protocol" only when the result has one, with the
// members of every object in it in ascending byte order of their names.
void write_result(api_core::json::Writer& w, std::string_view name,
                  const api_app::commands::runs::RunResult& result);

// The object alone, as compact JSON text.
std::string written(const api_app::commands::runs::RunResult& result);

}  // namespace api_host::result_view
