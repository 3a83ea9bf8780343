// The conversions every importer shares: method text to a method, header rows to headers.

#include "api_format/report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api_format/push_header.hpp"

namespace QUENLADE_FILE_ID {

using namespace api_format;

// Each row gets a fresh report, so a note can only come from its own text.
TEST(MethodOrGet, AcceptsMethodsAndTurnsTheRestIntoGetWithANote) {
  struct Case {
    std::string text;
    std::string method;
    bool noted;
  };
  // Blanks around a method are trimmed, but its case is kept: "get" stays "get". "GET /path" also
  // yields GET, yet it is noted, because it is the fallback and not the text that was accepted.
  const Case cases[] = {
      {"POST", "POST", false},
      {"get", "get", false},
      {"  PATCH ", "PATCH", false},
      {"GET /path", "GET", true},
      {"", "GET", true},
  };
  for (const auto& c : cases) {
    report::Report notes;
    EXPECT_EQ(report::method_or_get(c.text, notes).as_str(), c.method) << c.text;
    if (!c.noted) {
      EXPECT_TRUE(notes.empty()) << c.text;
      continue;
    }
    ASSERT_EQ(notes.size(), 1u) << c.text;
    EXPECT_EQ(notes[0].flag, "method");
    // The reason quotes the untrimmed input, so for empty text it begins with a blank.
    EXPECT_EQ(notes[0].reason, c.text + " is not an HTTP method, so the request was imported as GET");
    EXPECT_EQ(notes[0].outcome, report::Outcome::Approximated);
  }
}

TEST(PushHeader, AppendsValidRowsAndDropsTheOthersSilently) {
  struct Case {
    std::string name, value;
    bool kept;
    std::string kept_name;
  };
  // Names are trimmed and values are not: "  X-Trim  " becomes "X-Trim", while " v " keeps its
  // blanks. A tab may stand in a value; LF, CR and NUL drop the row. The NUL row gives its length,
  // or the text would end at "a".
  const Case cases[] = {
      {"X-Tab", "a\tb", true, "X-Tab"},
      {"X-Lf", "a\nb", false, ""},
      {"X-Cr", "a\rb", false, ""},
      {std::string("X-Nul"), std::string("a\0b", 3), false, ""},
      {"  X-Trim  ", " v ", true, "X-Trim"},
      {"X Space", "v", false, ""},
      {"", "v", false, ""},
  };
  for (const auto& c : cases) {
    api_core::http::headers::Headers hs;
    push_header(hs, c.name, c.value);
    ASSERT_EQ(hs.size(), c.kept ? 1u : 0u) << c.name;
    if (!c.kept) continue;
    EXPECT_EQ(hs.entries()[0].name.as_str(), c.kept_name);
    EXPECT_EQ(hs.entries()[0].value.as_byte_str(), c.value);
  }
}

// Names that differ only in case are neither merged nor replaced.
TEST(PushHeader, KeepsRowsOfTheSameNameInOrder) {
  api_core::http::headers::Headers hs;
  push_header(hs, "Accept", "a");
  push_header(hs, "accept", "b");
  ASSERT_EQ(hs.size(), 2u);
  EXPECT_EQ(hs.entries()[0].value.as_byte_str(), "a");
  EXPECT_EQ(hs.entries()[1].value.as_byte_str(), "b");
}

TEST(ImportWarnings, TurnNotesAndSecretsIntoSentencesInOrder) {
  // Upper-casing the first letter can lengthen the text: "ßflag" becomes "SSflag". A flag that
  // starts with a dash is unchanged.
  const report::Report notes = {
      {"method", "PATCHY is not an HTTP method, so the request was imported as GET", report::Outcome::Approximated},
      {"ßflag", "a reason.", report::Outcome::Lost},
      {"--compressed", "this build does not model that flag", report::Outcome::Skipped},
  };
  const std::vector<curl::ImportedSecret> secrets = {{"basic_auth", "u:p", "the --user flag"}};
  // Secrets follow the notes. Their warning gives the source and the variable to set, never the
  // value "u:p".
  const std::vector<report::Warning> expected = {
      {"approximated", "Method (PATCHY is not an HTTP method, so the request was imported as GET)."},
      {"lost", "SSflag (a reason.)."},
      {"skipped", "--compressed (this build does not model that flag)."},
      {"approximated", "The value from the --user flag was not imported. Set {{basic_auth}} in an environment."},
  };
  EXPECT_EQ(report::warnings(notes, secrets), expected);
  EXPECT_TRUE(report::warnings({}, {}).empty());
  // Trailing stops shrink to one.
  EXPECT_EQ(report::sentence("done..."), "Done.");
}

}  // namespace
