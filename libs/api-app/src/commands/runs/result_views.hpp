#pragma once
// How one run result is shown: its view as the front end reads it, and the event's text of it.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "api_core/run.hpp"
#include "api_core/time.hpp"

namespace api_app::commands::runs {

// A duration in whole milliseconds, the largest count past it: how every view shows a result's.
std::uint64_t whole_ms(const api_core::time::Duration& d);
// The front end's view of one stored result, bodies as stored.
nlohmann::json view(api_core::run::RunResult result);
// The result as the "result" event carries it: the text of its `view` without the request's
// body, the response body's text (the body marked truncated when it has any bytes) and the
// response's timeline, written straight to text; none of those is copied on the way.
std::string event_view(const api_core::run::RunResult& result);

}  // namespace api_app::commands::runs
