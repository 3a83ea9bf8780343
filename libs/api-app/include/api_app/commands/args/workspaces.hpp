#pragma once
// The argument records of the workspaces commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"

namespace api_app::commands {

namespace workspaces {
struct CreateArgs {
  Uuid organisation;
  std::string name;
};
struct SwitchArgs {
  Uuid id;
};
struct OrganisationCreateArgs {
  std::string name;
};
// Tagged on "into".
struct MoveExisting {
  Uuid workspace;
};
struct MoveNew {
  Uuid organisation;
  std::string name;
};
struct MoveArgs : std::variant<MoveExisting, MoveNew> {
  using std::variant<MoveExisting, MoveNew>::variant;
};
bool read_form(api_core::json::Reader& r, CreateArgs& out);
void write_form(api_core::json::Writer& w, const CreateArgs& v);
const api_core::json::Members& members_of(const CreateArgs*);
bool read_form(api_core::json::Reader& r, SwitchArgs& out);
void write_form(api_core::json::Writer& w, const SwitchArgs& v);
const api_core::json::Members& members_of(const SwitchArgs*);
bool read_form(api_core::json::Reader& r, OrganisationCreateArgs& out);
void write_form(api_core::json::Writer& w, const OrganisationCreateArgs& v);
const api_core::json::Members& members_of(const OrganisationCreateArgs*);
bool read_form(api_core::json::Reader& r, MoveArgs& out);
void write_form(api_core::json::Writer& w, const MoveArgs& v);
}  // namespace workspaces

}  // namespace api_app::commands
