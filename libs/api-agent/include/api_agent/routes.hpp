#pragma once
// The agent's routes and the state one run of its server shares:
//   POST "/pair"          pairing with the code the application shows;
//   POST "/call/{name}"   one of the thirteen commands a paired browser may run;
//   GET  "/events"        a WebSocket carrying the events of the live sessions this browser
//                         opened through the agent.
// Every other path answers 404, a known path with another method 405 (both with empty bodies).
// The guard (guard.hpp) runs before all of them.
//
// `Served` lives for one run of the server, shared by the routes, every events socket and the
// agent's stop and revocation. Its three maps (which browser opened each session, started each
// send, and how many openings each has in progress) sit under one lock, held only for a lookup or
// an update: never across a wait, never while another lock is held.
//
// Like the guard, the handlers take and give plain data, so they are driven without sockets; the
// server (server.cpp) only moves bytes.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_agent/guard.hpp"
#include "api_agent/pairing.hpp"
#include "api_app/error.hpp"
#include "api_app/pending.hpp"
#include "api_core/uuid.hpp"
#include "api_runtime/executor.hpp"
#include "api_runtime/watch.hpp"

namespace api_app {
class App;
}
namespace api_app::sessions {
struct SessionEvent;
}
namespace api_core::model::tree {
struct Collection;
}

namespace api_agent::routes {

using api_core::uuid::Uuid;
using guard::Reply;

// The largest request body read.
inline constexpr std::size_t kBodyLimit = 64ull * 1024 * 1024;
// The subprotocol an events socket opens with; the token follows it in the list.
inline constexpr std::string_view kSubprotocol = "quenlade-agent";
// The most events held back for an opening in progress.
inline constexpr std::size_t kMostHeldEvents = 1000;
// As many as the session event broadcast holds: an event still waiting in a socket's receiver
// is never older than that.
inline constexpr std::size_t kRememberedEnded = 1024;
// The bytes of events one events socket may hold that it has not written yet (each event counted
// by its texts and a fixed share for the rest). A browser that reads slower than a session's
// burst comes gets the events late, in order; past this it loses the newest until it has caught
// up, and is told how many of each session's it lost.
inline constexpr std::size_t kEventBacklog = std::size_t{16} << 20;
inline constexpr auto kCloseLimit = std::chrono::seconds(2);

inline constexpr std::string_view kNotPaired =
    "This browser isn't paired with Quenlade on this computer. Pair it again.";
inline constexpr std::string_view kSessionNotOpen = "That session isn't open.";
inline constexpr std::string_view kPathRefused =
    "The agent sends a file the browser read, never one named by a path on this computer.";
inline constexpr std::string_view kLocalFileRefused =
    "The agent reads no file named by a path on this computer: proto files, include paths and a "
    "WSDL file stay with the Quenlade app.";
inline constexpr std::string_view kSendIdTaken = "A send with this id is already running.";
inline constexpr std::string_view kAskForUpgrade =
    "Session events come over a WebSocket; ask for an upgrade.";

class Served {
 public:
  Served(std::shared_ptr<pairing::Pairing> pairing, std::shared_ptr<const api_app::App> app,
         std::vector<std::string> origins, std::uint16_t port,
         std::size_t event_backlog = kEventBacklog);

  // The paired browser whose token this is, paired from `origin`; else the 401 reply.
  std::expected<Uuid, Reply> client(std::optional<std::string_view> token,
                                    std::string_view origin) const;
  // Whether `browser` opened `session` through the agent.
  bool owns(const Uuid& browser, const std::optional<Uuid>& session) const;

  // Once: every request is refused from now on and every events socket closes.
  void stop();
  // Every events socket looks again at its browser and the events it holds back.
  void moved();
  [[nodiscard]] bool stopping() const { return stopping_.get(); }
  [[nodiscard]] api_runtime::WatchReceiver<std::uint64_t> subscribe_changes() const {
    return changes_.subscribe();
  }

  const std::vector<std::string>& origins() const { return origins_; }
  std::uint16_t port() const { return port_; }
  // The bytes of events each events socket may hold unwritten.
  std::size_t event_backlog() const { return event_backlog_; }
  const std::shared_ptr<const api_app::App>& app() const { return app_; }
  const std::shared_ptr<pairing::Pairing>& pairing() const { return pairing_; }

  // --- the maps, each call under the lock -----------------------------------------------------
  // Also retires the entries of sessions that have ended meanwhile.
  void record_owner(const Uuid& session, const Uuid& browser);
  void forget_owners(const Uuid& browser);
  // The session ended: it leaves `owners`, and is remembered among the last kRememberedEnded
  // ended sessions only so that its last events still reach its browser.
  void retire(const Uuid& session);
  // The sessions of `browser` (all of them without one).
  std::vector<Uuid> sessions_of(const std::optional<Uuid>& browser) const;
  bool sends_for(const Uuid& send, const Uuid& browser) const;
  bool send_held(const Uuid& send) const;

  // Sorts `pending` for `browser`: what goes out now, in order; what waits for an opening in
  // progress stays in `pending` (the oldest kMostHeldEvents), everything else is dropped. A
  // session's closed event retires it.
  std::vector<api_app::sessions::SessionEvent> sort_pending(
      const Uuid& browser, std::vector<api_app::sessions::SessionEvent>& pending);
  // Whether the events of `session` go to `browser`: it opened the session, which is open or
  // among the last ended.
  bool delivers_to(const Uuid& browser, const Uuid& session) const;

 private:
  friend class Sending;
  friend class Opening;

  std::shared_ptr<pairing::Pairing> pairing_;
  std::shared_ptr<const api_app::App> app_;
  std::vector<std::string> origins_;
  std::uint16_t port_;
  std::size_t event_backlog_;
  api_runtime::Watch<bool> stopping_{false};
  api_runtime::Watch<std::uint64_t> changes_{0};

  mutable std::mutex mutex_;
  void retire_locked(const Uuid& session);

  std::map<Uuid, Uuid> owners_;            // session -> browser
  std::deque<std::pair<Uuid, Uuid>> ended_;  // the latest retired owners, oldest first
  std::map<Uuid, Uuid> sends_;             // send -> browser
  std::map<Uuid, std::uint64_t> openings_;  // browser -> openings in progress
};

// A send in flight for a browser, held from before the command runs until it ended.
class Sending {
 public:
  // None when another browser holds the id.
  static std::optional<Sending> hold(std::shared_ptr<Served> served, const Uuid& browser,
                                     const Uuid& send);
  Sending(Sending&& other) noexcept;
  Sending& operator=(Sending&&) = delete;
  ~Sending();

 private:
  Sending(std::shared_ptr<Served> served, Uuid browser, Uuid send);
  std::shared_ptr<Served> served_;
  Uuid browser_;
  Uuid send_;
};

// A session opening of a browser in progress; its end moves the change signal.
class Opening {
 public:
  static Opening hold(std::shared_ptr<Served> served, const Uuid& browser);
  Opening(Opening&& other) noexcept;
  Opening& operator=(Opening&&) = delete;
  ~Opening();

 private:
  Opening(std::shared_ptr<Served> served, Uuid browser);
  std::shared_ptr<Served> served_;
  Uuid browser_;
};

// --- the routing table --------------------------------------------------------------------------

enum class Route : std::uint8_t { pair, call, events, not_found, method_not_allowed };
struct Matched {
  Route route = Route::not_found;
  std::string name;   // the command of "/call/{name}", percent-decoded
  std::string allow;  // the path's methods, for 405
};
Matched match(std::string_view method, std::string_view target);
// The 404 or 405 answer of a match that names no route.
Reply unrouted(const Matched& matched);

// The thirteen commands a paired browser may call, compared exactly.
bool accepted(std::string_view name);

// --- reading what the browser sends -------------------------------------------------------------

// The token after the agent's subprotocol in the first Sec-WebSocket-Protocol.
std::optional<std::string> offered(const guard::Headers& headers);
// The bearer token of the first Authorization.
std::optional<std::string> bearer(const guard::Headers& headers);
// Whether the arguments' object form names a local file in a send's body.
bool names_a_path(const nlohmann::json& args);
// The member read as a UUID in any usual text form.
std::optional<Uuid> id_in(const nlohmann::json& args, std::string_view member);

// The body of a call: the arguments and the collection document sent along.
struct ReadCall {
  nlohmann::json args;
  std::optional<nlohmann::json> collection;  // a document, null read as none
};
// An empty body is the arguments {}. The failure is the reader's description of the fault.
std::expected<ReadCall, std::string> read_call(std::string_view body);

// Why a command of a paired browser may not run as given: a local file named in the decoded
// request (its body, its gRPC proto files or include paths, its SOAP WSDL) or in a request of
// the collection sent along. None when it may.
std::optional<Reply> local_file_refusal(std::string_view name, const nlohmann::json& args,
                                        const api_core::model::tree::Collection* collection);

// --- handlers -----------------------------------------------------------------------------------

Reply pair_handler(Served& served, std::string_view origin, std::string_view body);
api_runtime::Future<Reply> call_handler(std::shared_ptr<Served> served, std::string origin,
                                        std::string name, guard::Headers headers,
                                        std::string body);

// The reply of a request the guard let through from `origin`, its whole body read: the pairing,
// a call, the 404 and 405 answers, or the refusal of an events request (one that may open its
// socket is the server's; here it answers 101 with an empty body). No CORS headers yet.
api_runtime::Future<Reply> dispatch(std::shared_ptr<Served> served, std::string origin,
                                    Matched matched, guard::Head head, std::string body);
// The whole of one request without a socket: the guard, the body limit, `dispatch` and the CORS
// headers, as the server answers it.
api_runtime::Future<Reply> answer(std::shared_ptr<Served> served, guard::Head head,
                                  std::string body);

// GET "/events" up to the hand-over: the 401 or 400 reply, or the browser whose socket opens.
std::expected<Uuid, Reply> events_check(const Served& served, std::string_view origin,
                                        const guard::Head& head);
// One event as the socket sends it: {"channel": "session", "event": {...}} written compactly,
// members in name order.
std::string event_message(const api_app::sessions::SessionEvent& event);
// What tells the browser that its socket lost `missed` events where it stands in the stream:
// {"channel":"session","event":{"missed":N,"session_id":"...","type":"missed"}}, of one session,
// or without "session_id" when the lost events' sessions are not known (the socket fell behind
// the App's stream itself, which may have held other browsers' events too).
std::string missed_message(const std::optional<Uuid>& session, std::uint64_t missed);

// The status of a command's failure of `kind`.
unsigned status_of(api_app::error::CommandErrorKind kind);

// Runs a command for a paired browser: the result, or the command's failure, which is recorded
// among the App's recent errors as the window's are.
api_runtime::Future<api_app::CommandOutcome> command_bridge(std::shared_ptr<const api_app::App> app,
                                                            std::string name,
                                                            nlohmann::json args);
// Closes the sessions `browser` opened through the agent (every such session without one), one
// after another, each given at most kCloseLimit: a close that hangs holds up no stop or start.
// Sessions that already ended are skipped, without a failure, and leave `owners`.
api_runtime::Future<void> close_sessions(std::shared_ptr<Served> served,
                                         std::optional<Uuid> browser);

}  // namespace api_agent::routes
