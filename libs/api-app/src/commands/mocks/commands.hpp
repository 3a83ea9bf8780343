#pragma once
// The commands of mock servers: starting (again), stopping, deleting, reading one with its hit
// log, and listing them (start.cpp); the routes they serve (routes.cpp); the serving loop and its
// connections (serve.cpp) over the HTTP/1.1 module (http.cpp).

#include "../row.hpp"
#include "api_app/commands/args/mocks.hpp"

namespace api_app::commands::bodies {
Body mock_start(const App& app, mocks::StartArgs args);
Body mock_stop(const App& app, mocks::IdArgs args);
Body mock_delete(const App& app, mocks::IdArgs args);
Body mock_get(const App& app, mocks::IdArgs args);
Body mocks_list(const App& app);
}  // namespace api_app::commands::bodies

namespace api_app::commands::table {

inline constexpr Row kMocksRows[] = {
    {.name = "mock_delete", .decode = &decoder::with_body<mocks::IdArgs, &bodies::mock_delete>},
    {.name = "mock_get", .decode = &decoder::with_body<mocks::IdArgs, &bodies::mock_get>},
    {.name = "mock_start", .decode = &decoder::with_body<mocks::StartArgs, &bodies::mock_start>},
    {.name = "mock_stop", .decode = &decoder::with_body<mocks::IdArgs, &bodies::mock_stop>},
    {.name = "mocks_list", .decode = &decoder::task_no_args<&bodies::mocks_list>},
};

}  // namespace api_app::commands::table
