#pragma once
// The argument records of the grpc commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"

namespace api_app::commands {

// The request as the describe, sample, session and snippet commands take it.
namespace grpc {
struct DescribeArgs {
  std::optional<Uuid> collection_id;
  std::optional<Uuid> request_id;
  Request request;
  AuthConfig auth;  // absent: inherit
  std::optional<TransportConfig> settings;
  ProtocolRequest protocol;
  bool refresh = false;
};
bool read_form(api_core::json::Reader& r, DescribeArgs& out);
void write_form(api_core::json::Writer& w, const DescribeArgs& v);
const api_core::json::Members& members_of(const DescribeArgs*);
}  // namespace grpc

}  // namespace api_app::commands
