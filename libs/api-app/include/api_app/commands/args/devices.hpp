#pragma once
// The argument records of the devices commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"

namespace api_app::commands {

namespace devices {
struct ApproveArgs {
  Uuid holder;
  std::string code;
};
struct RecoveryArgs {
  std::string key;
};
bool read_form(api_core::json::Reader& r, ApproveArgs& out);
void write_form(api_core::json::Writer& w, const ApproveArgs& v);
const api_core::json::Members& members_of(const ApproveArgs*);
bool read_form(api_core::json::Reader& r, RecoveryArgs& out);
void write_form(api_core::json::Writer& w, const RecoveryArgs& v);
const api_core::json::Members& members_of(const RecoveryArgs*);
}  // namespace devices

}  // namespace api_app::commands
