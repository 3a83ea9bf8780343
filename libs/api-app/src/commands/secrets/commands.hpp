#pragma once
// The commands of the secret file and secret-manager connections.

#include "../row.hpp"
#include "api_app/commands/args/secret_connections.hpp"
#include "api_app/commands/args/secret_file.hpp"

namespace api_app::commands::bodies {

// Which store is in use and, for the secret file, its state and path; answered at once.
nlohmann::json secrets_status(const App& app);
// The passphrase commands of the secret file; each runs the file's operation on the blocking pool
// and turns its errors into sentences.
Body secrets_unlock(const App& app, secret_file::UnlockArgs args);
Body secrets_change(const App& app, secret_file::ChangeArgs args);
Body secrets_forget(const App& app, secret_file::UnlockArgs args);

// The saved secret-manager connections (connections.cpp).
Body secret_connections_list(const App& app);
Body secret_connection_save(const App& app, secret_connections::SaveArgs args);
Body secret_connection_test(const App& app, secret_connections::IdArgs args);
Body secret_connection_delete(const App& app, secret_connections::IdArgs args);

}  // namespace api_app::commands::bodies

namespace api_app::commands::table {

inline constexpr Row kSecretsRows[] = {
    {.name = "secret_connection_delete",
     .decode = &decoder::with_body<secret_connections::IdArgs, &bodies::secret_connection_delete>},
    {.name = "secret_connection_save",
     .decode = &decoder::with_body<secret_connections::SaveArgs, &bodies::secret_connection_save>,
     .secrets = {"credentials"}},
    {.name = "secret_connection_test",
     .decode = &decoder::with_body<secret_connections::IdArgs, &bodies::secret_connection_test>},
    {.name = "secret_connections_list",
     .decode = &decoder::task_no_args<&bodies::secret_connections_list>},
    {.name = "secrets_change",
     .decode = &decoder::with_body<secret_file::ChangeArgs, &bodies::secrets_change>,
     .secrets = {"current", "next"}},
    {.name = "secrets_forget",
     .decode = &decoder::with_body<secret_file::UnlockArgs, &bodies::secrets_forget>,
     .secrets = {"passphrase"}},
    {.name = "secrets_status", .decode = &decoder::inline_no_args<&bodies::secrets_status>},
    {.name = "secrets_unlock",
     .decode = &decoder::with_body<secret_file::UnlockArgs, &bodies::secrets_unlock>,
     .secrets = {"passphrase"}},
};

}  // namespace api_app::commands::table
