/*
 * Input records for working with a collection's git link: linking, branching, committing and
 * settling conflicts. All of them begin with the collection's id, so it holds the first place in
 * every array form here.
 */
#pragma once
// The argument records of the git commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"

namespace api_app::commands {

namespace git {
struct BranchArgs {
  Uuid collection;
  std::string branch;
};
struct CommitArgs {
  Uuid collection;
  std::string message;
};
// A conflict is named by collection, document kind and document id together. The braces zero the
// kind, so a fresh record never holds an indeterminate enum value.
struct ConflictArgs {
  Uuid collection;
  DocumentKind kind{};
  Uuid id;
};
// Repeats the three members of the conflict record in the same order and adds the choice at the
// end. The first three places of both array forms therefore match; keep them in step when changing
// either.
struct ResolveArgs {
  Uuid collection;
  DocumentKind kind{};
  Uuid id;
  MergeChoice choice{};
};
struct Args {
  Uuid collection;
};
// The type does not tie remote and token together: either can be present without the other, so the
// body must look at each on its own.
struct LinkArgs {
  Uuid collection;
  std::string folder;
  std::optional<std::string> remote;
  std::optional<std::string> token;
};
bool read_form(api_core::json::Reader& r, BranchArgs& out);
void write_form(api_core::json::Writer& w, const BranchArgs& v);
const api_core::json::Members& members_of(const BranchArgs*);
bool read_form(api_core::json::Reader& r, CommitArgs& out);
void write_form(api_core::json::Writer& w, const CommitArgs& v);
const api_core::json::Members& members_of(const CommitArgs*);
bool read_form(api_core::json::Reader& r, ConflictArgs& out);
void write_form(api_core::json::Writer& w, const ConflictArgs& v);
const api_core::json::Members& members_of(const ConflictArgs*);
bool read_form(api_core::json::Reader& r, ResolveArgs& out);
void write_form(api_core::json::Writer& w, const ResolveArgs& v);
const api_core::json::Members& members_of(const ResolveArgs*);
bool read_form(api_core::json::Reader& r, Args& out);
void write_form(api_core::json::Writer& w, const Args& v);
const api_core::json::Members& members_of(const Args*);
bool read_form(api_core::json::Reader& r, LinkArgs& out);
void write_form(api_core::json::Writer& w, const LinkArgs& v);
const api_core::json::Members& members_of(const LinkArgs*);
}  // namespace git

}  // namespace api_app::commands
