#pragma once
// The view of one conflicted document that the front end draws side by side (base, mine,
// theirs), field by field: the one record the git conflict command (built from a git merge) and
// the sync conflict command (built from the local sync records) answer. `field` names each
// conflicting place the way a person recognises it, looking the names up in the collection
// documents given.
//
// A sync conflict is settled by `resolve`, which decides its whole plan from the view it read,
// then repeats the decisive reads inside one immediate transaction and writes the outcome, the
// sync records and the outbox together: a pull or push that moved the conflict or the local copy
// in between makes it refuse rather than overwrite.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_app/error.hpp"
#include "api_app/pending.hpp"
#include "api_core/model/document_key.hpp"
#include "api_core/model/tree.hpp"

#include "api_runtime/executor.hpp"

namespace api_sync::merge {
struct Conflict;
}  // namespace api_sync::merge

namespace api_app {
class App;
}

namespace api_app::sync::conflicts {

// Where a conflict lies: "document", "folder", "request", "example", "variable" or "header".
struct Place {
  std::string kind;
  std::string name;                    // empty for "document"; empty when no document has it
  std::optional<std::string> request;  // the request holding a header
};

struct FieldConflict {
  Place place;
  std::optional<api_core::uuid::Uuid> node;
  std::optional<std::string> field;
  std::optional<nlohmann::json> base;
  std::optional<nlohmann::json> mine;
  std::optional<nlohmann::json> theirs;
};

struct ConflictView {
  api_core::model::document::DocumentKind kind{};
  api_core::uuid::Uuid id;
  std::optional<std::string> name;
  std::uint64_t revision = 0;
  bool arrived = false;
  bool deleted_here = false;
  bool deleted_on_server = false;
  std::vector<FieldConflict> fields;
};

// One conflict described against the collections to search, in order (none, mine, theirs).
FieldConflict field(const api_sync::merge::Conflict& conflict,
                    std::span<const api_core::model::tree::Collection* const> documents);

// The conflicts column as the server gave it (an array of conflicts, each an object or the five
// values node, field, base, mine, theirs), described without documents to name places from.
// Anything that does not read whole gives no fields.
std::vector<FieldConflict> stored_fields(const nlohmann::json& conflicts);

// The view as a JSON value (members in name order).
nlohmann::json to_value(const ConflictView& view);

using api_core::model::document::Choice;
using api_core::model::document::DocumentKind;

// The current workspace's conflict on one document; "There is no conflict on it any more."
// (not found) when it has none.
api_runtime::Future<std::expected<ConflictView, error::CommandError>> view(const App& app,
                                                                          DocumentKind kind,
                                                                          api_core::uuid::Uuid id);

// Settles the conflict by `choice`, refusing when its server revision is no longer `revision`.
api_runtime::Future<std::expected<void, error::CommandError>> resolve(const App& app,
                                                                     DocumentKind kind,
                                                                     api_core::uuid::Uuid id,
                                                                     std::uint64_t revision,
                                                                     Choice choice);

}  // namespace api_app::sync::conflicts

namespace api_app::commands {
CommandOutcome encode_conflicts_result(std::expected<::api_app::sync::conflicts::ConflictView, error::CommandError> outcome);
}  // namespace api_app::commands
