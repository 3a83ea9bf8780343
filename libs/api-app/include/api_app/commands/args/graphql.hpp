#pragma once
// The argument records of the graphql commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"

namespace api_app::commands {

namespace graphql {
struct SchemaArgs {
  std::optional<Uuid> collection_id;
  std::optional<Uuid> request_id;
  Request request;
  AuthConfig auth;  // absent: inherit
  bool refresh = false;
};
bool read_form(api_core::json::Reader& r, SchemaArgs& out);
void write_form(api_core::json::Writer& w, const SchemaArgs& v);
const api_core::json::Members& members_of(const SchemaArgs*);
}  // namespace graphql

}  // namespace api_app::commands
