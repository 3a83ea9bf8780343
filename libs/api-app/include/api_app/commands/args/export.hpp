#pragma once
// The argument records of the export commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"

namespace api_app::commands {

namespace export_ {
enum class Format : std::uint8_t { postman, quenlade, openapi };
struct ExportArgs {
  Uuid id;
  std::optional<Uuid> folder_id;
  Format format{};
};
bool read_form(api_core::json::Reader& r, Format& out);
void write_form(api_core::json::Writer& w, Format v);
bool read_form(api_core::json::Reader& r, ExportArgs& out);
void write_form(api_core::json::Writer& w, const ExportArgs& v);
const api_core::json::Members& members_of(const ExportArgs*);
}  // namespace export_

}  // namespace api_app::commands
