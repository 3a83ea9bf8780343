#pragma once
// One read API description: an OpenAPI 3.0 or 3.1 document or a Swagger 2.0 document, whatever
// form it was written in. Every user of API descriptions (lint, import, comparison, mock routes)
// reads this model; it is built once by api_openapi::parse and never changed afterwards, so it may
// be shared read-only between threads.
//
// Invariants:
//   - `operations` is sorted by `path`, then `method`, both in byte order;
//   - each operation's `parameters` are sorted by name, then location text, without two entries
//     of the same name and location;
//   - `raw` is the whole document as read; schemas keep their nested references, which resolve
//     against it (api_openapi::parse::resolve_pointer).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace api_openapi::model {

// A JSON value shared read-only; null pointer for "absent".
using JsonPtr = std::shared_ptr<const nlohmann::json>;

enum class SpecVersion : std::uint8_t { OpenApi30, OpenApi31, Swagger2 };

struct Server {
  std::string url;  // as written: braced server variables are not substituted
  std::optional<std::string> description;
};

enum class ParameterLocation : std::uint8_t { Path, Query, Header, Cookie };

// "path", "query", "header", "cookie".
std::string_view to_string(ParameterLocation location);

struct Parameter {
  std::string name;
  ParameterLocation location = ParameterLocation::Query;
  bool required = false;
  std::optional<std::string> description;
  std::optional<std::string> schema_type;
  std::optional<std::string> reference;  // the entry's "$ref" as written
};

struct MediaContent {
  std::string content_type;
  // A JSON string example is its content; any other value its compact JSON text.
  std::optional<std::string> example;
  // The schema after its own reference chain; deeper references are kept.
  JsonPtr schema;
  // Named examples (the "examples" map) beyond the one `example` holds; an entry without an
  // "example" takes the first named one that has a value.
  std::size_t other_examples = 0;
};

struct RequestBody {
  std::vector<MediaContent> content;
  bool required = false;
};

struct OperationResponse {
  std::string status;  // the key under "responses" as written: 200, 2XX, default
  std::optional<std::string> description;
  std::vector<MediaContent> content;
};

struct Operation {
  std::string method;  // one of get, put, post, delete, options, head, patch, trace
  std::string path;
  std::optional<std::string> operation_id;
  std::optional<std::string> summary;
  std::optional<std::string> description;
  std::vector<std::string> tags;
  bool deprecated = false;
  std::vector<Parameter> parameters;
  std::optional<RequestBody> request_body;
  std::vector<OperationResponse> responses;

  // The identity across two documents: the upper-cased method, a space, and the operationId when
  // there is one, else the path.
  std::string key() const;
};

struct Document {
  std::string title;
  std::string version;
  std::optional<std::string> description;
  std::vector<Server> servers;
  std::vector<Operation> operations;
  // One sentence for each entry of "paths" that could not be read.
  std::vector<std::string> warnings;
  JsonPtr raw;  // never null in a read document
  SpecVersion spec = SpecVersion::OpenApi30;

  // The first operation whose upper-cased method equals the upper-cased `method` and whose path is
  // `path` byte for byte.
  const Operation* find(std::string_view method, std::string_view path) const;
  // The root value (`raw`), or a null value when the document was built by hand without one.
  const nlohmann::json& root() const;
};

}  // namespace api_openapi::model
