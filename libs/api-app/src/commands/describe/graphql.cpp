// graphql_schema: the schema of the server a GraphQL request talks to, fetched by introspection
// with the same preparation as a send, and kept in the schema cache.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../send/steps.hpp"
#include "api_app/commands/graphql.hpp"
#include "api_app/secrets.hpp"
#include "api_app/secrets/providers.hpp"
#include "api_core/http/headers.hpp"
#include "api_core/json/document.hpp"
#include "api_engine/pipeline.hpp"
#include "commands.hpp"
#include "soap.hpp"

namespace api_app::commands::graphql {

// Selects what completion and checking need, and no descriptions but the types'.
const std::string_view introspection_document = R"(query IntrospectionQuery {
  __schema {
    queryType { name }
    mutationType { name }
    subscriptionType { name }
    types { ...FullType }
    directives { name locations args { ...InputValue } }
  }
}
fragment FullType on __Type {
  kind
  name
  description
  fields(includeDeprecated: true) { name args { ...InputValue } type { ...TypeRef } isDeprecated deprecationReason }
  inputFields { ...InputValue }
  interfaces { ...TypeRef }
  enumValues(includeDeprecated: true) { name isDeprecated deprecationReason }
  possibleTypes { ...TypeRef }
}
fragment InputValue on __InputValue { name type { ...TypeRef } defaultValue }
fragment TypeRef on __Type {
  kind name
  ofType { kind name ofType { kind name ofType { kind name ofType { kind name ofType { kind name ofType { kind name ofType { kind name } } } } } } }
})";

namespace {

using error::CommandError;
using error::CommandErrorKind;

CommandError engine_error(std::string message) {
  return CommandError(CommandErrorKind::engine, std::move(message));
}

CommandOutcome schema_answer(const nlohmann::json& data) {
  nlohmann::ordered_json answer;
  answer["data"] = nlohmann::ordered_json(data);
  auto encoded = Answer::in_order(answer);
  if (!encoded)
    return std::unexpected(
        engine_error(fmt::format("The result could not be encoded: {}.", encoded.error())));
  return std::move(*encoded);
}

// The introspection goes out as the GraphQL client would send it (one POST of {"query"} as JSON,
// the request's own Content-Type and Accept winning), but as a plain HTTP exchange: the command
// reads the answer itself, so an answer that is no GraphQL reply at all (an HTML error page, an
// "errors" member of an odd shape) is worded as a schema answer, not as a failed exchange.
void make_introspection(api_engine::assemble::Assembled& assembled) {
  auto& request = assembled.request;
  assembled.protocol.reset();
  request.method = api_core::http::method::Method::post();
  nlohmann::json body = nlohmann::json::object();
  body["query"] = std::string(introspection_document);
  const std::string text = api_core::json::compact(body);
  request.body = api_core::http::body::Bytes{std::vector<std::uint8_t>(text.begin(), text.end())};
  // Appended after the request's own headers, so the indices its disabled entries name still hold.
  const auto add_unless_present = [&request](std::string_view name, std::string_view value) {
    if (request.headers.contains(name)) return;
    request.headers.append(api_core::http::headers::HeaderName::literal(name),
                           api_core::http::headers::HeaderValue::literal_bytes(value));
  };
  add_unless_present("Content-Type", "application/json");
  add_unless_present("Accept", "application/graphql-response+json, application/json");
}

// The "data" object of an introspection answer, or why there is none.
std::expected<nlohmann::json, CommandError> schema_of(
    const api_core::http::message::Response& response) {
  auto text = response.body.to_text_full();
  if (!text)
    return std::unexpected(
        engine_error(fmt::format("The schema could not be fetched: {}.", text.error().message())));
  auto parsed = api_core::json::parse_value(*text);
  if (!parsed)
    return std::unexpected(engine_error("The server did not answer the schema request with JSON."));
  if (parsed->is_object()) {
    // Only an "errors" list led by an object with a text "message" is a refusal; any other shape
    // is passed over.
    const auto errors = parsed->find("errors");
    if (errors != parsed->end() && errors->is_array() && !errors->empty() &&
        errors->front().is_object()) {
      const auto message = errors->front().find("message");
      if (message != errors->front().end() && message->is_string())
        return std::unexpected(engine_error(fmt::format(
            "The server refused to describe its schema: {}", message->get<std::string>())));
    }
  }
  const auto data = parsed->is_object() ? parsed->find("data") : parsed->end();
  if (data == parsed->end() || !data->is_object() || !data->contains("__schema"))
    return std::unexpected(engine_error("The server's answer holds no schema."));
  return std::move(*data);
}

}  // namespace
}  // namespace api_app::commands::graphql

namespace api_app::commands::bodies {

Body graphql_schema(const App& app, graphql::SchemaArgs args) {
  using namespace graphql;
  // Shared for the whole command: the workspace cannot be switched under it.
  auto holding = app.store.hold_workspace();
  auto hold = co_await std::move(holding);
  send::SendArgs send_args;
  send_args.collection_id = args.collection_id;
  send_args.request_id = args.request_id;
  send_args.request = std::move(args.request);
  send_args.auth = std::move(args.auth);
  auto assembling = soap::locate_and_assemble(app, send_args);
  auto assembled = co_await std::move(assembling);
  if (!assembled) co_return std::unexpected(std::move(assembled.error()));
  auto reading =
      settings::read_setting<std::optional<api_core::uuid::Uuid>>(app, "active_environment");
  auto environment = co_await std::move(reading);
  if (!environment) co_return std::unexpected(std::move(environment.error()));
  // The URL as written, before its variables are resolved.
  describe_cache::Key key{args.collection_id, *environment, assembled->request.url};
  if (!args.refresh) {
    if (auto cached = app.schemas->get(key)) co_return schema_answer(*cached);
  }
  auto preparing = send::prepare(app);
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  auto fetching = send::resolve_active_references(app);
  auto references = co_await std::move(fetching);
  if (!references) co_return std::unexpected(std::move(references.error()));
  make_introspection(*assembled);
  assembled->settings =
      assembled->settings ? assembled->settings->overlay(prepared->requests) : prepared->requests;
  const api_core::vars::store::SecretSource& source = *references->fetched;
  auto running = app.pipeline->run(std::move(*assembled), source, false);
  auto outcome = co_await std::move(running);
  // The jar is stored whether the exchange succeeded or not.
  auto keeping = send::keep_cookies(app);
  co_await std::move(keeping);
  if (!outcome) {
    if (auto why = references->explain(outcome.error()))
      co_return std::unexpected(engine_error("The schema could not be fetched: " + *why));
    co_return std::unexpected(engine_error(
        fmt::format("The schema could not be fetched: {}.", outcome.error().message())));
  }
  if (!outcome->response)
    co_return std::unexpected(
        engine_error("The server did not answer the schema request with JSON."));
  auto data = schema_of(*outcome->response);
  if (!data) co_return std::unexpected(std::move(data.error()));
  app.schemas->put(std::move(key), *data);
  co_return schema_answer(*data);
}

}  // namespace api_app::commands::bodies
