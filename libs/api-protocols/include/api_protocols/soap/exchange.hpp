#pragma once
// The SOAP exchange: load the WSDL the request names (a file or a URL), pick the operation,
// take the user's envelope or a sample one, add a WS-Security header when asked, POST it through
// the shared transport and read the answer or the fault.
//
// Guarantees:
// - credentials never follow a downloaded document: when the request's URL is empty and the
//   WSDL came over the network, its soap:address must be of the WSDL's own origin, else the send
//   fails asking for the URL;
// - WSDL documents fetched over the network and the response are read under the 16 MiB cap
//   that files have; a larger response is returned as it is, without reading its envelope.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "api_engine/pipeline.hpp"
#include "api_engine/transport.hpp"
#include "api_protocols/soap/wsdl.hpp"

namespace api_protocols::dispatch {
class Protocols;

// The user name and password of the first Authorization header when it is Basic.
std::optional<std::pair<std::string, std::string>> credentials(
    const std::vector<std::pair<std::string, std::string>>& headers);
}  // namespace api_protocols::dispatch

namespace api_protocols::soap {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Content-Type (and for SOAP 1.1 SOAPAction) of a call.
HeaderList request_headers(wsdl::SoapVersion version, std::string_view action);

// Reads a WSDL and its imports over HTTP with GET requests through the transport, which must
// outlive the load; failures carry the location in front.
boost::asio::awaitable<std::expected<wsdl::Wsdl, std::string>> load_url(
    const api_engine::transport::Transport& transport,
    api_engine::transport::ConnectionOptions options, std::string url,
    bool first_import_next = false);

// A body's text when it holds at most `cap` bytes.
std::expected<std::string, std::string> capped_text(const api_core::http::body::Body& body,
                                                    std::uint64_t cap);

// True when the location is fetched over the network ("http://" or "https://", exactly).
bool is_network_location(std::string_view location);

// The address a request with a blank URL is posted to: the soap:address of its operation, with
// the same refusal of another origin as the send. The pipeline asks for it before authentication,
// so that credentials are made for the host that receives them.
boost::asio::awaitable<std::expected<std::string, api_core::error::Error>> endpoint_address(
    const dispatch::Protocols& protocols, const api_core::protocol::ProtocolRequest::Soap& soap);

boost::asio::awaitable<std::expected<api_engine::pipeline::ProtocolReply, api_core::error::Error>>
send_soap(const dispatch::Protocols& protocols, const api_core::http::message::Request& request,
          HeaderList headers, const api_core::protocol::ProtocolRequest::Soap& soap);

}  // namespace api_protocols::soap
