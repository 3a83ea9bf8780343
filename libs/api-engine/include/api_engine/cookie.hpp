#pragma once
// The cookie jar of a workspace: cookies taken from Set-Cookie response headers, and the cookies
// (and `Cookie` header) that go with a request URL.
//
// This is an HTTP client's jar in the manner of RFC 6265: domain and path matching, default
// paths, Max-Age before Expires, the "__Secure-" and "__Host-" name prefixes. `http_only` and
// `same_site` are kept so they survive a round trip through the store, but take no part in
// matching, since every request here is the user's own.
//
// What the jar guarantees, beyond reading the header:
// - A Domain attribute must cover the request host, and may not name a public suffix ("co.uk",
//   "github.io"): such a cookie is refused, unless the suffix is the request host itself, in
//   which case the cookie stays with that host alone. A host that is an IP address never gets a
//   cookie for other hosts: its Domain attribute must be the address itself, and the cookie is
//   host-only.
// - A cookie marked Secure is accepted only from https URLs, and is sent only to them.
// - A cookie whose name or value holds a control character other than tab is refused: what a
//   response stores always makes a valid `Cookie` header (restored cookies are taken as they are).
// - Replacing a cookie (same name, domain and path) gives it a new creation number: it leaves its
//   namesake's place and goes last in the `Cookie` header.
// - The jar holds at most `kMaxCookiesPerDomain` cookies per registrable domain (the public
//   suffix and one label before it) and `kMaxCookies` in all. Storing past a limit evicts first
//   the cookies that have already expired, then the oldest by creation number; the cookie just
//   stored is never the one evicted unless it has already expired.
//
// The jar has no lock of its own: it is shared as one instance behind a mutex, and every call is
// made with that mutex held. Instants are compared as moments, whatever their offsets.

#include <cstddef>
#include <memory>
#include <mutex>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_core/time.hpp"
#include "api_core/url.hpp"

namespace api_engine::cookie {

inline constexpr std::size_t kMaxCookiesPerDomain = 180;
inline constexpr std::size_t kMaxCookies = 3000;

// One cookie as the jar keeps it. A plain record: the jar builds it from a checked header, and
// `CookieJar::restore` takes it as given.
struct Cookie {
  std::string name{};    // as received, case kept
  std::string value{};   // as received, trimmed, quotes kept
  std::string domain{};  // lower-case host or domain
  std::string path{};    // begins with "/" when the jar set it
  std::optional<std::string> same_site{};  // "lax", "none" or "strict"
  // The moment from which the cookie is expired; none: it stays until replaced or deleted.
  std::optional<api_core::time::OffsetDateTime> expires{};
  // Orders the cookies of a `Cookie` header, oldest first.
  std::uint64_t created = 0;
  // True: only the host `domain` matches; false: `domain` and its subdomains.
  bool host_only = true;
  bool secure = false;     // sent only to https URLs
  bool http_only = false;  // kept, never consulted

  // Whether the domain rule admits `host` (compared ignoring ASCII case). A domain cookie admits
  // subdomains only of host names, never of an IP address.
  bool matches_host(std::string_view host) const;
  // True once `now` has reached `expires`.
  bool is_expired(const api_core::time::OffsetDateTime& now) const;

  friend bool operator==(const Cookie&, const Cookie&) = default;
};

class CookieJar {
 public:
  // Stores the cookie of one Set-Cookie header value received for `url`, or deletes the stored
  // one it names (Max-Age zero or below). True when it stored or deleted; false when the cookie
  // was refused, which leaves the jar unchanged. A cookie whose Expires has passed is stored
  // like any other: it replaces its namesake and is never sent.
  bool set_from_header(std::string_view header, const api_core::url::Url& url,
                       const api_core::time::OffsetDateTime& now);

  // The (name, value) pairs of the unexpired cookies that go with `url`, oldest first.
  std::vector<std::pair<std::string, std::string>> cookies_for(
      const api_core::url::Url& url, const api_core::time::OffsetDateTime& now) const;

  // "name=value; name=value" of `cookies_for`; none when no cookie goes with `url`.
  std::optional<std::string> header_for(const api_core::url::Url& url,
                                        const api_core::time::OffsetDateTime& now) const;

  // Drops every cookie that has expired by `now`, keeping the order of the rest.
  void remove_expired(const api_core::time::OffsetDateTime& now);

  // Makes `cookies` the content, in their order and with their fields as given; the next
  // creation number follows the largest one among them. The limits hold afterwards: a list
  // over them loses its oldest cookies.
  void restore(std::vector<Cookie> cookies);

  // In order of storing.
  const std::vector<Cookie>& cookies() const { return cookies_; }
  // The creation number the next new cookie receives.
  std::uint64_t next_created() const { return next_created_; }

 private:
  std::vector<Cookie> cookies_;
  std::uint64_t next_created_ = 0;
};

// The workspace's jar as the pipeline, the transport and script sends share it: every use locks
// `mutex` for one short operation, never across a network exchange.
struct GuardedCookieJar {
  std::mutex mutex;
  CookieJar jar;
};
using SharedCookieJar = std::shared_ptr<GuardedCookieJar>;

}  // namespace api_engine::cookie
