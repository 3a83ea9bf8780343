#pragma once
// The argument records of the sharing commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"

namespace api_app::commands {

namespace sharing {
enum class ShareeKind : std::uint8_t { account, group, workspace };
enum class Access : std::uint8_t { view, edit };
// Skips members of other names.
struct Sharee {
  ShareeKind kind{};
  Uuid id;
};
struct GetArgs {
  Uuid organisation;
  DocumentKind kind{};
  Uuid id;
};
struct SetArgs {
  Uuid organisation;
  DocumentKind kind{};
  Uuid id;
  Sharee sharee;
  std::optional<Access> access;
};
bool read_form(api_core::json::Reader& r, ShareeKind& out);
void write_form(api_core::json::Writer& w, ShareeKind v);
bool read_form(api_core::json::Reader& r, Access& out);
void write_form(api_core::json::Writer& w, Access v);
bool read_form(api_core::json::Reader& r, Sharee& out);
void write_form(api_core::json::Writer& w, const Sharee& v);
const api_core::json::Members& members_of(const Sharee*);
bool read_form(api_core::json::Reader& r, GetArgs& out);
void write_form(api_core::json::Writer& w, const GetArgs& v);
const api_core::json::Members& members_of(const GetArgs*);
bool read_form(api_core::json::Reader& r, SetArgs& out);
void write_form(api_core::json::Writer& w, const SetArgs& v);
const api_core::json::Members& members_of(const SetArgs*);
}  // namespace sharing

}  // namespace api_app::commands
