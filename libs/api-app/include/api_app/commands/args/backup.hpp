/*
 * Models the input for making a backup and for restoring one, either from content passed in the
 * call or from a file given by name. Both flags that widen an action, include_cookies and replace,
 * start as false.
 */
#pragma once
// The argument records of the backup commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"

namespace api_app::commands {

namespace backup {
struct CreateArgs {
  bool include_cookies = false;
};
struct RestoreArgs {
  std::string content;
  bool replace = false;
};
struct RestoreFileArgs {
  // Only a name is passed, so the content has to be found by whoever handles the record.
  std::string name;
  bool replace = false;
};
bool read_form(api_core::json::Reader& r, CreateArgs& out);
void write_form(api_core::json::Writer& w, const CreateArgs& v);
const api_core::json::Members& members_of(const CreateArgs*);
bool read_form(api_core::json::Reader& r, RestoreArgs& out);
void write_form(api_core::json::Writer& w, const RestoreArgs& v);
const api_core::json::Members& members_of(const RestoreArgs*);
bool read_form(api_core::json::Reader& r, RestoreFileArgs& out);
void write_form(api_core::json::Writer& w, const RestoreFileArgs& v);
const api_core::json::Members& members_of(const RestoreFileArgs*);
}  // namespace backup

}  // namespace api_app::commands
