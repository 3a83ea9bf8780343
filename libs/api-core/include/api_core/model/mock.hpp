#pragma once
// What a mock server is made from and how it runs: its source (a collection's saved examples or
// an OpenAPI definition), and its settings with the injected fault and the scenario, a state
// machine of answers.
//
// JSON form. A source is tagged by "kind" ("collection", "openapi") and skips other members. The
// settings, the fault and a scenario step refuse members they do not list; the fault kind is
// tagged by "type" ("status", "malformed_body", "truncated_body", "dropped_connection") and skips
// other members. Only JSON types and integer widths are checked here: the ranges of delays,
// statuses and fault rates are the mock commands' to refuse.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api_core/uuid.hpp"

namespace api_core::json {
class Reader;
class Writer;
}  // namespace api_core::json

namespace api_core::model::mock {

struct CollectionSource {
  uuid::Uuid collection_id;
  friend bool operator==(const CollectionSource&, const CollectionSource&) = default;
};
struct OpenapiSource {
  std::string text;  // the OpenAPI or Swagger definition
  friend bool operator==(const OpenapiSource&, const OpenapiSource&) = default;
};
struct MockSource : std::variant<CollectionSource, OpenapiSource> {
  using variant::variant;
};

struct StatusFault {
  std::uint16_t status = 0;  // the HTTP status to answer with
  friend bool operator==(const StatusFault&, const StatusFault&) = default;
};
struct MalformedBody {
  friend bool operator==(const MalformedBody&, const MalformedBody&) = default;
};
struct TruncatedBody {
  friend bool operator==(const TruncatedBody&, const TruncatedBody&) = default;
};
struct DroppedConnection {
  friend bool operator==(const DroppedConnection&, const DroppedConnection&) = default;
};
struct MockFaultKind : std::variant<StatusFault, MalformedBody, TruncatedBody, DroppedConnection> {
  using variant::variant;
  friend bool operator==(const MockFaultKind& a, const MockFaultKind& b) {
    return static_cast<const variant&>(a) == static_cast<const variant&>(b);
  }
};

struct MockFault {
  MockFaultKind kind;
  std::uint64_t every = 0;  // the fault applies to one request in this many
  friend bool operator==(const MockFault&, const MockFault&) = default;
};

// In the state `from`, a request with `method` and `path` moves the mock to the state `to` and
// is answered with `status` and `body`.
struct ScenarioStep {
  std::string from;
  std::string method;
  std::string path;
  std::string to;
  std::uint16_t status = 0;
  std::string body;
  friend bool operator==(const ScenarioStep&, const ScenarioStep&) = default;
};

struct MockSettings {
  std::uint16_t port = 0;
  std::uint64_t latency_ms = 0;  // added before each answer
  std::optional<MockFault> fault;
  bool strict = false;
  std::vector<ScenarioStep> scenario;
  friend bool operator==(const MockSettings&, const MockSettings&) = default;
};

bool read_form(json::Reader& r, MockSource& out);
void write_form(json::Writer& w, const MockSource& v);
bool read_form(json::Reader& r, MockFaultKind& out);
void write_form(json::Writer& w, const MockFaultKind& v);
bool read_form(json::Reader& r, MockFault& out);
void write_form(json::Writer& w, const MockFault& v);
bool read_form(json::Reader& r, ScenarioStep& out);
void write_form(json::Writer& w, const ScenarioStep& v);
bool read_form(json::Reader& r, MockSettings& out);
void write_form(json::Writer& w, const MockSettings& v);

}  // namespace api_core::model::mock
