#pragma once
// The argument records of the files commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"

namespace api_app::commands {

namespace files {
struct SaveArgs {
  std::string file_name;
  std::string content;
  bool base64 = false;
};
struct RevealArgs {
  std::string path;
};
bool read_form(api_core::json::Reader& r, SaveArgs& out);
void write_form(api_core::json::Writer& w, const SaveArgs& v);
const api_core::json::Members& members_of(const SaveArgs*);
bool read_form(api_core::json::Reader& r, RevealArgs& out);
void write_form(api_core::json::Writer& w, const RevealArgs& v);
const api_core::json::Members& members_of(const RevealArgs*);
}  // namespace files

}  // namespace api_app::commands
