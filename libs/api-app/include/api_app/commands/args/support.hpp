#pragma once
// The argument records of the support commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"

namespace api_app::commands {

namespace support {
struct SendArgs {
  std::string subject;
  std::string message;
  std::optional<std::string> email;
  bool include_diagnostics = false;
};
bool read_form(api_core::json::Reader& r, SendArgs& out);
void write_form(api_core::json::Writer& w, const SendArgs& v);
const api_core::json::Members& members_of(const SendArgs*);
}  // namespace support

}  // namespace api_app::commands
