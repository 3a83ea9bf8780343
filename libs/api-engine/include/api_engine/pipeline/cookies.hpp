#pragma once
// Where a send meets the workspace's cookie jar.
//
// In the pipeline, `AttachCookies` puts the jar's `Cookie` header on the outgoing request and
// `UpdateCookies` stores the Set-Cookie headers of the response. In the transport, every hop of
// an exchange (the first request, each redirect followed, a challenge's retry) takes the cookies
// of its own URL through `attach_hop_cookies` and stores those its response sets through
// `absorb_hop_cookies`.
//
// A cookie is only ever stored for the URL of the response that set it. After redirects, the
// final response came from the last redirect's target, not from the URL the user sent to, so
// `UpdateCookies` stores it under that target (`response_url`); a host-only cookie set by a
// redirect target on another host therefore never becomes a cookie of the original host.
//
// Each operation locks the jar once, for the jar calls alone: never while touching the request
// or the timeline, and never across a network exchange.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include "api_core/error.hpp"
#include "api_core/http/headers.hpp"
#include "api_core/http/response.hpp"
#include "api_core/http/timeline.hpp"
#include "api_core/time.hpp"
#include "api_core/url.hpp"
#include "api_engine/pipeline.hpp"
#include "api_engine/transport.hpp"

namespace api_engine::pipeline {

// "attach-cookies", timed as `cookie_lookup`; works in `before` only. With the request's cookies
// setting on, the jar's cookies for the request URL replace any `Cookie` header the user wrote;
// with none for that URL the user's header stays. Records the fact `cookies` with their number.
class AttachCookies final : public Stage {
 public:
  explicit AttachCookies(SharedCookieJar jar) : jar_(std::move(jar)) {}

  std::string_view name() const override;
  api_core::http::timeline::PhaseKind phase() const override;
  // Fails only when the jar's header is not a header value (a restored cookie holding a control
  // character).
  std::expected<void, api_core::error::Error> before(Context& context) const override;

 private:
  SharedCookieJar jar_;
};

// "update-cookies", timed as `cookie_storage`; works in `after` only and never fails. Stores each
// Set-Cookie header of the response under the URL that gave the response, and records the fact
// `cookies` with the number of Set-Cookie headers, refused ones included.
class UpdateCookies final : public Stage {
 public:
  explicit UpdateCookies(SharedCookieJar jar) : jar_(std::move(jar)) {}

  std::string_view name() const override;
  api_core::http::timeline::PhaseKind phase() const override;
  std::expected<void, api_core::error::Error> after(Context& context) const override;

 private:
  SharedCookieJar jar_;
};

// Offers every Set-Cookie header of `response` to the jar for the URL that answered it (see
// `response_url`) at `now`; the number of such headers, stored or refused, or none when that URL
// cannot be worked out (nothing is offered then).
std::optional<std::uint64_t> store_response_cookies(GuardedCookieJar& jar,
                                                    const api_core::url::Url& request_url,
                                                    const api_core::http::message::Response& response,
                                                    const api_core::time::OffsetDateTime& now);

// The URL the response came from: `request_url` when no redirect was followed, else the last
// redirect's Location resolved against the URL it redirected. None when the recorded chain does
// not give a URL, in which case nothing may be stored for it.
std::optional<api_core::url::Url> response_url(const api_core::url::Url& request_url,
                                               const api_core::http::message::Response& response);

// At the start of a hop: with the outbound's cookies setting on and cookies in the jar for the
// hop's URL, every `Cookie` header of the outbound gives way to the jar's. A jar value holding a
// NUL, CR or LF leaves the hop without a `Cookie` header; no error is raised. Without cookies
// for the URL the headers stay as they are (a `Cookie` header carried from the previous hop
// stays).
void attach_hop_cookies(GuardedCookieJar& jar, transport::Outbound& outbound,
                        const api_core::time::OffsetDateTime& now);

// With a hop's response head: with the outbound's cookies setting on, each Set-Cookie header of
// the response, in order, is offered to the jar for the hop's own URL. Refusals are silent.
void absorb_hop_cookies(GuardedCookieJar& jar, const transport::Outbound& outbound,
                        const api_core::http::headers::Headers& response_headers,
                        const api_core::time::OffsetDateTime& now);

}  // namespace api_engine::pipeline
