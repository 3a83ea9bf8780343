/*
 * Opens a byte stream to a destination by way of a proxy. The path is resolve, connect to the
 * first proxy address that accepts, then branch on the proxy URL's scheme: SOCKS5 is handed on
 * whole, anything else speaks CONNECT, over TLS first when the scheme is "https". The CONNECT
 * steps share one stream and must run in strict order, since NTLM needs two exchanges on the same
 * connection with the first answer read off completely in between. Writing a request, reading an
 * answer's head and dropping a challenge page each have a deadline of their own, and failures
 * travel back as values.
 */
#include "api_engine/transport/tunnel.hpp"

// g++ 12 pairs asio's coroutine-frame operator new with its sized operator delete wrongly once
// the frame allocation is inlined (seen at -O1), and reports a mismatch that is not there.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <boost/asio/ip/tcp.hpp>

#include "api_core/base64.hpp"
#include "api_core/text.hpp"
#include "api_engine/timeline.hpp"
#include "api_engine/transport/asio_stream.hpp"
#include "api_engine/transport/http1/head.hpp"
#include "api_engine/transport/ntlm.hpp"
#include "api_engine/transport/tcp/ntlm.hpp"
#include "api_engine/transport/tls.hpp"
#include "api_engine/transport/tls/stream.hpp"
#include "api_runtime/time.hpp"
#include "../system_proxy/text.hpp"

namespace api_engine::transport {

using api_core::error::Error;
using api_core::http::timeline::FactKey;
using api_core::http::timeline::FactValue;
using api_core::http::timeline::PhaseKind;

namespace {

using Instant = std::chrono::steady_clock::time_point;
// Used afresh for each answer's head and again for the challenge page, so an NTLM exchange may
// wait this long three times. The caller's budget does not shorten it.
constexpr auto kAnswerTime = std::chrono::seconds(30);

// now + budget on the task's clock, 30 years at most.
Instant tunnel_deadline(const api_core::time::Duration& budget) {
  const Instant now = api_runtime::clock()->now();
  const auto far = std::chrono::hours(24 * 365 * 30);
  const auto asked = std::chrono::seconds(budget.secs) + std::chrono::nanoseconds(budget.nanos);
  if (budget.secs >= static_cast<std::uint64_t>(
                         std::chrono::duration_cast<std::chrono::seconds>(far).count()))
    return now + far;
  return now + std::chrono::duration_cast<Instant::duration>(asked);
}

// "[::1]" becomes "::1", while "example.com" and a lone "[" come back unchanged. The result is a
// view into the argument, so whoever keeps it must keep the original text too.
std::string_view without_brackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return host.substr(1, host.size() - 2);
  return host;
}

// Two kinds of error are kept apart: this one is for an exchange that broke down (closed, timed
// out, malformed), the next for a proxy that answered and said no.
Error proxy_failure(std::string text) { return api_core::error::Proxy{std::move(text)}; }
Error proxy_refusal(std::string text) { return api_core::error::ProxyRefused{std::move(text)}; }

// What one CONNECT exchange learnt.
struct Answer {
  std::uint16_t status = 0;
  http1::Framing framing;
  // The raw bytes are kept beside the parsed values because the NTLM path searches them again for
  // the Proxy-Authenticate lines.
  std::vector<std::uint8_t> head;
};

// Reads up to and including the blank line that ends the head, one byte per read. A larger read
// could swallow bytes that follow the head, which belong to the challenge page or to the tunnel
// itself, and there is nowhere here to put them back.
tcp::Async<std::vector<std::uint8_t>> read_head_bytes(ByteStream& stream) {
  std::vector<std::uint8_t> head;
  std::uint8_t byte = 0;
  const std::span<std::uint8_t> one(&byte, 1);
  for (;;) {
    auto read = co_await stream.read_some(one);
    if (!read)
      co_return std::unexpected(
          proxy_failure(fmt::format("the CONNECT response could not be read: {}", read.error().text)));
    // A read of zero bytes means the other side has closed. Without this check the loop would
    // append the same stale byte again and again.
    if (*read == 0)
      co_return std::unexpected(proxy_failure("the proxy closed the connection during CONNECT"));
    head.push_back(byte);
    if (head.size() >= 4 && head[head.size() - 4] == '\r' && head[head.size() - 3] == '\n' &&
        head[head.size() - 2] == '\r' && head[head.size() - 1] == '\n')
      co_return head;
    // Checked after the terminator, so a head whose blank line arrives with the current byte is
    // still accepted. The limit bounds the memory a proxy that never ends its head can make this
    // take.
    if (head.size() > tcp::kMaxConnectHead)
      co_return std::unexpected(proxy_failure("the proxy sent an oversized CONNECT response"));
  }
}

// Repeats until the whole request is taken, as one write may accept only part: if 40 of 100 bytes
// go out, the span moves on by 40 and the next write offers the other 60. The bytes are only
// viewed, so they must outlive the operation.
tcp::Async<void> write_bytes(ByteStream& stream, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto written = co_await stream.write_some(bytes);
    if (!written)
      co_return std::unexpected(proxy_failure(
          fmt::format("the CONNECT request could not be written: {}", written.error().text)));
    // Zero progress is turned into an error, since the span would not shrink and the loop would
    // spin.
    if (*written == 0)
      co_return std::unexpected(proxy_failure(
          "the CONNECT request could not be written: the connection takes no more bytes"));
    bytes = bytes.subspan(*written);
  }
  // A stream may hold back what it accepted. The proxy must have the complete request before its
  // answer is awaited, or both sides would wait for each other.
  auto flushed = co_await stream.flush();
  if (!flushed)
    co_return std::unexpected(proxy_failure(
        fmt::format("the CONNECT request could not be written: {}", flushed.error().text)));
  co_return std::expected<void, Error>{};
}

// One request and the head of its answer, with any status: judging the status is left to
// connect_tunnel, because 407 is a normal step for NTLM. The body, if there is one, is still
// unread on the stream when this returns.
tcp::Async<Answer> connect_exchange(ByteStream& stream, std::string_view host, std::uint16_t port,
                                    std::optional<std::string> authorization,
                                    api_core::time::Duration budget) {
  std::optional<std::string_view> value;
  // The view points into the authorization parameter, which lives in this coroutine's frame, and
  // connect_request copies it into the head before anything is awaited.
  if (authorization) value = *authorization;
  const std::string head = tcp::connect_request(host, port, value);
  auto written = co_await tcp::write_connect(stream, head, budget);
  if (!written) co_return std::unexpected(std::move(written.error()));
  auto bytes = co_await tcp::read_connect_head(stream);
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  auto parsed = http1::parse_head(*bytes, "CONNECT");
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  // There are two layers to unwrap: the outer one fails on a malformed head, the inner one is
  // empty when the parser found the head incomplete.
  if (!*parsed) co_return std::unexpected(truncated_connect_response());
  co_return Answer{(*parsed)->status, (*parsed)->framing, std::move(*bytes)};
}

// Takes count bytes and not one more, because the next byte on the connection starts the next
// answer. For a count of 10000 the first read asks for at most 8192 bytes, and if it is filled the
// second asks for 1808.
tcp::Async<void> discard_exactly(ByteStream& stream, std::uint64_t count) {
  std::vector<std::uint8_t> buffer(8192);
  while (count > 0) {
    const std::span<std::uint8_t> into(buffer.data(),
                                       static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer.size())));
    auto read = co_await stream.read_some(into);
    if (!read)
      co_return std::unexpected(proxy_failure(
          fmt::format("the proxy's challenge page could not be read: {}", read.error().text)));
    if (*read == 0)
      co_return std::unexpected(
          proxy_failure("the proxy closed the connection inside its challenge page"));
    // Cannot wrap below zero: the span offered to the read is never longer than what is left.
    count -= *read;
  }
  co_return std::expected<void, Error>{};
}

// The 407 page before the NTLM challenge, read off and dropped so the connection can carry the
// answer.
tcp::Async<void> skip_challenge_page(ByteStream& stream, const http1::Framing& framing) {
  // Three cases: no body needs no reading, a declared length is read off exactly, and any other
  // framing is an error, as is a length past the limit. The length is checked before the first
  // read, so an overlong page costs no waiting.
  if (std::holds_alternative<http1::Framing::None>(framing)) co_return std::expected<void, Error>{};
  const auto* length = std::get_if<http1::Framing::Length>(&framing);
  if (!length)
    co_return std::unexpected(
        proxy_failure("the proxy's challenge came with a body of no declared length, so the "
                      "connection NTLM needs could not be kept"));
  if (length->bytes > tcp::kMaxChallengePage)
    co_return std::unexpected(
        proxy_failure(fmt::format("the proxy's challenge page declared {} bytes, past the {} "
                                  "read off a challenge",
                                  length->bytes, tcp::kMaxChallengePage)));
  // One deadline covers the whole page, so a proxy that sends it in small pieces does not gain
  // time with each piece.
  const Instant when = api_runtime::clock()->now() + kAnswerTime;
  auto op = discard_exactly(stream, length->bytes);
  auto skipped = co_await api_runtime::deadline(when, std::move(op));
  if (!skipped)
    co_return std::unexpected(proxy_failure("the proxy did not finish its challenge page in time"));
  co_return std::move(*skipped);
}

// Without NTLM credentials this is a single exchange, with a Basic value or none. With them it is
// two: the negotiate message draws a 407 carrying the challenge, and the second CONNECT carries
// the response computed from it. Success leaves the stream at the first byte of the tunnel. The
// budget is passed to both exchanges, so each request write gets it in full.
tcp::Async<void> connect_tunnel(ByteStream& stream, std::string_view host, std::uint16_t port,
                                const std::optional<ProxyAuth>& auth,
                                api_core::time::Duration budget) {
  const auto* ntlm_auth = auth ? std::get_if<ProxyAuth::Ntlm>(&*auth) : nullptr;
  if (!ntlm_auth) {
    std::optional<std::string> value;
    if (auth) {
      const auto& basic = std::get<ProxyAuth::Basic>(*auth);
      value = "Basic " + api_core::base64::encode(fmt::format("{}:{}", basic.username, basic.password));
    }
    auto answer = co_await connect_exchange(stream, host, port, std::move(value), budget);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    // Only 200 itself counts as an open tunnel; a 204, for example, is reported as a refusal.
    if (answer->status != 200)
      co_return std::unexpected(
          proxy_refusal(fmt::format("the proxy refused CONNECT with status {}", answer->status)));
    co_return std::expected<void, Error>{};
  }

  const std::string negotiate(tcp::NEGOTIATE.begin(), tcp::NEGOTIATE.end());
  std::optional<std::string> first = "NTLM " + api_core::base64::encode(negotiate);
  auto answer = co_await connect_exchange(stream, host, port, std::move(first), budget);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // A proxy may let the first request through without a challenge. The tunnel is then already
  // open, and a second CONNECT would be sent to the destination as data.
  if (answer->status == 200) co_return std::expected<void, Error>{};
  if (answer->status != 407)
    co_return std::unexpected(
        proxy_refusal(fmt::format("the proxy refused CONNECT with status {}", answer->status)));
  // Must come before the second request: page bytes left on the connection would be read as the
  // start of the next answer's head.
  auto skipped = co_await skip_challenge_page(stream, answer->framing);
  if (!skipped) co_return std::unexpected(std::move(skipped.error()));

  const std::vector<std::string> values = tcp::headers_of(answer->head, "Proxy-Authenticate");
  const auto token = tcp::ntlm_challenge(values);
  if (!token) {
    // Collects the first word of each offer for the error text. Offers of "Negotiate" and "Basic
    // realm=x" give "the proxy asked for Negotiate, Basic rather than NTLM".
    std::vector<std::string> words;
    for (const std::string& v : values) {
      const auto tokens = system_proxy::split_white_space(v);
      if (!tokens.empty()) words.emplace_back(tokens.front());
    }
    if (words.empty())
      co_return std::unexpected(proxy_refusal("the proxy refused with no way to authenticate"));
    co_return std::unexpected(proxy_refusal(
        fmt::format("the proxy asked for {} rather than NTLM", fmt::join(words, ", "))));
  }
  auto decoded = api_core::base64::decode(api_core::text::trim_white_space(*token));
  if (!decoded)
    co_return std::unexpected(proxy_failure(ntlm::challenge_not_base64(decoded.error().reason)));
  // A view of the decoded text, which stays alive in this frame while the challenge is read.
  const std::span<const std::uint8_t> challenge_bytes(
      reinterpret_cast<const std::uint8_t*>(decoded->data()), decoded->size());
  auto challenge = ntlm::read_challenge(challenge_bytes);
  if (!challenge) co_return std::unexpected(std::move(challenge.error()));
  auto client = ntlm::client_challenge();
  if (!client) co_return std::unexpected(std::move(client.error()));
  const NtlmCredentials credentials{ntlm_auth->username, ntlm_auth->password, ntlm_auth->domain,
                                    ntlm_auth->workstation};
  const std::vector<std::uint8_t> message =
      ntlm::authenticate(*challenge, credentials, *client, ntlm::filetime_now());
  std::optional<std::string> second =
      "NTLM " + api_core::base64::encode(std::string(message.begin(), message.end()));
  auto final_answer = co_await connect_exchange(stream, host, port, std::move(second), budget);
  if (!final_answer) co_return std::unexpected(std::move(final_answer.error()));
  if (final_answer->status != 200)
    co_return std::unexpected(proxy_refusal(fmt::format(
        "the proxy refused the NTLM response with status {}", final_answer->status)));
  co_return std::expected<void, Error>{};
}

// TLS to a proxy named "https", so that neither the CONNECT line nor its credentials travel in
// clear. The proxy's certificate is checked like a server's, with what the send's options give
// for the proxy's host and port: their CA certificates and those of the matching certificate
// entries, a client identity, and the acceptance of an invalid certificate when verification is
// off. Pins and a server name override are the destination's and play no part here.
tcp::Async<std::unique_ptr<ByteStream>> secure_to_proxy(std::unique_ptr<ByteStream> stream,
                                                        const api_core::url::Url& proxy_url,
                                                        const TlsOptions& send_tls,
                                                        api_core::time::Duration budget) {
  const std::string host(without_brackets(proxy_url.host().value_or("")));
  TlsOptions options = send_tls.for_host(host, proxy_url.port().value_or(443));
  options.pins.clear();
  options.server_name.reset();
  auto config = tls::client_config_for(options);
  if (!config) co_return std::unexpected(std::move(config.error()));
  std::shared_ptr<const tls::ClientConfig> shared = std::move(*config);
  std::string name = host;
  // Left empty so that no application protocol is offered: what follows on this session is a
  // CONNECT request, not a negotiated protocol.
  std::optional<std::vector<std::string>> no_alpn;
  auto handshake = tls::handshake(std::move(stream), std::move(shared), std::move(name),
                                  std::move(no_alpn), budget);
  auto secured = co_await std::move(handshake);
  if (!secured) {
    // Said of the proxy, so that it is not taken for the destination's handshake, which may
    // follow inside this one.
    const auto* failed = secured.error().get_if<api_core::error::Tls>();
    // Errors of other kinds pass through unchanged; only TLS errors carry the detail text that is
    // reworded below.
    if (!failed) co_return std::unexpected(std::move(secured.error()));
    const std::string address = tcp::proxy_address(proxy_url);
    std::string_view detail = failed->detail;
    // Must match the prefix the handshake puts on its own errors. "the handshake failed: X"
    // becomes "the handshake failed with the proxy P: X", while a text without the prefix, such as
    // the one for an exhausted budget, gets "(the proxy P)" at its end.
    static constexpr std::string_view kFailed = "the handshake failed: ";
    if (detail.starts_with(kFailed)) {
      detail.remove_prefix(kFailed.size());
      co_return std::unexpected(api_core::error::Tls{
          fmt::format("the handshake failed with the proxy {}: {}", address, detail)});
    }
    co_return std::unexpected(
        api_core::error::Tls{fmt::format("{} (the proxy {})", detail, address)});
  }
  // The wrapper type matters: the handshake over a carrier recognises exactly this type, which is
  // what lets a destination's TLS session run inside the proxy's.
  co_return std::make_unique<AsioStream<tls::TlsStream>>(std::move(*secured));
}

// A connection to the first of the proxy's addresses that accepts.
tcp::Async<std::unique_ptr<ByteStream>> reach(std::span<const SocketAddress> addresses,
                                              api_core::time::Duration budget) {
  auto connected = co_await tcp::connect_any(addresses, budget);
  if (connected) co_return std::move(*connected);
  const tcp::ConnectError& e = connected.error();
  // Running out of local ports is a condition of this machine, so it is reported as a transport
  // error and the proxy is not blamed.
  if (e.kind == tcp::ConnectError::Kind::address_unavailable)
    co_return std::unexpected(api_core::error::Transport{
        fmt::format("{} ({}), so the proxy could not be reached",
                    "this machine has no free local port to connect from", e.text)});
  co_return std::unexpected(
      proxy_failure(fmt::format("the proxy could not be reached: {}", e.text)));
}

}  // namespace

Error truncated_connect_response() {
  return proxy_failure("the proxy sent a truncated CONNECT response");
}

// Credentials from a URL are always Basic, so NTLM has to be asked for through the settings. They
// are decoded first: "p%40ss" is sent as "p@ss".
std::optional<ProxyAuth> url_credentials(const api_core::url::Url& proxy) {
  if (!proxy.has_credentials()) return std::nullopt;
  return ProxyAuth{ProxyAuth::Basic{api_core::url::percent_decode(proxy.username()),
                                    api_core::url::percent_decode(proxy.password())}};
}

tcp::Async<std::unique_ptr<ByteStream>> tunnel(api_core::time::Duration budget,
                                               const api_core::url::Url& url,
                                               std::string_view host, std::uint16_t port,
                                               const ProxySettings& proxy) {
  // Static because the call below returns a coroutine that holds a reference to the options and is
  // awaited after this function has returned; a plain local would be gone by then.
  static const TlsOptions kDefaults;
  return tunnel(budget, url, host, port, proxy, kDefaults);
}

tcp::Async<std::unique_ptr<ByteStream>> tunnel(api_core::time::Duration budget,
                                               const api_core::url::Url& url,
                                               std::string_view host, std::uint16_t port,
                                               const ProxySettings& proxy,
                                               const TlsOptions& tls) {
  const std::string bare(without_brackets(host));
  // The resolver's invalid-URL text would quote the whole URL, credentials and all.
  if (!proxy.url.host() || proxy.url.host()->empty())
    co_return std::unexpected(
        api_core::error::InvalidUrl{tcp::proxy_address(proxy.url), "no host"});
  auto addresses = co_await tcp::resolve(proxy.url, budget);
  if (!addresses) co_return std::unexpected(std::move(addresses.error()));
  auto reaching = reach(*addresses, budget);
  auto connected = co_await std::move(reaching);
  if (!connected) co_return std::unexpected(std::move(connected.error()));
  std::unique_ptr<ByteStream> stream = std::move(*connected);

  // Begun only once the connection stands, so resolving and connecting are not counted in this
  // phase, whereas TLS to the proxy is.
  timeline::Span span = timeline::begin(PhaseKind::proxy_connect);
  span.fact(FactKey::proxy, FactValue::text(tcp::proxy_address(proxy.url)));
  const std::string& scheme = proxy.url.scheme();
  // Credentials written into the proxy URL stand in when none are given.
  const std::optional<ProxyAuth> auth = proxy.auth ? proxy.auth : url_credentials(proxy.url);
  if (scheme == "socks5" || scheme == "socks5h") {
    span.fact(FactKey::protocol, FactValue::text("SOCKS5"));
    // Another address of the destination is asked for on a new connection to the same proxy.
    socks5::Reconnect again = [&addresses, budget] { return reach(*addresses, budget); };
    tcp::Lookup lookup = tcp::system_lookup();
    // The reconnect callback refers to the address list in this frame, which stays alive because
    // the opening is awaited here. It must not be called after this function has finished.
    auto opening = socks5::open(std::move(stream), std::move(again), scheme, url, bare, port, auth,
                                budget, std::move(lookup));
    auto opened = co_await std::move(opening);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    span.end();
    co_return std::move(*opened);
  }
  span.fact(FactKey::protocol, FactValue::text("CONNECT"));
  if (scheme == "https") {
    auto secured = co_await secure_to_proxy(std::move(stream), proxy.url, tls, budget);
    if (!secured) co_return std::unexpected(std::move(secured.error()));
    stream = std::move(*secured);
  }
  auto opened = co_await connect_tunnel(*stream, bare, port, auth, budget);
  if (!opened) {
    // A failed exchange may leave half an answer unread, so the connection is closed and not
    // handed back.
    stream->close();
    co_return std::unexpected(std::move(opened.error()));
  }
  // A constant is enough, since connect_tunnel succeeds on no other status.
  span.fact(FactKey::status, FactValue::count(200));
  span.end();
  co_return stream;
}

}  // namespace api_engine::transport

namespace api_engine::transport::tcp {

std::string connect_request(std::string_view host, std::uint16_t port,
                            std::optional<std::string_view> proxy_authorization) {
  // Brackets are stripped and then put back only around a host with a colon, so "::1" and "[::1]"
  // both give "[::1]:443" for port 443, and "example.com" gives "example.com:443".
  const std::string_view bare = without_brackets(host);
  const std::string authority = bare.find(':') != std::string_view::npos
                                    ? fmt::format("[{}]:{}", bare, port)
                                    : fmt::format("{}:{}", bare, port);
  std::string head = fmt::format("CONNECT {} HTTP/1.1\r\nHost: {}\r\n", authority, authority);
  if (proxy_authorization) head += fmt::format("Proxy-Authorization: {}\r\n", *proxy_authorization);
  // The connection is asked to stay open because the NTLM response has to follow on it. The second
  // line break is the blank line that ends the head.
  head += "Proxy-Connection: keep-alive\r\n\r\n";
  return head;
}

Async<void> write_connect(ByteStream& stream, std::string_view head,
                          api_core::time::Duration budget) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(head.data()),
                                            head.size());
  const Instant when = tunnel_deadline(budget);
  auto op = write_bytes(stream, bytes);
  auto written = co_await api_runtime::deadline(when, std::move(op));
  // Two results are nested: the outer one is missing when the deadline passed, the inner one is
  // the write's own success or error and is returned as it is.
  if (!written)
    co_return std::unexpected(proxy_failure(
        "the CONNECT request could not be written: the write did not complete within the budget"));
  co_return std::move(*written);
}

Async<std::vector<std::uint8_t>> read_connect_head(ByteStream& stream) {
  const Instant when = api_runtime::clock()->now() + kAnswerTime;
  auto op = read_head_bytes(stream);
  auto head = co_await api_runtime::deadline(when, std::move(op));
  if (!head) co_return std::unexpected(proxy_failure("the proxy did not answer CONNECT in time"));
  co_return std::move(*head);
}

// Values come back in the order of the head, with repeated fields kept as separate entries, and
// none found gives an empty list. The search starts at the first line break, which skips the
// status line.
std::vector<std::string> headers_of(std::span<const std::uint8_t> head, std::string_view name) {
  const std::string text = api_core::text::decode_lossy(
      std::string_view(reinterpret_cast<const char*>(head.data()), head.size()));
  std::vector<std::string> values;
  std::size_t start = text.find("\r\n");
  while (start != std::string::npos) {
    start += 2;
    const std::size_t end = text.find("\r\n", start);
    // With no further line break, end is npos and the length becomes a huge number, which substr
    // cuts to the rest of the text; the loop then stops as start takes that npos. The blank line
    // has no colon and adds nothing.
    const std::string_view line = std::string_view(text).substr(start, end - start);
    if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      const auto key = api_core::text::trim_white_space(line.substr(0, colon));
      if (api_core::text::equals_ignoring_ascii_case(key, name))
        values.emplace_back(api_core::text::trim_white_space(line.substr(colon + 1)));
    }
    start = end;
  }
  return values;
}

}  // namespace api_engine::transport::tcp
