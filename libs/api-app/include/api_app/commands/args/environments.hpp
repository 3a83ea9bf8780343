/*
 * Plain records that carry what the environment commands are called with. Each has three
 * overloads: read_form fills one through its out reference and answers with a bool, write_form
 * writes one out, and members_of is chosen by the pointer's type alone. Several records look alike
 * but stay separate types, so a member added to one leaves the array forms of the others as they
 * were.
 */
#pragma once
// The argument records of the environments commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"
#include "api_core/model/environment.hpp"

namespace api_app::commands {

namespace environments {
using Colour = api_core::model::environment::Colour;
struct CreateArgs {
  std::string name;
  std::optional<Colour> colour;
};
struct ExportArgs {
  Uuid id;
};
struct RevealArgs {
  Uuid id;
  std::string name;
};
// Only id, name and variables are plain here. For each optional, null and absent both arrive as
// the same empty value, so a body cannot tell "clear this" from "not mentioned". An empty shared,
// for example, is a third state beside true and false and must be tested before the value is used.
struct UpdateArgs {
  Uuid id;
  std::string name;
  std::optional<Colour> colour;
  std::optional<bool> is_protected;  // "protected"
  std::optional<bool> shared;
  std::vector<api_core::model::environment::VariableInput> variables;
  std::optional<std::int64_t> revision;
};
// An empty id is a legal record, so the body has to handle a call that names no environment.
struct SetActiveArgs {
  std::optional<Uuid> id;
};
struct IdArgs {
  Uuid id;
};
struct SkipArgs {
  std::string key;
};
bool read_form(api_core::json::Reader& r, CreateArgs& out);
void write_form(api_core::json::Writer& w, const CreateArgs& v);
const api_core::json::Members& members_of(const CreateArgs*);
bool read_form(api_core::json::Reader& r, ExportArgs& out);
void write_form(api_core::json::Writer& w, const ExportArgs& v);
const api_core::json::Members& members_of(const ExportArgs*);
bool read_form(api_core::json::Reader& r, RevealArgs& out);
void write_form(api_core::json::Writer& w, const RevealArgs& v);
const api_core::json::Members& members_of(const RevealArgs*);
bool read_form(api_core::json::Reader& r, UpdateArgs& out);
void write_form(api_core::json::Writer& w, const UpdateArgs& v);
const api_core::json::Members& members_of(const UpdateArgs*);
bool read_form(api_core::json::Reader& r, SetActiveArgs& out);
void write_form(api_core::json::Writer& w, const SetActiveArgs& v);
const api_core::json::Members& members_of(const SetActiveArgs*);
bool read_form(api_core::json::Reader& r, IdArgs& out);
void write_form(api_core::json::Writer& w, const IdArgs& v);
const api_core::json::Members& members_of(const IdArgs*);
bool read_form(api_core::json::Reader& r, SkipArgs& out);
void write_form(api_core::json::Writer& w, const SkipArgs& v);
const api_core::json::Members& members_of(const SkipArgs*);
}  // namespace environments

}  // namespace api_app::commands
