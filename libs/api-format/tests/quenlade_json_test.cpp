// The native collection file: what export writes, and how import reads the format numbers.

#include "api_format/quenlade_json.hpp"

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "builders.hpp"

namespace QUENLADE_FILE_ID {

namespace tree = api_core::model::tree;
namespace qj = api_format::quenlade_json;
using format_test::headers;

// Revision, workspace and origin are set to values the exported file must not show, so a test on
// the output can tell that they were reset. The id is fixed because one test compares the whole
// text, while the random workspace could never match a literal.
tree::Collection bare() {
  tree::Collection c;
  c.id = *api_core::uuid::Uuid::parse("0b7d4a4e-7f3a-4c1e-9a52-3c4f1d2e5a6b");
  c.name = "Bare";
  c.revision = 9;
  c.workspace = api_core::uuid::Uuid::new_v4();
  c.origin = "server";
  return c;
}

// The comparison covers the whole text, so member order, indentation and explicit nulls are all
// part of the format. Revision 9 is written as 0, the workspace as the nil UUID and the origin as
// empty. With no disabled rows, the "disabled" member is not written at all.
TEST(NativeExport, WritesTheMembersInTheModelOrderPrettyPrinted) {
  const auto text = qj::export_text(bare());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, R"({
  "quenlade_collection": 2,
  "collection": {
    "format": 2,
    "id": "0b7d4a4e-7f3a-4c1e-9a52-3c4f1d2e5a6b",
    "name": "Bare",
    "description": null,
    "order": 0,
    "folders": [],
    "requests": [],
    "variables": [],
    "pre_request_script": null,
    "post_response_script": null,
    "revision": 0,
    "workspace": "00000000-0000-0000-0000-000000000000",
    "origin": "",
    "auth": {
      "type": "none"
    },
    "settings": {
      "type": "inherit"
    }
  }
})");
}

TEST(NativeExport, PutsDisabledRowsLastAndLeavesTheCallerCollectionAlone) {
  auto c = bare();
  c.disabled.push_back({api_core::http::message::DisabledKind::variable, "v", "1", 0});
  const auto before = c;
  const auto text = qj::export_text(c);
  ASSERT_TRUE(text.has_value());
  // Export resets fields on its way out, so this fails if it ever works on the caller's object
  // instead of a copy.
  EXPECT_EQ(c, before);
  const auto disabled = text->find("\"disabled\"");
  // This must come before the comparison below: npos is the largest value of its type and would
  // pass as greater than any position.
  ASSERT_NE(disabled, std::string::npos);
  EXPECT_GT(disabled, text->find("\"settings\""));
  // The closing bracket directly before the two closing braces shows that the array of disabled
  // rows is the last member of the collection.
  EXPECT_TRUE(text->ends_with("]\n  }\n}"));
}

TEST(NativeRoundTrip, ImportOfTheExportGivesTheStrippedCollection) {
  auto c = bare();
  c.description = "A shop";
  c.variables = {format_test::secret("token", "key-1"), format_test::text("base", "https://x")};
  c.auth = api_core::model::auth::Bearer{"literal"};
  auto f = format_test::folder("Orders");
  f.order = 1024;
  auto n = format_test::node("list", "https://ann:pw@api.example.com/orders");
  n.order = 2048;
  n.request.headers = headers({{"Authorization", "Bearer x"}, {"Accept", "*/*"}});
  n.pre_request_script = "pm.environment.set('a', 1)";
  f.requests.push_back(n);
  f.folders.push_back(format_test::folder("Empty"));
  c.folders.push_back(f);
  c.requests.push_back(format_test::node("ping", "{{base}}/ping"));

  const auto text = qj::export_text(c);
  ASSERT_TRUE(text.has_value());
  const auto back = qj::import(*text);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  auto expected = c;
  // The export is stripped, so the imported result is compared with a stripped copy of the input,
  // not with the input itself.
  qj::strip_collection(expected);
  EXPECT_EQ(*back, expected);
  // The comparison above would still hold if strip_collection kept the secret on both sides, so
  // the emptied value is also checked against a literal.
  EXPECT_EQ(back->variables[0], format_test::secret("token", ""));
}

// The key "quenlad_collection" is accepted when the main key is absent. A main key of the wrong
// type is refused even if the other one is valid, as the row with "2" and 2 shows. The number must
// be a non-negative integer, so 2.0, -1 and null count as no format, while a collection's own
// format given as the string "2" does not stop the read.
TEST(NativeImport, ReadsTheFormatNumbersAsTheFileSays) {
  const std::string collection1 = R"({"id":"0b7d4a4e-7f3a-4c1e-9a52-3c4f1d2e5a6b","name":"C","order":0})";
  const std::string with_format2 =
      R"({"format":2,"id":"0b7d4a4e-7f3a-4c1e-9a52-3c4f1d2e5a6b","name":"C","order":0})";
  const std::string no_format = "the file is not a Quenlade collection: it has no quenlade_collection format";
  // The placeholder is filled through fmt::runtime, since fmt cannot check a format string held in
  // a variable at compile time.
  const std::string newer = "This file was written by a newer Quenlade (format {}); this version reads up to format 2. Update Quenlade to open it.";
  struct Case {
    std::string text;
    // The value "?" stands for a refusal of which just the fixed beginning is checked.
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {R"({"quenlade_collection": 2, "collection": )" + with_format2 + "}", ""},
      {R"({"quenlad_collection": 1, "collection": )" + collection1 + "}", ""},
      {R"({"quenlade_collection": 1, "quenlad_collection": 2, "collection": )" + collection1 + "}", ""},
      {R"({"quenlade_collection": 1, "collection": )" + with_format2 + "}", ""},
      {R"({"quenlade_collection": 2, "collection": {"format":1,"id":"0b7d4a4e-7f3a-4c1e-9a52-3c4f1d2e5a6b","name":"C","order":0}})", ""},
      {R"({"quenlade_collection": 2, "collection": {"format":"2","id":"0b7d4a4e-7f3a-4c1e-9a52-3c4f1d2e5a6b","name":"C","order":0}})", ""},
      {R"({"quenlade_collection": "2", "quenlad_collection": 2, "collection": )" + collection1 + "}", no_format},
      {R"({"quenlade_collection": 2.0, "collection": )" + collection1 + "}", no_format},
      {R"({"quenlade_collection": -1, "collection": )" + collection1 + "}", no_format},
      {R"({"quenlade_collection": null, "collection": )" + collection1 + "}", no_format},
      {"[]", no_format},
      {"{}", no_format},
      {R"({"quenlade_collection": 2})", "the file is not a Quenlade collection: it has no collection"},
      {R"({"quenlade_collection": 3, "collection": )" + collection1 + "}", fmt::format(fmt::runtime(newer), 3)},
      {R"({"quenlade_collection": 2, "collection": {"format":5}})", fmt::format(fmt::runtime(newer), 5)},
      {R"({"quenlade_collection": 2, "collection": 7})", "?"},
      {R"({"quenlade_collection": 2, "collection": {"format":2}})", "?"},
      {R"({"quenlade_collection": 2} x)", "?"},
  };
  for (const auto& c : cases) {
    const auto read = qj::import(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(read.has_value()) << c.text << ": " << read.error().message();
      if (read) { EXPECT_EQ(read->name, "C"); }
      continue;
    }
    ASSERT_FALSE(read.has_value()) << c.text;
    if (c.error == "?") {
      EXPECT_TRUE(read.error().message().starts_with("the file is not a Quenlade collection: "))
          << read.error().message();
    } else {
      EXPECT_EQ(read.error().message(), c.error) << c.text;
    }
  }
}

// The stray word stands on the third line of the text. The column is left open, so the test does
// not depend on where exactly the parser stops.
TEST(NativeImport, NamesTheLineAndColumnOfBrokenText) {
  const auto read = qj::import("{\n  \"quenlade_collection\": 2,\n  oops\n}");
  ASSERT_FALSE(read.has_value());
  EXPECT_NE(read.error().message().find("at line 3 column"), std::string::npos)
      << read.error().message();
}

// Import strips as well, so a file not written by export cannot bring in secrets or server state.
// A secret variable becomes empty, whereas the basic password is replaced by the "[redacted]"
// marker and the user name stays.
TEST(NativeImport, StripsWhatTheFileCarried) {
  const auto read = qj::import(R"({"quenlade_collection": 2, "collection": {"format": 2,
      "id": "0b7d4a4e-7f3a-4c1e-9a52-3c4f1d2e5a6b", "name": "C", "order": 0, "origin": "o",
      "revision": 4, "variables": [["api", {"kind": "secret", "key": "k"}]],
      "auth": {"type": "basic", "username": "u", "password": "p"}}})");
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->origin, "");
  EXPECT_EQ(read->revision, 0u);
  EXPECT_EQ(read->variables.at(0), format_test::secret("api", ""));
  EXPECT_EQ(read->auth, api_core::model::auth::AuthConfig(api_core::model::auth::Basic{"u", "[redacted]"}));
}

}  // namespace
