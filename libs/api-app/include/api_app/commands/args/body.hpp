/*
 * Models searching a kept body, reading a stretch of it and saving it to a file, each addressed by
 * the body's id. The enum Align has a reader and writer but no member table, as it is a single
 * word and not an object.
 */
#pragma once
// The argument records of the body commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"

namespace api_app::commands {

namespace body {
enum class Align : std::uint8_t { after, containing, tail };
struct SearchArgs {
  Uuid id;
  std::string query;
};
struct ReadArgs {
  Uuid id;
  // Unsigned, so a position counted back from the end cannot be written as a negative offset.
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  Align align{};
};
struct SaveArgs {
  Uuid id;
  std::string file_name;
};
bool read_form(api_core::json::Reader& r, Align& out);
void write_form(api_core::json::Writer& w, Align v);
bool read_form(api_core::json::Reader& r, SearchArgs& out);
void write_form(api_core::json::Writer& w, const SearchArgs& v);
const api_core::json::Members& members_of(const SearchArgs*);
bool read_form(api_core::json::Reader& r, ReadArgs& out);
void write_form(api_core::json::Writer& w, const ReadArgs& v);
const api_core::json::Members& members_of(const ReadArgs*);
bool read_form(api_core::json::Reader& r, SaveArgs& out);
void write_form(api_core::json::Writer& w, const SaveArgs& v);
const api_core::json::Members& members_of(const SaveArgs*);
}  // namespace body

}  // namespace api_app::commands
