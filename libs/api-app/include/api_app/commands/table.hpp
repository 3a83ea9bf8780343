#pragma once
// The command table: all 182 commands in their fixed order, with what the entry point checks
// before dispatch, and the dispatcher that turns an accepted name into the command's work.
// Decoding happens here, at dispatch; nothing of a body runs before the caller awaits its
// PendingCommand. Each command is declared once, as a row in its area (src/commands/<area>/).

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/error.hpp"
#include "api_app/pending.hpp"

namespace api_app::commands::table {

inline constexpr std::size_t kCommandCount = 182;

// The policy switch a command is refused under when the organisation turned it off.
enum class Gate : std::uint8_t {
  none,
  export_,           // the policy's "export": the commands that write documents out
  local_workspaces,  // the policy's "local_workspaces"
};

inline constexpr std::size_t kMostSecretMembers = 2;
// Names of a record's members whose values are secrets; unused places are empty.
using SecretNames = std::array<std::string_view, kMostSecretMembers>;

struct CommandInfo {
  std::string_view name;
  // Whether a paired browser may call it.
  bool paired_browser = false;
  Gate gate = Gate::none;
  // Members whose values a failure text never shows.
  SecretNames secret_members{};
};

// The table in its fixed order.
const std::array<CommandInfo, kCommandCount>& commands();
// Index of the entry whose name equals `name` exactly, none for any other text.
std::optional<std::size_t> find(std::string_view name);

std::expected<PendingCommand, error::CommandError> dispatch(const App& app, std::string_view name,
                                                            nlohmann::json args);

}  // namespace api_app::commands::table
