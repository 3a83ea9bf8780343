/*
 * Defines how the protocol records and their word sets are read from and written to JSON. Each
 * type has one static table, built on first use, and the readers, the writers and the functions
 * that list words or member names draw on it, so they cannot disagree. MQTT subscriptions are the
 * exception to this plain pattern: they are accepted as an object or as a bare string, pass
 * through the Saved union, and are written as an object in both cases.
 */
#include "api_core/protocol/records.hpp"

#include "api_core/json/forms.hpp"
#include "api_core/json/record.hpp"
#include "api_core/json/unions.hpp"

namespace api_core::protocol {
namespace {

// --- word sets: the one place each list of words lives ---------------------------------------

const json::Words<Encoding>& encoding_form() {
  // The words are given without naming enum values, so their order is the only link to Encoding. A
  // new word has to be placed where its enum value stands, or existing values would be read and
  // written under the wrong word.
  static const json::Words<Encoding> words{"text", "json", "hex"};
  return words;
}

const json::Words<MqttVersion>& mqtt_version_form() {
  // These words are strings, not numbers: a version is written as "5.0" in quotes.
  static const json::Words<MqttVersion> words{"3.1.1", "5.0"};
  return words;
}

const json::Words<SoapVersion>& soap_version_form() {
  static const json::Words<SoapVersion> words{"1.1", "1.2"};
  return words;
}

const json::Words<GrpcCompression>& grpc_compression_form() {
  static const json::Words<GrpcCompression> words{"identity", "gzip"};
  return words;
}

// --- records -------------------------------------------------------------------------------

// Optional members are also defaulted, so that an array form may end before them.
const json::Record<MessageTemplate>& message_template_form() {
  // The shortest object is {"name": ..., "body": ...}. An unset every_ms is left out on writing,
  // while encoding has no skip rule and is written even when it holds its default.
  static const json::Record<MessageTemplate> form(
      json::names::record::MessageTemplate, {
                             json::field<&MessageTemplate::name>("name"),
                             json::field<&MessageTemplate::encoding>("encoding", json::defaulted),
                             json::field<&MessageTemplate::body>("body"),
                             json::field<&MessageTemplate::every_ms>(
                                 "every_ms", json::defaulted | json::skip_if_none),
                         });
  return form;
}

const json::Record<GraphQlUpload>& graphql_upload_form() {
  // No member has a default, so an object that lacks one of the four is refused.
  static const json::Record<GraphQlUpload> form(
      json::names::record::GraphQlUpload, {
                           json::field<&GraphQlUpload::path>("path"),
                           json::field<&GraphQlUpload::filename>("filename"),
                           json::field<&GraphQlUpload::content_type>("content_type"),
                           json::field<&GraphQlUpload::data>("data"),
                       });
  return form;
}

const json::Record<GrpcDescriptorSet>& grpc_descriptor_set_form() {
  static const json::Record<GrpcDescriptorSet> form(
      json::names::record::GrpcDescriptorSet, {
                               json::field<&GrpcDescriptorSet::filename>("filename"),
                               json::field<&GrpcDescriptorSet::data>("data"),
                           });
  return form;
}

// The object form of a subscription: read as the variant `Saved::Structed`, and the only form a
// subscription is written in.
const json::Members& structed_members() {
  // A missing "qos" leaves the default of MqttSubscription in place, so {"filter": "a/b"} is
  // enough for the object form.
  static const json::Members members{
      json::field<&MqttSubscription::filter>("filter"),
      json::field<&MqttSubscription::qos>("qos", json::defaulted),
  };
  return members;
}

const json::Names& structed_names() {
  // The count is taken from the member list itself, so the names used in failures stay in step
  // when a member is added.
  static const json::Names names =
      json::Names::of_variant("Saved", "Structed", structed_members().list().size());
  return names;
}

// Tried in this order: the object form, then a bare string.
const json::Union<Saved>& saved_form() {
  // No tag marks the form, so the shape of the input decides: {"filter": "a/b", "qos": 1} becomes
  // an MqttSubscription, and "a/b" becomes a std::string. The words "structed" and "plain" name
  // the alternatives and are not expected in the input.
  static const json::Union<Saved> form = json::Union<Saved>::untagged(
      "Saved", {
                   json::variant<Saved, MqttSubscription>("structed", "Structed",
                                                          structed_members()),
                   json::newtype<Saved, std::string>("plain"),
               });
  return form;
}

const json::Record<MqttWill>& mqtt_will_form() {
  // Every member has a default, so an empty object is a valid will.
  static const json::Record<MqttWill> form(
      json::names::record::MqttWill, {
                      json::field<&MqttWill::topic>("topic", json::defaulted),
                      json::field<&MqttWill::payload>("payload", json::defaulted),
                      json::field<&MqttWill::qos>("qos", json::defaulted),
                      json::field<&MqttWill::retain>("retain", json::defaulted),
                  });
  return form;
}

const json::Record<MqttConnectProperties>& mqtt_connect_properties_form() {
  // Both members disappear when they hold nothing, so properties that were not set are written as
  // an empty object.
  static const json::Record<MqttConnectProperties> form(
      json::names::record::MqttConnectProperties,
      {
          json::field<&MqttConnectProperties::session_expiry>(
              "session_expiry", json::defaulted | json::skip_if_none),
          json::field<&MqttConnectProperties::user_properties>(
              "user_properties", json::defaulted | json::skip_if_empty),
      });
  return form;
}

const json::Record<SoapSecurity>& soap_security_form() {
  static const json::Record<SoapSecurity> form(
      json::names::record::SoapSecurity, {
                          json::field<&SoapSecurity::enabled>("enabled", json::defaulted),
                          json::field<&SoapSecurity::digest>("digest", json::defaulted),
                          json::field<&SoapSecurity::timestamp>("timestamp", json::defaulted),
                      });
  return form;
}

}  // namespace

// The view comes from the static word set, so there is nothing for the caller to free or keep
// alive. The other to_string overloads work the same way.
std::string_view to_string(Encoding v) {
  return encoding_form().word(v);
}
std::string_view to_string(MqttVersion v) {
  return mqtt_version_form().word(v);
}
std::string_view to_string(SoapVersion v) {
  return soap_version_form().word(v);
}
std::string_view to_string(GrpcCompression v) {
  return grpc_compression_form().word(v);
}

// Returns the very set used by the reader, in enum order, so a list of choices built from it
// matches what is accepted.
std::span<const std::string_view> encoding_words() {
  return encoding_form().words();
}
std::span<const std::string_view> mqtt_version_words() {
  return mqtt_version_form().words();
}
std::span<const std::string_view> soap_version_words() {
  return soap_version_form().words();
}
std::span<const std::string_view> grpc_compression_words() {
  return grpc_compression_form().words();
}

// Brings both saved forms to one type. A bare string carries no quality of service and gets 0, so
// "a/b" becomes {filter "a/b", qos 0}; the object form is copied as it is.
MqttSubscription MqttSubscription::from(const Saved& saved) {
  if (const auto* filter = std::get_if<std::string>(&saved)) return MqttSubscription{*filter, 0};
  return std::get<MqttSubscription>(saved);
}

// Names are taken from the member table of the form, so this list and the ones below follow the
// JSON without upkeep of their own.
std::span<const std::string_view> message_template_member_names() {
  return message_template_form().members().names();
}
std::span<const std::string_view> graphql_upload_member_names() {
  return graphql_upload_form().members().names();
}
std::span<const std::string_view> grpc_descriptor_set_member_names() {
  return grpc_descriptor_set_form().members().names();
}
std::span<const std::string_view> mqtt_will_member_names() {
  return mqtt_will_form().members().names();
}
std::span<const std::string_view> mqtt_connect_properties_member_names() {
  return mqtt_connect_properties_form().members().names();
}
std::span<const std::string_view> soap_security_member_names() {
  return soap_security_form().members().names();
}

// --- JSON forms ----------------------------------------------------------------------------

bool read_form(json::Reader& r, Encoding& out) {
  return encoding_form().read(r, out);
}
void write_form(json::Writer& w, Encoding v) {
  encoding_form().write(w, v);
}
bool read_form(json::Reader& r, MqttVersion& out) {
  return mqtt_version_form().read(r, out);
}
void write_form(json::Writer& w, MqttVersion v) {
  mqtt_version_form().write(w, v);
}
bool read_form(json::Reader& r, SoapVersion& out) {
  return soap_version_form().read(r, out);
}
void write_form(json::Writer& w, SoapVersion v) {
  soap_version_form().write(w, v);
}
bool read_form(json::Reader& r, GrpcCompression& out) {
  return grpc_compression_form().read(r, out);
}
void write_form(json::Writer& w, GrpcCompression v) {
  grpc_compression_form().write(w, v);
}

bool read_form(json::Reader& r, MessageTemplate& out) {
  return message_template_form().read(r, out);
}
void write_form(json::Writer& w, const MessageTemplate& v) {
  message_template_form().write(w, v);
}

bool read_form(json::Reader& r, GraphQlUpload& out) {
  return graphql_upload_form().read(r, out);
}
void write_form(json::Writer& w, const GraphQlUpload& v) {
  graphql_upload_form().write(w, v);
}

bool read_form(json::Reader& r, GrpcDescriptorSet& out) {
  return grpc_descriptor_set_form().read(r, out);
}
void write_form(json::Writer& w, const GrpcDescriptorSet& v) {
  grpc_descriptor_set_form().write(w, v);
}

bool read_structed(json::Reader& r, MqttSubscription& out) {
  // The array form of a record is no subscription.
  if (r.peek() != json::Token::map) return r.fail_invalid_type(structed_names().expecting);
  // Filled on the side and moved to the caller at the end, so a failure halfway through the
  // members does not leave a half-changed subscription in out.
  MqttSubscription value;
  if (!json::read_members(r, structed_members(), structed_names(), &value)) return false;
  out = std::move(value);
  return true;
}

bool read_form(json::Reader& r, Saved& out) {
  return saved_form().read(r, out);
}
void write_form(json::Writer& w, const Saved& v) {
  // Converting first means that a subscription read as "a/b" is written back as {"filter": "a/b",
  // "qos": 0}. The call picks the MqttSubscription overload, as the converted value matches it
  // exactly, so this function does not call itself.
  write_form(w, MqttSubscription::from(v));
}
bool read_form(json::Reader& r, MqttSubscription& out) {
  // Reading through Saved lets a plain MqttSubscription accept both forms as well. The caller's
  // value changes only after the read has succeeded.
  Saved saved;
  if (!read_form(r, saved)) return false;
  out = MqttSubscription::from(saved);
  return true;
}
void write_form(json::Writer& w, const MqttSubscription& v) {
  // Uses the same member table that the union reads with, so the written object can be read back
  // as the object form.
  json::write_members(w, structed_members(), &v);
}

bool read_form(json::Reader& r, MqttWill& out) {
  return mqtt_will_form().read(r, out);
}
void write_form(json::Writer& w, const MqttWill& v) {
  mqtt_will_form().write(w, v);
}

bool read_form(json::Reader& r, MqttConnectProperties& out) {
  return mqtt_connect_properties_form().read(r, out);
}
void write_form(json::Writer& w, const MqttConnectProperties& v) {
  mqtt_connect_properties_form().write(w, v);
}

bool read_form(json::Reader& r, SoapSecurity& out) {
  return soap_security_form().read(r, out);
}
void write_form(json::Writer& w, const SoapSecurity& v) {
  soap_security_form().write(w, v);
}

}  // namespace api_core::protocol
