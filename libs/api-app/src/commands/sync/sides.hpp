#pragma once
// The three sides of a sync conflict read as documents, and the stored conflicts of the server's
// answer, for the view and the resolution of a conflict.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_app/store/conflicts.hpp"
#include "api_app/store/error.hpp"
#include "api_app/sync/conflicts.hpp"
#include "api_sync/log.hpp"
#include "api_sync/merge.hpp"

namespace api_app::sync::conflicts {

using error::CommandError;
using store::conflicts::Conflicted;
using store::error::StoreError;
using Document = api_sync::log::Document;

// The workspace's conflict on the document; "There is no conflict on it any more." (not
// found) when there is none.
api_runtime::Future<std::expected<Conflicted, CommandError>> read_conflicted(
    const App& app, std::string workspace, DocumentKind kind, api_core::uuid::Uuid id);

// A document of `kind`, or none for no value or JSON null. A collection of a newer format is the
// store's newer-format error; anything else that does not read is its document error.
std::expected<std::optional<Document>, StoreError> read_side(DocumentKind kind,
                                                             const std::optional<nlohmann::json>& value);

struct Sides {
  std::optional<Document> base;
  std::optional<Document> mine;
  std::optional<Document> theirs;

  // Base, mine, then theirs; the first that does not read is the failure.
  static std::expected<Sides, StoreError> of(const Conflicted& conflicted);
};

// The conflicts column as the server gave it: an array of conflicts, each an object or a
// five-element array (node, field, base, mine, theirs). Anything that does not read whole is an
// empty list.
std::vector<api_sync::merge::Conflict> stored_conflicts(const nlohmann::json& value);

}  // namespace api_app::sync::conflicts

namespace api_app::sync::conflicts {

// The plan of a resolution, decided before anything is written.
struct Write {
  // None writes the deletion.
  std::optional<Document> document;
};
struct TakeTheirs {};
struct TakeTheirsAndCopy {
  Document copy;
};
using Resolution = std::variant<Write, TakeTheirs, TakeTheirsAndCopy>;

// "{name} (my copy)", or with " 2", " 3", ... after it while that name is taken.
std::string copy_name(std::string_view name, const std::vector<std::string>& taken);

}  // namespace api_app::sync::conflicts
