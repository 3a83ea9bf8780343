/*
 * Checks the gRPC codec by running small hand-written or generated messages through its wire
 * reader, encoder and decoders and comparing the results with pinned text. Messages are spelled as
 * hex or JSON, the descriptors come from one pool shared by the tests, and a helper flattens
 * success or failure to a single string so that one table can hold both. That helper also runs the
 * three decoding routes on the same bytes and expects them to agree, so a plain table case tests
 * the routes against each other too. Later tests widen this to whole call replies, hand-built
 * descriptor pools, randomly damaged bytes, and an outside protobuf implementation run as a
 * subprocess.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "api_protocols/grpc/codec.hpp"
#include "api_protocols/grpc/exchange.hpp"
#include "api_protocols/grpc/proto.hpp"

namespace QUENLADE_FILE_ID {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace api_protocols::grpc;
using codec::Bytes;

// Spaces are dropped before pairing, so "ac 02" and "ac02" give the same two bytes, and the plain
// output of to_hex can be read back. A pair that does not start with a hex digit makes std::stoi
// throw, which fails the test that holds it.
Bytes hex(std::string_view text) {
  Bytes out;
  std::string digits;
  for (char c : text)
    if (c != ' ') digits.push_back(c);
  // Testing i + 1 rather than subtracting from size() keeps the empty string from wrapping the
  // unsigned bound. It also means that an odd digit left at the end is ignored.
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// Two padded digits per byte, so 5 becomes "05". Without the padding the text could not be split
// into pairs again by hex() or by the oracle's callers.
std::string to_hex(const Bytes& bytes) {
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// The pool is loaded on the first call and shared from then on, so the returned reference stays
// valid for the whole run. The proto directory is resolved against the working directory, which
// therefore has to be the one that holds data/.
const proto::Pool& kinds() {
  static const proto::Pool pool = [] {
    const auto root = fs::absolute("data/grpc/protos");
    const std::vector<std::string> files = {(root / "shop/kinds.proto").string()};
    const std::vector<fs::path> includes = {root};
    auto loaded = proto::Pool::load(files, includes);
    // A failed load throws out of the static's initializer. The static then stays uninitialized,
    // so the next test that calls this tries the load again and fails with the same kind of
    // message instead of using an empty pool.
    if (!loaded) throw std::runtime_error(loaded.error());
    return std::move(*loaded);
  }();
  return pool;
}

// The text of the decoded value; the text written straight from the wire must be the same,
// failures included.
std::string decoded(std::string_view type, const Bytes& bytes, const proto::Pool& pool = kinds()) {
  // The value tree is the reference for the other two routes. The checks here are EXPECT and not
  // ASSERT because the function returns a string, and gtest's ASSERT macros need a function that
  // returns void. The type and bytes are streamed into the message, since callers run through long
  // tables.
  auto v = codec::decode(pool, type, bytes);
  const std::string tree = v ? v->dump() : "error: " + v.error();
  auto text = codec::decode_text(pool, type, bytes);
  EXPECT_EQ(text ? *text : "error: " + text.error(), tree) << type << " " << to_hex(bytes);
  // A call's one walk gives the same value and text, or the same failure with the text untouched.
  std::string with_text = "untouched";
  auto both = codec::decode_with_text(pool, type, bytes, with_text);
  EXPECT_EQ(both ? both->dump() : "error: " + both.error(), tree) << type << " " << to_hex(bytes);
  EXPECT_EQ(both ? with_text : "error: " + both.error(), both ? tree : "error: " + v.error());
  if (!both) {
    EXPECT_EQ(with_text, "untouched");
  }
  return tree;
}

// Gives the wire bytes as unspaced hex, or the failure behind "error: ". Malformed JSON throws in
// json::parse before the codec is reached, so the text has to be valid JSON even where a refusal
// is expected.
std::string encoded(std::string_view type, std::string_view json_text) {
  auto v = codec::encode(kinds(), type, json::parse(json_text));
  return v ? to_hex(*v) : "error: " + v.error();
}

TEST(GrpcWire, ReadsVarintsAndRuns) {
  struct Case {
    const char* bytes;
    std::string expected;
  };
  // Each byte gives seven bits, lowest first: ac 02 is 0x2c + (2 << 7) = 44 + 256 = 300. The tenth
  // byte starts at bit 63, so there 01 gives 2^63, while 02 would need bit 64 and is refused. A
  // run that stops on a byte with its high bit set, or holds no byte, ends inside the varint.
  const Case cases[] = {
      {"00", "0"},
      {"ac 02", "300"},
      {"80 80 80 80 80 80 80 80 80 01", "9223372036854775808"},
      {"ff ff ff ff ff ff ff ff ff 01", "18446744073709551615"},
      {"80 80 80 80 80 80 80 80 80 02", "a varint is longer than 64 bits"},
      {"80", "the message ends inside a varint"},
      {"", "the message ends inside a varint"},
  };
  for (const Case& c : cases) {
    const Bytes b = hex(c.bytes);
    codec::Reader r(b);
    auto v = r.varint();
    EXPECT_EQ(v ? std::to_string(*v) : v.error(), c.expected) << c.bytes;
  }
  // One reader serves the four reads on purpose: the last one still gets its three bytes only if
  // the failed reads before it consumed nothing. The length ~0ull would wrap if it were added to a
  // position, so it shows that the bounds check holds for huge lengths as well.
  const Bytes three = hex("01 02 03");
  codec::Reader r(three);
  EXPECT_EQ(r.fixed64().error(), "the message is truncated");
  EXPECT_EQ(r.bytes(4).error(), "the message is truncated");
  EXPECT_EQ(r.bytes(~0ull).error(), "the message is truncated");
  EXPECT_EQ(r.bytes(3)->size(), 3u);
}

// A tag is the field number shifted left by three, plus the wire type. So 2b is (5 << 3) + 3, the
// start of group 5, 2c is its end, and 34 is the end of group 6, which cannot close a group 5.
TEST(GrpcWire, SkipsUnknownFieldsAndBoundsGroups) {
  struct Case {
    std::string bytes;  // after the tag of field 5 with the wire type given
    std::uint32_t wire;
    std::string expected;
  };
  // None of these groups is ever closed. The case therefore shows that the depth limit is reported
  // before the reader runs out of bytes.
  std::string deep;
  for (int i = 0; i < 70; ++i) deep += "2b ";  // start group of field 5, nested
  const Case cases[] = {
      {"96 01", 0, ""},
      {"01 02 03 04 05 06 07 08", 1, ""},
      {"01 02 03", 5, "the message is truncated"},
      {"05 61", 2, "the message is truncated"},
      {"08 01 2b 08 02 2c 2c", 3, ""},  // a group of 5 holding a group of 5
      {"08 01 34", 3, "a group ends with the wrong number"},
      {"", 6, "the wire type 6 is not valid"},
      {"", 4, "the wire type 4 is not valid"},
      {deep, 3, "groups are nested too deep"},
  };
  for (const Case& c : cases) {
    const Bytes b = hex(c.bytes);
    codec::Reader r(b);
    auto skipped = r.skip(c.wire, 5);
    EXPECT_EQ(skipped ? std::string() : skipped.error(), c.expected) << c.bytes;
    // A skip that succeeds must also stop exactly at the end of the value. If it stopped early,
    // the rest of the value would be read as the tag of the next field.
    if (skipped) {
      EXPECT_TRUE(r.at_end()) << c.bytes;
    }
  }
}

// A negative int32 or enum is sign-extended to 64 bits, so -1 takes ten bytes after its tag 18.
// The sint32 field uses zigzag instead, which maps -1 to 1 and needs a single byte after 38. The
// enum's field number 16 pushes its tag to two bytes, 80 01. An object without members encodes to
// no bytes at all.
TEST(GrpcCodec, WritesSignedIntegersAsProtobufDoes) {
  EXPECT_EQ(encoded("shop.Kinds", R"({"i32": -1})"), "18ffffffffffffffffff01");
  EXPECT_EQ(encoded("shop.Kinds", R"({"s32": -1})"), "3801");
  EXPECT_EQ(encoded("shop.Kinds", R"({"colour": -2})"), "8001feffffffffffffffff01");
  EXPECT_EQ(encoded("shop.Order", "{}"), "");
}

TEST(GrpcCodec, RoundTripsThroughTheJsonMapping) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The output differs from the input where the mapping has one normal form. A float is shown as
  // the double it widens to, 64-bit integers become strings, fractions of a second are padded to a
  // multiple of three digits, and times move to UTC, so 12:30+02:00 becomes 10:30Z. The blob "-_8"
  // is the bytes fb ff in the URL alphabet without padding, and comes back as "+/8=". Empty lists
  // and maps put nothing on the wire and vanish, while empty messages stay present.
  const Case cases[] = {
      {R"({"f": 0.1})", R"({"f":0.10000000149011612})"},
      {R"({"f": 1.5, "d": 1e300})", R"({"d":1e+300,"f":1.5})"},
      {R"({"d": "NaN", "f": "-Infinity"})", R"({"d":"NaN","f":"-Infinity"})"},
      {R"({"d": 3.0})", R"({"d":3})"},
      {R"({"d": "  1"})", "error: shop.Kinds.d: \"  1\" is not a number"},
      {R"({"wait": "1.5s"})", R"({"wait":"1.500s"})"},
      {R"({"wait": "-0.25s"})", R"({"wait":"-0.250s"})"},
      {R"({"wait": "-1.000005s"})", R"({"wait":"-1.000005s"})"},
      {R"({"wait": "3s"})", R"({"wait":"3s"})"},
      {R"({"i64": 5, "u64": "18446744073709551615", "s64": "-1"})",
       R"({"i64":"5","s64":"-1","u64":"18446744073709551615"})"},
      {R"({"i32": "12", "u32": 12.0, "sfx32": " -7 ", "fx64": "+7"})",
       R"({"fx64":"7","i32":12,"sfx32":-7,"u32":12})"},
      {R"({"blob": "AQID"})", R"({"blob":"AQID"})"},
      {R"({"blob": "-_8"})", R"({"blob":"+/8="})"},
      {R"({"blob": "-_8="})", R"({"blob":"+/8="})"},
      {R"({"names": {"5": "x"}, "switches": {"TRUE": 1, "true": 2}})",
       R"({"names":{"5":"x"},"switches":{"false":1,"true":2}})"},
      {R"({"paints": {"a": "GREEN", "b": 7}})", R"({"paints":{"a":"GREEN","b":7}})"},
      {R"({"label": "a", "code": null})", R"({"label":"a"})"},
      {R"({"user_id": "u"})", R"({"userId":"u"})"},
      {R"({"userId": "u", "user_id": "v"})", R"({"userId":"v"})"},
      {R"({"at": "2024-05-01T12:30:00+02:00"})", R"({"at":"2024-05-01T10:30:00Z"})"},
      {R"({"at": "2024-05-01T12:30:00.25Z"})", R"({"at":"2024-05-01T12:30:00.250Z"})"},
      {R"({"at": "0000-01-01T00:00:00Z"})", R"({"at":"0000-01-01T00:00:00Z"})"},
      {R"({"at": "9999-12-31T23:59:59.999999999Z"})", R"({"at":"9999-12-31T23:59:59.999999999Z"})"},
      {R"({"mask": "fooBar,,baz"})", R"({"mask":"fooBar,baz"})"},
      {R"({"any_value": null})", R"({"anyValue":null})"},
      {R"({"any_value": {"a": [1, "x", null, true]}})", R"({"anyValue":{"a":[1,"x",null,true]}})"},
      {R"({"extra": {}, "list": [], "nothing": {}})", R"({"extra":{},"list":[],"nothing":{}})"},
      {R"({"colour": 5, "colours": ["RED", 9]})", R"({"colour":5,"colours":["RED",9]})"},
      {R"({"counts": [], "scores": {}, "tags": []})", R"({})"},
      {R"({"counts": [1, -2], "tags": ["a", "b"]})", R"({"counts":[1,-2],"tags":["a","b"]})"},
      {R"({"big": "7", "maybe": ""})", R"({"big":"7","maybe":""})"},
      {R"({"child": {"child": {"text": "deep"}}})", R"({"child":{"child":{"text":"deep"}}})"},
  };
  // Both spellings of user_id reach the encoder in the order of nlohmann's sorted keys, not in the
  // order written. "userId" comes before "user_id" because 'I' sorts below '_', so the value "v"
  // is the one that remains.
  for (const Case& c : cases) {
    // The second half of the trip goes through decoded(), so each accepted input also checks the
    // text routes on the bytes just produced.
    auto bytes = codec::encode(kinds(), "shop.Kinds", json::parse(c.in));
    const std::string got = bytes ? decoded("shop.Kinds", *bytes) : "error: " + bytes.error();
    EXPECT_EQ(got, c.out) << c.in;
  }
}

TEST(GrpcCodec, RefusesJsonThatDoesNotFit) {
  struct Case {
    const char* in;
    const char* error;
  };
  // Failures in plain fields are reported with the message and field, such as shop.Kinds.i32, and
  // those inside a well-known type with that type's own name. The number 2147483648 is 2^31, one
  // above the largest int32, and is refused for the enum as well. Setting label and code together
  // breaks their oneof, whereas a null code in the round-trip table counts as not set.
  const Case cases[] = {
      {R"({"nope": 1})", "shop.Kinds has no field nope"},
      {R"({"label": "a", "code": 1})", "shop.Kinds: more than one field of the oneof choice is set"},
      {R"({"i32": 2147483648})", "shop.Kinds.i32: 2147483648 is out of range"},
      {R"({"i32": 4.2})", "shop.Kinds.i32: 4.2 is not an integer"},
      {R"({"i32": "1e3"})", "shop.Kinds.i32: \"1e3\" is not an integer"},
      {R"({"i32": ""})", "shop.Kinds.i32: \"\" is not an integer"},
      {R"({"u64": -1})", "shop.Kinds.u64: -1 is out of range"},
      {R"({"flag": 1})", "shop.Kinds.flag: 1 is not a boolean"},
      {R"({"text": 1})", "shop.Kinds.text: 1 is not a string"},
      {R"({"blob": "%%%"})", "shop.Kinds.blob: bytes are written as base64"},
      {R"({"blob": 1})", "shop.Kinds.blob: bytes are written as a base64 string"},
      {R"({"colour": "5"})", "shop.Kinds.colour: 5 is not a value of shop.Colour"},
      {R"({"colour": 2147483648})", "shop.Kinds.colour: 2147483648 is out of range"},
      {R"({"names": {"x5": "a"}})", "shop.Kinds.names: \"x5\" is not an integer"},
      {R"({"scores": []})", "shop.Kinds.scores: a map is written as an object"},
      {R"({"counts": 1})", "shop.Kinds.counts: a repeated field is written as a list"},
      {R"({"wait": "1.1234567891s"})",
       "google.protobuf.Duration: \"1.1234567891s\" has more than nine fractional digits"},
      {R"({"wait": "1.5xs"})", "google.protobuf.Duration: \"1.5xs\" has more than nine fractional digits"},
      {R"({"wait": ".5s"})", "google.protobuf.Duration: \".5s\" is not a duration"},
      {R"({"wait": 5})", "google.protobuf.Duration: expected a string like \"1.5s\", found 5"},
      {R"({"at": "2024-02-30T00:00:00Z"})", "google.protobuf.Timestamp: 2024-02-30T00:00:00Z is not an RFC 3339 time"},
      {R"({"at": 1})", "google.protobuf.Timestamp: expected an RFC 3339 string, found 1"},
      {R"({"mask": 1})", "google.protobuf.FieldMask: expected a comma separated string, found 1"},
      {R"({"extra": []})", "google.protobuf.Struct: expected an object, found []"},
      {R"({"list": {}})", "google.protobuf.ListValue: expected a list, found {}"},
      {R"({"nothing": 1})", "google.protobuf.Empty: expected an object, found 1"},
  };
  // encoded() puts "error: " before a failure, so the table leaves the prefix out. If an input
  // were accepted, its hex would be compared here and the test would fail.
  for (const Case& c : cases) EXPECT_EQ(encoded("shop.Kinds", c.in), std::string("error: ") + c.error) << c.in;
  EXPECT_EQ(encoded("shop.Kinds", "[]"), "error: shop.Kinds: expected an object, found []");
  EXPECT_EQ(encoded("shop.Nope", "{}"), "error: the message shop.Nope is not defined");
}

// Wraps a body as one length-delimited field. For example, field(19, 0a 01 61) gives 9a 01 03 0a
// 01 61: the tag (19 << 3) + 2 = 154 as a two-byte varint, the length 3, then the body. This is
// the form of submessages and map entries alike, and an empty body gives a field that is present
// but empty.
Bytes field(int number, const Bytes& body) {
  Bytes out;
  codec::write_delimited(out, number, body);
  return out;
}

TEST(GrpcCodec, DecodesWhatTheWireHolds) {
  // The tag 0x10 is field 2 as a varint. One nanosecond before the epoch has to borrow a whole
  // second, which is why the expected time is 23:59:59.999999999 on the last day of 1969.
  Bytes minus_nanos;  // Timestamp {nanos: -1}
  minus_nanos.push_back(0x10);
  codec::write_varint(minus_nanos, static_cast<std::uint64_t>(-1));
  Bytes half;  // Duration {nanos: -500000000}
  half.push_back(0x10);
  // The cast through uint64_t writes the negative number sign-extended in ten bytes, the form in
  // which protobuf sends a negative int32.
  codec::write_varint(half, static_cast<std::uint64_t>(-500000000));
  // Durations whose nanos hold whole seconds, which protobuf's own range forbids but the wire
  // carries: {nanos: 2096755688}, {seconds: 1, nanos: -1500000000}, {seconds: 2^63-1, nanos: 1e9}.
  Bytes long_nanos = hex("10");
  codec::write_varint(long_nanos, 2096755688u);
  // One second minus 1.5 seconds is -0.5 seconds, so the expected text is "-0.500s". Carrying the
  // seconds and formatting the nanos separately would get both the sign and the digits wrong.
  Bytes mixed = hex("08 01 10");
  codec::write_varint(mixed, static_cast<std::uint64_t>(-1500000000));
  Bytes past_seconds = hex("08");
  codec::write_varint(past_seconds, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  past_seconds.push_back(0x10);
  // One more second on top of 2^63-1 does not fit in an int64, so the carry out of the nanos has
  // to be checked for overflow and reported as out of range.
  codec::write_varint(past_seconds, 1000000000u);
  // This is the first second of the year 10000, one past the last time that four year digits can
  // show.
  Bytes late;  // Timestamp {seconds: 253402300800}
  late.push_back(0x08);
  codec::write_varint(late, 253402300800u);
  // This is one second before 0000-01-01T00:00:00Z, the earliest time accepted in the round-trip
  // table.
  Bytes early;  // Timestamp {seconds: -62167219201}
  early.push_back(0x08);
  codec::write_varint(early, static_cast<std::uint64_t>(-62167219201));
  struct Case {
    const char* type;
    Bytes bytes;
    const char* expected;
  };
  // In the first case 38 is a tag for field 7, which shop.Order does not keep, so it is skipped
  // and only count remains. Tags 72 and 70 are both field 14, with wire types 2 and 0, and only
  // the first suits a string. Field 17 arrives as two single values and then as the packed run 8a
  // 01 02 03 04, and all four values are appended in wire order. A map entry without its key or
  // value takes the type's default.
  const Case cases[] = {
      {"shop.Order", hex("38 01 08 03"), R"({"count":3})"},
      {"shop.Order", hex("08"), "error: the message ends inside a varint"},
      {"shop.Order", hex("00"), "error: shop.Order: a field numbered 0"},
      {"shop.Kinds", hex("72 01 ff"), "error: a string field holds bytes that are not UTF-8"},
      {"shop.Kinds", hex("70 01"), "error: shop.Kinds.text: wire type 0 where 2 was expected"},
      {"shop.Kinds", hex("72 01 61 72 01 62"), R"({"text":"b"})"},
      {"shop.Kinds", hex("88 01 01 88 01 02 8a 01 02 03 04"), R"({"counts":[1,2,3,4]})"},
      {"shop.Kinds", field(19, hex("0a 01 61")), R"({"scores":{"a":0}})"},
      {"shop.Kinds", field(20, hex("12 01 78")), R"({"names":{"0":"x"}})"},
      {"shop.Kinds", field(19, hex("10 05")), R"({"scores":{"":5}})"},
      {"shop.Kinds", field(22, hex("0a 01 61")), R"({"paints":{"a":"COLOUR_UNSET"}})"},
      {"shop.Kinds", hex("ba 01 01 61 c0 01 07"), R"({"code":7})"},
      {"shop.Kinds", hex("80 01 09"), R"({"colour":9})"},
      {"shop.Kinds", field(25, {}), R"({"at":"1970-01-01T00:00:00Z"})"},
      {"shop.Kinds", field(25, minus_nanos), R"({"at":"1969-12-31T23:59:59.999999999Z"})"},
      {"shop.Kinds", field(25, late), "error: google.protobuf.Timestamp: out of range"},
      {"shop.Kinds", field(25, early), "error: The year component cannot be formatted into the requested format."},
      {"shop.Kinds", field(26, half), R"({"wait":"-0.500s"})"},
      {"shop.Kinds", field(26, long_nanos), R"({"wait":"2.096755688s"})"},
      {"shop.Kinds", field(26, mixed), R"({"wait":"-0.500s"})"},
      {"shop.Kinds", field(26, past_seconds), "error: google.protobuf.Duration: out of range"},
      {"shop.Kinds", field(28, {}), R"({"anyValue":null})"},
      {"shop.Kinds", field(29, {}), R"({"big":"0"})"},
      {"shop.Kinds", field(30, hex("0a 07 66 6f 6f 5f 62 61 72 0a 03 62 61 7a")), R"({"mask":"fooBar,baz"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(decoded(c.type, c.bytes), c.expected) << c.type << " " << to_hex(c.bytes);
}

TEST(GrpcCodec, NestsAtMostSixtyFourLevels) {
  // Builds from the inside out: each turn wraps the bytes so far in another field 33, the child
  // field. With zero levels the result is an empty message, so 64 levels means 64 children below
  // the top one.
  const auto nested_bytes = [](int levels) {
    Bytes inner;
    for (int i = 0; i < levels; ++i) inner = field(33, inner);
    return inner;
  };
  EXPECT_TRUE(codec::decode(kinds(), "shop.Kinds", nested_bytes(64)));
  EXPECT_EQ(decoded("shop.Kinds", nested_bytes(65)), "error: shop.Kinds: nested too deep");
  // A caller starting above the top has that much more room, both ways alike.
  auto above = codec::decode(kinds(), "shop.Kinds", nested_bytes(65), -1);
  auto above_text = codec::decode_text(kinds(), "shop.Kinds", nested_bytes(65), -1);
  // The dereferences that follow need both results to hold a value, so this has to stop the test
  // and not just record a failure.
  ASSERT_TRUE(above && above_text);
  EXPECT_EQ(above->dump(), *above_text);

  // The JSON counterpart, with the same meaning of a level, so that the encoder and decoder are
  // held to the same limit of 64. A braced list of one pair with a string first is taken by
  // nlohmann as an object, which makes each turn {"child": v}.
  const auto nested_json = [](int levels) {
    json v = json::object();
    for (int i = 0; i < levels; ++i) v = json{{"child", v}};
    return v;
  };
  EXPECT_TRUE(codec::encode(kinds(), "shop.Kinds", nested_json(64)));
  EXPECT_EQ(codec::encode(kinds(), "shop.Kinds", nested_json(65)).error(), "shop.Kinds: nested too deep");
}

// Writes a tag with nothing after it, which allows malformed or unusual fields to be put together
// by hand. With number 17 and wire type 2 it gives 8a 01, and a following 00 makes a packed run of
// length zero.
Bytes tagged(int number, int wire) {
  Bytes out;
  codec::write_tag(out, number, static_cast<std::uint32_t>(wire));
  return out;
}

// Joining encoded parts gives a valid message body, because a protobuf message is just a sequence
// of fields. The order of the parts is kept, and the cases on repeated keys and oneofs depend on
// it.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(GrpcCodecText, WritesTheDecodedValuesTextStraightFromTheWire) {
  // A lambda that returns a value cannot use ASSERT, so a failed encode is recorded and an empty
  // message takes its place. The rest of the table is still built and run.
  const auto from_json = [](std::string_view text) {
    auto bytes = codec::encode(kinds(), "shop.Kinds", json::parse(text));
    EXPECT_TRUE(bytes) << text;
    return bytes ? *bytes : Bytes{};
  };
  struct Case {
    Bytes bytes;
    const char* expected;
  };
  // The unknown fields use number 1007: f8 3e is 1007 << 3, and the wire type is added to its low
  // bits, giving f9, fa, fb, fc and fd. In the last failure fc 3f is the end of group 1023, which
  // does not match the start of group 1007. An empty packed run still creates its list, so
  // "counts":[] appears here although encoding an empty JSON list writes nothing.
  const Case cases[] = {
      // Every scalar kind, written out of name order on the wire.
      {from_json(R"({"d": -2.5e-300, "f": 0.1, "i32": -7, "i64": "-9000000000", "u32": 4000000000,
                     "u64": "18446744073709551615", "s32": -3, "s64": "-4", "fx32": 7, "fx64": "8",
                     "sfx32": -9, "sfx64": "-10", "flag": true, "blob": "AAEC/w==", "colour": "GREEN"})"),
       R"({"blob":"AAEC/w==","colour":"GREEN","d":-2.5e-300,"f":0.10000000149011612,"flag":true,"fx32":7,)"
       R"("fx64":"8","i32":-7,"i64":"-9000000000","s32":-3,"s64":"-4","sfx32":-9,"sfx64":"-10",)"
       R"("u32":4000000000,"u64":"18446744073709551615"})"},
      {from_json(R"({"d": 1e300, "f": "NaN"})"), R"({"d":1e+300,"f":"NaN"})"},
      {from_json(R"({"d": 9007199254740992, "f": "-Infinity"})"), R"({"d":9.007199254740992e+15,"f":"-Infinity"})"},
      // Texts that need escapes, and text beyond ASCII.
      {from_json(R"({"text": "q\"b\\s\n\t\r\b\f\u0001\u001f\u007f h\u00e9llo \ud83d\ude00"})"),
       "{\"text\":\"q\\\"b\\\\s\\n\\t\\r\\b\\f\\u0001\\u001f\x7f h\xc3\xa9llo \xf0\x9f\x98\x80\"}"},
      // Repeated fields unpacked, packed, mixed, an empty packed run, and interleaved with others.
      {hex("88 01 01 88 01 02 8a 01 02 03 04"), R"({"counts":[1,2,3,4]})"},
      {cat({tagged(17, 2), hex("00")}), R"({"counts":[]})"},
      {cat({hex("88 01 05"), hex("72 01 61"), hex("8a 01 00"), hex("88 01 06"), hex("92 01 01 78 92 01 00")}),
       R"({"counts":[5,6],"tags":["x",""],"text":"a"})"},
      {from_json(R"({"colours": ["RED", 9, "COLOUR_UNSET"]})"), R"({"colours":["RED",9,"COLOUR_UNSET"]})"},
      // Maps: key kinds, a repeated key (the later wins), entries without key or value, keys
      // that need escapes, members sorted by key whatever the wire order.
      {from_json(R"({"scores": {"b": 2, "a": 1, "\"q\n": 3}, "names": {"-5": "x", "7": ""},
                     "switches": {"true": 1, "false": 2}, "paints": {"p": "RED", "q": 9}})"),
       R"({"names":{"-5":"x","7":""},"paints":{"p":"RED","q":9},"scores":{"\"q\n":3,"a":1,"b":2},)"
       R"("switches":{"false":2,"true":1}})"},
      {cat({field(19, hex("0a 01 62 10 01")), field(19, hex("0a 01 61 10 02")), field(19, hex("0a 01 62 10 03"))}),
       R"({"scores":{"a":2,"b":3}})"},
      {cat({field(19, hex("0a 01 61")), field(20, hex("12 01 78")), field(21, {}), field(22, hex("0a 01 61"))}),
       R"({"names":{"0":"x"},"paints":{"a":"COLOUR_UNSET"},"scores":{"a":0},"switches":{"false":0}})"},
      {cat({field(19, hex("0a 01 61 0a 01 63 10 01 38 07")), field(19, hex("10 05"))}), R"({"scores":{"":5,"c":1}})"},
      // Oneof: the later member wins; a singular field sent twice keeps its later value.
      {hex("ba 01 01 61 c0 01 07"), R"({"code":7})"},
      {hex("c0 01 07 ba 01 01 61 ba 01 01 62"), R"({"label":"b"})"},
      {hex("72 01 61 72 01 62"), R"({"text":"b"})"},
      // Unknown fields of every wire type vanish.
      {cat({hex("f8 3e 01"), hex("72 01 61"), hex("f9 3e 01 02 03 04 05 06 07 08"), hex("fa 3e 01 00"),
            hex("fd 3e 01 02 03 04"), hex("fb 3e 08 01 fc 3e")}),
       R"({"text":"a"})"},
      // Nested messages, a repeated one, and one sent twice (not merged).
      {from_json(R"({"child": {"code": 4, "child": {"text": "x", "counts": [1]}}, "userId": "u"})"),
       R"({"child":{"child":{"counts":[1],"text":"x"},"code":4},"userId":"u"})"},
      {cat({field(33, hex("72 01 61")), field(33, hex("80 01 01"))}), R"({"child":{"colour":"RED"}})"},
      // Well-known types, present and empty.
      {from_json(R"({"at": "2024-05-01T12:30:00.250Z", "wait": "-1.000005s", "mask": "fooBar,baz",
                     "extra": {"k": [1, "two", null, {"n": false}], "e": {}}, "anyValue": "text", "big": "12",
                     "nothing": {}, "list": [1, "a", [], {}], "maybe": "m"})"),
       R"({"anyValue":"text","at":"2024-05-01T12:30:00.250Z","big":"12","extra":{"e":{},"k":[1,"two",null,)"
       R"({"n":false}]},"list":[1,"a",[],{}],"mask":"fooBar,baz","maybe":"m","nothing":{},"wait":"-1.000005s"})"},
      {cat({field(25, {}), field(26, {}), field(27, {}), field(28, {}), field(29, {}), field(30, {}), field(31, {}),
            field(35, {}), field(36, {})}),
       R"({"anyValue":null,"at":"1970-01-01T00:00:00Z","big":"0","extra":{},"list":[],"mask":"","maybe":"",)"
       R"("nothing":{},"wait":"0s"})"},
      {from_json(R"({"anyValue": {"a": null}})"), R"({"anyValue":{"a":null}})"},
      {from_json(R"({"anyValue": [true, 2.5]})"), R"({"anyValue":[true,2.5]})"},
      {{}, "{}"},
      // Failures, the first one on the wire winning.
      {hex("72 01 ff 70 01"), "error: a string field holds bytes that are not UTF-8"},
      {hex("72 01 61 70 01"), "error: shop.Kinds.text: wire type 0 where 2 was expected"},
      {field(33, hex("00")), "error: shop.Kinds: a field numbered 0"},
      {field(19, hex("0a 05 61")), "error: the message is truncated"},
      {field(25, hex("08 80 80 80 80 80 80 80 80 80 02")), "error: a varint is longer than 64 bits"},
      {cat({field(33, hex("72 01 61")), hex("8a 01 05 01")}), "error: the message is truncated"},
      {hex("fb 3e 08 01 fc 3f"), "error: a group ends with the wrong number"},
  };
  for (const Case& c : cases) EXPECT_EQ(decoded("shop.Kinds", c.bytes), c.expected) << to_hex(c.bytes);
  // Even without bytes to read, a type that the pool does not hold is a failure and not an empty
  // object.
  EXPECT_EQ(decoded("shop.Nope", {}), "error: the message shop.Nope is not defined");
  // A well-known type can also be the top-level message. The varint 80 ca b5 ee 01 is 500000000
  // nanos, which with one second makes 1.5 seconds. The result is a JSON string, so its quotes are
  // part of the expected text.
  EXPECT_EQ(decoded("google.protobuf.Duration", hex("08 01 10 80 ca b5 ee 01")), R"("1.500s")");
  EXPECT_EQ(decoded("google.protobuf.Struct", {}), "{}");
}

// A one-shot call's reply, its value written as text from the messages' texts, is byte for byte
// what the value's tree dumped to when a call built one, and its body the messages' texts.
TEST(GrpcCodecText, AOneShotReplyIsTheTextItsTreeWouldDump) {
  const auto from_json = [](std::string_view text) {
    auto bytes = codec::encode(kinds(), "shop.Kinds", json::parse(text));
    EXPECT_TRUE(bytes) << text;
    return bytes ? *bytes : Bytes{};
  };
  // Cases take their messages from the front of this list, so a count must not exceed its three
  // entries.
  const std::vector<Bytes> messages = {
      // Nested and repeated messages, maps, 64-bit integers, bytes, enums, escapes.
      from_json(R"({"child": {"code": 4, "child": {"text": "x\"\u0001", "counts": [1, 2]}}, "userId": "u",
                    "i64": "-9000000000", "u64": "18446744073709551615", "fx64": "8", "blob": "AAEC/w==",
                    "colour": "GREEN", "colours": ["RED", 9], "scores": {"b": 2, "a": 1},
                    "names": {"-5": "h\u00e9"}, "paints": {"p": "RED"}, "d": 0.1})"),
      // Defaults: nothing on the wire, and well-known types present but empty.
      {},
      cat({field(25, {}), field(26, {}), field(27, {}), field(28, {}), field(29, {}), field(30, {}), field(31, {}),
           field(35, {}), field(36, {})}),
  };
  struct Case {
    bool streaming;
    std::size_t count;
    Status status;
  };
  // The failing cases carry no messages, which for a single reply gives the body null and for a
  // streaming one an empty list. The quotes, the newline and the non-ASCII letter in the second
  // status have to be escaped alike in the status and in the grpc-message trailer.
  const Case cases[] = {
      {false, 1, Status{0, "", std::nullopt, false}},
      {false, 0, Status{12, "no \"such\" m\u00e9thod\n", std::nullopt, false}},
      {true, 3, Status{0, "", std::nullopt, false}},
      {true, 0, Status{4, "the deadline passed", std::nullopt, true}},
  };
  for (const Case& c : cases) {
    for (const std::string_view protocol : {"gRPC", "gRPC-Web"}) {
      proto::MethodDef method{"shop.Shop", "Get", "shop.Kinds", "shop.Kinds", false, c.streaming};
      Outcome outcome;
      outcome.status = c.status;
      // The names are out of order and x-b occurs twice, so the written text has to order and
      // combine them just as pairs_object followed by a dump does.
      outcome.headers = {{"content-type", "application/grpc"}, {"x-b", "2"}, {"x-a", "1"}, {"x-b", "3"}};
      outcome.trailers = {{"grpc-status", std::to_string(c.status.code)}, {"grpc-message", c.status.message}};
      json tree_messages = json::array();
      std::string body = c.streaming ? "[" : "";
      for (std::size_t i = 0; i < c.count; ++i) {
        auto value = codec::decode(kinds(), "shop.Kinds", messages[i]);
        auto text = codec::decode_text(kinds(), "shop.Kinds", messages[i]);
        ASSERT_TRUE(value && text);
        // The body is put together before the value is moved into the tree below, because a
        // moved-from value would no longer dump to the message. A streaming body is the texts
        // joined by commas inside brackets, and a single reply is the bare text.
        if (c.streaming) body += (i > 0 ? "," : "") + value->dump();
        else if (i == 0) body = value->dump();
        tree_messages.push_back(std::move(*value));
        outcome.texts.push_back(std::move(*text));
      }
      if (c.streaming) body += "]";
      else if (c.count == 0) body = "null";
      // The tree a call built before.
      json tree = json::object();
      tree["status"] = {{"code", c.status.code}, {"name", std::string(status_name(c.status.code))},
                        {"message", c.status.message}};
      tree["ok"] = c.status.code == 0;
      tree["messages"] = std::move(tree_messages);
      tree["headers"] = api_protocols::dispatch::pairs_object(outcome.headers);
      tree["trailers"] = api_protocols::dispatch::pairs_object(outcome.trailers);
      tree["protocol"] = protocol;
      // The outcome is given away here, so its headers and trailers have to be copied into the
      // tree first.
      const auto reply = one_shot_reply(method, std::move(outcome), protocol);
      // The reply must carry its result as text only. A value set as well would mean that the tree
      // was built after all.
      EXPECT_FALSE(reply.value.has_value());
      ASSERT_TRUE(reply.text.has_value());
      EXPECT_EQ(*reply.text, tree.dump()) << c.streaming << " " << c.count;
      EXPECT_EQ(reply.response.body.to_text(), body) << c.streaming << " " << c.count;
    }
  }
}

// Pools a `.proto` file cannot give but a descriptor set can: fields sharing a JSON name, two
// fields of one number, repeated fields in a oneof, a map entry shaped unlike its usual form.
TEST(GrpcCodecText, AgreesWithTheValueOnOddPools) {
  const auto message = [](std::string name, std::vector<proto::Field> fields, bool map_entry = false) {
    proto::MessageDef def;
    def.full_name = std::move(name);
    def.fields = std::move(fields);
    def.map_entry = map_entry;
    return def;
  };
  const auto scalar = [](std::string name, std::int32_t number, proto::Scalar kind, bool repeated = false) {
    proto::Field f;
    f.name = name;
    f.json_name = name;
    f.kind = kind;
    f.number = number;
    f.repeated = repeated;
    return f;
  };
  const auto of = [](std::string name, std::int32_t number, std::string type, bool repeated = false) {
    proto::Field f;
    f.name = name;
    f.json_name = name;
    f.kind = proto::MessageType{std::move(type)};
    f.number = number;
    f.repeated = repeated;
    return f;
  };
  proto::Pool pool;
  // Field b shares the JSON name "a" with field a of x.Dup, so both write to one member and the
  // later on the wire wins: 08 01 10 02 sets 1, then 2, and gives {"a":2}.
  auto same_name = scalar("b", 2, proto::Scalar::int32);
  same_name.json_name = "a";
  // The cases with r and s show how a repeated oneof member behaves. The values 1 and 2 are
  // collected, then s clears them, then 3 starts a new list next to s, giving {"r":[3],"s":"a"}.
  // The singular member clears the other one, but the repeated member leaves s in place.
  auto in_oneof = scalar("r", 3, proto::Scalar::int32, true);
  in_oneof.oneof = "o";
  auto member = scalar("s", 4, proto::Scalar::string);
  member.oneof = "o";
  // A repeated field and a map under the name of a singular one: each turns the member into its
  // own shape, dropping what another left there.
  auto packs = scalar("p", 10, proto::Scalar::int32, true);
  packs.json_name = "n";
  auto maps = of("q", 11, "x.Odd.Q", true);
  maps.json_name = "n";
  pool.messages["x.Dup"] = message("x.Dup", {scalar("a", 1, proto::Scalar::int32), same_name});
  // Fields n and m both claim number 1, and the one listed first decides. A varint there sets n,
  // and a string there fails with n's wire type error instead of falling through to m.
  pool.messages["x.Odd"] = message(
      "x.Odd", {scalar("n", 1, proto::Scalar::int32), scalar("m", 1, proto::Scalar::string), in_oneof, member,
                of("e", 5, "x.Odd.E", true), of("k", 6, "x.Odd.K"), of("d", 7, "x.Dup"), of("w", 8, "x.Odd.W"),
                of("v", 9, "google.protobuf.Value"), packs, maps});
  // The key of this entry is a message, so its JSON text becomes the member name, such as {"a":1},
  // and the repeated int64 value becomes a list of strings. An entry without a key goes under "0",
  // and the extra field leaves no trace in the result.
  pool.messages["x.Odd.E"] = message("x.Odd.E", {of("key", 1, "x.Dup"), scalar("value", 2, proto::Scalar::int64, true),
                                                 scalar("extra", 3, proto::Scalar::bool_)}, true);
  // An entry type without fields has neither key nor value to read, so both fall back to 0. Two
  // such entries fall on the same key and leave the single member "0":0.
  pool.messages["x.Odd.K"] = message("x.Odd.K", {}, true);
  pool.messages["x.Odd.Q"] =
      message("x.Odd.Q", {scalar("key", 1, proto::Scalar::string), scalar("value", 2, proto::Scalar::int32)}, true);
  // Here the entry types are used by fields that are not repeated, and one serves as the key of
  // the other. The inner entry gives {"1":0}, whose text then names the member of the outer one.
  pool.messages["x.Odd.W"] = message("x.Odd.W", {of("key", 1, "x.Dup.E")}, true);
  pool.messages["x.Dup.E"] = message("x.Dup.E", {scalar("key", 1, proto::Scalar::int32), same_name}, true);
  pool.messages["google.protobuf.Value"] =
      message("google.protobuf.Value", {scalar("stringValue", 3, proto::Scalar::string), scalar("boolValue", 4, proto::Scalar::bool_)});
  // Each case's value is pinned as well: where names are shared, the text goes through the value,
  // so agreeing alone would not show the value kept its meaning.
  struct Case {
    Bytes bytes;
    const char* expected;
  };
  // The cases starting with 08 or 50 follow the shared name n through its changes of shape. In 52
  // 02 04 05 08 07 50 06 the list [4,5] is replaced by the number 7, and then a new list [6]
  // begins. Likewise a map turns into a list, or a list into a map, without keeping older content.
  const Case cases[] = {
      {hex("08 01 10 02"), R"({"n":1})"},
      {hex("10 02 08 01"), R"({"n":1})"},
      {hex("08 05"), R"({"n":5})"},
      {hex("0a 01 61"), "error: x.Odd.n: wire type 2 where 0 was expected"},
      {cat({hex("18 01 18 02 22 01 61 18 03")}), R"({"r":[3],"s":"a"})"},
      {cat({hex("22 01 61 1a 02 04 05")}), R"({"r":[4,5],"s":"a"})"},
      {cat({field(5, cat({field(1, hex("08 01")), hex("10 07 10 08 18 01")})), field(5, hex("10 09"))}),
       R"({"e":{"0":["9"],"{\"a\":1}":["7","8"]}})"},
      {cat({field(5, field(1, hex("10 02"))), field(5, field(1, hex("08 03 10 04")))}),
       R"({"e":{"{\"a\":2}":"0","{\"a\":4}":"0"}})"},
      {cat({field(6, {}), field(6, hex("08 01"))}), R"({"k":{"0":0}})"},
      {field(7, hex("08 01 10 02")), R"({"d":{"a":2}})"},
      {field(8, field(1, hex("08 01"))), R"({"w":{"{\"1\":0}":0}})"},
      {cat({field(9, hex("20 01 1a 01 61")), field(9, hex("20 00"))}), R"({"v":false})"},
      {cat({field(9, {})}), R"({"v":null})"},
      {hex("08 01 50 02 50 03"), R"({"n":[2,3]})"},
      {hex("50 02 08 01"), R"({"n":1})"},
      {hex("52 02 04 05 08 07 50 06"), R"({"n":[6]})"},
      {cat({field(11, hex("0a 01 6b 10 01")), hex("52 01 02")}), R"({"n":[2]})"},
      {cat({hex("50 02"), field(11, hex("0a 01 6b 10 01")), field(11, hex("0a 01 6a"))}), R"({"n":{"j":0,"k":1}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(decoded("x.Odd", c.bytes, pool), c.expected) << to_hex(c.bytes);
}

// Damaged and reshuffled copies of real messages: whatever the bytes, both ways agree.
TEST(GrpcCodecText, AgreesWithTheValueOnDamagedMessages) {
  // The two seeds split the field kinds between them, so that damage can land in scalars, maps and
  // a child message as well as in the well-known types.
  std::vector<Bytes> seeds;
  for (const char* text : {R"({"d": 2.5, "i32": -7, "text": "héllo", "blob": "AQID", "colour": "GREEN", "counts": [1, 300],
                               "scores": {"a": 1}, "names": {"5": "x"}, "label": "l", "child": {"code": 4}})",
                           R"({"at": "2024-05-01T12:30:00Z", "wait": "1s", "extra": {"k": [1, {"n": null}]}, "big": "3",
                               "mask": "a,bC", "list": ["x"], "maybe": "m", "anyValue": 1.5, "colours": ["RED"]})"}) {
    auto bytes = codec::encode(kinds(), "shop.Kinds", json::parse(text));
    ASSERT_TRUE(bytes);
    seeds.push_back(*bytes);
  }
  // The seed is fixed and the standard defines the generator's output, so a failing round comes
  // back on the next run. The bytes in the failure message are enough to replay it alone.
  std::mt19937 random(7);
  int decodes = 0;
  for (int round = 0; round < 4000; ++round) {
    Bytes bytes = seeds[static_cast<std::size_t>(round) % seeds.size()];
    const int edits = 1 + static_cast<int>(random() % 4);
    // The emptiness test guards the modulo below, which would otherwise divide by zero. Earlier
    // edits can empty the message, for instance a cut at position 0.
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      const std::size_t at = random() % bytes.size();
      switch (random() % 4) {
        case 0: bytes[at] = static_cast<std::uint8_t>(random()); break;
        case 1: bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at)); break;
        case 2: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(random())); break;
        // The position is below the size, so this can only cut the message short and never pads it
        // with zeros.
        default: bytes.resize(at); break;
      }
    }
    // The comparison of the routes happens inside decoded(). Here the result is only sorted into
    // success or failure.
    if (!decoded("shop.Kinds", bytes).starts_with("error: ")) ++decodes;
  }
  // Enough of them still decode for the texts, not only the failures, to be compared.
  EXPECT_GT(decodes, 200);
}

// The protobuf library's Python binding as the oracle: it encodes and decodes the same messages.
class GrpcCodecOracle : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so protoc is started a single time and the tests share the
  // descriptor set it writes. The random suffix keeps runs at the same time on one machine from
  // using each other's files.
  static void SetUpTestSuite() {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / fmt::format("grpc-oracle-{:x}", rd());
    fs::create_directories(dir_);
    const auto root = fs::absolute("data/grpc/protos");
    // With --include_imports the set also holds the files that kinds.proto imports. Without them
    // the oracle could not resolve those types from the set alone.
    const std::string command = fmt::format("/usr/bin/protoc -I '{}' --include_imports --descriptor_set_out='{}' '{}'",
                                            root.string(), (dir_ / "set.pb").string(),
                                            (root / "shop/kinds.proto").string());
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // Runs the script once in the given mode and returns what it printed. Each call overwrites the
  // same two files, so calls must not overlap, and the answer is read into a string before the
  // next call can replace it.
  static std::string oracle(const std::string& mode, const std::string& input) {
    const auto in = dir_ / "in.txt";
    const auto out = dir_ / "out.txt";
    // The stream is a temporary that is flushed and closed at the end of this statement. That has
    // to happen before the command starts, or the script could read an incomplete file.
    std::ofstream(in, std::ios::binary) << input;
    const std::string command =
        fmt::format("/usr/bin/python3 '{}' '{}' shop.Kinds {} < '{}' > '{}'", fs::absolute("data/grpc/oracle.py").string(),
                    (dir_ / "set.pb").string(), mode, in.string(), out.string());
    EXPECT_EQ(std::system(command.c_str()), 0) << input;
    std::ifstream f(out);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  // Static because the suite's setup and teardown run without a fixture object, and inline so that
  // it can be defined inside the class.
  static inline fs::path dir_;
};

TEST_F(GrpcCodecOracle, AgreesWithTheProtobufLibraryBothWays) {
  // Float fields are left out: the library shows a float at its own shortest precision, this
  // codec at the exact widened double (tested above).
  const char* messages[] = {
      R"({"d": 2.5, "i32": -7, "i64": "-9000000000", "u32": 4000000000, "u64": "18446744073709551615",
          "s32": -3, "s64": "-4", "fx32": 7, "fx64": "8", "sfx32": -9, "sfx64": "-10", "flag": true,
          "text": "h\u00e9llo", "blob": "AAEC/w==", "colour": "GREEN"})",
      R"({"counts": [1, 2, 300], "tags": ["a", ""], "colours": ["RED", "GREEN"],
          "scores": {"a": 1, "b": 0}, "names": {"-5": "x", "7": ""}, "switches": {"true": 1, "false": 2},
          "paints": {"p": "RED"}})",
      R"({"label": "chosen", "userId": "u1", "child": {"code": 4, "child": {"text": "x"}}})",
      R"({"at": "2024-05-01T12:30:00.250Z", "wait": "-1.000005s", "mask": "fooBar,baz",
          "extra": {"k": [1, "two", null, {"n": false}]}, "anyValue": "text", "big": "12",
          "nothing": {}, "list": [1, "a"], "maybe": "m"})",
  };
  for (const char* text : messages) {
    const json message = json::parse(text);
    // Their bytes, decoded here, give their JSON.
    const Bytes theirs = hex(oracle("to-bytes", message.dump()));
    auto ours = codec::decode(kinds(), "shop.Kinds", theirs);
    ASSERT_TRUE(ours) << ours.error();
    // Both sides are compared as parsed JSON, so spacing, key order and the spelling of numbers in
    // the script's output do not count.
    EXPECT_EQ(*ours, json::parse(oracle("to-json", to_hex(theirs)))) << text;
    // Our bytes parse there to the same message.
    auto bytes = codec::encode(kinds(), "shop.Kinds", message);
    ASSERT_TRUE(bytes) << bytes.error();
    // The bytes themselves are not compared, since protobuf allows fields and map entries in
    // different orders. Both messages pass through the same script instead, which makes its texts
    // comparable directly.
    EXPECT_EQ(oracle("to-json", to_hex(*bytes)), oracle("to-json", to_hex(theirs))) << text;
  }
}

}  // namespace QUENLADE_FILE_ID
