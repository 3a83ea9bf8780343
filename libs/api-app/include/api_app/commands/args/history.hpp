#pragma once
// The argument records of the history commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"

namespace api_app::commands {

namespace history {
struct ListArgs {
  std::optional<std::uint32_t> limit;
  std::optional<Uuid> before;
};
struct IdArgs {
  Uuid id;
};
bool read_form(api_core::json::Reader& r, ListArgs& out);
void write_form(api_core::json::Writer& w, const ListArgs& v);
const api_core::json::Members& members_of(const ListArgs*);
bool read_form(api_core::json::Reader& r, IdArgs& out);
void write_form(api_core::json::Writer& w, const IdArgs& v);
const api_core::json::Members& members_of(const IdArgs*);
}  // namespace history

}  // namespace api_app::commands
