/*
 * Defines what the collections commands receive, from creating and listing a collection to
 * changing its nodes and saved examples. Ids lead from the outside in: first the collection, then
 * the node or request, then the example. Each record has three overloads, one to read it, one to
 * write it and one that returns its member table, chosen purely by the record's type. The
 * functions stand in the records' namespace so that argument-dependent lookup finds them.
 */
#pragma once
// The argument records of the collections commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"
#include "api_core/model/node.hpp"
#include "api_core/vars/value.hpp"

namespace api_app::commands {

namespace collections {
struct CreateArgs {
  std::string name;
};
struct IdArgs {
  Uuid id;
};
// Asks for a slice of rows instead of a whole collection. With offset 40 and limit 20 the slice
// meant is rows 40 to 59, counted from 0. It carries no revision, so two slices read one after the
// other are not tied to the same state by the record.
struct RowsArgs {
  Uuid id;
  std::optional<Uuid> parent_id;
  std::uint64_t offset = 0;
  std::uint64_t limit = 0;
};
struct RenameArgs {
  Uuid id;
  std::int64_t revision = 0;
  std::string name;
};
// A missing description, script or settings value can be recognised as missing, but variables
// cannot: leaving the list empty looks the same as asking for no variables.
struct UpdateArgs {
  Uuid id;
  std::int64_t revision = 0;
  std::optional<std::string> description;
  std::vector<std::pair<std::string, api_core::vars::value::VariableValue>> variables;
  AuthConfig auth;
  std::optional<TransportConfig> settings;
  std::optional<std::string> pre_request_script;
  std::optional<std::string> post_response_script;
  std::optional<std::vector<api_core::http::message::Disabled>> disabled;
};
struct NodeCreateArgs {
  Uuid collection_id;
  std::int64_t revision = 0;
  std::optional<Uuid> parent_id;
  api_core::model::tree::NodeCreateKind kind{};
  std::string name;
  std::optional<ProtocolKind> protocol;
};
struct NodeUpdateArgs {
  Uuid collection_id;
  std::int64_t revision = 0;
  Uuid node_id;
  api_core::model::tree::NodePatch patch;
};
struct NodeMoveArgs {
  Uuid collection_id;
  std::int64_t revision = 0;
  Uuid node_id;
  std::optional<Uuid> new_parent_id;
  // Unsigned, so there is no negative value to stand for "at the end".
  std::uint64_t index = 0;
};
struct NodeArgs {
  Uuid collection_id;
  std::int64_t revision = 0;
  Uuid node_id;
};
// Names the history entry to save from instead of carrying a response.
struct ExampleSaveArgs {
  Uuid collection_id;
  std::int64_t revision = 0;
  Uuid request_id;
  Uuid history_id;
  std::string name;
};
struct ExampleArgs {
  Uuid collection_id;
  std::int64_t revision = 0;
  Uuid request_id;
  Uuid example_id;
};
bool read_form(api_core::json::Reader& r, CreateArgs& out);
void write_form(api_core::json::Writer& w, const CreateArgs& v);
// Returns a reference, so the table is not handed over as a copy and must outlive the call.
const api_core::json::Members& members_of(const CreateArgs*);
bool read_form(api_core::json::Reader& r, IdArgs& out);
void write_form(api_core::json::Writer& w, const IdArgs& v);
const api_core::json::Members& members_of(const IdArgs*);
bool read_form(api_core::json::Reader& r, RowsArgs& out);
void write_form(api_core::json::Writer& w, const RowsArgs& v);
const api_core::json::Members& members_of(const RowsArgs*);
bool read_form(api_core::json::Reader& r, RenameArgs& out);
void write_form(api_core::json::Writer& w, const RenameArgs& v);
const api_core::json::Members& members_of(const RenameArgs*);
bool read_form(api_core::json::Reader& r, UpdateArgs& out);
void write_form(api_core::json::Writer& w, const UpdateArgs& v);
const api_core::json::Members& members_of(const UpdateArgs*);
bool read_form(api_core::json::Reader& r, NodeCreateArgs& out);
void write_form(api_core::json::Writer& w, const NodeCreateArgs& v);
const api_core::json::Members& members_of(const NodeCreateArgs*);
bool read_form(api_core::json::Reader& r, NodeUpdateArgs& out);
void write_form(api_core::json::Writer& w, const NodeUpdateArgs& v);
const api_core::json::Members& members_of(const NodeUpdateArgs*);
bool read_form(api_core::json::Reader& r, NodeMoveArgs& out);
void write_form(api_core::json::Writer& w, const NodeMoveArgs& v);
const api_core::json::Members& members_of(const NodeMoveArgs*);
bool read_form(api_core::json::Reader& r, NodeArgs& out);
void write_form(api_core::json::Writer& w, const NodeArgs& v);
const api_core::json::Members& members_of(const NodeArgs*);
bool read_form(api_core::json::Reader& r, ExampleSaveArgs& out);
void write_form(api_core::json::Writer& w, const ExampleSaveArgs& v);
const api_core::json::Members& members_of(const ExampleSaveArgs*);
bool read_form(api_core::json::Reader& r, ExampleArgs& out);
void write_form(api_core::json::Writer& w, const ExampleArgs& v);
const api_core::json::Members& members_of(const ExampleArgs*);
}  // namespace collections

}  // namespace api_app::commands
