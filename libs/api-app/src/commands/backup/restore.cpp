// Putting a checked backup into the current workspace. Everything that can refuse the backup runs
// before the store is touched, so a refused backup leaves the workspace as it was; the store then
// writes it in one transaction, and secret values are let go only after that commit.

#include <mutex>
#include <set>
#include <variant>

#include "api_app/commands/backup.hpp"
#include "api_app/commands/environments.hpp"
#include "api_app/jar.hpp"
#include "api_engine/cookie.hpp"
#include "api_app/secrets.hpp"
#include "api_app/storage.hpp"
#include "api_app/store/restore.hpp"
#include "api_core/json/document.hpp"
#include "api_format/credentials.hpp"
#include "api_runtime/runtime.hpp"

namespace api_app::commands::backup {

using error::CommandError;
using error::CommandErrorKind;
using api_core::vars::value::Secret;

namespace {

constexpr const char* kRestoreNotABackup =
    "This file is not a Quenlade backup. Choose the file Quenlade saved with Back up.";

// Empties the secret variables of a folder and then of its sub-folders, in their order.
template <class Node>
void empty_folder_secrets(Node& node, const std::string& owner, std::vector<EmptySecret>& out) {
  for (auto& [name, value] : node.variables) {
    if (auto* secret = std::get_if<Secret>(&value)) {
      secret->key.clear();
      out.push_back({owner, name});
    }
  }
  for (auto& folder : node.folders) empty_folder_secrets(folder, owner, out);
}

// The credentials a backup masked, of the node and of everything below it, in tree order: each
// field of an authentication, each credential header of a request, and the password of a
// request's URL, that holds "[redacted]" and so must be entered again. `owner` names the node by
// its path ("Orders / Admin / Login").
void masked_credentials(const api_core::model::auth::AuthConfig& auth, const std::string& owner,
                        std::vector<EmptySecret>& out) {
  for (const std::string_view field : api_format::credentials::masked_fields(auth))
    out.push_back({owner, std::string(field)});
}

template <class Node>
void masked_below(const Node& node, const std::string& owner, std::vector<EmptySecret>& out) {
  masked_credentials(node.auth, owner, out);
  for (const auto& folder : node.folders) masked_below(folder, owner + " / " + folder.name, out);
  for (const auto& request : node.requests) {
    const std::string at = owner + " / " + request.name;
    masked_credentials(request.auth, at, out);
    if (api_format::credentials::url_password_masked(request.request)) out.push_back({at, "URL password"});
    for (std::string& header : api_format::credentials::masked_headers(request.request.headers))
      out.push_back({at, header + " header"});
  }
}

// Nothing but the Globals environment, and that one without variables.
bool only_empty_globals(const std::vector<api_core::model::environment::Environment>& environments) {
  for (const auto& environment : environments) {
    if (environment.id != environments::kGlobalsId || !environment.variables.empty()) return false;
  }
  return true;
}

template <class T>
std::expected<nlohmann::json, CommandError> setting_value(const T& value) {
  auto out = api_core::json::to_value(value);
  if (!out) return std::unexpected(encoding(out.error()));
  return std::move(*out);
}

}  // namespace

settings::Outcome<std::vector<EmptySecret>> restore(const App& app, Archive archive, bool replace) {
  using Out = std::expected<std::vector<EmptySecret>, CommandError>;
  // Only the local store is written here; a workspace kept in an organisation's database would
  // be changed behind its server's back.
  if (!std::holds_alternative<storage::Storage::Local>(app.storage.backend())) {
    co_return Out(std::unexpect, CommandErrorKind::invalid,
                  "Backups are restored only into workspaces kept on this computer.");
  }
  if (auto broken = settings::check(archive.settings)) co_return Out(std::unexpect, *broken);

  std::vector<EmptySecret> missing;
  store::RestoreContents contents;
  for (auto& document : archive.collections) {
    auto collection = api_core::model::tree::Collection::from_document(std::move(document));
    if (!collection) {
      if (std::holds_alternative<api_core::model::format::NewerFormat>(collection.error())) {
        co_return Out(std::unexpect, CommandErrorKind::invalid,
                      api_core::model::tree::message(collection.error()));
      }
      co_return Out(std::unexpect, CommandErrorKind::invalid, kRestoreNotABackup);
    }
    empty_folder_secrets(*collection, collection->name, missing);
    masked_below(*collection, collection->name, missing);
    contents.collections.push_back(std::move(*collection));
  }

  // Held to the end: the workspace read here is the one every write below goes to.
  auto holding = app.store.hold_workspace();
  store::WorkspaceGuard guard = co_await std::move(holding);
  const api_core::uuid::Uuid workspace = app.store.workspace();

  auto reading = app.store.environment_documents();
  auto old = co_await std::move(reading);
  if (!old) co_return Out(std::unexpect, CommandError::from_store(old.error()));

  if (!replace) {
    auto listing = app.store.collections();
    auto collections = co_await std::move(listing);
    if (!collections) co_return Out(std::unexpect, CommandError::from_store(collections.error()));
    // Collections, environments, then cookies: the first one found decides.
    bool occupied = !collections->empty() || !only_empty_globals(*old);
    if (!occupied) {
      auto jar_reading = app.store.cookies(workspace);
      auto jar = co_await std::move(jar_reading);
      if (!jar) co_return Out(std::unexpect, CommandError::from_store(jar.error()));
      occupied = !jar->empty();
    }
    if (occupied) {
      co_return Out(std::unexpect, CommandErrorKind::conflict,
                    "Quenlade already has collections, environments or cookies here. Restoring "
                    "replaces them with the backup's.");
    }
  }

  std::set<std::string> kept_keys;
  for (auto& environment : archive.environments) {
    const api_core::model::environment::Environment* before = nullptr;
    for (const auto& candidate : *old) {
      if (candidate.id == environment.id) before = &candidate;
    }
    for (auto& variable : environment.variables) {
      auto* secret = std::get_if<Secret>(&variable.value);
      if (!secret) continue;
      std::optional<std::string> key;
      if (before) key = environments::secret_key(*before, variable.name);
      if (key && !key->empty()) {
        secret->key = *key;
        kept_keys.insert(*key);
      } else {
        secret->key.clear();
        missing.push_back({environment.name, variable.name});
      }
    }
  }

  std::optional<api_core::uuid::Uuid> active;
  for (const auto& environment : archive.environments) {
    if (archive.active_environment && environment.id == *archive.active_environment) {
      active = environment.id;
    }
  }

  const settings::Settings& s = archive.settings;
  auto appearance = setting_value(s.appearance);
  auto density = setting_value(s.density);
  auto layout = setting_value(s.layout);
  auto shortcuts = setting_value(s.shortcuts);
  auto requests = setting_value(s.requests);
  auto history = setting_value(s.history);
  for (auto* value : {&appearance, &density, &layout, &shortcuts, &requests, &history}) {
    if (!*value) co_return Out(std::unexpect, std::move(value->error()));
  }
  contents.settings = {
      {"appearance", std::move(*appearance)}, {"density", std::move(*density)},
      {"layout", std::move(*layout)},         {"shortcuts", std::move(*shortcuts)},
      {"requests", std::move(*requests)},     {"history", std::move(*history)},
      {"active_environment",
       active ? nlohmann::json(active->to_string()) : nlohmann::json(nullptr)},
  };
  contents.environments = archive.environments;
  contents.cookies = archive.cookies;

  auto writing = app.store.restore_backup(workspace, std::move(contents));
  auto written = co_await std::move(writing);
  if (!written) co_return Out(std::unexpect, CommandError::from_store(written.error()));

  if (archive.cookies) {
    // The jar this process sends with holds the restored cookies from now on.
    const std::lock_guard hold(app.cookies->mutex);
    app.jar_loaded->forget_stored();
    if (app.jar_loaded->workspace == workspace) {
      std::vector<api_engine::cookie::Cookie> jar;
      for (std::size_t i = 0; i < archive.cookies->size(); ++i) {
        jar.push_back(store::cookies::to_cookie((*archive.cookies)[i], i));
      }
      app.cookies->jar.restore(std::move(jar));
    }
  }

  std::vector<std::string> released;
  for (const auto& environment : *old) {
    for (const auto& variable : environment.variables) {
      const auto* secret = std::get_if<Secret>(&variable.value);
      if (secret && !secret->key.empty() && !kept_keys.contains(secret->key)) {
        released.push_back(secret->key);
      }
    }
  }
  if (!released.empty() && app.secrets) {
    // Failures are let go: the restore is committed, and an orphaned value harms nothing.
    auto job = [secrets = app.secrets, released = std::move(released)] {
      for (const auto& key : released) (void)secrets->remove(key);
    };
    auto releasing = api_runtime::spawn_blocking(std::move(job));
    co_await std::move(releasing);
  }
  co_return Out(std::move(missing));
}

}  // namespace api_app::commands::backup
