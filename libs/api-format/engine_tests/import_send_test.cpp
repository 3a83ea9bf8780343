// Imported files sent through the engine's own pipeline and TCP transport at a loopback server
// that records the raw requests: each request must reach the wire as the tool it came from sends
// it (the same request line, the headers that tool adds, the body and the credentials of the
// level it inherits from). Fixtures are those of the format tests. A WSDL becomes a SOAP request
// of one of its operations, sent with the envelope a SOAP tool builds from the operation's schema;
// an OpenAPI or Swagger document becomes a collection of its operations.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "../tests/echo_server.hpp"
#include "../tests/fixture.hpp"
#include "api_core/model/tree.hpp"
#include "api_core/protocol/request.hpp"
#include "api_core/uuid.hpp"
#include "api_engine/assemble.hpp"
#include "api_engine/pipeline.hpp"
#include "api_engine/transport/tcp/transport.hpp"
#include "api_format/bru.hpp"
#include "api_format/har.hpp"
#include "api_format/http.hpp"
#include "api_format/insomnia.hpp"
#include "api_format/postman.hpp"
#include "api_openapi/import.hpp"
#include "api_openapi/parse.hpp"
#include "api_protocols/dispatch.hpp"
#include "pipeline_fakes.hpp"

namespace QUENLADE_FILE_ID {

namespace tree = api_core::model::tree;
using api_core::protocol::SoapVersion;

// Sends the named request of the collection, with `variables` laid over the collection's own.
std::string send(format_test::EchoServer& server, tree::Collection collection, std::string_view name,
                 const tree::Variables& variables) {
  const tree::RequestNode* node = nullptr;
  for (const auto* n : collection.requests_in_order())
    if (n->name == name) node = n;
  EXPECT_NE(node, nullptr) << name;
  if (node == nullptr) return {};
  tree::Variables laid = variables;
  for (auto& v : collection.variables)
    if (std::ranges::none_of(variables, [&](const auto& given) { return given.first == v.first; })) laid.push_back(v);
  collection.variables = laid;
  auto assembled = api_engine::assemble::assemble(collection, node->id, node->request, {}, {});
  EXPECT_TRUE(assembled.has_value());
  if (!assembled) return {};
  auto& settings = assembled->settings.emplace(assembled->settings.value_or(api_core::model::settings::RequestSettings{}));
  settings.timeout = settings.timeout.value_or(10);
  // The fixtures' @no-redirect and proxies are about the request, not this server.
  settings.proxy.reset();
  assembled->started_at = api_core::time::OffsetDateTime::now_utc();
  api_engine::pipeline::Pipeline pipeline;
  pipeline.transport = std::make_shared<api_engine::transport::tcp::TcpTransport>();
  auto protocols = std::make_shared<api_protocols::dispatch::Protocols>();
  protocols->transport = pipeline.transport;
  pipeline.protocols = std::move(protocols);
  api_engine::testing::CountingSecretSource secrets;
  const auto sent = api_engine::testing::run_send(pipeline, *std::move(assembled), secrets);
  EXPECT_TRUE(sent.has_value()) << (sent ? "" : sent.error().message());
  return server.next_request();
}

// A collection of one SOAP request: the named operation of the WSDL fixture, with no envelope of
// its own, so the sample of the operation's schema is sent, to the request's URL.
tree::Collection soap_request(const std::string& wsdl, std::string operation, api_core::protocol::SoapVersion version) {
  tree::Collection collection;
  collection.id = api_core::uuid::Uuid::new_v4();
  collection.name = "WSDL";
  tree::RequestNode node;
  node.id = api_core::uuid::Uuid::new_v4();
  node.name = operation;
  node.request.name = operation;
  node.request.method = api_core::http::method::Method::post();
  node.request.url = "{{base}}/soap";
  api_core::protocol::ProtocolRequest::Soap soap;
  soap.wsdl = format_test::data_path(wsdl).string();
  soap.operation = std::move(operation);
  soap.version = version;
  node.protocol = api_core::protocol::ProtocolRequest{std::move(soap)};
  collection.requests.push_back(std::move(node));
  return collection;
}

// The envelope a SOAP tool sends for an operation whose body is `body`.
std::string envelope(api_core::protocol::SoapVersion version, std::string_view body) {
  const bool v12 = version == api_core::protocol::SoapVersion::v1_2;
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<soap:Envelope xmlns:soap=\"{}\">\n  <soap:Header/>\n"
      "  <soap:Body>\n{}  </soap:Body>\n</soap:Envelope>\n",
      v12 ? "http://www.w3.org/2003/05/soap-envelope" : "http://schemas.xmlsoap.org/soap/envelope/", body);
}

struct Case {
  const char* item;
  std::function<tree::Collection()> import;
  const char* request;
  std::vector<std::string> lines;  // each must stand in the head, whole
  std::string body;
  // The values laid over the collection's own instead of the shared ones, when a case needs its
  // collection's own values of those names.
  std::optional<tree::Variables> variables = std::nullopt;
};

// An OpenAPI or Swagger fixture of the OpenAPI library's tests, imported.
tree::Collection openapi(const std::string& file) {
  const std::string text = format_test::read_file(std::string(QUENLADE_OPENAPI_TEST_DATA) + "/real/" + file);
  auto value = api_openapi::parse::parse_text(text);
  EXPECT_TRUE(value.has_value()) << file;
  if (!value) return {};
  auto document = api_openapi::parse::parse_value(std::move(*value));
  EXPECT_TRUE(document.has_value()) << file;
  if (!document) return {};
  return api_openapi::import::to_collection(*document).collection;
}

TEST(ImportSend, EachImportedRequestReachesTheWireAsItsToolSendsIt) {
  if (std::system("command -v python3 >/dev/null && command -v bash >/dev/null") != 0)
    GTEST_SKIP() << "python3 or bash is not installed";
  format_test::EchoServer server("import-send");
  ASSERT_FALSE(server.port().empty());
  const std::string base = "http://127.0.0.1:" + server.port();
  const tree::Variables variables = {
      {"base", api_core::vars::value::Text{base}}, {"base_url", api_core::vars::value::Text{base}},
      {"token", api_core::vars::value::Text{"t0k"}}, {"password", api_core::vars::value::Text{"pw"}}};
  const auto postman = [] {
    return api_format::postman::import_any(format_test::fixture("real/postman-raw-language.json"))->collection;
  };
  const auto bruno = [](const char* folder) {
    return [folder] { return api_format::bru::import_dir(format_test::data_path(folder))->collection; };
  };
  const auto har = [&] {
    auto text = format_test::fixture("real/har-boundary-cookies.har");
    for (auto at = text.find("http://127.0.0.1/"); at != std::string::npos; at = text.find("http://127.0.0.1/", at + 1))
      text.replace(at, 16, base);
    return api_format::har::import_with_report(text)->collection;
  };
  const auto insomnia = [](const char* file) {
    return [file] { return api_format::insomnia::import(format_test::fixture(file))->imported.collection; };
  };
  const auto text = [](const char* value) { return api_core::vars::value::Text{value}; };
  const std::string host = "127.0.0.1:" + server.port();
  const Case cases[] = {
      {"Postman raw json", postman, "json", {"POST /j HTTP/1.1", "Content-Type: application/json"}, "{\"a\":1}"},
      {"Postman raw xml", postman, "xml", {"POST /x HTTP/1.1", "Content-Type: application/xml"}, "<a/>"},
      {"Bruno query once", bruno("real/bruno-query"), "search", {"GET /search?q=a&_pe=1 HTTP/1.1"}, ""},
      {"Bruno formUrlEncoded", bruno("real/bruno-query"), "form",
       {"POST /form HTTP/1.1", "Content-Type: application/x-www-form-urlencoded"}, "a=1&b=two"},
      {"Bruno body none", bruno("real/bruno-query"), "remove", {"DELETE /items/7 HTTP/1.1"}, ""},
      {"Bruno folder auth and headers", bruno("real/bruno-levels"), "list",
       {"GET /users HTTP/1.1", "Authorization: Basic YW5uOnB3", "X-Folder: f1", "X-Collection: from-folder"}, ""},
      {"Bruno collection auth and headers", bruno("real/bruno-levels"), "ping",
       {"GET /ping HTTP/1.1", "Authorization: Bearer t0k", "X-Collection: c1"}, ""},
      {"Insomnia spaced references",
       [] { return api_format::insomnia::import(format_test::fixture("real/insomnia-spaced.json"))->imported.collection; },
       "users", {"GET /users?page=1 HTTP/1.1", "X-Key: k"}, ""},
      // The operation's element takes the namespace without the white space written around it.
      {"WSDL target namespace with white space around it",
       [] { return soap_request("real/wsdl/spaced-namespace.wsdl", "Find", SoapVersion::v1_1); }, "Find",
       {"POST /soap HTTP/1.1", "Content-Type: text/xml; charset=utf-8", "SOAPAction: \"urn:lookup#Find\""},
       envelope(SoapVersion::v1_1, "    <Find xmlns=\"urn:lookup\">\n      <q>?</q>\n    </Find>\n")},
      // Read as unbounded, the element is marked as one that may repeat.
      {"WSDL maxOccurs unbound",
       [] { return soap_request("real/wsdl/unbound.wsdl", "PlaceOrder", SoapVersion::v1_2); }, "PlaceOrder",
       {"POST /soap HTTP/1.1", "Content-Type: application/soap+xml; charset=utf-8; action=\"urn:orders#PlaceOrder\""},
       envelope(SoapVersion::v1_2,
                "    <PlaceOrder xmlns=\"urn:orders\">\n      <!-- repeatable -->\n      <item>?</item>\n      <count>0</count>\n    </PlaceOrder>\n")},
      // The message that names an undeclared prefix is left out; the whole operation beside it sends.
      {"WSDL with one undeclared prefix",
       [] { return soap_request("real/wsdl/undeclared-prefix.wsdl", "GetForecast", SoapVersion::v1_1); }, "GetForecast",
       {"POST /soap HTTP/1.1", "Content-Type: text/xml; charset=utf-8", "SOAPAction: \"urn:weather#GetForecast\""},
       envelope(SoapVersion::v1_1, "    <GetForecast xmlns=\"urn:weather\">\n      <city>?</city>\n    </GetForecast>\n")},
      // Sent once, with the block's value where the two spellings differ.
      {"Bruno query spelled two ways", bruno("real/bruno-query"), "spelled",
       {"GET /find?filter=a%3Bb&q=x+y&page=2&flag HTTP/1.1"}, ""},
      {"Insomnia GraphQL body", insomnia("real/insomnia-graphql-space.json"), "products",
       {"POST /graphql HTTP/1.1", "Content-Type: application/json"},
       R"({"query":"query ($n: Int) { products(first: $n) { id } }","variables":{"n":2}})"},
      {"Insomnia URL ending in a space", insomnia("real/insomnia-graphql-space.json"), "invite",
       {"GET /invite?access_token=abc HTTP/1.1"}, ""},
      {".http references with blanks in their braces",
       [] { return api_format::http::import(format_test::fixture("real/spaced-reference.http"))->collection; },
       "monitors", {"GET /monitors/7 HTTP/1.1", "Accept: application/json", "X-Trace: t1"}, "",
       tree::Variables{{"endpoint", text(base.c_str())}, {"id", text("7")}, {"trace", text("t1")}}},
      {"WSDL prefix declared with a blank after the target namespace",
       [] { return soap_request("real/wsdl/spaced-prefix.wsdl", "Quote", SoapVersion::v1_2); }, "Quote",
       {"POST /soap HTTP/1.1",
        "Content-Type: application/soap+xml; charset=utf-8; action=\"http://127.0.0.1/stock/Quote\""},
       envelope(SoapVersion::v1_2,
                "    <Quote xmlns=\"http://127.0.0.1/stock\">\n      <symbol>?</symbol>\n    </Quote>\n")},
      {"OpenAPI body from an example", [] { return openapi("example-body.yaml"); }, "create order",
       {"POST /orders HTTP/1.1", "Content-Type: application/json"}, R"({"count":2,"item":"pen"})",
       tree::Variables{{"baseUrl", text(base.c_str())}}},
      {"OpenAPI body from a named example", [] { return openapi("example-body.yaml"); }, "batch",
       {"POST /orders/batch HTTP/1.1", "Content-Type: application/json"}, R"([{"item":"ink"}])",
       tree::Variables{{"baseUrl", text(base.c_str())}}},
      // The server URL is the document's own, with its host variable pointed here.
      {"OpenAPI server variable ending in a slash", [] { return openapi("variable-slash.json"); }, "lookup",
       {"GET /v3/lookup HTTP/1.1"}, "", tree::Variables{{"host", text(host.c_str())}}},
      {"Swagger basePath without a host", [] { return openapi("swagger-no-host.json"); }, "Add",
       {"POST /basicauthrest/v1/Add HTTP/1.1", "Content-Type: application/json"}, R"({"a":0,"b":0})",
       tree::Variables{{"baseUrl", text(base.c_str())}}},
      {"Swagger basePath ./", [] { return openapi("swagger-dot-base.json"); }, "Add", {"GET /Add HTTP/1.1"}, "",
       tree::Variables{{"baseUrl", text(base.c_str())}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    const std::string raw = send(server, c.import(), c.request, c.variables.value_or(variables));
    const auto head_end = raw.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << raw;
    const std::string head = "\r\n" + raw.substr(0, head_end) + "\r\n";
    for (const auto& line : c.lines) EXPECT_NE(head.find("\r\n" + line + "\r\n"), std::string::npos) << line << "\n" << raw;
    EXPECT_EQ(raw.substr(head_end + 4), c.body) << raw;
    // A body that is not sent is announced by nothing either.
    if (c.body.empty()) {
      EXPECT_EQ(head.find("\r\nContent-Type:"), std::string::npos) << raw;
    }
  }

  // HAR entries are named by their URL, which names this server.
  const auto recorded = har();
  for (const auto& [name, line] : {std::pair{std::string("/upload"), std::string("Content-Type: multipart/form-data; boundary=----b42")},
                                   std::pair{std::string("/me"), std::string("Cookie: session=s1; theme=dark")}}) {
    SCOPED_TRACE(name);
    const std::string raw = send(server, recorded, base + name, variables);
    EXPECT_NE(raw.find("\r\n" + line + "\r\n"), std::string::npos) << raw;
  }
}

}  // namespace
