#pragma once
// Backup files: the reader that checks one before anything is restored, and the restore that
// writes its contents into the current workspace.
//
// A backup carries no secret values. The restore links each secret variable of an environment to
// the value this computer already holds for the same environment and name; every other secret
// variable comes back empty and is answered as an `EmptySecret`, so the user can enter it again.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/commands/settings.hpp"
#include "api_app/error.hpp"
#include "api_app/store/cookies.hpp"
#include "api_core/json/error.hpp"
#include "api_core/model/environment.hpp"

namespace api_app::commands::backup {

inline constexpr std::uint64_t kFormat = 1;
// The largest backup text read, in bytes.
inline constexpr std::size_t kMostBytes = 100'000'000;

struct Archive {
  std::uint64_t quenlade_backup = kFormat;
  // Left as values: the restore reads each as a collection document.
  std::vector<nlohmann::json> collections;
  std::vector<api_core::model::environment::Environment> environments;
  std::optional<api_core::uuid::Uuid> active_environment;
  // None: the backup was made without cookies, and the stored ones stay.
  std::optional<std::vector<store::cookies::CookieRow>> cookies;
  settings::Settings settings;
};

// A secret variable that came back without its value: the collection's or environment's name,
// and the variable's.
struct EmptySecret {
  std::string owner;
  std::string name;
  friend bool operator==(const EmptySecret&, const EmptySecret&) = default;
};

// Parses and checks a backup file's bytes (kind invalid for every refusal).
std::expected<Archive, error::CommandError> read(std::string_view bytes);

// "The backup could not be written: {}." (kind engine).
error::CommandError encoding(const api_core::json::Error& e);

// Writes the archive into the current workspace, holding it for the whole restore. Without
// `replace`, a workspace that holds collections, environments beyond an empty Globals, or cookies
// is refused (kind conflict) and nothing changes.
settings::Outcome<std::vector<EmptySecret>> restore(const App& app, Archive archive, bool replace);

}  // namespace api_app::commands::backup
