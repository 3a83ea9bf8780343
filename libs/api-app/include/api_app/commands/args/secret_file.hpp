#pragma once
// The argument records of the secret file commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"

namespace api_app::commands {

namespace secret_file {
struct ChangeArgs {
  std::string current;
  std::string next;
};
struct UnlockArgs {
  std::string passphrase;
};
bool read_form(api_core::json::Reader& r, ChangeArgs& out);
void write_form(api_core::json::Writer& w, const ChangeArgs& v);
const api_core::json::Members& members_of(const ChangeArgs*);
bool read_form(api_core::json::Reader& r, UnlockArgs& out);
void write_form(api_core::json::Writer& w, const UnlockArgs& v);
const api_core::json::Members& members_of(const UnlockArgs*);
}  // namespace secret_file

}  // namespace api_app::commands
