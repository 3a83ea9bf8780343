// A collection's tree read a page of rows at a time, as the sidebar draws it: the pages laid end
// to end are the whole tree in the order it is shown, and the command answers them with the
// revision they were read at.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_app/commands/tree_rows.hpp"
#include "store_app.hpp"

namespace QUENLADE_FILE_ID {

namespace collections = api_app::commands::collections;
using command_test::StoreApp;
using nlohmann::json;

constexpr std::string_view kFolderA = "a0000000-0000-4000-8000-000000000001";
constexpr std::string_view kFolderB = "b0000000-0000-4000-8000-000000000002";

// Stored out of order: the rows come by order, then by name, folders before requests, each
// request followed by its examples; items that are not nodes are left out.
const std::string kDocument = fmt::format(R"({{
  "id": "c0000000-0000-4000-8000-000000000000", "name": "Shop",
  "folders": [
    {{"id": "{b}", "name": "Billing", "order": 2048, "requests": [
      {{"id": "r3", "name": "Pay", "order": 1, "request": {{"method": "POST", "url": "/pay"}},
        "protocol": {{"protocol": "graphql", "query": "{{x}}"}}}}]}},
    {{"id": "{a}", "name": "Accounts", "order": 1024, "folders": [
      {{"id": "f1", "name": "Deep", "order": 0}}], "requests": [
      {{"id": "r2", "name": "Zed", "order": 5, "request": {{"method": "GET", "url": "/z"}}}},
      {{"id": "r1", "name": "Get", "order": 5, "request": {{"method": "GET", "url": "/a"}},
        "examples": [{{"id": "e1", "name": "ok"}}, 7]}}]}},
    "not a node"],
  "requests": [{{"id": "r4", "name": "Ping", "request": {{"method": "HEAD", "url": "/"}},
                 "protocol": ["websocket", {{}}]}}]
}})",
                                          fmt::arg("a", kFolderA), fmt::arg("b", kFolderB));

// "kind id parent depth index/siblings" of each row.
std::vector<std::string> shape(const std::string& rows) {
  std::vector<std::string> out;
  for (const json& r : json::parse(rows)) {
    out.push_back(fmt::format("{} {} {} {} {}/{}", r["kind"].get<std::string>(),
                              r["id"].get<std::string>(),
                              r["parent_id"].is_null() ? "-" : r["parent_id"].get<std::string>(),
                              r["depth"].get<int>(), r["index"].get<int>(),
                              r["siblings"].get<int>()));
  }
  return out;
}

TEST(TreeRows, TheWholeTreeInTheSidebarsOrderAndEveryPageASliceOfIt) {
  auto whole = collections::tree_rows(kDocument, std::nullopt, 0, collections::kMaxTreeRows);
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->more);
  const std::vector<std::string> expected = {
      fmt::format("folder {} - 1 0/2", kFolderA),
      fmt::format("folder f1 {} 2 0/1", kFolderA),
      fmt::format("request r1 {} 2 0/2", kFolderA),
      "example e1 r1 3 0/1",
      fmt::format("request r2 {} 2 1/2", kFolderA),
      fmt::format("folder {} - 1 1/2", kFolderB),
      fmt::format("request r3 {} 2 0/1", kFolderB),
      "request r4 - 1 0/1",
  };
  EXPECT_EQ(shape(whole->rows), expected);

  const json rows = json::parse(whole->rows);
  EXPECT_EQ(rows[2], json({{"kind", "request"}, {"id", "r1"}, {"parent_id", kFolderA},
                           {"depth", 2}, {"index", 0}, {"siblings", 2}, {"name", "Get"},
                           {"method", "GET"}, {"url", "/a"}, {"protocol", nullptr}}));
  EXPECT_EQ(rows[6]["protocol"], "graphql");
  EXPECT_EQ(rows[7]["protocol"], "websocket");
  EXPECT_EQ(rows[0]["method"], "");

  // Pages of three laid end to end; the last says nothing follows.
  std::vector<std::string> paged;
  for (std::uint64_t offset = 0;; offset += 3) {
    auto page = collections::tree_rows(kDocument, std::nullopt, offset, 3);
    ASSERT_TRUE(page);
    for (auto& r : shape(page->rows)) paged.push_back(std::move(r));
    if (!page->more) break;
    ASSERT_LT(offset, 9u);
  }
  EXPECT_EQ(paged, expected);
  // A page that ends exactly at the last row has nothing more.
  auto last = collections::tree_rows(kDocument, std::nullopt, 5, 3);
  ASSERT_TRUE(last);
  EXPECT_FALSE(last->more);
  auto beyond = collections::tree_rows(kDocument, std::nullopt, 40, 3);
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->rows, "[]");
}

TEST(TreeRows, AFoldersRowsStartBelowIt) {
  auto below = collections::tree_rows(
      kDocument, api_core::uuid::Uuid::parse(kFolderA).value(), 1, collections::kMaxTreeRows);
  ASSERT_TRUE(below);
  EXPECT_EQ(shape(below->rows),
            (std::vector<std::string>{fmt::format("request r1 {} 2 0/2", kFolderA),
                                      "example e1 r1 3 0/1",
                                      fmt::format("request r2 {} 2 1/2", kFolderA)}));
  auto none = collections::tree_rows(
      kDocument, api_core::uuid::Uuid::parse("d0000000-0000-4000-8000-000000000009").value(), 0, 9);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), collections::TreeRowsFailure::no_parent);
  for (std::string_view broken : {"", "[1,2]", R"({"folders": [)"}) {
    auto read = collections::tree_rows(broken, std::nullopt, 0, 9);
    ASSERT_FALSE(read) << broken;
    EXPECT_EQ(read.error(), collections::TreeRowsFailure::unreadable) << broken;
  }
}

// An index is kept for the stored row and revision it was read at, and the least recently used
// go once the kept ones are over the budget; the newest stays whatever its size.
TEST(TreeRows, TheCacheAnswersOnlyTheStampItWasGivenWithinItsBudget) {
  auto index = std::make_shared<const collections::TreeIndex>(collections::tree_index(kDocument).value());
  collections::TreeRowsCache cache(index->size() * 2);
  cache.keep("w", "a", {3, 10}, index);
  EXPECT_EQ(cache.find("w", "a", {3, 10}), index);
  EXPECT_EQ(cache.find("w", "a", {3, 11}), nullptr);
  EXPECT_EQ(cache.find("w", "a", {4, 10}), nullptr);
  EXPECT_EQ(cache.find("v", "a", {3, 10}), nullptr);
  cache.keep("w", "b", {1, 1}, index);
  EXPECT_NE(cache.find("w", "a", {3, 10}), nullptr);
  cache.keep("w", "c", {1, 1}, index);
  EXPECT_EQ(cache.find("w", "b", {1, 1}), nullptr);
  EXPECT_NE(cache.find("w", "a", {3, 10}), nullptr);
  EXPECT_NE(cache.find("w", "c", {1, 1}), nullptr);
  collections::TreeRowsCache small(1);
  small.keep("w", "a", {1, 1}, index);
  EXPECT_NE(small.find("w", "a", {1, 1}), nullptr);
}

// An index saved for the next start reads back to the same pages, only for the row and revision
// it was saved with; a file cut short or changed is no index.
TEST(TreeRows, ASavedIndexReadsBackForItsStampAlone) {
  const auto index = collections::tree_index(kDocument).value();
  const std::string bytes = index.saved(7, 3);
  auto back = collections::TreeIndex::from_saved(bytes, 7, 3);
  ASSERT_TRUE(back);
  const auto folder = api_core::uuid::Uuid::parse(kFolderA).value();
  for (const std::optional<api_core::uuid::Uuid>& parent : {std::optional<api_core::uuid::Uuid>(), std::optional(folder)}) {
    for (std::uint64_t offset : {0u, 2u, 7u}) {
      EXPECT_EQ(back->page(parent, offset, 3)->rows, index.page(parent, offset, 3)->rows);
      EXPECT_EQ(back->page(parent, offset, 3)->more, index.page(parent, offset, 3)->more);
    }
  }
  EXPECT_FALSE(collections::TreeIndex::from_saved(bytes, 7, 4));
  EXPECT_FALSE(collections::TreeIndex::from_saved(bytes, 8, 3));
  for (std::size_t cut : {std::size_t{0}, std::size_t{10}, bytes.size() / 2, bytes.size() - 1})
    EXPECT_FALSE(collections::TreeIndex::from_saved(std::string_view(bytes).substr(0, cut), 7, 3)) << cut;
  EXPECT_FALSE(collections::TreeIndex::from_saved(bytes + "x", 7, 3));
  EXPECT_FALSE(collections::TreeIndex::from_saved(std::string(bytes.size(), '\xff'), 7, 3));
}

TEST(TreeRows, TheCommandAnswersAPageWithTheRevisionItWasReadAt) {
  StoreApp s;
  const json made = s.ok("collection_create", {{"name", "Orders"}});
  const std::string id = made["collection"]["id"].get<std::string>();
  const json folder = s.ok("node_create", {{"collection_id", id},
                                           {"revision", 1},
                                           {"parent_id", nullptr},
                                           {"kind", "folder"},
                                           {"name", "Open"},
                                           {"protocol", nullptr}});
  const std::string folder_id = folder["node_id"].get<std::string>();
  s.ok("node_create", {{"collection_id", id},
                       {"revision", 2},
                       {"parent_id", folder_id},
                       {"kind", "request"},
                       {"name", "List"},
                       {"protocol", nullptr}});

  const json page = s.ok("collection_rows", {{"id", id}, {"limit", 1}});
  EXPECT_EQ(page["collection_id"], id);
  EXPECT_EQ(page["revision"], 3);
  EXPECT_TRUE(page["parent_id"].is_null());
  ASSERT_EQ(page["rows"].size(), 1u);
  EXPECT_EQ(page["rows"][0]["name"], "Open");
  EXPECT_EQ(page["more"], true);
  const json below = s.ok("collection_rows", {{"id", id}, {"parent_id", folder_id}, {"limit", 10}});
  EXPECT_EQ(below["parent_id"], folder_id);
  ASSERT_EQ(below["rows"].size(), 1u);
  EXPECT_EQ(below["rows"][0]["name"], "List");
  EXPECT_EQ(below["rows"][0]["method"], "GET");
  EXPECT_EQ(below["more"], false);
  // The rows are read again once the collection has changed, not taken from the last reading.
  s.ok("node_create", {{"collection_id", id},
                       {"revision", 3},
                       {"parent_id", folder_id},
                       {"kind", "request"},
                       {"name", "Close"},
                       {"protocol", nullptr}});
  const json changed = s.ok("collection_rows", {{"id", id}, {"parent_id", folder_id}, {"limit", 10}});
  EXPECT_EQ(changed["revision"], 4);
  ASSERT_EQ(changed["rows"].size(), 2u);
  EXPECT_EQ(changed["rows"][0]["name"], "List");
  EXPECT_EQ(changed["rows"][1]["name"], "Close");

  struct Refusal {
    json args;
    std::string_view kind;
    std::string_view message;
  };
  const Refusal refusals[] = {
      {{{"id", id}, {"limit", 0}}, "invalid", "A page of rows holds from 1 to 5000 rows."},
      {{{"id", id}, {"limit", 5001}}, "invalid", "A page of rows holds from 1 to 5000 rows."},
      {{{"id", "00000000-0000-4000-8000-0000000000aa"}, {"limit", 5}}, "not_found", ""},
      {{{"id", id}, {"parent_id", id}, {"limit", 5}}, "not_found", ""},
  };
  for (const Refusal& r : refusals) {
    const json failure = json::parse(s.fails("collection_rows", r.args));
    EXPECT_EQ(failure["kind"], r.kind) << r.args.dump();
    if (!r.message.empty()) {
      EXPECT_EQ(failure["message"], r.message) << r.args.dump();
    }
  }
}

}  // namespace QUENLADE_FILE_ID
