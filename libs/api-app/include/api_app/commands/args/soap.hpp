#pragma once
// The argument records of the soap commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"
#include "api_app/commands/args/grpc.hpp"

namespace api_app::commands {

namespace soap {
using grpc::DescribeArgs;
struct SampleArgs {
  std::optional<Uuid> collection_id;
  std::optional<Uuid> request_id;
  Request request;
  AuthConfig auth;  // absent: inherit
  ProtocolRequest protocol;
};
bool read_form(api_core::json::Reader& r, SampleArgs& out);
void write_form(api_core::json::Writer& w, const SampleArgs& v);
const api_core::json::Members& members_of(const SampleArgs*);
}  // namespace soap

}  // namespace api_app::commands
