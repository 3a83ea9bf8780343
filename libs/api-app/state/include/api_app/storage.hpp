#pragma once
// The storage facade: how commands reach collections, environments, settings, history and
// search whichever database holds them. The backend is fixed when the value is made; every
// operation takes the value first, runs the backend's operation and answers the same result type
// either way. The backends are the local store and an organisation's PostgreSQL database
// (`PgStorage`, which the running application never makes: a caller that works over an
// organisation database builds one with its pool and ids).

#include "api_app/store/store.hpp"

#include <api_store/pg_storage.hpp>
#include <api_store/sync.hpp>

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace api_app::storage {

using store::Result;
using store::Uuid;
// The organisation storage: its pool and the organisation, workspace and account it works for.
using PgStorage = api_store::PgStorage;

class Storage {
 public:
  // The local store: operations work on its current workspace.
  struct Local {
    store::Store store;
  };
  // An organisation database: every operation is one transaction of the tenancy scope.
  using Postgres = PgStorage;

  explicit Storage(Local local) : backend_(std::move(local)) {}
  explicit Storage(Postgres organisation) : backend_(std::move(organisation)) {}
  static Storage local(store::Store s) { return Storage(Local{std::move(s)}); }

  [[nodiscard]] const std::variant<Local, Postgres>& backend() const { return backend_; }

 private:
  std::variant<Local, Postgres> backend_;
};

Result<std::optional<store::Store::StoredCollection>> collection(const Storage& storage, Uuid id);
Result<std::optional<store::Store::Environment>> environment(const Storage& storage, Uuid id);
Result<std::vector<store::collections::CollectionRow>> collection_list(const Storage& storage);
Result<std::vector<store::Store::Environment>> environments(const Storage& storage);
// The new revision; refused when `revision` is not the stored one.
Result<std::int64_t> save_collection(const Storage& storage, store::Store::Collection collection,
                                     std::int64_t revision);
Result<std::int64_t> save_environment(const Storage& storage, store::Store::Environment environment);
Result<bool> delete_environment(const Storage& storage, Uuid id);
Result<std::optional<std::int64_t>> environment_revision(const Storage& storage, Uuid id);
// The new revision; refused when `revision` is not the stored one.
Result<std::int64_t> update_environment(const Storage& storage, store::Store::Environment environment,
                                        std::int64_t revision);
// Revision 1.
Result<std::int64_t> insert_collection(const Storage& storage, store::Store::Collection collection);
// Whether a row was there.
Result<bool> delete_collection(const Storage& storage, Uuid id);
Result<std::optional<api_core::time::OffsetDateTime>> collection_updated_at(const Storage& storage,
                                                                            Uuid id);
// On an organisation database: records the deletion of a live document; false, writing nothing,
// when there is none. `label` names it in a conflict ("The collection", "The environment").
Result<bool> delete_document(const PgStorage& storage, Uuid id, std::string label,
                             api_store::sync::Kind kind);

Result<std::optional<nlohmann::json>> setting(const Storage& storage, std::string key);
Result<void> set_setting(const Storage& storage, std::string key, const nlohmann::json& value);
// Every setting in one read, kept until a setting write of this process (see Store::kept_settings).
Result<std::shared_ptr<const store::SettingTexts>> kept_settings(const Storage& storage);

// At most 50 hits of each kind for an already trimmed query.
Result<std::vector<store::search::SearchHit>> search(const Storage& storage, std::string query);

// A finished send's entry, then the trim to the limits; whether the trim ran. Only a failed insert
// fails: an untrimmed history is trimmed by the next entry.
Result<bool> record_history(const Storage& storage, store::history::NewEntry entry,
                            std::uint64_t entries, std::uint64_t days);
Result<std::optional<store::history::HistoryEntry>> history_entry(const Storage& storage, Uuid id);
Result<void> trim_history(const Storage& storage, std::uint64_t entries, std::uint64_t days);
// Newest first, strictly older than `before` when given.
Result<std::vector<store::history::Summary>> history_page(const Storage& storage,
                                                         std::optional<Uuid> before,
                                                         std::int64_t limit);
Result<void> clear_history(const Storage& storage);

// One search result row as a hit owning copies of its texts.
store::search::SearchHit hit(store::search::HitKind kind, std::string_view collection_id,
                             std::string_view node_id, std::string_view name, std::string_view method,
                             std::string_view url, std::string_view path);

}  // namespace api_app::storage
