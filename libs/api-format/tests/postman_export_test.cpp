// Postman documents out: the document's shape, masked credentials, disabled rows put back, the
// test scripts made from assertions (checked by node), and the round trip through the importer.

#include "api_format/postman.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "builders.hpp"

namespace QUENLADE_FILE_ID {

namespace pm = api_format::postman;
namespace tree = api_core::model::tree;
namespace msg = api_core::http::message;
namespace body = api_core::http::body;
namespace auth = api_core::model::auth;
namespace as = api_core::model::assertion;
using format_test::headers;
using nlohmann::json;

json exported(const tree::Collection& c) {
  auto text = pm::export_text(c);
  EXPECT_TRUE(text.has_value());
  return json::parse(text.value_or("null"));
}

body::Body text_body(std::string_view t) { return body::Bytes{std::vector<std::uint8_t>(t.begin(), t.end())}; }

TEST(PostmanExport, EmptyCollectionHasInfoAndAnEmptyItemList) {
  tree::Collection c;
  c.name = "Empty";
  c.auth = auth::Inherit{};
  const auto doc = exported(c);
  EXPECT_EQ(doc, json::parse(R"({"info": {"name": "Empty",
      "schema": "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"}, "item": []})"));
  c.auth = auth::None{};
  EXPECT_EQ(exported(c)["auth"], json::parse(R"({"type": "noauth"})"));
}

TEST(PostmanExport, MasksCredentialsAndWritesAuthAttributes) {
  struct Case {
    auth::AuthConfig config;
    std::string expected;
  };
  const Case cases[] = {
      {auth::Bearer{"{{tok}}"}, R"({"type":"bearer","bearer":[{"key":"token","type":"string","value":"{{tok}}"}]})"},
      {auth::Bearer{"literal"}, R"({"type":"bearer","bearer":[{"key":"token","type":"string","value":"[redacted]"}]})"},
      {auth::Basic{"u", ""}, R"({"type":"basic","basic":[{"key":"username","type":"string","value":"u"},{"key":"password","type":"string","value":""}]})"},
      {auth::ApiKey{"k", "v", auth::ApiKeyPlacement::query},
       R"({"type":"apikey","apikey":[{"key":"key","type":"string","value":"k"},{"key":"value","type":"string","value":"[redacted]"},{"key":"in","type":"string","value":"query"}]})"},
      // The grant and its members travel too, so that importing the file gives the setting back.
      {auth::OAuth2{auth::Device{"https://d", ""}, "id", "s", "", ""},
       R"({"type":"oauth2","oauth2":[{"key":"client_id","type":"string","value":"id"},{"key":"client_secret","type":"string","value":"[redacted]"},{"key":"grant_type","type":"string","value":"device_code"},{"key":"deviceAuthUrl","type":"string","value":"https://d"}]})"},
      {auth::OAuth2{auth::ClientCredentials{"https://t"}, "id", "", "", ""},
       R"({"type":"oauth2","oauth2":[{"key":"client_id","type":"string","value":"id"},{"key":"client_secret","type":"string","value":""},{"key":"accessTokenUrl","type":"string","value":"https://t"},{"key":"grant_type","type":"string","value":"client_credentials"}]})"},
      {auth::OAuth2{auth::Password{"https://t", "ann", "pw"}, "id", "", "read", "{{oauth:1}}"},
       R"({"type":"oauth2","oauth2":[{"key":"client_id","type":"string","value":"id"},{"key":"client_secret","type":"string","value":""},{"key":"accessTokenUrl","type":"string","value":"https://t"},{"key":"grant_type","type":"string","value":"password_credentials"},{"key":"username","type":"string","value":"ann"},{"key":"password","type":"string","value":"[redacted]"},{"key":"scope","type":"string","value":"read"},{"key":"accessToken","type":"string","value":"{{oauth:1}}"}]})"},
      {auth::Ntlm{"u", "p", "D", "W"},
       R"({"type":"ntlm","ntlm":[{"key":"username","type":"string","value":"u"},{"key":"password","type":"string","value":"[redacted]"},{"key":"domain","type":"string","value":"D"},{"key":"workstation","type":"string","value":"W"}]})"},
  };
  for (const auto& c : cases) {
    tree::Collection col;
    auto n = format_test::node("n", "https://x");
    n.auth = c.config;
    col.requests.push_back(n);
    EXPECT_EQ(exported(col)["item"][0]["request"]["auth"], json::parse(c.expected)) << c.expected;
  }
}

TEST(PostmanExport, RequestObjectRedactsCredentialHeadersAndPutsDisabledRowsBack) {
  msg::Request r;
  r.url = "https://ann:pw@x.example/a?q=1#f";
  r.headers = headers({{"Authorization", "{{tok}}"}, {"Content-Type", "text/plain"}});
  r.disabled = {{msg::DisabledKind::header, "Authorization", "{{tok}}", 0},
                {msg::DisabledKind::query, "off", "2", 0},
                {msg::DisabledKind::variable, "v", "x", 9}};
  r.body = text_body("x");
  const auto o = pm::request_object(r, nullptr);
  EXPECT_EQ(o["url"]["raw"], "https://x.example/a?q=1#f");
  EXPECT_EQ(o["url"]["query"], json::parse(R"([{"disabled":true,"key":"off","value":"2"},{"key":"q","value":"1"}])"));
  EXPECT_EQ(o["header"], json::parse(R"([{"disabled":true,"key":"Authorization","value":"{{tok}}"},
      {"key":"Authorization","value":"[redacted]"},{"key":"Content-Type","value":"text/plain"}])"));
  EXPECT_EQ(o["body"], json::parse(R"({"mode":"raw","raw":"x","mimeType":"text/plain"})"));
  EXPECT_EQ(r.url, "https://ann:pw@x.example/a?q=1#f");
}

TEST(PostmanExport, ChoosesTheBodyMode) {
  struct Case {
    std::string content_type;
    body::Body b;
    std::string expected;  // the body member, or "-" for none
  };
  const std::string mp = "--XX\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
                         "--XX\r\nContent-Disposition: form-data; filename=\"f\"\r\n\r\nz\r\n"
                         "--XX\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\ntwo\r\n--XX--\r\n";
  const Case cases[] = {
      {"text/plain", body::Empty{}, "-"},
      {"application/x-www-form-urlencoded; charset=utf-8", text_body("a=1&&b"),
       R"({"mode":"urlencoded","urlencoded":[{"key":"a","value":"1"},{"key":"b","value":""}]})"},
      // Postman's rows hold the typed text: the body's form escapes are read back.
      {"application/x-www-form-urlencoded", text_body("na+me=a%26b%3D%E2%82%AC&t={{tok}}"),
       R"({"mode":"urlencoded","urlencoded":[{"key":"na me","value":"a&b=€"},{"key":"t","value":"{{tok}}"}]})"},
      {"multipart/form-data; boundary=\"XX\"; charset=utf-8", text_body(mp),
       R"({"mode":"formdata","formdata":[{"key":"a","type":"text","value":"1"},{"key":"b","type":"text","value":"two"}]})"},
      {"", body::File{"/tmp/f"}, R"({"mode":"file","file":{"src":"/tmp/f"}})"},
      {"", body::Multipart{{{"t", body::Text{"v"}}, {"u", body::Upload{"up.bin", {}}}}},
       R"({"mode":"formdata","formdata":[{"key":"t","type":"text","value":"v"},{"key":"u","src":"up.bin","type":"file"}]})"},
  };
  for (const auto& c : cases) {
    msg::Request r;
    if (!c.content_type.empty()) r.headers = headers({{"content-type", c.content_type}});
    r.body = c.b;
    const auto o = pm::request_object(r, nullptr);
    if (c.expected == "-")
      EXPECT_FALSE(o.contains("body")) << c.content_type;
    else
      EXPECT_EQ(o["body"], json::parse(c.expected)) << c.content_type;
  }
  msg::Request r;
  r.body = body::File{"/tmp/f"};
  api_core::protocol::ProtocolRequest g = api_core::protocol::protocol_request::GraphQl{"{ me }", std::nullopt, std::nullopt, false, false, {}};
  EXPECT_EQ(pm::request_object(r, &g)["body"], json::parse(R"({"mode":"graphql","graphql":{"query":"{ me }","variables":""}})"));
}

TEST(PostmanExport, PutsDisabledVariablesBackAtTheirIndexes) {
  tree::Collection c;
  c.variables = {format_test::text("a", "1"), format_test::secret("s", "key")};
  c.disabled = {{msg::DisabledKind::variable, "late", "z", 5}, {msg::DisabledKind::variable, "first", "y", 0}};
  EXPECT_EQ(exported(c)["variable"], json::parse(R"([{"disabled":true,"key":"first","value":"y"},
      {"key":"a","value":"1"},{"key":"s","type":"secret","value":""},{"disabled":true,"key":"late","value":"z"}])"));
}

TEST(PostmanExport, NotesWhatTheDocumentCannotCarry) {
  tree::Collection c;
  auto g = format_test::node("Query", "https://x");
  g.protocol = api_core::protocol::protocol_request::GraphQl{"{ a }", std::nullopt, "Op", true, true, {}};
  auto plain = format_test::node("Plain", "https://x");
  plain.protocol = api_core::protocol::protocol_request::GraphQl{"{ a }", std::nullopt, std::nullopt, false, false, {}};
  auto mqtt = format_test::node("Broker", "mqtt://x");
  mqtt.protocol = api_core::protocol::protocol_request::Mqtt{};
  c.requests = {g, plain, mqtt};
  const std::vector<std::string> expected = {
      "Query leaves out its operation name, persisted query and batching: a Postman GraphQL body holds the query and variables alone.",
      "Broker is written as an HTTP request: Postman collections have no form for its protocol.",
  };
  EXPECT_EQ(pm::export_notes(c), expected);
}

std::string line_of(as::AssertionTarget target, std::string property, as::Comparator comparator,
                    std::string expected) {
  as::Assertion a{target, std::move(property), comparator, std::move(expected)};
  const auto script = pm::test_script(std::nullopt, {a});
  const auto& text = script.value();
  const auto start = text.find("\n    ") + 5;
  return text.substr(start, text.find('\n', start) - start);
}

TEST(PostmanTestScript, WritesOneCheckPerAssertion) {
  using T = as::AssertionTarget;
  using C = as::Comparator;
  struct Case {
    T target;
    std::string property;
    C comparator;
    std::string expected;
    std::string statement;
  };
  const Case cases[] = {
      {T::status, "", C::equals, "200", "pm.expect(pm.response.code).to.eql(200);"},
      {T::status, "", C::equals, "ok", R"(pm.expect(pm.response.code).to.eql("ok");)"},
      {T::status, "", C::equals, "inf", R"(pm.expect(pm.response.code).to.eql("inf");)"},
      {T::status, "", C::equals, "nan", R"(pm.expect(pm.response.code).to.eql("nan");)"},
      {T::status, "", C::equals, "010", R"(pm.expect(pm.response.code).to.eql("010");)"},
      {T::response_time, "", C::less_than, " 500 ", "pm.expect(Number(pm.response.responseTime)).to.be.below(500);"},
      {T::header, "Content-Type", C::exists, "", R"(pm.expect(pm.response.headers.has("Content-Type")).to.equal(true);)"},
      {T::header, "Content-Type", C::not_exists, "", R"(pm.expect(pm.response.headers.has("Content-Type")).to.equal(false);)"},
      {T::json_path, "$.a", C::equals, R"({ "b" : [1, 2] })", R"(pm.expect(pm.response.json()["a"]).to.eql({"b":[1,2]});)"},
      {T::json_path, "$.a", C::equals, "not json", R"(pm.expect(pm.response.json()["a"]).to.eql("not json");)"},
      {T::json_path, "$", C::exists, "", "pm.expect(pm.response.json()).to.not.be.undefined;"},
      {T::json_path, "", C::not_exists, "", "pm.expect(pm.response.json()).to.be.undefined;"},
      {T::json_path, "$.a.b[3]", C::exists, "", R"(pm.expect(pm.response.json()["a"]["b"][3]).to.not.be.undefined;)"},
      {T::json_path, "$['a b']", C::exists, "", R"(pm.expect(pm.response.json()["a b"]).to.not.be.undefined;)"},
      {T::json_path, "items[+0]", C::exists, "", R"(pm.expect(pm.response.json()["items"][0]).to.not.be.undefined;)"},
      {T::json_path, "$a", C::exists, "", R"(pm.expect.fail("$a is not a JSON path Postman can read");)"},
      {T::json_path, "$..a", C::exists, "", R"(pm.expect.fail("$..a is not a JSON path Postman can read");)"},
      {T::json_path, "$.a[-1]", C::exists, "", R"(pm.expect.fail("$.a[-1] is not a JSON path Postman can read");)"},
      {T::json_path, "$.a[0", C::exists, "", R"(pm.expect.fail("$.a[0 is not a JSON path Postman can read");)"},
      {T::body, "", C::contains, "{{word}}", R"(pm.expect(pm.response.text()).to.include(pm.variables.replaceIn("{{word}}"));)"},
      {T::body, "", C::greater_than, "{{n}}", R"(pm.expect(Number(pm.response.text())).to.be.above(Number(pm.variables.replaceIn("{{n}}")));)"},
      {T::body, "", C::not_contains, "a\"b\\", R"(pm.expect(pm.response.text()).to.not.include("a\"b\\");)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(line_of(c.target, c.property, c.comparator, c.expected), c.statement) << c.property << c.expected;
}

TEST(PostmanTestScript, AppendsToThePostResponseScript) {
  const as::Assertion a{as::AssertionTarget::status, "", as::Comparator::equals, "200"};
  EXPECT_EQ(pm::test_script(std::nullopt, {}), std::nullopt);
  EXPECT_EQ(pm::test_script("x", {}), "x");
  const auto with = pm::test_script("console.log(1)", {a, a});
  const std::string line = "pm.test(" + json(a.name()).dump() + ", function () {\n    pm.expect(pm.response.code).to.eql(200);\n});";
  EXPECT_EQ(with, "console.log(1)\n" + line + "\n" + line);
  EXPECT_EQ(pm::test_script("", {a}), line);
}

// Every generated script must parse as JavaScript, whatever the user typed.
TEST(PostmanTestScript, EveryGeneratedScriptPassesNodeCheck) {
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  using T = as::AssertionTarget;
  using C = as::Comparator;
  std::vector<as::Assertion> all;
  const std::string expected_values[] = {"200", "1e5", "-2.5", ".5", "inf", "Infinity", "NaN", "0x10",
                                         "010", "{\"a\": [1]}", "{{v}}", "a\"b\\c\n\u2028", "</script>", "'"};
  const std::string properties[] = {"$.a[0]", "$['x']", "$a", "", "it\"s", "[\"a\"]"};
  for (const auto target : {T::status, T::header, T::json_path, T::response_time, T::body})
    for (const auto comparator : {C::equals, C::not_equals, C::contains, C::not_contains,
                                  C::greater_than, C::less_than, C::exists, C::not_exists})
      for (const auto& e : expected_values)
        for (const auto& p : properties) all.push_back({target, p, comparator, e});
  const auto script = pm::test_script("// before", all);
  const auto path = std::filesystem::temp_directory_path() / ("quenlade-pm-test-" + std::to_string(::getpid()) + ".js");
  {
    std::ofstream out(path);
    out << *script;
  }
  const int rc = std::system(("node --check " + path.string()).c_str());
  std::filesystem::remove(path);
  EXPECT_EQ(rc, 0);
}

tree::Collection round_trip_sample() {
  tree::Collection c;
  c.name = "Trip";
  auto users = format_test::folder("Users");
  users.order = 0;
  auto admins = format_test::folder("Admins");
  admins.order = 0;
  auto list = format_test::node("List admins", "https://x/admins");
  list.order = 0;
  admins.requests.push_back(list);
  users.folders.push_back(admins);
  auto get = format_test::node("Get user", "https://x/users/:id");
  get.order = 1024;
  get.request.method = api_core::http::method::Method::from("PUT");
  get.request.path_variables = {{"id", "7"}};
  get.request.headers = headers({{"Accept", "application/json"}});
  get.request.body = text_body("{\"a\":1}");
  users.requests.push_back(get);
  c.folders.push_back(users);
  auto ping = format_test::node("Ping", "https://x/ping");
  ping.order = 1024;
  c.requests.push_back(ping);
  return c;
}

TEST(PostmanRoundTrip, ExportThenImportKeepsFoldersRequestsAndOrders) {
  const auto c = round_trip_sample();
  const auto text = pm::export_text(c);
  ASSERT_TRUE(text.has_value());
  const auto back = pm::import_any(*text);
  ASSERT_TRUE(back.has_value()) << back.error();
  const auto& b = back->collection;
  EXPECT_TRUE(back->report.empty());
  EXPECT_EQ(b.name, "Trip");
  ASSERT_EQ(b.folders.size(), 1u);
  EXPECT_EQ(b.folders[0].name, "Users");
  EXPECT_EQ(b.folders[0].order, 0);
  ASSERT_EQ(b.folders[0].folders.size(), 1u);
  EXPECT_EQ(b.folders[0].folders[0].requests.at(0).name, "List admins");
  const auto& get = b.folders[0].requests.at(0);
  EXPECT_EQ(get.order, 1024);
  const auto& orig = c.folders[0].requests[0].request;
  EXPECT_EQ(get.request.method, orig.method);
  EXPECT_EQ(get.request.url, orig.url);
  EXPECT_EQ(get.request.headers, orig.headers);
  EXPECT_EQ(get.request.body, orig.body);
  EXPECT_EQ(get.request.path_variables, orig.path_variables);
  ASSERT_EQ(b.requests.size(), 1u);
  EXPECT_EQ(b.requests[0].name, "Ping");
  EXPECT_EQ(b.requests[0].order, 1024);
}

}  // namespace
