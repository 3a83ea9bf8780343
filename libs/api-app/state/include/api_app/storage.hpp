#pragma once
// The storage facade: how commands reach collections, environments, settings, history and
// search whichever database holds them. The backend is fixed when the value is made; every
// operation takes the value first, runs the backend's operation and answers the same result type
// either way. Only the local store is a backend so far.

#include "api_app/store/store.hpp"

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

class Storage {
 public:
  // The local store: operations work on its current workspace.
  struct Local {
    store::Store store;
  };

  explicit Storage(Local local) : backend_(std::move(local)) {}
  static Storage local(store::Store s) { return Storage(Local{std::move(s)}); }

  [[nodiscard]] const std::variant<Local>& backend() const { return backend_; }

 private:
  std::variant<Local> backend_;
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

Result<std::optional<nlohmann::json>> setting(const Storage& storage, std::string key);
Result<void> set_setting(const Storage& storage, std::string key, const nlohmann::json& value);
// Every setting in one read, kept until a setting write of this process (see Store::kept_settings).
Result<std::shared_ptr<const store::SettingTexts>> kept_settings(const Storage& storage);

// At most 50 hits of each kind for an already trimmed query.
Result<std::vector<store::search::SearchHit>> search(const Storage& storage, std::string query);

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
