/*
 * Declares the handlers that list, add, import and delete certificates, and their command table.
 * Each row binds a name to a decoder for that handler's arguments.
 */
#pragma once
// The commands of client and CA certificates.

#include "../row.hpp"
#include "api_app/commands/args/certificates.hpp"

namespace api_app::commands::bodies {

Body certificate_add(const App& app, certificates::AddArgs args);
Body certificate_delete(const App& app, certificates::IdArgs args);
Body certificate_import(const App& app, certificates::ImportArgs args);
Body certificates_list(const App& app);

}  // namespace api_app::commands::bodies

namespace api_app::commands::table {

// A row's secrets name the arguments that carry key material: the typed key, and an import's file
// and passphrase. The list command takes no arguments, hence its other decoder.
inline constexpr Row kCertificatesRows[] = {
    {.name = "certificate_add",
     .decode = &decoder::with_body<certificates::AddArgs, &bodies::certificate_add>,
     .secrets = {"key"}},
    {.name = "certificate_delete",
     .decode = &decoder::with_body<certificates::IdArgs, &bodies::certificate_delete>},
    {.name = "certificate_import",
     .decode = &decoder::with_body<certificates::ImportArgs, &bodies::certificate_import>,
     .secrets = {"file", "passphrase"}},
    {.name = "certificates_list", .decode = &decoder::task_no_args<&bodies::certificates_list>},
};

}  // namespace api_app::commands::table
