/*
 * Describes what the account commands take: a device id, an id with a new name, or a server to
 * sign in to. The types come first, followed by a reader, a writer and a member table for each.
 */
#pragma once
// The argument records of the account commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"

namespace api_app::commands {

namespace account {
struct DeviceArgs {
  Uuid id;
};
struct RenameArgs {
  Uuid id;
  std::string name;
};
struct SignInArgs {
  std::string server;
};
bool read_form(api_core::json::Reader& r, DeviceArgs& out);
void write_form(api_core::json::Writer& w, const DeviceArgs& v);
// The pointer only selects the overload by its type.
const api_core::json::Members& members_of(const DeviceArgs*);
bool read_form(api_core::json::Reader& r, RenameArgs& out);
void write_form(api_core::json::Writer& w, const RenameArgs& v);
const api_core::json::Members& members_of(const RenameArgs*);
bool read_form(api_core::json::Reader& r, SignInArgs& out);
void write_form(api_core::json::Writer& w, const SignInArgs& v);
const api_core::json::Members& members_of(const SignInArgs*);
}  // namespace account

}  // namespace api_app::commands
