#pragma once
// The update key of the build's configuration.

#include <cstdio>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "api_app/update/key.hpp"

namespace api_desktop::updater {

// The key in the member "pubkey" of the section "updater" of `plugins`. A missing section or key
// gives none silently; a key that does not decode gives none and one line on `diagnostics`.
std::optional<api_app::update::Key> key(const nlohmann::json& plugins,
                                        std::FILE* diagnostics = stderr);

}  // namespace api_desktop::updater
