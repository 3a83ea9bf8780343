#include "api_engine/transport/duration_text.hpp"

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

namespace api_engine::transport {
namespace {

// `whole` then, when `fraction` (out of 10^digits) is not zero, a point and its digits without
// trailing zeros, then the unit.
std::string with_fraction(std::uint64_t whole, std::uint32_t fraction, int digits,
                          std::string_view unit) {
  if (fraction == 0) return fmt::format("{}{}", whole, unit);
  std::string tail = fmt::format("{:0{}}", fraction, digits);
  while (!tail.empty() && tail.back() == '0') tail.pop_back();
  return fmt::format("{}.{}{}", whole, tail, unit);
}

}  // namespace

std::string short_duration(const api_core::time::Duration& d) {
  if (d.secs > 0) return with_fraction(d.secs, d.nanos, 9, "s");
  if (d.nanos >= 1'000'000) return with_fraction(d.nanos / 1'000'000, d.nanos % 1'000'000, 6, "ms");
  if (d.nanos >= 1'000) return with_fraction(d.nanos / 1'000, d.nanos % 1'000, 3, "\u00b5s");
  return fmt::format("{}ns", d.nanos);
}

}  // namespace api_engine::transport
