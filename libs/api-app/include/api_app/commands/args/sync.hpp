#pragma once
// The argument records of the sync commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"

namespace api_app::commands {

namespace sync {
struct ClearArgs {
  DocumentKind kind{};
  Uuid id;
};
struct ConflictArgs {
  DocumentKind kind{};
  Uuid id;
};
struct ResolveArgs {
  DocumentKind kind{};
  Uuid id;
  std::uint64_t revision = 0;
  MergeChoice choice{};
};
bool read_form(api_core::json::Reader& r, ClearArgs& out);
void write_form(api_core::json::Writer& w, const ClearArgs& v);
const api_core::json::Members& members_of(const ClearArgs*);
bool read_form(api_core::json::Reader& r, ConflictArgs& out);
void write_form(api_core::json::Writer& w, const ConflictArgs& v);
const api_core::json::Members& members_of(const ConflictArgs*);
bool read_form(api_core::json::Reader& r, ResolveArgs& out);
void write_form(api_core::json::Writer& w, const ResolveArgs& v);
const api_core::json::Members& members_of(const ResolveArgs*);
}  // namespace sync

}  // namespace api_app::commands
