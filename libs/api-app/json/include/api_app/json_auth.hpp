#pragma once
// The named JSON entry points for authentication settings, their API key placements and the
// OAuth 2 grants of oauth2 settings. Each is a thin call into the forms that api_core declares
// beside the types (api_core/model/auth.hpp), so tags, members, defaults and failure texts live
// in one place.
//
// The *_variant_from_str and *_variant_from_bytes matchers take a bare word (not JSON text), as a
// tag arrives; the *_variant_from_content matchers of tags take the tag's value, a word or, being
// buffered content, the variant's index. The *_field_from_* matchers give a member's position in
// declaration order, or the member count for any other name, which the readers skip.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "api_core/json/content.hpp"
#include "api_core/json/error.hpp"
#include "api_core/json/writer.hpp"
#include "api_core/model/auth.hpp"

namespace api_app::json {

using api_core::model::auth::ApiKeyPlacement;
using api_core::model::auth::AuthConfig;
using api_core::model::auth::OAuthGrant;

// --- whole settings ------------------------------------------------------------------------

// The "auth" of command arguments and of the request as the user wrote it. Null is refused.
std::expected<AuthConfig, api_core::json::Error> read_auth_config_from_value(
    const nlohmann::json& value);
// The "auth" of request nodes inside flow steps and of node patches; the tag may be an index.
std::expected<AuthConfig, api_core::json::Error> read_auth_config_from_content(
    const api_core::json::Content& content);

// The member "auth" with its setting: into the object the writer has open (compact text of
// request nodes, folders, collection documents and history rows), or into `object` (a value
// tree, or null to start one), replacing a member of that name.
void compact_auth_entry(api_core::json::Writer& w, const AuthConfig& auth);
void value_auth_entry(nlohmann::json& object, const AuthConfig& auth);
// The same member under the name the request node writer uses.
void value_auth_field(nlohmann::json& object, const AuthConfig& auth);

// --- the members of one variant ------------------------------------------------------------
// Each takes what follows the tag: an object of the remaining members or the array of the
// members after the tag.

std::expected<api_core::model::auth::Basic, api_core::json::Error> read_basic_auth_variant(
    const api_core::json::Content& rest);
std::expected<api_core::model::auth::Bearer, api_core::json::Error> read_bearer_auth_variant(
    const api_core::json::Content& rest);
std::expected<api_core::model::auth::ApiKey, api_core::json::Error> read_api_key_auth_variant(
    const api_core::json::Content& rest);
std::expected<api_core::model::auth::Raw, api_core::json::Error> read_raw_auth_variant(
    const api_core::json::Content& rest);
std::expected<api_core::model::auth::OAuth2, api_core::json::Error> read_oauth2_auth_variant(
    const api_core::json::Content& rest);
std::expected<api_core::model::auth::Digest, api_core::json::Error> read_digest_auth_variant(
    const api_core::json::Content& rest);
std::expected<api_core::model::auth::AwsSigV4, api_core::json::Error> read_aws_sig_v4_auth_variant(
    const api_core::json::Content& rest);
std::expected<api_core::model::auth::Ntlm, api_core::json::Error> read_ntlm_auth_variant(
    const api_core::json::Content& rest);

// --- tags ----------------------------------------------------------------------------------
// The variant's index: "inherit" 0 … "ntlm" 9; "code" 0 … "device" 4.

std::expected<std::size_t, api_core::json::Error> auth_config_variant_from_str(
    std::string_view word);
std::expected<std::size_t, api_core::json::Error> auth_config_variant_from_bytes(
    std::span<const std::uint8_t> word);
std::expected<std::size_t, api_core::json::Error> auth_config_variant_from_content(
    const api_core::json::Content& tag);

std::expected<std::size_t, api_core::json::Error> oauth_grant_variant_from_str(
    std::string_view word);
std::expected<std::size_t, api_core::json::Error> oauth_grant_variant_from_bytes(
    std::span<const std::uint8_t> word);
std::expected<std::size_t, api_core::json::Error> oauth_grant_variant_from_content(
    const api_core::json::Content& tag);

// --- grants --------------------------------------------------------------------------------

// The "grant" of an oauth2 setting.
std::expected<OAuthGrant, api_core::json::Error> read_oauth_grant_from_content(
    const api_core::json::Content& content);

// Member positions: code authorization_endpoint 0, token_endpoint 1, redirect_uri 2 (other 3);
// password token_endpoint 0, username 1, password 2 (other 3); refresh token_endpoint 0,
// refresh_token 1 (other 2); device device_endpoint 0, token_endpoint 1 (other 2).
std::size_t oauth_grant_code_field_from_bytes(std::span<const std::uint8_t> name);
std::size_t oauth_grant_password_field_from_str(std::string_view name);
std::size_t oauth_grant_refresh_field_from_str(std::string_view name);
std::size_t oauth_grant_device_field_from_str(std::string_view name);

// --- API key placement ---------------------------------------------------------------------

// A bare word.
std::expected<ApiKeyPlacement, api_core::json::Error> api_key_placement_variant_from_bytes(
    std::span<const std::uint8_t> word);
// A JSON value holding the word: a string, or a one-member object whose value is null or `{}`;
// being buffered content, also the word's index.
std::expected<ApiKeyPlacement, api_core::json::Error> api_key_placement_variant_from_content(
    const api_core::json::Content& content);
std::expected<ApiKeyPlacement, api_core::json::Error> read_api_key_placement_from_content(
    const api_core::json::Content& content);

}  // namespace api_app::json
