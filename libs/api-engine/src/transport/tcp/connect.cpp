/*
 * Turns an outbound request into a connected byte stream, with TLS on top when the scheme asks for
 * it. `connect` gets the list of routes and hands it to `connect_routes`, which goes through them
 * until one yields a stream: a proxy route by way of `tunnel`, a direct one by way of `resolve`
 * and `connect_any`. A route that fails leaves its error behind, and the latest one is returned if
 * no route works. Lookup, connect attempt and handshake are each given the connect budget afresh,
 * so the whole can take longer than one budget. Progress goes to timeline spans and stopwatch
 * marks along the way.
 */
#include "api_engine/transport/tcp/connect.hpp"

// g++ 12 pairs asio's coroutine-frame operator new with its sized operator delete wrongly once
// the frame allocation is inlined (seen at -O1), and reports a mismatch that is not there.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api_core/text.hpp"
#include "api_engine/transport/asio_stream.hpp"
#include "api_engine/system_proxy/pac.hpp"
#include "api_engine/system_proxy/routes.hpp"
#include "api_engine/transport/tls.hpp"
#include "api_engine/transport/tunnel.hpp"
#include "api_engine/transport/tls/stream.hpp"
#include "api_runtime/channel.hpp"
#include "api_runtime/runtime.hpp"
#include "api_runtime/select.hpp"
#include "api_runtime/time.hpp"

namespace api_engine::transport::tcp {

using api_core::error::Error;
using api_core::http::timeline::FactKey;
using api_core::http::timeline::FactValue;
using api_core::http::timeline::PhaseKind;

namespace {

using Instant = std::chrono::steady_clock::time_point;

// The comparison is case-sensitive, so a scheme in capitals would not count as TLS.
bool is_tls_scheme(std::string_view scheme) {
  return scheme == "https" || scheme == "wss" || scheme == "mqtts" || scheme == "tls" ||
         scheme == "ssl";
}

// None for any other scheme, so each caller brings its own fallback: `destination` uses 443 or 80,
// `proxy_address` uses 0.
std::optional<std::uint16_t> well_known_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// now + budget on the task's clock; a budget past the clock's range waits 30 years instead.
Instant deadline_after(const api_core::time::Duration& budget) {
  const Instant now = api_runtime::clock()->now();
  constexpr auto far = std::chrono::hours(24 * 365 * 30);
  const auto headroom = Instant::max() - now;
  using Nanos = std::chrono::nanoseconds;
  const auto max_secs = std::chrono::duration_cast<std::chrono::seconds>(headroom).count();
  // The seconds are compared while still unsigned and before any conversion: a budget near the top
  // of 64 bits would overflow once turned into nanoseconds. The second check, below, catches a
  // budget whose nanoseconds part reaches the end of the range.
  if (budget.secs >= static_cast<std::uint64_t>(max_secs)) return now + far;
  const Nanos d = std::chrono::seconds(budget.secs) + Nanos(budget.nanos);
  if (d >= headroom) return now + far;
  return now + std::chrono::duration_cast<Instant::duration>(d);
}

// The address of a host that is an IP literal, without any lookup.
std::optional<SocketAddress> literal_address(std::string_view bare_host, std::uint16_t port) {
  if (bare_host.empty()) return std::nullopt;
  // A colon can only mean an IPv6 literal here, and its own colons would run into the port's
  // without brackets: "::1" with port 80 is parsed as "[::1]:80".
  if (bare_host.find(':') != std::string_view::npos)
    return SocketAddress::parse(fmt::format("[{}]:{}", bare_host, port));
  return SocketAddress::parse(fmt::format("{}:{}", bare_host, port));
}

boost::asio::ip::tcp::endpoint endpoint_of(const SocketAddress& a) {
  namespace ip = boost::asio::ip;
  if (a.is_v6()) {
    ip::address_v6::bytes_type bytes{};
    std::memcpy(bytes.data(), a.octets().data(), bytes.size());
    // The scope id has to travel along: a link-local IPv6 address (fe80::…) does not say by itself
    // which interface to use.
    return {ip::address_v6(bytes, a.scope_id()), a.port()};
  }
  ip::address_v4::bytes_type bytes{};
  std::memcpy(bytes.data(), a.octets().data(), bytes.size());
  return {ip::address_v4(bytes), a.port()};
}

using LookupResult = std::expected<std::vector<SocketAddress>, std::string>;

// Putting errno values in the system category is what lets `connect_any` compare them with a
// portable condition such as `address_not_available`.
boost::system::error_code system_error(int code) {
  return {code, boost::asio::error::get_system_category()};
}

// The outcome of a connect under way once the kernel has one; none while it is still pending.
std::optional<boost::system::error_code> connect_outcome(boost::asio::ip::tcp::socket& socket) {
  pollfd polled{socket.native_handle(), POLLOUT, 0};
  // A timeout of 0 makes this a glance that never blocks the runtime thread. A failure of `poll`
  // itself also counts as still pending.
  if (::poll(&polled, 1, 0) <= 0 || (polled.revents & (POLLOUT | POLLERR | POLLHUP)) == 0)
    return std::nullopt;
  // A failed connect makes the socket writable too, so only SO_ERROR tells success from failure.
  // Reading it clears it, so the value has to be used now; a second call would find 0.
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
    return system_error(errno);
  return error == 0 ? boost::system::error_code() : system_error(error);
}

// Opens the socket and starts its connect. A peer on this machine has usually answered by the
// time connect() returns, so its outcome is known here: the attempt then goes on at once instead
// of through the reactor's report, which hands the task to another runtime thread, and the
// deadline's timer. None while the connect is still under way.
std::optional<boost::system::error_code> start_connect(
    boost::asio::ip::tcp::socket& socket, const boost::asio::ip::tcp::endpoint& endpoint) {
  boost::system::error_code ec;
  socket.open(endpoint.protocol(), ec);
  // The raw `connect` below would block the thread until the peer answers if the socket were still
  // in blocking mode.
  if (!ec) socket.native_non_blocking(true, ec);
  if (ec) return ec;
  const auto length = static_cast<socklen_t>(endpoint.size());
  if (::connect(socket.native_handle(), endpoint.data(), length) == 0) return {};
  // An interrupted connect goes on by itself, as one in progress does.
  if (errno != EINPROGRESS && errno != EINTR) return system_error(errno);
  return connect_outcome(socket);
}

// The rest of a connect `start_connect` left under way.
api_runtime::Future<boost::system::error_code> finish_connect(
    boost::asio::ip::tcp::socket& socket) {
  // A wake-up need not mean that the connect is decided, so the wait is repeated until
  // `connect_outcome` has an answer. `as_tuple` delivers a failed or cancelled wait as a value,
  // which is returned in place of the connect's outcome.
  for (;;) {
    auto [ec] = co_await socket.async_wait(boost::asio::ip::tcp::socket::wait_write,
                                           boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return ec;
    if (auto done = connect_outcome(socket)) co_return *done;
  }
}

}  // namespace

// --- routes
// ---------------------------------------------------------------------------------------

std::string proxy_address(const api_core::url::Url& proxy) {
  const std::uint16_t port = proxy.port().value_or(well_known_port(proxy.scheme()).value_or(0));
  return fmt::format("{}://{}:{}", proxy.scheme(), proxy.host().value_or(""), port);
}

std::string route_text(const Route& route) {
  if (route.is_direct()) return "DIRECT";
  return proxy_address(std::get<ProxySettings>(route).url);
}

boost::asio::awaitable<Routes> routes(const ConnectionOptions& options, const api_core::url::Url& url) {
  // Without a proxy there is nothing to resolve, so no proxy span is begun and the one route is
  // direct.
  if (!proxied(options)) co_return Routes{Direct{}};
  timeline::Span span = timeline::begin(PhaseKind::proxy_resolution);
  span.fact(FactKey::system_proxy, FactValue::flag(!options.proxy));
  Routes list;
  // An explicit proxy wins over the system's settings and is then the only route, with no direct
  // fallback. Without one, `system_proxy` is dereferenced unchecked, so `proxied` must be true
  // only when one of the two is set.
  if (options.proxy) {
    list.emplace_back(*options.proxy);
  } else {
    list = co_await system_proxy::resolve_for_request(*options.system_proxy, url);
  }
  std::string text;
  for (const Route& route : list) {
    if (!text.empty()) text += ", ";
    text += route_text(route);
  }
  span.fact(FactKey::routes, FactValue::text(std::move(text)));
  span.end();
  co_return list;
}

// --- destination ---------------------------------------------------------------------------------

std::expected<Destination, Error> destination(const api_core::url::Url& url) {
  const auto host = url.host();
  if (!host || host->empty())
    return std::unexpected(api_core::error::InvalidUrl{url.href(), "no host"});
  Destination d;
  d.tls = is_tls_scheme(url.scheme());
  // The URL's own port comes first, then the scheme's known one, then a default by TLS: "wss"
  // gives 443 from the table, "tls" gives 443 from the last fallback.
  d.port = url.port().value_or(well_known_port(url.scheme()).value_or(d.tls ? 443 : 80));
  d.display_host = std::string(*host);
  // The brackets of an IPv6 host stay in `display_host`, which goes into messages, and come off
  // `bare_host`, which is used for lookups and as the TLS name: "[::1]" gives "::1".
  std::string_view bare = *host;
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']')
    bare = bare.substr(1, bare.size() - 2);
  d.bare_host = std::string(bare);
  return d;
}

// --- resolution ----------------------------------------------------------------------------------

Lookup system_lookup() {
  // This call blocks for as long as the system's resolver takes, so `resolve` runs it on the
  // blocking pool and not on a runtime thread.
  return [](const std::string& host, std::uint16_t port) -> LookupResult {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, `getaddrinfo` may list the same address once for each type.
    // AI_NUMERICSERV fits because the service is always a number in digits, so no service name is
    // looked up.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    // Nothing was allocated when the call fails, so leaving before `freeaddrinfo` leaks nothing.
    if (rc != 0) return std::unexpected(std::string(::gai_strerror(rc)));
    std::vector<SocketAddress> out;
    for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
      if (ai->ai_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
        std::array<std::uint8_t, 4> octets{};
        // The address bytes are already in network order and are copied as they are; the port
        // comes from the argument, which needs no byte swap.
        std::memcpy(octets.data(), &in->sin_addr, octets.size());
        out.push_back(SocketAddress::v4(octets, port));
      } else if (ai->ai_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
        std::array<std::uint8_t, 16> octets{};
        std::memcpy(octets.data(), &in6->sin6_addr, octets.size());
        out.push_back(SocketAddress::v6(octets, port, in6->sin6_scope_id));
      }
    }
    ::freeaddrinfo(found);
    // Can be empty if the entries were all of other families; `resolve` turns that into an error.
    return out;
  };
}

std::optional<timeline::Span> dns_span(std::string_view bare_host) {
  // The port plays no part in this test, so 0 will do.
  if (literal_address(bare_host, 0)) return std::nullopt;
  timeline::Span span = timeline::begin(PhaseKind::dns);
  span.fact(FactKey::host, FactValue::text(std::string(bare_host)));
  return span;
}

std::string address_list(std::span<const SocketAddress> addresses) {
  std::vector<std::string> seen;
  for (const SocketAddress& a : addresses) {
    std::string text = a.to_string();
    // Drop the port, then the brackets of an IPv6 address.
    text.erase(text.rfind(':'));
    if (a.is_v6() && text.size() >= 2) text = text.substr(1, text.size() - 2);
    if (std::find(seen.begin(), seen.end(), text) == seen.end()) seen.push_back(std::move(text));
  }
  return fmt::format("{}", fmt::join(seen, ", "));
}

Async<std::vector<SocketAddress>> resolve(const api_core::url::Url& url,
                                          api_core::time::Duration budget) {
  return resolve(url, budget, system_lookup());
}

// The lookup is a parameter, so a caller can put its own resolver in place of the system's. It is
// called on a pool thread, possibly after this coroutine has finished, so it must not rely on the
// caller's locals.
Async<std::vector<SocketAddress>> resolve(const api_core::url::Url& url,
                                          api_core::time::Duration budget, Lookup lookup) {
  auto dest = destination(url);
  if (!dest) co_return std::unexpected(std::move(dest.error()));
  // No span means that the host parsed as an address, which is what lets the branch below
  // dereference the same parse made with the real port.
  std::optional<timeline::Span> span = dns_span(dest->bare_host);
  if (!span) {
    // An IP literal is its own answer.
    co_return std::vector<SocketAddress>{*literal_address(dest->bare_host, dest->port)};
  }
  // Fixed before the job is submitted, so time spent queueing for a pool thread counts against the
  // budget too.
  const Instant when = deadline_after(budget);

  // The lookup runs on the blocking pool and answers through a one-shot channel; when the
  // deadline wins, the receiver goes away and the late answer is dropped, so no request waits
  // for a resolver that hangs. The runtime does wait for it before it ends: the answer, or the
  // sender's drop, wakes a waiter on the runtime's context.
  auto [sender, receiver] = api_runtime::oneshot<LookupResult>();
  api_runtime::BlockingPool::shared().submit(
      [sender = std::move(sender), lookup = std::move(lookup), host = dest->bare_host,
       port = dest->port, hold = api_runtime::BlockingJobHold()]() mutable {
        {
          // The inner scope destroys the sender before `hold` is released. The other way round,
          // the runtime could end while the sender still had a waiter to wake on its context.
          auto answering = std::move(sender);
          answering.send(lookup(host, port));
        }
        hold.release();
      });
  api_runtime::Sleep sleep(when);
  auto raced = co_await api_runtime::select(receiver, sleep);

  // The index follows the order of the arguments to `select`: 0 is the receiver, 1 the sleep.
  if (raced.index() == 1)
    co_return std::unexpected(api_core::error::Transport{
        fmt::format("{} did not resolve within the budget", dest->display_host)});
  // The answer has two layers: an empty optional means that the sender went away without
  // answering, while an error inside it is the resolver's own message.
  std::optional<LookupResult> answer = std::move(std::get<0>(raced));
  if (!answer)
    co_return std::unexpected(api_core::error::Transport{
        fmt::format("{} could not be resolved: {}", dest->display_host, "the lookup was lost")});
  if (!*answer)
    co_return std::unexpected(api_core::error::Transport{
        fmt::format("{} could not be resolved: {}", dest->display_host, answer->error())});
  if ((*answer)->empty())
    co_return std::unexpected(
        api_core::error::Transport{fmt::format("{} resolved to no addresses", dest->display_host)});
  span->fact(FactKey::addresses, FactValue::text(address_list(**answer)));
  span->end();
  co_return std::move(**answer);
}

// --- connecting ----------------------------------------------------------------------------------

api_runtime::Future<std::expected<std::unique_ptr<ByteStream>, ConnectError>> connect_any(
    std::span<const SocketAddress> addresses, api_core::time::Duration budget) {
  using Connected = std::expected<std::unique_ptr<ByteStream>, ConnectError>;
  // The socket goes on the plain runtime executor, not the task's: the task's executor carries
  // its local values, among them the scope's kept-connection slot, and a socket kept in that
  // slot would then keep the slot alive itself, so the connection would never close.
  const auto executor = api_runtime::base_executor(co_await boost::asio::this_coro::executor);
  // A coroutine lambda's captures live in the lambda object, not in the coroutine's frame, so
  // `in_turn` must keep the object until its attempts are done. `executor` is a local of this
  // function, which stays alive because it awaits the whole run before returning.
  auto attempt = [&executor, budget](const SocketAddress& address) -> api_runtime::Future<Connected> {
    timeline::Span span = timeline::begin(PhaseKind::connect);
    span.fact(FactKey::address, FactValue::text(address.to_string()));
    // Set inside the attempt, so each address gets the full budget and not a share of it.
    const Instant when = deadline_after(budget);
    boost::asio::ip::tcp::socket socket(executor);
    // Two layers again: the outer error means that the deadline passed, the inner code is the
    // connect's own result, and an empty code means connected.
    std::expected<boost::system::error_code, api_runtime::Elapsed> outcome;
    if (auto at_once = start_connect(socket, endpoint_of(address))) {
      // A refusal still lets the task's other work run first, as the reactor's report did: a run
      // of sends to a closed port would otherwise keep its strand, and its cancel, waiting.
      if (*at_once) co_await api_runtime::yield();
      outcome = *at_once;
    } else {
      auto finishing = finish_connect(socket);
      outcome = co_await api_runtime::deadline(when, std::move(finishing));
    }
    if (outcome && !*outcome) {
      span.end();
      co_return std::make_unique<AsioStream<boost::asio::ip::tcp::socket>>(std::move(socket));
    }
    ConnectError failed;
    if (!outcome) {
      failed = ConnectError{ConnectError::Kind::timed_out,
                            "the connect did not complete within the budget"};
    } else {
      // A missing local address or port is a condition of this machine, not of the peer, so it
      // gets its own kind and `connect_routes` words its message differently.
      const auto ec = *outcome;
      failed = ConnectError{ec == boost::system::errc::address_not_available
                                ? ConnectError::Kind::address_unavailable
                                : ConnectError::Kind::other,
                            ec.message()};
    }
    // The attempt has already failed, so an error from closing adds nothing and is dropped.
    boost::system::error_code ignored;
    socket.close(ignored);
    span.fact(FactKey::error, FactValue::text(failed.text));
    span.fail();
    co_return std::unexpected(std::move(failed));
  };
  // This is the error reported when the address list is empty.
  ConnectError none{ConnectError::Kind::not_found, "no addresses"};
  auto every = [](const ConnectError&) { return true; };
  auto tried = in_turn<std::unique_ptr<ByteStream>>(addresses, std::move(none), std::move(attempt),
                                                    every);
  co_return co_await std::move(tried);
}

Async<Connection> connect_routes(Routes routes, const Outbound& outbound,
                                 timing::Stopwatch& stopwatch,
                                 std::optional<std::vector<std::string>> alpn) {
  auto dest = destination(outbound.url);
  if (!dest) co_return std::unexpected(std::move(dest.error()));
  const ConnectionOptions& options = outbound.options;

  std::unique_ptr<ByteStream> stream;
  std::optional<Error> last;
  // The first route to give a stream ends the loop. A failure of any kind, a lookup's included,
  // moves on to the next one, so a proxy listed after DIRECT can still reach a host that this
  // machine cannot resolve.
  for (Route& route : routes) {
    if (!route.is_direct()) {
      const ProxySettings& proxy = std::get<ProxySettings>(route);
      auto tunnelled = co_await tunnel(options.connect_budget, outbound.url, dest->display_host,
                                       dest->port, proxy, options.tls);
      if (!tunnelled) {
        last = std::move(tunnelled.error());
        continue;
      }
      stopwatch.mark("connect");
      stream = std::move(*tunnelled);
      break;
    }
    std::vector<SocketAddress> addresses;
    // Addresses given in the options replace the lookup, and the connect uses the ports they
    // carry, not the URL's. An empty list counts as none given.
    if (options.addresses && !options.addresses->empty()) {
      addresses = *options.addresses;
    } else {
      auto resolved = co_await resolve(outbound.url, options.connect_budget);
      if (!resolved) {
        last = std::move(resolved.error());
        continue;
      }
      addresses = std::move(*resolved);
    }
    stopwatch.mark("dns");
    auto connected = co_await connect_any(addresses, options.connect_budget);
    if (connected) {
      stopwatch.mark("connect");
      stream = std::move(*connected);
      break;
    }
    const ConnectError& e = connected.error();
    if (e.kind == ConnectError::Kind::address_unavailable)
      last = Error(api_core::error::Transport{
          fmt::format("{} ({}), so {}:{} could not be reached",
                      "this machine has no free local port to connect from", e.text,
                      dest->display_host, dest->port)});
    else
      last = Error(api_core::error::Transport{
          fmt::format("{}:{} could not be reached: {}", dest->display_host, dest->port, e.text)});
  }
  // `last` is unset only if the route list was empty, since each failed route sets it.
  if (!stream) {
    if (last) co_return std::unexpected(std::move(*last));
    co_return std::unexpected(api_core::error::Proxy{"there is no route"});
  }
  if (!dest->tls) co_return Connection{std::move(stream), std::nullopt};

  // From here on a failure is final: the routes left in the list are not tried when the TLS
  // configuration or the handshake fails.
  timeline::Span span = timeline::begin(PhaseKind::tls);
  const TlsOptions host = options.tls.for_host(dest->bare_host, dest->port);
  const std::string server_name = host.server_name.value_or(dest->bare_host);
  auto config = tls::client_config_for(host);
  if (!config) co_return std::unexpected(std::move(config.error()));
  // The stream came from `connect_any` or a tunnel on one of its sockets; a tunnel through a
  // proxy spoken to over TLS is itself a TLS session, and this one then runs inside it.
  std::shared_ptr<const tls::ClientConfig> shared = std::move(*config);
  // A copy, because the handshake takes the name over while `server_name` is still needed for the
  // facts below.
  std::string name = server_name;
  auto handshake = tls::handshake(std::move(stream), std::move(shared), std::move(name),
                                  std::move(alpn), options.connect_budget);
  auto secured = co_await std::move(handshake);
  if (!secured) co_return std::unexpected(std::move(secured.error()));
  const bool client_certificate = host.client.has_value();
  // Read before `secured` is moved into the stream that is returned.
  const tls::SessionFacts facts = secured->facts();
  tls_facts(span, facts, server_name, client_certificate);
  auto info = describe(facts, server_name, client_certificate, host);
  span.end();
  stopwatch.mark("tls");
  co_return Connection{std::make_unique<AsioStream<tls::TlsStream>>(std::move(*secured)),
                       std::move(info)};
}

// --- TLS facts -----------------------------------------------------------------------------------

void tls_facts(timeline::Span& span, const tls::SessionFacts& session, std::string_view server_name,
               bool client_certificate) {
  span.fact(FactKey::server_name, FactValue::text(std::string(server_name)));
  // Protocol, cipher and ALPN are recorded only if the session reports them, whereas the server
  // name and the two flags are always written.
  if (session.protocol) span.fact(FactKey::protocol, FactValue::text(*session.protocol));
  if (session.cipher_suite) span.fact(FactKey::cipher, FactValue::text(*session.cipher_suite));
  if (session.alpn) span.fact(FactKey::alpn, FactValue::text(*session.alpn));
  span.fact(FactKey::resumed, FactValue::flag(session.resumed));
  span.fact(FactKey::client_certificate, FactValue::flag(client_certificate));
}

api_core::http::message::TlsInfo describe(const tls::SessionFacts& session,
                                          std::string_view server_name, bool client_certificate,
                                          const TlsOptions& host_options) {
  api_core::http::message::TlsInfo info = session.info();
  info.server_name = std::string(server_name);
  // Worked out from the options, not from the session: accepting invalid certificates or setting
  // even one pin makes it false.
  info.verified = !host_options.accept_invalid && host_options.pins.empty();
  info.client_certificate_sent = client_certificate;
  return info;
}

}  // namespace api_engine::transport::tcp

namespace api_engine::transport {

tcp::Async<tcp::Connection> connect(const Outbound& outbound, timing::Stopwatch& stopwatch,
                                    std::optional<std::vector<std::string>> alpn) {
  tcp::Routes list = co_await tcp::routes(outbound.options, outbound.url);
  co_return co_await tcp::connect_routes(std::move(list), outbound, stopwatch, std::move(alpn));
}

tcp::Async<tcp::Connection> connect(const Outbound& outbound,
                                    std::optional<std::vector<std::string>> alpn) {
  timing::Stopwatch stopwatch;
  // Awaited here and not passed on as an awaitable, because the callee holds a reference to this
  // frame's stopwatch.
  co_return co_await connect(outbound, stopwatch, std::move(alpn));
}

tcp::Async<tcp::Connection> connect(const Outbound& outbound) {
  std::optional<std::vector<std::string>> none;
  co_return co_await connect(outbound, std::move(none));
}

}  // namespace api_engine::transport
