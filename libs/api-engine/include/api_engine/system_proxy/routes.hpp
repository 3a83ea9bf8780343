#pragma once
// The pure decisions of proxy routing: the route of a destination from manually configured
// system proxies, the routes a proxy auto-config answer names, whether a host skips the proxies,
// and turning the proxy texts of the system settings into proxy URL texts.
//
// None of these keeps state, blocks or fails: input they cannot use gives fewer routes, a direct
// route, or nothing.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api_core/model/settings.hpp"
#include "api_core/url.hpp"
#include "api_engine/transport/tcp/connect.hpp"

namespace api_engine::system_proxy {

// The URL's explicit port, else the special schemes' default one, else 0.
std::uint16_t destination_port(const api_core::url::Url& url);

// Exactly one route: direct for a URL without a host, a bypassed host, no proxy for its scheme
// or a proxy text that is not a URL; otherwise through the proxy (`https` for the secure
// schemes, else `http`, either falling back to `all`), without authentication.
transport::tcp::Routes explicit_routes(const api_core::model::settings::SystemProxy& settings,
                                       const api_core::url::Url& url);

// The routes of a FindProxyForURL answer ("PROXY h:p; SOCKS h:p; DIRECT"), in its order; one
// direct route when no entry is usable.
transport::tcp::Routes parse_pac_answer(std::string_view answer);

// "{scheme}://{rest}" with the scheme lower-cased ("socks" becoming "socks5") or `default_scheme`
// when the text has none; trailing "/" removed. None for an empty text or an empty rest.
std::optional<std::string> proxy_url(std::string_view text, std::string_view default_scheme);

// `proxy_url` of "{host}:{port}"; none for an empty host or a port outside 1..65535.
std::optional<std::string> host_port(std::string_view host, std::string_view port,
                                     std::string_view default_scheme);

namespace bypass {

// Whether `host` (as the URL writes it, IPv6 in brackets) on `port` must not use a proxy: the
// loopback names and addresses always, then the first matching list entry ("<local>", "*",
// address ranges, "host:port", globs and domain suffixes).
bool bypasses(std::span<const std::string> list, std::string_view host, std::uint16_t port);

}  // namespace bypass

}  // namespace api_engine::system_proxy
