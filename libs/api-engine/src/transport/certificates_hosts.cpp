// Host patterns of stored certificates: which patterns the store accepts, and which hosts a
// pattern names when a connection picks its certificates.

#include <arpa/inet.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api_core/text.hpp"
#include "api_engine/transport/certificates.hpp"

namespace api_engine::transport::certificates {
namespace {

// A port as patterns write it: decimal digits with an optional leading "+", 0 to 65535. Leading
// zeros are allowed; a sign alone, a "-" or anything else is not a port.
std::optional<std::uint16_t> port_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

struct Split {
  std::string_view name;
  std::optional<std::uint16_t> port;
};

// A bracketed name keeps every colon inside the brackets; otherwise only a single colon followed
// by a port separates one, so a bare IPv6 address stays whole.
Split split(std::string_view pattern) {
  if (pattern.starts_with('[')) {
    const std::size_t close = pattern.find(']', 1);
    if (close == std::string_view::npos) return {pattern, std::nullopt};
    const std::string_view name = pattern.substr(1, close - 1);
    const std::string_view rest = pattern.substr(close + 1);
    if (rest.starts_with(':')) {
      if (const auto port = port_number(rest.substr(1))) return {name, port};
    }
    return {name, std::nullopt};
  }
  const std::size_t colon = pattern.rfind(':');
  if (colon != std::string_view::npos &&
      pattern.substr(0, colon).find(':') == std::string_view::npos) {
    if (const auto port = port_number(pattern.substr(colon + 1))) {
      return {pattern.substr(0, colon), port};
    }
  }
  return {pattern, std::nullopt};
}

bool is_ipv6(std::string_view text) {
  unsigned char octets[16];
  return inet_pton(AF_INET6, std::string(text).c_str(), octets) == 1;
}

// Decodes one code point of valid UTF-8 at `i` and moves past it.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  }
  i += length;
  return c;
}

bool has_forbidden_character(std::string_view name) {
  // Text that is not UTF-8 cannot name a host; refusing it also keeps the scan below simple.
  if (!api_core::text::is_valid_utf8(name)) return true;
  for (std::size_t i = 0; i < name.size();) {
    const char32_t c = next_code_point(name, i);
    if (api_core::text::is_white_space(c)) return true;
    switch (c) {
      case U'/':
      case U'*':
      case U'?':
      case U'#':
      case U'@':
      case U'[':
      case U']':
        return true;
      default:
        break;
    }
  }
  return false;
}

}  // namespace

bool host_pattern_is_valid(std::string_view pattern) {
  if (pattern.size() >= 2 && pattern.starts_with("*.")) pattern.remove_prefix(2);
  const std::string_view name = split(pattern).name;
  if (name.empty() || has_forbidden_character(name)) return false;
  if (name.find(':') != std::string_view::npos && !is_ipv6(name)) return false;
  return true;
}

bool host_matches(std::string_view pattern, std::string_view host, std::uint16_t port) {
  const std::string p = api_core::text::ascii_lower(api_core::text::trim_white_space(pattern));
  const std::size_t first = host.find_first_not_of("[]");
  const std::string h = first == std::string_view::npos
                            ? std::string()
                            : api_core::text::ascii_lower(
                                  host.substr(first, host.find_last_not_of("[]") - first + 1));

  const Split parts = split(p);
  if (parts.port && *parts.port != port) return false;
  if (parts.name.starts_with("*.")) {
    const std::string_view suffix = parts.name.substr(2);
    return h.size() >= suffix.size() + 2 && std::string_view(h).ends_with(suffix) &&
           h[h.size() - suffix.size() - 1] == '.';
  }
  return h == parts.name;
}

}  // namespace api_engine::transport::certificates
