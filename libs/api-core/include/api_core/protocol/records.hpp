#pragma once
// The small records and word sets that protocol requests are assembled from: message templates,
// GraphQL uploads, gRPC descriptor sets and compression, the MQTT version, subscriptions, will and
// CONNECT properties, and the SOAP version and WS-Security switches.
//
// These are plain values. Their readers check the JSON shape only: that a descriptor set's data is
// base64, that a filter is a usable MQTT topic filter or that a QoS is at most 2 is for the
// protocol clients to check when they send, so a QoS of 3 reads and writes back as 3.
//
// JSON forms. A record is an object (members in any order, unknown names skipped, a name given
// twice refused where the reader sees both) or an array of its members in declaration order,
// whose trailing members that have a default may be left off. Writers put the members in
// declaration order. A word is a string, or a one-member object named by the word that holds
// null; buffered content also takes `{}` there, and the word's index in place of the word.
// Protocol requests read all of these from buffered content (the tag of the request around them
// may stand anywhere), so inside a request the index and `{}` forms are always accepted.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api_core/protocol/transcript.hpp"

namespace api_core::json {
class Reader;
class Writer;
}  // namespace api_core::json

namespace api_core::protocol {

// --- word sets -----------------------------------------------------------------------------

// `Encoding` (how a template's body becomes the bytes that are sent) is declared with the message
// payloads it turns a body into; its JSON form, which the templates use, is the one below.

// The default is the second word, "5.0".
enum class MqttVersion : std::uint8_t { v3_1_1, v5_0 };

enum class SoapVersion : std::uint8_t { v1_1, v1_2 };

enum class GrpcCompression : std::uint8_t { identity, gzip };

// "text", "json", "hex".
std::string_view to_string(Encoding v);
// "3.1.1", "5.0".
std::string_view to_string(MqttVersion v);
// "1.1", "1.2".
std::string_view to_string(SoapVersion v);
// "identity", "gzip".
std::string_view to_string(GrpcCompression v);

// The words of each set in the order of the enum's values.
std::span<const std::string_view> encoding_words();
std::span<const std::string_view> mqtt_version_words();
std::span<const std::string_view> soap_version_words();
std::span<const std::string_view> grpc_compression_words();

// --- records -------------------------------------------------------------------------------

// One message of a WebSocket, MQTT, TCP or UDP request, kept as the user wrote it.
struct MessageTemplate {
  std::string name;  // the protocol clients name a template whose body cannot be encoded by it
  Encoding encoding = Encoding::text;
  std::string body;
  // An interval at which the template is to be sent again and again; the request model only
  // carries it.
  std::optional<std::uint64_t> every_ms;
  friend bool operator==(const MessageTemplate&, const MessageTemplate&) = default;
};

// One file of a GraphQL multipart request.
struct GraphQlUpload {
  std::string path;  // the variable the file fills, named in the multipart "map" part
  std::string filename;
  std::string content_type;
  std::string data;  // standard base64 with padding, decoded by the GraphQL client
  friend bool operator==(const GraphQlUpload&, const GraphQlUpload&) = default;
};

// A compiled protobuf schema attached to a gRPC request.
struct GrpcDescriptorSet {
  std::string filename;
  std::string data;  // a serialised FileDescriptorSet in base64, carried unchanged
  friend bool operator==(const GrpcDescriptorSet&, const GrpcDescriptorSet&) = default;
};

struct Saved;

// One topic filter an MQTT request subscribes to.
struct MqttSubscription {
  std::string filter;  // may hold MQTT wildcards
  std::uint8_t qos = 0;

  // From either stored form: a bare filter has QoS 0.
  static MqttSubscription from(const Saved& saved);
  friend bool operator==(const MqttSubscription&, const MqttSubscription&) = default;
};

// The stored form of a subscription, told apart by the shape of the JSON value: the object form
// `Structed` ({"filter", "qos"}, only as an object, never as an array) or a bare string, the
// filter. Only the object form is ever written.
struct Saved : std::variant<MqttSubscription, std::string> {
  using Structed = MqttSubscription;
  using variant::variant;
};

// The will message of an MQTT connection; every member has a default, so {} is a valid will.
struct MqttWill {
  std::string topic;
  std::string payload;  // text; no encoding is applied to it
  std::uint8_t qos = 0;
  bool retain = false;
  friend bool operator==(const MqttWill&, const MqttWill&) = default;
};

// The MQTT 5.0 properties sent with CONNECT.
struct MqttConnectProperties {
  std::optional<std::uint32_t> session_expiry;  // seconds
  // User Property pairs (name, value) in order; a name may repeat.
  std::vector<std::pair<std::string, std::string>> user_properties;

  // No session expiry and no user properties: a request leaves such properties out.
  bool empty() const { return !session_expiry && user_properties.empty(); }
  friend bool operator==(const MqttConnectProperties&, const MqttConnectProperties&) = default;
};

// The WS-Security switches of a SOAP call.
struct SoapSecurity {
  bool enabled = false;    // a wsse:Security header with a UsernameToken from Basic credentials
  bool digest = false;     // PasswordDigest instead of PasswordText
  bool timestamp = false;  // a wsu:Timestamp expiring 300 seconds after its creation

  // Any switch on: a request leaves security without one out.
  bool any() const { return enabled || digest || timestamp; }
  friend bool operator==(const SoapSecurity&, const SoapSecurity&) = default;
};

// Member names in declaration order, as the forms below read and write them.
std::span<const std::string_view> message_template_member_names();
std::span<const std::string_view> graphql_upload_member_names();
std::span<const std::string_view> grpc_descriptor_set_member_names();
std::span<const std::string_view> mqtt_will_member_names();
std::span<const std::string_view> mqtt_connect_properties_member_names();
std::span<const std::string_view> soap_security_member_names();

// --- JSON forms ----------------------------------------------------------------------------

bool read_form(json::Reader& r, Encoding& out);
void write_form(json::Writer& w, Encoding v);
bool read_form(json::Reader& r, MqttVersion& out);
void write_form(json::Writer& w, MqttVersion v);
bool read_form(json::Reader& r, SoapVersion& out);
void write_form(json::Writer& w, SoapVersion v);
bool read_form(json::Reader& r, GrpcCompression& out);
void write_form(json::Writer& w, GrpcCompression v);

// "struct MessageTemplate"; name and body required, encoding "text" when absent, every_ms none
// when absent or null and left out when none. The array form needs name, encoding and body.
bool read_form(json::Reader& r, MessageTemplate& out);
void write_form(json::Writer& w, const MessageTemplate& v);

// "struct GraphQlUpload"; all four required.
bool read_form(json::Reader& r, GraphQlUpload& out);
void write_form(json::Writer& w, const GraphQlUpload& v);

// "struct GrpcDescriptorSet"; both required.
bool read_form(json::Reader& r, GrpcDescriptorSet& out);
void write_form(json::Writer& w, const GrpcDescriptorSet& v);

// The object form of a subscription alone, "struct variant Saved::Structed": filter required, qos
// 0 when absent. Anything but an object fails with the invalid-type failure.
bool read_structed(json::Reader& r, MqttSubscription& out);

// Either stored form; when neither fits, the one failure "data did not match any variant of
// untagged enum Saved" (the object form's own failure is not reported). Written as the object
// {"filter", "qos"}, also for a bare filter.
bool read_form(json::Reader& r, Saved& out);
void write_form(json::Writer& w, const Saved& v);
bool read_form(json::Reader& r, MqttSubscription& out);
void write_form(json::Writer& w, const MqttSubscription& v);

// "struct MqttWill"; all defaulted, all written.
bool read_form(json::Reader& r, MqttWill& out);
void write_form(json::Writer& w, const MqttWill& v);

// "struct MqttConnectProperties"; both defaulted; session_expiry left out when none and
// user_properties when empty. Each pair is an array of exactly two strings, name first.
bool read_form(json::Reader& r, MqttConnectProperties& out);
void write_form(json::Writer& w, const MqttConnectProperties& v);

// "struct SoapSecurity"; all three false when absent, all three always written.
bool read_form(json::Reader& r, SoapSecurity& out);
void write_form(json::Writer& w, const SoapSecurity& v);

}  // namespace api_core::protocol
