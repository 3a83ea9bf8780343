/*
 * Exercises the rules for header names, values and lists: what the checked constructors accept,
 * what the literal constructors let through, and how a list is edited and searched. The larger
 * tests are tables whose rows run through one loop. The list tests build their input with list_of,
 * and the editing test reads the result back with entries_of, so a single comparison covers order,
 * spelling and duplicates. The last test fixes which names count as credentials.
 */
#include "api_core/http/headers.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace api_core::http::headers {
namespace QUENLADE_FILE_ID {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Appends rather than sets, so repeated names in the input stay separate entries. It uses the
// literal constructors, so a name or value that parsing would refuse can still be put in a list.
Headers list_of(const Entries& entries) {
  Headers h;
  for (const auto& [n, v] : entries)
    h.append(HeaderName::literal(n), HeaderValue::literal_bytes(v));
  return h;
}

// Copies names and values out in iteration order and stored spelling, so a plain vector comparison
// also catches a wrong position or a changed case.
Entries entries_of(const Headers& h) {
  Entries out;
  for (const Header& e : h) out.emplace_back(e.name.as_str(), e.value.as_byte_str());
  return out;
}

TEST(HeaderNameParse, TrimsChecksTheTokenSetAndKeepsCase) {
  struct Case {
    std::string_view input;
    std::optional<std::string_view> name;  // none: refused
  };
  // Trimming covers Unicode blanks as well as ASCII ones: the no-break space in front of accept
  // and the line separator behind it both go before the check. An input that is blank after
  // trimming is refused.
  const Case cases[] = {
      {"Content-Type", "Content-Type"},
      {"  X-Custom_1 \t", "X-Custom_1"},
      {"\u00a0accept\u2028", "accept"},
      {"-_!#$%&'*+.^|~09azAZ", "-_!#$%&'*+.^|~09azAZ"},
      {"Content Type", std::nullopt},
      {"X`Y", std::nullopt},  // a backtick is a method character, not a name character
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {"a:b", std::nullopt},
      {":authority", std::nullopt},
      {"x\"y", std::nullopt},
      {"caf\u00e9", std::nullopt},
      {std::string_view("a\0b", 3), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto parsed = HeaderName::try_from(c.input);
    if (c.name) {
      ASSERT_TRUE(parsed) << parsed.error().message();
      EXPECT_EQ(parsed->as_str(), *c.name);
    } else {
      ASSERT_FALSE(parsed);
      // The error carries the input before trimming, so the row made of blanks expects those
      // blanks in the error and not an empty name.
      EXPECT_EQ(parsed.error(), error::Error(error::InvalidHeaderName{std::string(c.input)}));
    }
  }
  EXPECT_EQ(HeaderName::try_from(" Content Type").error().message(),
            "\" Content Type\" is not a valid header name");
}

TEST(HeaderValueParse, RefusesNulLfAndCrOnlyAndNeverShowsTheValue) {
  struct Case {
    std::string_view input;
    bool accepted;
  };
  // CR and LF end a header line in HTTP/1, so letting them through would let one value start
  // another header, as the Injected row shows. Other control bytes, invalid UTF-8 and the empty
  // value are accepted.
  const Case cases[] = {
      {"text/plain", true},
      {" padded ", true},
      {"a\tb", true},
      {"\x7f", true},
      {"\x01\x1f", true},
      {"\xff\xfe not UTF-8", true},
      {"", true},
      {std::string_view("a\0b", 3), false},
      {"secret\nInjected: 1", false},
      {"secret\r", false},
      {"\r\n", false},
  };
  // One fixed error is expected for every refused row, with a placeholder where the message names
  // the header, so nothing of the value reaches a log through the message.
  const error::Error refused = error::InvalidHeaderValue{"<value>", "contains a control character"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // Copying through the iterators keeps the NUL inside the three-byte row, so both constructors
    // are given the same bytes.
    const std::vector<std::uint8_t> bytes(c.input.begin(), c.input.end());
    auto from_text = HeaderValue::try_from(c.input);
    auto from_bytes = HeaderValue::from_bytes(bytes);
    if (c.accepted) {
      ASSERT_TRUE(from_text);
      ASSERT_TRUE(from_bytes);
      // Kept as given: no trimming, no decoding.
      const std::span<const std::uint8_t> kept = from_text->bytes();
      EXPECT_EQ(std::vector<std::uint8_t>(kept.begin(), kept.end()), bytes);
      EXPECT_EQ(*from_text, *from_bytes);
    } else {
      ASSERT_FALSE(from_text);
      ASSERT_FALSE(from_bytes);
      EXPECT_EQ(from_text.error(), refused);
      EXPECT_EQ(from_bytes.error(), refused);
    }
  }
  EXPECT_EQ(refused.message(),
            "header \"<value>\" has an invalid value: contains a control character");
}

// Literals are neither trimmed nor checked, not even for CR and LF, so keeping a bad name or value
// out is up to the caller.
TEST(HeaderLiterals, AreTakenAsTheyStand) {
  EXPECT_EQ(HeaderName::literal(" Not A Token ").as_str(), " Not A Token ");
  EXPECT_EQ(HeaderValue::literal_bytes("a\r\nb").as_byte_str(), "a\r\nb");
  EXPECT_EQ(fmt::format("{}", HeaderName::literal("X-Trace")), "X-Trace");
}

TEST(HeaderValue, ToTextReplacesInvalidUtf8) {
  // The single byte 0xFF is not valid UTF-8 and becomes one U+FFFD with the text around it kept;
  // the pair C3 A9 is valid and decodes to one letter.
  EXPECT_EQ(HeaderValue::literal_bytes("ok \xff!").to_text(), "ok \uFFFD!");
  EXPECT_EQ(HeaderValue::literal_bytes("caf\xc3\xa9").to_text(), "caf\u00e9");
}

TEST(HeaderList, SetAppendRemoveKeepOrderAndIgnoreAsciiCase) {
  enum class Op { set, append, remove };
  struct Case {
    const char* what;
    Entries before;
    Op op;
    std::string name;
    std::string value;
    Entries after;
  };
  // In the first row, setting accept on Accept, Host, ACCEPT overwrites position 0 with the new
  // spelling and value and drops position 2, which leaves Host second. Only ASCII letters are
  // folded, so x_a and X-A are different names.
  const Case cases[] = {
      {"set replaces the first match in place and drops the rest",
       {{"Accept", "a"}, {"Host", "h"}, {"ACCEPT", "b"}},
       Op::set,
       "accept",
       "v",
       {{"accept", "v"}, {"Host", "h"}}},
      {"set of an absent name appends",
       {{"A", "1"}},
       Op::set,
       "X-New",
       "2",
       {{"A", "1"}, {"X-New", "2"}}},
      {"set on an empty list", {}, Op::set, "Host", "h", {{"Host", "h"}}},
      {"set compares other bytes exactly",
       {{"x_a", "1"}},
       Op::set,
       "X-A",
       "2",
       {{"x_a", "1"}, {"X-A", "2"}}},
      {"append of a present name adds a second entry",
       {{"host", "1"}},
       Op::append,
       "Host",
       "2",
       {{"host", "1"}, {"Host", "2"}}},
      {"remove takes every match",
       {{"x-a", "1"}, {"B", "2"}, {"X-A", "3"}},
       Op::remove,
       "X-A",
       "",
       {{"B", "2"}}},
      {"remove of an absent name changes nothing",
       {{"B", "2"}},
       Op::remove,
       "X-A",
       "",
       {{"B", "2"}}},
      {"remove does not trim", {{"B", "2"}}, Op::remove, " B", "", {{"B", "2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Headers h = list_of(c.before);
    switch (c.op) {
      case Op::set:
        h.set(HeaderName::literal(c.name), HeaderValue::literal_bytes(c.value));
        break;
      case Op::append:
        h.append(HeaderName::literal(c.name), HeaderValue::literal_bytes(c.value));
        break;
      case Op::remove:
        // Removal takes the name as plain text, and the row's value plays no part.
        h.remove(c.name);
        break;
    }
    EXPECT_EQ(entries_of(h), c.after);
  }
}

TEST(HeaderList, ContainsMatchesWholeNamesWithoutRegardToAsciiCase) {
  const Headers h = list_of({{"host", "x"}, {"X-Trace", "1"}});
  EXPECT_TRUE(h.contains("HOST"));
  EXPECT_TRUE(h.contains("x-trace"));
  EXPECT_FALSE(h.contains("hos"));
  EXPECT_FALSE(h.contains("host "));
  EXPECT_FALSE(h.contains("x_trace"));
  // An empty list holds no name, not even the empty one.
  EXPECT_FALSE(Headers().contains(""));
}

// The whole name has to match: an added blank, a plural or an underscore in place of a hyphen
// makes it an ordinary header.
TEST(Credentials, KnownNamesInAnyAsciiCaseAndNothingElse) {
  const std::pair<std::string_view, bool> cases[] = {
      {"Authorization", true},
      {"PROXY-AUTHORIZATION", true},
      {"cookie", true},
      {"Set-Cookie", true},
      {"X-API-KEY", true},
      {"api-key", true},
      {"ApiKey", true},
      {"x-auth-token", true},
      {"X-Amz-Security-Token", true},
      {"x-api_key", false},
      {"token", false},
      {" cookie", false},
      {"authorization ", false},
      {"cookies", false},
      {"", false},
      {"x-amz-date", false},
  };
  // The name is printed on failure because this loop sets no trace.
  for (const auto& [name, credential] : cases) EXPECT_EQ(is_credential(name), credential) << name;
}

}  // namespace
}  // namespace api_core::http::headers
