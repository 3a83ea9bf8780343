#pragma once
// The one-shot Server-Sent Events exchange: one GET, the events that arrive until the stream
// falls quiet (the dispatcher's quiet period), 1000 events or 16 MiB of data, answered as JSON.
// It tolerates no drop: the end of the stream, chunked or not, ends the collection.

#include <string>
#include <utility>
#include <vector>

#include "api_core/url.hpp"
#include "api_protocols/raw.hpp"

namespace api_protocols::sse {

raw::Reply send_sse(const dispatch::Protocols& protocols, api_core::url::Url url,
                    std::vector<std::pair<std::string, std::string>> headers);

}  // namespace api_protocols::sse
