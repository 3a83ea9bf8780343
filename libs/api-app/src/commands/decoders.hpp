#pragma once
// One decoder per command, in the table's order: it reads the arguments into the command's record
// and gives the PendingCommand over the body, or one already complete with the argument error.

#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/commands/table.hpp"
#include "api_app/pending.hpp"

namespace api_app::commands::table {

using Decoder = PendingCommand (*)(const App& app, std::string_view name, nlohmann::json args);

const std::array<Decoder, kCommandCount>& decoders();

}  // namespace api_app::commands::table
