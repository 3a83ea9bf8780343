#pragma once
// The command table: all 180 command names in their fixed order, and the dispatcher that turns an
// accepted name into the command's work. Decoding happens here, at dispatch; nothing of a body
// runs before the caller awaits its PendingCommand.

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/error.hpp"
#include "api_app/pending.hpp"

namespace api_app::commands::table {

inline constexpr std::size_t kCommandCount = 180;

struct CommandInfo {
  std::string_view name;
  // Whether a paired browser may call it.
  bool paired_browser = false;
};

// The table in its fixed order.
const std::array<CommandInfo, kCommandCount>& commands();
// Index of the entry whose name equals `name` exactly, none for any other text.
std::optional<std::size_t> find(std::string_view name);

std::expected<PendingCommand, error::CommandError> dispatch(const App& app, std::string_view name,
                                                            nlohmann::json args);

}  // namespace api_app::commands::table
