// Insomnia exports as a user's own files carry them: one workspace written in both forms arrives
// whole, and what cannot arrive is named, never switched on, never pasted in as if it were ours.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fixture.hpp"
#include "api_format/depth.hpp"
#include "api_format/insomnia.hpp"
#include "builders.hpp"
#include "growth.hpp"

namespace QUENLADE_FILE_ID {

namespace ins = api_format::insomnia;
namespace tree = api_core::model::tree;
namespace auth = api_core::model::auth;
namespace msg = api_core::http::message;
namespace body = api_core::http::body;
namespace fs = std::filesystem;
using api_format::report::Outcome;
using api_format::report::UnsupportedFlag;
using format_test::headers;

std::string fixture(const std::string& name) { return format_test::fixture(name); }

// Resets the ids of a folder, its requests and all the folders below it, so that == compares
// content.
void clear_ids(tree::Folder& f) {
  f.id = {};
  for (auto& s : f.folders) clear_ids(s);
  for (auto& n : f.requests) n.id = {};
}

// Works on its own copy, so the imported collection keeps its ids.
tree::Collection without_ids(tree::Collection c) {
  c.id = {};
  for (auto& f : c.folders) clear_ids(f);
  for (auto& n : c.requests) n.id = {};
  return c;
}

body::Body text_body(std::string_view t) { return body::Bytes{std::vector<std::uint8_t>(t.begin(), t.end())}; }

// The id is cleared here as well, because the result is compared with a collection that went
// through without_ids.
tree::RequestNode request(std::string name, std::string url, bool post, std::int64_t order) {
  auto n = format_test::node(std::move(name), std::move(url));
  n.id = {};
  n.order = order;
  n.request.method = post ? api_core::http::method::Method::post() : api_core::http::method::Method::get();
  return n;
}

// The one workspace both fixture files describe.
tree::Collection shop() {
  // Written out by hand as the expected result, with empty ids. Sibling requests are 1024 apart in
  // order, starting from 0 in each folder.
  tree::Collection c;
  c.name = "Shop API";
  c.description = "Orders and carts";
  c.auth = auth::Inherit{};
  c.variables = {format_test::text("base", "https://api.example"), format_test::text("pw", "pw1")};

  auto orders = format_test::folder("Orders");
  orders.id = {};
  orders.description = "Order calls";
  orders.auth = auth::Basic{"ann", "{{pw}}"};
  orders.variables = {format_test::text("limit", "10"), format_test::text("region", "eu")};
  orders.pre_request_script = "console.log('folder');";
  auto off = request("Off", "{{base}}/orders", false, 0);
  // The source has a bearer block that is switched off. It must arrive as None, since Inherit
  // would send the folder's Basic credentials.
  off.auth = auth::None{};
  // The template tag stays in the header as written, and the report names it.
  off.request.headers = headers({{"X-Time", "{% now 'iso-8601', '' %}"}});
  auto token = request("Token", "{{base}}/me", false, 1024);
  token.auth = auth::Raw{"Token t0"};
  token.request.description = "Who am I";
  orders.requests = {off, token};
  c.folders = {orders};

  auto login = request("Login", "{{base}}/login", true, 0);
  // The value a b&c is form encoded to a+b%26c, but the braces of {{pw}} are left alone so that
  // the variable can still be filled in.
  login.request.body = text_body("user=a+b%26c&pass={{pw}}");
  login.request.headers = headers({{"Content-Type", "application/x-www-form-urlencoded"}});
  // A field switched off in the source is kept apart from the body, so it is neither sent nor
  // lost; this is why the report does not mention it. The file field of Upload is treated the same
  // way.
  login.request.disabled = {{msg::DisabledKind::form, "debug", "1", 1}};
  login.pre_request_script = "pm.environment.set('x', '1');";
  auto upload = request("Upload", "{{base}}/files", true, 1024);
  upload.request.body = body::Multipart{{{"file", body::File{"/tmp/a.txt"}}, {"note", body::Text{"hi"}}}};
  upload.request.disabled = {{msg::DisabledKind::file, "old", "/tmp/b.txt", 1}};
  c.requests = {login, upload};
  return c;
}

// Both forms must give the same collection and the same notes in the same order; just the format
// number differs. A change to one reader that the other does not follow fails here.
TEST(InsomniaSources, EveryItemArrivesOrIsNamed) {
  const std::vector<UnsupportedFlag> notes = {
      {"{% now 'iso-8601', '' %}", "an Insomnia template tag this build does not evaluate was left as written",
       Outcome::Approximated},
      {"folder Orders: after-response script",
       "written for Insomnia's script API, which this build does not run, so it was not carried", Outcome::Lost},
      {"Off: authentication",
       "a bearer block switched off in the export was imported as none; its settings were not carried",
       Outcome::Approximated},
      {"Upload: after-response script",
       "written for Insomnia's script API, which this build does not run, so it was not carried", Outcome::Lost},
      {"environment", "Base Environment became base variables, not a switchable environment", Outcome::Approximated},
      {"cookie_jar", "the 2 cookies of Default Jar are not carried by this import", Outcome::Lost},
  };
  struct Case {
    const char* file;
    std::uint64_t format;
  };
  for (const auto& c : {Case{"insomnia/resources.json", 4}, Case{"insomnia/collection.yaml", 5}}) {
    SCOPED_TRACE(c.file);
    auto imported = ins::import(fixture(c.file));
    ASSERT_TRUE(imported.has_value()) << imported.error();
    EXPECT_EQ(imported->export_format, c.format);
    // Ids are removed before comparing, as the expected collection has none.
    const auto got = without_ids(imported->imported.collection);
    const auto want = shop();
    // Compared part by part first, so a failure says where.
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.description, want.description);
    EXPECT_EQ(got.auth, want.auth);
    EXPECT_EQ(got.variables, want.variables);
    // Stops the test before folders[0] is read.
    ASSERT_EQ(got.folders.size(), 1u);
    EXPECT_EQ(got.folders[0].auth, want.folders[0].auth);
    EXPECT_EQ(got.folders[0].variables, want.folders[0].variables);
    EXPECT_EQ(got.folders[0].requests, want.folders[0].requests);
    EXPECT_EQ(got.requests, want.requests);
    // Also covers what the lines above leave out, such as the folder's description and its script.
    EXPECT_EQ(got, want);
    EXPECT_EQ(imported->imported.report, notes);
    EXPECT_TRUE(imported->imported.secrets.empty());
  }
}

// No credential the source switched off is switched on, and none reaches another scheme: a
// switched-off or unknown block below a folder with credentials sends nothing rather than
// inheriting the folder's.
TEST(InsomniaSources, NoCredentialIsSwitchedOnOrSentUnderAnotherScheme) {
  struct Case {
    const char* block;
    auth::AuthConfig expected;
  };
  // The asap and oauth2 blocks are not switched off, but they too end as None here. The empty
  // block sets nothing, so it alone inherits the folder's Basic credentials.
  const Case cases[] = {
      {R"({"type": "bearer", "token": "t", "disabled": true})", auth::None{}},
      {R"({"type": "apikey", "key": "k", "value": "v", "disabled": true})", auth::None{}},
      {R"({"type": "asap", "issuer": "i"})", auth::None{}},
      {R"({"type": "oauth2", "clientId": "c"})", auth::None{}},
      {R"({"type": "none", "disabled": true})", auth::None{}},
      {R"({})", auth::Inherit{}},
  };
  for (const auto& c : cases) {
    // Doubled braces are fmt escapes for single ones, and the lone {} at the end takes the block
    // under test, whose own braces need no escaping because it is an argument. There is no
    // workspace and F names no parent, yet F must still arrive at the top level.
    const auto text = fmt::format(R"({{"resources": [
        {{"_id": "f", "_type": "request_group", "name": "F", "authentication": {{"type": "basic", "username": "u", "password": "p"}}}},
        {{"_id": "r", "_type": "request", "parentId": "f", "name": "R", "method": "GET", "url": "u", "authentication": {}}}]}})",
                                  c.block);
    auto imported = ins::import(text);
    ASSERT_TRUE(imported.has_value()) << imported.error();
    const auto& f = imported->imported.collection.folders.at(0);
    // Checked in every case, so that a request's block is seen not to change its folder's
    // credentials.
    EXPECT_EQ(f.auth, auth::AuthConfig(auth::Basic{"u", "p"})) << c.block;
    EXPECT_EQ(f.requests.at(0).auth, c.expected) << c.block;
  }
}

// Settings the model holds nowhere are named with their owner; a workspace block switched off
// leaves the collection without authentication.
TEST(InsomniaSources, NamesFolderHeadersAndASwitchedOffWorkspaceBlock) {
  // The request group has headers and the workspace has a switched-off bearer block; each must
  // give a note with its owner's name.
  auto imported = ins::import(R"({"resources": [
      {"_id": "w", "_type": "workspace", "name": "W", "authentication": {"type": "bearer", "token": "t", "disabled": true}},
      {"_id": "f", "_type": "request_group", "parentId": "w", "name": "F", "headers": [{"name": "X-Team", "value": "a"}]},
      {"_id": "j", "_type": "cookie_jar", "parentId": "w", "name": "Jar", "cookies": []}]})");
  ASSERT_TRUE(imported.has_value()) << imported.error();
  EXPECT_EQ(imported->imported.collection.auth, auth::AuthConfig(auth::None{}));
  EXPECT_EQ(imported->imported.collection.name, "W");
  // An empty cookie jar loses nothing and is not named.
  const std::vector<UnsupportedFlag> notes = {
      {"folder F", "its headers are not carried by this import; set them on the requests below it", Outcome::Lost},
      {"workspace: authentication",
       "a bearer block switched off in the export was imported as none; its settings were not carried",
       Outcome::Approximated},
  };
  EXPECT_EQ(imported->imported.report, notes);
}

// A parent chain far past the folder depth imports in linear time: requests and folders are
// matched by identity through an index, and the chain comes to the top level in pieces no deeper
// than the cap. (bench_import times the 50,000-deep chain.)
std::string parent_chain(int length) {
  std::string resources;
  resources.reserve(static_cast<std::size_t>(length) * 96);
  for (int i = 0; i < length; ++i) {
    resources += fmt::format(R"({{"_id": "f{}", "_type": "request_group", "parentId": "f{}", "name": "F{}"}},)", i, i - 1, i);
    if (i % 1000 == 0)
      resources += fmt::format(R"({{"_id": "r{}", "_type": "request", "parentId": "f{}", "method": "GET", "url": "u"}},)", i, i);
  }
  resources.pop_back();
  return R"({"resources": [)" + resources + "]}";
}

TEST(InsomniaSources, LongParentChainImportsInLinearTime) {
  bool all_imported = true;
  // Compares chains of 1,000 and 4,000 folders. The flag makes sure that the time measured is that
  // of imports that succeeded.
  const double ratio = format_test::growth_ratio(
      parent_chain, [&](const std::string& text) { all_imported = all_imported && ins::import(text).has_value(); },
      1000);
  EXPECT_TRUE(all_imported);
  EXPECT_LT(ratio, format_test::kLinearGrowthBound);

  constexpr int kChain = 4000;
  auto imported = ins::import(parent_chain(kChain));
  ASSERT_TRUE(imported.has_value()) << imported.error();
  const auto& c = imported->imported.collection;
  // Without the cutting, this chain would be 4,000 folders deep.
  EXPECT_LE(api_format::folder_depth(c), ins::kMaxFolderDepth + 1);
  std::size_t folders = 0, requests = c.requests.size();
  // Walks the folders with a list of its own instead of recursion. The pointers stay valid because
  // the collection is not changed meanwhile.
  std::vector<const tree::Folder*> pending;
  for (const auto& f : c.folders) pending.push_back(&f);
  while (!pending.empty()) {
    const auto* f = pending.back();
    pending.pop_back();
    ++folders;
    requests += f->requests.size();
    for (const auto& s : f->folders) pending.push_back(&s);
  }
  // Cutting the chain into pieces must neither drop a folder nor count one twice.
  EXPECT_EQ(folders, static_cast<std::size_t>(kChain));
  // For 4,000 folders these are r0, r1000, r2000 and r3000, so four.
  EXPECT_EQ(requests, static_cast<std::size_t>(kChain / 1000));
  // Every request stays in its folder, even where the chain was cut, and none falls to the top
  // level.
  EXPECT_TRUE(c.requests.empty());
}

}  // namespace
