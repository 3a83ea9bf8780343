#pragma once
// The one idle HTTP/1.1 connection of a scope. After a response that allows it, the exchange
// loop puts its connection here; the next request to the same destination, through the same
// routes and with the same TLS policy, takes it instead of resolving, connecting and shaking
// hands again.
//
// The scope is a task-local slot (`KEPT`): the send command installs the application's slot and
// each virtual user of a performance run installs its own. Code that runs without a slot
// (collection runs, flows, requests sent from scripts) never keeps or reuses a connection.
//
// Guarantees:
// - A slot holds at most one connection; storing another closes the one before it.
// - Taking empties the slot, so two sends never share one connection.
// - A connection idle for 30 seconds or more, one whose key differs, and one that shows the end of
//   its stream, an error or bytes nobody asked for is closed when taken, never returned.
// - The slot's lock is held only while a connection is moved in or out, never across a wait;
//   nothing here waits on the network or fails.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api_core/http/response.hpp"
#include "api_core/url.hpp"
#include "api_engine/transport.hpp"
#include "api_engine/transport/h2/client.hpp"
#include "api_engine/transport/stream.hpp"
#include "api_engine/transport/tcp/connect.hpp"
#include "api_runtime/task_local.hpp"

namespace api_engine::transport::tcp {

// A connection waiting for its next request.
struct Idle {
  // `connection_key` of the requests it may carry.
  std::string key;
  // Reported again for every response it carries.
  std::optional<api_core::http::message::TlsInfo> tls;
  std::unique_ptr<ByteStream> stream;
  // On the steady clock: the connection's age goes on the timeline.
  std::chrono::steady_clock::time_point connected_at;
  // On the task's clock (`api_runtime::clock()`), against which the idle limit is measured.
  std::chrono::steady_clock::time_point kept_at;
  // Requests the connection has completed.
  std::uint32_t served = 0;
};

// An HTTP/2 connection waiting for the next call that opens its own streams on one (a gRPC call),
// its driver still running. Taking it empties the slot, as for HTTP/1.1; the connection ends
// once the last handle of it goes.
struct IdleH2 {
  std::string key;  // `connection_key` of the calls it may carry
  std::optional<api_core::http::message::TlsInfo> tls;
  h2::Handle handle;
  std::chrono::steady_clock::time_point connected_at;  // steady clock, for the timeline
  std::chrono::steady_clock::time_point kept_at;       // the task's clock, for the idle limit
  std::uint32_t served = 0;
};

// The content of a scope's slot: at most one connection of each protocol.
struct KeptSlot {
  std::mutex lock;
  std::optional<Idle> idle;
  std::optional<IdleH2> h2;
};

// The scope's slot; none outside a scope.
inline api_runtime::TaskLocal<KeptSlot> KEPT;

// How long an idle connection stays worth probing.
inline constexpr std::chrono::seconds kIdleLimit{30};

// "{scheme}://{host}:{port}" with the explicit or well-known port, "{scheme}://{host}" for a URL
// with neither (an absent host counts as empty).
std::string origin(const api_core::url::Url& url);

// 64 lower-case hex digits, the SHA-256 of the destination's origin, the routes, the fixed
// addresses and the host's TLS policy (accept-invalid, server name, pins, CA certificates, client
// identity). Equal exactly when every one of these agrees; never stored or shown.
std::string connection_key(const Outbound& outbound, const Routes& routes);

// The kept connection when it can carry a request for `key`; otherwise none, and whatever the
// slot held is closed.
std::optional<Idle> take_kept(const std::string& key);

// Keeps `idle` in the scope's slot, closing the one it replaces; closes `idle` when there is no
// slot.
void put_kept(Idle idle);

}  // namespace api_engine::transport::tcp
