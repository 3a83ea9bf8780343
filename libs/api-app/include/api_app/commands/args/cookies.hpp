#pragma once
// The argument records of the cookies commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"

namespace api_app::commands {

namespace cookies {
struct KeyArgs {
  std::string name;
  std::string domain;
  std::string path;
};
bool read_form(api_core::json::Reader& r, KeyArgs& out);
void write_form(api_core::json::Writer& w, const KeyArgs& v);
const api_core::json::Members& members_of(const KeyArgs*);
}  // namespace cookies

}  // namespace api_app::commands
