#pragma once
// The steps the SOAP commands share: where a file beside the data lies, the request located and
// assembled as a send does, the connection its fetches use, and the WSDL read with every
// document it imports.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "api_app/app.hpp"
#include "api_app/commands/args/send.hpp"
#include "api_app/commands/args/soap.hpp"
#include "api_app/error.hpp"
#include "api_engine/assemble.hpp"
#include "api_engine/transport.hpp"
#include "api_protocols/soap/wsdl.hpp"
#include "api_runtime/runtime.hpp"

namespace api_app::commands::soap {

// A path beginning with "/" as it stands; any other, the empty one included, joined to the
// App's data directory.
std::filesystem::path beside(const App& app, std::string_view path);

api_runtime::Future<std::expected<api_engine::assemble::Assembled, error::CommandError>>
locate_and_assemble(const App& app, send::SendArgs args);

api_runtime::Future<std::expected<api_engine::transport::ConnectionOptions, error::CommandError>>
connection(const App& app, const api_engine::assemble::Assembled& assembled);

// Failures: kind invalid, "The WSDL could not be read: {}.".
api_runtime::Future<std::expected<api_protocols::soap::wsdl::Wsdl, error::CommandError>> load_wsdl(
    const App& app, std::string location, api_engine::transport::ConnectionOptions options);

}  // namespace api_app::commands::soap
