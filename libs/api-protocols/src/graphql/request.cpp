/*
 * Prepares a GraphQL request for sending and reads what comes back. Going out, the variables text
 * is parsed to JSON, the document is checked, with a schema if there is one, and the request is
 * written as a JSON body. Coming in, Reply::from_json() splits a response into data, errors and
 * extensions, and reply_body() puts those together again as JSON for the dispatcher. Failures are
 * carried as an Error whose kind decides how message() words it.
 */
#include "api_protocols/graphql/request.hpp"

#include <openssl/evp.h>

#include <fmt/format.h>

#include "api_core/json/document.hpp"
#include "api_core/json/forms.hpp"
#include "api_core/json/readers.hpp"
#include "api_core/json/record.hpp"
#include "api_core/text.hpp"
#include "api_protocols/graphql/validate.hpp"

namespace api_protocols::graphql {

// Fills `problems` and leaves `text` unset; message() builds the wording from the list.
Error Error::not_valid(std::vector<document::Problem> problems) {
  Error e;
  e.kind = Kind::not_valid;
  e.problems = std::move(problems);
  return e;
}
namespace {
Error graphql_error_of(Error::Kind kind, std::string text) {
  Error e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}
}  // namespace
Error Error::request_failed(std::string text) {
  return graphql_error_of(Kind::request_failed, std::move(text));
}
Error Error::not_usable(std::string text) {
  return graphql_error_of(Kind::not_usable, std::move(text));
}
Error Error::refused(std::string text) {
  return graphql_error_of(Kind::refused, std::move(text));
}
Error Error::of_socket(websocket::Error error) {
  Error e;
  e.kind = Kind::websocket;
  // The message has to be read before the next line moves the error away.
  e.text = error.message();
  e.socket = std::move(error);
  return e;
}

std::string Error::message() const {
  switch (kind) {
    case Kind::not_valid: {
      std::string joined;
      // Problems are joined as line:column: message, so two of them read "1:3: first; 2:5:
      // second".
      for (const auto& p : problems) {
        if (!joined.empty()) joined += "; ";
        joined += fmt::format("{}:{}: {}", p.line, p.column, p.message);
      }
      return fmt::format("the operation is not valid: {}", joined);
    }
    case Kind::not_usable: return fmt::format("the response is not usable: {}", text);
    // Returned without a prefix, because the text is already the socket error's own full message.
    case Kind::websocket: return text;
    case Kind::request_failed:
    case Kind::refused: break;
  }
  // Refusals and failed requests read the same here; only `kind` tells them apart, so callers must
  // test that and not the text.
  return fmt::format("the request failed: {}", text);
}

// Absent parts are left out rather than sent as null. Passing false for `include_query` sends the
// hash without the text, which identifies a query only when `persisted` is set.
nlohmann::json Request::body(bool include_query) const {
  nlohmann::json out = nlohmann::json::object();
  if (include_query) out["query"] = query;
  if (operation_name) out["operationName"] = *operation_name;
  if (variables) out["variables"] = *variables;
  // nlohmann reads a braced list of pairs that start with a string as an object, so the nested
  // braces give {"persistedQuery": {"version": 1, "sha256Hash": "..."}}.
  if (persisted) out["extensions"] = {{"persistedQuery", {{"version", 1}, {"sha256Hash", hash()}}}};
  return out;
}

// Hashes the query's exact bytes, so a change in white space alone gives another hash. SHA-256
// yields 32 bytes, written as 64 lowercase hex digits; the zero padding keeps byte 10 as "0a" and
// not "a".
std::string Request::hash() const {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(query.data(), query.size(), digest, &length, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < length; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

// Missing and blank text both mean no variables. The text "null" is different: it gives an
// optional that holds a JSON null, which body() would send as "variables": null.
std::expected<std::optional<nlohmann::json>, std::string> read_variables(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto trimmed = api_core::text::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  auto value = api_core::json::parse_value(trimmed);
  if (!value) return std::unexpected(fmt::format("the GraphQL variables are not JSON: {}", value.error().message()));
  return std::optional<nlohmann::json>(std::move(*value));
}

// Returns the parsed document so that callers need not parse again. Syntax comes first, then the
// choice of operation, then the schema rules; each stage runs only if the one before passed. A
// null schema skips the last stage.
std::expected<document::Document, Error> check(const Request& request, const validate::Schema* schema) {
  auto parsed = document::parse(request.query);
  if (!parsed) return std::unexpected(Error::not_valid({std::move(parsed.error())}));
  auto at_start = [](std::string message) { return Error::not_valid({{std::move(message), 1, 1}}); };
  if (request.operation_name) {
    // Compares two optionals, so an unnamed operation never equals the requested name.
    const bool found = std::ranges::any_of(parsed->operations, [&](const auto& op) { return op.name == request.operation_name; });
    if (!found)
      return std::unexpected(at_start(fmt::format("the document has no operation named \"{}\"", *request.operation_name)));
  } else if (parsed->operations.size() > 1) {
    return std::unexpected(at_start("the document has several operations; choose one with an operation name"));
  } else if (parsed->operations.empty()) {
    return std::unexpected(at_start("the document has no operation to run"));
  }
  if (schema) {
    auto problems = validate::validate(*schema, *parsed);
    if (!problems.empty()) return std::unexpected(Error::not_valid(std::move(problems)));
  }
  // `parsed` carries a Problem as its error type and the result an Error, so the document is moved
  // out of it.
  return std::move(*parsed);
}

// The record forms of a response's errors; only read, never written.
bool read_form(api_core::json::Reader& r, Location& out);
void write_form(api_core::json::Writer& w, const Location& v);
bool read_form(api_core::json::Reader& r, ResponseError& out);
void write_form(api_core::json::Writer& w, const ResponseError& v);

namespace replies {
namespace {

namespace json = api_core::json;

const json::Record<Location>& location_form() {
  // Built on the first call and reused afterwards; the language makes that initialization
  // thread-safe.
  static const json::Record<Location> form("Location", {
                                                           json::field<&Location::line>("line"),
                                                           json::field<&Location::column>("column"),
                                                       });
  return form;
}

const json::Record<ResponseError>& response_error_form() {
  static const json::Record<ResponseError> form(
      "ResponseError", {
                           json::field<&ResponseError::message>("message"),
                           json::field<&ResponseError::locations>("locations", json::defaulted),
                           json::field<&ResponseError::path>("path", json::defaulted),
                           json::field<&ResponseError::extensions>("extensions"),
                       });
  return form;
}

std::string status_text(std::uint16_t status, std::string_view what) { return fmt::format("status {}: {}", status, what); }

}  // namespace
}  // namespace replies

bool read_form(api_core::json::Reader& r, Location& out) { return replies::location_form().read(r, out); }
void write_form(api_core::json::Writer& w, const Location& v) { replies::location_form().write(w, v); }
bool read_form(api_core::json::Reader& r, ResponseError& out) { return replies::response_error_form().read(r, out); }
void write_form(api_core::json::Writer& w, const ResponseError& v) { replies::response_error_form().write(w, v); }

// The HTTP status is recorded and not judged: a 500 with a well-formed body still becomes a Reply.
std::expected<Reply, Error> Reply::from_json(std::uint16_t status, const nlohmann::json& value) {
  if (!value.is_object())
    return std::unexpected(Error::not_usable(replies::status_text(status, "the body is not a GraphQL response object")));
  Reply reply;
  reply.status = status;
  if (auto errors = value.find("errors"); errors != value.end() && !errors->is_null()) {
    api_core::json::ValueReader r(*errors);
    auto read = api_core::json::read_with<std::vector<ResponseError>>(r);
    if (!read)
      return std::unexpected(Error::not_usable(fmt::format("the errors list is malformed: {}", read.error().message())));
    reply.errors = std::move(*read);
  }
  // A null `data` is treated as absent, so callers see an empty optional for both. Extensions
  // differ: a null there is kept as a JSON null.
  if (auto data = value.find("data"); data != value.end() && !data->is_null()) reply.data = *data;
  if (auto extensions = value.find("extensions"); extensions != value.end()) reply.extensions = *extensions;
  return reply;
}

}  // namespace api_protocols::graphql

namespace api_protocols::dispatch {

// Gives the whole body and, beside it, the same errors as separate values. `data` is always
// present, as null if there was none, while `errors` and `extensions` appear only when there is
// something to show. Error locations are not carried over.
std::pair<nlohmann::json, std::vector<nlohmann::json>> reply_body(const graphql::Reply& reply) {
  nlohmann::json body = nlohmann::json::object();
  body["data"] = reply.data ? *reply.data : nlohmann::json(nullptr);
  std::vector<nlohmann::json> errors;
  for (const auto& e : reply.errors) {
    nlohmann::json error = nlohmann::json::object();
    error["message"] = e.message;
    error["path"] = nlohmann::json(e.path);
    error["extensions"] = e.extensions ? *e.extensions : nlohmann::json(nullptr);
    errors.push_back(std::move(error));
  }
  // Copied rather than moved, because the list itself is returned too.
  if (!errors.empty()) body["errors"] = errors;
  if (reply.extensions) body["extensions"] = *reply.extensions;
  return {std::move(body), std::move(errors)};
}

}  // namespace api_protocols::dispatch
