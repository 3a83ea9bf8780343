#pragma once
// URLs as browsers read them: parsing, resolving and serialising by the WHATWG URL Standard, and
// the application/x-www-form-urlencoded form.
//
// Every URL the system sends to, stores or compares goes through `Url::parse`, so two texts that
// a browser treats as one URL give one `Url` here with one `href()`. The parser follows the
// standard's state machine: surrounding C0 controls and spaces are trimmed, tabs and newlines
// anywhere are dropped, the scheme and the host of special schemes (http, https, ws, wss, ftp,
// file) are lower-cased, a port equal to the scheme's default is dropped, "." and ".." segments
// are resolved, "\" counts as "/" in special URLs, hosts are read as IPv4 (including the numeric
// forms such as 0x7f.1), IPv6 (written back in brackets, compressed) or domains (mapped to ASCII
// by UTS #46, punycode included), and each component is percent-encoded with its own set.
//
// Invariants of a parsed `Url`:
//   - every component is ASCII and already in the serialised form: `href()` is the components
//     joined, and parsing `href()` again gives an equal `Url`;
//   - a special URL has a host (the empty host for a file URL) and a path that starts with "/";
//   - `port()` is never the scheme's default port.
//
// Input that is not valid UTF-8 is read as its lossy decoding (each invalid sequence as U+FFFD),
// which is what the standard's callers hand it.
//
// Failures are values: `ParseError` names the first rule the text breaks, with a short lower-case
// reason ("relative URL without a base", "invalid port number", ...) that callers quote inside
// their own sentences.
//
// Domains go through UTS #46 as ICU implements it. Its bidi rule refuses some mixed-direction
// labels that other parsers let through (a Latin letter before a Hebrew one, a label starting with
// an Arabic-Indic digit); such hosts fail with "invalid international domain name" rather than
// map to a different name.
//
// Percent-encoding and decoding here are the URL Standard's: escapes already in the text are
// kept as written, a stray "%" stays a "%", and hex digits are written upper-case. The sets are
// the ones browsers apply today: "^" stays as it is in a path, a space stays a space in an opaque
// path.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace api_core::json {
class Reader;
class Writer;
}  // namespace api_core::json

namespace api_core::url {

// Why a text is not a URL.
class ParseError {
 public:
  enum class Kind : std::uint8_t {
    empty_host,                     // "http://", "http://user@/", "http://:80/"
    invalid_international_domain,   // a domain that UTS #46 refuses (bad punycode, bidi rules)
    invalid_port,                   // not digits, or above 65535
    invalid_ipv4_address,           // a host that ends in a number but is no IPv4 address
    invalid_ipv6_address,           // "[...]" that is no IPv6 address, or no closing "]"
    invalid_domain_character,       // a space, "<", "%00", ... in a host
    relative_url_without_base,      // "a/b" parsed with no base
    relative_url_with_opaque_base,  // "a/b" against "mailto:x" (a base whose path is opaque)
  };

  explicit constexpr ParseError(Kind kind) : kind_(kind) {}

  Kind kind() const { return kind_; }
  // The short text for the kind, lower-case and without a full stop.
  std::string_view reason() const;
  std::string message() const { return std::string(reason()); }

  friend bool operator==(const ParseError&, const ParseError&) = default;

 private:
  Kind kind_;
};

// What a URL's host is. `none` is the standard's null host (for example "mailto:x"); `empty` the
// empty host of "file:///x" and of non-special URLs like "sc:///x".
enum class HostKind : std::uint8_t { none, empty, domain, ipv4, ipv6, opaque };

// http, https, ws, wss, ftp and file.
bool is_special_scheme(std::string_view scheme) noexcept;
// 80 for http and ws, 443 for https and wss, 21 for ftp; none for every other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept;

// A parsed URL. Immutable apart from the setters below, which keep the invariants above.
class Url {
 public:
  // "about:blank": a placeholder that is a valid URL, so that records holding a `Url` can be
  // default-constructed before they are read.
  Url();

  // Parses an absolute URL.
  static std::expected<Url, ParseError> parse(std::string_view text);
  // Parses `text` relative to `base`; an absolute `text` ignores the base.
  static std::expected<Url, ParseError> parse(std::string_view text, const Url& base);

  // The same as parse(reference, *this).
  std::expected<Url, ParseError> resolve(std::string_view reference) const {
    return parse(reference, *this);
  }

  // The serialisation: scheme ":" ["//" [userinfo "@"] host [":" port]] path ["?" query]
  // ["#" fragment].
  std::string href() const;
  std::string to_string() const { return href(); }
  // href() without "#" and the fragment.
  std::string href_without_fragment() const;

  // "scheme://host[:port]" for http, https, ws, wss and ftp (and for blob: URLs wrapping one of
  // those); "null" for every other URL. Two "null" origins are never the same origin: compare
  // origins only when `has_tuple_origin()`.
  std::string origin() const;
  bool has_tuple_origin() const;

  // Lower-case, without the ":".
  const std::string& scheme() const { return scheme_; }
  bool is_special() const { return is_special_scheme(scheme_); }

  // Percent-encoded as the URL holds them; empty when absent.
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  bool has_credentials() const { return !username_.empty() || !password_.empty(); }

  HostKind host_kind() const { return host_kind_; }
  // The serialised host (an IPv6 address in brackets); none for a null host, "" for an empty one.
  std::optional<std::string_view> host() const;
  // The host without the brackets of an IPv6 address; "" when the URL has no host.
  std::string_view bare_host() const;

  // The explicit port; none when the URL names none or names its scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  // The explicit port, else the scheme's default port.
  std::optional<std::uint16_t> port_or_default() const;

  // The serialised path: "/a/b" (never empty for a special URL), or the opaque path of a URL
  // such as "mailto:x" (there "x").
  const std::string& path() const { return path_; }
  bool has_opaque_path() const { return opaque_path_; }
  // The segments of a path that is not opaque ("/a/b/" gives "a", "b", ""); none when opaque.
  std::vector<std::string_view> path_segments() const;

  // Without the "?" / "#"; none when absent, "" for a bare "?" / "#".
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // --- setters ---------------------------------------------------------------------------------
  // Each encodes what its component may not hold and keeps escapes that are already there.

  // Replaces the query; none removes it (and the "?"). Removing the query or the fragment of an
  // opaque path that then ends the URL drops the spaces at the path's end, as a reparse would.
  void set_query(std::optional<std::string_view> query);
  // Appends name=value, both form-urlencoded, after "&" when the query is not empty.
  void append_query_pair(std::string_view name, std::string_view value);
  // Replaces the fragment; none removes it.
  void set_fragment(std::optional<std::string_view> fragment);
  // Replaces the path as the parser reads a path ("." and ".." resolved, "\" as "/" in special
  // URLs, "?" and "#" encoded). Does nothing and answers false for an opaque path.
  bool set_path(std::string_view path);
  // Credentials exist only where a URL has a non-empty host and is not a file URL; elsewhere these
  // do nothing and answer false. An empty password removes the password. Tab, LF and CR are
  // percent-encoded like other controls rather than dropped.
  bool set_username(std::string_view username);
  bool set_password(std::string_view password);

  friend bool operator==(const Url&, const Url&) = default;

 private:
  friend class Parser;

  void strip_trailing_spaces_of_opaque_path();

  std::string scheme_;
  std::string username_;
  std::string password_;
  HostKind host_kind_ = HostKind::none;
  std::string host_;  // serialised, brackets included
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// --- percent-encoding and the application/x-www-form-urlencoded form ---------------------------

// Decodes every "%" followed by two hex digits into its byte; anything else, a stray "%"
// included, is copied. The result is bytes (not necessarily UTF-8).
std::string percent_decode(std::string_view text);

// The components whose text a URL holds percent-encoded, each with its own set. The query of a
// special URL (http, https, ws, wss, ftp, file) also encodes "'".
enum class Component : std::uint8_t { userinfo, path, query, special_query, fragment };

// `text` written as the parser and the setters write it into `component`: invalid UTF-8 read as
// its lossy decoding, escapes already in the text kept, every byte outside the component's set
// as "%" and two upper-case hex digits. A path is taken as one segment: "/" stays as it is.
// Tabs and line breaks, which the parser removes from the whole input before it reads anything,
// are encoded here like any other control byte.
std::string percent_encode(std::string_view text, Component component);

// The form's byte serialiser: ASCII letters, digits and "*", "-", ".", "_" stay, a space becomes
// "+", every other byte becomes "%" and two upper-case hex digits.
std::string form_urlencode_component(std::string_view text);
// name=value pairs in order, each side encoded as above, joined with "&".
std::string form_urlencode(std::span<const std::pair<std::string, std::string>> pairs);
// Splits at "&" (empty pieces skipped), each piece at its first "=" (none: empty value), reads
// "+" as a space, decodes escapes and replaces invalid UTF-8 with U+FFFD.
std::vector<std::pair<std::string, std::string>> form_urldecode(std::string_view text);

// JSON form: a string holding an absolute URL, written as href(). Not a string fails with the
// invalid-type failure expecting "a string representing an URL"; a string that does not parse
// fails with the invalid-value failure whose expected text is the parse error's reason.
bool read_form(json::Reader& r, Url& out);
void write_form(json::Writer& w, const Url& v);

}  // namespace api_core::url
