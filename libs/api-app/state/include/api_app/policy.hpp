#pragma once
// The organisation policy the application runs under. The desktop shell fills it from the
// managed preferences; the default is the unmanaged policy.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace api_app::policy {

enum class UpdateChannel : std::uint8_t { stable, beta };

struct Policy {
  std::optional<std::string> server_url;
  bool require_sso = false;
  bool local_workspaces = true;
  bool export_allowed = true;  // the managed key Export
  // None: the user chooses.
  std::optional<bool> crash_reports;
  std::optional<bool> usage_reports;
  std::optional<bool> automatic_update_checks;
  std::optional<UpdateChannel> update_channel;

  // Builds the policy from the managed keys (exact names; others are ignored). A string stands
  // for text, a boolean for a switch, anything else for neither. Checked in a fixed order; the
  // first problem refuses the whole policy with its text.
  static std::expected<Policy, std::string> from_keys(
      const std::map<std::string, nlohmann::json>& keys);

  friend bool operator==(const Policy&, const Policy&) = default;
};

}  // namespace api_app::policy
