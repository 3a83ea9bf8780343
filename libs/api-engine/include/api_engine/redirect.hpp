#pragma once
// Whether a response is a redirect to follow, and what the next request of the chain looks like.
// Pure functions over the policy of one send's connection options: no state, no input or output.
// The exchange loop counts the hops against the limit; this module only plans one.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "api_core/error.hpp"
#include "api_core/url.hpp"

namespace api_engine::redirect {

// Redirect responses are returned as they are.
struct Off {
  friend bool operator==(const Off&, const Off&) = default;
};

// Redirects are followed, at most `limit` hops.
struct Follow {
  std::uint32_t limit = 10;
  friend bool operator==(const Follow&, const Follow&) = default;
};

// The next request of a redirect chain, with the facts of the hop that led to it.
struct Plan {
  api_core::url::Url next_url;  // the Location resolved against the redirected URL
  std::string next_method;
  bool keep_body = true;
  std::string location;  // as received
  std::string method;    // of the redirected hop
  std::uint16_t status = 0;
  friend bool operator==(const Plan&, const Plan&) = default;
};

// What the next request sends after a redirect with `status` of a request sent with `method`.
struct NextRequest {
  std::string method;
  bool keep_body = true;
  friend bool operator==(const NextRequest&, const NextRequest&) = default;
};

class RedirectPolicy : public std::variant<Off, Follow> {
 public:
  using variant::variant;
  using Off = redirect::Off;
  using Follow = redirect::Follow;

  // The plan for a response, none when it is not a redirect to follow (304, a status outside
  // 300-399, a 3xx without a Location, or a policy that is `Off`). A Location that does not
  // resolve against `current` fails.
  std::expected<std::optional<Plan>, api_core::error::Error> plan(
      const api_core::url::Url& current, std::uint16_t status, std::string_view method,
      std::optional<std::string_view> location) const;

  friend bool operator==(const RedirectPolicy& a, const RedirectPolicy& b) {
    return static_cast<const variant&>(a) == static_cast<const variant&>(b);
  }
};

// 301 and 302 turn exactly "POST" into a GET without body, 303 turns every method into a GET
// without body, and every other status keeps both. Method names compare case-sensitively, as
// the request line carries them.
NextRequest next_method_and_body(std::uint16_t status, std::string_view method);

}  // namespace api_engine::redirect
