/*
 * Describes a load run's start, its pass thresholds and the export of its result. Thresholds come
 * in two lists: those of the run model, brought in by using-declarations, and those bound to one
 * request, declared here. The flows records reuse this export format, so a change to the enum
 * reaches them as well.
 */
#pragma once
// The argument records of the perf commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"
#include "api_core/run_performance.hpp"

namespace api_app::commands {

namespace perf {
enum class ExportFormat : std::uint8_t { json, html };
// The run model's, whose forms skip members of other names as RequestThreshold's does; the
// using-declarations keep qualified calls of this namespace finding them.
using api_core::run::Threshold;
using api_core::run::ThresholdMetric;
using api_core::run::read_form;
using api_core::run::write_form;
// Adds a request id to a metric and a value. Its JSON functions are overloads beside the imported
// ones, chosen by the record's type.
struct RequestThreshold {
  Uuid request_id;
  ThresholdMetric metric{};
  double value = 0;
};
struct ExportArgs {
  Uuid id;
  ExportFormat format{};
};
struct IdArgs {
  Uuid id;
};
// The optional request_ids can be absent, or present and empty, and the two are different values.
// The threshold lists are plain vectors, where having none is simply an empty list. In the array
// form request_ids is the fourth member here but the eleventh in the runs area's StartArgs, so the
// two layouts cannot be swapped.
struct StartArgs {
  Uuid collection_id;
  std::optional<Uuid> folder_id;
  std::optional<Uuid> environment_id;
  std::optional<std::vector<Uuid>> request_ids;
  std::uint64_t virtual_users = 0;
  std::uint64_t ramp_up_ms = 0;
  std::uint64_t duration_ms = 0;
  std::optional<std::string> data_file;
  std::optional<std::string> data;
  std::vector<Threshold> thresholds;
  std::vector<RequestThreshold> request_thresholds;
};
bool read_form(api_core::json::Reader& r, ExportFormat& out);
void write_form(api_core::json::Writer& w, ExportFormat v);
bool read_form(api_core::json::Reader& r, RequestThreshold& out);
void write_form(api_core::json::Writer& w, const RequestThreshold& v);
const api_core::json::Members& members_of(const RequestThreshold*);
bool read_form(api_core::json::Reader& r, ExportArgs& out);
void write_form(api_core::json::Writer& w, const ExportArgs& v);
const api_core::json::Members& members_of(const ExportArgs*);
bool read_form(api_core::json::Reader& r, IdArgs& out);
void write_form(api_core::json::Writer& w, const IdArgs& v);
const api_core::json::Members& members_of(const IdArgs*);
bool read_form(api_core::json::Reader& r, StartArgs& out);
void write_form(api_core::json::Writer& w, const StartArgs& v);
const api_core::json::Members& members_of(const StartArgs*);
}  // namespace perf

}  // namespace api_app::commands
