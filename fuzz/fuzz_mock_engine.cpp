// One request, from fuzz bytes, to a mock engine over a fixed set of routes: saved examples with
// templates, a definition with schemas and a required body, a scenario and a fault on every
// third answer. Whatever the request, the engine answers with a status on the wire's range, logs
// exactly one hit under the next number, and never shows the Authorization value it was sent.
//
// Input: the method, a space, the target, a line feed, then the body.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api_mock/engine.hpp"
#include "api_openapi/parse.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace {

namespace body = api_core::http::body;
namespace headers = api_core::http::headers;
constexpr std::string_view kCredential = "fz-credential-0b7e";

constexpr std::string_view kDefinition = R"({
  "openapi": "3.0.3", "info": {"title": "Fuzz", "version": "1"},
  "servers": [{"url": "http://localhost/v1"}],
  "paths": {
    "/pets": {"post": {
      "requestBody": {"required": true, "content": {"application/json": {"schema": {
        "type": "object", "required": ["name"], "additionalProperties": false,
        "properties": {"name": {"type": "string"}, "tags": {"type": "array", "items": {"enum": ["a", 1, null]}}}}}}},
      "responses": {"201": {"description": "m", "content": {"application/json": {"example": {"id": "{{uuid}}"}}}}}}},
    "/pets/{id}": {"get": {"responses": {"200": {"description": "p", "content": {"application/json": {"schema": {
      "type": "object", "properties": {"id": {"type": "integer"}, "next": {"items": {"items": {"type": "string"}}}}}}}}}}}
  }
})";

std::shared_ptr<const api_openapi::model::Document> document() {
  static const auto doc = [] {
    auto value = api_openapi::parse::parse_text(kDefinition);
    if (!value) std::abort();
    auto read = api_openapi::parse::parse_value(std::move(*value));
    if (!read) std::abort();
    return std::make_shared<const api_openapi::model::Document>(std::move(*read));
  }();
  return doc;
}

api_mock::Mock examples_route() {
  api_core::model::tree::Example a;
  a.name = "a";
  a.request.url = "{{base}}/items?kind=a";
  a.response.status = 200;
  const std::string text = "{{word}} {{int:0:18446744073709551615}} {{date}} {{email}}";
  a.response.body = body::Bytes{{text.begin(), text.end()}};
  api_core::model::tree::Example b = a;
  b.name = "b";
  b.request.body = body::Bytes{{'{', '"', 'k', '"', ':', '1', '}'}};
  b.response.status = 999;
  api_mock::Mock m;
  m.id = "0";
  m.rules = {api_mock::matcher::rule::Path{"/items", false},
             api_mock::matcher::rule::Query{"kind", std::nullopt}};
  m.responses = api_mock::Examples{{a, b}};
  m.faults = {{3, api_core::model::mock::TruncatedBody{}}};
  m.mode = api_mock::matcher::MatchMode::Strict;
  return m;
}

api_mock::Mock definition_route(std::string id, std::string method, std::string path,
                                std::size_t operation) {
  api_mock::Mock m;
  m.id = std::move(id);
  m.rules = {api_mock::matcher::rule::Method{std::move(method)},
             api_mock::matcher::rule::Path{"/v1" + path, false}};
  m.responses = api_mock::Definition{"/v1", document(), operation};
  return m;
}

}  // namespace

QUENLADE_FUZZ_TARGET(fuzz_mock_engine)(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t lf = input.find('\n');
  const std::string_view line = input.substr(0, lf);
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  api_core::http::message::Request request;
  request.method = api_core::http::method::Method::from(line.substr(0, space));
  request.url = "http://127.0.0.1:4010" + std::string(line.substr(space + 1));
  if (lf != std::string_view::npos && lf + 1 < input.size()) {
    const std::string_view rest = input.substr(lf + 1);
    request.body = body::Bytes{{rest.begin(), rest.end()}};
  }
  request.headers.append(headers::HeaderName::literal("Authorization"),
                         headers::HeaderValue::literal_bytes(kCredential));

  api_mock::state::StateMachine machine;
  machine.name = "scenario";
  machine.initial = machine.current = "start";
  api_mock::state::Transition t = api_mock::state::Transition::make("start", "/flow/{x}", "done", 202, "{{uuid}}");
  t.method = "PUT";
  machine.transitions = {t};
  api_mock::MockEngine engine({examples_route(), definition_route("1", "POST", "/pets", 0),
                               definition_route("2", "GET", "/pets/{id}", 1)},
                              {{"scenario", machine}});
  // The URL parser drops tabs and line breaks, so a target can spell the credential itself with
  // them in between; the engine may echo what the request's own target says.
  std::string spelled(input);
  std::erase_if(spelled, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  for (std::uint64_t n = 1; n <= 3; ++n) {
    const api_mock::Answer answer = engine.handle(request);
    if (answer.response.status < 100 || answer.response.status > 599) std::abort();
    if (engine.log().hits().size() != n || engine.log().hits().back().number != n) std::abort();
    if (spelled.find(kCredential) == std::string::npos &&
        answer.response.body.to_text().find(kCredential) != std::string::npos)
      std::abort();
    if (!answer.route && answer.response.status != 404) std::abort();
  }
  return 0;
}

}  // namespace QUENLADE_FILE_ID
