#pragma once
// The GraphQL exchange: one HTTP POST through the shared transport (two for a persisted query
// the server does not know yet), for a single operation, a batch of every operation of the
// document, or a multipart request carrying files.
//
// Guarantees:
// - the document is parsed and the operation chosen before anything is sent, so a mistake in it
//   is reported with its line and column and costs no request;
// - a protocol-level answer (GraphQL errors, partial data, a status outside 2xx with a GraphQL
//   body) is a reply; only what stops the exchange is a failure, always the common error's
//   transport-failure form;
// - the reply's wire protocol is the one the transport used.

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "api_core/url.hpp"
#include "api_engine/pipeline.hpp"

namespace api_protocols::dispatch {
class Protocols;
}

namespace api_protocols::graphql {

boost::asio::awaitable<std::expected<api_engine::pipeline::ProtocolReply, api_core::error::Error>> send_graphql(
    const dispatch::Protocols& protocols, api_core::url::Url url, std::vector<std::pair<std::string, std::string>> headers,
    const api_core::protocol::ProtocolRequest::GraphQl& graphql);

}  // namespace api_protocols::graphql
