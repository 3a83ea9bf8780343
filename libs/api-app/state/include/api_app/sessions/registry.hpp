#pragma once
// The registry of open live sessions: every session's transcript while it is open, its outlet,
// the secret values to keep out of what it shows, and one broadcast stream of session events.
//
// Invariants:
// - A session is open from the moment it is put into `Shared::live` (and its opened event is
//   emitted) until `Shared::take` removes it. Exactly one party takes it out, the session's pump
//   or a close command, and that party alone `finish`es it: one closed event and one history
//   entry per session, whoever races.
// - Locks: the `live` map's mutex is held only for a look-up, an insert or a removal; a `Live`'s
//   `secrets` and `transcript` mutexes are never held together (recording copies the secrets
//   first). An event is emitted under the transcript lock, so one session's events reach every
//   listener in transcript order. No lock is held across a network wait or a store write.
// - Every text a session shows (events, transcript, history, errors) has its secret values
//   replaced by "[redacted]".
// - The session's workspace hold is released with the last holder of its `Live`, so the
//   workspace cannot be switched while any session lives.

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_app/clock.hpp"
#include "api_app/sessions/connector.hpp"
#include "api_app/sessions/events.hpp"
#include "api_app/store/store.hpp"
#include "api_core/model/exchange.hpp"
#include "api_core/protocol/transcript.hpp"
#include "api_core/uuid.hpp"
#include "api_core/vars/store.hpp"
#include "api_runtime/broadcast.hpp"
#include "api_runtime/watch.hpp"
#include "api_script/context/scopes.hpp"

namespace api_app::sessions {

using api_core::uuid::Uuid;

// Slots of the session event channel; a listener further behind loses the oldest events.
inline constexpr std::size_t kEventSlots = 1024;

using Events = api_runtime::Broadcast<SessionEvent>;

// The facts of a session's history entry, fixed when it opened.
struct HistoryFacts {
  // The request as it was sent (URL and headers as assembled, scrubbed).
  api_core::http::message::Request request;
  // The request as authored, with the collection and request ids when it came from one.
  api_core::model::exchange::AuthoredRequest authored;
  std::optional<std::string> environment_name;
};

// One open session; shared between the registry, its pump and running commands.
struct Live {
  HistoryFacts facts;
  api_core::time::OffsetDateTime started_at;
  std::unique_ptr<Outlet> outlet;

  std::mutex transcript_mutex;
  api_core::protocol::Transcript transcript;  // guarded by transcript_mutex
  // Message events published so far, the `seq` of the next event; guarded by transcript_mutex,
  // under which events are emitted, so the numbers reach every listener in order.
  std::uint64_t messages = 0;

  std::mutex secrets_mutex;
  std::vector<std::string> secrets;  // guarded by secrets_mutex

  // What resolves `{{name}}` in messages sent later.
  api_script::context::Scopes scopes;
  std::shared_ptr<const api_core::vars::store::SecretSource> secret_source;

  store::WorkspaceGuard workspace_hold;

  // Never set: it closes when the Live goes, which tells the session's pump, waiting on the
  // connection, that the session has ended and it is to let go of the connection's stream.
  api_runtime::Watch<bool> lives{true};
  // Hands the memory the session used back once its last user is gone: held by the pump until
  // it ends and by a close command until its history trim is done, whichever comes last (see
  // `Shared::insert`).
  std::shared_ptr<const void> memory;

  // A copy of the secret list, taken under its lock.
  [[nodiscard]] std::vector<std::string> secret_values();
  // Appends each value not yet in the list, under its lock.
  void add_secrets(const std::vector<std::string>& values);
};

using LivePtr = std::shared_ptr<Live>;

// One transcript entry to record: a message or a note.
using Entry = std::variant<api_core::protocol::Message, std::string>;

class Shared : public std::enable_shared_from_this<Shared> {
 public:
  Shared(store::Store store, std::shared_ptr<const Clock> clock);

  // Sends to every listener; dropped when there is none. Never waits.
  std::size_t emit(SessionEvent event) const;
  // Puts the session in and emits its opened event with the transcript's target. Gives the
  // session its `memory` hand-back: once the last copy goes, the store's connections let go of
  // their cached pages and the allocator gives its free pages back, on the blocking pool.
  void insert(const Uuid& id, LivePtr live) const;
  [[nodiscard]] LivePtr find(const Uuid& id) const;
  // Removes the session; none when it is not registered.
  [[nodiscard]] LivePtr take(const Uuid& id) const;
  // The ids of all open sessions.
  [[nodiscard]] std::vector<Uuid> ids() const;
  // Records one entry, redacted, and emits its event; dropped once the transcript has ended.
  void record(const Uuid& id, Live& live, Entry entry) const;

  [[nodiscard]] api_runtime::BroadcastReceiver<SessionEvent> subscribe() const;
  [[nodiscard]] const store::Store& store() const { return store_; }
  [[nodiscard]] api_core::time::OffsetDateTime now() const { return clock_->now(); }

 private:
  Events events_;
  store::Store store_;
  std::shared_ptr<const Clock> clock_;
  mutable std::mutex live_mutex_;
  mutable std::map<Uuid, LivePtr> live_;  // guarded by live_mutex_
};

// The registry of the application state; built once, with its connectors.
class Sessions {
 public:
  Sessions(store::Store store, std::shared_ptr<const Clock> clock);

  // Builder step: an entry already under `protocol` is replaced.
  Sessions& with_connector(std::string protocol, std::shared_ptr<const Connector> connector);
  [[nodiscard]] std::shared_ptr<const Connector> connector(std::string_view protocol) const;

  // A listener that gets every event sent after this call.
  [[nodiscard]] api_runtime::BroadcastReceiver<SessionEvent> subscribe() const {
    return shared_->subscribe();
  }
  // How many listeners got it (0: nobody listens and it is dropped).
  std::size_t publish(SessionEvent event) const { return shared_->emit(std::move(event)); }

  [[nodiscard]] const std::shared_ptr<Shared>& shared() const { return shared_; }

 private:
  std::map<std::string, std::shared_ptr<const Connector>, std::less<>> connectors_;
  std::shared_ptr<Shared> shared_;
};

// The task of one open session: records what the connection task sends up until it closes the
// session or its stream ends ("The connection closed."); stops without a trace once the session
// was taken out by a close command, as soon as its Live is gone, without waiting for the
// connection to send or end: the connection's stream and what waits in it go with the pump.
api_runtime::Future<void> pump(std::shared_ptr<Shared> shared, Uuid id, InboundStream inbound);

// Ends a session already taken out of the map: transcript ended and redacted, one history entry
// written, the closed event emitted (whether or not the write succeeded). Gives the write's result.
api_runtime::Future<std::expected<void, store::StoreError>> finish(std::shared_ptr<Shared> shared,
                                                                   Uuid id, LivePtr live,
                                                                   std::string reason);

}  // namespace api_app::sessions
