#pragma once
// gRPC-Web: one call as one ordinary HTTP POST through the engine's transport (HTTP/1.1 or
// HTTP/2, as the transport chooses), the request message in the binary body form, the reply in
// either form, its status in a trailer frame at the end of the body.
//
// Guarantees: client-streaming methods are refused before anything is sent; a reply frame is
// refused on its announced length against the call's limit; a passed deadline gives an outcome
// with DEADLINE_EXCEEDED, not an error.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "api_core/protocol/transcript.hpp"
#include "api_core/url.hpp"
#include "api_engine/transport.hpp"
#include "api_protocols/grpc/channel.hpp"

namespace api_protocols::grpc {

// What a finished call gives, over HTTP/2 or gRPC-Web.
struct Outcome {
  std::vector<std::string> texts;  // each message's JSON text, in order
  Status status;
  HeaderPairs headers;
  HeaderPairs trailers;
  api_core::protocol::Transcript transcript;
};

namespace web {

// White space skipped anywhere; groups of four with canonical padding (pieces padded on their
// own may follow each other), a last short group without padding.
std::expected<std::vector<std::uint8_t>, std::string> decode_text(std::span<const std::uint8_t> body);
// "name: value" lines separated by CR LF, names lower-cased, both sides trimmed.
HeaderPairs parse_trailers(std::span<const std::uint8_t> block);
// The status of the first grpc-status pair, with grpc-message and grpc-status-details-bin.
std::optional<Status> status_of(const HeaderPairs& pairs);

boost::asio::awaitable<std::expected<Outcome, Error>> exchange(const api_engine::transport::Transport& transport,
                                                               const api_core::url::Url& address,
                                                               api_engine::transport::ConnectionOptions options,
                                                               proto::PoolRef pool, std::string service,
                                                               std::string method, nlohmann::json message,
                                                               CallOptions call);

}  // namespace web
}  // namespace api_protocols::grpc
