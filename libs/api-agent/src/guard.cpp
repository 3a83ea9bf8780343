/*
 * Screens a request by its headers before any route sees it, and builds the small replies that go
 * with that. check runs its tests in a fixed order and ends in either a finished Reply or a Passed
 * carrying the origin. Header lookups ignore ASCII case and take the first match. A preflight
 * reply brings its own cross-origin headers, while later replies get theirs from add_cors. No
 * state is kept between requests.
 */
#include "api_agent/guard.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_core/text.hpp"

namespace api_agent::guard {

using api_core::text::equals_ignoring_ascii_case;

std::optional<std::string_view> first(const Headers& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (equals_ignoring_ascii_case(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::size_t count(const Headers& headers, std::string_view name) {
  return static_cast<std::size_t>(std::count_if(
      headers.begin(), headers.end(), [&](const Header& h) { return equals_ignoring_ascii_case(h.name, name); }));
}

bool readable(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
}

// The port must be spelled out: with port 8080, "localhost:8080" passes and plain "localhost" does
// not. A page that reaches this port under some other host name sends that name and is turned
// away.
bool local(const Headers& headers, std::uint16_t port) {
  const auto host = first(headers, "host");
  if (!host || !readable(*host)) return false;
  for (std::string_view name : {"127.0.0.1", "[::1]", "localhost"}) {
    if (equals_ignoring_ascii_case(*host, fmt::format("{}:{}", name, port))) return true;
  }
  return false;
}

std::optional<std::string> allowed(const Headers& headers, std::span<const std::string> origins) {
  // Exactly one Origin header is required, which also makes the dereference below valid. The match
  // against the list is then byte for byte.
  if (count(headers, "origin") != 1) return std::nullopt;
  const std::string_view origin = *first(headers, "origin");
  for (const std::string& candidate : origins) {
    if (candidate == origin) return std::string(origin);
  }
  return std::nullopt;
}

Reply preflight(std::string_view origin, const Headers& headers) {
  Reply reply;
  reply.status = 204;
  reply.headers.push_back({"access-control-allow-origin", std::string(origin)});
  reply.headers.push_back({"access-control-allow-methods", "POST"});
  reply.headers.push_back({"access-control-allow-headers", "authorization, content-type"});
  reply.headers.push_back({"access-control-max-age", "600"});
  // An absent header compares unequal to the text, so presence needs no test of its own.
  if (first(headers, "access-control-request-private-network") == "true") {
    reply.headers.push_back({"access-control-allow-private-network", "true"});
  }
  reply.headers.push_back({"vary", "origin"});
  return reply;
}

Reply error_reply(unsigned status, std::string_view kind, std::string_view message) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["kind"] = kind;
  body["message"] = message;
  Reply reply;
  reply.status = status;
  reply.headers.push_back({"content-type", "application/json"});
  // A message can quote what the browser sent; bytes that are not UTF-8 are replaced.
  reply.body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return reply;
}

Reply refused(unsigned status, std::string_view message) {
  return error_reply(status, "denied", message);
}

Decision check(const Head& head, bool stopping, std::uint16_t port,
               std::span<const std::string> origins) {
  if (stopping) return refused(503, kStopping);
  if (!local(head.headers, port)) return refused(403, kNotLoopback);
  auto origin = allowed(head.headers, origins);
  if (!origin) return refused(403, kNotWebClient);
  // Browsers send a preflight without an Authorization header, so it is answered here, before any
  // token is asked for.
  if (head.method == "OPTIONS") return preflight(*origin, head.headers);
  if (!readable(*origin)) return refused(403, kOriginUnreadable);
  return Passed{std::move(*origin)};
}

void add_cors(Reply& reply, std::string_view origin) {
  // Browsers reject a reply with two of these values, so an earlier one is removed before the new
  // one is added.
  std::erase_if(reply.headers, [](const Header& h) {
    return equals_ignoring_ascii_case(h.name, "access-control-allow-origin");
  });
  reply.headers.push_back({"access-control-allow-origin", std::string(origin)});
  reply.headers.push_back({"vary", "origin"});
}

}  // namespace api_agent::guard
