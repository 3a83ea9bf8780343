/*
 * Maps protocol requests to and from JSON through a union tagged by "protocol". Each variant has
 * one table of members, built on first use and kept from then on. The union uses the tables to
 * read and write whole requests, the read_variant overloads use them for a variant whose type the
 * caller already knows, and the member-name functions list them. A second union with the same
 * words but no members turns a tag alone into a variant index. The order of the variants ties
 * these together, since words and indexes are matched by position.
 */
#include "api_core/protocol/request.hpp"

#include "api_core/json/content.hpp"
#include "api_core/json/forms.hpp"
#include "api_core/json/readers.hpp"
#include "api_core/json/record.hpp"
#include "api_core/json/unions.hpp"

namespace api_core::protocol {
namespace {

using WebSocket = ProtocolRequest::WebSocket;
using Sse = ProtocolRequest::Sse;
using GraphQl = ProtocolRequest::GraphQl;
using Grpc = ProtocolRequest::Grpc;
using Mqtt = ProtocolRequest::Mqtt;
using Tcp = ProtocolRequest::Tcp;
using Udp = ProtocolRequest::Udp;
using Soap = ProtocolRequest::Soap;

// Shared by the full union, the tag-only union and the names built for a lone variant, so all
// three report the same type name.
constexpr std::string_view kUnion = "ProtocolRequest";

// Handed to the member table as a template argument, so it must stay a plain function. When it
// returns true the member is left out on writing, and since that member is also defaulted, the
// shorter form can still be read back.
bool properties_empty(const MqttConnectProperties& p) {
  return p.empty();
}
// Plays the same part for the security member of Soap: with no switch on, the member is not
// written.
bool security_off(const SoapSecurity& s) {
  return !s.any();
}

// The records inside a request (templates, uploads, descriptor sets, wills, properties with their
// pairs, security switches) are read as a value tree reads them: more elements than members is
// "fewer elements in array" whichever reader read the request. The variant's own array form keeps
// the buffered text.
using Nested = json::LeftoversAsArray<>;

// Each variant's members in declaration order, shared by the union and by the readers of a
// variant alone. Every member but the required texts is defaulted, optional ones included, so
// that an array form may end before them.

const json::Members& web_socket_members() {
  // The static is initialised once, even when threads race to the first call. The order of the
  // lines is part of the format, because an array form is read by position: moving or inserting a
  // member changes the meaning of arrays already written.
  static const json::Members members{
      json::field<&WebSocket::subprotocols>("subprotocols", json::defaulted),
      json::field<&WebSocket::deflate>("deflate", json::defaulted),
      json::field<&WebSocket::messages, Nested>("messages", json::defaulted),
      json::field<&WebSocket::reconnect>("reconnect", json::defaulted),
  };
  return members;
}

// Sse has no members, yet is named as a record variant ("struct variant ProtocolRequest::Sse"):
// an object beside the tag is passed over whole, and an array form takes no element.
const json::Members& sse_members() {
  // The empty list is spelled out to choose the list constructor. Bare empty braces would
  // value-initialise instead if the type has a default constructor.
  static const json::Members members(std::initializer_list<json::MemberDesc>{});
  return members;
}

const json::Members& graphql_members() {
  // Only query is required. The flags differ on writing: batch is left out when false and uploads
  // when empty, while variables, operation_name and persisted have no skip flag and are written
  // even when unset.
  static const json::Members members{
      json::field<&GraphQl::query>("query"),
      json::field<&GraphQl::variables>("variables", json::defaulted),
      json::field<&GraphQl::operation_name>("operation_name", json::defaulted),
      json::field<&GraphQl::persisted>("persisted", json::defaulted),
      json::field<&GraphQl::batch>("batch", json::defaulted | json::skip_if_false),
      json::field<&GraphQl::uploads, Nested>("uploads", json::defaulted | json::skip_if_empty),
  };
  return members;
}

const json::Members& grpc_members() {
  // service and method have no default, so the shortest array form is the tag and those two, as in
  // ["grpc", "Users", "Get"]. A further element would be taken as proto_files, the next in order.
  static const json::Members members{
      json::field<&Grpc::service>("service"),
      json::field<&Grpc::method>("method"),
      json::field<&Grpc::proto_files>("proto_files", json::defaulted),
      json::field<&Grpc::include_paths>("include_paths", json::defaulted | json::skip_if_empty),
      json::field<&Grpc::descriptor_set, Nested>("descriptor_set",
                                                 json::defaulted | json::skip_if_none),
      json::field<&Grpc::message>("message", json::defaulted),
      json::field<&Grpc::web>("web", json::defaulted),
      json::field<&Grpc::deadline_ms>("deadline_ms", json::defaulted),
      json::field<&Grpc::metadata>("metadata", json::defaulted | json::skip_if_empty),
      json::field<&Grpc::compression>("compression", json::defaulted),
  };
  return members;
}

const json::Members& mqtt_members() {
  // Every member is defaulted, so the tag alone already makes a complete request. The members with
  // a skip flag or predicate vanish from the output when unset, and the rest are written each
  // time.
  static const json::Members members{
      json::field<&Mqtt::version>("version", json::defaulted),
      json::field<&Mqtt::subscriptions>("subscriptions", json::defaulted),
      json::field<&Mqtt::topic>("topic", json::defaulted),
      json::field<&Mqtt::qos>("qos", json::defaulted),
      json::field<&Mqtt::retain>("retain", json::defaulted),
      json::field<&Mqtt::messages, Nested>("messages", json::defaulted),
      json::field<&Mqtt::client_id>("client_id", json::defaulted | json::skip_if_empty),
      json::field<&Mqtt::clean_start>("clean_start", json::defaulted),
      json::field<&Mqtt::keep_alive>("keep_alive", json::defaulted),
      json::field<&Mqtt::will, Nested>("will", json::defaulted | json::skip_if_none),
      json::field_skipped_when<&Mqtt::properties, properties_empty, Nested>("properties",
                                                                     json::defaulted),
  };
  return members;
}

const json::Members& tcp_members() {
  static const json::Members members{
      json::field<&Tcp::messages, Nested>("messages", json::defaulted),
  };
  return members;
}

const json::Members& udp_members() {
  // Nested is given for messages only, because its elements are records; the timeout is a plain
  // value and needs no rule for leftover elements.
  static const json::Members members{
      json::field<&Udp::messages, Nested>("messages", json::defaulted),
      json::field<&Udp::reply_timeout_ms>("reply_timeout_ms", json::defaulted),
  };
  return members;
}

const json::Members& soap_members() {
  // wsdl and operation must be present. security is judged by security_off rather than by a skip
  // flag, as being unset here means that no switch in the record is on.
  static const json::Members members{
      json::field<&Soap::wsdl>("wsdl"),
      json::field<&Soap::operation>("operation"),
      json::field<&Soap::version>("version", json::defaulted),
      json::field<&Soap::envelope>("envelope", json::defaulted),
      json::field_skipped_when<&Soap::security, security_off, Nested>("security",
                                                                      json::defaulted),
  };
  return members;
}

// The tags, in the order of the variants; an unknown tag lists them in this order.
const json::Union<ProtocolRequest>& protocol_request_form() {
  // The entries must follow the order of the alternatives in ProtocolRequest, since protocol_word
  // looks a word up by the index of the variant. The first text of each entry is the tag in the
  // JSON, the second the variant's name, which the read_variant overloads repeat.
  static const json::Union<ProtocolRequest> form = json::Union<ProtocolRequest>::internal(
      kUnion, "protocol",
      {
          json::variant<ProtocolRequest, WebSocket>("web-socket", "WebSocket",
                                                    web_socket_members()),
          json::variant<ProtocolRequest, Sse>("sse", "Sse", sse_members()),
          json::variant<ProtocolRequest, GraphQl>("graphql", "GraphQl", graphql_members()),
          json::variant<ProtocolRequest, Grpc>("grpc", "Grpc", grpc_members()),
          json::variant<ProtocolRequest, Mqtt>("mqtt", "Mqtt", mqtt_members()),
          json::variant<ProtocolRequest, Tcp>("tcp", "Tcp", tcp_members()),
          json::variant<ProtocolRequest, Udp>("udp", "Udp", udp_members()),
          json::variant<ProtocolRequest, Soap>("soap", "Soap", soap_members()),
      });
  return form;
}

// The tags alone, for reading a tag without the members beside it: a union of the same words
// whose variants hold nothing, so that the tag's rule is the engine's own.
template <std::size_t N>
struct TagOnly {};
// The number makes each alternative a type of its own, so a value names its variant by type as
// well as by index. The inherited constructors let a TagOnly be turned into Tags. A default-made
// Tags has index 0, so its index means something only after a successful read.
struct Tags : std::variant<TagOnly<0>, TagOnly<1>, TagOnly<2>, TagOnly<3>, TagOnly<4>, TagOnly<5>,
                           TagOnly<6>, TagOnly<7>> {
  using variant::variant;
};
// Stops the build when a variant is added to ProtocolRequest without a matching TagOnly.
static_assert(std::variant_size_v<Tags::variant> == std::variant_size_v<ProtocolRequest::variant>);

const json::Union<Tags>& tags_form() {
  // The words are taken from the request union instead of being typed again, so both unions accept
  // the same tags at the same indexes: w[3] is "grpc", and it yields TagOnly<3>.
  const auto w = protocol_request_form().desc().words();
  static const json::Union<Tags> form = json::Union<Tags>::internal(
      kUnion, "protocol",
      {
          json::unit<Tags, TagOnly<0>>(w[0]),
          json::unit<Tags, TagOnly<1>>(w[1]),
          json::unit<Tags, TagOnly<2>>(w[2]),
          json::unit<Tags, TagOnly<3>>(w[3]),
          json::unit<Tags, TagOnly<4>>(w[4]),
          json::unit<Tags, TagOnly<5>>(w[5]),
          json::unit<Tags, TagOnly<6>>(w[6]),
          json::unit<Tags, TagOnly<7>>(w[7]),
      });
  return form;
}

// Reads into a local and moves it out only on success, so a failed read leaves out as it was and
// the failure stays in the reader. The number of members goes into the names along with the
// variant's name.
template <class V>
bool read_variant_with(json::Reader& r, const json::Members& members, std::string_view name,
                       V& out) {
  const json::Names names = json::Names::of_variant(kUnion, name, members.list().size());
  V value;
  if (!json::read_members(r, members, names, &value)) return false;
  out = std::move(value);
  return true;
}

}  // namespace

// Position i holds the tag of the alternative with index i, from "web-socket" at 0 to "soap" at 7.
std::span<const std::string_view> protocol_request_words() {
  return protocol_request_form().desc().words();
}

// A Grpc request has index 3 and gives "grpc". The request must hold a value: a variant left
// valueless by an exception has no index in this list.
std::string_view protocol_word(const ProtocolRequest& request) {
  return protocol_request_words()[request.index()];
}

// The names come in declaration order, so a name's position here is also its place among the
// members in the array form.
std::span<const std::string_view> web_socket_member_names() {
  return web_socket_members().names();
}
std::span<const std::string_view> graphql_member_names() {
  return graphql_members().names();
}
std::span<const std::string_view> grpc_member_names() {
  return grpc_members().names();
}
std::span<const std::string_view> mqtt_member_names() {
  return mqtt_members().names();
}
std::span<const std::string_view> tcp_member_names() {
  return tcp_members().names();
}
std::span<const std::string_view> udp_member_names() {
  return udp_members().names();
}
std::span<const std::string_view> soap_member_names() {
  return soap_members().names();
}

// Finds the variant from its tag before any member is read. The tag is wrapped in a sequence of
// one and read by the tag-only union, so a wrong tag fails just as that union words it. The tag
// "udp" gives 6, which is equally the index in ProtocolRequest.
std::expected<std::size_t, json::Error> protocol_request_variant_of(const json::Content& tag) {
  // The positional form holding the tag alone.
  const json::Content alone(json::ContentSeq{tag});
  json::ContentReader r(alone);
  Tags tags;
  if (!tags_form().read(r, tags)) return std::unexpected(r.take_error());
  return tags.index();
}

bool read_form(json::Reader& r, ProtocolRequest& out) {
  return protocol_request_form().read(r, out);
}
void write_form(json::Writer& w, const ProtocolRequest& v) {
  protocol_request_form().write(w, v);
}

// The type of out picks the overload, and with it the table and the name. Each name must match the
// one in protocol_request_form, or the same variant would be reported under two names.
bool read_variant(json::Reader& r, WebSocket& out) {
  return read_variant_with(r, web_socket_members(), "WebSocket", out);
}
bool read_variant(json::Reader& r, Sse& out) {
  return read_variant_with(r, sse_members(), "Sse", out);
}
bool read_variant(json::Reader& r, GraphQl& out) {
  return read_variant_with(r, graphql_members(), "GraphQl", out);
}
bool read_variant(json::Reader& r, Grpc& out) {
  return read_variant_with(r, grpc_members(), "Grpc", out);
}
bool read_variant(json::Reader& r, Mqtt& out) {
  return read_variant_with(r, mqtt_members(), "Mqtt", out);
}
bool read_variant(json::Reader& r, Tcp& out) {
  return read_variant_with(r, tcp_members(), "Tcp", out);
}
bool read_variant(json::Reader& r, Udp& out) {
  return read_variant_with(r, udp_members(), "Udp", out);
}
bool read_variant(json::Reader& r, Soap& out) {
  return read_variant_with(r, soap_members(), "Soap", out);
}

}  // namespace api_core::protocol
