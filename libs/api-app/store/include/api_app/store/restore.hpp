#pragma once
// What a restored backup puts into a workspace, already checked and prepared by the caller: the
// store writes it in one transaction, so a failure anywhere leaves the workspace as it was.

#include "api_app/store/cookies.hpp"

#include <api_core/model/environment.hpp>
#include <api_core/model/tree.hpp>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace api_app::store {

struct RestoreContents {
  // In the backup's order; each keeps the id it had in the backup.
  std::vector<api_core::model::tree::Collection> collections;
  std::vector<api_core::model::environment::Environment> environments;
  // None leaves the stored cookies as they are.
  std::optional<std::vector<cookies::CookieRow>> cookies;
  // Written in this order under the workspace (per-workspace keys) or the installation.
  std::vector<std::pair<std::string, nlohmann::json>> settings;
};

}  // namespace api_app::store
