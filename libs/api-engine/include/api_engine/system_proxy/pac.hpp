#pragma once
// Proxy auto-config in the system proxy resolution: which routes a PAC file (found by WPAD when
// auto-detection is on, or named by the settings) prescribes for one destination, with the files
// and their answers cached by the resolver.
//
// Loopback destinations are always direct. A candidate that gives no answer (its fetch failed, it
// is not UTF-8, it is over 1 MiB, its evaluation failed) passes to the next; with none left the
// manual proxies decide. A fetched file lives 300 seconds, a failed fetch 30; answers are kept per
// scheme, host and port while their file is current, at most kMaxAnswersPerFile of them per file
// (later keys are evaluated each time rather than stored).

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "api_core/url.hpp"
#include "api_engine/transport/tcp/connect.hpp"
#include "api_script/pac.hpp"

namespace api_engine::system_proxy {

class SystemProxyResolver;

inline constexpr std::size_t kMaxAnswersPerFile = 1024;
inline constexpr std::uint64_t kMaxPacBytes = 1048576;

// The URL text FindProxyForURL sees: no user name or password, and for the secure schemes
// (https, wss, mqtts) the path "/" with no query or fragment.
std::string pac_url(const api_core::url::Url& url);

// The system's resolver and address behind dnsResolve and myIpAddress. Keeps no state.
class SystemDns final : public api_script::pac::PacHost {
 public:
  // The first IPv4 address of the name, else its first address; none after 1 second.
  std::optional<std::string> resolve(std::string_view host) override;
  // The address this machine would send from; 127.0.0.1 when it has no IPv4 route.
  std::string my_ip_address() override;
};

// The routes for a destination; never empty, never an error.
boost::asio::awaitable<transport::tcp::Routes> resolve_for_request(const SystemProxyResolver& resolver,
                                                                const api_core::url::Url& url);

}  // namespace api_engine::system_proxy
