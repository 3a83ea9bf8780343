// Documents as people publish them, one small fixture a fault that real documents showed: each
// request must reach its server as that server reads it, and what the document leaves open must
// be named.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "api_openapi/import.hpp"
#include "support.hpp"

namespace QUENLADE_FILE_ID {

namespace tree = api_core::model::tree;
using api_openapi::import::Imported;

// Takes a fixture from the "real" folder through reading and import. A failed read is recorded as
// a test failure and goes on with an empty document, so the checks still run.
Imported imported(const std::string& file) {
  return api_openapi::import::to_collection(api_openapi::testing::read(api_openapi::testing::fixture("real/" + file)));
}

// Looks one level deep, in the requests of each folder, and returns the first match. The reference
// points into the collection, which must outlive it. A missing name records a failure and yields a
// static empty node, so the caller can keep reading without a null check.
const tree::RequestNode& named(const tree::Collection& c, std::string_view name) {
  for (const auto& folder : c.folders)
    for (const auto& node : folder.requests)
      if (node.name == name) return node;
  ADD_FAILURE() << "no request " << name;
  static const tree::RequestNode none;
  return none;
}

// A missing variable also returns empty text but records a failure, which keeps it apart from a
// variable that exists and is empty. std::get throws if the value is not Text, and the test then
// fails.
std::string variable(const tree::Collection& c, std::string_view name) {
  for (const auto& [n, value] : c.variables)
    if (n == name) return std::get<api_core::vars::value::Text>(value).value;
  ADD_FAILURE() << "no variable " << name;
  return {};
}

// Returns the first match, or empty text without a failure when the header is absent; the caller's
// comparison reports that.
std::string content_type(const tree::RequestNode& node) {
  for (const auto& h : node.request.headers)
    if (api_core::http::headers::names_match(h.name.as_str(), "Content-Type")) return h.value.to_text();
  return {};
}

// Matches a fragment inside any one note, so the rest of the wording may change.
bool noted(const Imported& i, std::string_view words) {
  return std::ranges::any_of(i.notes, [&](const std::string& n) { return n.find(words) != std::string::npos; });
}

struct Case {
  const char* item;
  const char* file;
  std::function<void(const Imported&)> check;
};

TEST(OpenApiRealFiles, EachRequestArrivesAsItsServerReadsItOrIsNamed) {
  const Case cases[] = {
      {"a body made from an example carries the media type it was written for", "example-body.yaml",
       [](const Imported& i) {
         const auto& one = named(i.collection, "create order");
         EXPECT_EQ(one.request.body.to_text(), R"({"count":2,"item":"pen"})");
         EXPECT_EQ(content_type(one), "application/json");
         const auto& named_example = named(i.collection, "batch");
         EXPECT_EQ(named_example.request.body.to_text(), R"([{"item":"ink"}])");
         EXPECT_EQ(content_type(named_example), "application/json");
       }},
      {"a server variable that ends the URL keeps no slash before the path", "variable-slash.json",
       [](const Imported& i) {
         EXPECT_EQ(variable(i.collection, "baseUrl"), "http://{{host}}/{{base}}");
         EXPECT_EQ(variable(i.collection, "base"), "v3");
         // The request brings its own slash. With base as "v3" the URL ends in "/v3/lookup"; a
         // value of "v3/" would double the slash.
         EXPECT_EQ(named(i.collection, "lookup").request.url, "{{baseUrl}}/lookup");
       }},
      {"a Swagger basePath without a host stays in the requests, behind a base URL the user fills",
       "swagger-no-host.json",
       [](const Imported& i) {
         EXPECT_EQ(variable(i.collection, "baseUrl"), "");
         // The base path sits in the request URL, so the user fills in baseUrl with just a scheme
         // and host.
         EXPECT_EQ(named(i.collection, "Add").request.url, "{{baseUrl}}/basicauthrest/v1/Add");
         EXPECT_TRUE(noted(i, "names no host")) << ::testing::PrintToString(i.notes);
         EXPECT_TRUE(noted(i, "/basicauthrest/v1"));
       }},
      {"a Swagger host without schemes keeps https and says the document names no scheme",
       "swagger-no-scheme.json",
       [](const Imported& i) {
         EXPECT_EQ(variable(i.collection, "baseUrl"), "https://127.0.0.1:8080/api");
         EXPECT_TRUE(noted(i, "names no scheme")) << ::testing::PrintToString(i.notes);
       }},
      {"a Swagger basePath of ./ is the server's root", "swagger-dot-base.json",
       [](const Imported& i) {
         // No trailing slash remains here, because the request URL below supplies it.
         EXPECT_EQ(variable(i.collection, "baseUrl"), "http://127.0.0.1:8080");
         EXPECT_EQ(named(i.collection, "Add").request.url, "{{baseUrl}}/Add");
         EXPECT_TRUE(i.notes.empty()) << ::testing::PrintToString(i.notes);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    // Each case imports its own file, so no check sees what another one read.
    c.check(imported(c.file));
  }
}

// The reader takes "." as the root too; a basePath it does not change stays as written.
TEST(OpenApiRealFiles, SwaggerBasePathsJoinTheHost) {
  // Both dot forms become a single slash, while an empty base path adds nothing, not even a slash.
  // These are the reader's server URLs, before the importer drops the root's slash as in the "./"
  // case above.
  const std::pair<const char*, const char*> cases[] = {
      {".", "http://h/"}, {"./", "http://h/"}, {"/v1", "http://h/v1"}, {"", "http://h"}};
  for (const auto& [base_path, url] : cases) {
    SCOPED_TRACE(base_path);
    const auto doc = api_openapi::testing::read(
        std::string(R"({"swagger":"2.0","host":"h","schemes":["http"],"basePath":")") + base_path + R"(","paths":{}})");
    ASSERT_EQ(doc.servers.size(), 1u);
    EXPECT_EQ(doc.servers[0].url, url);
  }
}

}  // namespace
