/*
 * Carries the input of the commands that create, edit, run and export flows and look at their
 * runs. Flow ids and run ids share the type Uuid, so the compiler will not catch one passed as the
 * other; the member names are what keep them apart. The export format is borrowed from the perf
 * records, which is why their header is included.
 */
#pragma once
// The argument records of the flows commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"
#include "api_app/commands/args/perf.hpp"
#include "api_core/model/flow.hpp"

namespace api_app::commands {

namespace flows {
using ExportFormat = perf::ExportFormat;
struct CreateArgs {
  std::string name;
};
struct IdArgs {
  Uuid id;
};
struct RunArgs {
  Uuid id;
  std::optional<Uuid> environment_id;
};
struct RunsListArgs {
  Uuid flow_id;
};
// Names one result by its run and a position in it, not by a flow. The position is unsigned, so it
// cannot hold a negative number.
struct ResultArgs {
  Uuid run_id;
  std::uint64_t position = 0;
};
// ExportFormat is an alias of the perf enum, so argument-dependent lookup finds its JSON functions
// in perf and none are declared here. A format added there becomes a value here too.
struct ExportArgs {
  Uuid id;
  ExportFormat format{};
};
// The whole flow as edited.
struct UpdateArgs {
  api_core::model::flow::Flow flow;
};
bool read_form(api_core::json::Reader& r, CreateArgs& out);
void write_form(api_core::json::Writer& w, const CreateArgs& v);
const api_core::json::Members& members_of(const CreateArgs*);
bool read_form(api_core::json::Reader& r, IdArgs& out);
void write_form(api_core::json::Writer& w, const IdArgs& v);
const api_core::json::Members& members_of(const IdArgs*);
bool read_form(api_core::json::Reader& r, UpdateArgs& out);
void write_form(api_core::json::Writer& w, const UpdateArgs& v);
const api_core::json::Members& members_of(const UpdateArgs*);
bool read_form(api_core::json::Reader& r, RunArgs& out);
void write_form(api_core::json::Writer& w, const RunArgs& v);
const api_core::json::Members& members_of(const RunArgs*);
bool read_form(api_core::json::Reader& r, RunsListArgs& out);
void write_form(api_core::json::Writer& w, const RunsListArgs& v);
const api_core::json::Members& members_of(const RunsListArgs*);
bool read_form(api_core::json::Reader& r, ResultArgs& out);
void write_form(api_core::json::Writer& w, const ResultArgs& v);
const api_core::json::Members& members_of(const ResultArgs*);
bool read_form(api_core::json::Reader& r, ExportArgs& out);
void write_form(api_core::json::Writer& w, const ExportArgs& v);
const api_core::json::Members& members_of(const ExportArgs*);
}  // namespace flows

}  // namespace api_app::commands
