// The named transcript entry points: what each takes (a word's bytes, a value tree, buffered
// content), where an index stands in for a word, and that a failure anywhere inside fails the
// whole read in the record's own words.

#include "api_app/json_transcript.hpp"

#include <gtest/gtest.h>

#include <string>

#include "api_core/json/document.hpp"

namespace api_app::json {
namespace QUENLADE_FILE_ID {

namespace engine = api_core::json;
using api_core::json::Bytes;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

nlohmann::json value(std::string_view text) {
  return engine::parse_value(text).value();
}
Content content(std::string_view text) {
  return engine::parse_content(text).value();
}

// The value read written back compactly, or the failure text.
template <class T>
std::string outcome(const Result<T>& r) {
  if (!r) return r.error().message();
  return engine::to_compact(*r).value();
}

struct Case {
  std::string_view what;
  std::string outcome;
  std::string expected;
};

void expect_cases(std::span<const Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(c.outcome, c.expected) << c.what;
}

constexpr std::string_view kTranscript =
    R"({"protocol":"web_socket","target":"wss://t","started_at":"2024-01-01T00:00:00Z",)"
    R"("entries":[{"entry":"note","at":"2024-01-01T00:00:01Z","text":"open"},)"
    R"({"entry":"message","at":"2024-01-01T00:00:02Z","direction":"received","kind":"binary",)"
    R"("payload":{"encoding":"binary","data":"0A 1B"},"meta":{"size":"2"}}],"ended":"closed"})";

TEST(TranscriptReaders, ReadTranscriptsAndEntriesFromValueTrees) {
  const Case cases[] = {
      {"a whole transcript, hex data written back in lower case",
       outcome(read_transcript_from_value(value(kTranscript))),
       R"({"protocol":"web_socket","target":"wss://t","started_at":"2024-01-01T00:00:00Z",)"
       R"("entries":[{"entry":"note","at":"2024-01-01T00:00:01Z","text":"open"},)"
       R"({"entry":"message","at":"2024-01-01T00:00:02Z","direction":"received","kind":"binary",)"
       R"("payload":{"encoding":"binary","data":"0a1b"},"meta":{"size":"2"}}],"ended":"closed"})"},
      {"the array form",
       outcome(read_transcript_from_value(value(R"(["udp","h:53","2024-01-01T00:00:00Z"])"))),
       R"({"protocol":"udp","target":"h:53","started_at":"2024-01-01T00:00:00Z","entries":[]})"},
      {"an entry's bad hex fails the transcript",
       outcome(read_transcript_from_value(
           value(R"({"protocol":"tcp","target":"h","started_at":"2024-01-01T00:00:00Z","entries":[)"
                 R"({"entry":"message","at":"2024-01-01T00:00:00Z","direction":"sent","kind":"k",)"
                 R"("payload":{"encoding":"binary","data":"zz"}}]})"))),
       "'z' is not a hex digit"},
      {"null", outcome(read_transcript_from_value(nlohmann::json())),
       "invalid type: null, expected struct Transcript"},
      {"entries", outcome(read_transcript_entries_from_value(value(kTranscript).at("entries"))),
       R"([{"entry":"note","at":"2024-01-01T00:00:01Z","text":"open"},)"
       R"({"entry":"message","at":"2024-01-01T00:00:02Z","direction":"received","kind":"binary",)"
       R"("payload":{"encoding":"binary","data":"0a1b"},"meta":{"size":"2"}}])"},
      {"entries that are no array", outcome(read_transcript_entries_from_value(value("{}"))),
       "invalid type: map, expected a sequence"},
      {"one bad entry fails the list",
       outcome(read_transcript_entries_from_value(
           value(R"([{"entry":"note","at":"2024-01-01T00:00:01Z","text":"a"},{"entry":"note"}])"))),
       "missing field `at`"},
  };
  expect_cases(cases);
}

TEST(TranscriptReaders, MessageMembersByPlace) {
  const std::string_view names[] = {"at", "direction", "kind", "payload", "meta", "template"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(transcript_message_field_from_str(names[i]), i) << names[i];
    EXPECT_EQ(transcript_message_field_from_bytes(bytes_of(names[i])), i) << names[i];
  }
  EXPECT_EQ(transcript_message_field_from_str("entry"), kTranscriptMessageFieldIgnored);
  EXPECT_EQ(transcript_message_field_from_bytes(bytes_of("AT")), kTranscriptMessageFieldIgnored);
  EXPECT_EQ(kTranscriptMessageFieldIgnored, 6u);
}

TEST(TranscriptReaders, DirectionsFromWordsAndBufferedContent) {
  using engine::ContentMap;
  const Case cases[] = {
      {"sent", outcome(message_direction_variant_from_bytes(bytes_of("sent"))), R"("sent")"},
      {"received", outcome(message_direction_variant_from_bytes(bytes_of("received"))),
       R"("received")"},
      {"another case", outcome(message_direction_variant_from_bytes(bytes_of("Sent"))),
       "unknown variant `Sent`, expected `sent` or `received`"},
      {"bytes that are no UTF-8", outcome(message_direction_variant_from_bytes(bytes_of("s\xFF"))),
       "unknown variant `s\xEF\xBF\xBD`, expected `sent` or `received`"},
      {"a word", outcome(message_direction_variant_from_content(content(R"("received")"))),
       R"("received")"},
      {"an index", outcome(message_direction_variant_from_content(Content(std::uint64_t{1}))),
       R"("received")"},
      {"an index too large",
       outcome(message_direction_variant_from_content(Content(std::uint64_t{2}))),
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"beside null", outcome(read_message_direction_from_content(content(R"({"sent":null})"))),
       R"("sent")"},
      {"beside an empty object",
       outcome(read_message_direction_from_content(content(R"({"sent":{}})"))), R"("sent")"},
      {"beside a number", outcome(read_message_direction_from_content(content(R"({"sent":1})"))),
       "invalid type: integer `1`, expected unit"},
  };
  expect_cases(cases);
}

TEST(TranscriptReaders, PayloadEncodingsPayloadsAndTheirData) {
  const Case cases[] = {
      {"text", outcome(payload_encoding_variant_from_bytes(bytes_of("text"))), R"("text")"},
      {"binary under the other name", outcome(message_kind_variant_from_bytes(bytes_of("binary"))),
       R"("binary")"},
      {"a template encoding is no payload encoding",
       outcome(payload_encoding_variant_from_bytes(bytes_of("hex"))),
       "unknown variant `hex`, expected `text` or `binary`"},
      {"a word", outcome(payload_encoding_from_content(content(R"("binary")"))), R"("binary")"},
      {"a word as bytes",
       outcome(payload_encoding_from_content(Content(Bytes{'t', 'e', 'x', 't'}))), R"("text")"},
      {"an index", outcome(payload_encoding_from_content(Content(std::uint64_t{0}))), R"("text")"},
      {"an index too large", outcome(payload_encoding_from_content(Content(std::uint64_t{2}))),
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"a payload object",
       outcome(read_payload_from_content(content(R"({"data":"FF","encoding":"binary"})"))),
       R"({"encoding":"binary","data":"ff"})"},
      {"a payload array with the index", outcome(read_payload_from_content(content(R"([1,"ff"])"))),
       R"({"encoding":"binary","data":"ff"})"},
      {"a one-element payload array", outcome(read_payload_from_content(content(R"(["text"])"))),
       "invalid length 1, expected adjacently tagged enum Payload"},
      {"text data",
       outcome(read_hex_bytes_from_content(PayloadEncoding::text, content(R"("0A 1b")"))),
       R"({"encoding":"text","data":"0A 1b"})"},
      {"binary data",
       outcome(read_hex_bytes_from_content(PayloadEncoding::binary, content(R"("0A 1b")"))),
       R"({"encoding":"binary","data":"0a1b"})"},
      {"empty binary data",
       outcome(read_hex_bytes_from_content(PayloadEncoding::binary, content(R"("")"))),
       R"({"encoding":"binary","data":""})"},
      {"odd binary data",
       outcome(read_hex_bytes_from_content(PayloadEncoding::binary, content(R"("abc")"))),
       "hex needs an even number of digits"},
      {"binary data that is no text",
       outcome(read_hex_bytes_from_content(PayloadEncoding::binary, content("12"))),
       "invalid type: integer `12`, expected a string"},
  };
  expect_cases(cases);
}

TEST(TranscriptReaders, StringMapsKeepKeyOrderAndTheLaterOfTwoValues) {
  const Case cases[] = {
      {"key order, later value kept",
       outcome(read_string_map_from_content(content(R"({"z":"1","a":"2","z":"3"})"))),
       R"({"a":"2","z":"3"})"},
      {"empty", outcome(read_string_map_from_content(content("{}"))), "{}"},
      {"a value that is no text", outcome(read_string_map_from_content(content(R"({"a":true})"))),
       "invalid type: boolean `true`, expected a string"},
      {"no object", outcome(read_string_map_from_content(content("[]"))),
       "invalid type: sequence, expected a map"},
  };
  expect_cases(cases);
}

}  // namespace
}  // namespace api_app::json
