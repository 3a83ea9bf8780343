/*
 * Carries the text to be imported, along with what the caller says it is and where it should go.
 * The target is a nested record with its own JSON form, and it must be declared before the record
 * that holds it in an optional.
 */
#pragma once
// The argument records of the import commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"

namespace api_app::commands {

namespace import {
// A value-initialised kind is the first enumerator, quenlade, so putting another name first would
// change what a fresh ImportArgs holds.
enum class ImportKind : std::uint8_t {
  quenlade,
  postman,
  openapi,
  curl,
  har,
  insomnia,
  postman_environment,
  bruno,
  http,
};
struct ImportTarget {
  Uuid collection_id;
  std::int64_t revision = 0;
};
// With into empty, no existing collection is named; when present, it brings both the collection's
// id and a revision.
struct ImportArgs {
  ImportKind kind{};
  std::string text;
  std::optional<ImportTarget> into;
};
struct EnvironmentArgs {
  std::string text;
};
bool read_form(api_core::json::Reader& r, ImportKind& out);
void write_form(api_core::json::Writer& w, ImportKind v);
bool read_form(api_core::json::Reader& r, ImportTarget& out);
void write_form(api_core::json::Writer& w, const ImportTarget& v);
const api_core::json::Members& members_of(const ImportTarget*);
bool read_form(api_core::json::Reader& r, ImportArgs& out);
void write_form(api_core::json::Writer& w, const ImportArgs& v);
const api_core::json::Members& members_of(const ImportArgs*);
bool read_form(api_core::json::Reader& r, EnvironmentArgs& out);
void write_form(api_core::json::Writer& w, const EnvironmentArgs& v);
const api_core::json::Members& members_of(const EnvironmentArgs*);
}  // namespace import

}  // namespace api_app::commands
