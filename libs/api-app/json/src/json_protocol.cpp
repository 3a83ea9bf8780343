/*
 * Reads and writes protocol requests and their parts as JSON, mostly through one thin function per
 * type and input form. Readers hand a JSON tree or buffered content to the engine and return the
 * value or its error. A tagged request can also be read in two steps: one function turns the tag
 * into a variant index, and another reads the remaining members as that variant. Writers either
 * set a member of a JSON object or pass a key and value to a Writer, and both use the engine's
 * default form. Nothing is remembered between calls.
 */
#include "api_app/json_protocol.hpp"

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "api_core/json/document.hpp"
#include "api_core/text.hpp"
#include "bytes_text.hpp"

namespace api_app::json {
namespace {

namespace engine = api_core::json;
namespace protocol = api_core::protocol;
using engine::Content;
using engine::Error;

// Builds the value in a writer of its own and then stores it under `name`, replacing a member
// already there. A null `object` becomes an object; on any other non-object kind nlohmann's
// operator[] throws.
template <class T>
void protocol_put(nlohmann::json& object, std::string_view name, const T& value) {
  engine::ValueWriter w;
  engine::Default::write(w, value);
  object[std::string(name)] = w.take();
}

// The counterpart of protocol_put for output through a Writer. The key must come before its value,
// and the writer must already be inside an object.
template <class T>
void protocol_member(engine::Writer& w, std::string_view name, const T& value) {
  w.key(name);
  engine::Default::write(w, value);
}

// The members beside a variant's tag, named as that variant.
struct ProtocolVariantMembers {
  template <class V>
  static bool read(engine::Reader& r, V& out) {
    return protocol::read_variant(r, out);
  }
};

// ProtocolVariantMembers takes the place of the default reading, so the content is read as the
// members of V alone. The caller must already have picked V from the tag.
template <class V>
std::expected<V, Error> variant_from(const Content& members) {
  return engine::from_content<V, ProtocolVariantMembers>(members);
}

// The object form of a subscription alone.
struct Structed {
  // Only the reader of a single subscription uses this; the list readers keep the default form.
  static bool read(engine::Reader& r, MqttSubscription& out) {
    return protocol::read_structed(r, out);
  }
};

// A bare word read as buffered content, so that an unknown one fails as every other word does.
template <class E>
std::expected<E, Error> word_from_bytes(std::span<const std::uint8_t> word) {
  // Decoding makes text out of any bytes. A valid word comes through as it is, while a bad
  // sequence becomes U+FFFD, and the engine then judges the word in that form.
  const Content text(api_core::text::decode_lossy(as_text(word)));
  return engine::from_content<E>(text);
}

// The list comes first and the name second. With names {a, b}, "b" gives 1 and "c" gives nullopt;
// the comparison is exact and the first match wins.
std::optional<std::size_t> position(std::span<const std::string_view> names,
                                    std::string_view name) {
  const auto it = std::ranges::find(names, name);
  if (it == names.end()) return std::nullopt;
  return static_cast<std::size_t>(it - names.begin());
}

}  // namespace

// --- protocol requests ---------------------------------------------------------------------

std::expected<ProtocolRequest, Error> read_protocol_request_from_value(
    const nlohmann::json& value) {
  return engine::from_value<ProtocolRequest>(value);
}

std::expected<ProtocolRequest, Error> read_protocol_request_from_content(const Content& content) {
  return engine::from_content<ProtocolRequest>(content);
}

std::expected<std::optional<ProtocolRequest>, Error>
read_optional_boxed_protocol_request_from_content(const std::optional<Content>& content) {
  // Missing content is a success that holds an empty optional, not an error. Content that is
  // present, a JSON null included, is left to the engine's reader for optionals.
  if (!content) return std::nullopt;
  return engine::from_content<std::optional<ProtocolRequest>>(*content);
}

std::expected<nlohmann::json, Error> write_protocol_request_to_value(
    const ProtocolRequest& request) {
  // The engine's result is passed on whole, so a failed write reaches the caller as an error.
  return engine::to_value(request);
}

void value_protocol_request_field(nlohmann::json& object,
                                  const std::optional<ProtocolRequest>& request) {
  // An empty request is passed on too, so "protocol" is set in either case and never left out; the
  // engine's form for an empty optional decides the value.
  protocol_put(object, "protocol", request);
}

void compact_protocol_request_field(engine::Writer& w,
                                    const std::optional<ProtocolRequest>& request) {
  // The key must stay the same as in value_protocol_request_field, or the two outputs would name
  // the member differently.
  protocol_member(w, "protocol", request);
}

std::expected<std::size_t, Error> protocol_request_variant_from_bytes(
    std::span<const std::uint8_t> word) {
  // The word is wrapped as Content so that bytes, text and buffered tags are all judged by
  // protocol_request_variant_of and give the same index for the same word.
  return protocol::protocol_request_variant_of(
      Content(api_core::text::decode_lossy(as_text(word))));
}

std::expected<std::size_t, Error> protocol_request_variant_from_str(std::string_view word) {
  return protocol::protocol_request_variant_of(Content(std::string(word)));
}

std::expected<std::size_t, Error> protocol_request_variant_from_content(const Content& tag) {
  return protocol::protocol_request_variant_of(tag);
}

// For this and the following variant readers, the function that is called fixes the variant. An
// index from protocol_request_variant_from_content can serve to choose among them, as no tag is
// looked up here.
std::expected<ProtocolRequest::WebSocket, Error> read_web_socket_protocol_variant(
    const Content& members) {
  return variant_from<ProtocolRequest::WebSocket>(members);
}
std::expected<ProtocolRequest::Sse, Error> read_sse_protocol_variant(const Content& members) {
  return variant_from<ProtocolRequest::Sse>(members);
}
std::expected<ProtocolRequest::GraphQl, Error> read_graphql_protocol_variant(
    const Content& members) {
  return variant_from<ProtocolRequest::GraphQl>(members);
}
std::expected<ProtocolRequest::Grpc, Error> read_grpc_protocol_variant(const Content& members) {
  return variant_from<ProtocolRequest::Grpc>(members);
}
std::expected<ProtocolRequest::Mqtt, Error> read_mqtt_protocol_variant(const Content& members) {
  return variant_from<ProtocolRequest::Mqtt>(members);
}
std::expected<ProtocolRequest::Tcp, Error> read_tcp_protocol_variant(const Content& members) {
  return variant_from<ProtocolRequest::Tcp>(members);
}
std::expected<ProtocolRequest::Udp, Error> read_udp_protocol_variant(const Content& members) {
  return variant_from<ProtocolRequest::Udp>(members);
}
std::expected<ProtocolRequest::Soap, Error> read_soap_protocol_variant(const Content& members) {
  return variant_from<ProtocolRequest::Soap>(members);
}

// --- member names --------------------------------------------------------------------------

std::optional<std::size_t> web_socket_protocol_field_from_bytes(
    std::span<const std::uint8_t> name) {
  // The lookups in this group give nullopt for an unknown name, which is not an error in itself.
  // Names in bytes are compared as they stand, without the lossy decoding that words go through.
  return position(protocol::web_socket_member_names(), as_text(name));
}
std::optional<std::size_t> mqtt_request_field_from_str(std::string_view name) {
  // Text and bytes are looked up in the same list, so both MQTT request lookups give the same
  // position for the same name.
  return position(protocol::mqtt_member_names(), name);
}
std::optional<std::size_t> mqtt_request_field_from_bytes(std::span<const std::uint8_t> name) {
  return position(protocol::mqtt_member_names(), as_text(name));
}
std::optional<std::size_t> message_template_field_from_bytes(std::span<const std::uint8_t> name) {
  return position(protocol::message_template_member_names(), as_text(name));
}
std::optional<std::size_t> graphql_upload_field_from_bytes(std::span<const std::uint8_t> name) {
  return position(protocol::graphql_upload_member_names(), as_text(name));
}
std::optional<std::size_t> mqtt_will_field_from_bytes(std::span<const std::uint8_t> name) {
  return position(protocol::mqtt_will_member_names(), as_text(name));
}
std::optional<std::size_t> mqtt_v5_field_from_bytes(std::span<const std::uint8_t> name) {
  // The position counts within the connect properties, so it must not be mixed with positions from
  // the request's or the will's list.
  return position(protocol::mqtt_connect_properties_member_names(), as_text(name));
}
std::optional<std::size_t> ws_security_field_from_bytes(std::span<const std::uint8_t> name) {
  return position(protocol::soap_security_member_names(), as_text(name));
}

// --- records and words ---------------------------------------------------------------------

std::expected<std::vector<MessageTemplate>, Error> read_message_templates_from_content(
    const Content& content) {
  return engine::from_content<std::vector<MessageTemplate>>(content);
}

std::expected<std::vector<GraphQlUpload>, Error> read_graphql_uploads_from_content(
    const Content& content) {
  return engine::from_content<std::vector<GraphQlUpload>>(content);
}

std::expected<std::vector<MqttSubscription>, Error> read_mqtt_subscriptions_from_content(
    const Content& content) {
  // Elements are read with the default form of MqttSubscription, whereas
  // read_mqtt_subscription_from_content is held to the object form.
  return engine::from_content<std::vector<MqttSubscription>>(content);
}

std::expected<std::vector<MqttSubscription>, Error> read_mqtt_subscriptions_from_value(
    const nlohmann::json& value) {
  return engine::from_value<std::vector<MqttSubscription>>(value);
}

std::expected<MqttSubscription, Error> read_mqtt_subscription_from_content(
    const Content& content) {
  // Passing Structed makes protocol::read_structed the only judge of the content, in place of the
  // default reading of a subscription.
  return engine::from_content<MqttSubscription, Structed>(content);
}

std::expected<MqttWill, Error> read_mqtt_will_from_content(const Content& content) {
  return engine::from_content<MqttWill>(content);
}

std::expected<MqttConnectProperties, Error> read_mqtt_connect_properties_from_content(
    const Content& content) {
  return engine::from_content<MqttConnectProperties>(content);
}

std::expected<SoapSecurity, Error> read_soap_security_from_content(const Content& content) {
  return engine::from_content<SoapSecurity>(content);
}

std::expected<Encoding, Error> read_message_encoding_from_content(const Content& content) {
  return engine::from_content<Encoding>(content);
}
std::expected<Encoding, Error> read_message_encoding_from_value(const nlohmann::json& value) {
  return engine::from_value<Encoding>(value);
}
std::expected<Encoding, Error> message_encoding_variant_from_bytes(
    std::span<const std::uint8_t> word) {
  // The bytes become buffered text first, so this ends in the same engine reader as the content
  // versions.
  return word_from_bytes<Encoding>(word);
}
std::expected<Encoding, Error> message_encoding_variant_from_content(const Content& content) {
  // For an enum, reading the variant and reading the whole value are the same step, so this makes
  // the same call as read_message_encoding_from_content. The pairs for the MQTT version, the SOAP
  // version and the compression follow the same pattern.
  return engine::from_content<Encoding>(content);
}
std::expected<Encoding, Error> message_encoding_variant_from_value(const nlohmann::json& value) {
  return engine::from_value<Encoding>(value);
}

std::expected<MqttVersion, Error> read_mqtt_version_from_content(const Content& content) {
  return engine::from_content<MqttVersion>(content);
}
std::expected<MqttVersion, Error> mqtt_version_variant_from_bytes(
    std::span<const std::uint8_t> word) {
  return word_from_bytes<MqttVersion>(word);
}
std::expected<MqttVersion, Error> mqtt_version_variant_from_content(const Content& content) {
  return engine::from_content<MqttVersion>(content);
}

std::expected<SoapVersion, Error> read_soap_version_from_content(const Content& content) {
  return engine::from_content<SoapVersion>(content);
}
std::expected<SoapVersion, Error> soap_version_variant_from_content(const Content& content) {
  return engine::from_content<SoapVersion>(content);
}

std::expected<GrpcCompression, Error> read_compression_from_content(const Content& content) {
  return engine::from_content<GrpcCompression>(content);
}
std::expected<GrpcCompression, Error> compression_variant_from_bytes(
    std::span<const std::uint8_t> word) {
  return word_from_bytes<GrpcCompression>(word);
}
std::expected<GrpcCompression, Error> compression_variant_from_content(const Content& content) {
  return engine::from_content<GrpcCompression>(content);
}

// --- members of a protocol request being written -------------------------------------------

void value_messages_field(nlohmann::json& object, const std::vector<MessageTemplate>& messages) {
  // Each writer in this group fixes one key and expects the object of the variant being written. A
  // second call on the same object replaces the first value.
  protocol_put(object, "messages", messages);
}
void value_uploads_field(nlohmann::json& object, const std::vector<GraphQlUpload>& uploads) {
  protocol_put(object, "uploads", uploads);
}
void value_descriptor_set_field(nlohmann::json& object, const GrpcDescriptorSet& set) {
  protocol_put(object, "descriptor_set", set);
}
void value_soap_version_field(nlohmann::json& object, SoapVersion version) {
  // The key is plain "version"; that it is the SOAP version shows only in the function's name and
  // in the object it is written to.
  protocol_put(object, "version", version);
}
void value_security_field(nlohmann::json& object, const SoapSecurity& security) {
  protocol_put(object, "security", security);
}
void value_compression_field(nlohmann::json& object, GrpcCompression compression) {
  protocol_put(object, "compression", compression);
}
void value_will_field(nlohmann::json& object, const std::optional<MqttWill>& will) {
  // An empty will is still written under "will", in the engine's form for an empty optional, so
  // the member is present either way.
  protocol_put(object, "will", will);
}
void value_properties_field(nlohmann::json& object, const MqttConnectProperties& properties) {
  protocol_put(object, "properties", properties);
}
void value_qos_field(nlohmann::json& object, std::uint8_t qos) {
  // The number is written as given; keeping it within MQTT's levels 0 to 2 is up to the caller.
  protocol_put(object, "qos", qos);
}

// This and the next two repeat keys used by the object writers above ("will", "properties",
// "qos"); a key changed in one place has to change in the other.
void compact_will_field(engine::Writer& w, const std::optional<MqttWill>& will) {
  protocol_member(w, "will", will);
}
void compact_properties_field(engine::Writer& w, const MqttConnectProperties& properties) {
  protocol_member(w, "properties", properties);
}
void compact_qos_field(engine::Writer& w, std::uint8_t qos) {
  protocol_member(w, "qos", qos);
}

// --- the protocol of a node being created -------------------------------------------------

std::expected<ProtocolKind, Error> protocol_kind_variant_from_value(const nlohmann::json& value) {
  return engine::from_value<ProtocolKind>(value);
}

// `value` must exist here, so a caller whose member is absent has nothing to pass. This differs
// from read_optional_boxed_protocol_request_from_content, which takes the absence itself as an
// argument.
std::expected<std::optional<ProtocolKind>, Error> read_optional_protocol_kind_from_value(
    const nlohmann::json& value) {
  return engine::from_value<std::optional<ProtocolKind>>(value);
}

}  // namespace api_app::json
