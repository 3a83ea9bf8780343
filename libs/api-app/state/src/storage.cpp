#include "api_app/storage.hpp"

#include <nlohmann/json.hpp>

namespace api_app::storage {

namespace {

const store::Store& local(const Storage& storage) { return std::get<Storage::Local>(storage.backend()).store; }

}  // namespace

Result<std::optional<store::Store::StoredCollection>> collection(const Storage& storage, Uuid id) {
  return local(storage).collection(id);
}

Result<std::optional<store::Store::Environment>> environment(const Storage& storage, Uuid id) {
  return local(storage).environment(id);
}

Result<std::vector<store::collections::CollectionRow>> collection_list(const Storage& storage) {
  return local(storage).collections();
}

Result<std::vector<store::Store::Environment>> environments(const Storage& storage) {
  return local(storage).environment_documents();
}

Result<std::int64_t> save_collection(const Storage& storage, store::Store::Collection collection,
                                     std::int64_t revision) {
  return local(storage).update_collection(std::move(collection), revision);
}

Result<std::int64_t> save_environment(const Storage& storage, store::Store::Environment environment) {
  return local(storage).save_environment(std::move(environment));
}

Result<bool> delete_environment(const Storage& storage, Uuid id) {
  return local(storage).delete_environment(id);
}

Result<std::optional<std::int64_t>> environment_revision(const Storage& storage, Uuid id) {
  return local(storage).environment_revision(id);
}

Result<std::int64_t> update_environment(const Storage& storage, store::Store::Environment environment,
                                        std::int64_t revision) {
  return local(storage).update_environment(std::move(environment), revision);
}

Result<std::int64_t> insert_collection(const Storage& storage, store::Store::Collection collection) {
  return local(storage).insert_collection(std::move(collection));
}

Result<bool> delete_collection(const Storage& storage, Uuid id) {
  return local(storage).remove_collection(id);
}

Result<std::optional<api_core::time::OffsetDateTime>> collection_updated_at(const Storage& storage,
                                                                            Uuid id) {
  return local(storage).collection_updated_at(id);
}

Result<std::optional<nlohmann::json>> setting(const Storage& storage, std::string key) {
  return local(storage).setting(std::move(key));
}

Result<void> set_setting(const Storage& storage, std::string key, const nlohmann::json& value) {
  return local(storage).set_setting(std::move(key), value);
}

Result<std::shared_ptr<const store::SettingTexts>> kept_settings(const Storage& storage) {
  return local(storage).kept_settings();
}

Result<std::vector<store::search::SearchHit>> search(const Storage& storage, std::string query) {
  return local(storage).search(std::move(query));
}

Result<std::optional<store::history::HistoryEntry>> history_entry(const Storage& storage, Uuid id) {
  return local(storage).history_entry(id);
}

Result<void> trim_history(const Storage& storage, std::uint64_t entries, std::uint64_t days) {
  return local(storage).trim_history(entries, days);
}

Result<std::vector<store::history::Summary>> history_page(const Storage& storage,
                                                         std::optional<Uuid> before,
                                                         std::int64_t limit) {
  return local(storage).history_page(before, limit);
}

Result<void> clear_history(const Storage& storage) { return local(storage).clear_history(); }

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
