#pragma once
// The argument records of the search commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"

namespace api_app::commands {

namespace search {
struct Args {
  std::string query;
};
bool read_form(api_core::json::Reader& r, Args& out);
void write_form(api_core::json::Writer& w, const Args& v);
const api_core::json::Members& members_of(const Args*);
}  // namespace search

}  // namespace api_app::commands
