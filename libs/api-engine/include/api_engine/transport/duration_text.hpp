#pragma once
// Time limits as failure texts show them: the compact form "30s", "1.5s", "200ms", "10µs", "7ns".

#include <string>

#include "api_core/time.hpp"

namespace api_engine::transport {

// Whole seconds with their fraction when the duration is at least one second; otherwise
// milliseconds, then microseconds (with the micro sign), then nanoseconds. The fraction has no
// trailing zeros and is left out when it is zero; zero is "0ns".
std::string short_duration(const api_core::time::Duration& d);

}  // namespace api_engine::transport
