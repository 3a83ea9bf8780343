#pragma once
// Turning a destination URL and one send's `ConnectionOptions` into a connected byte stream:
// the route list, name resolution within the connect budget, connecting to each address in turn,
// and the TLS handshake for the TLS schemes. Every step opens a timeline phase with its facts and
// leaves a stopwatch mark, and every failure is one lower-case phrase naming the host, the port
// and the cause.
//
// Guarantees:
// - Each step has its own deadline of one whole connect budget: the resolution, each address's
//   connect and the handshake. No step waits longer, so a direct route to a host with n
//   addresses takes at most (n + 2) budgets. Deadlines are read from the task's clock
//   (`api_runtime::clock()`), so a test clock moves them.
// - A name lookup that outlives its deadline is abandoned, not waited for: it finishes on the
//   blocking pool and its answer is dropped.
// - Addresses and routes are tried strictly one after another, in their given order.
// - A failed connect leaves nothing open: a partial stream is closed with the error.
// - A server certificate refused only because its key matches no pin fails with the common
//   error's pinned-key case, never with a generic TLS failure, so callers can tell it apart and
//   never retry it.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "api_core/error.hpp"
#include "api_core/http/response.hpp"
#include "api_core/time.hpp"
#include "api_core/url.hpp"
#include "api_engine/timeline.hpp"
#include "api_engine/timing.hpp"
#include "api_engine/transport.hpp"
#include "api_engine/transport/options.hpp"
#include "api_engine/transport/stream.hpp"

namespace api_engine::transport::tls {
struct SessionFacts;
}  // namespace api_engine::transport::tls

namespace api_engine::transport::tcp {

template <class T>
using Async = boost::asio::awaitable<std::expected<T, api_core::error::Error>>;

// --- routes ---------------------------------------------------------------------------------------

// Straight to the destination.
struct Direct {
  friend bool operator==(const Direct&, const Direct&) = default;
};

// One way to reach a destination: directly, or through one proxy.
class Route : public std::variant<Direct, ProxySettings> {
 public:
  using variant::variant;
  bool is_direct() const { return std::holds_alternative<Direct>(*this); }
  friend bool operator==(const Route& a, const Route& b) {
    return static_cast<const variant&>(a) == static_cast<const variant&>(b);
  }
};

// In order of preference.
using Routes = std::vector<Route>;

// "{scheme}://{host}:{port}": the host as serialised (empty when none), the explicit port, else
// the scheme's well-known port, else 0.
std::string proxy_address(const api_core::url::Url& proxy);

// "DIRECT", or the proxy's `proxy_address`: the text of the `routes` fact.
std::string route_text(const Route& route);

// Whether the options name a proxy or the system proxy: without either, the one route is direct.
inline bool proxied(const ConnectionOptions& options) {
  return options.proxy || options.system_proxy;
}

// One direct route when the options are not `proxied` (no phase is recorded); otherwise the explicit proxy alone, or the system proxy's answer, inside a
// `proxy_resolution` phase.
boost::asio::awaitable<Routes> routes(const ConnectionOptions& options, const api_core::url::Url& url);

// --- values derived from the destination URL ---------------------------------------------------

// What a connect needs to know of its URL, derived once.
struct Destination {
  // The scheme is exactly https, wss, mqtts, tls or ssl.
  bool tls = false;
  // The explicit port, else the scheme's well-known one, else 443 with TLS and 80 without.
  std::uint16_t port = 0;
  // As serialised, IPv6 brackets kept: used in every message.
  std::string display_host;
  // Without one pair of enclosing brackets: resolved, matched against certificate patterns and
  // used as the default server name.
  std::string bare_host;
};

// Fails with "{url} is not a valid URL: no host" for a URL without a host.
std::expected<Destination, api_core::error::Error> destination(const api_core::url::Url& url);

// --- name resolution and connecting ---------------------------------------------------------------

// A name lookup: (bare host, port) to addresses in the resolver's order, or the resolver's own
// error text. Runs on the blocking pool and may block for as long as it likes.
using Lookup = std::function<std::expected<std::vector<SocketAddress>, std::string>(
    const std::string& host, std::uint16_t port)>;

// The system resolver (getaddrinfo, any address family, stream sockets).
Lookup system_lookup();

// The addresses of the URL's host within one budget. An IP literal gives its own address with no
// lookup and no `dns` phase.
Async<std::vector<SocketAddress>> resolve(const api_core::url::Url& url,
                                          api_core::time::Duration budget);
// The same with a lookup of the caller's choice (tests hand in a slow one).
Async<std::vector<SocketAddress>> resolve(const api_core::url::Url& url,
                                          api_core::time::Duration budget, Lookup lookup);

// An open `dns` phase with the fact `host`, or none for an IP literal (nothing to resolve).
std::optional<timeline::Span> dns_span(std::string_view bare_host);

// The distinct IP addresses, without ports or brackets, in order, joined with ", ".
std::string address_list(std::span<const SocketAddress> addresses);

// Why no address of a list could be reached: the last address's error.
struct ConnectError {
  enum class Kind : std::uint8_t {
    not_found,            // the list was empty ("no addresses")
    timed_out,            // "the connect did not complete within the budget"
    address_unavailable,  // no free local address and port to connect from
    other,                // refused, unreachable ...: the operating system's text
  };
  Kind kind = Kind::other;
  std::string text;
  const std::string& message() const { return text; }
};

// How every list of addresses is tried: strictly one after another, in the given order, each
// attempt bounded by a budget of its own (the attempt's business), the first that succeeds
// winning; otherwise the last one's error stands. An error for which `worth_another` is false
// ends the list there, as one no other address could mend.
template <class T, class E, class Item, class Attempt, class Another>
boost::asio::awaitable<std::expected<T, E>> in_turn(std::span<const Item> items, E none,
                                                    Attempt attempt, Another worth_another) {
  E last = std::move(none);
  for (const Item& item : items) {
    auto tried = co_await attempt(item);
    if (tried) co_return std::move(*tried);
    last = std::move(tried.error());
    if (!worth_another(last)) break;
  }
  co_return std::unexpected(std::move(last));
}

// A connected TCP stream to the first address that accepts within one budget each, or the last
// address's error; a `connect` phase per address tried, failed ones with an `error` fact.
boost::asio::awaitable<std::expected<std::unique_ptr<ByteStream>, ConnectError>> connect_any(
    std::span<const SocketAddress> addresses, api_core::time::Duration budget);

// --- TLS facts -----------------------------------------------------------------------------------

// Adds `server_name`, `protocol`, `cipher`, `alpn` (each when known), `resumed` and
// `client_certificate` to the `tls` phase.
void tls_facts(timeline::Span& span, const tls::SessionFacts& session,
               std::string_view server_name, bool client_certificate);

// The TLS facts of a response. `verified` holds when the host's options neither accept invalid
// certificates nor carry pins; a chain certificate that does not parse is left out.
api_core::http::message::TlsInfo describe(const tls::SessionFacts& session,
                                          std::string_view server_name, bool client_certificate,
                                          const TlsOptions& host_options);

// --- the whole connect ---------------------------------------------------------------------------

// An open connection, with the TLS facts of its handshake (none for a plain one).
struct Connection {
  std::unique_ptr<ByteStream> stream;
  std::optional<api_core::http::message::TlsInfo> tls;
};

// Tries the routes in order until one yields a stream, then shakes hands for the TLS schemes.
// `alpn`, when given, replaces the configuration's own list ("http/1.1"). Marks `dns` and
// `connect` (direct) or `connect` (proxy), then `tls`, on the stopwatch.
Async<Connection> connect_routes(Routes routes, const Outbound& outbound,
                                 timing::Stopwatch& stopwatch,
                                 std::optional<std::vector<std::string>> alpn = std::nullopt);

// The exchange of one request on an open connection, with its `Timing` (the stopwatch's marks and
// the time since its start) attached to the response.
Async<api_core::http::message::Response> timed_exchange(Connection& connection,
                                                        const Outbound& outbound,
                                                        timing::Stopwatch& stopwatch);

}  // namespace api_engine::transport::tcp

namespace api_engine::transport {

// The one way every client opens a TCP or TLS connection: routes, then `connect_routes`, with the
// caller's stopwatch.
tcp::Async<tcp::Connection> connect(const Outbound& outbound, timing::Stopwatch& stopwatch,
                                    std::optional<std::vector<std::string>> alpn = std::nullopt);

// The same for protocol clients, with a stopwatch of its own; without `alpn`, none is offered (an
// overload, not a default argument, which would make a temporary inside the caller's co_await).
tcp::Async<tcp::Connection> connect(const Outbound& outbound, std::optional<std::vector<std::string>> alpn);
tcp::Async<tcp::Connection> connect(const Outbound& outbound);

}  // namespace api_engine::transport
