#pragma once
// Whether an attempt of one hop may be repeated, and after how long. Pure functions over the
// policy of one send's connection options: no state, no input or output. Response headers play
// no part; a Retry-After header is not consulted.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "api_core/time.hpp"

namespace api_engine::retry {

// --- conditions that allow a retry --------------------------------------------------------------

// Exactly this status code.
struct Status {
  std::uint16_t code = 0;
  friend bool operator==(const Status&, const Status&) = default;
};
// Any status from 500 to 599.
struct ServerError {
  friend bool operator==(const ServerError&, const ServerError&) = default;
};
// Status 429.
struct TooManyRequests {
  friend bool operator==(const TooManyRequests&, const TooManyRequests&) = default;
};
// The attempt ended with a transport error.
struct Network {
  friend bool operator==(const Network&, const Network&) = default;
};

class RetryOn : public std::variant<Status, ServerError, TooManyRequests, Network> {
 public:
  using variant::variant;
  friend bool operator==(const RetryOn& a, const RetryOn& b) {
    return static_cast<const variant&>(a) == static_cast<const variant&>(b);
  }
};

// --- how the wait grows --------------------------------------------------------------------------

// Retry at once.
struct None {
  friend bool operator==(const None&, const None&) = default;
};
// Always the base delay.
struct Fixed {
  friend bool operator==(const Fixed&, const Fixed&) = default;
};
// base × factor^(attempt − 1), never above the maximum.
struct Exponential {
  std::uint32_t factor = 2;
  friend bool operator==(const Exponential&, const Exponential&) = default;
};

class Backoff : public std::variant<None, Fixed, Exponential> {
 public:
  using variant::variant;
  friend bool operator==(const Backoff& a, const Backoff& b) {
    return static_cast<const variant&>(a) == static_cast<const variant&>(b);
  }
};

// How an attempt ended: a response with a status arrived, or the attempt failed on the network.
enum class Outcome : std::uint8_t { Status, Network };

// The default policy retries nothing (one attempt), but says what a retry would wait on should a
// caller raise `attempts`.
struct RetryPolicy {
  std::vector<RetryOn> on = {ServerError{}, TooManyRequests{}, Network{}};
  Backoff backoff = Exponential{2};
  api_core::time::Duration base{0, 200'000'000};
  api_core::time::Duration max{5, 0};
  // Attempts allowed per hop, the first included: 1 means no retry.
  std::uint32_t attempts = 1;

  // The wait before the attempt after attempt number `attempt` (1 for the first), none when no
  // further attempt is allowed or the outcome is not one to retry. `status` is ignored for a
  // network outcome. The growth saturates instead of overflowing, however many attempts.
  std::optional<api_core::time::Duration> next_delay(std::uint32_t attempt, Outcome outcome,
                                                     std::uint16_t status) const;

  // GET, PUT, HEAD, TRACE, DELETE and OPTIONS, in any ASCII case: the methods that may be sent
  // again without asking.
  static bool is_retryable_method(std::string_view method);

  friend bool operator==(const RetryPolicy&, const RetryPolicy&) = default;
};

}  // namespace api_engine::retry
