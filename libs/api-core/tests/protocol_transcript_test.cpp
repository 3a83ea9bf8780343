// Protocol messages and transcripts: the hex codec and its failure texts, payloads made from
// template texts and shown as text, the order secrets are applied in, scrubbing and transcript
// redaction, and the exact JSON of transcripts with every entry and payload form and refusal in
// each reader kind.

#include "api_core/protocol/transcript.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "api_core/json/document.hpp"

namespace api_core::protocol {
// Failures print the records as their compact JSON.
void PrintTo(const Transcript& v, std::ostream* os) {
  auto text = json::to_compact(v);
  *os << (text ? *text : "unwritable: " + text.error().message());
}
void PrintTo(const Payload& v, std::ostream* os) {
  *os << json::to_compact(v).value();
}
}  // namespace api_core::protocol

namespace QUENLADE_FILE_ID {

namespace json = api_core::json;
using namespace api_core::protocol;
using api_core::time::OffsetDateTime;
using Bytes = std::vector<std::uint8_t>;

OffsetDateTime at(std::string_view rfc3339) {
  return OffsetDateTime::parse_rfc3339(rfc3339).value();
}

Bytes bytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// What a read gives: the compact text of the value read, or the failure's display text.
template <class T>
std::string shown(const std::expected<T, json::Error>& r) {
  if (!r) return r.error().message();
  auto text = json::to_compact(*r);
  return text ? *text : "unwritable: " + text.error().message();
}
template <class T>
std::string via_text(std::string_view input) {
  return shown(json::from_text<T>(input));
}
template <class T>
std::string via_value(std::string_view input) {
  auto v = json::parse_value(input);
  if (!v) return "unparsed: " + v.error().message();
  return shown(json::from_value<T>(*v));
}
template <class T>
std::string via_content(std::string_view input) {
  auto c = json::parse_content(input);
  if (!c) return "unparsed: " + c.error().message();
  return shown(json::from_content<T>(*c));
}

std::string without_place(std::string s) {
  const auto at = s.rfind(" at line ");
  if (at != std::string::npos) s.resize(at);
  return s;
}

struct FormCase {
  std::string_view what;
  std::string input;
  std::string text;               // from JSON text: the value written back, or the failure
  const char* value = nullptr;    // from a value tree; nullptr: as text, without the place
  const char* content = nullptr;  // from buffered content; nullptr: as value
};

template <class T>
void check_forms(std::span<const FormCase> cases) {
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(via_text<T>(c.input), c.text);
    const std::string value = c.value ? c.value : without_place(c.text);
    EXPECT_EQ(via_value<T>(c.input), value);
    EXPECT_EQ(via_content<T>(c.input), c.content ? std::string(c.content) : value);
  }
}

// --- the hex codec -------------------------------------------------------------------------

TEST(HexBytes, EncodesTwoLowerCaseDigitsPerByte) {
  struct Case {
    Bytes in;
    std::string_view out;
  };
  const Case cases[] = {
      {{}, ""},
      {{0x00, 0xAB, 0xFF}, "00abff"},
      {{0x0A, 0x1B}, "0a1b"},
      {bytes("Hello"), "48656c6c6f"},
  };
  for (const Case& c : cases) EXPECT_EQ(hex_bytes::encode(c.in), c.out);
}

TEST(HexBytes, DecodesEitherCaseAndSkipsWhiteSpaceBetweenDigits) {
  struct Case {
    std::string_view in;
    Bytes out;
  };
  const Case cases[] = {
      {"", {}},
      {" \t\r\n\f", {}},
      {"00abff", {0x00, 0xAB, 0xFF}},
      {"00ABFF", {0x00, 0xAB, 0xFF}},
      {"0A 1b", {0x0A, 0x1B}},
      {"48 65 6C\n6c 6f", bytes("Hello")},
      // White space may even split a pair.
      {"a\tb", {0xAB}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto decoded = hex_bytes::decode(c.in);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, c.out);
  }
}

TEST(HexBytes, RefusesOddLengthsAndShowsTheFirstBadByteAsACharacter) {
  struct Case {
    std::string_view what;
    std::string in;
    std::string_view error;
  };
  const Case cases[] = {
      {"three digits", "abc", "hex needs an even number of digits"},
      // The count comes first: no digit is looked at.
      {"odd count of non-digits", "zzz", "hex needs an even number of digits"},
      {"odd after dropping white space", "ab c", "hex needs an even number of digits"},
      {"a letter", "zz", "'z' is not a hex digit"},
      {"first of a pair before the second", "0gz0", "'g' is not a hex digit"},
      {"the second of a pair", "0z", "'z' is not a hex digit"},
      {"a later pair", "00ffxy", "'x' is not a hex digit"},
      {"a single quote", "'0", R"('\'' is not a hex digit)"},
      {"a backslash", "\\0", R"('\\' is not a hex digit)"},
      {"a NUL",
       std::string("\0"
                   "0",
                   2),
       R"('\0' is not a hex digit)"},
      {"a control code",
       "\x01"
       "0",
       R"('\u{1}' is not a hex digit)"},
      // Vertical tab is no white space here.
      {"a vertical tab", "\v0", R"('\u{b}' is not a hex digit)"},
      {"a delete",
       "\x7f"
       "0",
       R"('\u{7f}' is not a hex digit)"},
      {"a double quote is shown as it is", "\"0", R"('"' is not a hex digit)"},
      // The count is of bytes: e with an acute accent is two of them, 0xC3 0xA9, and 0xC3 shows
      // as the character of that code, a capital A with a tilde.
      {"e acute then two zeros",
       "\xC3\xA9"
       "00",
       "'\xC3\x83' is not a hex digit"},
      {"e acute then one zero",
       "\xC3\xA9"
       "0",
       "hex needs an even number of digits"},
      // U+00A0 and U+00AD are a space separator and a format character: not shown as they are.
      {"a no-break space byte",
       "\xA0"
       "0",
       R"('\u{a0}' is not a hex digit)"},
      {"a soft hyphen byte",
       "\xAD"
       "0",
       R"('\u{ad}' is not a hex digit)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto decoded = hex_bytes::decode(c.in);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), c.error);
  }
}

// --- payloads ------------------------------------------------------------------------------

TEST(EncodingPayload, TurnsTemplateTextsIntoPayloadsOrSaysWhyNot) {
  struct Case {
    std::string_view what;
    Encoding encoding;
    std::string_view text;
    std::string outcome;  // the payload's compact JSON, or the failure text
  };
  const Case cases[] = {
      {"text as it is", Encoding::text, " not {json ",
       R"({"encoding":"text","data":" not {json "})"},
      {"json keeps its blanks", Encoding::json, " [1, 2] ",
       R"({"encoding":"text","data":" [1, 2] "})"},
      {"json scalar", Encoding::json, "\t\"x\"\r\n", R"({"encoding":"text","data":"\t\"x\"\r\n"})"},
      {"json with a second value", Encoding::json, " [1, 2] x",
       "not JSON: trailing characters at line 1 column 9"},
      {"empty json", Encoding::json, "", "not JSON: EOF while parsing a value at line 1 column 0"},
      {"a lone brace", Encoding::json, "{",
       "not JSON: EOF while parsing an object at line 1 column 1"},
      {"hex over lines", Encoding::hex, "48 65 6C\n6c 6f",
       R"({"encoding":"binary","data":"48656c6c6f"})"},
      {"odd hex", Encoding::hex, "abc", "not hex: hex needs an even number of digits"},
      {"bad hex", Encoding::hex, "zz", "not hex: 'z' is not a hex digit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = payload(c.encoding, c.text);
    EXPECT_EQ(p ? json::to_compact(*p).value() : p.error(), c.outcome);
  }
}

TEST(PayloadPrintable, ShowsTextAndUtf8WithoutControlCharacters) {
  struct Case {
    std::string_view what;
    Payload payload;
    std::optional<std::string> shown;
  };
  const Case cases[] = {
      {"text, even with a bell", Payload::text("a\x07"), "a\x07"},
      {"tab and line feed", Payload::binary(bytes("a\tb\n")), "a\tb\n"},
      {"every allowed C0 control", Payload::binary(bytes("\t\n\v\f\r")), "\t\n\v\f\r"},
      {"a bell", Payload::binary(bytes("a\x07")), std::nullopt},
      {"a NUL", Payload::binary({'a', 0x00}), std::nullopt},
      {"delete", Payload::binary(bytes("\x7f")), std::nullopt},
      {"next line", Payload::binary(bytes("\xC2\x85")), "\xC2\x85"},
      {"a C1 control", Payload::binary(bytes("\xC2\x80")), std::nullopt},
      {"the last C1 control", Payload::binary(bytes("\xC2\x9F")), std::nullopt},
      {"no-break space", Payload::binary(bytes("\xC2\xA0")), "\xC2\xA0"},
      {"non-ASCII text", Payload::binary(bytes("caf\xC3\xA9")), "caf\xC3\xA9"},
      {"invalid UTF-8", Payload::binary({0xFF, 'a'}), std::nullopt},
      {"a cut sequence", Payload::binary({'a', 0xC3}), std::nullopt},
      {"no bytes", Payload::binary({}), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.payload.printable(), c.shown) << c.what;
}

// --- redaction -----------------------------------------------------------------------------

TEST(LongestFirst, SkipsEmptySecretsSortsStablyAndDropsNeighbouringTwins) {
  struct Case {
    std::string_view what;
    std::vector<std::string> in;
    std::vector<std::string_view> out;
  };
  const Case cases[] = {
      {"nothing", {}, {}},
      {"only empty", {"", ""}, {}},
      {"longest first", {"ab", "abcd", "", "abc"}, {"abcd", "abc", "ab"}},
      {"equal lengths keep their order", {"bb", "aa", "cccc", "dd"}, {"cccc", "bb", "aa", "dd"}},
      {"twins side by side", {"aa", "x", "aa"}, {"aa", "x"}},
      {"twins kept apart by one of their length", {"aa", "bb", "aa"}, {"aa", "bb", "aa"}},
      // Lengths count bytes: the two-byte e acute is longer than one ASCII letter.
      {"bytes, not characters", {"z", "\xC3\xA9"}, {"\xC3\xA9", "z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto ordered = longest_first(c.in);
    EXPECT_EQ(ordered, c.out);
    // The views are into the given texts.
    for (std::string_view v : ordered) {
      EXPECT_TRUE(
          std::ranges::any_of(c.in, [&](const std::string& s) { return s.data() == v.data(); }));
    }
  }
}

TEST(Scrub, ReplacesEverySecretLongestFirst) {
  struct Case {
    std::string_view what;
    std::string text;
    std::vector<std::string> secrets;
    std::string_view out;
  };
  const Case cases[] = {
      {"no secrets", "token abc", {}, "token abc"},
      {"only empty secrets", "token abc", {"", ""}, "token abc"},
      {"every occurrence", "abc-abc-ab", {"abc"}, "[redacted]-[redacted]-ab"},
      {"no overlaps, left to right", "aaaaa", {"aa"}, "[redacted][redacted]a"},
      {"a prefix of a longer secret, given first",
       "pass password pass",
       {"pass", "password"},
       "[redacted] [redacted] [redacted]"},
      {"overlapping secrets: the longer wins where they overlap",
       "abcde",
       {"cde", "abcd"},
       "[redacted]e"},
      {"overlapping secrets of one length: the first given wins",
       "abcd",
       {"bcd", "abc"},
       "a[redacted]"},
      {"a secret holding another", "xsecretx", {"secret", "xsecretx"}, "[redacted]"},
      // "dac" is part of the marker: it also rewrites the marker left for the longer secret.
      {"a secret inside the marker", "my password", {"dac", "password"}, "my [re[redacted]ted]"},
      {"the marker as a secret", "a [redacted] b", {"[redacted]"}, "a [redacted] b"},
      {"a secret holding the marker", "x[redacted]y", {"x[redacted]"}, "[redacted]y"},
      {"a text already holding the marker", "[redacted] key", {"key"}, "[redacted] [redacted]"},
      {"non-ASCII secret",
       "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C!",
       {"\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C"},
       "[redacted]!"},
      {"a secret spanning non-ASCII and ASCII",
       "caf\xC3\xA9"
       "1 ok",
       {"\xC3\xA9"
        "1"},
       "caf[redacted] ok"},
      // Bytes are compared, so a decomposed e with a combining accent is another text.
      {"no match across normal forms", "cafe\xCC\x81", {"\xC3\xA9"}, "cafe\xCC\x81"},
      {"a secret not present", "abc", {"zzz"}, "abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(scrub(c.text, c.secrets), c.out) << c.what;

  // The same through views.
  const std::vector<std::string_view> views{"pass", "", "password"};
  EXPECT_EQ(scrub("pass password", views), "[redacted] [redacted]");
}

// One transcript with a secret in every place, and what redaction leaves of it.
Transcript with_secrets() {
  Transcript t = Transcript::create(WireProtocol::tcp, "tcp://user:hunter2@host:7",
                                    at("2024-05-01T10:00:00Z"));
  t.ended = "closed by hunter2";
  t.entries.push_back(Note{at("2024-05-01T10:00:01Z"), "connected as hunter2"});
  Message text = Message::create(at("2024-05-01T10:00:02Z"), Direction::sent, "hunter2",
                                 Payload::text("login hunter2 tok"));
  text.meta = {{"hunter2", "len hunter2"}, {"view", "68756e74657232"}};
  text.template_ = "login-hunter2";
  t.entries.push_back(text);
  Message binary = Message::create(
      at("2024-05-01T10:00:03Z"), Direction::received, "frame",
      Payload::binary({0xFF, 'h', 'u', 'n', 't', 'e', 'r', '2', 0x00, 't', 'o', 'k'}));
  // The lower-case hex view of the secret goes, the upper-case one stays.
  binary.meta = {{"hex", "ff68756e7465723200"}, {"HEX", "FF68756E7465723200"}};
  t.entries.push_back(binary);
  return t;
}

TEST(TranscriptRedact, CutsSecretsFromEveryTextPayloadMetaValueAndTemplate) {
  Transcript t = with_secrets();
  const std::vector<std::string> secrets{"tok", "", "hunter2"};
  t.redact(secrets);

  Transcript expected = Transcript::create(WireProtocol::tcp, "tcp://user:[redacted]@host:7",
                                           at("2024-05-01T10:00:00Z"));
  expected.ended = "closed by [redacted]";
  expected.entries.push_back(Note{at("2024-05-01T10:00:01Z"), "connected as [redacted]"});
  // The kind and the meta keys stay as they are.
  Message text = Message::create(at("2024-05-01T10:00:02Z"), Direction::sent, "hunter2",
                                 Payload::text("login [redacted] [redacted]"));
  text.meta = {{"hunter2", "len [redacted]"}, {"view", "[redacted]"}};
  text.template_ = "login-[redacted]";
  expected.entries.push_back(text);
  Bytes redacted_bytes{0xFF};
  for (char c : std::string_view("[redacted]"))
    redacted_bytes.push_back(static_cast<std::uint8_t>(c));
  redacted_bytes.push_back(0x00);
  for (char c : std::string_view("[redacted]"))
    redacted_bytes.push_back(static_cast<std::uint8_t>(c));
  Message binary = Message::create(at("2024-05-01T10:00:03Z"), Direction::received, "frame",
                                   Payload::binary(redacted_bytes));
  binary.meta = {{"hex", "ff[redacted]00"}, {"HEX", "FF68756E7465723200"}};
  expected.entries.push_back(binary);
  EXPECT_EQ(t, expected);
}

TEST(TranscriptRedact, BinaryPayloadsAreSearchedByteByByte) {
  struct Case {
    std::string_view what;
    Bytes in;
    std::vector<std::string> secrets;
    Bytes out;
  };
  const Bytes marker = bytes("[redacted]");
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const Case cases[] = {
      {"grows by the marker", bytes("ab"), {"ab"}, marker},
      {"around invalid UTF-8", {0xFF, 'a', 'b', 0xFE}, {"ab"}, join({{0xFF}, marker, {0xFE}})},
      {"no overlaps", bytes("aaa"), {"aa"}, join({marker, bytes("a")})},
      {"a secret longer than the payload", bytes("ab"), {"abc"}, bytes("ab")},
      {"a non-ASCII secret by its UTF-8 bytes",
       {'x', 0xC3, 0xA9},
       {"\xC3\xA9"},
       join({bytes("x"), marker})},
      {"a secret inside the marker left by a longer one",
       bytes("secret"),
       {"secret", "act"},
       bytes("[red[redacted]ed]")},
      {"empty payload", {}, {"a"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Transcript t = Transcript::create(WireProtocol::udp, "host", {});
    t.entries.push_back(
        Message::create({}, Direction::received, "datagram", Payload::binary(c.in)));
    t.redact(c.secrets);
    EXPECT_EQ(std::get<BinaryPayload>(std::get<Message>(t.entries[0]).payload).bytes, c.out);
  }
}

TEST(TranscriptRedact, HexOfSecretsIsSoughtInMetaOnlyAfterTheSecretsThemselves) {
  struct Case {
    std::string_view what;
    std::string value;
    std::vector<std::string> secrets;
    std::string_view out;
  };
  const Case cases[] = {
      {"secret, then its hex", "ab 6162", {"ab"}, "[redacted] [redacted]"},
      {"upper-case hex is not matched", "6A6B", {"jk"}, "6A6B"},
      {"lower-case hex is", "006a6b00", {"jk"}, "00[redacted]00"},
      // The secret "3" goes first as itself, so its hex "33" is no longer there to be found.
      {"a secret made of hex digits", "33", {"3"}, "[redacted][redacted]"},
      {"hex of a secret found where the secret is not", "3631", {"61"}, "[redacted]"},
      {"hex of a non-ASCII secret", "c3a9", {"\xC3\xA9"}, "[redacted]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Transcript t = Transcript::create(WireProtocol::mqtt, "broker", {});
    Message m = Message::create({}, Direction::sent, "publish", Payload::text("x"));
    m.meta["view"] = c.value;
    t.entries.push_back(m);
    t.redact(c.secrets);
    EXPECT_EQ(std::get<Message>(t.entries[0]).meta.at("view"), c.out);
  }
}

TEST(TranscriptRedact, OnlyEmptySecretsOrNoneChangeNothing) {
  const Transcript original = with_secrets();
  for (const std::vector<std::string>& secrets :
       {std::vector<std::string>{}, std::vector<std::string>{"", ""}}) {
    Transcript t = original;
    t.redact(secrets);
    EXPECT_EQ(t, original);
  }
}

// --- JSON forms ----------------------------------------------------------------------------

Transcript full_transcript() {
  Transcript t = Transcript::create(WireProtocol::web_socket, "wss://echo.test/socket",
                                    at("2024-02-29T12:34:56.5+05:30"));
  t.entries.push_back(Note{at("2024-02-29T07:04:56.000000001Z"), "connected"});
  Message sent = Message::create(at("2024-02-29T07:04:57.120Z"), Direction::sent, "text",
                                 Payload::text("hello"));
  sent.template_ = "greeting";
  t.entries.push_back(sent);
  Message received = Message::create(at("2024-02-29T07:04:58-01:00"), Direction::received, "binary",
                                     Payload::binary({0x00, 0xAB, 0xFF}));
  received.meta = {{"size", "3"}, {"opcode", "2"}};
  t.entries.push_back(received);
  t.ended = "closed by peer";
  return t;
}

constexpr std::string_view kFullCompact =
    R"({"protocol":"web_socket","target":"wss://echo.test/socket",)"
    R"("started_at":"2024-02-29T12:34:56.5+05:30","entries":[)"
    R"({"entry":"note","at":"2024-02-29T07:04:56.000000001Z","text":"connected"},)"
    R"({"entry":"message","at":"2024-02-29T07:04:57.12Z","direction":"sent","kind":"text",)"
    R"("payload":{"encoding":"text","data":"hello"},"template":"greeting"},)"
    R"({"entry":"message","at":"2024-02-29T07:04:58-01:00","direction":"received",)"
    R"("kind":"binary","payload":{"encoding":"binary","data":"00abff"},)"
    R"("meta":{"opcode":"2","size":"3"}}],"ended":"closed by peer"})";

TEST(TranscriptJson, CompactTextListsMembersInDeclarationOrderTagsFirst) {
  EXPECT_EQ(json::to_compact(full_transcript()).value(), kFullCompact);
}

TEST(TranscriptJson, ValueTreeHoldsTheSameMembersInNameOrder) {
  EXPECT_EQ(json::compact(json::to_value(full_transcript()).value()),
            R"({"ended":"closed by peer","entries":[)"
            R"({"at":"2024-02-29T07:04:56.000000001Z","entry":"note","text":"connected"},)"
            R"({"at":"2024-02-29T07:04:57.12Z","direction":"sent","entry":"message","kind":"text",)"
            R"("payload":{"data":"hello","encoding":"text"},"template":"greeting"},)"
            R"({"at":"2024-02-29T07:04:58-01:00","direction":"received","entry":"message",)"
            R"("kind":"binary","meta":{"opcode":"2","size":"3"},)"
            R"("payload":{"data":"00abff","encoding":"binary"}}],)"
            R"("protocol":"web_socket","started_at":"2024-02-29T12:34:56.5+05:30",)"
            R"("target":"wss://echo.test/socket"})");
}

TEST(TranscriptJson, AFreshTranscriptHasEmptyEntriesAndNoEnded) {
  const Transcript t =
      Transcript::create(WireProtocol::grpc, "https://api.test", at("2024-01-01T00:00:00Z"));
  EXPECT_EQ(
      json::to_compact(t).value(),
      R"({"protocol":"grpc","target":"https://api.test","started_at":"2024-01-01T00:00:00Z","entries":[]})");
}

TEST(TranscriptJson, EveryFormReadsBackEqual) {
  const Transcript t = full_transcript();
  EXPECT_EQ(json::from_text<Transcript>(json::to_compact(t).value()).value(), t);
  EXPECT_EQ(json::from_text<Transcript>(json::to_pretty(t).value()).value(), t);
  EXPECT_EQ(json::from_value<Transcript>(json::to_value(t).value()).value(), t);
  EXPECT_EQ(json::from_content<Transcript>(json::parse_content(kFullCompact).value()).value(), t);
  // A message without meta and template, and a transcript not ended, read back the same.
  const Transcript bare = Transcript::create(WireProtocol::http1, "https://feed.test", {});
  EXPECT_EQ(json::from_text<Transcript>(json::to_compact(bare).value()).value(), bare);
}

TEST(TranscriptJson, ReadsDefaultsNullsArraysAndSkipsUnknownMembers) {
  const FormCase cases[] = {
      {"entries and ended absent",
       R"({"protocol":"tcp","target":"h:1","started_at":"2024-01-01T00:00:00z"})",
       R"({"protocol":"tcp","target":"h:1","started_at":"2024-01-01T00:00:00Z","entries":[]})"},
      {"ended null, unknown members skipped",
       R"({"x":1,"protocol":"udp","target":"h","started_at":"2024-01-01T00:00:00+00:00","ended":null})",
       R"({"protocol":"udp","target":"h","started_at":"2024-01-01T00:00:00Z","entries":[]})"},
      {"array form without its defaulted tail", R"(["mqtt","b","2024-01-01T01:02:03.400+02:00"])",
       R"({"protocol":"mqtt","target":"b","started_at":"2024-01-01T01:02:03.4+02:00","entries":[]})"},
      {"array form in full", R"(["soap","u","2024-01-01T00:00:00Z",[],"done"])",
       R"({"protocol":"soap","target":"u","started_at":"2024-01-01T00:00:00Z","entries":[],"ended":"done"})"},
      {"an entry's tag after its members, message without meta and template",
       R"({"protocol":"tcp","target":"h","started_at":"2024-01-01T00:00:00Z","entries":[)"
       R"({"at":"2024-01-01T00:00:01Z","direction":"received","kind":"k","payload":{"data":"hi","encoding":"text"},"template":null,"entry":"message"}]})",
       R"({"protocol":"tcp","target":"h","started_at":"2024-01-01T00:00:00Z","entries":[)"
       R"({"entry":"message","at":"2024-01-01T00:00:01Z","direction":"received","kind":"k","payload":{"encoding":"text","data":"hi"}}]})"},
      {"entries in array form",
       R"({"protocol":"tcp","target":"h","started_at":"2024-01-01T00:00:00Z","entries":[)"
       R"(["note","2024-01-01T00:00:01Z","n"],["message","2024-01-01T00:00:02Z","sent","k",["binary","FF"]],)"
       R"(["message","2024-01-01T00:00:02Z","sent","k",{"encoding":"text","data":""},{"a":"b"},"t"]]})",
       R"({"protocol":"tcp","target":"h","started_at":"2024-01-01T00:00:00Z","entries":[)"
       R"({"entry":"note","at":"2024-01-01T00:00:01Z","text":"n"},)"
       R"({"entry":"message","at":"2024-01-01T00:00:02Z","direction":"sent","kind":"k","payload":{"encoding":"binary","data":"ff"}},)"
       R"({"entry":"message","at":"2024-01-01T00:00:02Z","direction":"sent","kind":"k","payload":{"encoding":"text","data":""},"meta":{"a":"b"},"template":"t"}]})"},
  };
  check_forms<Transcript>(cases);
}

TEST(TranscriptJson, RefusesMissingMistypedAndUnknownMembers) {
  const FormCase cases[] = {
      {"no protocol", R"({"target":"h","started_at":"2024-01-01T00:00:00Z"})",
       "missing field `protocol` at line 1 column 50"},
      {"no target", R"({"protocol":"tcp","started_at":"2024-01-01T00:00:00Z"})",
       "missing field `target` at line 1 column 54"},
      {"no start", R"({"protocol":"tcp","target":"h"})",
       "missing field `started_at` at line 1 column 31"},
      {"an unknown protocol",
       R"({"protocol":"http9","target":"h","started_at":"2024-01-01T00:00:00Z"})",
       "unknown variant `http9`, expected one of `http1`, `http2`, `http3`, `web_socket`, `grpc`, "
       "`grpc_web`, `mqtt`, `tcp`, `udp`, `soap` at line 1 column 19"},
      {"a start that is no text", R"({"protocol":"tcp","target":"h","started_at":5})",
       "invalid type: integer `5`, expected an RFC3339-formatted `OffsetDateTime` at line 1 column "
       "45"},
      {"a start without a time", R"({"protocol":"tcp","target":"h","started_at":"2024-01-01"})",
       "a character literal was not valid at line 1 column 56"},
      {"a null start", R"({"protocol":"tcp","target":"h","started_at":null})",
       "invalid type: null, expected an RFC3339-formatted `OffsetDateTime` at line 1 column 48"},
      {"null entries",
       R"({"protocol":"tcp","target":"h","started_at":"2024-01-01T00:00:00Z","entries":null})",
       "invalid type: null, expected a sequence at line 1 column 81"},
      {"an ended that is no text",
       R"({"protocol":"tcp","target":"h","started_at":"2024-01-01T00:00:00Z","ended":1})",
       "invalid type: integer `1`, expected a string at line 1 column 76"},
      {"a short array", R"(["tcp","h"])",
       "invalid length 2, expected struct Transcript with 5 elements at line 1 column 11"},
      {"neither object nor array", R"("tcp")",
       "invalid type: string \"tcp\", expected struct Transcript at line 1 column 5"},
  };
  check_forms<Transcript>(cases);
  // Only JSON text can give a member twice; a parsed value keeps the later one.
  EXPECT_EQ(
      via_text<Transcript>(
          R"({"protocol":"tcp","target":"a","target":"b","started_at":"2024-01-01T00:00:00Z"})"),
      "duplicate field `target` at line 1 column 39");
  EXPECT_EQ(
      via_value<Transcript>(
          R"({"protocol":"tcp","target":"a","target":"b","started_at":"2024-01-01T00:00:00Z"})"),
      R"({"protocol":"tcp","target":"b","started_at":"2024-01-01T00:00:00Z","entries":[]})");
}

TEST(EntryJson, ReadsBothVariantsAndRefusesBadTags) {
  const FormCase cases[] = {
      {"a note", R"({"entry":"note","at":"2024-01-01T00:00:00Z","text":"hi","x":[1]})",
       R"({"entry":"note","at":"2024-01-01T00:00:00Z","text":"hi"})"},
      {"kind in place of entry", R"({"kind":"note","at":"2024-01-01T00:00:00Z","text":"hi"})",
       "missing field `entry` at line 1 column 55"},
      {"an unknown tag", R"({"entry":"event"})",
       "unknown variant `event`, expected `message` or `note` at line 1 column 16"},
      {"a tag given twice", R"({"entry":"note","entry":"note"})",
       "duplicate field `entry` at line 1 column 23",
       // A parsed value has the member once, and then lacks the note's members.
       "missing field `at`", "duplicate field `entry`"},
      {"a numeric tag", R"({"entry":1,"at":"2024-01-01T00:00:00Z","text":"hi"})",
       "invalid type: integer `1`, expected variant identifier at line 1 column 10", nullptr,
       // Buffered content takes the index.
       R"({"entry":"note","at":"2024-01-01T00:00:00Z","text":"hi"})"},
      {"a note without text", R"({"entry":"note","at":"2024-01-01T00:00:00Z"})",
       "missing field `text` at line 1 column 44"},
      {"a note with a bad time", R"({"entry":"note","at":"yesterday","text":"hi"})",
       "the 'year' component could not be parsed at line 1 column 45"},
      {"an empty array", "[]", "missing field `entry` at line 1 column 2"},
      {"a short note array", R"(["note","2024-01-01T00:00:00Z"])",
       "invalid length 1, expected struct Note with 2 elements at line 1 column 31"},
      {"a short message array", R"(["message","2024-01-01T00:00:00Z","sent"])",
       "invalid length 2, expected struct Message with 6 elements at line 1 column 41"},
      {"neither object nor array", "null",
       "invalid type: null, expected internally tagged enum Entry at line 1 column 4"},
  };
  check_forms<Entry>(cases);
}

constexpr std::string_view kMessageHead =
    R"({"entry":"message","at":"2024-01-01T00:00:00Z","direction":"sent","kind":"k",)";

FormCase message_case(std::string_view what, std::string_view rest, std::string text,
                      const char* value = nullptr, const char* content = nullptr) {
  return {what, std::string(kMessageHead) + std::string(rest), std::move(text), value, content};
}

TEST(MessageJson, ReadsMetaAndTemplateAndRefusesBadMembers) {
  const std::string head(kMessageHead);
  const FormCase cases[] = {
      message_case("meta in key order, a repeated key keeping the later value",
                   R"("payload":{"encoding":"text","data":""},"meta":{"z":"1","a":"2","z":"3"}})",
                   head + R"("payload":{"encoding":"text","data":""},"meta":{"a":"2","z":"3"}})"),
      message_case("empty meta and null template are left out",
                   R"("payload":{"encoding":"text","data":""},"meta":{},"template":null})",
                   head + R"("payload":{"encoding":"text","data":""}})"),
      message_case("no payload", R"("meta":{}})", "missing field `payload` at line 1 column 87"),
      message_case("null meta", R"("payload":{"encoding":"text","data":""},"meta":null})",
                   "invalid type: null, expected a map at line 1 column 129"),
      message_case("a meta value that is no text",
                   R"("payload":{"encoding":"text","data":""},"meta":{"a":1}})",
                   "invalid type: integer `1`, expected a string at line 1 column 132"),
      message_case("a template that is no text",
                   R"("payload":{"encoding":"text","data":""},"template":[]})",
                   "invalid type: sequence, expected a string at line 1 column 131"),
      {"an unknown direction",
       R"({"entry":"message","at":"2024-01-01T00:00:00Z","direction":"both","kind":"k","payload":{"encoding":"text","data":""}})",
       "unknown variant `both`, expected `sent` or `received` at line 1 column 117"},
      {"no kind",
       R"({"entry":"message","at":"2024-01-01T00:00:00Z","direction":"sent","payload":{"encoding":"text","data":""}})",
       "missing field `kind` at line 1 column 106"},
      {"a time with seconds in its offset is not RFC 3339",
       R"({"entry":"message","at":"2024-01-01T00:00:00+01:00:30","direction":"sent","kind":"k","payload":{"encoding":"text","data":""}})",
       "unexpected trailing characters; the end of input was expected at line 1 column 125"},
  };
  check_forms<Entry>(cases);
}

TEST(PayloadJson, ReadsEveryFormAndRefusesBadTagsAndData) {
  const FormCase cases[] = {
      {"data before encoding", R"({"data":"hi","encoding":"text"})",
       R"({"encoding":"text","data":"hi"})"},
      {"upper case and white space in binary data", R"({"encoding":"binary","data":"0A 1b","x":0})",
       R"({"encoding":"binary","data":"0a1b"})"},
      {"empty binary data", R"({"encoding":"binary","data":""})",
       R"({"encoding":"binary","data":""})"},
      {"a word as a one-member object", R"({"encoding":{"binary":null},"data":"ff"})",
       R"({"encoding":"binary","data":"ff"})"},
      {"the array form", R"(["binary","ff"])", R"({"encoding":"binary","data":"ff"})"},
      {"the array form with the index", R"([1,"ff"])",
       // JSON text and value trees take only the word.
       "expected value at line 1 column 2", "invalid type: integer `1`, expected string or map",
       R"({"encoding":"binary","data":"ff"})"},
      {"odd binary data", R"({"encoding":"binary","data":"abc"})",
       "hex needs an even number of digits at line 1 column 33"},
      {"bad binary data", R"({"encoding":"binary","data":"zz"})",
       "'z' is not a hex digit at line 1 column 32"},
      {"bad binary data before its encoding", R"({"data":"zz","encoding":"binary"})",
       "'z' is not a hex digit at line 1 column 33"},
      {"binary data that is no text", R"({"encoding":"binary","data":[255]})",
       "invalid type: sequence, expected a string at line 1 column 28"},
      {"an unknown encoding", R"({"encoding":"base64","data":""})",
       "unknown variant `base64`, expected `text` or `binary` at line 1 column 20"},
      {"no data", R"({"encoding":"text"})", "missing field `data` at line 1 column 19"},
      {"no encoding", R"({"data":"x"})", "missing field `encoding` at line 1 column 12"},
      {"a one-element array", R"(["text"])",
       "invalid length 1, expected adjacently tagged enum Payload at line 1 column 8"},
      {"a three-element array", R"(["text","a","b"])", "trailing characters at line 1 column 13",
       "invalid length 3, expected fewer elements in array",
       "invalid length 3, expected 2 elements in sequence"},
      {"a bare text", R"("hi")",
       "invalid type: string \"hi\", expected adjacently tagged enum Payload at line 1 column 4"},
  };
  check_forms<Payload>(cases);
  EXPECT_EQ(via_text<Payload>(R"({"encoding":"text","data":"a","data":"b"})"),
            "duplicate field `data` at line 1 column 36");
  EXPECT_EQ(via_text<Payload>(R"({"encoding":"text","encoding":"text","data":"b"})"),
            "duplicate field `encoding` at line 1 column 29");
}

TEST(MessageMembers, NamesTheirPlacesAndIgnoresOthers) {
  const std::string_view names[] = {"at", "direction", "kind", "payload", "meta", "template"};
  for (std::size_t i = 0; i < std::size(names); ++i) EXPECT_EQ(message_member_index(names[i]), i);
  for (std::string_view other : {"entry", "Template", "", "payload "}) {
    EXPECT_EQ(message_member_index(other), kMessageMemberIgnored) << other;
  }
}

// --- times ---------------------------------------------------------------------------------

TEST(TranscriptTimes, WrittenAsRfc3339WithTheShortestFraction) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"2024-01-01T00:00:00Z", "2024-01-01T00:00:00Z"},
      {"2024-01-01T00:00:00.000Z", "2024-01-01T00:00:00Z"},
      {"2024-01-01T00:00:00.100Z", "2024-01-01T00:00:00.1Z"},
      {"2024-01-01T00:00:00.123456789Z", "2024-01-01T00:00:00.123456789Z"},
      {"2024-01-01T00:00:00-00:00", "2024-01-01T00:00:00Z"},
      {"2024-01-01T00:00:00+00:00", "2024-01-01T00:00:00Z"},
      {"2024-12-31T23:59:59-09:30", "2024-12-31T23:59:59-09:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Transcript t = Transcript::create(WireProtocol::tcp, "h", at(c.in));
    t.entries.push_back(Note{at(c.in), "n"});
    const auto value = json::to_value(t).value();
    EXPECT_EQ(value.at("started_at"), c.out);
    EXPECT_EQ(value.at("entries").at(0).at("at"), c.out);
  }
}

TEST(TranscriptTimes, ATimeRfc3339CannotExpressFailsTheWholeWrite) {
  const auto before_year_zero = OffsetDateTime::from_parts(-1, 1, 0, 0, 0, 0, 0, 0, 0).value();
  const auto offset_with_seconds =
      OffsetDateTime::from_parts(2024, 1, 0, 0, 0, 0, 1, 0, 30).value();
  struct Case {
    std::string_view what;
    Transcript transcript;
    std::string_view error;
  };
  Transcript in_note = Transcript::create(WireProtocol::tcp, "h", {});
  in_note.entries.push_back(Note{offset_with_seconds, "n"});
  Transcript in_message = Transcript::create(WireProtocol::tcp, "h", {});
  in_message.entries.push_back(
      Message::create(before_year_zero, Direction::sent, "k", Payload::text("")));
  const Case cases[] = {
      {"the start", Transcript::create(WireProtocol::tcp, "h", before_year_zero),
       "The year component cannot be formatted into the requested format."},
      {"a note", in_note,
       "The offset_second component cannot be formatted into the requested format."},
      {"a message", in_message,
       "The year component cannot be formatted into the requested format."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto text = json::to_compact(c.transcript);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(), c.error);
    const auto value = json::to_value(c.transcript);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().message(), c.error);
  }
}

}  // namespace
