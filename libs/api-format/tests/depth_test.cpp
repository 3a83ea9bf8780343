// The folder depth every importer holds to: a collection the native document reader could not
// read back is refused at import, naming its depth; one at the limit is handed on.

#include "api_format/depth.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "api_core/json/document.hpp"
#include "api_format/bru.hpp"
#include "api_format/har.hpp"
#include "api_format/http.hpp"
#include "api_format/insomnia.hpp"
#include "api_format/postman.hpp"
#include "builders.hpp"

namespace QUENLADE_FILE_ID {

namespace tree = api_core::model::tree;
using Imported = std::expected<tree::Collection, std::string>;

constexpr std::size_t kLimit = tree::kMaxFolderDepth;

std::string too_deep(std::size_t depth) {
  return fmt::format("the collection's folders nest {} levels deep, more than the 40 levels a collection can hold", depth);
}

tree::Collection chain(std::size_t depth) {
  tree::Collection c;
  std::vector<tree::Folder>* level = &c.folders;
  for (std::size_t i = 0; i < depth; ++i) {
    level->push_back(format_test::folder(fmt::format("f{}", i)));
    level = &level->back().folders;
  }
  return c;
}

// A Postman collection whose folders nest `depth` deep with one request in the innermost.
std::string postman(std::size_t depth) {
  std::string items = R"([{"name": "r", "request": {"method": "GET", "url": "https://x/"}}])";
  for (std::size_t i = depth; i > 0; --i) items = fmt::format(R"([{{"name": "f{}", "item": {}}}])", i, items);
  return R"({"info": {"name": "deep"}, "item": )" + items + "}";
}

// An Insomnia resource list of `depth` nested request groups with a request in the innermost.
std::string insomnia(std::size_t depth) {
  std::string resources;
  for (std::size_t i = 0; i < depth; ++i)
    resources += fmt::format(R"({{"_id": "f{}", "_type": "request_group", "parentId": "f{}", "name": "F{}"}},)", i,
                             i == 0 ? std::string("wrk") : fmt::format("{}", i - 1), i);
  resources += fmt::format(R"({{"_type": "request", "parentId": "f{}", "method": "GET", "url": "u"}})", depth - 1);
  return R"({"resources": [)" + resources + "]}";
}

template <typename Result>
Imported collection_of(std::expected<Result, std::string> r) {
  if (!r) return std::unexpected(r.error());
  if constexpr (requires { r->collection; }) return std::move(r->collection);
  else return std::move(r->imported.collection);
}

TEST(ImportDepth, CountsFolderLevels) {
  EXPECT_EQ(api_format::folder_depth(chain(0)), 0u);
  EXPECT_EQ(api_format::folder_depth(chain(1)), 1u);
  auto wide = chain(3);
  wide.folders.push_back(format_test::folder("beside"));
  EXPECT_EQ(api_format::folder_depth(wide), 3u);
  EXPECT_TRUE(api_format::check_depth(chain(kLimit)));
  EXPECT_EQ(api_format::check_depth(chain(kLimit + 1)).error(), too_deep(kLimit + 1));
}

// Every collection importer, fed a source at the limit and past it: what it hands on never
// nests deeper than the native reader takes. The formats that cap their own nesting lower
// (Insomnia) or hold no folders of their own (HAR, .http) stay inside it by themselves.
TEST(ImportDepth, EveryImporterRefusesOrStaysWithinTheLimit) {
  struct Case {
    std::string name;
    std::function<Imported()> run;
    std::string error;  // empty: imported
  };
  const Case cases[] = {
      {"postman at the limit", [] { return collection_of(api_format::postman::import_any(postman(kLimit))); }, ""},
      {"postman past the limit", [] { return collection_of(api_format::postman::import_any(postman(kLimit + 1))); },
       too_deep(kLimit + 1)},
      {"postman far past the limit", [] { return collection_of(api_format::postman::import_any(postman(60))); }, too_deep(60)},
      {"insomnia chain past the limit", [] { return collection_of(api_format::insomnia::import(insomnia(kLimit + 5))); }, ""},
      {"bruno files at and past the limit",
       [] {
         std::string at, past;
         for (std::size_t i = 0; i < kLimit; ++i) at += fmt::format("f{}/", i);
         past = at + "deeper/";
         auto r = api_format::bru::import_files({{at + "a.bru", "get {\n  url: u\n}"}, {past + "b.bru", "get {\n  url: u\n}"}});
         // The file past the limit alone is left out, and named.
         EXPECT_EQ(r.report, (api_format::report::Report{{past + "b.bru",
                                                          "nested more than 40 folders deep, more than a collection can hold, so it was not imported",
                                                          api_format::report::Outcome::Lost}}));
         EXPECT_EQ(api_format::folder_depth(r.collection), kLimit);
         return Imported(std::move(r.collection));
       },
       ""},
      {"har", [] { return collection_of(api_format::har::import_with_report(R"({"log": {"entries": [{"request": {"url": "u"}}]}})")); }, ""},
      {".http", [] { return collection_of(api_format::http::import("GET https://x/\n")); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = c.run();
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_LE(api_format::folder_depth(*got), kLimit);
    EXPECT_TRUE(api_core::json::from_text<tree::Collection>(api_core::json::to_compact(*got).value()).has_value());
  }
}

}  // namespace
