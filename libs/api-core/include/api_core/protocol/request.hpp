#pragma once
// The protocol-specific half of a request that is not plain HTTP: which protocol to speak and
// what it needs beyond the request's URL, headers and body (subprotocols, a GraphQL document, a
// gRPC service and method, MQTT session and publish settings, raw messages, a SOAP operation).
// It holds no header list, body or variable value of its own; each protocol client checks the
// URL's scheme for itself.
//
// A plain owned value: once read, every default is in place.
//
// JSON form. One object: the member "protocol" holds the variant's tag ("web-socket", "sse",
// "graphql", "grpc", "mqtt", "tcp", "udp", "soap", in this order) and the variant's members stand
// beside it; the tag may stand anywhere, and names a variant does not have are skipped with their
// values. Also read: an array of the tag and the variant's members in declaration order, whose
// trailing members that have a default may be left off. Buffered content may give the tag as the
// variant's index. Members that are none or empty are written as follows:
//   graphql  variables and operation_name as null; batch left out when false, uploads when empty
//   grpc     deadline_ms as null; include_paths, descriptor_set and metadata left out
//   mqtt     topic as null; client_id left out when empty, will when none, properties when empty
//   soap     security left out when all three switches are off
//   sse      the tag alone
// Every other member is always written, an empty list as []. Text writers put the tag first and
// the members in declaration order; a value tree keeps them in name order.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api_core/protocol/records.hpp"

namespace api_core::json {
class Content;
class Error;
class Reader;
class Writer;
}  // namespace api_core::json

namespace api_core::protocol {

// The variants, each named `ProtocolRequest::{Name}` as well.
namespace protocol_request {

// Tag "web-socket".
struct WebSocket {
  std::vector<std::string> subprotocols;  // offered in the opening handshake, in order
  bool deflate = false;                   // offer permessage-deflate
  std::vector<MessageTemplate> messages;
  bool reconnect = false;  // a live session reconnects by itself when the connection drops
  friend bool operator==(const WebSocket&, const WebSocket&) = default;
};

// Tag "sse": described by the request itself.
struct Sse {
  friend bool operator==(const Sse&, const Sse&) = default;
};

// Tag "graphql".
struct GraphQl {
  std::string query;  // required
  std::optional<std::string> variables;  // JSON text, parsed when sent
  std::optional<std::string> operation_name;
  bool persisted = false;  // the persistedQuery extension with the document's SHA-256
  bool batch = false;      // the batched form; a batch carries no uploads
  std::vector<GraphQlUpload> uploads;
  friend bool operator==(const GraphQl&, const GraphQl&) = default;
};

// Tag "grpc". With neither proto files nor a descriptor set the client asks the server by
// reflection.
struct Grpc {
  std::string service;  // required; full name, or short where only one package has it
  std::string method;   // required
  std::vector<std::string> proto_files;
  std::vector<std::string> include_paths;  // searched for the imports of the proto files
  std::optional<GrpcDescriptorSet> descriptor_set;
  std::string message;  // the request message as JSON text
  bool web = false;     // gRPC-Web instead of gRPC over HTTP/2
  std::optional<std::uint64_t> deadline_ms;
  std::vector<std::pair<std::string, std::string>> metadata;  // (name, value) in order
  GrpcCompression compression = GrpcCompression::identity;
  friend bool operator==(const Grpc&, const Grpc&) = default;
};

// Tag "mqtt". Note the defaults: version 5.0 (not the first word) and clean_start false.
struct Mqtt {
  MqttVersion version = MqttVersion::v5_0;
  std::vector<MqttSubscription> subscriptions;
  std::optional<std::string> topic;  // where the messages are published
  std::uint8_t qos = 0;              // the client accepts 0, 1 and 2
  bool retain = false;
  std::vector<MessageTemplate> messages;
  std::string client_id;  // empty: none given
  bool clean_start = false;
  std::uint64_t keep_alive = 60;  // seconds; the client refuses more than 65535
  std::optional<MqttWill> will;
  MqttConnectProperties properties;
  friend bool operator==(const Mqtt&, const Mqtt&) = default;
};

// Tag "tcp".
struct Tcp {
  std::vector<MessageTemplate> messages;  // written to the connection in order
  friend bool operator==(const Tcp&, const Tcp&) = default;
};

// Tag "udp".
struct Udp {
  std::vector<MessageTemplate> messages;  // one datagram each, in order
  std::uint64_t reply_timeout_ms = 2000;
  friend bool operator==(const Udp&, const Udp&) = default;
};

// Tag "soap".
struct Soap {
  std::string wsdl;       // required; where the WSDL document is read from
  std::string operation;  // required
  SoapVersion version = SoapVersion::v1_1;
  std::string envelope;  // empty or white space: built from the operation's sample body
  SoapSecurity security;
  friend bool operator==(const Soap&, const Soap&) = default;
};

}  // namespace protocol_request

struct ProtocolRequest
    : std::variant<protocol_request::WebSocket, protocol_request::Sse, protocol_request::GraphQl,
                   protocol_request::Grpc, protocol_request::Mqtt, protocol_request::Tcp,
                   protocol_request::Udp, protocol_request::Soap> {
  using WebSocket = protocol_request::WebSocket;
  using Sse = protocol_request::Sse;
  using GraphQl = protocol_request::GraphQl;
  using Grpc = protocol_request::Grpc;
  using Mqtt = protocol_request::Mqtt;
  using Tcp = protocol_request::Tcp;
  using Udp = protocol_request::Udp;
  using Soap = protocol_request::Soap;
  using variant::variant;
};

// The tags in the order of the variants.
std::span<const std::string_view> protocol_request_words();
std::string_view protocol_word(const ProtocolRequest& request);

// Member names of a variant in declaration order.
std::span<const std::string_view> web_socket_member_names();
std::span<const std::string_view> graphql_member_names();
std::span<const std::string_view> grpc_member_names();
std::span<const std::string_view> mqtt_member_names();
std::span<const std::string_view> tcp_member_names();
std::span<const std::string_view> udp_member_names();
std::span<const std::string_view> soap_member_names();

// --- JSON forms ----------------------------------------------------------------------------

// The variant's index for a tag value standing alone, by the union's own rule for buffered
// content: a tag word, or the index itself; anything else is no "variant identifier".
std::expected<std::size_t, json::Error> protocol_request_variant_of(const json::Content& tag);

// "internally tagged enum ProtocolRequest"; a short array form fails with "struct variant
// ProtocolRequest::GraphQl with 6 elements" and its like for Grpc (10) and Soap (5).
bool read_form(json::Reader& r, ProtocolRequest& out);
void write_form(json::Writer& w, const ProtocolRequest& v);

// The members of one variant without its tag, as they stand beside it: an object or an array in
// declaration order. Failures name "struct variant ProtocolRequest::{Name}".
bool read_variant(json::Reader& r, ProtocolRequest::WebSocket& out);
bool read_variant(json::Reader& r, ProtocolRequest::Sse& out);
bool read_variant(json::Reader& r, ProtocolRequest::GraphQl& out);
bool read_variant(json::Reader& r, ProtocolRequest::Grpc& out);
bool read_variant(json::Reader& r, ProtocolRequest::Mqtt& out);
bool read_variant(json::Reader& r, ProtocolRequest::Tcp& out);
bool read_variant(json::Reader& r, ProtocolRequest::Udp& out);
bool read_variant(json::Reader& r, ProtocolRequest::Soap& out);

}  // namespace api_core::protocol
