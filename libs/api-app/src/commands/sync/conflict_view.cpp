// Reading a sync conflict: its sides as documents and the view drawn from them.

#include <fmt/format.h>

#include "api_app/app.hpp"
#include "api_app/json_environment.hpp"
#include "api_app/sync/conflicts.hpp"
#include "api_core/json/document.hpp"
#include "api_core/json/names.hpp"
#include "api_core/json/record.hpp"
#include "api_sql/pool.hpp"
#include "sides.hpp"

namespace api_app::sync::conflicts {

namespace {

namespace tree = api_core::model::tree;
using api_sync::merge::Conflict;

// The function-local static is built on the first call and shared afterwards; the language makes
// that first construction thread-safe.
const api_core::json::Record<Conflict>& stored_conflict_form() {
  static const api_core::json::Record<Conflict> form(
      api_core::json::names::record::Conflict,
      {api_core::json::field<&Conflict::node>("node"),
       api_core::json::field<&Conflict::field>("field"),
       api_core::json::field<&Conflict::base>("base"),
       api_core::json::field<&Conflict::mine>("mine"),
       api_core::json::field<&Conflict::theirs>("theirs")});
  return form;
}

// Puts the record form behind static read and write, the shape that from_value takes as its second
// template argument.
struct StoredConflictForm {
  static bool read(api_core::json::Reader& r, Conflict& out) {
    return stored_conflict_form().read(r, out);
  }
  static void write(api_core::json::Writer& w, const Conflict& v) {
    stored_conflict_form().write(w, v);
  }
};

}  // namespace

// An empty optional stands for both a missing value and a JSON null, so a caller that must tell
// "not there" from "deleted" has to look at the raw value as well. An error means that a value is
// there but cannot be read as the given kind.
std::expected<std::optional<Document>, StoreError> read_side(
    DocumentKind kind, const std::optional<nlohmann::json>& value) {
  if (!value || value->is_null()) return std::optional<Document>{};
  if (kind == DocumentKind::environment) {
    auto read = api_app::json::read_environment_from_value(*value);
    if (!read) return std::unexpected(StoreError::document(read.error()));
    return std::optional<Document>(Document(std::move(*read)));
  }
  auto read = tree::Collection::from_document(*value);
  if (!read) {
    // A document in a newer format keeps its own error instead of being reported as a malformed
    // one.
    if (const auto* newer = std::get_if<api_core::model::format::NewerFormat>(&read.error()))
      return std::unexpected(StoreError::newer_format(*newer));
    return std::unexpected(StoreError::document(std::get<api_core::json::Error>(read.error())));
  }
  return std::optional<Document>(
      Document(std::make_shared<const tree::Collection>(std::move(*read))));
}

// Reads base, mine and theirs in that order and stops at the first that fails, so a half-filled
// Sides is not returned.
std::expected<Sides, StoreError> Sides::of(const Conflicted& conflicted) {
  Sides out;
  for (auto [from, into] : {std::pair{&conflicted.base, &out.base},
                            std::pair{&conflicted.mine, &out.mine},
                            std::pair{&conflicted.theirs, &out.theirs}}) {
    auto side = read_side(conflicted.kind, *from);
    if (!side) return std::unexpected(std::move(side.error()));
    *into = std::move(*side);
  }
  return out;
}

// All or nothing: a value that is not an array, or a single element that cannot be read, gives an
// empty list. With three elements and a bad second one, the first is dropped too.
std::vector<Conflict> stored_conflicts(const nlohmann::json& value) {
  if (!value.is_array()) return {};
  std::vector<Conflict> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto read = api_core::json::from_value<Conflict, StoredConflictForm>(element);
    if (!read) return {};
    out.push_back(std::move(*read));
  }
  return out;
}

// No documents are passed to look names up in, so folders, requests and examples come out with
// empty names; ids, fields and values are still filled.
std::vector<FieldConflict> stored_fields(const nlohmann::json& conflicts) {
  std::vector<FieldConflict> out;
  for (const auto& c : stored_conflicts(conflicts)) out.push_back(field(c, {}));
  return out;
}

namespace {

const Document* side_of(const std::optional<Document>& side) { return side ? &*side : nullptr; }

CommandError merge_failure(const api_sync::Fault& fault) {
  return CommandError::from_store(StoreError::document(api_core::json::Error(fault.message())));
}

// The view of a conflict read from the store: the fields from a fresh merge when there is a base
// and the server's copy, else those the server named.
std::expected<ConflictView, CommandError> view_of(const Conflicted& conflicted) {
  auto sides = Sides::of(conflicted);
  if (!sides) return std::unexpected(CommandError::from_store(sides.error()));
  std::vector<Conflict> list;
  // The base is tested after reading, so a JSON null base counts as none. The server's copy is
  // tested raw, so a deletion stored as JSON null still takes part in the merge, as a null
  // pointer.
  if (sides->base && conflicted.theirs) {
    auto merged = api_sync::merge::merge_document(side_of(sides->base), side_of(sides->mine),
                                                  side_of(sides->theirs));
    if (!merged) return std::unexpected(merge_failure(merged.error()));
    // When the merge yields no conflict list, this stays empty and the view has no fields.
    if (auto* found = std::get_if<std::vector<Conflict>>(&*merged)) list = std::move(*found);
  } else {
    list = stored_conflicts(conflicted.conflicts);
  }
  // Borrowed pointers into sides, which must outlive them. Mine comes first, so a folder renamed
  // on both sides is shown under its local name.
  std::vector<const tree::Collection*> documents;
  for (const auto* side : {&sides->mine, &sides->theirs})
    if (*side && (*side)->collection()) documents.push_back((*side)->collection());
  ConflictView out;
  out.kind = conflicted.kind;
  out.id = conflicted.id;
  out.name = conflicted.name();
  out.revision = static_cast<std::uint64_t>(conflicted.revision);
  out.arrived = conflicted.theirs.has_value();
  out.deleted_here = !sides->mine;
  // Arrival has to be tested too. With theirs absent both flags are false; with theirs holding
  // JSON null both are true.
  out.deleted_on_server = out.arrived && !sides->theirs;
  out.fields.reserve(list.size());
  for (const auto& c : list) out.fields.push_back(field(c, documents));
  return out;
}

}  // namespace

// The awaited result has three layers, peeled in order: the database call, the reading of the
// stored row, and whether there is a row. The inner ones may be touched only once the outer one is
// known to hold a value. A missing row becomes not_found, as the conflict may have been settled
// since it was listed.
api_runtime::Future<std::expected<Conflicted, CommandError>> read_conflicted(
    const App& app, std::string workspace, DocumentKind kind, api_core::uuid::Uuid id) {
  auto reading = app.store.pool().run(
      [workspace, kind, id](api_sql::Connection& c)
          -> std::expected<std::expected<std::optional<Conflicted>, StoreError>, api_sql::Error> {
        return store::conflicts::read(c, workspace, kind, id);
      });
  auto read = co_await std::move(reading);
  if (!read) co_return std::unexpected(CommandError::from_store(StoreError::database(read.error())));
  if (!*read) co_return std::unexpected(CommandError::from_store(read->error()));
  if (!**read)
    co_return std::unexpected(
        CommandError(error::CommandErrorKind::not_found, "There is no conflict on it any more."));
  co_return std::move(***read);
}

api_runtime::Future<std::expected<ConflictView, CommandError>> view(const App& app,
                                                                   DocumentKind kind,
                                                                   api_core::uuid::Uuid id) {
  auto reading = read_conflicted(app, app.store.workspace_key(), kind, id);
  auto read = co_await std::move(reading);
  if (!read) co_return std::unexpected(std::move(read.error()));
  co_return view_of(*read);
}

}  // namespace api_app::sync::conflicts
