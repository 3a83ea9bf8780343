#pragma once
// Server reflection: the descriptors of a server fetched from the server itself, over an open
// channel, in the reflection protocol's current package grpc.reflection.v1 and, where the server
// does not offer that, in grpc.reflection.v1alpha.
//
// Guarantees: each file is kept and each dependency asked for at most once; one request is sent
// only after the previous one was answered; the caller's metadata, deadline and message limit
// apply to every reflection call; nothing is kept between runs.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "api_protocols/grpc/channel.hpp"

namespace api_protocols::grpc::reflection {

// The pool of our reduced copy of the reflection schema, in `package`.
std::expected<proto::PoolRef, std::string> reflection_pool(std::string_view package);
// The names of a list-services reply, in order.
std::vector<std::string> service_names(const nlohmann::json& reply);
// The "fileContainingSymbol" requests for `names`, reflection's own services left out, in the
// order they go on the pending stack (the last is asked first).
std::vector<nlohmann::json> symbol_requests(const std::vector<std::string>& names);

// The pool the server's reflection describes.
boost::asio::awaitable<std::expected<proto::PoolRef, Error>> discover(const Channel& channel, CallOptions options);

}  // namespace api_protocols::grpc::reflection
