#pragma once
// The serving side of a running mock server: the loop that accepts connections on its loopback
// listeners (at most 256 open at once) and the task that serves each connection's one request.

#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "api_runtime/executor.hpp"
#include "registry.hpp"

namespace api_app::commands::mocks {

// Runs until its task is aborted; aborting it closes both listeners and aborts every connection
// task it started.
api_runtime::Future<void> serve(std::shared_ptr<boost::asio::ip::tcp::acceptor> v4,
                                std::shared_ptr<boost::asio::ip::tcp::acceptor> v6,
                                std::shared_ptr<Live> live, std::shared_ptr<const Context> context);

}  // namespace api_app::commands::mocks
