// Files as people publish them, one small fixture a fault that real collections showed: each
// request must come across as the tool it came from sends it, and what cannot must be named.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "api_core/model/assertion.hpp"
#include "api_format/bru.hpp"
#include "api_format/har.hpp"
#include "api_format/http.hpp"
#include "api_format/insomnia.hpp"
#include "api_format/postman.hpp"
#include "api_format/snippet.hpp"
#include "builders.hpp"
#include "fixture.hpp"

namespace QUENLADE_FILE_ID {

namespace tree = api_core::model::tree;
namespace settings = api_core::model::settings;
namespace body = api_core::http::body;
namespace assertion = api_core::model::assertion;
using api_format::report::Outcome;
using api_format::report::Report;
using format_test::headers;

// The search follows the order requests_in_order gives, so with a repeated name the first node
// wins. A miss records a test failure and hands back an empty node, so the calling check runs on
// and its later expectations fail too instead of ending the program.
const tree::RequestNode& named(const tree::Collection& c, std::string_view name) {
  for (const auto* node : c.requests_in_order())
    if (node->name == name) return *node;
  ADD_FAILURE() << "no request " << name;
  // Static, because the function returns a reference: a local node would be gone by the time the
  // caller reads it.
  static const tree::RequestNode none;
  return none;
}

std::string text_of(const body::Body& b) { return b.to_text(); }

// The flag matches by substring and the outcome exactly, since a flag may carry a request name or
// a path before the part a check cares about. A note with the right flag but another outcome does
// not count.
bool noted(const Report& report, std::string_view flag, Outcome outcome) {
  return std::ranges::any_of(report, [&](const auto& n) { return n.flag.find(flag) != std::string::npos && n.outcome == outcome; });
}

// The notes, one a line, for a failure's message.
std::string listing(const Report& report) {
  std::string out;
  for (const auto& n : report) out += n.flag + " (" + n.reason + ")\n";
  return out;
}

// The reason of the one note whose flag is `flag`; empty when there is none.
std::string reason_of(const Report& report, std::string_view flag) {
  // Unlike noted, this compares the whole flag. The result is empty both for a missing note and
  // for a note with an empty reason, so a check for some text in it also proves that the note
  // exists.
  const auto it = std::ranges::find_if(report, [&](const auto& n) { return n.flag == flag; });
  return it == report.end() ? std::string() : it->reason;
}

// The shape that every importer's result is brought to, so that one check signature serves all
// rows. Both members are held by value and do not depend on the importer's own result type.
struct Imported {
  tree::Collection collection;
  Report report;
};

Imported postman(const std::string& file) {
  auto got = api_format::postman::import_any(format_test::fixture(file));
  EXPECT_TRUE(got.has_value());
  return {got->collection, got->report};
}

// Bruno keeps a collection as a folder of files, so the importer gets a path rather than one
// fixture. The streamed error is evaluated only when the expectation fails, which is the only time
// the result holds one.
Imported bruno(const std::string& folder) {
  auto got = api_format::bru::import_dir(format_test::data_path(folder));
  EXPECT_TRUE(got.has_value()) << got.error();
  return {got->collection, got->report};
}

// This importer nests the collection and report one level deeper, under imported.
Imported insomnia(const std::string& file) {
  auto got = api_format::insomnia::import(format_test::fixture(file));
  EXPECT_TRUE(got.has_value());
  return {got->imported.collection, got->imported.report};
}

// One row of the table. The import is stored as a function rather than a finished result, so it
// runs inside the loop, under the trace that names its row.
struct Case {
  const char* item;
  std::function<Imported()> import;
  std::function<void(const Imported&)> check;
};

// Rows that share a fixture import it afresh and look at different requests in it. A failed ASSERT
// inside a check returns from that lambda alone, so the rows after it still run.
TEST(RealFiles, EachRequestArrivesAsItsToolSendsItOrIsNamed) {
  const Case cases[] = {
      {"a Postman raw body gets the type of its language unless the request names one",
       [] { return postman("real/postman-raw-language.json"); },
       [](const Imported& i) {
         // The header list is compared whole, so this also proves that the derived type is added
         // once and that nothing else is sent.
         EXPECT_EQ(named(i.collection, "json").request.headers, headers({{"Content-Type", "application/json"}}));
         EXPECT_EQ(named(i.collection, "xml").request.headers, headers({{"Content-Type", "application/xml"}}));
         // A type set by the request wins over the body's language and keeps its lower-case name;
         // a second Content-Type would make the lists differ.
         EXPECT_EQ(named(i.collection, "own type").request.headers, headers({{"content-type", "application/vnd.api+json"}}));
         // The report covers the whole file, so the proxied request that the next row reads must
         // come across without a note as well.
         EXPECT_TRUE(i.report.empty());
       }},
      {"a Postman request's proxy block becomes its proxy setting",
       [] { return postman("real/postman-raw-language.json"); },
       [](const Imported& i) {
         EXPECT_EQ(named(i.collection, "proxied").settings.own().proxy, "http://proxy.local:3128");
       }},
      {"Bruno query parameters the URL already holds are sent once",
       [] { return bruno("real/bruno-query"); },
       [](const Imported& i) {
         const auto& r = named(i.collection, "search").request;
         EXPECT_EQ(r.url, "{{base}}/search?q=a&_pe=1");
         // The size is asserted first because the next line indexes the list.
         ASSERT_EQ(r.disabled.size(), 1u);
         // The URL holds q at position 0 and _pe at position 1, so index 2 puts the disabled row
         // right after both.
         EXPECT_EQ(r.disabled[0].index, 2u);
       }},
      {"Bruno's formUrlEncoded mode sends its form block, not the first body block",
       [] { return bruno("real/bruno-query"); },
       [](const Imported& i) {
         const auto& r = named(i.collection, "form").request;
         EXPECT_EQ(text_of(r.body), "a=1&b=two");
         EXPECT_EQ(r.headers, headers({{"Content-Type", "application/x-www-form-urlencoded"}}));
       }},
      {"Bruno's body mode none sends no body, whatever block is left in the file",
       [] { return bruno("real/bruno-query"); },
       [](const Imported& i) {
         const auto& r = named(i.collection, "remove").request;
         // The leftover block must leave no trace: no body, no Content-Type derived from it, and
         // no note about the file it mentions, since nothing of it is sent.
         EXPECT_EQ(r.body, body::Body{body::Empty{}});
         EXPECT_TRUE(r.headers.empty());
         EXPECT_FALSE(noted(i.report, "report.pdf", Outcome::Approximated));
       }},
      {"Bruno assert blocks become assertions; what the model cannot check is named",
       [] { return bruno("real/bruno-query"); },
       [](const Imported& i) {
         const auto& node = named(i.collection, "remove");
         // The order counts, as whole vectors are compared. A status check has no name to look up,
         // so its second field is empty, while the header check carries the header's name there.
         const std::vector<assertion::Assertion> expected = {
             {assertion::AssertionTarget::status, "", assertion::Comparator::equals, "204"},
             {assertion::AssertionTarget::header, "content-type", assertion::Comparator::contains, "json"}};
         EXPECT_EQ(node.assertions, expected);
         // An active check without a counterpart is Lost. A leading ~ is Bruno's mark for a
         // disabled row, so that one is only Skipped.
         EXPECT_TRUE(noted(i.report, "assert res.body.id", Outcome::Lost));
         EXPECT_TRUE(noted(i.report, "assert ~res.responseTime", Outcome::Skipped));
       }},
      {"Bruno's collection.bru and folder.bru give the levels their auth, scripts, variables and headers",
       [] { return bruno("real/bruno-levels"); },
       [](const Imported& i) {
         const auto& c = i.collection;
         EXPECT_EQ(c.auth, api_core::model::auth::AuthConfig{api_core::model::auth::Bearer{"{{token}}"}});
         EXPECT_EQ(c.pre_request_script, "bru.setVar(\"from\", \"collection\");");
         // Guards front() below, which must not be called on an empty list.
         ASSERT_FALSE(c.variables.empty());
         EXPECT_EQ(c.variables.front(), format_test::text("base", "http://127.0.0.1"));
         ASSERT_EQ(c.folders.size(), 1u);
         const auto& users = c.folders[0];
         EXPECT_EQ(users.name, "Users");
         // The extra parentheses are needed: the preprocessor does not treat braces as grouping,
         // so the comma between user and password would split the macro's arguments.
         EXPECT_EQ(users.auth, (api_core::model::auth::AuthConfig{api_core::model::auth::Basic{"ann", "{{password}}"}}));
         EXPECT_EQ(users.variables, (tree::Variables{format_test::text("page", "2")}));
         ASSERT_EQ(users.requests.size(), 1u);
         // Auth is not copied downwards: the request keeps Inherit, and the folder's Basic stays
         // on the folder. Headers are handled the other way and are copied into each request.
         EXPECT_EQ(users.requests[0].auth, api_core::model::auth::AuthConfig{api_core::model::auth::Inherit{}});
         // The nearest level wins for a repeated name: X-Collection is c1 on the collection, but
         // the folder sets from-folder, so requests below it send that. The ping request lies
         // outside the folder and gets c1.
         EXPECT_EQ(users.requests[0].request.headers,
                   headers({{"X-Folder", "f1"}, {"X-Collection", "from-folder"}}));
         EXPECT_EQ(named(c, "ping").request.headers, headers({{"X-Collection", "c1"}}));
         // The level files are no requests, and the copied headers are named, as is the
         // collection's script, written for Bruno's own objects.
         EXPECT_FALSE(noted(i.report, "collection.bru", Outcome::Lost)) << listing(i.report);
         EXPECT_FALSE(noted(i.report, "folder.bru", Outcome::Lost));
         EXPECT_NE(reason_of(i.report, "collection.bru").find("use bru, script objects of Bruno's"), std::string::npos);
         EXPECT_TRUE(noted(i.report, "users/folder.bru headers", Outcome::Approximated));
         EXPECT_TRUE(noted(i.report, "collection.bru headers", Outcome::Approximated));
       }},
      {"Bruno query parameters spelled differently in the URL and the block are sent once, with the block's value",
       [] { return bruno("real/bruno-query"); },
       [](const Imported& i) {
         // The block's value decides: page is sent as 2. A parameter without a value stays a bare
         // flag, with no equals sign added.
         EXPECT_EQ(named(i.collection, "spelled").request.url, "{{base}}/find?filter=a%3Bb&q=x+y&page=2&flag");
         EXPECT_TRUE(named(i.collection, "spelled").request.disabled.empty());
         EXPECT_EQ(reason_of(i.report, "spelled: query page"),
                   "the URL and the params block give it different values, so it is sent once, with the block's");
         // Only page is noted, because its two values really differ; another spelling of the same
         // value is no conflict.
         EXPECT_EQ(std::ranges::count_if(i.report, [](const auto& n) { return n.flag.starts_with("spelled"); }), 1);
       }},
      {"Bruno scripts written for Bruno's own objects are kept and named, one line a file or folder",
       [] { return bruno("real/bruno-scripts"); },
       [](const Imported& i) {
         // Compared with its line breaks and indent, since a script must be kept exactly as
         // written.
         EXPECT_EQ(named(i.collection, "list").post_response_script,
                   "test(\"lists users\", function () {\n    expect(res.getStatus()).to.equal(200);\n  });");
         ASSERT_EQ(i.collection.folders.size(), 1u);
         EXPECT_EQ(i.collection.folders[0].pre_request_script,
                   "req.setHeader(\"X-Folder\", bru.getEnvVar(\"folder\"));");
         // Both notes end in the same words, so the rows below spell out only what differs.
         const std::string tail =
             ", script objects of Bruno's that this build does not give a script: they are kept as written and stop "
             "with an error when they run, until they are rewritten for pm";
         ASSERT_EQ(i.report.size(), 2u) << listing(i.report);
         EXPECT_EQ(i.report[0].flag, "users");
         // The scripts of both requests share one note under the folder's name, with the object
         // names in alphabetical order.
         EXPECT_EQ(i.report[0].reason, "the scripts of 2 requests use bru, expect, res and test" + tail);
         EXPECT_EQ(i.report[1].flag, "users/folder.bru");
         // The folder's own script gets a separate note, because it runs for requests other than
         // the ones counted above.
         EXPECT_EQ(i.report[1].reason, "its scripts, which run for every request below it, use bru and req" + tail);
         EXPECT_EQ(i.report[0].outcome, Outcome::Approximated);
         EXPECT_EQ(i.report[1].outcome, Outcome::Approximated);
       }},
      {"an Insomnia GraphQL body is the JSON Insomnia posts, sent as application/json",
       [] { return insomnia("real/insomnia-graphql-space.json"); },
       [](const Imported& i) {
         const auto& r = named(i.collection, "products").request;
         // The variables are embedded as a JSON object, not as a string holding JSON.
         EXPECT_EQ(text_of(r.body), R"({"query":"query ($n: Int) { products(first: $n) { id } }","variables":{"n":2}})");
         EXPECT_EQ(r.headers, headers({{"Content-Type", "application/json"}}));
         EXPECT_TRUE(i.report.empty()) << listing(i.report);
       }},
      {"an Insomnia URL that ends in a space is sent without it",
       [] { return insomnia("real/insomnia-graphql-space.json"); },
       [](const Imported& i) {
         EXPECT_EQ(named(i.collection, "invite").request.url, "{{base_url}}/invite?access_token=abc");
       }},
      {".http references with blanks inside their braces are one URL; a line still cut is named",
       [] {
         auto got = api_format::http::import(format_test::fixture("real/spaced-reference.http"));
         EXPECT_TRUE(got.has_value());
         return Imported{got->collection, got->report};
       },
       [](const Imported& i) {
         const auto& r = named(i.collection, "monitors").request;
         EXPECT_EQ(r.url, "{{endpoint}}/monitors/{{id}}");
         EXPECT_EQ(r.headers, headers({{"Accept", "application/json"}, {"X-Trace", "{{trace}}"}}));
         // A blank outside braces still ends the URL: "/a b" becomes "/a", and the note below
         // quotes the whole line so the lost part can be found.
         EXPECT_EQ(named(i.collection, "cut").request.url, "{{endpoint}}/a");
         ASSERT_EQ(i.report.size(), 1u) << listing(i.report);
         EXPECT_EQ(i.report[0].flag, "cut: GET {{endpoint}}/a b");
         EXPECT_EQ(i.report[0].outcome, Outcome::Approximated);
       }},
      {"Insomnia references with white space or a bare name are references, blank rows are not sent",
       [] { return insomnia("real/insomnia-spaced.json"); },
       [](const Imported& i) {
         const auto& r = named(i.collection, "users").request;
         EXPECT_EQ(r.url, "{{base_url}}/users?page={{page}}");
         EXPECT_EQ(r.headers, headers({{"X-Key", "{{api_key}}"}}));
         // The flag is matched by substring, so two braces stand for a note about any reference.
         EXPECT_FALSE(noted(i.report, "{{", Outcome::Approximated));
       }},
      {"a HAR request keeps its recorded multipart boundary, and its cookies list becomes the Cookie header",
       [] {
         auto got = api_format::har::import_with_report(format_test::fixture("real/har-boundary-cookies.har"));
         EXPECT_TRUE(got.has_value());
         return Imported{got->collection, got->report};
       },
       [](const Imported& i) {
         // HAR entries are looked up by URL here, as the importer names them that way. The
         // boundary must match the recorded one character by character.
         EXPECT_EQ(named(i.collection, "http://127.0.0.1/upload").request.headers,
                   headers({{"Content-Type", "multipart/form-data; boundary=----b42"}}));
         // Cookies are joined in list order with a semicolon and a blank, as one header.
         EXPECT_EQ(named(i.collection, "http://127.0.0.1/me").request.headers,
                   headers({{"Cookie", "session=s1; theme=dark"}}));
         EXPECT_TRUE(i.report.empty());
       }},
      {".http directives @no-redirect and @no-cookie-jar become settings; others are named",
       [] {
         auto got = api_format::http::import(format_test::fixture("real/no-redirect.http"));
         EXPECT_TRUE(got.has_value());
         return Imported{got->collection, got->report};
       },
       [](const Imported& i) {
         const auto& own = named(i.collection, "login").settings.own();
         EXPECT_EQ(own.follow_redirects, false);
         EXPECT_EQ(own.cookies, false);
         // One note in all, so the two directives that became settings are not reported.
         ASSERT_EQ(i.report.size(), 1u);
         EXPECT_EQ(i.report[0].flag, "login: # @timeout 5");
         EXPECT_EQ(i.report[0].outcome, Outcome::Skipped);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    // The imported value is a temporary that lives until the whole statement ends, so references
    // that the check takes into it stay valid.
    c.check(c.import());
  }
}

TEST(RealFiles, ShellSnippetsCarryNulBytesOfATextBody) {
  api_core::http::message::Request r;
  r.method = api_core::http::method::Method::from_str("POST").value();
  r.url = "http://127.0.0.1/n";
  // The length is given because the constructor without it would stop at the first NUL and leave
  // just "ab".
  const std::string sent("ab\0cd\0", 6);
  r.body = body::Bytes{std::vector<std::uint8_t>(sent.begin(), sent.end())};
  for (const auto language : {api_format::snippet::Language::curl, api_format::snippet::Language::wget,
                              api_format::snippet::Language::httpie}) {
    const std::string text = api_format::snippet::generate(language, r, {});
    SCOPED_TRACE(text);
    // A shell argument cannot hold a NUL, so the byte must appear as an escape that printf turns
    // back. Three octal digits keep a following digit from being read as part of the escape.
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_NE(text.find("printf 'ab\\000cd\\000'"), std::string::npos);
  }
}

}  // namespace
