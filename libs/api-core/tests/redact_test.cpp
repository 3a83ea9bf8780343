/*
 * Runs the secret scrubber over fixed and random texts and compares what comes out with the text
 * expected. A table of cases goes through the free function scrub and through one Scrubber by its
 * optional-returning and its in-place call, so the result and the report of a change are both held
 * to the same row. The later tests give each secret its own forms, take a text of several
 * megabytes, and check many secrets at once against the same secrets applied singly, longest
 * first.
 */
#include "api_core/redact.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace api_core::redact {
namespace QUENLADE_FILE_ID {

// One row of the table. A row with out equal to text expects no change, and the test derives the
// expected return values from that comparison, so a replacement that gives back the same text has
// no place here.
struct Case {
  std::string_view what;
  std::string text;
  std::vector<std::string> secrets;
  // Flags joined with | that hold for every secret of the row.
  Forms forms;
  std::string_view out;
};

// Needles are ordered by the length of the form searched for, not of the secret. For "jk" the hex
// form 6a6b has four bytes and goes before the plain two. With "cde" and "abcd" in "abcde", "abcd"
// goes first and leaves "[secret]e", where "cde" no longer occurs. An empty secret has no plain
// needle, but its JSON string form is two quotes, which can be found and replaced.
const Case kCases[] = {
    {"no secrets", "token tok", {}, Form::plain, "token tok"},
    {"only empty secrets", "token tok", {"", ""}, Form::plain, "token tok"},
    {"a secret that does not occur", "token tok", {"xyz"}, Form::plain, "token tok"},
    // The fault this rule exists for: list order would leave "[secret]-suffix-XYZ".
    {"a secret that is a prefix of a longer one given after it",
     "?a=tok-suffix-XYZ&b=tok",
     {"tok", "tok-suffix-XYZ"},
     Form::plain,
     "?a=[secret]&b=[secret]"},
    {"a secret that is a suffix of a longer one", "my-tok tok", {"tok", "my-tok"}, Form::plain,
     "[secret] [secret]"},
    {"a secret inside a longer one", "xtokx tok", {"tok", "xtokx"}, Form::plain,
     "[secret] [secret]"},
    {"overlapping secrets: the longer wins the overlap", "abcde", {"cde", "abcd"}, Form::plain,
     "[secret]e"},
    {"overlapping secrets of one length: the first given wins", "abcd", {"bcd", "abc"},
     Form::plain, "a[secret]"},
    {"repeated occurrences", "tok tok,tok", {"tok"}, Form::plain, "[secret] [secret],[secret]"},
    {"adjacent occurrences", "toktok", {"tok"}, Form::plain, "[secret][secret]"},
    {"no overlaps, left to right", "aaaaa", {"aa"}, Form::plain, "[secret][secret]a"},
    {"twins count once", "tok", {"tok", "tok"}, Form::plain, "[secret]"},
    {"an empty secret among others", "tok", {"", "tok", ""}, Form::plain, "[secret]"},
    {"the marker as a secret", "a [secret] tok", {"[secret]", "tok"}, Form::plain,
     "a [secret] [secret]"},
    {"a secret holding the marker", "x[secret]y [secret]", {"x[secret]"}, Form::plain,
     "[secret]y [secret]"},
    // Each needle works on what the longer ones left, so one inside the marker rewrites it.
    {"a secret inside the marker", "my password", {"cre", "password"}, Form::plain,
     "my [se[secret]t]"},
    {"bytes, not characters", "caf\xC3\xA9 \xFF\xFEok", {"\xC3\xA9", "\xFE"}, Form::plain,
     "caf[secret] \xFF[secret]ok"},
    {"regular-expression characters are plain text", "a.b*c axbbc", {"a.b*c"}, Form::plain,
     "[secret] axbbc"},
    {"hex: lower case only", "6a6b 6A6B jk", {"jk"}, Form::hex, "[secret] 6A6B jk"},
    {"hex and the value, longest first", "jk 6a6b", {"jk"}, Form::plain | Form::hex,
     "[secret] [secret]"},
    {"hex of bytes that are not UTF-8", "ff00", {"\xFF"}, Form::hex, "[secret]00"},
    {"percent: every encoding a URL or form gives it",
     "u=p%40ss%20w&q=p@ss%20w&f=p%40ss+w&t=p@ss w",
     {"p@ss w"},
     Form::plain | Form::percent,
     "u=[secret]&q=[secret]&f=[secret]&t=[secret]"},
    {"percent: the form without tabs and line breaks", "/a%20b", {"a\t b"}, Form::percent,
     "/[secret]"},
    {"percent alone leaves the value as typed", "a%20b a+b a b", {"a b"}, Form::percent,
     "[secret] [secret] a b"},
    {"json string: quotes go with the value",
     R"(string "say \"hi\"", not say "hi")",
     {R"(say "hi")"},
     Form::json_string,
     R"(string [secret], not say "hi")"},
    {"json string: non-ASCII as it is, controls escaped", "\"\xC3\xA9\\n\"", {"\xC3\xA9\n"},
     Form::json_string, "[secret]"},
    {"json string of an empty value", R"(string "", expected)", {""}, Form::json_string,
     "string [secret], expected"},
    {"ticked: the backticks stay", "integer `5`, not 5", {"5"}, Form::ticked,
     "integer `[secret]`, not 5"},
};

TEST(Scrubber, ReplacesEveryFormOfEverySecretLongestFirst) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // The free function takes the same secrets, marker and forms as the Scrubber below, so both
    // ways in must give the same text.
    EXPECT_EQ(scrub(c.text, c.secrets, "[secret]", c.forms), c.out);
    const Scrubber scrubber(c.secrets, "[secret]", c.forms);
    // Only the presence of a value is checked on this result; the text itself is checked through
    // the other two calls.
    const auto scrubbed = scrubber.scrubbed(c.text);
    // None exactly when nothing changed.
    EXPECT_EQ(scrubbed.has_value(), c.text != c.out);
    // The in-place call rewrites its argument and returns whether it did, so it needs a copy: the
    // row is const and c.text is still compared afterwards.
    std::string in_place = c.text;
    EXPECT_EQ(scrubber.scrub(in_place), c.text != c.out);
    EXPECT_EQ(in_place, c.out);
  }
}

TEST(Scrubber, EachSecretInItsOwnFormsAndTheCallersMarker) {
  // Forms belong to the single secret here. 42 is searched for only between backticks, so the bare
  // 42 at the end of the text must survive, while hunter2 goes both with its quotes and without
  // them.
  const std::vector<Secret> secrets = {
      {"hunter2", Form::json_string | Form::plain},
      {"42", Form::ticked},
      {"", Form::plain},
  };
  const Scrubber scrubber(secrets, "[redacted]");
  // The empty plain secret adds nothing to search for, but the other two do, so the scrubber is
  // not empty.
  EXPECT_FALSE(scrubber.empty());
  // The quoted form of hunter2 is two bytes longer than the plain one and goes first, taking the
  // quotes with it. Were the plain form first, the quotes would stay around the marker.
  EXPECT_EQ(scrubber(R"(string "hunter2" or hunter2, integer `42` or 42)"),
            "string [redacted] or [redacted], integer `[redacted]` or 42");
  // The hex form of an empty value is empty too, so no needle is left from either form.
  EXPECT_TRUE(Scrubber(std::vector<Secret>{{"", Form::plain | Form::hex}}, "x").empty());
  // Views take the same rule.
  const std::vector<std::string_view> views = {"tok", "", "tok-suffix-XYZ"};
  // With "tok" first the result would be "********-suffix-XYZ".
  EXPECT_EQ(scrub("tok-suffix-XYZ", views, "********"), "********");
}

TEST(Scrubber, LargeTextsWithManyOccurrences) {
  // Many occurrences in a body of MiBs: one pass for each needle, each occurrence replaced.
  std::string text;
  // Each round adds 19 bytes with two occurrences, which makes 3,800,000 bytes and 400,000
  // replacements.
  for (int i = 0; i < 200'000; ++i) text += "tok-suffix-XYZ tok ";
  const std::vector<std::string> secrets = {"tok", "tok-suffix-XYZ"};
  const std::string out = scrub(text, secrets, "*");
  std::string expected;
  // Both secrets become one "*" and the spaces stay, so 19 bytes shrink to 4.
  for (int i = 0; i < 200'000; ++i) expected += "* * ";
  EXPECT_EQ(out, expected);
}

TEST(Scrubber, ManySecretsGiveWhatEachAppliedInTurnGives) {
  // With many needles a text is first checked for any of them; the result must be what applying
  // the secrets one by one, longest first, gives. A small alphabet shared with the marker makes
  // secrets that occur only once another was replaced, and texts that hold none at all.
  std::mt19937 random(7);
  const std::string_view alphabet = "ab*c";
  // Gives a word of least to most letters, both ends included. The upper index 3 is the last of
  // the alphabet's four characters, so the two must change together.
  auto word = [&](std::size_t least, std::size_t most) {
    std::string out(std::uniform_int_distribution<std::size_t>(least, most)(random), ' ');
    for (char& c : out) c = alphabet[std::uniform_int_distribution<std::size_t>(0, 3)(random)];
    return out;
  };
  for (int trial = 0; trial < 3000; ++trial) {
    std::vector<std::string> secrets;
    // Secrets have one to four letters, so none is empty, and short ones often repeat, which
    // exercises the dropping of twins. The text may be empty.
    const int count = std::uniform_int_distribution<int>(4, 9)(random);
    for (int i = 0; i < count; ++i) secrets.push_back(word(1, 4));
    const std::string text = word(0, 24);
    // Longest first, equal lengths as given, each text once.
    std::vector<std::pair<std::string, std::size_t>> order;
    // The index stored is the place among the distinct secrets; a repeat is skipped, so the first
    // place given counts.
    for (const std::string& secret : secrets)
      if (std::ranges::find(order, secret, &std::pair<std::string, std::size_t>::first) == order.end())
        order.emplace_back(secret, order.size());
    // std::ranges::sort does not keep equal elements in order, so the index has to settle ties
    // between secrets of one length.
    std::ranges::sort(order, [](const auto& a, const auto& b) {
      return a.first.size() != b.first.size() ? a.first.size() > b.first.size() : a.second < b.second;
    });
    std::string expected = text;
    // Each call sees the markers left by the earlier ones. With "abb" and "*c" the text "abbc"
    // becomes "*c" and then "*".
    for (const auto& [secret, index] : order)
      expected = scrub(expected, std::vector<std::string>{secret}, "*");
    SCOPED_TRACE(testing::Message() << "text " << text << ", secrets " << testing::PrintToString(secrets));
    const Scrubber scrubber(secrets, "*");
    const auto scrubbed = scrubber.scrubbed(text);
    // No value means the text is unchanged, so the text itself stands in for it.
    EXPECT_EQ(scrubbed.value_or(text), expected);
    // Checked in one direction only: "*" can itself be a secret, and replacing it with the marker
    // "*" gives an equal text, so equal texts do not settle whether a value is returned.
    if (expected != text) {
      EXPECT_TRUE(scrubbed.has_value());
    }
  }
}

TEST(Scrubber, ManySecretsInTextsOfEveryLength) {
  // The prefilter's edges: a one-byte secret at either end, a two-byte one as the last two bytes,
  // secrets sharing their first two bytes, and texts of zero and one byte.
  const std::vector<std::string> secrets = {"xyz1", "xyz2", "q", "ab", "longer-secret"};
  const Scrubber scrubber(secrets, "#");
  // "xyz3" begins like two of the secrets but matches neither, so a shared beginning alone must
  // not count as a find.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},           {"q", "#"},         {"z", "z"},           {"qz", "#z"},
      {"zq", "z#"},       {"zab", "z#"},      {"xyz3", "xyz3"},     {"xyz2", "#"},
      {"a xyz1", "a #"},  {"xy", "xy"},       {"a", "a"},           {"-longer-secret-", "-#-"},
      {"no secret here, only text", "no secret here, only text"},
  };
  // No text here holds the marker "#", so a replacement always shows as a difference between text
  // and out.
  for (const auto& [text, out] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(scrubber(text), out);
    EXPECT_EQ(scrubber.scrubbed(text).has_value(), text != out);
  }
}

}  // namespace QUENLADE_FILE_ID
}  // namespace api_core::redact
