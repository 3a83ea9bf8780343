/*
 * Gives callers one set of storage functions over two backends. Each operation asks org() for the
 * organisation storage; if there is one, the call goes to it and returns, otherwise it goes to the
 * local store. Arguments and results pass through unchanged, so revision checks, limits and errors
 * are the chosen backend's business. A new operation needs both branches, with the organisation
 * test first, because local() can't be used on organisation storage.
 */
#include "api_app/storage.hpp"

#include "storage_organisation.hpp"

#include <nlohmann/json.hpp>

namespace api_app::storage {

namespace {

// std::get throws std::bad_variant_access when the backend isn't Local, so call this only after
// org() has returned null. The reference points into the storage's own backend and must not
// outlive it.
const store::Store& local(const Storage& storage) { return std::get<Storage::Local>(storage.backend()).store; }
// The organisation storage, or null for the local store.
const PgStorage* org(const Storage& storage) { return std::get_if<Storage::Postgres>(&storage.backend()); }

}  // namespace

// The nested result keeps two cases apart: an error means the lookup failed, an empty optional
// that it gave no collection.
Result<std::optional<store::Store::StoredCollection>> collection(const Storage& storage, Uuid id) {
  if (const PgStorage* pg = org(storage)) return organisation::collection(*pg, id);
  return local(storage).collection(id);
}

Result<std::optional<store::Store::Environment>> environment(const Storage& storage, Uuid id) {
  if (const PgStorage* pg = org(storage)) return organisation::environment(*pg, id);
  return local(storage).environment(id);
}

Result<std::vector<store::collections::CollectionRow>> collection_list(const Storage& storage) {
  if (const PgStorage* pg = org(storage)) return organisation::collection_list(*pg);
  return local(storage).collections();
}

Result<std::vector<store::Store::Environment>> environments(const Storage& storage) {
  if (const PgStorage* pg = org(storage)) return organisation::environments(*pg);
  return local(storage).environment_documents();
}

// Locally this is update_collection, not an insert; new collections go through insert_collection.
// The revision is handed on as given.
Result<std::int64_t> save_collection(const Storage& storage, store::Store::Collection collection,
                                     std::int64_t revision) {
  // This branch returns, so the collection is moved from only once even though both branches move
  // it.
  if (const PgStorage* pg = org(storage)) return organisation::save_collection(*pg, std::move(collection), revision);
  return local(storage).update_collection(std::move(collection), revision);
}

// Takes no revision, so the caller has none to be compared with; update_environment is the form
// that passes one.
Result<std::int64_t> save_environment(const Storage& storage, store::Store::Environment environment) {
  if (const PgStorage* pg = org(storage)) return organisation::save_environment(*pg, std::move(environment));
  return local(storage).save_environment(std::move(environment));
}

// Organisation deletes for environments and collections share delete_document. The label and the
// Kind are separate arguments, so both must name the same sort of document.
Result<bool> delete_environment(const Storage& storage, Uuid id) {
  if (const PgStorage* pg = org(storage)) return delete_document(*pg, id, "The environment", api_store::sync::Kind::Environment);
  return local(storage).delete_environment(id);
}

Result<std::optional<std::int64_t>> environment_revision(const Storage& storage, Uuid id) {
  if (const PgStorage* pg = org(storage)) return organisation::environment_revision(*pg, id);
  return local(storage).environment_revision(id);
}

// The revision is the caller's, and environment_revision is the call here that reads one without
// the whole document. The returned number comes from the backend.
Result<std::int64_t> update_environment(const Storage& storage, store::Store::Environment environment,
                                        std::int64_t revision) {
  if (const PgStorage* pg = org(storage)) return organisation::update_environment(*pg, std::move(environment), revision);
  return local(storage).update_environment(std::move(environment), revision);
}

Result<std::int64_t> insert_collection(const Storage& storage, store::Store::Collection collection) {
  if (const PgStorage* pg = org(storage)) return organisation::insert_collection(*pg, std::move(collection));
  return local(storage).insert_collection(std::move(collection));
}

// The local store's name for this is remove_collection, unlike delete_environment, which is called
// the same on both levels.
Result<bool> delete_collection(const Storage& storage, Uuid id) {
  if (const PgStorage* pg = org(storage)) return delete_document(*pg, id, "The collection", api_store::sync::Kind::Collection);
  return local(storage).remove_collection(id);
}

Result<std::optional<api_core::time::OffsetDateTime>> collection_updated_at(const Storage& storage,
                                                                            Uuid id) {
  if (const PgStorage* pg = org(storage)) return organisation::collection_updated_at(*pg, id);
  return local(storage).collection_updated_at(id);
}

Result<std::optional<nlohmann::json>> setting(const Storage& storage, std::string key) {
  if (const PgStorage* pg = org(storage)) return organisation::setting(*pg, std::move(key));
  return local(storage).setting(std::move(key));
}

// The key is moved into the backend, while the value is only borrowed through a const reference.
Result<void> set_setting(const Storage& storage, std::string key, const nlohmann::json& value) {
  if (const PgStorage* pg = org(storage)) return organisation::set_setting(*pg, std::move(key), value);
  return local(storage).set_setting(std::move(key), value);
}

// The texts come as a shared pointer to const: holders can share one set but can't change it
// through this pointer.
Result<std::shared_ptr<const store::SettingTexts>> kept_settings(const Storage& storage) {
  if (const PgStorage* pg = org(storage)) return organisation::kept_settings(*pg);
  return local(storage).kept_settings();
}

Result<std::vector<store::search::SearchHit>> search(const Storage& storage, std::string query) {
  if (const PgStorage* pg = org(storage)) return organisation::search(*pg, std::move(query));
  return local(storage).search(std::move(query));
}

// entries and days are both plain 64-bit counts, so swapping them would still compile. Keep the
// order the same here, in trim_history and in both backends.
Result<bool> record_history(const Storage& storage, store::history::NewEntry entry,
                            std::uint64_t entries, std::uint64_t days) {
  if (const PgStorage* pg = org(storage))
    return organisation::record_history(*pg, std::move(entry), entries, days);
  return local(storage).record_history(std::move(entry), entries, days);
}

Result<std::optional<store::history::HistoryEntry>> history_entry(const Storage& storage, Uuid id) {
  if (const PgStorage* pg = org(storage)) return organisation::history_entry(*pg, id);
  return local(storage).history_entry(id);
}

// Passes the same two limits as record_history, but with no new entry to store.
Result<void> trim_history(const Storage& storage, std::uint64_t entries, std::uint64_t days) {
  if (const PgStorage* pg = org(storage)) return organisation::trim_history(*pg, entries, days);
  return local(storage).trim_history(entries, days);
}

// before is optional, so a caller can ask for a page without naming an entry. limit is signed and
// isn't checked here, so zero or a negative number reaches the backend as it is.
Result<std::vector<store::history::Summary>> history_page(const Storage& storage,
                                                         std::optional<Uuid> before,
                                                         std::int64_t limit) {
  if (const PgStorage* pg = org(storage)) return organisation::history_page(*pg, before, limit);
  return local(storage).history_page(before, limit);
}

Result<void> clear_history(const Storage& storage) {
  if (const PgStorage* pg = org(storage)) return organisation::clear_history(*pg);
  return local(storage).clear_history();
}

// Copies each view into a string of its own, so the hit stays valid after the caller's buffers are
// gone. The values are matched by position, and six neighbouring arguments have the same type, so
// a swapped pair would compile and put text in the wrong field.
store::search::SearchHit hit(store::search::HitKind kind, std::string_view collection_id,
                             std::string_view node_id, std::string_view name, std::string_view method,
                             std::string_view url, std::string_view path) {
  return {kind,
          std::string(collection_id),
          std::string(node_id),
          std::string(name),
          std::string(method),
          std::string(url),
          std::string(path)};
}

}  // namespace api_app::storage
