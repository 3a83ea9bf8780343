#pragma once
// The one-shot gRPC exchange: the request's descriptors (a descriptor set or `.proto` files) and
// message, one call over HTTP/2, every reply collected with the headers, trailers and final
// status, written as a JSON reply read like an HTTP response.
//
// Guarantees:
// - a gRPC status other than OK is a reply, not a failure; only what keeps the call from giving
//   a status (JSON, descriptors, method, address, connection, stream start) fails, always as the
//   common error's transport-failure form;
// - a streaming call collects at most `kMaxCollected` messages or `kMaxCollectedBytes` bytes of
//   them, then ends with a local RESOURCE_EXHAUSTED like the other one-shot exchanges;
// - everything opened lives only as long as the exchange.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "api_core/url.hpp"
#include "api_engine/pipeline.hpp"
#include "api_protocols/grpc/channel.hpp"
#include "api_protocols/grpc/web.hpp"

namespace api_protocols::dispatch {

class Protocols;

// Paths beginning with "/" as given, any other joined onto `base`.
std::vector<std::filesystem::path> resolve_paths(const std::vector<std::string>& paths,
                                                 const std::filesystem::path& base);
// {name: value}, sorted by name; a repeated name keeps its last value.
nlohmann::json pairs_object(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace api_protocols::dispatch

namespace api_protocols::grpc {

// The pool the request names: its descriptor set (base64 text), else its proto files compiled
// with the include paths, each file's own directory and `base` to search; an empty pointer when it
// names neither (the server's reflection then describes it). Relative paths are joined onto `base`.
std::expected<proto::PoolRef, std::string> request_pool(const api_core::protocol::ProtocolRequest::Grpc& grpc,
                                                        const std::filesystem::path& base);

// The request's metadata followed by `headers`, its deadline, its compression, and the default
// reply limit.
CallOptions call_options(const api_core::protocol::ProtocolRequest::Grpc& grpc,
                         const std::vector<std::pair<std::string, std::string>>& headers);

// The reply of a finished one-shot call of `method`: the body is the one message's text (null
// without one), or the array of them for a server-streaming method; the value comes as text,
// {headers, messages, ok, protocol, status, trailers}, the bytes its tree would dump to.
api_engine::pipeline::ProtocolReply one_shot_reply(const proto::MethodDef& method, Outcome outcome,
                                                   std::string_view protocol);

inline constexpr std::size_t kMaxCollected = 1000;
inline constexpr std::uint64_t kMaxCollectedBytes = 16'777'216;

boost::asio::awaitable<std::expected<api_engine::pipeline::ProtocolReply, api_core::error::Error>> send_grpc(
    const dispatch::Protocols& protocols, api_core::url::Url url, std::vector<std::pair<std::string, std::string>> headers,
    const api_core::protocol::ProtocolRequest::Grpc& grpc);

}  // namespace api_protocols::grpc
