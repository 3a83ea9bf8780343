#pragma once
// The argument records of the legal commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"

namespace api_app::commands {

namespace legal {
enum class Document : std::uint8_t { terms, privacy, security };
struct OpenArgs {
  Document document{};
};
bool read_form(api_core::json::Reader& r, Document& out);
void write_form(api_core::json::Writer& w, Document v);
bool read_form(api_core::json::Reader& r, OpenArgs& out);
void write_form(api_core::json::Writer& w, const OpenArgs& v);
const api_core::json::Members& members_of(const OpenArgs*);
}  // namespace legal

}  // namespace api_app::commands
