#pragma once
// The named JSON entry points for protocol requests and their records: message templates,
// GraphQL uploads, descriptor sets, MQTT subscriptions, wills and CONNECT properties, WS-Security
// switches and the word sets. Each is a thin call into the forms declared beside the records
// (api_core/protocol): the members, defaults, omissions and failure texts live there once.
//
// Readers of value trees and buffered content carry no place in their failures. Buffered content
// also takes a word's index and `{}` beside a word; a whole protocol request is always read that
// way past its tag, whichever reader it came from.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api_app/protocol_kind.hpp"
#include "api_core/json/content.hpp"
#include "api_core/json/error.hpp"
#include "api_core/json/writer.hpp"
#include "api_core/protocol/records.hpp"
#include "api_core/protocol/request.hpp"

namespace api_app::json {

using api_core::protocol::Encoding;
using api_core::protocol::GraphQlUpload;
using api_core::protocol::GrpcCompression;
using api_core::protocol::GrpcDescriptorSet;
using api_core::protocol::MessageTemplate;
using api_core::protocol::MqttConnectProperties;
using api_core::protocol::MqttSubscription;
using api_core::protocol::MqttVersion;
using api_core::protocol::MqttWill;
using api_core::protocol::ProtocolRequest;
using api_core::protocol::SoapSecurity;
using api_core::protocol::SoapVersion;

// --- protocol requests ---------------------------------------------------------------------

// Command arguments, authored requests, and the read-back after variables were resolved.
std::expected<ProtocolRequest, api_core::json::Error> read_protocol_request_from_value(
    const nlohmann::json& value);
// The member of a request node.
std::expected<ProtocolRequest, api_core::json::Error> read_protocol_request_from_content(
    const api_core::json::Content& content);
// The member of a node patch: absent or null gives none.
std::expected<std::optional<ProtocolRequest>, api_core::json::Error>
read_optional_boxed_protocol_request_from_content(
    const std::optional<api_core::json::Content>& content);

// A value tree (members in name order); a protocol request always has one.
std::expected<nlohmann::json, api_core::json::Error> write_protocol_request_to_value(
    const ProtocolRequest& request);

// The member "protocol" of a holder record: null when there is no protocol request. The value
// writer adds it to `object`, replacing one of the same name; the compact writer adds it to the
// object `w` has open, the tag first and the members in declaration order.
void value_protocol_request_field(nlohmann::json& object,
                                  const std::optional<ProtocolRequest>& request);
void compact_protocol_request_field(api_core::json::Writer& w,
                                    const std::optional<ProtocolRequest>& request);

// The variant a tag names, as its index 0 to 7: the word given as bytes or text; from buffered
// content also the index itself.
std::expected<std::size_t, api_core::json::Error> protocol_request_variant_from_bytes(
    std::span<const std::uint8_t> word);
std::expected<std::size_t, api_core::json::Error> protocol_request_variant_from_str(
    std::string_view word);
std::expected<std::size_t, api_core::json::Error> protocol_request_variant_from_content(
    const api_core::json::Content& tag);

// The buffered members beside one variant's tag (an object, or the elements after the tag).
std::expected<ProtocolRequest::WebSocket, api_core::json::Error>
read_web_socket_protocol_variant(const api_core::json::Content& members);
std::expected<ProtocolRequest::Sse, api_core::json::Error> read_sse_protocol_variant(
    const api_core::json::Content& members);
std::expected<ProtocolRequest::GraphQl, api_core::json::Error> read_graphql_protocol_variant(
    const api_core::json::Content& members);
std::expected<ProtocolRequest::Grpc, api_core::json::Error> read_grpc_protocol_variant(
    const api_core::json::Content& members);
std::expected<ProtocolRequest::Mqtt, api_core::json::Error> read_mqtt_protocol_variant(
    const api_core::json::Content& members);
std::expected<ProtocolRequest::Tcp, api_core::json::Error> read_tcp_protocol_variant(
    const api_core::json::Content& members);
std::expected<ProtocolRequest::Udp, api_core::json::Error> read_udp_protocol_variant(
    const api_core::json::Content& members);
std::expected<ProtocolRequest::Soap, api_core::json::Error> read_soap_protocol_variant(
    const api_core::json::Content& members);

// --- member names --------------------------------------------------------------------------
// A member's position in its record's declaration order for its exact name; none for any other
// name, which the readers skip.

std::optional<std::size_t> web_socket_protocol_field_from_bytes(std::span<const std::uint8_t> name);
std::optional<std::size_t> mqtt_request_field_from_str(std::string_view name);
std::optional<std::size_t> mqtt_request_field_from_bytes(std::span<const std::uint8_t> name);
std::optional<std::size_t> message_template_field_from_bytes(std::span<const std::uint8_t> name);
std::optional<std::size_t> graphql_upload_field_from_bytes(std::span<const std::uint8_t> name);
std::optional<std::size_t> mqtt_will_field_from_bytes(std::span<const std::uint8_t> name);
// MqttConnectProperties.
std::optional<std::size_t> mqtt_v5_field_from_bytes(std::span<const std::uint8_t> name);
// SoapSecurity.
std::optional<std::size_t> ws_security_field_from_bytes(std::span<const std::uint8_t> name);

// --- records and words ---------------------------------------------------------------------

std::expected<std::vector<MessageTemplate>, api_core::json::Error>
read_message_templates_from_content(const api_core::json::Content& content);
std::expected<std::vector<GraphQlUpload>, api_core::json::Error> read_graphql_uploads_from_content(
    const api_core::json::Content& content);

// Each element in either stored form; neither fails the list with "data did not match any
// variant of untagged enum Saved".
std::expected<std::vector<MqttSubscription>, api_core::json::Error>
read_mqtt_subscriptions_from_content(const api_core::json::Content& content);
// The `subscriptions` argument of a live session.
std::expected<std::vector<MqttSubscription>, api_core::json::Error>
read_mqtt_subscriptions_from_value(const nlohmann::json& value);
// The object form alone (`Saved::Structed`); anything but an object is refused.
std::expected<MqttSubscription, api_core::json::Error> read_mqtt_subscription_from_content(
    const api_core::json::Content& content);

std::expected<MqttWill, api_core::json::Error> read_mqtt_will_from_content(
    const api_core::json::Content& content);
std::expected<MqttConnectProperties, api_core::json::Error>
read_mqtt_connect_properties_from_content(const api_core::json::Content& content);
std::expected<SoapSecurity, api_core::json::Error> read_soap_security_from_content(
    const api_core::json::Content& content);

// Words. Those from a value tree take neither an index nor `{}` beside the word; the `_bytes`
// matchers take the bare word.
std::expected<Encoding, api_core::json::Error> read_message_encoding_from_content(
    const api_core::json::Content& content);
// The `encoding` argument of a live session's send.
std::expected<Encoding, api_core::json::Error> read_message_encoding_from_value(
    const nlohmann::json& value);
std::expected<Encoding, api_core::json::Error> message_encoding_variant_from_bytes(
    std::span<const std::uint8_t> word);
std::expected<Encoding, api_core::json::Error> message_encoding_variant_from_content(
    const api_core::json::Content& content);
std::expected<Encoding, api_core::json::Error> message_encoding_variant_from_value(
    const nlohmann::json& value);

std::expected<MqttVersion, api_core::json::Error> read_mqtt_version_from_content(
    const api_core::json::Content& content);
std::expected<MqttVersion, api_core::json::Error> mqtt_version_variant_from_bytes(
    std::span<const std::uint8_t> word);
std::expected<MqttVersion, api_core::json::Error> mqtt_version_variant_from_content(
    const api_core::json::Content& content);

std::expected<SoapVersion, api_core::json::Error> read_soap_version_from_content(
    const api_core::json::Content& content);
std::expected<SoapVersion, api_core::json::Error> soap_version_variant_from_content(
    const api_core::json::Content& content);

std::expected<GrpcCompression, api_core::json::Error> read_compression_from_content(
    const api_core::json::Content& content);
std::expected<GrpcCompression, api_core::json::Error> compression_variant_from_bytes(
    std::span<const std::uint8_t> word);
std::expected<GrpcCompression, api_core::json::Error> compression_variant_from_content(
    const api_core::json::Content& content);

// --- the protocol of a node being created -------------------------------------------------

// A word or a one-member object holding null; neither an index nor `{}` beside the word.
std::expected<ProtocolKind, api_core::json::Error> protocol_kind_variant_from_value(
    const nlohmann::json& value);
// The `protocol` argument of node_create: null gives none, an HTTP request.
std::expected<std::optional<ProtocolKind>, api_core::json::Error>
read_optional_protocol_kind_from_value(const nlohmann::json& value);

// --- members of a protocol request being written -------------------------------------------
// The value writers add the member to `object`, replacing one of the same name; the compact
// writers add it to the object `w` has open. Callers test the omission rules (a request leaves
// out a will that is none and empty properties) before calling.

void value_messages_field(nlohmann::json& object, const std::vector<MessageTemplate>& messages);
void value_uploads_field(nlohmann::json& object, const std::vector<GraphQlUpload>& uploads);
void value_descriptor_set_field(nlohmann::json& object, const GrpcDescriptorSet& set);
void value_soap_version_field(nlohmann::json& object, SoapVersion version);
void value_security_field(nlohmann::json& object, const SoapSecurity& security);
void value_compression_field(nlohmann::json& object, GrpcCompression compression);
// "will": null when none.
void value_will_field(nlohmann::json& object, const std::optional<MqttWill>& will);
void value_properties_field(nlohmann::json& object, const MqttConnectProperties& properties);
// "qos" of a request, a subscription or a will.
void value_qos_field(nlohmann::json& object, std::uint8_t qos);

void compact_will_field(api_core::json::Writer& w, const std::optional<MqttWill>& will);
void compact_properties_field(api_core::json::Writer& w, const MqttConnectProperties& properties);
void compact_qos_field(api_core::json::Writer& w, std::uint8_t qos);

}  // namespace api_app::json
