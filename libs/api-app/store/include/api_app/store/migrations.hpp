#pragma once
// The schema of "quenlade.db" as 16 numbered versions. Each up step is followed by the down step
// that undoes it (versions 2 to 16); the program applies up steps only, the down steps are kept
// so that the undoing can be exercised.
//
// The texts are a stored format: a database records the digest of each text it applied and is
// refused when a build holds another text for that version. Never edit a text once released.

#include <api_sql/migrate.hpp>

#include <string_view>
#include <vector>

namespace api_app::store {

// 31 entries: version 1 up, then for 2 to 16 the up step and its down step.
extern const std::vector<api_sql::Migration> MIGRATOR;

// The local workspace's id and the Globals environment's id.
inline constexpr std::string_view NIL_ID = "00000000-0000-0000-0000-000000000000";
inline constexpr std::string_view GLOBALS_ID = "00000000-0000-4000-8000-000000000001";

}  // namespace api_app::store
