#pragma once
// The steps of a send that the describe commands share: they locate and assemble a request and
// prepare its connection exactly as a send does, then fetch something else with it.

#include <expected>

#include "api_app/app.hpp"
#include "api_app/commands/args/send.hpp"
#include "api_app/commands/settings.hpp"
#include "api_app/error.hpp"
#include "api_core/error.hpp"
#include "api_engine/assemble.hpp"
#include "api_runtime/runtime.hpp"

namespace api_app::commands::send {

// The request located (its collection, or a fresh one around it) and assembled with the active
// environment and the globals. The outer failure is the lookups' own; the inner one is the
// engine's, for the caller to word.
api_runtime::Future<std::expected<
    std::expected<api_engine::assemble::Assembled, api_core::error::Error>, error::CommandError>>
locate_and_assemble(const App& app, const SendArgs& args);

// Certificates, cookies and the user's settings, as a send prepares them.
api_runtime::Future<std::expected<settings::Settings, error::CommandError>> prepare_connection(
    const App& app);

}  // namespace api_app::commands::send
