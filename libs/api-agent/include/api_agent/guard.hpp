#pragma once
// The agent's guard: the checks every request passes before any route sees it, and the replies
// it builds. A request is served only when
//   - the agent is not stopping (else 503 "Quenlade's agent is stopping."),
//   - its one Host names this computer's loopback address with the agent's port (else 403),
//   - it carries exactly one Origin, byte for byte one of the allowed web-client origins (else
//     403), and that origin is readable text (else 403),
// checked in this order; an OPTIONS request that passed the first three is answered here as a
// CORS preflight. The guard's own refusals carry no CORS headers; every reply that passed it
// gets "access-control-allow-origin" (the request's origin) and "vary: origin".
//
// Everything here is plain data: the HTTP server hands over the head it parsed, so the checks
// run (and are tested and fuzzed) without sockets. Nothing here reads a body or changes state.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace api_agent::guard {

struct Header {
  std::string name;
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};
using Headers = std::vector<Header>;

// A request's head as the server parsed it.
struct Head {
  std::string method;  // as sent: "POST", "OPTIONS", ...
  std::string target;  // "/call/send?x"
  Headers headers;
};

struct Reply {
  unsigned status = 200;
  Headers headers;  // in order; names as written
  std::string body;
};

// The first value of `name` (ASCII case ignored), none when absent.
std::optional<std::string_view> first(const Headers& headers, std::string_view name);
std::size_t count(const Headers& headers, std::string_view name);

// Every byte a tab or printable ASCII (0x20 to 0x7E).
bool readable(std::string_view text);

// Whether the first Host is "127.0.0.1", "[::1]" or "localhost" (ASCII case ignored), a colon
// and `port`.
bool local(const Headers& headers, std::uint16_t port);
// The Origin when there is exactly one and it equals an allowed origin byte for byte.
std::optional<std::string> allowed(const Headers& headers, std::span<const std::string> origins);
// The 204 answer of a preflight from `origin`.
Reply preflight(std::string_view origin, const Headers& headers);

// The agent's error reply: {"kind", "message"} written compactly, as "application/json".
Reply error_reply(unsigned status, std::string_view kind, std::string_view message);
// The guard's refusal: an error reply of kind "denied".
Reply refused(unsigned status, std::string_view message);

inline constexpr std::string_view kStopping = "Quenlade's agent is stopping.";
inline constexpr std::string_view kNotLoopback =
    "The agent answers only at this computer's loopback address.";
inline constexpr std::string_view kNotWebClient = "The agent answers only the Quenlade web client.";
inline constexpr std::string_view kOriginUnreadable = "The origin isn't readable.";

// What the guard decided: a reply that ends the request (a refusal or the preflight's answer),
// or the checked origin the routes take it from.
struct Passed {
  std::string origin;
};
using Decision = std::variant<Reply, Passed>;

Decision check(const Head& head, bool stopping, std::uint16_t port,
               std::span<const std::string> origins);

// Sets the CORS headers of a reply that passed the guard.
void add_cors(Reply& reply, std::string_view origin);

}  // namespace api_agent::guard
