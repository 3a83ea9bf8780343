#pragma once
// How a request travels: time limit, redirects, TLS verification, certificates, pins, proxy, HTTP
// version, retries, cookies and URL encoding, as a collection, a folder or a request node sets
// them.
//
// Every member may be left unset, so a level holds only what it changes; the settings a request
// is sent with are found by laying the levels with `RequestSettings::overlay`, the nearest level
// first. What an unset member finally means (30 seconds, redirects followed up to 10, and so on)
// is the send pipeline's business, not this record's: here unset stays unset.
//
// JSON form. `TransportConfig` is an object tagged by "type": {"type":"inherit"}, or
// {"type":"custom", ...} with the set members of its `RequestSettings` beside the tag, in
// declaration order; an unset member is left out (never null) and so is an empty pin list.
// Readers take the tag anywhere in the object, skip unknown members (also every member beside
// "inherit"), read null as unset except for "pins", which refuses it, and take the array form
// [tag, members...], which may end after any member. The members beside a tag are always read
// from buffered content, so there an HTTP version word given as a one-member object may hold `{}`
// as well as null, and from buffered content the tag may be given as its index. "http3" is read
// as auto and never written.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace api_core::json {
class Reader;
class Writer;
}  // namespace api_core::json

namespace api_core::model::settings {

// There is no HTTP/3 choice: a stored "http3" means the transport chooses.
enum class HttpVersion : std::uint8_t {
  automatic,  // "auto": the transport chooses
  http1,      // "http1": HTTP/1.1
  http2,      // "http2"
};

// "auto", "http1", "http2".
std::string_view word(HttpVersion version);

// A certificate by its name in the workspace's certificate store; whether the store holds it, and
// whether it is of the right kind, is found out when the request is sent.
struct CertificateRef {
  std::string name;
  friend bool operator==(const CertificateRef&, const CertificateRef&) = default;
};

// Taken whole from one level: a nearer level's retries never mix with a farther level's.
struct RetrySettings {
  // Tries in all, the first included; 0 still leaves the one try.
  std::uint32_t attempts = 1;
  // The base wait before a retry, in whole seconds; how it grows is the transport's policy.
  std::uint64_t backoff_seconds = 1;
  friend bool operator==(const RetrySettings&, const RetrySettings&) = default;
};

struct RequestSettings {
  std::optional<std::uint64_t> timeout;  // whole seconds
  // false: redirects are not followed; true: up to `max_redirects` of them.
  std::optional<bool> follow_redirects;
  std::optional<std::uint32_t> max_redirects;
  // false: the server's certificate is accepted without verification.
  std::optional<bool> tls_verify;
  std::optional<CertificateRef> client_certificate;
  // A certificate authority trusted for this request, beside the system's roots.
  std::optional<CertificateRef> ca;
  // SHA-256 digests of accepted server keys as hexadecimal text; empty: unset, no pinning.
  std::vector<std::string> pins;
  // "system", "none" or a proxy URL. Unset and "none" both connect directly, but only "none"
  // keeps a farther level's proxy from coming through.
  std::optional<std::string> proxy;
  std::optional<HttpVersion> http_version;
  std::optional<RetrySettings> retries;
  // false: the workspace's cookie jar is neither read nor written for this request.
  std::optional<bool> cookies;
  // false: the URL is sent as written.
  std::optional<bool> encode_url;

  // This level laid over the farther level `base`: each member this level sets, else the base's.
  // A pin list is taken whole from the nearer level that has pins, never merged; retries are
  // taken whole likewise. Neither input changes.
  RequestSettings overlay(const RequestSettings& base) const;

  // True for the all-unset record that an inherit level stands for.
  bool sets_nothing() const;

  // Member by member; pins in order, certificates by their exact name.
  friend bool operator==(const RequestSettings&, const RequestSettings&) = default;
};

// This level sets nothing of its own.
struct Inherit {
  friend bool operator==(const Inherit&, const Inherit&) = default;
};

// The "settings" of a collection, folder or request node. The default is inherit. Equality keeps
// the variants apart: inherit never equals custom settings, not even all-unset ones, although the
// two lay the same.
class TransportConfig : public std::variant<Inherit, RequestSettings> {
 public:
  using variant::variant;
  using Inherit = settings::Inherit;
  using Custom = RequestSettings;

  // The level that stands for laid settings (a folder exported as a collection): inherit when
  // they set nothing, else custom with them.
  static TransportConfig of(RequestSettings laid);

  // "inherit" or "custom".
  std::string_view word() const;
  // The settings this level sets: the all-unset record for inherit.
  const RequestSettings& own() const;
  // This level laid over `base`: the base itself for inherit.
  RequestSettings lay_over(const RequestSettings& base) const;

  friend bool operator==(const TransportConfig& a, const TransportConfig& b) {
    return static_cast<const variant&>(a) == static_cast<const variant&>(b);
  }
};

// The operating system's proxy configuration as the system route reads it. The empty settings
// (all unset, no bypass entries) mean "no proxy".
struct SystemProxy {
  // Web proxy auto-discovery is switched on.
  bool auto_detect = false;
  // The proxy auto-config URL.
  std::optional<std::string> pac;
  // Proxy URL texts: for plain destinations, for the secure schemes, and the SOCKS proxy used
  // for every scheme whose own proxy is unset.
  std::optional<std::string> http;
  std::optional<std::string> https;
  std::optional<std::string> all;
  // Hosts that skip the proxies, in order.
  std::vector<std::string> bypass;

  friend bool operator==(const SystemProxy&, const SystemProxy&) = default;
};

// The words of the tag, by variant index, and of the HTTP version as it is read (including
// "http3") and listed in failures.
std::span<const std::string_view> transport_config_words();
std::span<const std::string_view> http_version_words_read();

// The place of a member named `name` in declaration order, or the count of members (12 and 2)
// for a name the record does not know, which readers skip.
inline constexpr std::size_t kRequestSettingsMemberIgnored = 12;
inline constexpr std::size_t kRetrySettingsMemberIgnored = 2;
std::size_t request_settings_member_index(std::string_view name);
std::size_t retry_settings_member_index(std::string_view name);

bool read_form(json::Reader& r, HttpVersion& out);
void write_form(json::Writer& w, HttpVersion v);
bool read_form(json::Reader& r, CertificateRef& out);
void write_form(json::Writer& w, const CertificateRef& v);
bool read_form(json::Reader& r, RetrySettings& out);
void write_form(json::Writer& w, const RetrySettings& v);
// The members without a tag: the application's request defaults.
bool read_form(json::Reader& r, RequestSettings& out);
void write_form(json::Writer& w, const RequestSettings& v);
bool read_form(json::Reader& r, TransportConfig& out);
void write_form(json::Writer& w, const TransportConfig& v);

}  // namespace api_core::model::settings
