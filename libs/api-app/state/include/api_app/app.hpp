#pragma once
// The application state every command body works on. `App::with_opener` builds it once at
// start-up; the shell keeps it for the process's whole life and lends it to every command.
// Members are in the order they are released. Shared members are reference-counted handles:
// copies of an App share them, and each one that can change carries its own lock or is
// internally synchronised, so no one ever locks the App itself. Copying is cheap.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "api_app/storage.hpp"
#include "api_app/store/store.hpp"

namespace api_core::model::tree {
struct Collection;
}
namespace api_engine::cookie {
struct GuardedCookieJar;
}
namespace api_engine::pipeline {
struct Pipeline;
struct CertificateStore;
}  // namespace api_engine::pipeline
namespace api_app::secrets {
class SecretStore;
class SecretFile;
}
namespace api_app::secrets::providers {
class Managers;
}
namespace api_app::crypto {
class Held;
}
namespace api_app::reporting::usage {
class Reporting;
}
namespace api_app::policy {
struct Policy;
}
namespace api_app::update {
struct UpdateEvent;
class Updates;
}
namespace api_app::sync {
struct SyncEvent;
struct Engine;
}
namespace api_app::sessions {
class Sessions;
}
namespace api_app::commands::runs {
class Runs;
}
namespace api_app::commands::flows {
class Flows;
}
namespace api_app::commands::mocks {
class Mocks;
}
namespace api_app::commands::account {
class Cloud;
}
namespace api_app::commands::perf {
class Perfs;
}
namespace api_runtime {
template <class T>
class Broadcast;
template <class T>
class BroadcastReceiver;
}  // namespace api_runtime
namespace api_app::commands::files {
class Saved;
}
namespace api_app::commands::send {
class InFlight;
}
namespace api_app::commands::body {
class Bodies;
}
namespace api_app::commands::soap {
class Descriptions;
}
namespace api_app::commands::graphql {
class Schemas;
}
namespace api_app::commands::grpc {
class Descriptions;
}
namespace api_app::commands::support {
class RecentErrors;
}
namespace api_app::agent {
class LocalAgent;
}

namespace api_app {

class Clock;
class SaveDialog;
class UrlOpener;
struct IdleSlot;
struct JarLoaded;
struct CertificatesLoaded;

class App {
 public:
  // Builds every member from its initial state around the opened store, the secret store and
  // the URL opener. Does no input or output.
  static App with_opener(store::Store store, std::shared_ptr<secrets::SecretStore> secrets,
                         std::shared_ptr<const UrlOpener> opener);

  // A second App sharing every shared member; texts and paths copied.
  App clone_shallow() const { return *this; }
  // A copy whose `collection` is `collection`, in a new shared handle.
  App with_collection(api_core::model::tree::Collection collection) const;
  // A receiver of the update progress events sent from now on (include api_runtime/broadcast.hpp
  // and api_app/update/event.hpp to use it).
  api_runtime::BroadcastReceiver<update::UpdateEvent> subscribe_updates() const;
  // A receiver of the sync events sent from now on (include api_app/sync/event.hpp).
  api_runtime::BroadcastReceiver<sync::SyncEvent> subscribe_sync() const;

  store::Store store;
  // The storage facade, in its local form over a second handle on the same store.
  storage::Storage storage;
  std::shared_ptr<secrets::SecretStore> secrets;
  // Present exactly when the passphrase-protected secret file is the store in use: then the same
  // object as `secrets` (include api_app/secret_file.hpp).
  std::shared_ptr<secrets::SecretFile> secret_file;
  // The secret managers' transport and the values fetched from them in the last minute (include
  // api_app/secrets/providers.hpp).
  std::shared_ptr<secrets::providers::Managers> managers;
  // The shared-secret state of the signed-in account: the cached device key, when rotation work
  // was last fetched, and the generation of shared-environment changes (include
  // api_app/crypto/held.hpp).
  std::shared_ptr<crypto::Held> held;
  // The send template; every send starts from a copy.
  std::shared_ptr<const api_engine::pipeline::Pipeline> pipeline;
  std::shared_ptr<api_engine::cookie::GuardedCookieJar> cookies;
  // The workspace the jar was last loaded for; guarded by the jar's lock.
  std::shared_ptr<JarLoaded> jar_loaded;
  std::shared_ptr<api_engine::pipeline::CertificateStore> certificates;
  // What `certificates` was loaded for (include api_app/certificates_loaded.hpp).
  std::shared_ptr<CertificatesLoaded> certificates_loaded;
  std::shared_ptr<IdleSlot> idle;
  // The running sends by send id, for `cancel`.
  std::shared_ptr<commands::send::InFlight> in_flight;
  // The last spooled response bodies, by history id; their files go with the last App copy.
  std::shared_ptr<commands::body::Bodies> bodies;
  // The operations of described WSDLs, for `soap_describe`.
  std::shared_ptr<commands::soap::Descriptions> soap_descriptions;
  // The schemas of introspected GraphQL servers, for `graphql_schema`.
  std::shared_ptr<commands::graphql::Schemas> schemas;
  // The descriptions of gRPC services, for `grpc_describe`.
  std::shared_ptr<commands::grpc::Descriptions> grpc_descriptions;
  // The registries of long-running work; each owns the stream of its events, and the event
  // bridge subscribes to it (include the registry's header to use it).
  std::shared_ptr<const commands::runs::Runs> runs;
  std::shared_ptr<const commands::flows::Flows> flows;
  std::shared_ptr<const commands::mocks::Mocks> mocks;
  std::shared_ptr<const commands::perf::Perfs> perfs;
  // The organisation server's account state: the held access token and the transport.
  std::shared_ptr<commands::account::Cloud> cloud;
  std::shared_ptr<const sessions::Sessions> sessions;
  // None until the shell sets it.
  std::shared_ptr<const SaveDialog> dialog;
  // The paths saved in this process, the only ones file_reveal shows.
  std::shared_ptr<commands::files::Saved> saved;
  // The folder that holds the database; empty when the store path has no directory part.
  std::filesystem::path data_dir;
  std::shared_ptr<const UrlOpener> opener;
  // The start-up failure; none when the store opened normally. Set once, never cleared.
  std::optional<std::string> startup_error;
  std::shared_ptr<reporting::usage::Reporting> reporting;
  // The last failed commands, for support diagnostics; memory only.
  std::shared_ptr<commands::support::RecentErrors> recent_errors;
  std::shared_ptr<const Clock> clock;
  // A collection that came with the call instead of from the store.
  std::shared_ptr<const api_core::model::tree::Collection> collection;
  std::shared_ptr<const policy::Policy> policy;
  // The update source and the kept offer (include api_app/update/updates.hpp).
  std::shared_ptr<update::Updates> updates;
  // Holds 64 events for a slow subscriber.
  std::shared_ptr<const api_runtime::Broadcast<update::UpdateEvent>> update_events;
  // Holds 256 events for a slow subscriber.
  std::shared_ptr<const api_runtime::Broadcast<sync::SyncEvent>> sync_events;
  // The sync engine over `sync_events` (include api_app/sync/engine.hpp); a sync task's copy of
  // the App holds one that cannot follow.
  std::shared_ptr<const sync::Engine> sync_engine;
  // The browser agent (include api_app/agent.hpp); none until the shell sets it.
  std::shared_ptr<const agent::LocalAgent> agent;

 private:
  explicit App(store::Store s) : store(s), storage(storage::Storage::local(std::move(s))) {}
};

}  // namespace api_app
