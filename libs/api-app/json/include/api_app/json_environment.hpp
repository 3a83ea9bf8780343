#pragma once
// The named JSON entry points for environment documents and their colours, and for the
// secret-manager connection settings, saved connections and credentials. Each is a thin call
// into the forms declared beside the records (api_core/model/environment.hpp,
// api_core/model/secret_manager.hpp): members, defaults and failure texts live there once.
//
// Readers over JSON text carry the place of a failure; readers of value trees and buffered
// content carry none. "variant_from" matchers give the choice a word names; "field_from"
// matchers give a member name's position, or none for a name the record skips.
//
// Credentials are secrets: their writer writes what they hold, for the secret store only, and
// every credentials failure here comes with the values it found redacted.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api_core/json/content.hpp"
#include "api_core/json/error.hpp"
#include "api_core/json/readers.hpp"
#include "api_core/model/environment.hpp"
#include "api_core/model/secret_manager.hpp"

namespace api_app::json {

using api_core::model::environment::Colour;
using api_core::model::environment::Environment;
using api_core::model::environment::EnvironmentVariable;
using api_core::model::environment::VariableInput;
using api_core::model::secret_manager::Connection;
using api_core::model::secret_manager::ConnectionItem;
using api_core::model::secret_manager::ConnectionSettings;
using api_core::model::secret_manager::Credentials;
using api_core::model::secret_manager::VaultAuthMethod;

// --- environments --------------------------------------------------------------------------

// Compact text, members in declaration order: the environments table, sync, backups restored.
// Every member is text, a word, a flag or an id, so writing cannot fail.
std::string write_environment(const Environment& environment);
// A value tree, members in name order: the storage facade, backup documents.
nlohmann::json write_environment_to_value(const Environment& environment);

// A whole JSON text: only white space may follow the document.
std::expected<Environment, api_core::json::Error> read_environment_from_str(std::string_view text);
std::expected<Environment, api_core::json::Error> read_environment_from_value(
    const nlohmann::json& value);
// The "environments" member of a backup document.
std::expected<std::vector<Environment>, api_core::json::Error> read_environments_from_value(
    const nlohmann::json& value);

std::expected<std::vector<EnvironmentVariable>, api_core::json::Error>
read_environment_variables_from_str(std::string_view text);
std::expected<std::vector<EnvironmentVariable>, api_core::json::Error>
read_environment_variables_from_value(const nlohmann::json& value);

// The `variables` argument of environment_update: a list of the variables as edited. Each refuses
// members of other names; its array form needs all six positions.
std::expected<std::vector<VariableInput>, api_core::json::Error> read_variable_inputs_from_value(
    const nlohmann::json& value);

// "id" 0 … "shared" 5; none for a name the reader skips.
std::optional<std::size_t> environment_field_from_str(std::string_view name);

// --- colours -------------------------------------------------------------------------------

// The bare word, "grey" … "pink"; any other fails with the unknown-variant failure listing the
// eight.
std::expected<Colour, api_core::json::Error> colour_variant_from_str(std::string_view word);
// A colour named by `word` with the payload that stood beside it, if any: the payload must be
// absent or null.
std::expected<Colour, api_core::json::Error> colour_variant_from_value(
    std::string_view word, const nlohmann::json* payload);
// A word, or an object with exactly one member named by the word and holding null.
std::expected<Colour, api_core::json::Error> read_colour_from_value(const nlohmann::json& value);
std::expected<Colour, api_core::json::Error> read_environment_colour_from_str(
    std::string_view text);
// Adds the member "colour" to `object` (an object, or null to start one).
void value_colour_field(nlohmann::json& object, Colour colour);

// --- connection settings and saved connections ---------------------------------------------

std::expected<ConnectionSettings, api_core::json::Error> read_connection_settings_from_value(
    const nlohmann::json& value);
// The value of the "provider" member: one of the four secret-manager words, naming the variant
// of the same position.
std::expected<api_core::vars::value::SecretManager, api_core::json::Error>
connection_settings_variant_from_value(const nlohmann::json& value);
// "address" 0, "namespace" 1, "method" 2; none for a name the reader skips.
std::optional<std::size_t> vault_connection_field_from_str(std::string_view name);
// "token" or "app_role", as the word's bytes or as buffered content (a word, bytes or the index
// 0 or 1); anything else is an unknown variant or not a variant identifier.
std::expected<VaultAuthMethod, api_core::json::Error> vault_auth_method_variant_from_bytes(
    std::span<const std::uint8_t> word);
std::expected<VaultAuthMethod, api_core::json::Error> vault_auth_method_variant_from_content(
    const api_core::json::Content& content);
// The "method" member: a word or a one-member object; a number is refused.
std::expected<VaultAuthMethod, api_core::json::Error> read_vault_auth_method_from_content(
    const api_core::json::Content& content);

// Adds the member "settings" to `object` (an object, or null to start one).
void value_connection_settings_field(nlohmann::json& object, const ConnectionSettings& settings);
// The entry of the connection list answered to the front end.
nlohmann::json write_secret_connection_item_to_value(const ConnectionItem& item);

// --- credentials ---------------------------------------------------------------------------

// Compact text, "kind" first, for the secret store. Its failure, were there one, would carry only
// the writer's own words, never the credentials.
std::expected<std::string, api_core::json::Error> write_credentials(const Credentials& credentials);
// The "credentials" argument of the commands that save and test a connection.
std::expected<Credentials, api_core::json::Error> read_credentials_from_value(
    const nlohmann::json& value);
// The text kept in the secret store.
std::expected<Credentials, api_core::json::Error> read_credentials_from_str(std::string_view text);
// The position of a kind: "vault_token" 0 … "google_service_account" 4 (the alternatives of
// Credentials); any other word is an unknown variant, redacted like every credentials failure.
std::expected<std::size_t, api_core::json::Error> credentials_variant_from_str(
    std::string_view word);
// The value of the "kind" member of stored credentials text, read where `r` stands (past the
// member's colon): it must be a string; text that ends first fails with the end-of-input
// failure. Leaves `r` after the value.
std::expected<std::size_t, api_core::json::Error> credentials_variant_from_text(
    api_core::json::TextReader& r);

}  // namespace api_app::json
