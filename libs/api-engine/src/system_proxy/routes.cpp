/*
 * Turns proxy settings, PAC answers and bypass lists into the routes a request may take. Explicit
 * settings pass through the bypass check first, then a proxy is picked by scheme, while PAC
 * answers are parsed into an ordered list of routes. Both paths fall back to a direct route, so
 * neither returns an empty list. Bypass matching normalizes the host and each entry once, and the
 * helpers below it then compare plain lowercase text. The functions keep no state between calls.
 */
#include "api_engine/system_proxy/routes.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "api_core/text.hpp"
#include "text.hpp"

namespace api_engine::system_proxy {

using transport::ProxySettings;
using transport::tcp::Direct;
using transport::tcp::Route;
using transport::tcp::Routes;

namespace {

// Decides whether the https or the http proxy setting applies to a request.
bool is_secure_scheme(std::string_view scheme) {
  return scheme == "https" || scheme == "wss" || scheme == "mqtts" || scheme == "tls" ||
         scheme == "ssl";
}

std::optional<std::array<std::uint8_t, 4>> parse_v4(std::string_view text) {
  std::array<std::uint8_t, 4> out{};
  const std::string owned(text);
  if (owned.size() != text.size() || ::inet_pton(AF_INET, owned.c_str(), out.data()) != 1)
    return std::nullopt;
  return out;
}

std::optional<std::array<std::uint8_t, 16>> parse_v6(std::string_view text) {
  std::array<std::uint8_t, 16> out{};
  const std::string owned(text);
  if (owned.find('\0') != std::string::npos ||
      ::inet_pton(AF_INET6, owned.c_str(), out.data()) != 1)
    return std::nullopt;
  return out;
}

bool is_ip_literal(std::string_view text) { return parse_v4(text) || parse_v6(text); }

// One pair of enclosing brackets removed, when the text is longer than "[".
std::string_view unbracket(std::string_view text) {
  if (text.size() > 1 && text.front() == '[' && text.back() == ']')
    return text.substr(1, text.size() - 2);
  return text;
}

// Whether the first `bits` bits of two addresses of one family agree.
bool same_prefix(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                 unsigned bits) {
  // Whole bytes are compared first, then the leftover high bits. For a /20, two bytes are compared
  // and the mask for the third is 0xF0. The caller must keep bits within the address length; at
  // exactly the full length rest is 0, and the function returns before indexing past the end.
  const unsigned whole = bits / 8;
  if (std::memcmp(a.data(), b.data(), whole) != 0) return false;
  const unsigned rest = bits % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

// not_a_range lets the caller go on to read the entry as a host pattern, whereas no_match is
// final.
enum class Decision : std::uint8_t { match, no_match, not_a_range };

// An address range entry ("10.0/16", "[2001:db8::]/32") against the host.
Decision match_range(std::string_view entry, std::string_view host) {
  const auto slash = entry.find('/');
  if (slash == std::string_view::npos) return Decision::not_a_range;
  // A suffix that is not a number up to 255 means the entry is no range. The tighter limit for
  // each address family is applied further down.
  const auto prefix = parse_unsigned(entry.substr(slash + 1), 255);
  if (!prefix) return Decision::not_a_range;
  const std::string_view address = unbracket(entry.substr(0, slash));
  if (address.find(':') != std::string_view::npos) {
    if (const auto network = parse_v4(address)) {
      if (*prefix > 32) return Decision::not_a_range;
      const auto h = parse_v4(host);
      if (!h) return Decision::no_match;
      return same_prefix(*h, *network, *prefix) ? Decision::match : Decision::no_match;
    }
    const auto network = parse_v6(address);
    if (!network || *prefix > 128) return Decision::not_a_range;
    const auto h = parse_v6(host);
    // A host that is a name or belongs to the other family never matches a range, and names are
    // not resolved for this.
    if (!h) return Decision::no_match;
    return same_prefix(*h, *network, *prefix) ? Decision::match : Decision::no_match;
  }
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = address.find('.', start);
    parts.push_back(address.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() > 4) return Decision::not_a_range;
  while (parts.size() < 4) parts.emplace_back("0");
  const auto network = parse_v4(fmt::format("{}", fmt::join(parts, ".")));
  if (!network || *prefix > 32) return Decision::not_a_range;
  const auto h = parse_v4(host);
  if (!h) return Decision::no_match;
  return same_prefix(*h, *network, *prefix) ? Decision::match : Decision::no_match;
}

// Matches a pattern holding at least one "*", which the caller must ensure: the text before the
// first star and after the last are separate parts here, so a pattern without a star would be
// required twice.
bool glob_matches(std::string_view pattern, std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto star = pattern.find('*', start);
    parts.push_back(pattern.substr(start, star - start));
    if (star == std::string_view::npos) break;
    start = star + 1;
  }
  if (!host.starts_with(parts.front())) return false;
  std::string_view rest = host.substr(parts.front().size());
  // Middle parts are taken at their leftmost occurrence, which leaves the most text for later
  // ones. Consumed text is removed, so parts cannot overlap: "a*a" does not match "a".
  for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
    const auto at = rest.find(parts[i]);
    if (at == std::string_view::npos) return false;
    rest.remove_prefix(at + parts[i].size());
  }
  return rest.ends_with(parts.back());
}

// Expects entry and host already lowercased and the host without brackets or trailing dots, as
// bypasses prepares them.
bool entry_matches(std::string_view entry, std::string_view host, std::uint16_t port) {
  // An IPv6 literal has no dot either, so literals are excluded explicitly from the local names.
  if (entry == "<local>") return host.find('.') == std::string_view::npos && !is_ip_literal(host);
  if (entry == "*") return true;
  const Decision range = match_range(entry, host);
  if (range != Decision::not_a_range) return range == Decision::match;

  std::string_view host_part = entry;
  std::optional<std::string_view> port_text;
  // A port is split off after a closing bracket, as in "[::1]:8080", or where the entry has
  // exactly one colon. An unbracketed IPv6 address has several colons and stays whole.
  if (entry.starts_with('[')) {
    if (const auto at = entry.find("]:"); at != std::string_view::npos) {
      host_part = entry.substr(0, at + 1);
      port_text = entry.substr(at + 2);
    }
  } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
    const auto at = entry.find(':');
    host_part = entry.substr(0, at);
    port_text = entry.substr(at + 1);
  }
  if (port_text) {
    const auto wanted = parse_unsigned(*port_text, 65535);
    // Text after the colon that is no valid port is not dropped; the whole entry becomes the host
    // pattern again.
    if (!wanted) {
      host_part = entry;
    } else if (*wanted != port) {
      return false;
    }
  }

  // Leading dots make no difference: "example.com" and ".example.com" both match the domain itself
  // and its subdomains.
  std::string_view pattern = unbracket(host_part);
  if (pattern.find('*') != std::string_view::npos) return glob_matches(pattern, host);
  while (pattern.starts_with('.')) pattern.remove_prefix(1);
  if (host == pattern) return true;
  // The character before the suffix must be a dot, so "example.com" matches "api.example.com" but
  // not "notexample.com".
  return host.size() > pattern.size() && host.ends_with(pattern) &&
         host[host.size() - pattern.size() - 1] == '.';
}

}  // namespace

// Parses decimal digits with an optional leading "+". Empty text, other characters and values
// above max give no result.
std::optional<std::uint32_t> parse_unsigned(std::string_view text, std::uint32_t max) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit stops long input before it can wrap, given the small limits used
    // here. With max 65535, "65536" fails on its last digit.
    if (value > max) return std::nullopt;
  }
  return value;
}

// The returned views point into text, so they must not outlive it.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  // npos between tokens. A plain index: at -O1 g++ warns, wrongly, that an optional one is read unset.
  constexpr std::size_t none = std::string_view::npos;
  std::size_t start = none;
  while (i < text.size()) {
    // One code point; a byte that starts no valid sequence stands for itself.
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    char32_t c = lead;
    if (lead >= 0xC0) {
      length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      // A sequence cut off by the end of the text is handled as a single byte, which keeps the
      // reads below in bounds.
      if (i + length > text.size()) {
        length = 1;
      } else {
        // The mask drops the length marker from the lead byte. For E3 80 80 the length is 3, the
        // mask 0x0F, and the result U+3000.
        c = lead & (0x3F >> (length - 1));
        for (std::size_t k = 1; k < length; ++k)
          c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      }
    }
    if (api_core::text::is_white_space(c)) {
      if (start != none) tokens.push_back(text.substr(start, i - start));
      start = none;
    } else if (start == none) {
      start = i;
    }
    i += length;
  }
  if (start != none) tokens.push_back(text.substr(start));
  return tokens;
}

// An explicit port wins over the scheme's default; 0 stands for a scheme that has neither.
std::uint16_t destination_port(const api_core::url::Url& url) {
  return url.port().value_or(api_core::url::default_port(url.scheme()).value_or(0));
}

Routes explicit_routes(const api_core::model::settings::SystemProxy& settings,
                       const api_core::url::Url& url) {
  const auto host = url.host();
  if (!host || host->empty()) return Routes{Direct{}};
  if (bypass::bypasses(settings.bypass, *host, destination_port(url))) return Routes{Direct{}};
  // The setting for the scheme takes precedence over the general one. If the chosen text does not
  // parse as a URL the route is direct, without trying the other setting.
  const std::optional<std::string>& own =
      is_secure_scheme(url.scheme()) ? settings.https : settings.http;
  const std::optional<std::string>& picked = own ? own : settings.all;
  if (!picked) return Routes{Direct{}};
  auto proxy = api_core::url::Url::parse(*picked);
  if (!proxy) return Routes{Direct{}};
  return Routes{ProxySettings{std::move(*proxy), std::nullopt}};
}

// Keeps the order of the script's answer: "PROXY a:8080; SOCKS b:1080; DIRECT" gives an http
// proxy, a socks5 proxy and a direct route. Keywords match in any letter case.
Routes parse_pac_answer(std::string_view answer) {
  Routes routes;
  std::size_t start = 0;
  for (;;) {
    const auto semicolon = answer.find(';', start);
    const std::string_view piece = answer.substr(start, semicolon - start);
    const auto tokens = split_white_space(piece);
    if (!tokens.empty()) {
      std::string keyword(tokens[0]);
      for (char& c : keyword)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      std::string_view scheme;
      if (keyword == "DIRECT") {
        routes.emplace_back(Direct{});
      } else if (keyword == "PROXY" || keyword == "HTTP") {
        scheme = "http";
      } else if (keyword == "SOCKS" || keyword == "SOCKS5") {
        scheme = "socks5";
      }
      // Pieces with an unknown keyword, no address or an unparsable one add nothing, and the
      // remaining pieces still count.
      if (!scheme.empty() && tokens.size() >= 2) {
        if (auto url = api_core::url::Url::parse(fmt::format("{}://{}", scheme, tokens[1])))
          routes.emplace_back(ProxySettings{std::move(*url), std::nullopt});
      }
    }
    if (semicolon == std::string_view::npos) break;
    start = semicolon + 1;
  }
  // An answer with no usable piece, including an empty one, means a direct connection.
  if (routes.empty()) routes.emplace_back(Direct{});
  return routes;
}

std::optional<std::string> proxy_url(std::string_view text, std::string_view default_scheme) {
  text = api_core::text::trim_white_space(text);
  std::string_view scheme = default_scheme;
  std::string_view rest = text;
  // The scheme's "://" is found before the trailing "/" go, so "http://" alone stays a scheme
  // with nothing after it.
  const auto at = text.find("://");
  if (at != std::string_view::npos) {
    scheme = text.substr(0, at);
    rest = text.substr(at + 3);
  }
  while (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.empty()) return std::nullopt;
  std::string lowered = api_core::text::ascii_lower(scheme);
  if (lowered == "socks") lowered = "socks5";
  return fmt::format("{}://{}", lowered, rest);
}

std::optional<std::string> host_port(std::string_view host, std::string_view port,
                                     std::string_view default_scheme) {
  // Port 0 is refused as no usable proxy port. The parsed number is written back, so "08080"
  // becomes 8080.
  const auto number = parse_unsigned(api_core::text::trim_white_space(port), 65535);
  if (!number || *number == 0) return std::nullopt;
  host = api_core::text::trim_white_space(host);
  if (host.empty()) return std::nullopt;
  // A scheme already present in the host overrides the default, because proxy_url looks for one in
  // the joined text.
  return proxy_url(fmt::format("{}:{}", host, *number), default_scheme);
}

namespace bypass {

bool bypasses(std::span<const std::string> list, std::string_view host, std::uint16_t port) {
  // Brackets go before trailing dots, and the result is lowercased, so "LOCALHOST." is compared as
  // "localhost".
  std::string_view trimmed = unbracket(host);
  while (trimmed.ends_with('.')) trimmed.remove_suffix(1);
  const std::string normal = api_core::text::ascii_lower(trimmed);

  if (normal == "localhost" || normal.ends_with(".localhost")) return true;
  if (const auto v4 = parse_v4(normal); v4 && (*v4)[0] == 127) return true;
  if (const auto v6 = parse_v6(normal)) {
    static constexpr std::array<std::uint8_t, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0,
                                                           0, 0, 0, 0, 0, 0, 0, 1};
    if (*v6 == loopback) return true;
  }

  for (const std::string& raw : list) {
    const std::string entry = api_core::text::ascii_lower(api_core::text::trim_white_space(raw));
    // A blank entry is skipped and never reaches the matcher.
    if (entry.empty()) continue;
    if (entry_matches(entry, normal, port)) return true;
  }
  return false;
}

}  // namespace bypass

}  // namespace api_engine::system_proxy
