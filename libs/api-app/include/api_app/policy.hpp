#pragma once
// The organisation policy the application runs under. The desktop shell fills it from the
// managed preferences; the default is the unmanaged policy.

#include <cstdint>
#include <optional>
#include <string>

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

  friend bool operator==(const Policy&, const Policy&) = default;
};

}  // namespace api_app::policy
