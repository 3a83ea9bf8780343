#pragma once
// Evaluates a proxy auto-config file: the file runs in a fresh global of the thread's engine with
// the standard PAC functions defined first, under the memory and time limits given, and the text
// its FindProxyForURL returns is the answer. Lookups, the machine's address and the clock come
// from the caller through PacHost, so evaluation does no networking of its own.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api_script/context/script_context.hpp"

namespace api_script::pac {

// What an evaluation needs of the system; shared, usable from any thread.
class PacHost {
 public:
  virtual ~PacHost() = default;
  // The address to report for the name, in its text form (a dotted quad, or IPv6 text), or none.
  virtual std::optional<std::string> resolve(std::string_view host) = 0;
  virtual std::string my_ip_address() = 0;
  // Milliseconds since the epoch, read once per date or time function call.
  virtual std::int64_t now_ms();
};

// Distinct names one evaluation may look up; later names resolve to nothing, unasked.
inline constexpr std::size_t kLookupCacheNames = 32;

// The answer text, or an error text. `limits` uses `memory` and `time` only.
std::expected<std::string, std::string> find_proxy_for_url(std::string_view pac_text, std::string_view url,
                                                           std::string_view host, std::shared_ptr<PacHost> pac_host,
                                                           const context::Limits& limits);

}  // namespace api_script::pac
