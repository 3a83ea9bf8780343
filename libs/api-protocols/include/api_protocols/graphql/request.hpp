#pragma once
// What one GraphQL operation sends and what comes back, shared by the one-shot exchange and the
// subscriptions of the live sessions: the request body, the response reader, the body as the
// program reports it, the operation choice and the multipart form for files.
//
// All functions here are pure; `multipart` takes its boundary from the caller so the body of a
// request is a function of its inputs.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_core/protocol/records.hpp"
#include "api_protocols/graphql/document.hpp"
#include "api_protocols/websocket/exchange.hpp"

namespace api_protocols::graphql {

namespace validate {
struct Schema;
}

// The GraphQL client's failure. `socket` is set for a WebSocket failure of a subscription.
struct Error {
  enum class Kind : std::uint8_t { not_valid, request_failed, not_usable, refused, websocket };
  Kind kind = Kind::request_failed;
  std::vector<document::Problem> problems;  // not_valid
  std::string text;                         // every other kind
  std::optional<websocket::Error> socket;   // websocket

  static Error not_valid(std::vector<document::Problem> problems);
  static Error request_failed(std::string text);
  static Error not_usable(std::string text);
  static Error refused(std::string text);
  static Error of_socket(websocket::Error error);
  std::string message() const;
};

struct Request {
  std::string query;
  std::optional<std::string> operation_name;
  std::optional<nlohmann::json> variables;
  bool persisted = false;

  // "query" (when asked), "operationName", "variables" and, when persisted, "extensions" with
  // {"persistedQuery": {"version": 1, "sha256Hash": hash}}.
  nlohmann::json body(bool include_query) const;
  // SHA-256 of the query text as 64 lower-case hexadecimal digits.
  std::string hash() const;
};

struct Location {
  std::uint64_t line = 0;
  std::uint64_t column = 0;
};

struct ResponseError {
  std::string message;
  std::vector<Location> locations;
  std::vector<nlohmann::json> path;
  std::optional<nlohmann::json> extensions;
};

struct Reply {
  std::vector<ResponseError> errors;
  std::optional<nlohmann::json> data;        // absent when missing or null
  std::optional<nlohmann::json> extensions;  // present whenever the member is, even as null
  std::uint16_t status = 0;

  // A status outside 2xx is not a failure by itself.
  static std::expected<Reply, Error> from_json(std::uint16_t status, const nlohmann::json& value);
};

// Parses the query and chooses the operation (by name, or the only one); with a schema also
// validates. The exchange passes none, so sending never validates.
std::expected<document::Document, Error> check(const Request& request, const validate::Schema* schema = nullptr);

// The variables text trimmed: nothing for none, else JSON ("the GraphQL variables are not JSON: {}").
std::expected<std::optional<nlohmann::json>, std::string> read_variables(const std::optional<std::string>& text);

// A file after reading.
struct Upload {
  std::string path;
  std::string filename;
  std::string content_type;
  std::string bytes;
};

// The most the files of one request carry, estimated from their base64 length.
inline constexpr std::uint64_t max_upload_bytes = 10u * 1024 * 1024;

// Checks the size estimate, then decodes each file in order.
std::expected<std::vector<Upload>, std::string> read_uploads(const std::vector<api_core::protocol::GraphQlUpload>& uploads);

// The operation with null at every upload's path; failures are "the request failed" texts.
std::expected<nlohmann::json, Error> with_nulls(nlohmann::json operation, const std::vector<Upload>& uploads);

// The multipart/form-data body: "operations", "map" (members in text order of their names), then
// one part per file.
std::string multipart(std::string_view boundary, const nlohmann::json& operation, const std::vector<Upload>& uploads);

}  // namespace api_protocols::graphql

namespace api_protocols::dispatch {

// The body as reported: "data" (null when none), "errors" (each "message", "path", "extensions";
// no locations) when there are any, "extensions" when present; and the error objects.
std::pair<nlohmann::json, std::vector<nlohmann::json>> reply_body(const graphql::Reply& reply);

}  // namespace api_protocols::dispatch
