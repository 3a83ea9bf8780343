#pragma once
// The commands of the secret file and secret-manager connections.

#include "../row.hpp"
#include "api_app/commands/args/secret_connections.hpp"
#include "api_app/commands/args/secret_file.hpp"

namespace api_app::commands::bodies {

// Where secrets are kept, answered at once.
nlohmann::json secrets_status(const App& app);

}  // namespace api_app::commands::bodies

namespace api_app::commands::table {

inline constexpr Row kSecretsRows[] = {
    {.name = "secret_connection_delete", .decode = &decoder::not_built<secret_connections::IdArgs>},
    {.name = "secret_connection_save",
     .decode = &decoder::not_built<secret_connections::SaveArgs>,
     .secrets = {"credentials"}},
    {.name = "secret_connection_test", .decode = &decoder::not_built<secret_connections::IdArgs>},
    {.name = "secret_connections_list", .decode = &decoder::not_built_no_args},
    {.name = "secrets_change",
     .decode = &decoder::not_built<secret_file::ChangeArgs>,
     .secrets = {"current", "next"}},
    {.name = "secrets_forget",
     .decode = &decoder::not_built<secret_file::UnlockArgs>,
     .secrets = {"passphrase"}},
    {.name = "secrets_status", .decode = &decoder::inline_no_args<&bodies::secrets_status>},
    {.name = "secrets_unlock",
     .decode = &decoder::not_built<secret_file::UnlockArgs>,
     .secrets = {"passphrase"}},
};

}  // namespace api_app::commands::table
