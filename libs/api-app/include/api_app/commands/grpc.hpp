#pragma once
// The gRPC description cache: the services, methods, messages and enums a gRPC request can
// call, per collection, active environment and "{url}|{source key}", kept for the life of the
// process. A describe cache (describe_cache.hpp): a repeated `grpc_describe` answers from here
// until the page asks for a refresh.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api_app/commands/describe_cache.hpp"

namespace api_protocols::grpc::proto {
class Pool;
}

namespace api_app::commands::grpc {

struct MethodView {
  std::string service;  // full name
  std::string name;
  std::string input;   // full names of the message types
  std::string output;
  bool client_streaming = false;
  bool server_streaming = false;
  friend bool operator==(const MethodView&, const MethodView&) = default;
};

struct FieldView {
  std::string name;   // the JSON name
  std::string proto;  // as written in the .proto file
  std::string kind;   // "scalar", "message", "map" or "enum"
  std::optional<std::string> type_name;
  std::int32_t number = 0;
  bool repeated = false;
  std::optional<std::string> oneof;
  friend bool operator==(const FieldView&, const FieldView&) = default;
};

struct MessageView {
  std::string name;
  std::vector<FieldView> fields;  // declaration order
  friend bool operator==(const MessageView&, const MessageView&) = default;
};

struct EnumView {
  std::string name;
  std::vector<std::pair<std::string, std::int32_t>> values;
  friend bool operator==(const EnumView&, const EnumView&) = default;
};

struct Description {
  std::string source;  // "descriptor_set", "proto" or "reflection"
  std::vector<MethodView> methods;
  std::vector<MessageView> messages;
  std::vector<EnumView> enums;
  friend bool operator==(const Description&, const Description&) = default;
};

class Descriptions final : public describe_cache::Cache<Description> {};

// Every service's methods in name order; the messages the methods reach, depth first from each
// method's output then input, each once and map entries left out; every enum in name order.
Description description_of(const api_protocols::grpc::proto::Pool& pool, std::string source);

}  // namespace api_app::commands::grpc
