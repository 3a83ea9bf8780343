/*
 * Checks how requests, header lists, bodies, parts and disabled rows are read from and written to
 * JSON. Most reader tests are tables: `check` gives one input to the text reader, then parses it
 * into a value tree and into buffered content for the other two readers, and compares each outcome
 * with the row. The rows record where the three differ: text errors carry a line and column, a
 * tree has lost duplicates and input order, and some forms pass from one kind only. Writer tests
 * compare exact output, and one round trip requires equality.
 */
#include "api_app/json_request.hpp"
#include "api_app/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_core/json/document.hpp"

namespace api_app::json {
namespace QUENLADE_FILE_ID {

namespace engine = api_core::json;
namespace body = api_core::http::body;
namespace headers = api_core::http::headers;
using api_core::http::method::Method;

// Reduces a result to `ok` or its message, so a table row checks acceptance only; what was read is
// checked by the separate expectations that follow some tables.
template <class T>
std::string outcome(const std::expected<T, engine::Error>& r) {
  return r ? "ok" : r.error().message();
}

std::string without_place(std::string s) {
  const auto at = s.rfind(" at line ");
  if (at != std::string::npos) s.resize(at);
  return s;
}

// One input through the three reader kinds. `value` and `content` null: the text reader's
// outcome without its place.
struct Case {
  const char* input;
  const char* text;
  const char* value = nullptr;
  // When `value` is given and this is null, the content reader is held to `value`, not to the text
  // outcome; the body row `{}` relies on that. An explicit nullptr in a row means the same as
  // leaving it out.
  const char* content = nullptr;
};

// The three readers come in as callables, so one routine serves each type under test. The input
// has to be valid JSON as a whole, even where the text reader stops early, because both parses
// must succeed. A failed assertion leaves only this function, so the caller's loop goes on with
// the next row.
template <class Text, class Value, class FromContent>
void check(const Case& c, Text from_text, Value from_value, FromContent from_content) {
  SCOPED_TRACE(c.input);
  EXPECT_EQ(outcome(from_text(c.input)), c.text);
  // The expectation for the tree is settled first, because the content check below falls back to
  // it.
  const std::string value = c.value ? c.value : without_place(c.text);
  auto tree = engine::parse_value(c.input);
  ASSERT_TRUE(tree) << tree.error().message();
  EXPECT_EQ(outcome(from_value(*tree)), value);
  auto content = engine::parse_content(c.input);
  ASSERT_TRUE(content) << content.error().message();
  EXPECT_EQ(outcome(from_content(*content)), c.content ? std::string(c.content) : value);
}

// The text reader can also succeed with no request, for a JSON null. That case is turned into the
// error `none`, so a row expecting `ok` cannot pass on it and the result has the same shape as
// that of the other two readers.
std::expected<Request, engine::Error> request_from_text(std::string_view text) {
  auto r = read_request_from_str(text);
  if (!r) return std::unexpected(r.error());
  if (!*r) return std::unexpected(engine::Error("none"));
  // The first star opens the result and the second the optional inside it; both were checked just
  // above.
  return std::move(**r);
}

void check_request(const Case& c) {
  check(c, request_from_text, read_request_from_value, read_request_from_content);
}

// Reports a failure but still returns a default request, so the caller's own expectations run on
// and nothing is read out of a failed result. The message after the expectation is evaluated only
// when it fails, which is what makes `error()` valid there.
Request read_ok(std::string_view text) {
  auto r = request_from_text(text);
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : Request{};
}

// Characters become unsigned byte values: "hi" gives 104 and 105, the numbers seen in the expected
// texts below.
std::vector<std::uint8_t> bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

// Builds the value from raw bytes, so a test can hold one that is not UTF-8, such as 0xFF.
headers::HeaderValue value_of(std::string_view s) {
  return headers::HeaderValue::literal_bytes(s);
}

// --- requests ------------------------------------------------------------------------------

TEST(RequestRead, AbsentMembersTakeTheirDefaultsAndNullDescriptionIsNone) {
  // Four spellings of one request: optional members absent, the description null, an array that
  // ends after six of eight members, and an unknown member that is skipped.
  for (const char* input : {R"({"name":"n","url":"u","method":"GET"})",
                            R"({"name":"n","url":"u","method":"GET","description":null})",
                            R"(["n","u","GET",[],"empty",null])",
                            R"({"name":"n","url":"u","method":"GET","extra":{"x":[1]}})"}) {
    SCOPED_TRACE(input);
    const Request r = read_ok(input);
    EXPECT_EQ(r.name, "n");
    EXPECT_EQ(r.url, "u");
    EXPECT_EQ(r.method, Method::get());
    EXPECT_TRUE(r.headers.empty());
    EXPECT_TRUE(std::holds_alternative<body::Empty>(r.body));
    EXPECT_FALSE(r.description);
    EXPECT_TRUE(r.disabled.empty());
    EXPECT_TRUE(r.path_variables.empty());
  }
  // A null in place of the whole request, with spaces around it, is a successful read of none, not
  // a request full of defaults.
  EXPECT_EQ(read_request_from_str(" null ").value(), std::nullopt);
}

TEST(RequestRead, MembersAndTheirRefusalsInEachReaderKind) {
  // A missing member is known only at the closing brace, so its column is the end of the object:
  // 26 for the row without `name`. A short array behaves unlike an object. In `["n","u","GET"]`
  // headers and body take defaults, but the sixth element, the description, has none in this form,
  // so the length reported is 5 although three were given. With nine elements the text reader
  // stops at the surplus one, while the other two report the full length.
  const Case cases[] = {
      {R"({"name":"n","url":"u","method":"  patch "})", "ok"},
      {R"({"name":"n","url":"u","method":"GE T"})",
       "\"GE T\" is not a valid HTTP method at line 1 column 37"},
      {R"({"name":"n","url":"u","method":""})",
       "\"\" is not a valid HTTP method at line 1 column 33"},
      {R"({"name":"n","url":"u","method":"a/b"})",
       "\"a/b\" is not a valid HTTP method at line 1 column 36"},
      {R"({"name":"n","url":"u","method":5})",
       "invalid type: integer `5`, expected a string at line 1 column 32"},
      {R"({"name":null,"url":"u","method":"GET"})",
       "invalid type: null, expected a string at line 1 column 12"},
      {R"({"url":"u","method":"GET"})", "missing field `name` at line 1 column 26"},
      {R"({"name":"n","url":"u"})", "missing field `method` at line 1 column 22"},
      {R"({"name":"n","url":"u","method":"GET","headers":null})",
       "invalid type: null, expected a sequence at line 1 column 51"},
      {R"({"name":"n","url":"u","method":"GET","body":null})", "expected value at line 1 column 45",
       "invalid type: null, expected string or map"},
      {R"({"name":"n","url":"u","method":"GET","description":7})",
       "invalid type: integer `7`, expected a string at line 1 column 52"},
      {R"({"name":"n","name":"m","url":"u","method":"GET"})",
       "duplicate field `name` at line 1 column 18", "ok", "duplicate field `name`"},
      // The method is checked as it is read: from text and buffered content (input order) it
      // fails first; a value tree reads its members in name order, so there the body fails first.
      {R"({"method":"G T","body":5,"name":"n","url":"u"})",
       "\"G T\" is not a valid HTTP method at line 1 column 15",
       "invalid type: integer `5`, expected string or map", "\"G T\" is not a valid HTTP method"},
      {R"(["n","u","GET"])",
       "invalid length 5, expected struct Request with 8 elements at line 1 column 15"},
      {R"(["n","u"])",
       "invalid length 2, expected struct Request with 8 elements at line 1 column 9"},
      {R"(["n","u","GET",[],"empty",null,[],[],1])", "trailing characters at line 1 column 38",
       "invalid length 9, expected fewer elements in array",
       "invalid length 9, expected 8 elements in sequence"},
      {R"("GET")", "invalid type: string \"GET\", expected struct Request at line 1 column 5"},
  };
  for (const Case& c : cases) check_request(c);
}

TEST(RequestRead, MethodKeepsCaseAndIsTrimmed) {
  // The raw string hands `\t` to the JSON parser as an escape, so a real tab is trimmed along with
  // the space. `get` is not raised to `GET`, and it would not equal `Method::get()` if methods
  // compare by their text.
  EXPECT_EQ(read_ok(R"({"name":"n","url":"u","method":" get\t"})").method.as_str(), "get");
  EXPECT_EQ(read_ok(R"({"name":"n","url":"u","method":"M-SEARCH"})").method.as_str(), "M-SEARCH");
  // A backtick passes in a method, while the header table refuses "X`Y" as a name; the two checks
  // do not share one character set.
  EXPECT_EQ(read_ok(R"({"name":"n","url":"u","method":"A`B"})").method.as_str(), "A`B");
}

// --- header lists --------------------------------------------------------------------------

TEST(HeadersRead, NamesAreCheckedAndValuesComeAsTextOrBytes) {
  // A header is a pair of name and value, the value being a string or an array of bytes. Both
  // forms meet the same check: CR, LF and NUL are refused, while tab, 0x7F and bytes above it such
  // as 255 pass. So `[255,254]` is fine and `[255,0]` fails on its zero. A number of 300 does not
  // fit a byte, so neither form matches and the general message results.
  const Case cases[] = {
      {R"([["Accept","text/plain"],["accept",[116,101,120,116]]])", "ok"},
      {R"([])", "ok"},
      {R"([[" Host ","h"]])", "ok"},
      {R"([["X`Y","v"]])", "\"X`Y\" is not a valid header name at line 1 column 7"},
      {R"([["Content Type","v"]])",
       "\"Content Type\" is not a valid header name at line 1 column 16"},
      {R"([["","v"]])", "\"\" is not a valid header name at line 1 column 4"},
      // The name is checked before the value is looked at.
      {R"([["a b",5]])", "\"a b\" is not a valid header name at line 1 column 7"},
      {R"([["A","a\tb\u007f"]])", "ok"},
      {R"([["A","a\r\nb"]])",
       "header \"<value>\" has an invalid value: contains a control character at line 1 "
       "column 14"},
      {R"([["A",[97,13,10]]])",
       "header \"<value>\" has an invalid value: contains a control character at line 1 "
       "column 16"},
      {R"([["A","a\u0000"]])",
       "header \"<value>\" has an invalid value: contains a control character at line 1 "
       "column 15"},
      {R"([["A",[255,0]]])",
       "header \"<value>\" has an invalid value: contains a control character at line 1 "
       "column 13"},
      {R"([["A",[255,254]]])", "ok"},
      {R"([["A",5]])", "data did not match any variant of untagged enum Raw at line 1 column 8"},
      {R"([["A",[300]]])",
       "data did not match any variant of untagged enum Raw at line 1 column 12"},
      {R"([["A",null]])",
       "data did not match any variant of untagged enum Raw at line 1 column 11"},
      {R"([["A"]])", "invalid length 1, expected a tuple of size 2 at line 1 column 6"},
      {R"([[]])", "invalid length 0, expected a tuple of size 2 at line 1 column 3"},
      {R"([["A","b","c"]])", "trailing characters at line 1 column 11",
       "invalid length 3, expected fewer elements in array",
       "invalid length 3, expected 2 elements in sequence"},
      {R"([{"A":"b"}])", "invalid type: map, expected a tuple of size 2 at line 1 column 1"},
      {R"({"A":"b"})", "invalid type: map, expected a sequence at line 1 column 0"},
  };
  for (const Case& c : cases) {
    check(c, read_headers_from_str, read_headers_from_value, read_headers_from_content);
  }
}

TEST(HeadersRead, TextAndByteFormsGiveTheSameHeaderKeptInOrder) {
  // The number array spells `text/plain` byte by byte, so the first two entries must be equal. The
  // repeated name is kept as its own entry, not merged.
  auto h = read_headers_from_str(
      R"([["Accept","text/plain"],["Accept",[116,101,120,116,47,112,108,97,105,110]],[" X-A ",[255]]])");
  ASSERT_TRUE(h) << h.error().message();
  // The size is asserted before indexing, because reading `e[2]` from a shorter list would be out
  // of bounds.
  ASSERT_EQ(h->size(), 3u);
  const auto& e = h->entries();
  EXPECT_EQ(e[0], e[1]);
  EXPECT_EQ(e[0].value, value_of("text/plain"));
  // Spaces around the name are trimmed on reading; the value 255 is kept as a raw byte without any
  // text conversion.
  EXPECT_EQ(e[2].name.as_str(), "X-A");
  const std::span<const std::uint8_t> kept = e[2].value.bytes();
  EXPECT_EQ(std::vector<std::uint8_t>(kept.begin(), kept.end()), std::vector<std::uint8_t>{255});
}

// --- bodies --------------------------------------------------------------------------------

TEST(BodyRead, ExternallyTaggedFormsAndTheirRefusals) {
  // A body is either the bare word `empty` or an object with exactly one key naming the variant.
  // With two keys the text reader fails after the first payload, at column 12, whereas the tree
  // reader refuses the object for its number of keys. Records inside, such as a part or a spool,
  // may be arrays in declaration order; a part has three members and the third may be missing, but
  // all three of a spool are required.
  const Case cases[] = {
      {R"("empty")", "ok"},
      {R"({"empty":null})", "ok"},
      {R"({"empty":1})", "invalid type: integer `1`, expected unit at line 1 column 10"},
      {R"({"bytes":[]})", "ok"},
      {R"({"bytes":[0,255]})", "ok"},
      {R"({"bytes":[256]})", "invalid value: integer `256`, expected u8 at line 1 column 13"},
      {R"({"bytes":[-1]})", "invalid value: integer `-1`, expected u8 at line 1 column 12"},
      {R"({"bytes":[1.5]})", "invalid type: floating point `1.5`, expected u8 at line 1 column 13"},
      {R"({"bytes":"abc"})",
       "invalid type: string \"abc\", expected a sequence at line 1 column 14"},
      {R"("bytes")", "invalid type: unit variant, expected newtype variant at line 1 column 7"},
      {R"({"bytes":[1],"file":"x"})", "expected value at line 1 column 12",
       "invalid value: map, expected map with a single key", nullptr},
      {R"({})", "expected value at line 1 column 2",
       "invalid value: map, expected map with a single key", nullptr},
      {R"(null)", "expected value at line 1 column 1", "invalid type: null, expected string or map",
       nullptr},
      {R"(true)", "expected value at line 1 column 1",
       "invalid type: boolean `true`, expected string or map", nullptr},
      {R"("nope")",
       "unknown variant `nope`, expected one of `empty`, `bytes`, `spooled`, `file`, `multipart` "
       "at line 1 column 6"},
      {R"({"file":"/tmp/x"})", "ok"},
      {R"({"file":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"multipart":[]})", "ok"},
      {R"({"multipart":[{"name":"a","value":{"text":"x"}},["b",{"file":"/p"}]]})", "ok"},
      {R"({"multipart":[{"name":"a"}]})", "missing field `value` at line 1 column 26"},
      {R"({"multipart":[["a"]]})",
       "invalid length 1, expected struct Part with 3 elements at line 1 column 19"},
      {R"({"spooled":{"path":"/s","len":3,"preview":[1],"extra":true}})", "ok"},
      {R"({"spooled":["/s",3,[1]]})", "ok"},
      {R"({"spooled":{"path":"/s","len":3}})", "missing field `preview` at line 1 column 32"},
      {R"({"spooled":{"path":"/s","len":-1,"preview":[]}})",
       "invalid value: integer `-1`, expected usize at line 1 column 32"},
      {R"({"spooled":{"path":"/s","len":1.5,"preview":[]}})",
       "invalid type: floating point `1.5`, expected usize at line 1 column 33"},
      {R"({"spooled":{"path":5,"len":1,"preview":[]}})",
       "invalid type: integer `5`, expected path string at line 1 column 20"},
      {R"({"spooled":["/s",1]})",
       "invalid length 2, expected struct Spool with 3 elements at line 1 column 19"},
  };
  for (const Case& c : cases)
    check(c, read_body_from_str, read_body_from_value, read_body_from_content);
}

TEST(BodyRead, EmptyAndBytesWithoutBytesAreDifferentBodies) {
  // No body and a body of zero bytes have to stay apart through reading, because equality and the
  // written form both tell them apart.
  EXPECT_EQ(read_body_from_str(R"({"empty":null})").value(), Body(body::Empty{}));
  EXPECT_EQ(read_body_from_str(R"({"bytes":[]})").value(), Body(body::Bytes{}));
  EXPECT_NE(Body(body::Bytes{}), Body(body::Empty{}));
}

TEST(PartValueRead, UploadArraysAreReadFromTextAndContentButNotFromValues) {
  // The array form of an upload is file name, then bytes. The value reader refuses it by type,
  // before looking at the length, so `["a.txt"]` gives a type error there and a length error from
  // text and content. Its message also lacks the variant's name, `PartValue::Upload`.
  const Case cases[] = {
      {R"({"text":"x"})", "ok"},
      {R"({"file":"/p"})", "ok"},
      {R"({"upload":{"file_name":"a.txt","bytes":[104,105]}})", "ok"},
      {R"({"upload":["a.txt",[104,105]]})", "ok", "invalid type: sequence, expected struct variant",
       "ok"},
      {R"({"upload":{"file_name":"a.txt"}})", "missing field `bytes` at line 1 column 31"},
      {R"({"upload":["a.txt"]})",
       "invalid length 1, expected struct variant PartValue::Upload with 2 elements at line 1 "
       "column 19",
       "invalid type: sequence, expected struct variant",
       "invalid length 1, expected struct variant PartValue::Upload with 2 elements"},
      {R"({"upload":5})",
       "invalid type: integer `5`, expected struct variant PartValue::Upload at line 1 column 11",
       "invalid type: integer `5`, expected struct variant", nullptr},
      {R"("text")", "invalid type: unit variant, expected newtype variant at line 1 column 6"},
      {R"({"json":"x"})",
       "unknown variant `json`, expected one of `text`, `file`, `upload` at line 1 column 7"},
  };
  for (const Case& c : cases) {
    check(c, read_part_value_from_str, read_part_value_from_value, read_part_value_from_content);
  }
  // Acceptance alone would not show which element went where, so the array form is compared with
  // the upload it should make.
  EXPECT_EQ(read_part_value_from_str(R"({"upload":["a.txt",[104,105]]})").value(),
            PartValue(body::Upload{"a.txt", bytes_of("hi")}));
}

// --- switched-off rows and path variables --------------------------------------------------

TEST(BodyVariantRead, TheWordAndItsPayloadReadAsTheTaggedFormTheyCameFrom) {
  // Writes the result back, unlike `outcome`, so each row checks the variant and its payload. It
  // is generic because bodies and parts both pass through it.
  const auto written = [](const auto& r) {
    return r ? engine::to_compact(*r).value() : r.error().message();
  };
  // The index is the word's place in the list that the error message prints, and it is the number
  // the variant readers below take.
  const std::pair<std::string_view, std::size_t> words[] = {
      {"empty", 0}, {"bytes", 1}, {"spooled", 2}, {"file", 3}, {"multipart", 4}};
  for (const auto& [word, index] : words) {
    EXPECT_EQ(body_variant_from_str(word).value(), index);
    EXPECT_EQ(body_variant_from_bytes(bytes_of(word)).value(), index);
  }
  EXPECT_EQ(outcome(body_variant_from_str("Empty")),
            "unknown variant `Empty`, expected one of `empty`, `bytes`, `spooled`, `file`, "
            "`multipart`");
  EXPECT_EQ(part_value_variant_from_bytes(bytes_of("upload")).value(), 2u);
  EXPECT_EQ(outcome(part_value_variant_from_bytes(bytes_of("bytes"))),
            "unknown variant `bytes`, expected one of `text`, `file`, `upload`");

  // Hides the wider `Case` within this test: here a row starts from a variant index and the
  // payload beside the word, already separated.
  struct Case {
    std::size_t variant;
    std::optional<std::string_view> payload;  // none: the word stood alone
    std::string value;
    std::string content{};  // empty: as the value
  };
  // A lone word is fine for variant 0 but not for 1, which needs a payload. For variant 0 null is
  // as good as none, and `{}` passes from content only. Index 5 is one past the last of the five
  // variants and is refused even without a payload.
  const Case bodies[] = {
      {0, std::nullopt, R"("empty")"},
      {0, "null", R"("empty")"},
      {0, "{}", "invalid type: map, expected unit", R"("empty")"},
      {1, "[1,2]", R"({"bytes":[1,2]})"},
      {1, std::nullopt, R"(invalid type: unit variant, expected newtype variant)"},
      {1, "[256]", "invalid value: integer `256`, expected u8"},
      {3, R"("/tmp/a")", R"({"file":"/tmp/a"})"},
      {4, R"([["f",{"text":"v"}]])", R"({"multipart":[{"name":"f","value":{"text":"v"}}]})"},
      {5, std::nullopt, "invalid value: integer `5`, expected variant index 0 <= i < 5"},
  };
  for (const Case& c : bodies) {
    SCOPED_TRACE(c.variant);
    // Kept in a named local because the value reader is given a pointer into it; a null pointer
    // stands for a word without payload, where the content reader takes an empty optional.
    const std::optional<nlohmann::json> tree =
        c.payload ? std::optional(engine::parse_value(*c.payload).value()) : std::nullopt;
    const std::optional<engine::Content> content =
        c.payload ? std::optional(engine::parse_content(*c.payload).value()) : std::nullopt;
    EXPECT_EQ(written(read_body_variant_from_value(c.variant, tree ? &*tree : nullptr)), c.value);
    EXPECT_EQ(written(read_body_variant_from_content(c.variant, content)),
              c.content.empty() ? c.value : c.content);
  }

  const Case parts[] = {
      {0, R"("v")", R"({"text":"v"})"},
      {2, R"({"file_name":"a.bin","bytes":[0]})", R"({"upload":{"file_name":"a.bin","bytes":[0]}})"},
      // A value tree takes the upload's object form only.
      {2, R"(["a.bin",[0]])", "invalid type: sequence, expected struct variant",
       R"({"upload":{"file_name":"a.bin","bytes":[0]}})"},
      {2, R"({"file_name":"a.bin"})", "missing field `bytes`"},
      {1, std::nullopt, R"(invalid type: unit variant, expected newtype variant)"},
  };
  // The same two steps as for bodies, with the part numbering: `text` 0, `file` 1, `upload` 2.
  for (const Case& c : parts) {
    SCOPED_TRACE(c.variant);
    const std::optional<nlohmann::json> tree =
        c.payload ? std::optional(engine::parse_value(*c.payload).value()) : std::nullopt;
    const std::optional<engine::Content> content =
        c.payload ? std::optional(engine::parse_content(*c.payload).value()) : std::nullopt;
    EXPECT_EQ(written(read_part_value_variant_from_value(c.variant, tree ? &*tree : nullptr)),
              c.value);
    EXPECT_EQ(written(read_part_value_variant_from_content(c.variant, content)),
              c.content.empty() ? c.value : c.content);
  }
}

TEST(DisabledRead, KindsIndexesAndRequiredMembers) {
  // The index is an unsigned 32-bit number: 4294967295 is the largest accepted and 4294967296, one
  // more, is refused. The kind may be a word or an object with null beside the word, and a row may
  // be an array of kind, name, value and index.
  const Case cases[] = {
      {R"([{"kind":"header","name":"X","value":"1","index":4294967295}])", "ok"},
      {R"([{"kind":{"header":null},"name":"X","value":"1","index":0}])", "ok"},
      {R"([["variable","v","1",2]])", "ok"},
      {R"([{"kind":"header","name":"X","value":"1","index":4294967296}])",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 59"},
      {R"([{"kind":"header","name":"X","value":"1","index":-1}])",
       "invalid value: integer `-1`, expected u32 at line 1 column 51"},
      {R"([{"kind":"header","name":"X","value":"1","index":1.5}])",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 52"},
      {R"([{"kind":"header","name":"X","value":"1"}])",
       "missing field `index` at line 1 column 41"},
      {R"([{"kind":"cookie","name":"X","value":"1","index":0}])",
       "unknown variant `cookie`, expected one of `query`, `header`, `form`, `file`, `variable` "
       "at line 1 column 17"},
      {R"({"kind":"header"})", "invalid type: map, expected a sequence at line 1 column 0"},
  };
  for (const Case& c : cases) {
    check(c, read_disabled_list_from_str, read_disabled_from_value, read_disabled_from_content);
  }
}

TEST(DisabledKindRead, WordsFromEachReaderKind) {
  // Null beside the word passes in all three kinds, `{}` from buffered content alone, which is why
  // that row fills each column.
  const Case cases[] = {
      {R"("query")", "ok"},
      {R"({"file":null})", "ok"},
      {R"({"file":1})", "invalid type: integer `1`, expected unit at line 1 column 9"},
      {R"({"file":{}})", "invalid type: map, expected unit at line 1 column 8",
       "invalid type: map, expected unit", "ok"},
      {R"("Header")",
       "unknown variant `Header`, expected one of `query`, `header`, `form`, `file`, `variable` "
       "at line 1 column 8"},
  };
  for (const Case& c : cases) {
    check(c, read_disabled_kind_from_str, read_disabled_kind_from_value,
          read_disabled_kind_from_content);
  }
  EXPECT_EQ(read_disabled_kind_from_str(R"({"header":null})").value(), DisabledKind::header);
}

TEST(StringPairsRead, PairsOfExactlyTwoTexts) {
  // A number is not converted to text, and a pair that is too short fails at its own closing
  // bracket, column 7 in the second row.
  const Case cases[] = {
      {R"([["id","1"],["post","7"]])", "ok"},
      {R"([["id"]])", "invalid length 1, expected a tuple of size 2 at line 1 column 7"},
      {R"([["id",1]])", "invalid type: integer `1`, expected a string at line 1 column 8"},
  };
  for (const Case& c : cases) {
    check(c, read_string_pairs_from_str, read_string_pairs_from_value,
          read_string_pairs_from_content);
  }
  // Bytes are read as an array of numbers; a string is refused by its type.
  EXPECT_EQ(outcome(read_bytes_from_str("[1,2,255]")), "ok");
  EXPECT_EQ(outcome(read_bytes_from_str(R"("AQI=")")),
            "invalid type: string \"AQI=\", expected a sequence at line 1 column 6");
}

// --- writers -------------------------------------------------------------------------------

Request full_request() {
  // Fills each member that the writers can leave out or write as null, so both output styles show
  // the complete record.
  Request r;
  r.name = "Get user";
  r.url = "{{base}}/users/:id";
  // Lower case on purpose for the expectations below: the writers must give back `get` as it was
  // set.
  r.method = Method::from("get");
  r.headers.append(headers::HeaderName::literal("Accept"), value_of("*/*"));
  // The byte 0xFF cannot stand as UTF-8 text, so it needs a form that carries raw bytes; it is
  // written as `[255]`.
  r.headers.append(headers::HeaderName::literal("X-Bin"), value_of("\xff"));
  r.body = body::Bytes{bytes_of("hi")};
  r.description = "d";
  r.disabled = {{DisabledKind::variable, "v", "1", 0}};
  r.path_variables = {{"id", "42"}};
  return r;
}

TEST(RequestWrite, CompactTextInDeclarationOrderLeavingOutEmptyLists) {
  Request minimal;
  minimal.name = "";
  minimal.url = "";
  EXPECT_EQ(
      write_request(minimal).value(),
      R"({"name":"","url":"","method":"GET","headers":[],"body":"empty","description":null})");

  // Only one of the two omittable lists is filled, which shows that each is left out on its own.
  // `headers` is not treated that way and stays as `[]`.
  Request with_vars = minimal;
  with_vars.path_variables = {{"id", "1"}};
  EXPECT_EQ(write_request(with_vars).value(),
            R"({"name":"","url":"","method":"GET","headers":[],"body":"empty","description":null,)"
            R"("path_variables":[["id","1"]]})");

  EXPECT_EQ(
      write_request(full_request()).value(),
      R"({"name":"Get user","url":"{{base}}/users/:id","method":"get",)"
      R"("headers":[["Accept",[42,47,42]],["X-Bin",[255]]],"body":{"bytes":[104,105]},)"
      R"("description":"d","disabled":[{"kind":"variable","name":"v","value":"1","index":0}],)"
      R"("path_variables":[["id","42"]]})");
}

TEST(RequestWrite, ValueTreeHoldsTheSameMembersInNameOrder) {
  auto v = write_request_to_value(full_request());
  ASSERT_TRUE(v);
  // Sorting reaches into nested records, so `index` comes before `kind` here, while header and
  // path variable pairs are arrays and keep their order.
  EXPECT_EQ(engine::compact(*v),
            R"({"body":{"bytes":[104,105]},"description":"d",)"
            R"("disabled":[{"index":0,"kind":"variable","name":"v","value":"1"}],)"
            R"("headers":[["Accept",[42,47,42]],["X-Bin",[255]]],"method":"get","name":"Get user",)"
            R"("path_variables":[["id","42"]],"url":"{{base}}/users/:id"})");
  auto minimal = write_request_to_value(Request{});
  ASSERT_TRUE(minimal);
  EXPECT_FALSE(minimal->contains("disabled"));
  EXPECT_FALSE(minimal->contains("path_variables"));
  EXPECT_TRUE((*minimal)["description"].is_null());
}

TEST(RequestWrite, WhatIsWrittenReadsBackEqual) {
  // The byte body is swapped for a multipart one, so the trip also passes through nested parts of
  // three kinds. Text and tree order their members differently, yet both must give back an equal
  // request.
  Request r = full_request();
  r.body = body::Multipart{{body::Part{"a", body::Text{"x"}}, body::Part{"f", body::File{"/p"}},
                            body::Part{"u", body::Upload{"u.bin", bytes_of("\x00\x01")}}}};
  auto text = write_request(r);
  ASSERT_TRUE(text);
  EXPECT_EQ(read_ok(*text), r);
  auto value = write_request_to_value(r);
  ASSERT_TRUE(value);
  EXPECT_EQ(read_request_from_value(*value).value(), r);
}

TEST(BodyWrite, EachVariantsForm) {
  // The spool row has a length of 5 and a preview of two bytes: the length is written as stored
  // and not counted from the preview.
  const std::pair<Body, std::string_view> cases[] = {
      {body::Empty{}, R"("empty")"},
      {body::Bytes{}, R"({"bytes":[]})"},
      {body::Spool{"/spool/1", 5, bytes_of("ab")},
       R"({"spooled":{"path":"/spool/1","len":5,"preview":[97,98]}})"},
      {body::File{"/f"}, R"({"file":"/f"})"},
      {body::Multipart{}, R"({"multipart":[]})"},
      {body::Multipart{{body::Part{"u", body::Upload{"n", bytes_of("a")}}}},
       R"({"multipart":[{"name":"u","value":{"upload":{"file_name":"n","bytes":[97]}}}]})"},
  };
  for (const auto& [b, expected] : cases) EXPECT_EQ(engine::to_compact(b).value(), expected);
}

TEST(BodyWrite, ASpoolPathThatIsNotUtf8CannotBeWritten) {
  Request r;
  // A path is written as a JSON string, which must be UTF-8, so the byte 0xFF makes the whole
  // write fail with an error from either writer.
  r.body = body::Spool{"/spool/\xff", 1, {}};
  EXPECT_EQ(outcome(write_request(r)), "path contains invalid UTF-8 characters");
  EXPECT_EQ(outcome(write_request_to_value(r)), "path contains invalid UTF-8 characters");
  nlohmann::json object = nlohmann::json::object();
  // This member writer can fail, so its result has to be checked by whoever adds a body to a
  // record.
  EXPECT_FALSE(value_body_field(object, r.body));
}

TEST(MemberWriters, AddTheirMemberToTheOpenRecord) {
  const Request r = full_request();
  std::string out;
  engine::TextWriter w(out, /*pretty=*/false);
  // The caller opens and closes the object; the member writers only add to it, in the order they
  // are called.
  w.begin_object();
  compact_headers_field(w, r.headers);
  compact_body_field(w, r.body);
  compact_disabled_entry(w, r.disabled);
  w.end_object();
  EXPECT_EQ(out, R"({"headers":[["Accept",[42,47,42]],["X-Bin",[255]]],"body":{"bytes":[104,105]},)"
                 R"("disabled":[{"kind":"variable","name":"v","value":"1","index":0}]})");

  std::string pretty;
  engine::TextWriter p(pretty, /*pretty=*/true);
  p.begin_object();
  pretty_headers_field(p, headers::Headers{});
  pretty_body_field(p, body::Bytes{bytes_of("a")});
  p.end_object();
  // In the pretty style nesting adds two spaces and each byte gets its own line, while an empty
  // list stays as `[]` on the line of its name.
  EXPECT_EQ(pretty,
            "{\n  \"headers\": [],\n  \"body\": {\n    \"bytes\": [\n      97\n    ]\n  }\n}");

  nlohmann::json object = nlohmann::json::object();
  value_headers_field(object, r.headers);
  // The body and request writers report failure, and a request contains a body, so both results
  // are asserted before the tree is compared.
  ASSERT_TRUE(value_body_field(object, body::Empty{}));
  value_disabled_entry(object, r.disabled);
  ASSERT_TRUE(value_request_field(object, Request{}));
  // The nested default request has null for its description and no `disabled` or `path_variables`,
  // so the rule for empty lists holds when a request is itself a member.
  EXPECT_EQ(
      engine::compact(object),
      R"({"body":"empty","disabled":[{"index":0,"kind":"variable","name":"v","value":"1"}],)"
      R"("headers":[["Accept",[42,47,42]],["X-Bin",[255]]],)"
      R"("request":{"body":"empty","description":null,"headers":[],"method":"GET","name":"","url":""}})");
}

}  // namespace
}  // namespace api_app::json
