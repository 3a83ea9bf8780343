#include "api_engine/pipeline/cookies.hpp"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "api_engine/timeline.hpp"
#include "send_parts.hpp"

namespace api_engine::pipeline {
namespace {

namespace headers = api_core::http::headers;
using api_core::http::timeline::FactKey;
using api_core::http::timeline::FactValue;
using api_core::http::timeline::PhaseKind;
using api_core::time::OffsetDateTime;
using api_core::url::Url;

constexpr std::string_view kCookie = "Cookie";
constexpr std::string_view kSetCookie = "set-cookie";

// The number of cookies in a `Cookie` header the jar wrote: its pairs are joined by "; ".
std::uint64_t cookie_count(std::string_view header) {
  std::uint64_t count = 1;
  for (std::size_t at = header.find("; "); at != std::string_view::npos;
       at = header.find("; ", at + 2)) {
    ++count;
  }
  return count;
}

// Offers every Set-Cookie header to the jar for `url`; the number of such headers, stored or
// refused. The caller holds the jar's lock.
std::uint64_t store_set_cookies(cookie::CookieJar& jar, const headers::Headers& response_headers,
                                const Url& url, const OffsetDateTime& now) {
  std::uint64_t count = 0;
  for (const headers::Header& header : response_headers) {
    if (!headers::names_match(header.name.as_str(), kSetCookie)) continue;
    jar.set_from_header(header.value.to_text(), url, now);
    ++count;
  }
  return count;
}

bool holds_line_break_or_nul(std::string_view text) {
  return text.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos;
}

}  // namespace

std::string_view AttachCookies::name() const {
  return "attach-cookies";
}

PhaseKind AttachCookies::phase() const {
  return PhaseKind::cookie_lookup;
}

std::expected<void, api_core::error::Error> AttachCookies::before(Context& context) const {
  if (!context.options.cookies || !jar_) return {};
  // An unparsable URL fails the send later, with the URL's own error. The send's own parse of
  // the same text is remembered, so a run's requests to one URL parse it once, not three times.
  auto url = outbound_url(context);
  if (!url) return {};

  std::optional<std::string> value;
  {
    std::lock_guard lock(jar_->mutex);
    value = jar_->jar.header_for(*url, context.started_at);
  }
  if (!value) {
    // No cookie goes with the URL: a `Cookie` header the user wrote is sent as written.
    timeline::fact(FactKey::cookies, FactValue::count(0));
    return {};
  }

  timeline::fact(FactKey::cookies, FactValue::count(cookie_count(*value)));
  context.request.headers.remove(kCookie);
  auto header_value = headers::HeaderValue::try_from(*value);
  if (!header_value) {
    return std::unexpected(api_core::error::InvalidHeaderValue{
        std::string(kCookie),
        fmt::format("a stored cookie is not a header value: {}", header_value.error().message())});
  }
  context.request.headers.set(headers::HeaderName::literal(kCookie), std::move(*header_value));
  return {};
}

std::string_view UpdateCookies::name() const {
  return "update-cookies";
}

PhaseKind UpdateCookies::phase() const {
  return PhaseKind::cookie_storage;
}

std::expected<void, api_core::error::Error> UpdateCookies::after(Context& context) const {
  if (!context.options.cookies || !context.response || !jar_) return {};
  auto request_url = outbound_url(context);
  if (!request_url) return {};
  const std::optional<std::uint64_t> count =
      store_response_cookies(*jar_, *request_url, *context.response, context.started_at);
  if (count) timeline::fact(FactKey::cookies, FactValue::count(*count));
  return {};
}

std::optional<std::uint64_t> store_response_cookies(GuardedCookieJar& jar, const Url& request_url,
                                                    const api_core::http::message::Response& response,
                                                    const OffsetDateTime& now) {
  // Never the request's own URL after a redirect: the final response spoke for another one.
  auto from = response_url(request_url, response);
  if (!from) return std::nullopt;
  std::lock_guard lock(jar.mutex);
  return store_set_cookies(jar.jar, response.headers, *from, now);
}

std::optional<Url> response_url(const Url& request_url,
                                const api_core::http::message::Response& response) {
  if (response.redirect_chain.empty()) return request_url;
  // Each hop records the URL it redirected and the Location it was sent on to; the transport
  // resolved that Location against that URL to make the next request, and so does this.
  const auto& last = response.redirect_chain.back();
  auto redirected = Url::parse(last.url);
  if (!redirected) return std::nullopt;
  auto target = redirected->resolve(last.location);
  if (!target) return std::nullopt;
  return std::move(*target);
}

void attach_hop_cookies(GuardedCookieJar& jar, transport::Outbound& outbound,
                        const OffsetDateTime& now) {
  if (!outbound.options.cookies) return;
  std::optional<std::string> value;
  {
    std::lock_guard lock(jar.mutex);
    value = jar.jar.header_for(outbound.url, now);
  }
  if (!value) return;

  std::erase_if(outbound.headers,
                [](const auto& header) { return headers::names_match(header.first, kCookie); });
  // A restored cookie may hold what no header line can carry; the hop then goes without one
  // rather than failing an exchange already under way.
  if (holds_line_break_or_nul(*value)) return;
  outbound.headers.emplace_back(std::string(kCookie), std::move(*value));
}

void absorb_hop_cookies(GuardedCookieJar& jar, const transport::Outbound& outbound,
                        const headers::Headers& response_headers, const OffsetDateTime& now) {
  if (!outbound.options.cookies) return;
  std::lock_guard lock(jar.mutex);
  store_set_cookies(jar.jar, response_headers, outbound.url, now);
}

}  // namespace api_engine::pipeline
