#include "api_engine/retry.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace api_engine::retry {
namespace {

using api_core::time::Duration;

constexpr std::uint32_t kNanosPerSec = 1'000'000'000;
constexpr Duration kLargestDuration{std::numeric_limits<std::uint64_t>::max(), kNanosPerSec - 1};

// factor^exponent in 32 bits, stuck at the largest value once it gets there.
std::uint32_t saturating_pow(std::uint32_t factor, std::uint32_t exponent) {
  constexpr std::uint64_t kTop = std::numeric_limits<std::uint32_t>::max();
  std::uint64_t result = 1;
  for (std::uint32_t i = 0; i < exponent; ++i) {
    result = std::min(result * factor, kTop);  // both below 2^32: the product fits
    // 0, a factor of 1 and the top are fixed points; a factor of 2 or more gets to the top
    // within 32 rounds, so a huge exponent costs nothing.
    if (result == 0 || result == kTop || factor == 1) break;
  }
  return static_cast<std::uint32_t>(result);
}

// d × k, stuck at the largest duration when the seconds would overflow.
Duration saturating_mul(const Duration& d, std::uint32_t k) {
  const std::uint64_t nanos = static_cast<std::uint64_t>(d.nanos) * k;  // < 2^62
  const std::uint64_t carry = nanos / kNanosPerSec;
  std::uint64_t secs = 0;
  if (__builtin_mul_overflow(d.secs, static_cast<std::uint64_t>(k), &secs) ||
      __builtin_add_overflow(secs, carry, &secs)) {
    return kLargestDuration;
  }
  return Duration{secs, static_cast<std::uint32_t>(nanos % kNanosPerSec)};
}

bool matches(const RetryOn& condition, Outcome outcome, std::uint16_t status) {
  if (outcome == Outcome::Network) return std::holds_alternative<Network>(condition);
  if (const auto* exact = std::get_if<Status>(&condition)) return exact->code == status;
  if (std::holds_alternative<TooManyRequests>(condition)) return status == 429;
  if (std::holds_alternative<ServerError>(condition)) return status >= 500 && status <= 599;
  return false;
}

struct DelayOf {
  const Duration& base;
  const Duration& max;
  std::uint32_t attempt;

  Duration operator()(const None&) const { return Duration{}; }
  Duration operator()(const Fixed&) const { return base; }
  Duration operator()(const Exponential& e) const {
    // Attempt 0 is not a real attempt number; it waits like the first.
    const std::uint32_t exponent = attempt == 0 ? 0 : attempt - 1;
    return std::min(saturating_mul(base, saturating_pow(e.factor, exponent)), max);
  }
};

}  // namespace

std::optional<Duration> RetryPolicy::next_delay(std::uint32_t attempt, Outcome outcome,
                                                std::uint16_t status) const {
  if (attempt >= attempts || on.empty()) return std::nullopt;
  const bool retry = std::ranges::any_of(
      on, [&](const RetryOn& condition) { return matches(condition, outcome, status); });
  if (!retry) return std::nullopt;
  return std::visit(DelayOf{base, max, attempt}, static_cast<const Backoff::variant&>(backoff));
}

bool RetryPolicy::is_retryable_method(std::string_view method) {
  // The methods whose repetition the server must tolerate; a POST or PATCH sent twice may act
  // twice.
  static constexpr std::array<std::string_view, 6> kIdempotent = {"GET",   "PUT",    "HEAD",
                                                                  "TRACE", "DELETE", "OPTIONS"};
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  return std::ranges::any_of(kIdempotent, [&](std::string_view known) {
    return std::ranges::equal(known, method, {}, {}, upper);
  });
}

}  // namespace api_engine::retry
