#pragma once
// Fetching an update document: a HEAD first, so an answer announced larger than the limit is
// refused before its body is asked for, then the GET, whose body is refused too when it came
// larger. Each fetch has a cookie jar of its own, so update checks share nothing with the user's
// requests.

#include <cstdint>
#include <expected>
#include <string>

#include "api_runtime/executor.hpp"

namespace api_app::update {

// The body's bytes, or the reason: "The update server can't be reached.", "The update server's
// answer is larger than expected.", "The update server answered with status {}." or the system's
// text for a body that could not be read.
api_runtime::Future<std::expected<std::string, std::string>> fetch(std::string url,
                                                                   std::uint64_t limit);

}  // namespace api_app::update
