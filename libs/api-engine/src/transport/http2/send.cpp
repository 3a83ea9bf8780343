/*
 * Carries requests over HTTP/2: it finds or opens a connection, runs each request on a stream of
 * its own, and collects the response. send shares a connection through the Slot it is given, while
 * connect_kept and keep pass one through tcp::KEPT; exchange uses a handle its caller already has.
 * New connections come from connect_along, which tries the routes in turn, adds TLS if asked, and
 * starts the driver as a separate task. exchange_prepared then writes, waits and downloads.
 * Failures travel as returned errors, and the stopwatch is marked as each stage completes.
 */
#include "api_engine/transport/http2/send.hpp"

// g++ 12 pairs asio's coroutine-frame operator new with its sized operator delete wrongly once
// the frame allocation is inlined (seen at -O1), and reports a mismatch that is not there.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <charconv>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "api_core/text.hpp"
#include "api_engine/timeline.hpp"
#include "api_engine/transport/asio_stream.hpp"
#include "api_engine/transport/duration_text.hpp"
#include "api_engine/transport/http2/prepare.hpp"
#include "api_engine/transport/spool.hpp"
#include "api_engine/transport/tcp/connect.hpp"
#include "api_engine/transport/tcp/kept.hpp"
#include "api_engine/transport/tls.hpp"
#include "api_engine/transport/tunnel.hpp"
#include "api_engine/transport/tls/stream.hpp"
#include "api_runtime/executor.hpp"
#include "api_runtime/sync.hpp"
#include "api_runtime/task.hpp"
#include "api_runtime/time.hpp"

namespace api_engine::transport::http2 {

using api_core::error::Error;
using api_core::http::message::Response;
using api_core::http::message::TlsInfo;
using api_core::http::timeline::FactKey;
using api_core::http::timeline::FactValue;
using api_core::http::timeline::PhaseKind;

// Holds the one connection that sends given the same slot can share. Hold lock while touching
// connection: send keeps it even while a new connection opens, so sends arriving together wait for
// that one instead of opening several.
class Slot {
 public:
  api_runtime::Mutex lock;
  std::optional<Connection> connection;
};

std::shared_ptr<Slot> new_slot() {
  return std::make_shared<Slot>();
}

namespace {

Error failure(std::string text) {
  return api_core::error::Transport{std::move(text)};
}

// `now` plus `limit`; past the clock's range, 30 years from now.
api_runtime::Clock_time deadline_after(const api_core::time::Duration& limit) {
  const auto now = api_runtime::clock()->now();
  const auto far = now + std::chrono::hours(24 * 365 * 30);
  using Ticks = api_runtime::Duration;
  const auto headroom = api_runtime::Clock_time::max() - now;
  // The limit is compared in whole seconds before it is converted, because turning a huge secs
  // into clock ticks could overflow. The later test of span catches nanos that tip a nearly full
  // limit over. An ordinary limit of 2 s and 500,000,000 ns gives now plus 2.5 s.
  const auto max_secs = std::chrono::duration_cast<std::chrono::seconds>(headroom).count();
  if (limit.secs >= static_cast<std::uint64_t>(max_secs)) return far;
  const Ticks span = std::chrono::duration_cast<Ticks>(std::chrono::seconds(limit.secs) +
                                                       std::chrono::nanoseconds(limit.nanos));
  if (span >= headroom) return far;
  return now + span;
}

// Turns off the socket's delay of small writes where the concrete stream type gives access to a
// socket. Other stream types are left as they are, and errors are ignored because the option
// affects latency, not correctness.
void set_no_delay(ByteStream& stream) {
  boost::system::error_code ignored;
  if (auto* plain = dynamic_cast<AsioStream<boost::asio::ip::tcp::socket>*>(&stream)) {
    plain->get().set_option(boost::asio::ip::tcp::no_delay(true), ignored);
  } else if (auto* secured = dynamic_cast<AsioStream<tls::TlsStream>*>(&stream)) {
    secured->get().socket().set_option(boost::asio::ip::tcp::no_delay(true), ignored);
  }
}

std::string authority_of(const api_core::url::Url& url) {
  std::string text(url.host().value_or(""));
  if (url.port()) text += fmt::format(":{}", *url.port());
  return text;
}

h2::RequestHead request_head(const Prepared& prepared) {
  h2::RequestHead head;
  head.method = prepared.method;
  head.scheme = prepared.uri.scheme();
  head.authority = authority_of(prepared.uri);
  head.path = prepared.uri.path();
  // The path of an http or https request must not be empty in HTTP/2. An empty path with the query
  // "a=1" becomes "/?a=1".
  if (head.path.empty()) head.path = "/";
  if (const auto query = prepared.uri.query()) head.path += fmt::format("?{}", *query);
  head.headers = prepared.headers;
  return head;
}

// Each distinct name once, in the order of its first appearance, with all its values together.
std::expected<api_core::http::headers::Headers, Error> response_headers(
    const std::vector<std::pair<std::string, std::string>>& fields) {
  using api_core::http::headers::HeaderName;
  using api_core::http::headers::HeaderValue;
  // A vector keeps the order in which names first appear. The fields a:1, b:2, a:3 come out as
  // a:1, a:3, b:2.
  std::vector<std::pair<HeaderName, std::vector<HeaderValue>>> grouped;
  for (const auto& [raw_name, raw_value] : fields) {
    auto name = HeaderName::try_from(raw_name);
    // An unusable name costs only that field, whereas an unusable value below fails the whole
    // response.
    if (!name) continue;
    auto value = HeaderValue::from_bytes(std::vector<std::uint8_t>(raw_value.begin(), raw_value.end()));
    if (!value) return std::unexpected(failure(value.error().message()));
    auto at = std::find_if(grouped.begin(), grouped.end(), [&](const auto& entry) {
      return entry.first.as_str() == name->as_str();
    });
    if (at == grouped.end()) {
      grouped.emplace_back(std::move(*name), std::vector<HeaderValue>{});
      // emplace_back may move the storage and invalidate `at`, so the iterator is taken afresh
      // from the new end.
      at = std::prev(grouped.end());
    }
    at->second.push_back(std::move(*value));
  }
  api_core::http::headers::Headers headers;
  for (auto& [name, values] : grouped)
    for (auto& value : values) headers.append(name, std::move(value));
  return headers;
}

// The Content-Length the response declared, when it declared exactly one that reads as a number.
std::optional<std::uint64_t> declared_length(
    const std::vector<std::pair<std::string, std::string>>& fields) {
  std::optional<std::uint64_t> length;
  for (const auto& [name, value] : fields) {
    if (name != "content-length") continue;
    std::uint64_t n = 0;
    const auto parsed = std::from_chars(value.data(), value.data() + value.size(), n);
    // A second Content-Length gives no answer even if it equals the first. The pointer test
    // rejects text with a tail, such as "12abc", and the error code covers empty text and numbers
    // beyond 64 bits.
    if (length || parsed.ec != std::errc{} || parsed.ptr != value.data() + value.size())
      return std::nullopt;
    length = n;
  }
  return length;
}

// DNS and TCP of a direct route; the caller races the whole against the connect budget.
api_runtime::Future<std::expected<std::unique_ptr<ByteStream>, Error>> direct_route(
    const Endpoint& target, const ConnectionOptions& options, std::string_view authority,
    timing::Stopwatch& stopwatch) {
  const auto unreachable = [&](std::string_view why) {
    return std::unexpected(failure(fmt::format("could not reach {}: {}", authority, why)));
  };
  std::vector<SocketAddress> addresses;
  // Addresses given in the options replace the lookup; an empty list counts as none given. The
  // "dns" mark is set on both paths, so the stage shows up either way.
  if (options.addresses && !options.addresses->empty()) {
    addresses = *options.addresses;
  } else {
    // The budget is the caller's; this lookup's own limit only has to be no shorter.
    auto resolved = co_await tcp::resolve(target.url, options.connect_budget);
    if (!resolved) {
      const auto* transport = resolved.error().get_if<api_core::error::Transport>();
      co_return unreachable(transport ? transport->detail : resolved.error().message());
    }
    addresses = std::move(*resolved);
  }
  stopwatch.mark("dns");
  // A lookup can succeed and still yield nothing, which is reported here in its own words.
  if (addresses.empty()) co_return unreachable("could not resolve to any address");
  auto connected = co_await tcp::connect_any(addresses, options.connect_budget);
  if (!connected) co_return unreachable(connected.error().text);
  stopwatch.mark("connect");
  co_return std::move(*connected);
}

Error not_h2(std::string_view authority) {
  return failure(fmt::format("{} did not agree to HTTP/2 during the TLS handshake", authority));
}

// The handshake's failure in the words of an HTTP/2 connection.
Error handshake_error(const Error& error, std::string_view authority,
                      std::string_view server_name) {
  const auto* tls_error = error.get_if<api_core::error::Tls>();
  if (!tls_error) return error;
  std::string_view text = tls_error->detail;
  // OpenSSL's name for the no_application_protocol alert.
  if (text.find("no application protocol") != std::string_view::npos) return not_h2(authority);
  const std::string_view unusable = "the server name is not usable: ";
  const std::string_view failed = "the handshake failed: ";
  if (text.starts_with(unusable)) {
    text.remove_prefix(unusable.size());
    return api_core::error::Tls{fmt::format("{} is not a valid server name: {}", server_name, text)};
  }
  if (text.starts_with(failed)) {
    // "the handshake failed: X" becomes "the TLS handshake failed: X".
    text.remove_prefix(failed.size());
    return api_core::error::Tls{fmt::format("the TLS handshake failed: {}", text)};
  }
  return error;
}

// The TLS handshake for "h2" alone, inside the connect budget, with the facts it established.
api_runtime::Future<std::expected<std::pair<std::unique_ptr<ByteStream>, TlsInfo>, Error>> secure(
    std::unique_ptr<ByteStream> stream, const Endpoint& target, const ConnectionOptions& options,
    std::string_view authority) {
  timeline::Span span = timeline::begin(PhaseKind::tls);
  const TlsOptions host = options.tls.for_host(target.host, target.port);
  // The configured server name wins over the target's host, and the same name is used for the
  // handshake, the recorded facts and the error texts.
  const std::string server_name = host.server_name.value_or(target.host);
  auto config = tls::client_config_for(host);
  if (!config) co_return std::unexpected(std::move(config.error()));
  // A tunnel through a proxy spoken to over TLS is itself a TLS session; this one runs inside it.
  std::shared_ptr<const tls::ClientConfig> shared = std::move(*config);
  // in_place passes 1 and "h2" to the vector's count-and-value constructor, which makes a list
  // with one entry.
  std::optional<std::vector<std::string>> alpn(std::in_place, 1, "h2");
  std::string name = server_name;
  auto handshake = tls::handshake(std::move(stream), std::move(shared), std::move(name),
                                  std::move(alpn), options.connect_budget);
  auto secured = co_await std::move(handshake);
  if (!secured) co_return std::unexpected(handshake_error(secured.error(), authority, server_name));
  // Read before the session is moved into the stream that is returned below.
  const tls::SessionFacts session = secured->facts();
  // A server may complete the handshake without choosing a protocol. An empty alpn differs from
  // "h2" as well, so that case is refused too.
  if (session.alpn != std::optional<std::string>("h2")) co_return std::unexpected(not_h2(authority));
  const bool client_certificate = host.client.has_value();
  tcp::tls_facts(span, session, server_name, client_certificate);
  TlsInfo info = tcp::describe(session, server_name, client_certificate, host);
  span.end();
  co_return std::pair{std::unique_ptr<ByteStream>(
                          std::make_unique<AsioStream<tls::TlsStream>>(std::move(*secured))),
                      std::move(info)};
}

// `facts` is the response's own copy: a send hands over the one it took from the slot.
Async<Response> exchange_prepared(const Outbound& outbound, const Prepared& prepared,
                                  const h2::Handle& handle, std::optional<TlsInfo> facts,
                                  timing::Stopwatch& stopwatch) {
  // Each stage derives a new deadline from this limit. With 30 s, sending the body, waiting for
  // the head and receiving the body may each take up to 30 s.
  const api_core::time::Duration& limit = outbound.options.timeout;
  timeline::Span write_phase = timeline::begin(PhaseKind::request_write);
  write_phase.fact(FactKey::protocol, FactValue::text("HTTP/2"));
  write_phase.fact(FactKey::body_bytes, FactValue::bytes(prepared.body_length));

  const bool has_body = !outbound.body.empty();
  // The second argument says whether the head also ends the stream, which holds exactly when no
  // body follows.
  auto opened = handle.open(request_head(prepared), !has_body);
  if (!opened) {
    co_return std::unexpected(
        failure(fmt::format("the request could not be sent: {}", opened.error().text)));
  }
  h2::Stream stream = std::move(*opened);
  write_phase.fact(FactKey::stream_id, FactValue::count(static_cast<std::uint64_t>(stream.id())));
  // A client's streams are numbered 1, 3, 5 and so on, so an id above 1 means that the connection
  // has carried an earlier request.
  write_phase.fact(FactKey::multiplexed, FactValue::flag(stream.id() > 1));

  if (has_body) {
    const std::span<const std::uint8_t> body(
        reinterpret_cast<const std::uint8_t*>(outbound.body.data()), outbound.body.size());
    // A peer that never opens its window must not hold the send for ever.
    auto sent = co_await stream.send_body(body, deadline_after(limit));
    if (!sent) {
      // The deadline and the closed stream have messages of their own; only the remaining failures
      // show the stream's error text.
      if (sent.error().elapsed)
        co_return std::unexpected(failure(
            fmt::format("the request body was not accepted within {}", short_duration(limit))));
      if (sent.error().closed)
        co_return std::unexpected(failure("the stream closed before the body was sent"));
      co_return std::unexpected(
          failure(fmt::format("the request body could not be sent: {}", sent.error().text)));
    }
  }
  write_phase.end();
  stopwatch.mark("request_sent");

  timeline::Span wait_phase = timeline::begin(PhaseKind::server_wait);
  auto head = co_await stream.head(deadline_after(limit));
  if (!head) {
    if (head.error().elapsed) co_return std::unexpected(failure("the request timed out"));
    co_return std::unexpected(
        failure(fmt::format("the response did not arrive: {}", head.error().text)));
  }
  wait_phase.end();
  stopwatch.mark("first_byte");

  timeline::Span download_phase = timeline::begin(PhaseKind::download);
  spool::Sink sink(outbound.options.spool_dir, outbound.options.spool_threshold);
  // The declared length is only an advance notice to the sink. The size limit below goes by the
  // bytes that really arrived.
  if (const auto length = declared_length(head->headers)) sink.expect(*length);
  // Set once for the whole body, not for each chunk, so a peer sending a few bytes at a time
  // cannot keep extending it.
  const auto body_deadline = deadline_after(limit);
  const auto clock = api_runtime::clock();
  const auto too_slow = [&] {
    return failure(fmt::format("the response body did not arrive within {}", short_duration(limit)));
  };
  // Reused for every chunk: it trades storage with the stream's own buffer.
  std::vector<std::uint8_t> chunk;
  for (;;) {
    auto next = co_await stream.chunk(chunk, body_deadline);
    if (!next) {
      if (next.error().elapsed) co_return std::unexpected(too_slow());
      co_return std::unexpected(
          failure(fmt::format("the response body failed: {}", next.error().text)));
    }
    // A false value marks the end of the body, as distinct from an error.
    if (!*next) break;
    if (auto pushed = sink.push(chunk); !pushed) co_return std::unexpected(std::move(pushed.error()));
    // The chunk is released to the stream only after the sink has accepted it, so release keeps
    // pace with storing.
    stream.release(chunk.size());
    // Checked after the push, against the running total: with a limit of 1,000 bytes, a body of
    // exactly 1,000 passes and one of 1,001 fails. Without a limit the test is skipped.
    if (const auto& max = outbound.options.max_response_bytes; max && sink.total() > *max)
      co_return std::unexpected(failure(fmt::format("the response is larger than {} bytes", *max)));
    // Chunks that are ready at once need no waiting, so the deadline is also tested here; a steady
    // run of them cannot carry the loop past it.
    if (clock->now() >= body_deadline) co_return std::unexpected(too_slow());
  }

  Response response;
  response.status = head->status;
  // HTTP/2 sends a status code without a reason phrase, so the text comes from the local table and
  // is empty for codes not listed there.
  response.status_text = std::string(reason_phrase(response.status));
  response.protocol = api_core::http::message::WireProtocol::http2;
  response.http2 = true;
  auto headers = response_headers(head->headers);
  if (!headers) co_return std::unexpected(std::move(headers.error()));
  response.headers = std::move(*headers);

  download_phase.fact(FactKey::frames, FactValue::count(stream.chunks_received()));
  download_phase.fact(FactKey::decoded_bytes, FactValue::bytes(sink.total()));
  // Only the first Content-Encoding value goes into the facts.
  for (const auto& header : response.headers) {
    if (api_core::http::headers::names_match(header.name.as_str(), "content-encoding")) {
      download_phase.fact(FactKey::encoding, FactValue::text(header.value.to_text()));
      break;
    }
  }
  download_phase.fact(FactKey::spooled, FactValue::flag(sink.spooled()));
  if (sink.total() > 0) response.body = sink.take_body();
  download_phase.end();
  stopwatch.mark("transfer");
  response.tls = std::move(facts);
  co_return response;
}

}  // namespace

// Splits an authority into the parts a connection needs. "[::1]:8443" gives host "::1" and port
// 8443; with no port, 443 is used for TLS and 80 otherwise. The brackets are stripped from host
// alone, and the URL stays as parsed.
std::expected<Endpoint, Error> endpoint(bool tls, std::string_view authority) {
  const std::string scheme = tls ? "https" : "http";
  auto url = api_core::url::Url::parse(fmt::format("{}://{}/", scheme, authority));
  if (!url) {
    return std::unexpected(
        failure(fmt::format("{} is not an authority: {}", authority, url.error().reason())));
  }
  Endpoint out;
  std::string_view host = url->host().value_or("");
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  // `host` is a view tied to the URL, so it must be copied before the URL is moved away below.
  out.host = std::string(host);
  out.port = url->port().value_or(tls ? 443 : 80);
  out.url = std::move(*url);
  return out;
}

namespace {

// The connection for `target` along `routes`, in their order. Awaited at once by its callers,
// whose frames hold what it refers to.
Async<Opened> connect_along(const Outbound& outbound, const Endpoint& target, const tcp::Routes& routes,
                            std::string_view authority, bool tls, timing::Stopwatch& stopwatch) {
  const ConnectionOptions& options = outbound.options;
  std::unique_ptr<ByteStream> stream;
  std::optional<Error> last;
  // The first route that yields a stream ends the loop. Each failed route overwrites `last`, so
  // when all fail the caller sees the final route's error.
  for (const tcp::Route& route : routes) {
    if (!route.is_direct()) {
      // The tunnel is handed the connect budget itself, while the direct route is put under a
      // deadline by this function.
      auto tunnelled = co_await tunnel(options.connect_budget, target.url, target.host,
                                       target.port, std::get<ProxySettings>(route), options.tls);
      if (!tunnelled) {
        last = std::move(tunnelled.error());
        continue;
      }
      stopwatch.mark("connect");
      stream = std::move(*tunnelled);
      break;
    }
    auto connecting = direct_route(target, options, authority, stopwatch);
    auto direct = co_await api_runtime::deadline(deadline_after(options.connect_budget), std::move(connecting));
    // There are two layers of result: the outer one is empty when the budget ran out, and the
    // inner one holds what direct_route returned.
    if (!direct) {
      last = failure(fmt::format("connecting to {} timed out", authority));
      continue;
    }
    if (!*direct) {
      last = std::move(direct->error());
      continue;
    }
    stream = std::move(**direct);
    break;
  }
  if (!stream) {
    // Each failed route leaves an error, so `last` is empty only when there were no routes at all.
    if (last) co_return std::unexpected(std::move(*last));
    co_return std::unexpected(api_core::error::Proxy{"there is no route"});
  }
  // Done while the stream is still the one the route produced, before TLS wraps it.
  set_no_delay(*stream);

  std::optional<TlsInfo> facts;
  if (tls) {
    // From here on a failure is final: a TLS or HTTP/2 handshake that fails does not go back to
    // try the next route.
    auto secured = co_await secure(std::move(stream), target, options, authority);
    if (!secured) co_return std::unexpected(std::move(secured.error()));
    stream = std::move(secured->first);
    facts = std::move(secured->second);
    stopwatch.mark("tls");
  }

  // A 1 MiB stream window as announced; the connection's own window stays at the protocol's
  // 65,535 bytes, as peers of this client are told to expect.
  auto shaken = co_await h2::handshake(std::move(stream), h2::Config{1'048'576});
  if (!shaken)
    co_return std::unexpected(
        failure(fmt::format("the HTTP/2 handshake failed: {}", shaken.error().text)));
  // The driver runs without this task's local values: it outlives the task, and nothing it
  // does belongs on this send's timeline. It does share the task's strand: the send that opened
  // the connection is the one that uses it, and handing frames between the two then wakes no
  // other thread.
  const auto executor = co_await boost::asio::this_coro::executor;
  // target gives a null pointer when the executor holds some other type; the driver is then
  // spawned on the base executor instead.
  if (const auto* task = executor.target<api_runtime::TaskExecutor>()) {
    boost::asio::co_spawn(api_runtime::TaskExecutor(task->inner(), nullptr),
                          std::move(shaken->driver), boost::asio::detached);
  } else {
    (void)api_runtime::spawn(api_runtime::base_executor(executor), std::move(shaken->driver));
  }
  co_return Opened{std::move(shaken->handle), std::move(facts)};
}

}  // namespace

Async<Opened> connect(const Outbound& outbound, std::string_view authority, bool tls,
                      timing::Stopwatch& stopwatch) {
  auto target = endpoint(tls, authority);
  if (!target) co_return std::unexpected(std::move(target.error()));
  const tcp::Routes routes = co_await tcp::routes(outbound.options, target->url);
  // connect_along takes the target and routes by reference. Awaiting it within this statement
  // keeps both alive in this frame until it is done.
  co_return co_await connect_along(outbound, *target, routes, authority, tls, stopwatch);
}

// Like connect, but first tries the idle connection in tcp::KEPT. Without a slot there the key
// stays empty, and keep later declines a connection whose key is empty.
Async<KeptOpened> connect_kept(const Outbound& outbound, std::string_view authority, bool tls,
                               timing::Stopwatch& stopwatch) {
  auto target = endpoint(tls, authority);
  if (!target) co_return std::unexpected(std::move(target.error()));
  const tcp::Routes routes = co_await tcp::routes(outbound.options, target->url);
  KeptOpened out;
  if (const std::shared_ptr<tcp::KeptSlot> slot = tcp::KEPT.get()) {
    // The key is made from an Outbound filled with just the URL, the options and the routes beside
    // it, so a request's method, headers and body do not affect reuse.
    Outbound keyed;
    keyed.url = target->url;
    keyed.options = outbound.options;
    out.key = tcp::connection_key(keyed, routes);
    std::optional<tcp::IdleH2> idle;
    {
      std::lock_guard guard(slot->lock);
      // Taking the connection out under the lock gives it a single owner, so two callers cannot
      // pick up the same one. If it proves unsuitable it is not put back, and it is let go before
      // a new one is opened.
      idle = std::exchange(slot->h2, std::nullopt);
    }
    // A clock reading earlier than `kept_at` counts as fresh.
    const auto now = api_runtime::clock()->now();
    const bool stale = idle && now > idle->kept_at && now - idle->kept_at >= tcp::kIdleLimit;
    // Every condition must hold: the same key, a handle that still works, and an idle time below
    // the limit. Exactly kIdleLimit already counts as stale.
    if (idle && idle->key == out.key && idle->handle.usable() && !stale) {
      timeline::reused_connection(idle->tls.has_value(), idle->connected_at, idle->served);
      // No lookup or connecting happens here; the marks give a reused connection the same stages
      // as a new one. "tls" is marked only if the connection has TLS facts.
      stopwatch.mark("dns");
      stopwatch.mark("connect");
      if (idle->tls) stopwatch.mark("tls");
      out.opened = Opened{std::move(idle->handle), std::move(idle->tls)};
      out.connected_at = idle->connected_at;
      out.served = idle->served + 1;
      co_return out;
    }
  }
  auto opened = co_await connect_along(outbound, *target, routes, authority, tls, stopwatch);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  out.opened = std::move(*opened);
  // This is a steady_clock reading, unlike kept_at, which comes from the runtime's clock. Idle
  // time is measured from kept_at alone.
  out.connected_at = std::chrono::steady_clock::now();
  co_return out;
}

// Takes ownership of the connection and stores it as the slot's idle one, replacing what was
// there, since a slot has room for one. A connection with an empty key or an unusable handle is
// simply dropped.
void keep(KeptOpened connection) {
  if (connection.key.empty() || !connection.opened.handle.usable()) return;
  const std::shared_ptr<tcp::KeptSlot> slot = tcp::KEPT.get();
  if (!slot) return;
  tcp::IdleH2 idle{std::move(connection.key), std::move(connection.opened.facts),
                   std::move(connection.opened.handle), connection.connected_at,
                   api_runtime::clock()->now(), connection.served};
  // Declared ahead of the locked block so that it is destroyed after the guard.
  std::optional<tcp::IdleH2> replaced;
  {
    std::lock_guard guard(slot->lock);
    replaced = std::exchange(slot->h2, std::move(idle));
  }
  // The one replaced is let go outside the lock: its last handle may end its connection.
}

// Runs one request on an existing connection. The prepared form lives in this frame and is passed
// by reference, so the exchange is awaited here; the facts are copied, leaving the caller's own
// untouched.
Async<Response> exchange(const Outbound& outbound, const h2::Handle& handle,
                         const std::optional<TlsInfo>& facts, timing::Stopwatch& stopwatch) {
  auto prepared = prepare(outbound);
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  auto exchanging = exchange_prepared(outbound, *prepared, handle, facts, stopwatch);
  co_return co_await std::move(exchanging);
}

Async<Response> send(const Outbound& outbound, std::string_view authority, bool tls,
                     const std::shared_ptr<Slot>& slot, timing::Stopwatch& stopwatch) {
  // A request that cannot go out fails before any connection is made.
  auto prepared = prepare(outbound);
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));

  // Declared outside the block so that both outlast the lock.
  h2::Handle handle;
  std::optional<TlsInfo> facts;
  {
    auto guard = co_await slot->lock.lock();
    std::optional<Connection>& held = slot->connection;
    if (held && held->authority == authority) {
      timeline::reused_connection(held->facts.has_value(), held->connected_at,
                                  static_cast<std::uint32_t>(held->served));
      stopwatch.mark("dns");
      stopwatch.mark("connect");
      if (held->facts) stopwatch.mark("tls");
      ++held->served;
      // A copy, so the slot keeps its own handle for later sends.
      handle = held->handle;
      facts = held->facts;
    } else {
      auto opened = co_await connect(outbound, authority, tls, stopwatch);
      // A failed attempt returns before the slot is assigned, so what it held stays in place.
      if (!opened) co_return std::unexpected(std::move(opened.error()));
      // Replaces a connection to another authority if there was one; exchanges still running on it
      // hold handles of their own. The final 1 counts the present request. Handle and facts are
      // copied here because the originals are moved out just after.
      held = Connection{std::string(authority), opened->facts, std::chrono::steady_clock::now(),
                        opened->handle, 1};
      handle = std::move(opened->handle);
      facts = std::move(opened->facts);
    }
  }
  // The lock has been released by now, so other sends can run their streams on the same connection
  // while this one is in progress.
  auto exchanging = exchange_prepared(outbound, *prepared, handle, std::move(facts), stopwatch);
  co_return co_await std::move(exchanging);
}

}  // namespace api_engine::transport::http2
