#pragma once
// The argument records of the webview commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"

namespace api_app::commands {

namespace webview {
// Skips members of other names.
struct SetArgs {
  bool enabled = false;
};
bool read_form(api_core::json::Reader& r, SetArgs& out);
void write_form(api_core::json::Writer& w, const SetArgs& v);
const api_core::json::Members& members_of(const SetArgs*);
}  // namespace webview

}  // namespace api_app::commands
