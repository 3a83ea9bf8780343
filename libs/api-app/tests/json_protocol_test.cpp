// The named entry points of protocol requests and their records: where the reader kinds part ways
// (numeric tags and `{}` beside a word only from buffered content), the member and tag matchers,
// the readers of one variant, and the member writers of both styles.

#include "api_app/json_protocol.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_core/json/document.hpp"

namespace api_app::json {
namespace QUENLADE_FILE_ID {

namespace engine = api_core::json;

// Folds success and failure into one string, so a table can hold either outcome in the same
// column: the error's message, or the record written back as compact text. A successful row
// thereby also shows the defaults that reading filled in.
template <class T>
std::string shown(const std::expected<T, engine::Error>& r) {
  if (!r) return r.error().message();
  return engine::to_compact(*r).value();
}

// Parses into a tree whose objects hold one value per name and sort the names, so a repeated
// member and the input order are gone before a reader sees them.
nlohmann::json value_of(std::string_view text) {
  return engine::parse_value(text).value();
}
// Parses into the buffered form, which keeps repeated members; that is why one input can be
// refused here and accepted as a tree.
engine::Content content_of(std::string_view text) {
  return engine::parse_content(text).value();
}
std::vector<std::uint8_t> bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

// Compact text of the members written into one open object.
std::string compact_object(const std::function<void(engine::Writer&)>& members) {
  std::string out;
  engine::TextWriter w(out, false);
  // Member writers emit only a name and its value, so they need an object that is already open,
  // and `out` is complete JSON only after the matching end.
  w.begin_object();
  members(w);
  w.end_object();
  return out;
}

constexpr std::string_view kDefaultUdp = R"({"protocol":"udp","messages":[],"reply_timeout_ms":2000})";
// The order is also the numbering of numeric tags: `web-socket` is 0, `udp` is 6 and `soap` is 7.
constexpr std::string_view kTags =
    "expected one of `web-socket`, `sse`, `graphql`, `grpc`, `mqtt`, `tcp`, `udp`, `soap`";

// --- whole requests ------------------------------------------------------------------------

TEST(ProtocolRequestEntryPoints, ValueAndContentReadersPartWhereThePartsSay) {
  struct Case {
    const char* input;
    std::string value;
    std::string content;
  };
  // In the array form the first element is the tag and the members follow it, so `[6]` is a udp
  // request with each member defaulted. From content, 6 is in range and 9 is not; the value reader
  // refuses both by type before the range matters. A bare word is refused by both kinds, since the
  // tag has to sit inside an object or array.
  const Case cases[] = {
      {R"({"protocol":"udp"})", std::string(kDefaultUdp), std::string(kDefaultUdp)},
      // A numeric tag is read only from buffered content.
      {"[6]", "invalid type: integer `6`, expected variant identifier", std::string(kDefaultUdp)},
      {R"({"protocol":6})", "invalid type: integer `6`, expected variant identifier",
       std::string(kDefaultUdp)},
      {"[9]", "invalid type: integer `9`, expected variant identifier",
       "invalid value: integer `9`, expected variant index 0 <= i < 8"},
      // A value tree has kept the later of two members; content still holds both.
      {R"({"protocol":"udp","reply_timeout_ms":1,"reply_timeout_ms":2})",
       R"({"protocol":"udp","messages":[],"reply_timeout_ms":2})",
       "duplicate field `reply_timeout_ms`"},
      {R"({"protocol":"Udp"})", "unknown variant `Udp`, " + std::string(kTags),
       "unknown variant `Udp`, " + std::string(kTags)},
      {R"("udp")", R"(invalid type: string "udp", expected internally tagged enum ProtocolRequest)",
       R"(invalid type: string "udp", expected internally tagged enum ProtocolRequest)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(shown(read_protocol_request_from_value(value_of(c.input))), c.value);
    EXPECT_EQ(shown(read_protocol_request_from_content(content_of(c.input))), c.content);
  }
}

// Two answers are nested: the outer one says whether reading succeeded, the inner one whether
// there is a request. An absent member and a JSON null both succeed with none, while a request
// that is present but incomplete stays an error.
TEST(ProtocolRequestEntryPoints, OptionalBoxedRequestIsNoneWhenAbsentOrNull) {
  auto absent = read_optional_boxed_protocol_request_from_content(std::nullopt);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  auto null = read_optional_boxed_protocol_request_from_content(content_of("null"));
  ASSERT_TRUE(null);
  EXPECT_FALSE(*null);
  auto tcp = read_optional_boxed_protocol_request_from_content(content_of(R"(["tcp"])"));
  ASSERT_TRUE(tcp && *tcp);
  EXPECT_TRUE(std::holds_alternative<ProtocolRequest::Tcp>(**tcp));
  auto bad = read_optional_boxed_protocol_request_from_content(content_of(R"({"protocol":"grpc"})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "missing field `service`");
}

// Without a request the member is written as null, not left out. The styles differ in order: the
// tree sorts by name and puts `messages` before `protocol`, while the compact text leads with the
// tag.
TEST(ProtocolRequestEntryPoints, HolderMemberIsNullWithoutARequestInBothStyles) {
  const std::optional<ProtocolRequest> none;
  const std::optional<ProtocolRequest> udp = ProtocolRequest::Udp{};

  nlohmann::json object;
  value_protocol_request_field(object, none);
  EXPECT_EQ(engine::compact(object), R"({"protocol":null})");
  value_protocol_request_field(object, udp);
  EXPECT_EQ(engine::compact(object),
            R"({"protocol":{"messages":[],"protocol":"udp","reply_timeout_ms":2000}})");

  EXPECT_EQ(compact_object([&](engine::Writer& w) { compact_protocol_request_field(w, none); }),
            R"({"protocol":null})");
  EXPECT_EQ(compact_object([&](engine::Writer& w) { compact_protocol_request_field(w, udp); }),
            R"({"protocol":)" + std::string(kDefaultUdp) + "}");

  // What the value writer makes reads back, as the variable stage relies on.
  ProtocolRequest::Mqtt m;
  m.subscriptions = {{"a", 1}};
  // The will's QoS of 3 lies outside MQTT's 0 to 2 and still has to survive the round trip, so a
  // range check added to the writer or the reader would fail this test.
  m.will = MqttWill{"t", "p", 3, true};
  const ProtocolRequest request = m;
  const auto tree = write_protocol_request_to_value(request);
  ASSERT_TRUE(tree);
  EXPECT_EQ(read_protocol_request_from_value(*tree).value(), request);
}

// Text and bytes are matched as words, so the string `6` is an unknown variant, while buffered
// content may also give a number, so `5` selects tcp. Null and maps are refused, even
// `{"udp":null}`.
TEST(ProtocolRequestEntryPoints, TagWordsGiveTheVariantIndex) {
  EXPECT_EQ(protocol_request_variant_from_str("web-socket").value(), 0u);
  EXPECT_EQ(protocol_request_variant_from_str("soap").value(), 7u);
  EXPECT_EQ(protocol_request_variant_from_bytes(bytes_of("mqtt")).value(), 4u);
  EXPECT_EQ(protocol_request_variant_from_content(content_of(R"("graphql")")).value(), 2u);
  EXPECT_EQ(protocol_request_variant_from_content(content_of("5")).value(), 5u);

  struct Case {
    std::expected<std::size_t, engine::Error> result;
    std::string failure;
  };
  // The lone byte 0xFF is not valid UTF-8, so the message shows the replacement character U+FFFD,
  // whose UTF-8 form is EF BF BD.
  const Case cases[] = {
      {protocol_request_variant_from_str("Soap"), "unknown variant `Soap`, " + std::string(kTags)},
      {protocol_request_variant_from_str("6"), "unknown variant `6`, " + std::string(kTags)},
      {protocol_request_variant_from_bytes(bytes_of("\xff")),
       "unknown variant `\xEF\xBF\xBD`, " + std::string(kTags)},
      {protocol_request_variant_from_content(content_of("8")),
       "invalid value: integer `8`, expected variant index 0 <= i < 8"},
      {protocol_request_variant_from_content(content_of("null")),
       "invalid type: null, expected variant identifier"},
      {protocol_request_variant_from_content(content_of(R"({"udp":null})")),
       "invalid type: map, expected variant identifier"},
  };
  for (const Case& c : cases) {
    // Stops the test on an unexpected success, since `error()` on a result that holds a value is
    // undefined behaviour.
    ASSERT_FALSE(c.result) << c.failure;
    EXPECT_EQ(c.result.error().message(), c.failure);
  }
}

// These readers take over once the tag is known, so an array holds members only, in declaration
// order: `["S","M"]` fills the two required ones of grpc and leaves the other eight of its 10 to
// defaults. With `["S"]` the second is missing, and the length reached, 1, is reported.
TEST(ProtocolRequestEntryPoints, VariantReadersTakeTheMembersBesideTheTag) {
  EXPECT_EQ(read_grpc_protocol_variant(content_of(R"(["S","M"])")).value().method, "M");
  EXPECT_EQ(read_grpc_protocol_variant(content_of(R"(["S"])")).error().message(),
            "invalid length 1, expected struct variant ProtocolRequest::Grpc with 10 elements");
  EXPECT_EQ(read_graphql_protocol_variant(content_of("{}")).error().message(),
            "missing field `query`");
  EXPECT_EQ(read_soap_protocol_variant(content_of(R"({"wsdl":"w"})")).error().message(),
            "missing field `operation`");
  EXPECT_EQ(read_mqtt_protocol_variant(content_of("{}")).value().keep_alive, 60u);
  EXPECT_EQ(read_mqtt_protocol_variant(content_of("7")).error().message(),
            "invalid type: integer `7`, expected struct variant ProtocolRequest::Mqtt");
  EXPECT_EQ(read_udp_protocol_variant(content_of("[]")).value().reply_timeout_ms, 2000u);
  EXPECT_EQ(read_tcp_protocol_variant(content_of("[[],1]")).error().message(),
            "invalid length 2, expected 1 element in sequence");
  // This variant has no members of its own. In an object an unknown name is skipped whatever its
  // value, but an array element has no name to be skipped by and is refused.
  EXPECT_TRUE(read_sse_protocol_variant(content_of(R"({"url":5})")));
  EXPECT_EQ(read_sse_protocol_variant(content_of("[1]")).error().message(),
            "invalid length 1, expected 0 elements in sequence");
  EXPECT_TRUE(read_web_socket_protocol_variant(content_of(R"({"deflate":true})")).value().deflate);
}

// --- member names --------------------------------------------------------------------------

TEST(ProtocolMemberNames, GiveThePositionOfExactNamesAndNoneForOthers) {
  using Matcher = std::optional<std::size_t> (*)(std::span<const std::uint8_t>);
  struct Case {
    Matcher match;
    const char* name;
    std::optional<std::size_t> position;
  };
  // Positions count from 0 in the record's own order. Matching is by exact bytes: another case, a
  // camel-case form or an empty name gives none. `protocol` gives none for mqtt because the tag is
  // not one of the variant's members.
  const Case cases[] = {
      {web_socket_protocol_field_from_bytes, "subprotocols", 0},
      {web_socket_protocol_field_from_bytes, "reconnect", 3},
      {web_socket_protocol_field_from_bytes, "Deflate", std::nullopt},
      {mqtt_request_field_from_bytes, "version", 0},
      {mqtt_request_field_from_bytes, "properties", 10},
      {mqtt_request_field_from_bytes, "keep_alive", 8},
      {mqtt_request_field_from_bytes, "protocol", std::nullopt},
      {message_template_field_from_bytes, "name", 0},
      {message_template_field_from_bytes, "every_ms", 3},
      {message_template_field_from_bytes, "everyMs", std::nullopt},
      {graphql_upload_field_from_bytes, "content_type", 2},
      {graphql_upload_field_from_bytes, "data", 3},
      {mqtt_will_field_from_bytes, "retain", 3},
      {mqtt_will_field_from_bytes, "topic", 0},
      {mqtt_v5_field_from_bytes, "session_expiry", 0},
      {mqtt_v5_field_from_bytes, "user_properties", 1},
      {mqtt_v5_field_from_bytes, "user_property", std::nullopt},
      {ws_security_field_from_bytes, "enabled", 0},
      {ws_security_field_from_bytes, "timestamp", 2},
      {ws_security_field_from_bytes, "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.match(bytes_of(c.name)), c.position) << c.name;
  }
  EXPECT_EQ(mqtt_request_field_from_str("client_id"), 6u);
  EXPECT_EQ(mqtt_request_field_from_str("clientId"), std::nullopt);
}

// --- records and words ---------------------------------------------------------------------

TEST(ProtocolRecordEntryPoints, ListsAndRecordsReadFromContentAndValues) {
  // The missing `encoding` comes back as `text`, and the absent `every_ms` is left out of the
  // output, not written as null.
  EXPECT_EQ(shown(read_message_templates_from_content(content_of(R"([{"name":"a","body":"b"}])"))),
            R"([{"name":"a","encoding":"text","body":"b"}])");
  EXPECT_EQ(shown(read_message_templates_from_content(content_of(R"({"name":"a"})"))),
            "invalid type: map, expected a sequence");
  EXPECT_EQ(shown(read_graphql_uploads_from_content(content_of(R"([{"path":"p"}])"))),
            "missing field `filename`");
  // Inside a list a subscription may be a bare filter, which gets QoS 0, or an object. The forms
  // carry no tag, so when neither fits the message is the general one: here `{"qos":1}` does not
  // report that `filter` is missing.
  EXPECT_EQ(shown(read_mqtt_subscriptions_from_value(value_of(R"(["a",{"filter":"b","qos":1}])"))),
            R"([{"filter":"a","qos":0},{"filter":"b","qos":1}])");
  EXPECT_EQ(shown(read_mqtt_subscriptions_from_value(value_of("[5]"))),
            "data did not match any variant of untagged enum Saved");
  EXPECT_EQ(shown(read_mqtt_subscriptions_from_content(content_of(R"([{"qos":1}])"))),
            "data did not match any variant of untagged enum Saved");
  EXPECT_EQ(shown(read_mqtt_will_from_content(content_of(R"(["t"])"))),
            R"({"topic":"t","payload":"","qos":0,"retain":false})");
  // A null expiry reads as none, and the writer leaves out both that and the empty property list,
  // hence `{}`.
  EXPECT_EQ(shown(read_mqtt_connect_properties_from_content(content_of(R"({"session_expiry":null})"))),
            "{}");
  EXPECT_EQ(shown(read_soap_security_from_content(content_of("[false,true]"))),
            R"({"enabled":false,"digest":true,"timestamp":false})");
}

// Read alone, a subscription has one possible form, so errors name the exact cause, such as the
// missing `filter` or 300 exceeding the u8 limit of 255. The bare word that a list accepts is
// refused here, and so is an array.
TEST(ProtocolRecordEntryPoints, OneSubscriptionAloneIsOnlyTheObjectForm) {
  struct Case {
    const char* input;
    const char* outcome;
  };
  const Case cases[] = {
      {R"({"filter":"f"})", R"({"filter":"f","qos":0})"},
      {R"({"filter":"f","qos":300})", "invalid value: integer `300`, expected u8"},
      {R"({"qos":1})", "missing field `filter`"},
      {R"({"filter":"a","filter":"b"})", "duplicate field `filter`"},
      {R"("f")", R"(invalid type: string "f", expected struct variant Saved::Structed)"},
      {R"(["f",1])", "invalid type: sequence, expected struct variant Saved::Structed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(read_mqtt_subscription_from_content(content_of(c.input))), c.outcome)
        << c.input;
  }
}

TEST(ProtocolRecordEntryPoints, WordsFromValuesTakeNeitherIndexNorEmptyObject) {
  struct Case {
    const char* input;
    const char* value;
    const char* content;
  };
  // The words are numbered `text` 0, `json` 1 and `hex` 2, which is why 1 reads as `json` from
  // content. Beside the word both kinds take null; `{}` passes only from content.
  const Case cases[] = {
      {R"("json")", R"("json")", R"("json")"},
      {R"({"json":null})", R"("json")", R"("json")"},
      {R"({"json":{}})", "invalid type: map, expected unit", R"("json")"},
      {"1", "invalid type: integer `1`, expected string or map", R"("json")"},
      {R"("JSON")", "unknown variant `JSON`, expected one of `text`, `json`, `hex`",
       "unknown variant `JSON`, expected one of `text`, `json`, `hex`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(shown(read_message_encoding_from_value(value_of(c.input))), c.value);
    EXPECT_EQ(shown(message_encoding_variant_from_value(value_of(c.input))), c.value);
    EXPECT_EQ(shown(read_message_encoding_from_content(content_of(c.input))), c.content);
    EXPECT_EQ(shown(message_encoding_variant_from_content(content_of(c.input))), c.content);
  }

  // The number of words sets the index bound: with two SOAP versions 0 and 1 are valid and 2 is an
  // error. It also sets the wording, since two words are joined by `or` where three or more are
  // listed after `one of`.
  EXPECT_EQ(shown(read_mqtt_version_from_content(content_of("0"))), R"("3.1.1")");
  EXPECT_EQ(shown(mqtt_version_variant_from_content(content_of(R"({"5.0":{}})"))), R"("5.0")");
  EXPECT_EQ(shown(read_soap_version_from_content(content_of(R"("1.2")"))), R"("1.2")");
  EXPECT_EQ(shown(soap_version_variant_from_content(content_of("2"))),
            "invalid value: integer `2`, expected variant index 0 <= i < 2");
  EXPECT_EQ(shown(read_compression_from_content(content_of(R"("br")"))),
            "unknown variant `br`, expected `identity` or `gzip`");
  EXPECT_EQ(shown(compression_variant_from_content(content_of("1"))), R"("gzip")");
}

// The byte matchers see a word and nothing else: `0` is not an index here, `5` is not short for
// `5.0`, and a leading space is not trimmed.
TEST(ProtocolRecordEntryPoints, BareWordMatchersTakeExactWordsOnly) {
  EXPECT_EQ(message_encoding_variant_from_bytes(bytes_of("hex")).value(), Encoding::hex);
  EXPECT_EQ(mqtt_version_variant_from_bytes(bytes_of("3.1.1")).value(), MqttVersion::v3_1_1);
  EXPECT_EQ(compression_variant_from_bytes(bytes_of("gzip")).value(), GrpcCompression::gzip);
  EXPECT_EQ(message_encoding_variant_from_bytes(bytes_of("0")).error().message(),
            "unknown variant `0`, expected one of `text`, `json`, `hex`");
  EXPECT_EQ(mqtt_version_variant_from_bytes(bytes_of("5")).error().message(),
            "unknown variant `5`, expected `3.1.1` or `5.0`");
  EXPECT_EQ(compression_variant_from_bytes(bytes_of(" gzip")).error().message(),
            "unknown variant ` gzip`, expected `identity` or `gzip`");
}

// --- member writers ------------------------------------------------------------------------

TEST(ProtocolMemberWriters, ValueMembersHoldTheRecordFormsInNameOrder) {
  nlohmann::json object;
  // The calls come in a different order from the expected text, because the tree sorts names, in
  // nested records too. An absent will is written as null, whereas an absent session expiry inside
  // the properties is left out.
  value_messages_field(object, {{"n", Encoding::json, "{}", std::nullopt}});
  value_uploads_field(object, {{"p", "f", "c", "d"}});
  value_descriptor_set_field(object, {"s.pb", "AA=="});
  value_soap_version_field(object, SoapVersion::v1_2);
  value_security_field(object, {false, true, false});
  value_compression_field(object, GrpcCompression::gzip);
  value_will_field(object, std::nullopt);
  value_properties_field(object, {std::nullopt, {{"a", "b"}}});
  value_qos_field(object, 2);
  EXPECT_EQ(engine::compact(object),
            R"({"compression":"gzip",)"
            R"("descriptor_set":{"data":"AA==","filename":"s.pb"},)"
            R"("messages":[{"body":"{}","encoding":"json","name":"n"}],)"
            R"("properties":{"user_properties":[["a","b"]]},)"
            R"("qos":2,)"
            R"("security":{"digest":true,"enabled":false,"timestamp":false},)"
            R"("uploads":[{"content_type":"c","data":"d","filename":"f","path":"p"}],)"
            R"("version":"1.2",)"
            R"("will":null})");
  value_will_field(object, MqttWill{"t", "p", 1, false});
  EXPECT_EQ(engine::compact(object["will"]), R"({"payload":"p","qos":1,"retain":false,"topic":"t"})");
}

TEST(ProtocolMemberWriters, CompactMembersKeepDeclarationOrder) {
  EXPECT_EQ(compact_object([](engine::Writer& w) {
              compact_will_field(w, MqttWill{"t", "p", 1, true});
              // Text is written as the calls come, so call order is output order here. The empty
              // property list is left out, which leaves the expiry of 300 alone in its object.
              compact_properties_field(w, {300, {}});
              compact_qos_field(w, 0);
            }),
            R"({"will":{"topic":"t","payload":"p","qos":1,"retain":true},)"
            R"("properties":{"session_expiry":300},"qos":0})");
  EXPECT_EQ(compact_object([](engine::Writer& w) { compact_will_field(w, std::nullopt); }),
            R"({"will":null})");
}

// --- the protocol of a node being created -------------------------------------------------

TEST(ProtocolKindEntryPoints, EightWordsInTheirOwnOrderAndNullForHttp) {
  // This list starts differently from the request tags: position 0 is `graphql` here and
  // `web-socket` there, so an index must not be carried from one list to the other.
  constexpr std::string_view kKinds =
      "expected one of `graphql`, `web-socket`, `sse`, `grpc`, `mqtt`, `tcp`, `udp`, `soap`";
  // JSON null reads as no kind and is shown as `null`; the word `http` is not an accepted way to
  // say the same.
  const std::pair<std::string_view, std::string> cases[] = {
      {R"("graphql")", R"("graphql")"},
      {R"("web-socket")", R"("web-socket")"},
      {R"({"soap":null})", R"("soap")"},
      {"null", "null"},
      {R"("http")", "unknown variant `http`, " + std::string(kKinds)},
      {R"("WebSocket")", "unknown variant `WebSocket`, " + std::string(kKinds)},
      // A value tree takes neither an index nor `{}` beside the word.
      {"0", "invalid type: integer `0`, expected string or map"},
      {R"({"sse":{}})", "invalid type: map, expected unit"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(shown(read_optional_protocol_kind_from_value(value_of(input))), expected) << input;
  }
  EXPECT_EQ(protocol_kind_variant_from_value(value_of(R"("udp")")).value(), ProtocolKind::udp);
  // Null is taken only by the optional reader above; the plain word reader refuses it by type.
  EXPECT_EQ(shown(protocol_kind_variant_from_value(value_of("null"))),
            "invalid type: null, expected string or map");
}

}  // namespace
}  // namespace api_app::json
