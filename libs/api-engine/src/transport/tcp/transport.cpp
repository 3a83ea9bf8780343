#include "api_engine/transport/tcp/transport.hpp"

// g++ 12 pairs asio's coroutine-frame operator new with its sized operator delete wrongly once
// the frame allocation is inlined (seen at -O1), and reports a mismatch that is not there.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api_core/base64.hpp"
#include "api_core/text.hpp"
#include "api_core/time.hpp"
#include "api_engine/auth.hpp"
#include "api_engine/auth/digest.hpp"
#include "api_engine/dump.hpp"
#include "api_engine/transport/ntlm.hpp"
#include "api_engine/transport/tcp/ntlm.hpp"
#include "api_engine/pipeline/cookies.hpp"
#include "api_engine/timeline.hpp"
#include "api_engine/transport/http1/request.hpp"
#include "api_engine/transport/http2/send.hpp"
#include "api_engine/transport/tcp/connect.hpp"
#include "api_engine/transport/tcp/exchange.hpp"
#include "api_engine/transport/tcp/kept.hpp"
#include "api_runtime/time.hpp"

namespace api_engine::transport::tcp {

using api_core::error::Error;
using api_core::http::message::Response;
using api_core::http::timeline::FactKey;
using api_core::http::timeline::FactValue;
using api_core::http::timeline::PhaseKind;

namespace {

template <class T>
using Result = std::expected<T, Error>;

void remove_header(Outbound& outbound, std::string_view name) {
  std::erase_if(outbound.headers, [&](const auto& header) {
    return api_core::text::equals_ignoring_ascii_case(header.first, name);
  });
}

// Headers that carry a credential for the origin they were written for; they do not follow a
// redirect to another origin.
constexpr std::string_view kCredentialHeaders[] = {"authorization", "apikey",       "api-key",
                                                   "x-api-key",     "x-auth-token", "cookie"};

std::optional<std::string> first_header(const Response& response, std::string_view name) {
  for (const auto& header : response.headers)
    if (api_core::text::equals_ignoring_ascii_case(header.name.as_str(), name))
      return header.value.to_text();
  return std::nullopt;
}

std::chrono::steady_clock::duration to_chrono(const api_core::time::Duration& d) {
  // Retry delays are capped by the policy's maximum (seconds, not centuries).
  return std::chrono::seconds(d.secs) + std::chrono::nanoseconds(d.nanos);
}

// Errors that a repeat cannot mend.
bool never_retried(const Error& error) {
  namespace e = api_core::error;
  return error.get_if<e::PinMismatch>() || error.get_if<e::ProxyRefused>() ||
         error.get_if<e::Denied>() || error.get_if<e::Invalid>() ||
         error.get_if<e::AuthorizationRefused>();
}

// One attempt's connection: kept or new, with what `put_kept` needs to keep it again.
struct Carrier {
  Connection connection;
  std::chrono::steady_clock::time_point connected_at;
  std::uint32_t served = 0;
  bool reused = false;
};

api_runtime::Future<Result<Carrier>> open_new(Routes routes, const Outbound& outbound,
                                              timing::Stopwatch& stopwatch) {
  std::optional<std::vector<std::string>> no_alpn;
  auto connected =
      co_await connect_routes(std::move(routes), outbound, stopwatch, std::move(no_alpn));
  if (!connected) co_return std::unexpected(std::move(connected.error()));
  co_return Carrier{std::move(*connected), std::chrono::steady_clock::now(), 0, false};
}

// Answers a Digest challenge: the 401's cookies are stored and the answer carries the jar's
// cookies for it, on a connection of its own. Its outcome is the attempt's.
api_runtime::Future<Result<Response>> answer_digest(const TcpTransport& transport,
                                                    const Outbound& challenged,
                                                    const Response& unauthorized, Outbound answer,
                                                    timing::Stopwatch& stopwatch,
                                                    Capture& capture) {
  timeline::Span challenge = timeline::begin(PhaseKind::challenge);
  challenge.fact(FactKey::scheme, FactValue::text("Digest"));
  transport.absorb_cookies(challenged, unauthorized);
  transport.attach_cookies(answer);
  Routes route_list = co_await routes(answer.options, answer.url);
  auto opened = co_await open_new(std::move(route_list), answer, stopwatch);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  ExchangeFlags flags;
  auto response = co_await exchange(*opened->connection.stream, answer, stopwatch, capture, flags);
  if (!response) co_return std::unexpected(std::move(response.error()));
  response->timing = stopwatch.timing(stopwatch.elapsed());
  response->tls = std::move(opened->connection.tls);
  challenge.end();
  co_return std::move(*response);
}

std::vector<std::string> authenticate_values(const Response& response) {
  std::vector<std::string> values;
  for (const auto& header : response.headers)
    if (api_core::text::equals_ignoring_ascii_case(header.name.as_str(), "www-authenticate"))
      values.push_back(header.value.to_text());
  return values;
}

// NEGOTIATE, CHALLENGE and AUTHENTICATE on one new connection, which is never kept: NTLM
// authenticates the connection, not the request.
api_runtime::Future<Result<Response>> ntlm_handshake(const Outbound& outbound,
                                                     timing::Stopwatch& stopwatch,
                                                     Capture& capture) {
  Routes route_list = co_await routes(outbound.options, outbound.url);
  auto opened = co_await open_new(std::move(route_list), outbound, stopwatch);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  Connection& connection = opened->connection;

  const std::string negotiate_value = fmt::format(
      "NTLM {}", api_core::base64::encode(std::string_view(
                     reinterpret_cast<const char*>(NEGOTIATE.data()), NEGOTIATE.size())));
  auto first = with_authorization(outbound, negotiate_value);
  if (!first) co_return std::unexpected(std::move(first.error()));
  ExchangeFlags flags;
  auto response = co_await exchange(*connection.stream, *first, stopwatch, capture, flags);
  if (!response) co_return std::unexpected(std::move(response.error()));
  response->timing = stopwatch.timing(stopwatch.elapsed());
  response->tls = connection.tls;
  if (response->status != 401) co_return std::move(*response);
  const std::vector<std::string> values = authenticate_values(*response);
  const std::optional<std::string> token = ntlm_challenge(values);
  if (!token) co_return std::move(*response);

  const std::optional<std::string> connection_header = first_header(*response, "connection");
  if (connection_header &&
      api_core::text::equals_ignoring_ascii_case(api_core::text::trim_white_space(*connection_header),
                                                 "close")) {
    co_return std::unexpected(api_core::error::Transport{
        "the server closed the connection after its NTLM challenge, so the answer could not be "
        "sent"});
  }
  response->body.discard_spool();
  auto decoded = api_core::base64::decode(api_core::text::trim_white_space(*token));
  if (!decoded) {
    co_return std::unexpected(
        api_core::error::Transport{ntlm::challenge_not_base64(decoded.error().message())});
  }
  const std::span<const std::uint8_t> challenge_bytes(
      reinterpret_cast<const std::uint8_t*>(decoded->data()), decoded->size());
  auto challenge = ntlm::read_challenge(challenge_bytes);
  if (!challenge) co_return std::unexpected(std::move(challenge.error()));
  auto client = ntlm::client_challenge();
  if (!client) co_return std::unexpected(std::move(client.error()));
  const std::vector<std::uint8_t> message =
      ntlm::authenticate(*challenge, *outbound.options.ntlm, *client, ntlm::filetime_now());
  auto answer = with_authorization(
      outbound, fmt::format("NTLM {}", api_core::base64::encode(std::string_view(
                                          reinterpret_cast<const char*>(message.data()),
                                          message.size()))));
  if (!answer) co_return std::unexpected(std::move(answer.error()));

  timeline::Span phase = timeline::begin(PhaseKind::challenge);
  phase.fact(FactKey::scheme, FactValue::text("NTLM"));
  flags = ExchangeFlags{};
  auto authenticated = co_await exchange(*connection.stream, *answer, stopwatch, capture, flags);
  if (!authenticated) co_return std::unexpected(std::move(authenticated.error()));
  authenticated->timing = stopwatch.timing(stopwatch.elapsed());
  authenticated->tls = connection.tls;
  phase.end();
  co_return std::move(*authenticated);
}

// Finds or opens a connection, runs the exchange, repeats it once on a new connection when a
// kept one turns out to be stale, answers a Digest challenge, and keeps the connection when the
// response allows.
api_runtime::Future<Result<Response>> one_attempt(const TcpTransport& transport,
                                                  Outbound& outbound, timing::Stopwatch& stopwatch,
                                                  Capture& capture) {
  if (outbound.options.ntlm) co_return co_await ntlm_handshake(outbound, stopwatch, capture);
  // Without a proxy the one route is direct: no resolution to run, and no list to make for it.
  static const Routes kDirectOnly{Direct{}};
  const bool through_proxy = proxied(outbound.options);
  Routes resolved;
  if (through_proxy) {
    auto resolving = routes(outbound.options, outbound.url);
    resolved = co_await std::move(resolving);
  }
  const Routes& route_list = through_proxy ? resolved : kDirectOnly;
  std::string key = connection_key(outbound, route_list);

  std::optional<Carrier> carrier;
  if (std::optional<Idle> kept = take_kept(key)) {
    timeline::reused_connection(kept->tls.has_value(), kept->connected_at, kept->served);
    carrier = Carrier{Connection{std::move(kept->stream), std::move(kept->tls)}, kept->connected_at,
                      kept->served, true};
  } else {
    Routes first = route_list;
    auto opened = co_await open_new(std::move(first), outbound, stopwatch);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    carrier = std::move(*opened);
  }

  const std::size_t request_mark = capture.request.bytes.size();
  ExchangeFlags flags;
  auto response =
      co_await exchange(*carrier->connection.stream, outbound, stopwatch, capture, flags);

  // A kept connection the server had already given up on: the request goes once more on a new
  // connection, when it either never fully left or may safely be sent twice.
  if (!response && carrier->reused &&
      (flags.write_failed ||
       (flags.closed_early && retry::RetryPolicy::is_retryable_method(outbound.method)))) {
    carrier.reset();
    stopwatch = timing::Stopwatch();
    capture.request.cut_to(request_mark);
    Routes again = route_list;
    auto opened = co_await open_new(std::move(again), outbound, stopwatch);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    carrier = std::move(*opened);
    flags = ExchangeFlags{};
    response = co_await exchange(*carrier->connection.stream, outbound, stopwatch, capture, flags);
  }
  if (!response) co_return std::unexpected(std::move(response.error()));

  response->timing = stopwatch.timing(stopwatch.elapsed());
  response->tls = carrier->connection.tls;

  auto retry = digest_retry(outbound, *response);
  if (!retry) co_return std::unexpected(std::move(retry.error()));
  if (*retry) {
    carrier.reset();
    response->body.discard_spool();
    Response unauthorized = std::move(*response);
    Outbound answer = std::move(**retry);
    co_return co_await answer_digest(transport, outbound, unauthorized, std::move(answer),
                                     stopwatch, capture);
  }

  if (flags.keep_alive && !flags.surplus && !asks_close(outbound)) {
    put_kept(Idle{std::move(key), std::move(carrier->connection.tls),
                  std::move(carrier->connection.stream), carrier->connected_at,
                  api_runtime::now(), carrier->served + 1});
  }
  co_return std::move(*response);
}

// HTTP/2: one connection for the request and its Digest answer; no redirects, no retries, no
// NTLM, and the transport's cookie jar is neither read nor written.
api_runtime::Future<Result<Response>> send_http2(Outbound outbound) {
  const std::string authority = outbound.authority();
  const bool tls = outbound.url.scheme() == "https";
  const std::shared_ptr<http2::Slot> slot = http2::new_slot();
  timing::Stopwatch stopwatch;
  std::optional<Outbound> kept;
  if (outbound.options.digest) kept = outbound;
  auto first = co_await http2::send(outbound, authority, tls, slot, stopwatch);
  if (!first) co_return std::unexpected(std::move(first.error()));
  Response response = std::move(*first);
  if (kept) {
    auto retry = digest_retry(*kept, response);
    if (!retry) co_return std::unexpected(std::move(retry.error()));
    if (*retry) {
      timeline::Span challenge = timeline::begin(PhaseKind::challenge);
      challenge.fact(FactKey::scheme, FactValue::text("Digest"));
      response.body.discard_spool();
      auto answered = co_await http2::send(**retry, authority, tls, slot, stopwatch);
      if (!answered) co_return std::unexpected(std::move(answered.error()));
      challenge.end();
      response = std::move(*answered);
    }
  }
  response.timing = stopwatch.timing(stopwatch.elapsed());
  response.attempts = 1;
  co_return response;
}

}  // namespace

// --- one exchange with its timing
// ------------------------------------------------------------------

api_runtime::Future<Result<Response>> timed_exchange(Connection& connection,
                                                     const Outbound& outbound,
                                                     timing::Stopwatch& stopwatch) {
  Capture capture = Capture::for_send(false);
  ExchangeFlags flags;
  auto response = co_await exchange(*connection.stream, outbound, stopwatch, capture, flags);
  if (!response) co_return std::unexpected(std::move(response.error()));
  response->timing = stopwatch.timing(stopwatch.elapsed());
  co_return std::move(*response);
}

// --- challenges ----------------------------------------------------------------------------------

std::expected<std::optional<Outbound>, Error> digest_retry(const Outbound& outbound,
                                                           const Response& response) {
  const auto& credentials = outbound.options.digest;
  if (!credentials || response.status != 401) return std::nullopt;
  std::optional<auth::DigestChallenge> chosen;
  for (const auto& header : response.headers) {
    if (!api_core::text::equals_ignoring_ascii_case(header.name.as_str(), "www-authenticate"))
      continue;
    auto parsed = auth::DigestChallenge::parse(header.value.to_text());
    if (!parsed) continue;
    if (!chosen || auth::digest_algorithm_rank(parsed->algorithm) >=
                       auth::digest_algorithm_rank(chosen->algorithm)) {
      chosen = std::move(parsed);
    }
  }
  if (!chosen) return std::nullopt;
  auto answer =
      auth::digest_response(credentials->username, credentials->password, outbound, *chosen);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto retried = with_authorization(outbound, *answer);
  if (!retried) return std::unexpected(std::move(retried.error()));
  return std::optional<Outbound>(std::move(*retried));
}

std::expected<Outbound, Error> with_authorization(const Outbound& outbound,
                                                  std::string_view value) {
  Outbound copy = outbound;
  // Replaces every Authorization header in place of the first; refuses control characters
  // without echoing the value.
  if (auto set = auth::set_header(copy, "Authorization", value); !set)
    return std::unexpected(std::move(set.error()));
  return copy;
}

std::optional<std::string> ntlm_challenge(std::span<const std::string> values) {
  for (const std::string& value : values) {
    if (value.empty()) continue;
    // The first Unicode white space ends the scheme word.
    std::size_t at = 0;
    for (; at < value.size(); ++at)
      if (api_core::text::trim_white_space(value.substr(at, 1)).empty()) break;
    if (at == value.size() || at != 4) continue;
    if (!api_core::text::equals_ignoring_ascii_case(std::string_view(value).substr(0, 4), "NTLM"))
      continue;
    const std::string_view token = api_core::text::trim_white_space(std::string_view(value).substr(at));
    if (!token.empty()) return std::string(token);
  }
  return std::nullopt;
}

// --- the transport
// ---------------------------------------------------------------------------------

TcpTransport::TcpTransport() : jar_(std::make_shared<cookie::GuardedCookieJar>()) {}

TcpTransport::TcpTransport(cookie::SharedCookieJar jar)
    : jar_(jar ? std::move(jar) : std::make_shared<cookie::GuardedCookieJar>()) {}

std::string TcpTransport::describe() const {
  return "tcp";
}

boost::asio::awaitable<Result<Response>> TcpTransport::send(Outbound outbound) const {
  return send_hops(std::move(outbound), *this);
}

void TcpTransport::attach_cookies(Outbound& outbound) const {
  pipeline::attach_hop_cookies(*jar_, outbound, api_core::time::OffsetDateTime::now_utc());
}

void TcpTransport::absorb_cookies(const Outbound& outbound, const Response& response) const {
  // Most responses set no cookie: they need neither the time nor the jar's lock, which every
  // task sending through this transport takes.
  const bool sets_cookie = std::ranges::any_of(response.headers, [](const auto& header) {
    return api_core::text::equals_ignoring_ascii_case(header.name.as_str(), "set-cookie");
  });
  if (!outbound.options.cookies || !sets_cookie) return;
  pipeline::absorb_hop_cookies(*jar_, outbound, response.headers,
                               api_core::time::OffsetDateTime::now_utc());
}

// --- hops ----------------------------------------------------------------------------------------

boost::asio::awaitable<Result<Response>> send_hops(Outbound outbound, TcpTransport transport) {
  switch (outbound.options.http_version) {
    case HttpVersion::Http3:
      co_return std::unexpected(api_core::error::UnsupportedProtocol{"HTTP/3"});
    case HttpVersion::Http2:
      co_return co_await send_http2(std::move(outbound));
    case HttpVersion::Auto:
    case HttpVersion::Http1:
      break;
  }

  timing::Stopwatch stopwatch;
  std::uint32_t attempts = 0;
  const auto* follow = std::get_if<redirect::Follow>(&outbound.options.redirects);
  const std::uint32_t hop_limit = follow ? follow->limit : 0;
  // Worked out at the first redirect, before the URL changes: a send that is not redirected,
  // as nearly every one is, never needs it.
  std::optional<std::string> first_origin;
  Capture capture = Capture::for_send(outbound.options.capture_wire);
  std::vector<api_core::http::message::RedirectHop> chain;

  for (;;) {
    timeline::Span hop = timeline::begin(PhaseKind::hop);
    // A lone hop gives way to its children in the timeline, facts and all, so the first hop's
    // facts are only worked out once a redirect makes it one of several: while it is the only
    // one, nobody can read them. Later hops are never alone and get theirs at once.
    const auto hop_facts = [&] {
      hop.fact(FactKey::hop, FactValue::count(chain.size() + 1));
      hop.fact(FactKey::method, FactValue::text(outbound.method));
      hop.fact(FactKey::url, FactValue::text(outbound.url.href()));
    };
    if (hop.open() && !chain.empty()) hop_facts();
    transport.attach_cookies(outbound);
    const auto hop_start = stopwatch.elapsed();

    auto result = co_await attempt_loop(transport, outbound, stopwatch, capture, attempts);
    if (!result) co_return std::unexpected(std::move(result.error()));
    // Answered in place: the result is returned whole, without a move of its response between.
    Response& response = *result;
    if (!chain.empty()) hop.fact(FactKey::status, FactValue::count(response.status));
    transport.absorb_cookies(outbound, response);

    std::optional<redirect::Plan> plan;
    if (follow) {
      const std::optional<std::string> location = first_header(response, "location");
      auto planned = outbound.options.redirects.plan(
          outbound.url, response.status, outbound.method,
          location ? std::optional<std::string_view>(*location) : std::nullopt);
      if (!planned) co_return std::unexpected(std::move(planned.error()));
      plan = std::move(*planned);
    }
    if (plan && chain.empty() && hop.open()) {
      hop_facts();
      hop.fact(FactKey::status, FactValue::count(response.status));
    }

    if (!plan) {
      hop.end();
      response.redirect_chain = std::move(chain);
      if (outbound.options.capture_wire) {
        response.wire = api_core::http::message::WireCapture{
            dump::printable(capture.request.bytes, capture.request.truncated),
            dump::printable(capture.response.bytes, capture.response.truncated)};
        response.wire_bytes = api_core::http::message::WireBytes{
            std::move(capture.request.bytes), capture.request.truncated,
            std::move(capture.response.bytes), capture.response.truncated};
      }
      response.attempts = attempts;
      co_return std::move(result);
    }

    response.body.discard_spool();
    if (chain.size() >= hop_limit)
      co_return std::unexpected(api_core::error::Transport{
          fmt::format("the redirect chain exceeded {} hops", hop_limit)});

    const auto elapsed = stopwatch.elapsed();
    const double hop_ms = std::max(0.0, elapsed.as_millis_f64() - hop_start.as_millis_f64());
    chain.push_back(api_core::http::message::RedirectHop{
        .status = plan->status,
        .location = plan->location,
        .url = outbound.url.href(),
        .method = plan->method,
        .duration_ms = static_cast<std::uint64_t>(hop_ms),
        .timing = stopwatch.timing(elapsed),
    });

    if (!first_origin) first_origin = origin(outbound.url);
    outbound.url = plan->next_url;
    outbound.target.reset();
    outbound.method = plan->next_method;
    if (!plan->keep_body) {
      outbound.body.clear();
      remove_header(outbound, "content-length");
      remove_header(outbound, "content-type");
    }
    if (origin(outbound.url) != *first_origin) {
      outbound.options.digest.reset();
      outbound.options.ntlm.reset();
      for (const std::string_view name : kCredentialHeaders) remove_header(outbound, name);
      for (const std::string& name : outbound.options.auth_headers) remove_header(outbound, name);
      outbound.options.auth_headers.clear();
    }
    hop.end();
    stopwatch = timing::Stopwatch();
  }
}

// --- attempts
// --------------------------------------------------------------------------------------

namespace {

// The number fact of an attempt's phase, given once. An attempt cut short (its send cancelled)
// closes as failed, which keeps it in the timeline, so it gets its number on the way out.
struct AttemptNumber {
  timeline::Span& span;
  std::uint32_t attempt;
  bool given = false;

  void operator()() {
    if (!given && span.open()) span.fact(FactKey::attempt, FactValue::count(attempt));
    given = true;
  }
  // An attempt cut short (a cancel, an early return) closes as failed, and so stays shown.
  ~AttemptNumber() { (*this)(); }
};

}  // namespace

boost::asio::awaitable<Result<Response>> attempt_loop(const TcpTransport& transport,
                                                      Outbound& outbound,
                                                      timing::Stopwatch& stopwatch,
                                                      Capture& capture, std::uint32_t& attempts) {
  // Nothing an attempt does changes the options it was given.
  const retry::RetryPolicy& policy = outbound.options.retry;
  const bool repeatable = retry::RetryPolicy::is_retryable_method(outbound.method);
  for (std::uint32_t attempt = 1;; ++attempt) {
    ++attempts;
    timeline::Span span = timeline::begin(PhaseKind::attempt);
    // A first attempt that succeeds and is not tried again is the hop's only one, and gives way
    // to its children in the timeline, facts and all: its facts are worked out only once it is
    // known to fail or to be followed by another.
    AttemptNumber number{span, attempt};
    if (attempt > 1) number();

    // A request that cannot be written is refused before any connection is made; trying again
    // cannot change that.
    if (auto refused = http1::check_request(outbound); !refused) {
      number();
      span.fact(FactKey::error, FactValue::text(refused.error().message()));
      span.fail();
      co_return std::unexpected(std::move(refused.error()));
    }

    auto outcome = co_await one_attempt(transport, outbound, stopwatch, capture);
    std::optional<api_core::time::Duration> delay;
    if (outcome) {
      delay = policy.next_delay(attempt, retry::Outcome::Status, outcome->status);
      if (!delay || !repeatable) {
        if (number.given) span.fact(FactKey::status, FactValue::count(outcome->status));
        span.end();
        co_return outcome;
      }
      number();
      span.fact(FactKey::status, FactValue::count(outcome->status));
      span.end();
      outcome->body.discard_spool();
    } else {
      number();
      span.fact(FactKey::error, FactValue::text(outcome.error().message()));
      span.fail();
      if (never_retried(outcome.error())) co_return outcome;
      delay = policy.next_delay(attempt, retry::Outcome::Network, 0);
      if (!delay || !repeatable) co_return outcome;
    }

    timeline::Span wait = timeline::begin(PhaseKind::retry_wait);
    co_await api_runtime::sleep_for(to_chrono(*delay));
    wait.end();
    stopwatch.mark("retry_wait");
  }
}

}  // namespace api_engine::transport::tcp
