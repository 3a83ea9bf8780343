#pragma once
// The TCP transport: the one real `Transport`. A send follows the request's redirects hop by
// hop; each hop runs attempts (on the kept connection or a new one) until a response or an error
// ends it, waiting between attempts as the retry policy says. Every hop, attempt and wait is a
// phase on the send's timeline.
//
// What this build leaves out, and how it answers instead:
// - HTTP/3 is refused with the protocol-not-supported error ("HTTP/3").
//
// HTTP/2 (only when asked for) takes a path of its own (http2/send.hpp): one connection for the
// request and its Digest answer, no redirects, no retries, no NTLM, no cookies from the jar.
//
// With NTLM credentials every attempt runs the NTLM handshake (NEGOTIATE, the server's
// CHALLENGE, AUTHENTICATE) on one new connection that is never kept; the AUTHENTICATE exchange
// is a `challenge` phase.
// A 401 with Digest challenges, for a request whose options carry Digest credentials, is
// answered once, on a new connection, inside a `challenge` phase of the attempt; the strongest
// challenge offered is the one answered (the later one of equal strength).
// - Proxy routes fail to connect with a proxy failure (see connect.hpp).
//
// Guarantees:
// - Waits between attempts go through `api_runtime::sleep_for`, so a test clock drives them.
// - An error that repeating cannot mend (a pinned-key mismatch, a proxy refusal, a refused
//   permission, an invalid value, an authorization server's refusal) is never retried.
// - A response that is dropped for a redirect or a retry has its spooled body deleted first.
// - Copies of a transport share one cookie jar, locked only while cookies are read or stored.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "api_core/error.hpp"
#include "api_core/http/response.hpp"
#include "api_engine/cookie.hpp"
#include "api_engine/timing.hpp"
#include "api_engine/transport.hpp"
#include "api_engine/transport/tcp/capture.hpp"

namespace api_engine::transport::tcp {

class TcpTransport final : public Transport {
 public:
  // With an empty jar.
  TcpTransport();
  // With the workspace's jar, shared with the pipeline's cookie stages.
  explicit TcpTransport(cookie::SharedCookieJar jar);
  static std::shared_ptr<TcpTransport> create() { return std::make_shared<TcpTransport>(); }

  // Nothing runs before the returned awaitable is first resumed. The awaitable holds its own
  // copy of the transport, so it may outlive this object.
  boost::asio::awaitable<std::expected<api_core::http::message::Response, api_core::error::Error>>
  send(Outbound outbound) const override;

  // "tcp".
  std::string describe() const override;

  // Sets the Cookie header of a hop from the jar (when the options allow cookies); a hop the jar
  // has nothing for keeps the header it came with.
  void attach_cookies(Outbound& outbound) const;
  // Stores the Set-Cookie headers of a hop's response for the hop's URL; refusals are silent.
  void absorb_cookies(const Outbound& outbound,
                      const api_core::http::message::Response& response) const;

  const cookie::SharedCookieJar& jar() const { return jar_; }

 private:
  cookie::SharedCookieJar jar_;
};

// The request again with the answer to the strongest Digest challenge of a 401: nothing when the
// options carry no Digest credentials, the status is not 401 or no WWW-Authenticate value is a
// Digest challenge this client can answer.
std::expected<std::optional<Outbound>, api_core::error::Error> digest_retry(
    const Outbound& outbound, const api_core::http::message::Response& response);

// A copy of `outbound` whose Authorization header (any case, every one) is `value`. A value
// holding NUL, CR or LF is refused without being shown.
std::expected<Outbound, api_core::error::Error> with_authorization(const Outbound& outbound,
                                                                   std::string_view value);

// The whole send: the protocol choice, then hop after hop until a response that is not a
// redirect to follow.
boost::asio::awaitable<std::expected<api_core::http::message::Response, api_core::error::Error>>
send_hops(Outbound outbound, TcpTransport transport);

// One hop: attempts and the waits between them. `attempts` counts every attempt of the send.
boost::asio::awaitable<std::expected<api_core::http::message::Response, api_core::error::Error>>
attempt_loop(const TcpTransport& transport, Outbound& outbound, timing::Stopwatch& stopwatch,
             Capture& capture, std::uint32_t& attempts);

}  // namespace api_engine::transport::tcp
