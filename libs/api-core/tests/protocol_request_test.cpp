// Protocol requests and their records: what each variant reads when members are left out, which
// members it requires, what it refuses, the positional forms, the two shapes of a stored MQTT
// subscription, the exact compact text every variant is written as, and where the reader kinds
// (JSON text, value trees, buffered content) part ways.

#include "api_core/protocol/request.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_core/json/document.hpp"

namespace api_core::protocol {
// Failures print the values as their compact JSON.
void PrintTo(const ProtocolRequest& v, std::ostream* os) { *os << json::to_compact(v).value(); }
}  // namespace api_core::protocol

namespace QUENLADE_FILE_ID {

namespace json = api_core::json;
using namespace api_core::protocol;

// What a read gives: the compact text of the value read, or the failure's display text without
// the place that text readers add.
std::string without_place(std::string s) {
  const auto at = s.rfind(" at line ");
  if (at != std::string::npos) s.resize(at);
  return s;
}
// Success and failure both become a string, so one table can hold either outcome. A value is shown
// as it would be written again, not as it was given: defaults that are written appear, and unknown
// members are gone.
template <class T>
std::string shown(const std::expected<T, json::Error>& r) {
  if (!r) return without_place(r.error().message());
  return json::to_compact(*r).value();
}
// Reads straight from the JSON text. Its failures carry a line and column, which shown() removes
// so that they can be compared with those of the other two readers.
template <class T>
std::string via_text(std::string_view input) {
  return shown(json::from_text<T>(input));
}
// Parses into a value tree first. A tree holds one value per name, so repeated members are already
// reduced to the later one before the read begins. The "unparsed: " prefix tells input that is not
// JSON from input the type refuses.
template <class T>
std::string via_value(std::string_view input) {
  auto v = json::parse_value(input);
  if (!v) return "unparsed: " + v.error().message();
  return shown(json::from_value<T>(*v));
}
// Parses into buffered content first. Unlike the value tree this keeps repeated members, so the
// read can still refuse them, and it accepts an index where a word is expected.
template <class T>
std::string via_content(std::string_view input) {
  auto c = json::parse_content(input);
  if (!c) return "unparsed: " + c.error().message();
  return shown(json::from_content<T>(*c));
}

// One input through the three readers. `value` null: as the text reader; `content` null: as the
// value reader.
struct Case {
  const char* input;
  const char* text;
  // The two defaults let a row give just the input and one outcome when the readers agree. A row
  // that differs only for buffered content passes nullptr here to reach the next member.
  const char* value = nullptr;
  const char* content = nullptr;
};

template <class T>
void check_reads(const Case& c) {
  SCOPED_TRACE(c.input);
  // The fallback runs in a chain: `content` falls back to the value reader's outcome, which falls
  // back to the text reader's. It is resolved first because the last check needs it. A row with
  // `value` set and `content` left out thus expects the value reader's outcome from buffered
  // content too.
  const std::string value = c.value ? c.value : c.text;
  EXPECT_EQ(via_text<T>(c.input), c.text);
  EXPECT_EQ(via_value<T>(c.input), value);
  EXPECT_EQ(via_content<T>(c.input), c.content ? std::string(c.content) : value);
}

// --- defaults and the compact text of each variant ----------------------------------------

TEST(ProtocolRequestRead, TagAloneGivesEachVariantItsDefaults) {
  // Some variants need more than the tag: graphql its query, grpc its service and method, soap its
  // wsdl and operation. The outcomes also show which members are written even at their default
  // (`deflate`, `keep_alive`, a null `topic`) and which are left out, such as the MQTT
  // `client_id`, `will` and `properties` or the gRPC `metadata`.
  const Case cases[] = {
      {R"({"protocol":"web-socket"})",
       R"({"protocol":"web-socket","subprotocols":[],"deflate":false,"messages":[],"reconnect":false})"},
      {R"({"protocol":"sse"})", R"({"protocol":"sse"})"},
      {R"({"protocol":"graphql","query":"{a}"})",
       R"({"protocol":"graphql","query":"{a}","variables":null,"operation_name":null,"persisted":false})"},
      {R"({"protocol":"grpc","service":"S","method":"M"})",
       R"({"protocol":"grpc","service":"S","method":"M","proto_files":[],"message":"","web":false,"deadline_ms":null,"compression":"identity"})"},
      {R"({"protocol":"mqtt"})",
       R"({"protocol":"mqtt","version":"5.0","subscriptions":[],"topic":null,"qos":0,"retain":false,"messages":[],"clean_start":false,"keep_alive":60})"},
      {R"({"protocol":"tcp"})", R"({"protocol":"tcp","messages":[]})"},
      {R"({"protocol":"udp"})", R"({"protocol":"udp","messages":[],"reply_timeout_ms":2000})"},
      {R"({"protocol":"soap","wsdl":"w","operation":"o"})",
       R"({"protocol":"soap","wsdl":"w","operation":"o","version":"1.1","envelope":""})"},
  };
  for (const Case& c : cases) check_reads<ProtocolRequest>(c);
}

TEST(ProtocolRequestRead, DefaultsAreTheDocumentedValuesInMemory) {
  // Compact text leaves out an empty client id, an absent will and empty properties, so a wrong
  // default there might not show in the table above. Here the members are looked at directly.
  const auto mqtt = json::from_text<ProtocolRequest>(R"({"protocol":"mqtt"})");
  ASSERT_TRUE(mqtt);
  // std::get throws if the tag led to another variant, which would fail the test here. The
  // reference points into `mqtt`, which stays alive to the end of the test.
  const auto& m = std::get<ProtocolRequest::Mqtt>(*mqtt);
  EXPECT_EQ(m.version, MqttVersion::v5_0);
  EXPECT_FALSE(m.clean_start);
  EXPECT_EQ(m.keep_alive, 60u);
  EXPECT_FALSE(m.topic);
  EXPECT_FALSE(m.will);
  EXPECT_TRUE(m.properties.empty());
  EXPECT_TRUE(m.client_id.empty());

  const auto udp = json::from_text<ProtocolRequest>(R"({"protocol":"udp"})");
  ASSERT_TRUE(udp);
  EXPECT_EQ(std::get<ProtocolRequest::Udp>(*udp).reply_timeout_ms, 2000u);

  const auto soap = json::from_text<ProtocolRequest>(R"({"protocol":"soap","wsdl":"w","operation":"o"})");
  ASSERT_TRUE(soap);
  EXPECT_EQ(std::get<ProtocolRequest::Soap>(*soap).version, SoapVersion::v1_1);
  // any() is false while no switch is on, matching the `security` member that is missing from the
  // compact text of a default soap request.
  EXPECT_FALSE(std::get<ProtocolRequest::Soap>(*soap).security.any());
}

// Every member set to something other than its default, so nothing is left out.
ProtocolRequest full_grpc() {
  ProtocolRequest::Grpc g;
  g.service = "pkg.Svc";
  g.method = "Call";
  g.proto_files = {"a.proto"};
  g.include_paths = {"inc"};
  // The data is Base64 text and is carried as a string. Nothing in the round trip decodes it, so
  // it must come back character for character.
  g.descriptor_set = GrpcDescriptorSet{"set.pb", "AAE="};
  // A message that is JSON itself is still held as a string, so its quotes are escaped when the
  // request is written: `{\"x\":1}` inside the outer text.
  g.message = R"({"x":1})";
  g.web = true;
  g.deadline_ms = 1500;
  // The same name twice, with different values. Metadata is an ordered list of pairs, and both
  // entries must survive in this order; keeping it in a map by name would lose one.
  g.metadata = {{"k", "v"}, {"k", "w"}};
  g.compression = GrpcCompression::gzip;
  return g;
}

// Each member here differs from what a bare `mqtt` tag gives, so a member that is dropped in
// writing or reading makes the comparison fail.
ProtocolRequest full_mqtt() {
  ProtocolRequest::Mqtt m;
  m.version = MqttVersion::v3_1_1;
  // One subscription with QoS 1 and one with 0: the zero must be written too, although it is the
  // value a reader would fill in.
  m.subscriptions = {{"a/#", 1}, {"b", 0}};
  m.topic = "t";
  m.qos = 2;
  m.retain = true;
  m.messages = {{"m", Encoding::hex, "0a", 100}};
  m.client_id = "c";
  m.clean_start = true;
  m.keep_alive = 30;
  // Positional values in the order topic, payload, QoS, retain. The first two are both strings, so
  // swapping them would still compile and only the compact text would show it.
  m.will = MqttWill{"w", "bye", 1, true};
  // The session expiry comes first, then the list of user properties with a single pair.
  m.properties = {300, {{"n", "v"}}};
  return m;
}

ProtocolRequest full_graphql() {
  ProtocolRequest::GraphQl q;
  q.query = "query Q { a }";
  // Variables are held as a string of JSON, not as a parsed object. The written member is
  // therefore a quoted string with escapes, and its spacing and member order stay as typed.
  q.variables = R"({"v":1})";
  q.operation_name = "Q";
  q.persisted = true;
  q.batch = true;
  q.uploads = {{"variables.file", "f.txt", "text/plain", "aGk="}};
  return q;
}

ProtocolRequest full_soap() {
  ProtocolRequest::Soap s;
  s.wsdl = "https://h/s?wsdl";
  s.operation = "Op";
  s.version = SoapVersion::v1_2;
  s.envelope = "<e/>";
  // One switch is enough to make any() hold, and then the whole security record is written, with
  // the two that are off as false.
  s.security.timestamp = true;
  return s;
}

ProtocolRequest full_web_socket() {
  ProtocolRequest::WebSocket ws;
  ws.subprotocols = {"graphql-ws", "chat"};
  ws.deflate = true;
  // The first message has no repeat interval and the member is left out; the second has an
  // interval of 0, which is written. Absent and zero are different values and must not be merged.
  ws.messages = {{"hello", Encoding::text, "hi", std::nullopt}, {"j", Encoding::json, "{}", 0}};
  ws.reconnect = true;
  return ws;
}

ProtocolRequest full_udp() {
  ProtocolRequest::Udp u;
  u.messages = {{"ping", Encoding::text, "p", std::nullopt}};
  // Zero differs from the default of 2000, so a writer or reader that took 0 for "not set" would
  // give 2000 back and fail the comparison.
  u.reply_timeout_ms = 0;
  return u;
}

TEST(ProtocolRequestWrite, CompactTextPutsTheTagFirstAndEveryMemberInDeclarationOrder) {
  // Each row pairs a request with its exact text. The order of members in that text follows their
  // declaration, so moving or adding a member changes these strings, and the positional form
  // changes with it.
  const struct {
    ProtocolRequest request;
    const char* compact;
  } cases[] = {
      {full_web_socket(),
       R"({"protocol":"web-socket","subprotocols":["graphql-ws","chat"],"deflate":true,"messages":[{"name":"hello","encoding":"text","body":"hi"},{"name":"j","encoding":"json","body":"{}","every_ms":0}],"reconnect":true})"},
      {ProtocolRequest::Sse{}, R"({"protocol":"sse"})"},
      {full_graphql(),
       R"({"protocol":"graphql","query":"query Q { a }","variables":"{\"v\":1}","operation_name":"Q","persisted":true,"batch":true,"uploads":[{"path":"variables.file","filename":"f.txt","content_type":"text/plain","data":"aGk="}]})"},
      {full_grpc(),
       R"({"protocol":"grpc","service":"pkg.Svc","method":"Call","proto_files":["a.proto"],"include_paths":["inc"],"descriptor_set":{"filename":"set.pb","data":"AAE="},"message":"{\"x\":1}","web":true,"deadline_ms":1500,"metadata":[["k","v"],["k","w"]],"compression":"gzip"})"},
      {full_mqtt(),
       R"({"protocol":"mqtt","version":"3.1.1","subscriptions":[{"filter":"a/#","qos":1},{"filter":"b","qos":0}],"topic":"t","qos":2,"retain":true,"messages":[{"name":"m","encoding":"hex","body":"0a","every_ms":100}],"client_id":"c","clean_start":true,"keep_alive":30,"will":{"topic":"w","payload":"bye","qos":1,"retain":true},"properties":{"session_expiry":300,"user_properties":[["n","v"]]}})"},
      {ProtocolRequest::Tcp{{{"a", Encoding::text, "x", std::nullopt}}},
       R"({"protocol":"tcp","messages":[{"name":"a","encoding":"text","body":"x"}]})"},
      {full_udp(),
       R"({"protocol":"udp","messages":[{"name":"ping","encoding":"text","body":"p"}],"reply_timeout_ms":0})"},
      // One switch on writes all three.
      {full_soap(),
       R"({"protocol":"soap","wsdl":"https://h/s?wsdl","operation":"Op","version":"1.2","envelope":"<e/>","security":{"enabled":false,"digest":false,"timestamp":true}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.compact);
    // The text is compared before it is read back. A round trip alone would pass if writer and
    // reader shared the same mistake, such as a wrong member name.
    EXPECT_EQ(json::to_compact(c.request).value(), c.compact);
    // Every reader gives back the request written, and so does the value tree.
    EXPECT_EQ(json::from_text<ProtocolRequest>(c.compact).value(), c.request);
    // The tree is built from the request itself, not parsed from the text, so this covers the tree
    // writer as well. Turning that tree into buffered content then feeds the third reader without
    // going through text again.
    const auto tree = json::to_value(c.request).value();
    EXPECT_EQ(json::from_value<ProtocolRequest>(tree).value(), c.request);
    EXPECT_EQ(json::from_content<ProtocolRequest>(json::content_from_value(tree)).value(),
              c.request);
  }
}

TEST(ProtocolRequestWrite, OmissionsLeaveNoTraceAndReadBackAsTheValueNotWritten) {
  // With a single property set, the record is written but holds only that property; the absent
  // session expiry leaves no null behind.
  ProtocolRequest::Mqtt only_user_properties;
  only_user_properties.properties.user_properties = {{"a", "b"}};
  ProtocolRequest::Mqtt only_expiry;
  // The greatest value a u32 holds. It must come back unchanged; one more is refused, as the
  // MqttConnectProperties cases show.
  only_expiry.properties.session_expiry = 4294967295u;
  ProtocolRequest::Mqtt empty_will;
  // A will whose members are all at their defaults is still a will. Its presence decides whether
  // it is written, not its contents; leaving it out would read back as no will at all, and the two
  // requests would compare unequal.
  empty_will.will = MqttWill{};
  ProtocolRequest::GraphQl no_batch;
  // The query is required, so the text could not be read back without this member being written.
  // `batch` and `uploads` stay unset and must not appear.
  no_batch.query = "{a}";
  no_batch.persisted = true;
  const struct {
    ProtocolRequest request;
    const char* compact;
  } cases[] = {
      {only_user_properties,
       R"({"protocol":"mqtt","version":"5.0","subscriptions":[],"topic":null,"qos":0,"retain":false,"messages":[],"clean_start":false,"keep_alive":60,"properties":{"user_properties":[["a","b"]]}})"},
      {only_expiry,
       R"({"protocol":"mqtt","version":"5.0","subscriptions":[],"topic":null,"qos":0,"retain":false,"messages":[],"clean_start":false,"keep_alive":60,"properties":{"session_expiry":4294967295}})"},
      {empty_will,
       R"({"protocol":"mqtt","version":"5.0","subscriptions":[],"topic":null,"qos":0,"retain":false,"messages":[],"clean_start":false,"keep_alive":60,"will":{"topic":"","payload":"","qos":0,"retain":false}})"},
      {no_batch,
       R"({"protocol":"graphql","query":"{a}","variables":null,"operation_name":null,"persisted":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.compact);
    EXPECT_EQ(json::to_compact(c.request).value(), c.compact);
    // Equality after reading shows that each omitted member is filled in with the very value that
    // made the writer leave it out. A change to either the default or the omission rule alone
    // would break this.
    EXPECT_EQ(json::from_text<ProtocolRequest>(c.compact).value(), c.request);
  }
}

TEST(ProtocolRequestWrite, ValueTreeListsMembersInNameOrder) {
  // The tree keeps an object's members sorted by name, so the tag is no longer first: `messages`
  // comes before `protocol`. A reader that needed the tag at the front could not read such a tree.
  EXPECT_EQ(json::compact(json::to_value(ProtocolRequest(ProtocolRequest::Udp{})).value()),
            R"({"messages":[],"protocol":"udp","reply_timeout_ms":2000})");
  // The sorting holds at each level: inside `security`, `digest` now precedes `enabled`, although
  // the compact writer puts `enabled` first.
  EXPECT_EQ(json::compact(json::to_value(full_soap()).value()),
            R"({"envelope":"<e/>","operation":"Op","protocol":"soap","security":{"digest":false,"enabled":false,"timestamp":true},"version":"1.2","wsdl":"https://h/s?wsdl"})");
  // Built by position: name, encoding, body, interval. A record on its own is sorted in the tree
  // just like a request.
  MessageTemplate t{"n", Encoding::text, "b", 5};
  EXPECT_EQ(json::compact(json::to_value(t).value()),
            R"({"body":"b","encoding":"text","every_ms":5,"name":"n"})");
}

// --- what the object form passes over and refuses ------------------------------------------

TEST(ProtocolRequestRead, MembersOfOtherNamesArePassedOverWhateverTheyHold) {
  // A passed-over member is not checked for its kind or range. `keep_alive` of -1 is refused in an
  // mqtt request but has no meaning in a web-socket one. A misspelt member is passed over as well,
  // so it leaves the default in place without a failure: `Reply_timeout_ms` of 1 still gives 2000.
  const Case cases[] = {
      {R"({"x":[1,{"y":null}],"protocol":"sse","url":5})", R"({"protocol":"sse"})"},
      // Another variant's member is no member of this one.
      {R"({"protocol":"tcp","reply_timeout_ms":"soon"})", R"({"protocol":"tcp","messages":[]})"},
      {R"({"protocol":"web-socket","keep_alive":-1})",
       R"({"protocol":"web-socket","subprotocols":[],"deflate":false,"messages":[],"reconnect":false})"},
      // Only the exact name is a member.
      {R"({"protocol":"graphql","query":"q","operationName":"Op"})",
       R"({"protocol":"graphql","query":"q","variables":null,"operation_name":null,"persisted":false})"},
      {R"({"protocol":"udp","Reply_timeout_ms":1})",
       R"({"protocol":"udp","messages":[],"reply_timeout_ms":2000})"},
      // The tag may stand last.
      {R"({"query":"q","protocol":"graphql"})",
       R"({"protocol":"graphql","query":"q","variables":null,"operation_name":null,"persisted":false})"},
  };
  for (const Case& c : cases) check_reads<ProtocolRequest>(c);
}

// The same message is expected from all three readers in each row, since no row sets the other two
// columns. The table ends with rows that succeed, to mark where refusing stops: null for an
// optional member, and numbers that fit their type but not the protocol.
TEST(ProtocolRequestRead, RefusesWhatTheFormDoesNotHold) {
  // Number members are held to their type alone. A u8 ends at 255, so 256 fails and 255 passes;
  // 18446744073709551615 is the greatest u64 and passes. A number written with a fraction is
  // refused even when it is whole, as 60.0 is. A pair that is too long fails with one wording in
  // gRPC `metadata`, a member of the request itself, and with another in `user_properties`, which
  // sits in a record inside it.
  const Case cases[] = {
      // The whole value.
      {"null", "invalid type: null, expected internally tagged enum ProtocolRequest"},
      {R"("udp")", R"(invalid type: string "udp", expected internally tagged enum ProtocolRequest)"},
      {"7", "invalid type: integer `7`, expected internally tagged enum ProtocolRequest"},
      // The tag.
      {"{}", "missing field `protocol`"},
      {R"({"query":"q"})", "missing field `protocol`"},
      {R"({"protocol":null})", "invalid type: null, expected variant identifier"},
      {R"({"protocol":true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"protocol":"WebSocket"})",
       "unknown variant `WebSocket`, expected one of `web-socket`, `sse`, `graphql`, `grpc`, "
       "`mqtt`, `tcp`, `udp`, `soap`"},
      {R"({"protocol":"websocket"})",
       "unknown variant `websocket`, expected one of `web-socket`, `sse`, `graphql`, `grpc`, "
       "`mqtt`, `tcp`, `udp`, `soap`"},
      {R"({"protocol":"UDP"})",
       "unknown variant `UDP`, expected one of `web-socket`, `sse`, `graphql`, `grpc`, `mqtt`, "
       "`tcp`, `udp`, `soap`"},
      // Required members, the first missing one in declaration order.
      {R"({"protocol":"graphql"})", "missing field `query`"},
      {R"({"protocol":"grpc"})", "missing field `service`"},
      {R"({"protocol":"grpc","service":"S"})", "missing field `method`"},
      {R"({"protocol":"grpc","method":"M"})", "missing field `service`"},
      {R"({"protocol":"soap","wsdl":"w"})", "missing field `operation`"},
      {R"({"protocol":"soap","operation":"o"})", "missing field `wsdl`"},
      // Null only where a member is optional.
      {R"({"protocol":"web-socket","deflate":null})", "invalid type: null, expected a boolean"},
      {R"({"protocol":"mqtt","client_id":null})", "invalid type: null, expected a string"},
      {R"({"protocol":"mqtt","subscriptions":null})", "invalid type: null, expected a sequence"},
      {R"({"protocol":"mqtt","properties":null})",
       "invalid type: null, expected struct MqttConnectProperties"},
      {R"({"protocol":"soap","wsdl":"w","operation":"o","security":null})",
       "invalid type: null, expected struct SoapSecurity"},
      {R"({"protocol":"grpc","service":"S","method":"M","compression":null})",
       "invalid type: null, expected string or map"},
      // Kinds and ranges.
      {R"({"protocol":"web-socket","deflate":"yes"})",
       R"(invalid type: string "yes", expected a boolean)"},
      {R"({"protocol":"web-socket","subprotocols":"chat"})",
       R"(invalid type: string "chat", expected a sequence)"},
      {R"({"protocol":"mqtt","qos":256})", "invalid value: integer `256`, expected u8"},
      {R"({"protocol":"mqtt","qos":1.0})", "invalid type: floating point `1.0`, expected u8"},
      {R"({"protocol":"mqtt","keep_alive":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"protocol":"mqtt","keep_alive":60.0})",
       "invalid type: floating point `60.0`, expected u64"},
      {R"({"protocol":"mqtt","retain":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"protocol":"mqtt","version":"5"})", "unknown variant `5`, expected `3.1.1` or `5.0`"},
      {R"({"protocol":"mqtt","will":5})", "invalid type: integer `5`, expected struct MqttWill"},
      {R"({"protocol":"grpc","service":"S","method":"M","compression":"br"})",
       "unknown variant `br`, expected `identity` or `gzip`"},
      {R"({"protocol":"grpc","service":"S","method":"M","descriptor_set":"x"})",
       R"(invalid type: string "x", expected struct GrpcDescriptorSet)"},
      {R"({"protocol":"grpc","service":"S","method":"M","metadata":[["a"]]})",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"protocol":"grpc","service":"S","method":"M","metadata":[["a","b","c"]]})",
       "invalid length 3, expected 2 elements in sequence"},
      // The records inside a request count leftovers as a value tree does, in every reader.
      {R"({"protocol":"mqtt","properties":{"user_properties":[["a","b","c"]]}})",
       "invalid length 3, expected fewer elements in array"},
      {R"({"protocol":"mqtt","properties":{"user_properties":[["a"]]}})",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"protocol":"mqtt","properties":[300,[],1]})",
       "invalid length 3, expected fewer elements in array"},
      {R"({"protocol":"tcp","messages":[["n","text","b",1,2]]})",
       "invalid length 5, expected fewer elements in array"},
      {R"({"protocol":"mqtt","messages":[["n","text","b",1,2]]})",
       "invalid length 5, expected fewer elements in array"},
      {R"({"protocol":"graphql","query":"q","uploads":[["p","f","c","d","x"]]})",
       "invalid length 5, expected fewer elements in array"},
      {R"({"protocol":"soap","wsdl":"w","operation":"o","security":[true,true,true,true]})",
       "invalid length 4, expected fewer elements in array"},
      {R"({"protocol":"grpc","service":"S","method":"M","metadata":{"a":"b"}})",
       "invalid type: map, expected a sequence"},
      {R"({"protocol":"grpc","service":"S","method":"M","deadline_ms":-5})",
       "invalid value: integer `-5`, expected u64"},
      {R"({"protocol":"soap","wsdl":"w","operation":"o","version":"1.3"})",
       "unknown variant `1.3`, expected `1.1` or `1.2`"},
      {R"({"protocol":"graphql","query":7})", "invalid type: integer `7`, expected a string"},
      {R"({"protocol":"graphql","query":"q","uploads":[{"path":"p"}]})",
       "missing field `filename`"},
      // Null for an optional member is none.
      {R"({"protocol":"graphql","query":"q","variables":null,"operation_name":null})",
       R"({"protocol":"graphql","query":"q","variables":null,"operation_name":null,"persisted":false})"},
      {R"({"protocol":"mqtt","topic":null,"will":null})",
       R"({"protocol":"mqtt","version":"5.0","subscriptions":[],"topic":null,"qos":0,"retain":false,"messages":[],"clean_start":false,"keep_alive":60})"},
      {R"({"protocol":"grpc","service":"S","method":"M","descriptor_set":null,"deadline_ms":null})",
       R"({"protocol":"grpc","service":"S","method":"M","proto_files":[],"message":"","web":false,"deadline_ms":null,"compression":"identity"})"},
      // The reader holds a QoS to the byte range only.
      {R"({"protocol":"mqtt","qos":3,"subscriptions":[{"filter":"f","qos":255}]})",
       R"({"protocol":"mqtt","version":"5.0","subscriptions":[{"filter":"f","qos":255}],"topic":null,"qos":3,"retain":false,"messages":[],"clean_start":false,"keep_alive":60})"},
      // A keep-alive above what MQTT allows is the client's to refuse.
      {R"({"protocol":"mqtt","keep_alive":18446744073709551615})",
       R"({"protocol":"mqtt","version":"5.0","subscriptions":[],"topic":null,"qos":0,"retain":false,"messages":[],"clean_start":false,"keep_alive":18446744073709551615})"},
  };
  // Each row runs through check_reads, which traces the input, so a failure names the row as well
  // as the reader's outcome.
  for (const Case& c : cases) check_reads<ProtocolRequest>(c);
}

TEST(ProtocolRequestRead, AMemberGivenTwiceFailsOnlyWhereTheReaderSeesBoth) {
  // A value tree has already kept the later of the two.
  const Case cases[] = {
      {R"({"protocol":"udp","protocol":"tcp"})", "duplicate field `protocol`",
       R"({"protocol":"tcp","messages":[]})", "duplicate field `protocol`"},
      {R"({"protocol":"mqtt","topic":"a","topic":"b"})", "duplicate field `topic`",
       R"({"protocol":"mqtt","version":"5.0","subscriptions":[],"topic":"b","qos":0,"retain":false,"messages":[],"clean_start":false,"keep_alive":60})",
       "duplicate field `topic`"},
      {R"({"protocol":"tcp","messages":[{"name":"a","name":"b","body":""}]})",
       "duplicate field `name`", R"({"protocol":"tcp","messages":[{"name":"b","encoding":"text","body":""}]})",
       "duplicate field `name`"},
      // Even a tag that would fail: the second tag is refused first.
      {R"({"protocol":"udp","protocol":5})", "duplicate field `protocol`",
       "invalid type: integer `5`, expected variant identifier", "duplicate field `protocol`"},
  };
  for (const Case& c : cases) check_reads<ProtocolRequest>(c);
}

TEST(ProtocolRequestRead, TextFailuresCarryTheirPlace) {
  // The line break puts the bad number on the second line, though only the presence of a position
  // is checked. text() gives the words without the place, so the message equals the one from the
  // other readers.
  const auto r = json::from_text<ProtocolRequest>("{\"protocol\": \"mqtt\",\n \"qos\": 256}");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().has_position());
  EXPECT_EQ(r.error().text(), "invalid value: integer `256`, expected u8");
  // A value tree no longer knows where in the text its parts stood, so a failure read from one has
  // no position, even though this tree was parsed from text.
  const auto v = json::from_value<ProtocolRequest>(json::parse_value(R"({"protocol":"x"})").value());
  ASSERT_FALSE(v);
  EXPECT_FALSE(v.error().has_position());
}

// --- the positional form -------------------------------------------------------------------

TEST(ProtocolRequestRead, ArrayFormTakesTheTagThenTheMembersByPosition) {
  // Lengths in the failures count the values after the tag: `["grpc","S"]` has length 1 of 10.
  // Positions follow the declaration order and include members the writer may leave out, so in
  // mqtt the twelfth value is one too many for eleven members. Inserting a member anywhere but at
  // the end shifts the meaning of the arrays already stored. Records inside may be positional too:
  // `[true]` as the last soap value switches on `enabled`.
  const Case cases[] = {
      {R"(["udp"])", R"({"protocol":"udp","messages":[],"reply_timeout_ms":2000})"},
      {R"(["udp",[],5])", R"({"protocol":"udp","messages":[],"reply_timeout_ms":5})"},
      {R"(["sse"])", R"({"protocol":"sse"})"},
      {R"(["grpc","S","M"])",
       R"({"protocol":"grpc","service":"S","method":"M","proto_files":[],"message":"","web":false,"deadline_ms":null,"compression":"identity"})"},
      // Optional members may be given as null, or left off at the end.
      {R"(["graphql","q",null,"Op"])",
       R"({"protocol":"graphql","query":"q","variables":null,"operation_name":"Op","persisted":false})"},
      {R"(["mqtt","3.1.1",["a/b"],"t"])",
       R"({"protocol":"mqtt","version":"3.1.1","subscriptions":[{"filter":"a/b","qos":0}],"topic":"t","qos":0,"retain":false,"messages":[],"clean_start":false,"keep_alive":60})"},
      {R"(["soap","w","o","1.2","<e/>",[true]])",
       R"({"protocol":"soap","wsdl":"w","operation":"o","version":"1.2","envelope":"<e/>","security":{"enabled":true,"digest":false,"timestamp":false}})"},
      // Too short: the position of the first required member missing.
      {"[]", "missing field `protocol`"},
      {R"(["graphql"])",
       "invalid length 0, expected struct variant ProtocolRequest::GraphQl with 6 elements"},
      {R"(["grpc"])", "invalid length 0, expected struct variant ProtocolRequest::Grpc with 10 elements"},
      {R"(["grpc","S"])",
       "invalid length 1, expected struct variant ProtocolRequest::Grpc with 10 elements"},
      {R"(["soap","w"])",
       "invalid length 1, expected struct variant ProtocolRequest::Soap with 5 elements"},
      // Too long.
      {R"(["sse",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["tcp",[],[]])", "invalid length 2, expected 1 element in sequence"},
      {R"(["udp",[],1,2])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["mqtt","5.0",[],null,0,false,[],"",false,60,null,{},1])",
       "invalid length 12, expected 11 elements in sequence"},
      // The tag.
      {R"(["nope"])",
       "unknown variant `nope`, expected one of `web-socket`, `sse`, `graphql`, `grpc`, `mqtt`, "
       "`tcp`, `udp`, `soap`"},
      {R"([null,"q"])", "invalid type: null, expected variant identifier"},
  };
  for (const Case& c : cases) check_reads<ProtocolRequest>(c);
}

TEST(ProtocolRequestRead, NumericTagsAreTakenOnlyFromBufferedContent) {
  // An index counts from 0 in the order the words are listed: web-socket 0, sse 1, graphql 2, grpc
  // 3, up to soap 7. So 6 gives udp, and 8 is the first out of range. The nullptr makes the value
  // reader expect the text reader's refusal. Reordering the variants would change what a number
  // means.
  const Case cases[] = {
      {R"([6])", "invalid type: integer `6`, expected variant identifier", nullptr,
       R"({"protocol":"udp","messages":[],"reply_timeout_ms":2000})"},
      {R"({"protocol":1})", "invalid type: integer `1`, expected variant identifier", nullptr,
       R"({"protocol":"sse"})"},
      {R"([3,"S","M"])", "invalid type: integer `3`, expected variant identifier", nullptr,
       R"({"protocol":"grpc","service":"S","method":"M","proto_files":[],"message":"","web":false,"deadline_ms":null,"compression":"identity"})"},
      {R"([8])", "invalid type: integer `8`, expected variant identifier", nullptr,
       "invalid value: integer `8`, expected variant index 0 <= i < 8"},
  };
  for (const Case& c : cases) check_reads<ProtocolRequest>(c);
}

// Inside a request every record and word is read from the buffered members, whichever reader
// read the request, so the index and `{}` forms of a word are taken there.
TEST(ProtocolRequestRead, WordsInsideARequestTakeTheirIndexAndAnEmptyObject) {
  // No row sets a separate outcome for a reader, unlike the Words cases below, where the text and
  // value readers refuse these forms. Indexes count from 0: compression 1 is gzip, encoding 2 is
  // hex, and version 2 is past the end of two words. An object form must hold null or `{}` beside
  // the word, so `{"hex":1}` still fails.
  const Case cases[] = {
      {R"({"protocol":"grpc","service":"S","method":"M","compression":1})",
       R"({"protocol":"grpc","service":"S","method":"M","proto_files":[],"message":"","web":false,"deadline_ms":null,"compression":"gzip"})"},
      {R"({"protocol":"mqtt","version":{"3.1.1":{}}})",
       R"({"protocol":"mqtt","version":"3.1.1","subscriptions":[],"topic":null,"qos":0,"retain":false,"messages":[],"clean_start":false,"keep_alive":60})"},
      {R"({"protocol":"mqtt","version":2})",
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"({"protocol":"tcp","messages":[{"name":"a","encoding":2,"body":"ff"}]})",
       R"({"protocol":"tcp","messages":[{"name":"a","encoding":"hex","body":"ff"}]})"},
      {R"({"protocol":"tcp","messages":[{"name":"a","encoding":{"hex":1},"body":"ff"}]})",
       "invalid type: integer `1`, expected unit"},
  };
  for (const Case& c : cases) check_reads<ProtocolRequest>(c);
}

// --- MQTT subscriptions --------------------------------------------------------------------

TEST(SavedSubscription, ReadsEitherShapeAndIsAlwaysWrittenAsAnObject) {
  // When neither shape fits, the failure is the same general one, whatever the cause: a QoS of
  // 256, a null QoS and a missing filter cannot be told apart. The positional form, which the
  // other records accept, is refused here. An empty filter passes, and so does a QoS of 7, since
  // only the byte range is checked.
  const Case cases[] = {
      {R"("a/b")", R"({"filter":"a/b","qos":0})"},
      {R"({"filter":"c/b","qos":1})", R"({"filter":"c/b","qos":1})"},
      {R"({"filter":"c"})", R"({"filter":"c","qos":0})"},
      {R"({"qos":2,"filter":"c","other":[1]})", R"({"filter":"c","qos":2})"},
      {R"({"filter":"c","qos":7})", R"({"filter":"c","qos":7})"},
      {R"("")", R"({"filter":"","qos":0})"},
      {R"({"qos":1})", "data did not match any variant of untagged enum Saved"},
      {R"({"filter":"c","qos":256})", "data did not match any variant of untagged enum Saved"},
      {R"({"filter":"c","qos":null})", "data did not match any variant of untagged enum Saved"},
      {R"({"filter":5})", "data did not match any variant of untagged enum Saved"},
      {R"(["c",1])", "data did not match any variant of untagged enum Saved"},
      {R"(["c"])", "data did not match any variant of untagged enum Saved"},
      {"5", "data did not match any variant of untagged enum Saved"},
      {"null", "data did not match any variant of untagged enum Saved"},
      {"{}", "data did not match any variant of untagged enum Saved"},
      // A repeated member spoils the object form where the reader sees it.
      {R"({"filter":"a","filter":"b"})", "data did not match any variant of untagged enum Saved",
       R"({"filter":"b","qos":0})", "data did not match any variant of untagged enum Saved"},
  };
  for (const Case& c : cases) check_reads<MqttSubscription>(c);
}

TEST(SavedSubscription, KeepsWhichShapeWasStored) {
  // Saved keeps the two shapes apart as alternatives, while MqttSubscription holds only the
  // outcome. Converting the plain string gives it QoS 0.
  const auto plain = json::from_text<Saved>(R"("t/#")");
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::get<std::string>(*plain), "t/#");
  EXPECT_EQ(MqttSubscription::from(*plain), (MqttSubscription{"t/#", 0}));
  const auto structed = json::from_text<Saved>(R"({"filter":"t","qos":2})");
  ASSERT_TRUE(structed);
  EXPECT_EQ(std::get<Saved::Structed>(*structed), (MqttSubscription{"t", 2}));
  // The shape is remembered in memory but not in writing: a subscription stored as a plain string
  // is written as an object from then on.
  EXPECT_EQ(json::to_compact(*plain).value(), R"({"filter":"t/#","qos":0})");
}

TEST(SavedSubscription, OneBadElementFailsTheWholeRequest) {
  // A bad element is not skipped, so a request never loads with fewer subscriptions than were
  // stored. The two shapes may be mixed in one list. A lone string in place of the list is refused
  // as well; it is not taken as a list of one.
  const Case cases[] = {
      {R"({"protocol":"mqtt","subscriptions":["a/b",{"filter":"c/b","qos":1},{"filter":"d"}]})",
       R"({"protocol":"mqtt","version":"5.0","subscriptions":[{"filter":"a/b","qos":0},{"filter":"c/b","qos":1},{"filter":"d","qos":0}],"topic":null,"qos":0,"retain":false,"messages":[],"clean_start":false,"keep_alive":60})"},
      {R"({"protocol":"mqtt","subscriptions":["a",5]})",
       "data did not match any variant of untagged enum Saved"},
      {R"({"protocol":"mqtt","subscriptions":[{"qos":1}]})",
       "data did not match any variant of untagged enum Saved"},
      {R"({"protocol":"mqtt","subscriptions":"a"})", R"(invalid type: string "a", expected a sequence)"},
  };
  for (const Case& c : cases) check_reads<ProtocolRequest>(c);
}

TEST(SavedSubscription, StructedAloneTakesOnlyAnObject) {
  MqttSubscription s;
  // The value is a named local declared before its reader, so it outlives the reader that goes
  // over it.
  const nlohmann::json array_value = json::parse_value(R"(["f",1])").value();
  json::ValueReader array(array_value);
  // Called directly, the object shape reports its precise cause. When the same input is read as
  // Saved, that cause is replaced by the general message about no variant matching.
  EXPECT_FALSE(read_structed(array, s));
  EXPECT_EQ(array.take_error().text(), "invalid type: sequence, expected struct variant Saved::Structed");
  const nlohmann::json missing_value = json::parse_value(R"({"qos":1})").value();
  json::ValueReader missing(missing_value);
  EXPECT_FALSE(read_structed(missing, s));
  EXPECT_EQ(missing.take_error().text(), "missing field `filter`");
  const nlohmann::json object_value = json::parse_value(R"({"filter":"f","qos":1})").value();
  json::ValueReader object(object_value);
  // The same `s` went through two failed reads before this one. A successful read must set both
  // members, whatever those reads left behind.
  ASSERT_TRUE(read_structed(object, s));
  EXPECT_EQ(s, (MqttSubscription{"f", 1}));
}

// --- records -------------------------------------------------------------------------------

TEST(MessageTemplate, ReadsItsDefaultsAndRefusesWhatItCannotHold) {
  // Null and an absent `every_ms` both mean no interval, while 0 is a value and is written back.
  // In the array form only the last member may be left off. `["n"]` and `["n","text"]` report the
  // same length 2, because the count points to the body, the first member without a default.
  const Case cases[] = {
      {R"({"name":"n","body":"b"})", R"({"name":"n","encoding":"text","body":"b"})"},
      {R"({"name":"n","body":"b","every_ms":null})", R"({"name":"n","encoding":"text","body":"b"})"},
      {R"({"name":"n","body":"b","every_ms":0})",
       R"({"name":"n","encoding":"text","body":"b","every_ms":0})"},
      {R"({"name":"n","body":"b","colour":"red"})", R"({"name":"n","encoding":"text","body":"b"})"},
      {R"({"name":"n"})", "missing field `body`"},
      {R"({"body":"b"})", "missing field `name`"},
      {R"({"name":"n","body":"b","every_ms":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"name":"n","body":"b","every_ms":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"name":"n","body":"b","every_ms":"100"})",
       R"(invalid type: string "100", expected u64)"},
      {R"({"name":"n","body":"b","encoding":"HEX"})",
       "unknown variant `HEX`, expected one of `text`, `json`, `hex`"},
      {R"({"name":"n","body":null})", "invalid type: null, expected a string"},
      // The array form needs name, encoding and body.
      {R"(["n","hex","0a"])", R"({"name":"n","encoding":"hex","body":"0a"})"},
      {R"(["n","hex","0a",9])", R"({"name":"n","encoding":"hex","body":"0a","every_ms":9})"},
      {R"(["n","text"])", "invalid length 2, expected struct MessageTemplate with 4 elements"},
      // The encoding's default holds in the object form only: the body is still missing.
      {R"(["n"])", "invalid length 2, expected struct MessageTemplate with 4 elements"},
      {"5", "invalid type: integer `5`, expected struct MessageTemplate"},
  };
  for (const Case& c : cases) check_reads<MessageTemplate>(c);
}

TEST(Records, EachReadsItsDefaultsRequiredMembersAndPositionalForm) {
  // Every member is required, in the object as in the array form. An array of three values
  // therefore fails at length 3, which is the position of the missing `data`.
  const Case uploads[] = {
      {R"({"path":"p","filename":"f","content_type":"c","data":"d"})",
       R"({"path":"p","filename":"f","content_type":"c","data":"d"})"},
      {R"({"path":"p","filename":"f","content_type":"c"})", "missing field `data`"},
      {R"(["p","f","c"])", "invalid length 3, expected struct GraphQlUpload with 4 elements"},
      {R"(["p","f","c","d"])", R"({"path":"p","filename":"f","content_type":"c","data":"d"})"},
      {"true", "invalid type: boolean `true`, expected struct GraphQlUpload"},
  };
  for (const Case& c : uploads) check_reads<GraphQlUpload>(c);

  // Both members are required here as well. `AAE` without its padding passes unchanged, so reading
  // does not vouch for the data being decodable.
  const Case sets[] = {
      // The data is carried as it stands, padded or not.
      {R"({"filename":"s.pb","data":"AAE"})", R"({"filename":"s.pb","data":"AAE"})"},
      {R"({"data":"AAE="})", "missing field `filename`"},
      {R"({"filename":"s.pb"})", "missing field `data`"},
      {R"(["s.pb"])", "invalid length 1, expected struct GrpcDescriptorSet with 2 elements"},
      {R"(["s.pb","AAE="])", R"({"filename":"s.pb","data":"AAE="})"},
  };
  for (const Case& c : sets) check_reads<GrpcDescriptorSet>(c);

  // Every member has a default, so an empty object and an empty array both give a complete will,
  // and a shorter array leaves the rest at their defaults. In a request, `will` set to null gives
  // none, which is not the same as `{}`.
  const Case wills[] = {
      {"{}", R"({"topic":"","payload":"","qos":0,"retain":false})"},
      {"[]", R"({"topic":"","payload":"","qos":0,"retain":false})"},
      {R"(["t","p",3])", R"({"topic":"t","payload":"p","qos":3,"retain":false})"},
      {R"({"qos":256})", "invalid value: integer `256`, expected u8"},
      {R"({"retain":1})", "invalid type: integer `1`, expected a boolean"},
      {R"("t")", R"(invalid type: string "t", expected struct MqttWill)"},
  };
  for (const Case& c : wills) check_reads<MqttWill>(c);

  // On its own an empty record is written as `{}`; inside a request the whole member is left out.
  // 4294967295 is the last value that fits a u32, and 4294967296 is refused. A user property must
  // be an array of two strings: an object, a bare string or a number in it fails, and repeated
  // names are kept in order.
  const Case properties[] = {
      {"{}", "{}"},
      {"[]", "{}"},
      {R"({"session_expiry":null})", "{}"},
      {R"({"session_expiry":4294967295})", R"({"session_expiry":4294967295})"},
      {R"({"session_expiry":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"user_properties":[["a","1"],["a","2"]]})", R"({"user_properties":[["a","1"],["a","2"]]})"},
      {R"([7,[["a","1"]]])", R"({"session_expiry":7,"user_properties":[["a","1"]]})"},
      {R"({"user_properties":[["a"]]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"user_properties":[{"a":"1"}]})", "invalid type: map, expected a tuple of size 2"},
      {R"({"user_properties":["a"]})", R"(invalid type: string "a", expected a tuple of size 2)"},
      {R"({"user_properties":[["a",1]]})", "invalid type: integer `1`, expected a string"},
      {R"(5)", "invalid type: integer `5`, expected struct MqttConnectProperties"},
  };
  for (const Case& c : properties) check_reads<MqttConnectProperties>(c);

  // On its own the record writes all three switches even when none is on; it is the request that
  // leaves it out in that case. Null is refused, so "no security" is said by leaving the member
  // out or by `{}`.
  const Case securities[] = {
      {"{}", R"({"enabled":false,"digest":false,"timestamp":false})"},
      {"[]", R"({"enabled":false,"digest":false,"timestamp":false})"},
      {"[true]", R"({"enabled":true,"digest":false,"timestamp":false})"},
      {R"({"enabled":true})", R"({"enabled":true,"digest":false,"timestamp":false})"},
      {R"({"enabled":"yes"})", R"(invalid type: string "yes", expected a boolean)"},
      {"null", "invalid type: null, expected struct SoapSecurity"},
  };
  for (const Case& c : securities) check_reads<SoapSecurity>(c);
}

// A record given more values than it has members: each reader says so in its own words.
TEST(Records, ArrayFormWithTooManyValuesFailsInEachReadersWords) {
  // Five values for a record of four members. The value reader does not say how many it wanted,
  // while the content reader does.
  const char* input = R"(["n","text","b",1,2])";
  EXPECT_EQ(via_value<MessageTemplate>(input),
            "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(via_content<MessageTemplate>(input), "invalid length 5, expected 4 elements in sequence");
  // The text reader meets the extra value as trailing input, so only that word is looked for, and
  // the whole outcome is printed if it is missing. The same surplus inside a request gives the
  // value reader's wording in all three readers.
  EXPECT_NE(via_text<MessageTemplate>(input).find("trailing"), std::string::npos)
      << via_text<MessageTemplate>(input);
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // A plain list of pairs, with no record around it, counts its leftovers in the same way.
  EXPECT_EQ(via_value<Pairs>(R"([["a","b","c"]])"),
            "invalid length 3, expected fewer elements in array");
}

TEST(Words, ReadTheirWordsExactlyAndDifferByReader) {
  // Read on their own, words show how the readers differ. An index works only from buffered
  // content, where 2 is hex and 3 is past the end. An object must have exactly one member, whose
  // value is null, or `{}` in buffered content. The nullptr in a row lets the value reader share
  // the text reader's outcome while the content reader has its own.
  const Case encodings[] = {
      {R"("json")", R"("json")"},
      {R"({"hex":null})", R"("hex")"},
      // Only buffered content takes `{}` beside the word, and the word's index.
      {R"({"hex":{}})", "invalid type: map, expected unit", nullptr, R"("hex")"},
      // The text reader names neither what it found nor what it wanted where no word can stand.
      {"2", "expected value", "invalid type: integer `2`, expected string or map", R"("hex")"},
      {"3", "expected value", "invalid type: integer `3`, expected string or map",
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"hex":1})", "invalid type: integer `1`, expected unit"},
      {R"({"hex":null,"text":null})", "expected value",
       "invalid value: map, expected map with a single key"},
      {"{}", "expected value", "invalid value: map, expected map with a single key"},
      {R"("Text")", "unknown variant `Text`, expected one of `text`, `json`, `hex`"},
      {"null", "expected value", "invalid type: null, expected string or map"},
  };
  for (const Case& c : encodings) check_reads<Encoding>(c);

  // The version words are matched whole, so `5` is not taken for `5.0`. With two words the message
  // says "or", where the three encodings are listed after "one of".
  const Case versions[] = {
      {R"("3.1.1")", R"("3.1.1")"},
      {R"("5")", "unknown variant `5`, expected `3.1.1` or `5.0`"},
      {R"({"5.0":null})", R"("5.0")"},
      {R"({"5.0":{}})", "invalid type: map, expected unit", nullptr, R"("5.0")"},
      {R"({"5.0":5})", "invalid type: integer `5`, expected unit"},
  };
  for (const Case& c : versions) check_reads<MqttVersion>(c);

  EXPECT_EQ(via_text<SoapVersion>(R"("1.2")"), R"("1.2")");
  EXPECT_EQ(via_text<GrpcCompression>(R"("gzip")"), R"("gzip")");
  // to_string gives the bare word, the same one that is written between quotes in JSON.
  EXPECT_EQ(to_string(MqttVersion::v5_0), "5.0");
  EXPECT_EQ(to_string(Encoding::hex), "hex");
  EXPECT_EQ(to_string(SoapVersion::v1_1), "1.1");
  EXPECT_EQ(to_string(GrpcCompression::identity), "identity");
}

TEST(ProtocolRequestVariant, ReadsTheMembersBesideTheTagUnderTheVariantsName) {
  // read_variant() starts after the tag: it is given just the members, and the caller has already
  // chosen the variant by passing its type.
  ProtocolRequest::Grpc g;
  // Without a tag in front, `["S"]` holds the service alone. The method is the first required
  // member missing, so the length is 1, as it is for `["grpc","S"]` read as a whole request.
  const nlohmann::json short_array_value = json::parse_value(R"(["S"])").value();
  json::ValueReader short_array(short_array_value);
  EXPECT_FALSE(read_variant(short_array, g));
  EXPECT_EQ(short_array.take_error().text(),
            "invalid length 1, expected struct variant ProtocolRequest::Grpc with 10 elements");
  const nlohmann::json text_value = json::parse_value(R"("S")").value();
  json::ValueReader text(text_value);
  EXPECT_FALSE(read_variant(text, g));
  EXPECT_EQ(text.take_error().text(),
            R"(invalid type: string "S", expected struct variant ProtocolRequest::Grpc)");
  // A variant whose members all have defaults still needs an object or an array to read from; a
  // number is refused under the variant's own name.
  ProtocolRequest::Tcp t;
  const nlohmann::json tcp_value = json::parse_value("5").value();
  json::ValueReader tcp(tcp_value);
  EXPECT_FALSE(read_variant(tcp, t));
  EXPECT_EQ(tcp.take_error().text(), "invalid type: integer `5`, expected struct variant ProtocolRequest::Tcp");
  ProtocolRequest::Sse s;
  // Sse has no members, so whatever the object holds is passed over and the read succeeds.
  const nlohmann::json sse_value = json::parse_value(R"({"anything":1})").value();
  json::ValueReader sse(sse_value);
  EXPECT_TRUE(read_variant(sse, s));

  EXPECT_EQ(protocol_word(ProtocolRequest::Mqtt{}), "mqtt");
  // The begin and the end come from two separate calls, which form one range only because both
  // calls refer to the same stored words. Returning a fresh container each time would break this.
  const std::vector<std::string_view> words(protocol_request_words().begin(),
                                            protocol_request_words().end());
  // This order is part of the stored form: it is the order in which failures list the words, and
  // it gives the index that buffered content accepts as a tag, so udp must stay at 6. New words
  // belong at the end.
  EXPECT_EQ(words, (std::vector<std::string_view>{"web-socket", "sse", "graphql", "grpc", "mqtt",
                                                  "tcp", "udp", "soap"}));
}

}  // namespace
