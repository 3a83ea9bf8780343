#include "api_core/http/message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace api_core::http::message {
namespace QUENLADE_FILE_ID {

TEST(PathVariables, ReplaceWholeColonSegmentsOfThePathOnly) {
  using Vars = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* url;
    Vars vars;
    const char* expected;
  };
  const Case cases[] = {
      {"{{base}}/users/:id/posts/:post?tab=:id",
       {{"id", "42"}, {"post", "7"}},
       "{{base}}/users/42/posts/7?tab=:id"},
      {"https://h/:id#:id", {{"id", "1"}}, "https://h/1#:id"},
      {"/a/:id?x=1#:id", {{"id", "1"}}, "/a/1?x=1#:id"},
      // Text before the first "/" is never a segment.
      {":id", {{"id", "1"}}, ":id"},
      {"{{base}}:id/:id", {{"id", "1"}}, "{{base}}:id/1"},
      {"no-slash-at-all", {{"no-slash-at-all", "x"}}, "no-slash-at-all"},
      {"?/:id", {{"id", "1"}}, "?/:id"},
      // A lone ":" is the variable with the empty name.
      {"/a/:/b", {{"id", "1"}}, "/a/:/b"},
      {"/a/:/b", {{"", "E"}}, "/a/E/b"},
      // The first variable of a name wins; names are case-sensitive and run to the next "/".
      {"/a/:id", {{"id", "first"}, {"id", "second"}}, "/a/first"},
      {"/a/:ID", {{"id", "1"}}, "/a/:ID"},
      {"/a/:v1.0:x/b", {{"v1", "no"}, {"v1.0:x", "yes"}}, "/a/yes/b"},
      {"/a/x:id", {{"id", "1"}}, "/a/x:id"},
      // Values go in as they are and are not scanned again.
      {"/a/:id/b", {{"id", "x/:id"}}, "/a/x/:id/b"},
      {"/a/:id", {{"id", "{{token}} %2F"}}, "/a/{{token}} %2F"},
      {"/a//:id/", {{"id", "1"}}, "/a//1/"},
      {"/:missing/:id", {{"id", "1"}}, "/:missing/1"},
      {"https://h/:id", {}, "https://h/:id"},
  };
  for (const Case& c : cases) {
    Request request;
    request.url = c.url;
    request.path_variables = c.vars;
    EXPECT_EQ(request.url_with_path_variables(), c.expected) << c.url;
    EXPECT_EQ(request.url, c.url);
  }
}

TEST(DisabledKind, NamesInDeclarationOrder) {
  EXPECT_EQ(to_string(DisabledKind::query), "query");
  EXPECT_EQ(to_string(DisabledKind::header), "header");
  EXPECT_EQ(to_string(DisabledKind::form), "form");
  EXPECT_EQ(to_string(DisabledKind::file), "file");
  EXPECT_EQ(to_string(DisabledKind::variable), "variable");
}

TEST(Request, DefaultsToGetWithAnEmptyBody) {
  const Request request;
  EXPECT_EQ(request.method, method::Method::get());
  EXPECT_TRUE(std::holds_alternative<body::Empty>(request.body));
  EXPECT_TRUE(request.headers.empty());
  EXPECT_FALSE(request.description);
}

}  // namespace
}  // namespace api_core::http::message
