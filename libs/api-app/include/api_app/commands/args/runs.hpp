/*
 * Input records for starting collection runs, listing them, paging through their rows and
 * exporting them. A run is named by id everywhere except when listing or starting, where a
 * collection is named instead.
 */
#pragma once
// The argument records of the runs commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"

namespace api_app::commands {

namespace runs {
// A separate type from the perf area's enum of the same name, with different numbering: json is 1
// here and 0 there. A value-initialised format is therefore junit here but json there, so never
// cast between them.
enum class ExportFormat : std::uint8_t { junit, json, html };
struct ExportArgs {
  Uuid id;
  ExportFormat format{};
};
// A request can come round once per iteration, so run, iteration and request id are all needed to
// name one result. The iteration sits between the two ids, which fixes request_id as the third
// member of the array form.
struct ResultArgs {
  Uuid id;
  std::uint64_t iteration = 0;
  Uuid request_id;
};
struct IdArgs {
  Uuid id;
};
struct RowsArgs {
  Uuid id;
  std::uint64_t offset = 0;
  std::uint64_t limit = 0;
  // Each row the result's whole view, its bodies with it, instead of what the list draws.
  bool whole = false;
};
struct ListArgs {
  std::optional<Uuid> collection_id;
};
// The switches do not share a default: save_responses starts true while bail and keep_values start
// false, so zeroing the record would turn off the saving of responses. A new member placed before
// request_ids would move it from its eleventh place in the array form.
struct StartArgs {
  Uuid collection_id;
  std::optional<Uuid> folder_id;
  std::optional<Uuid> environment_id;
  std::uint64_t iterations = 0;
  std::optional<std::string> data_file;
  std::optional<std::string> data;
  std::uint64_t delay_ms = 0;
  bool bail = false;
  bool keep_values = false;
  bool save_responses = true;
  std::optional<std::vector<Uuid>> request_ids;
};
bool read_form(api_core::json::Reader& r, ExportFormat& out);
void write_form(api_core::json::Writer& w, ExportFormat v);
bool read_form(api_core::json::Reader& r, ExportArgs& out);
void write_form(api_core::json::Writer& w, const ExportArgs& v);
const api_core::json::Members& members_of(const ExportArgs*);
bool read_form(api_core::json::Reader& r, ResultArgs& out);
void write_form(api_core::json::Writer& w, const ResultArgs& v);
const api_core::json::Members& members_of(const ResultArgs*);
bool read_form(api_core::json::Reader& r, IdArgs& out);
void write_form(api_core::json::Writer& w, const IdArgs& v);
const api_core::json::Members& members_of(const IdArgs*);
bool read_form(api_core::json::Reader& r, RowsArgs& out);
void write_form(api_core::json::Writer& w, const RowsArgs& v);
const api_core::json::Members& members_of(const RowsArgs*);
bool read_form(api_core::json::Reader& r, ListArgs& out);
void write_form(api_core::json::Writer& w, const ListArgs& v);
const api_core::json::Members& members_of(const ListArgs*);
bool read_form(api_core::json::Reader& r, StartArgs& out);
void write_form(api_core::json::Writer& w, const StartArgs& v);
const api_core::json::Members& members_of(const StartArgs*);
}  // namespace runs

}  // namespace api_app::commands
