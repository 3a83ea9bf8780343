#pragma once
// The argument records of the snippet commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"

namespace api_app::commands {

namespace snippet {
struct SnippetArgs {
  std::optional<Uuid> collection_id;
  std::optional<Uuid> request_id;
  Request request;
  AuthConfig auth;  // absent: inherit
  std::string language;
  bool inline_values = false;  // "inline"
  std::optional<ProtocolRequest> protocol;
};
struct LanguagesArgs {
  std::optional<ProtocolKind> protocol;
};
bool read_form(api_core::json::Reader& r, SnippetArgs& out);
void write_form(api_core::json::Writer& w, const SnippetArgs& v);
const api_core::json::Members& members_of(const SnippetArgs*);
bool read_form(api_core::json::Reader& r, LanguagesArgs& out);
void write_form(api_core::json::Writer& w, const LanguagesArgs& v);
const api_core::json::Members& members_of(const LanguagesArgs*);
}  // namespace snippet

}  // namespace api_app::commands
