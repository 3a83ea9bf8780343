#pragma once
// The checks perf_start makes of its load and thresholds once the requests are selected, in the
// order it makes them; the first that fails is the refusal (kind invalid).

#include <optional>
#include <vector>

#include "api_app/commands/args/perf.hpp"
#include "api_app/error.hpp"
#include "api_core/uuid.hpp"

namespace api_app::commands::perf {

// The most virtual users, and the shortest and longest run in milliseconds.
inline constexpr std::uint64_t kMaxVirtualUsers = 200;
inline constexpr std::uint64_t kShortestRunMs = 1'000;
inline constexpr std::uint64_t kLongestRunMs = 3'600'000;

// Users, duration, ramp-up, the run thresholds, the request thresholds (each on one of
// `selected`), and a data set given both ways.
std::optional<error::CommandError> refusal(const StartArgs& args,
                                           const std::vector<api_core::uuid::Uuid>& selected);

}  // namespace api_app::commands::perf
