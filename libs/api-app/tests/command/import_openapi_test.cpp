// The OpenAPI kind of the collection import: its refusals and its report sentences.

#include <gtest/gtest.h>

#include "api_app/commands/import_openapi.hpp"

namespace QUENLADE_FILE_ID {

using api_app::commands::import::parse_openapi;
using api_app::commands::import::sentence;

TEST(OpenApiImportKind, ReadsAndMakesSentencesOfTheNotes) {
  const auto imported = parse_openapi(R"(swagger: "2.0"
info: {title: Shop}
paths:
  /a: {get: {parameters: [{name: "bad name", in: header}]}}
  oops: 1
)");
  ASSERT_TRUE(imported) << imported.error().message();
  EXPECT_EQ(imported->collection.name, "Shop");
  ASSERT_EQ(imported->collection.folders.size(), 1u);
  // The blank in "bad name" is what makes it an invalid header name. The list is compared whole,
  // so an extra note or another order fails too.
  const std::vector<std::string> warnings = {
      "GET /a: the parameter \"bad name\" is not a valid header name and was left out.",
      "1 references could not be resolved.",
  };
  EXPECT_EQ(imported->warnings, warnings);
}

// Both texts can be parsed, and it is their shape that is refused: the first is an array, the
// second an object without paths.
TEST(OpenApiImportKind, RefusesWhatTheReaderRefuses) {
  struct Case {
    std::string_view text;
    std::string_view message;
  } const cases[] = {
      {"[1]", "The text could not be imported: the document is not a JSON object."},
      {"openapi: 3.0.0", "The text could not be imported: the document has no paths object."},
  };
  for (const auto& c : cases) {
    const auto got = parse_openapi(c.text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.message);
    EXPECT_EQ(got.error().kind(), api_app::error::CommandErrorKind::invalid);
  }
}

// Blanks and points are taken off the end, blanks off the front, the first letter is raised and
// one point is added. So "a note..." gives "A note." and " . . " leaves just the point. Raising
// may lengthen the text, as ß becomes SS, and it has to work on whole characters and not bytes, as
// é shows.
TEST(OpenApiImportKind, SentenceForm) {
  struct Case {
    std::string_view raw;
    std::string_view sentence;
  } const cases[] = {
      {"a note", "A note."}, {"a note...", "A note."}, {"  ß note. ", "SS note."}, {"", "."}, {" . . ", "."},
      {"éa", "Éa."},
  };
  for (const auto& c : cases) EXPECT_EQ(sentence(c.raw), c.sentence) << c.raw;
}

}  // namespace QUENLADE_FILE_ID
