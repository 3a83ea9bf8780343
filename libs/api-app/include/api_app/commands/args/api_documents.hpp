#pragma once
// The argument records of the api documents commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"

namespace api_app::commands {

namespace api_documents {
struct CheckArgs {
  std::optional<std::string> document;
  std::optional<std::string> before;
  std::optional<std::string> head;
  std::optional<std::string> rules;
  std::optional<std::string> fail_on;  // "failOn"
};
bool read_form(api_core::json::Reader& r, CheckArgs& out);
void write_form(api_core::json::Writer& w, const CheckArgs& v);
const api_core::json::Members& members_of(const CheckArgs*);
}  // namespace api_documents

}  // namespace api_app::commands
