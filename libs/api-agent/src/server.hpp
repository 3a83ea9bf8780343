#pragma once
// The agent's sockets (private to the library: Asio and Beast stay out of its public headers).

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "api_agent/routes.hpp"
#include "api_runtime/executor.hpp"

namespace api_agent::server {

struct Listeners {
  std::vector<boost::asio::ip::tcp::acceptor> acceptors;  // IPv4 first
  std::uint16_t port = 0;
};

// The listeners on 127.0.0.1 and [::1] at the first port that works, or the failure text of the
// last port tried.
std::expected<Listeners, std::string> listen(const api_runtime::Executor& executor,
                                             std::span<const std::uint16_t> ports);

// Serves the connections of one listener until the agent stops, then lets open exchanges finish
// and ends when every connection has closed. Cancelling it ends every connection at once.
api_runtime::Future<void> serve(boost::asio::ip::tcp::acceptor acceptor,
                                std::shared_ptr<routes::Served> served);

}  // namespace api_agent::server
