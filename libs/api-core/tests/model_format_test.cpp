// The format check and the upgrade of older collection documents.

#include <gtest/gtest.h>

#include "api_core/json/document.hpp"
#include "api_core/model/format.hpp"

namespace QUENLADE_FILE_ID {

namespace json = api_core::json;
namespace format = api_core::model::format;

// Takes the parsed value without looking at the error, so the literals passed in must be valid
// JSON.
nlohmann::json parse(std::string_view text) { return json::parse_value(text).value(); }

TEST(FormatCheck, RefusesNewerDocumentsNamingThem) {
  struct Case {
    const char* document;
    const char* message;
  };
  // The name goes into the message only when it is text. The third case has the number 5 as its
  // name and gets the same wording as the second, which has no name at all.
  const Case cases[] = {
      {R"({"format":3,"name":"Orders"})",
       "Collection Orders was written by a newer Quenlade (format 3); this version reads up to "
       "format 2. Update Quenlade to open it."},
      {R"({"format":7})",
       "This collection was written by a newer Quenlade (format 7); this version reads up to "
       "format 2. Update Quenlade to open it."},
      {R"({"format":7,"name":5})",
       "This collection was written by a newer Quenlade (format 7); this version reads up to "
       "format 2. Update Quenlade to open it."},
  };
  for (const auto& c : cases) {
    auto document = parse(c.document);
    // upgrade edits the document it is handed, so a copy taken first is what shows that a refusal
    // leaves it unchanged.
    const auto before = document;
    auto result = format::upgrade(document);
    ASSERT_FALSE(result) << c.document;
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_EQ(document, before);
  }
}

TEST(FormatCheck, DocumentsWithoutAUsableNumberAreFormatOne) {
  const char* ones[] = {"{}", R"({"format":0})", R"({"format":-1})", R"({"format":1.5})",
                        R"({"format":2.0})", R"({"format":"3"})", R"({"format":null})", "[]"};
  // An integer 0 is handed back as 0. An absent member, -1, a string, null and a root that is no
  // object all count as 1, and so does 2.0, because a floating-point number is not taken for an
  // integer.
  for (const char* text : ones) {
    const auto expected = std::string_view(text) == R"({"format":0})" ? 0u : 1u;
    EXPECT_EQ(format::check(parse(text)).value(), expected) << text;
  }
  EXPECT_EQ(format::check(parse(R"({"format":2})")).value(), 2u);
}

TEST(FormatUpgrade, FillsOldResponsesInEveryFolder) {
  // Old responses sit at the root, in a sibling folder and three folders deep. The text and the
  // numbers in places meant for objects must not stop the walk.
  auto document = parse(R"({
    "name": "c",
    "requests": [{"examples": [{"response": {"timing": {"total": [0, 0]},
                                            "redirect_chain": [{"status": 301}, {"url": null}, 5]}}]}],
    "folders": [
      {"folders": [{"folders": [{"requests": [{"examples": [{"response": {"timing": {}}}]}]}]}]},
      "not a folder",
      {"requests": [{"examples": [{"response": {"timing": {"marks": [1]}}}, {"response": 7}]}]}
    ]
  })");
  ASSERT_TRUE(format::upgrade(document));
  EXPECT_EQ(document["format"], 2);
  const auto& response = document["requests"][0]["examples"][0]["response"];
  EXPECT_EQ(response["timing"]["marks"], nlohmann::json::array());
  // A default goes in only where the member is absent: the first hop gains both members, the
  // second keeps its null url and gains a method, and the bare 5 is passed over.
  EXPECT_EQ(response["redirect_chain"][0]["url"], "");
  EXPECT_EQ(response["redirect_chain"][0]["method"], "");
  EXPECT_TRUE(response["redirect_chain"][1]["url"].is_null());
  EXPECT_EQ(response["redirect_chain"][1]["method"], "");
  EXPECT_EQ(response["redirect_chain"][2], 5);
  const auto& deep = document["folders"][0]["folders"][0]["folders"][0]["requests"][0];
  EXPECT_EQ(deep["examples"][0]["response"]["timing"]["marks"], nlohmann::json::array());
  EXPECT_EQ(document["folders"][1], "not a folder");
  // Marks that are already there are kept, not reset to an empty array.
  EXPECT_EQ(document["folders"][2]["requests"][0]["examples"][0]["response"]["timing"]["marks"],
            nlohmann::json::array({1}));

  // Running it again changes nothing; a document of format 2 runs no step.
  const auto once = document;
  ASSERT_TRUE(format::upgrade(document));
  EXPECT_EQ(document, once);
  // The timing lacks marks, yet stays that way: the format number decides whether the step runs,
  // not the content.
  auto current = parse(R"({"format":2,"requests":[{"examples":[{"response":{"timing":{}}}]}]})");
  ASSERT_TRUE(format::upgrade(current));
  EXPECT_FALSE(current["requests"][0]["examples"][0]["response"]["timing"].contains("marks"));
}

}  // namespace
