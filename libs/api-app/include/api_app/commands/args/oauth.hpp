/*
 * Input records for getting and clearing an OAuth token. Both name the auth configuration by id,
 * but only getting a token also carries the configuration itself, so clearing works from the id
 * alone.
 */
#pragma once
// The argument records of the oauth commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"

namespace api_app::commands {

namespace oauth {
struct GetTokenArgs {
  Uuid auth_config_id;
  AuthConfig auth;
};
struct ClearTokenArgs {
  Uuid auth_config_id;
};
bool read_form(api_core::json::Reader& r, GetTokenArgs& out);
void write_form(api_core::json::Writer& w, const GetTokenArgs& v);
const api_core::json::Members& members_of(const GetTokenArgs*);
bool read_form(api_core::json::Reader& r, ClearTokenArgs& out);
void write_form(api_core::json::Writer& w, const ClearTokenArgs& v);
const api_core::json::Members& members_of(const ClearTokenArgs*);
}  // namespace oauth

}  // namespace api_app::commands
