#pragma once
// The organisation branch of every facade operation (storage.cpp picks the branch). Each is one
// transaction of the tenancy scope that commits, also after a read, before the fetched JSON is
// turned into records.
//
// Every read names the organisation itself besides the workspace or account: a database whose
// row policies are missing or off still shows no other organisation's rows.

#include "api_app/storage.hpp"

namespace api_app::storage::organisation {

Result<std::optional<store::Store::StoredCollection>> collection(const PgStorage& pg, Uuid id);
Result<std::optional<store::Store::Environment>> environment(const PgStorage& pg, Uuid id);
Result<std::vector<store::collections::CollectionRow>> collection_list(const PgStorage& pg);
Result<std::vector<store::Store::Environment>> environments(const PgStorage& pg);
Result<std::int64_t> save_collection(const PgStorage& pg, store::Store::Collection collection,
                                     std::int64_t revision);
Result<std::int64_t> save_environment(const PgStorage& pg, store::Store::Environment environment);
Result<std::optional<std::int64_t>> environment_revision(const PgStorage& pg, Uuid id);
Result<std::int64_t> update_environment(const PgStorage& pg, store::Store::Environment environment,
                                        std::int64_t revision);
Result<std::int64_t> insert_collection(const PgStorage& pg, store::Store::Collection collection);
Result<std::optional<api_core::time::OffsetDateTime>> collection_updated_at(const PgStorage& pg, Uuid id);

Result<std::optional<nlohmann::json>> setting(const PgStorage& pg, std::string key);
Result<void> set_setting(const PgStorage& pg, std::string key, const nlohmann::json& value);
Result<std::shared_ptr<const store::SettingTexts>> kept_settings(const PgStorage& pg);

Result<std::vector<store::search::SearchHit>> search(const PgStorage& pg, std::string query);

// A coroutine: the storage is its own copy.
Result<bool> record_history(PgStorage pg, store::history::NewEntry entry, std::uint64_t entries,
                            std::uint64_t days);
Result<std::optional<store::history::HistoryEntry>> history_entry(const PgStorage& pg, Uuid id);
Result<void> trim_history(const PgStorage& pg, std::uint64_t entries, std::uint64_t days);
Result<std::vector<store::history::Summary>> history_page(const PgStorage& pg, std::optional<Uuid> before,
                                                         std::int64_t limit);
Result<void> clear_history(const PgStorage& pg);

}  // namespace api_app::storage::organisation
