/*
 * Reads and writes environments, variables, colours, connection settings and credentials as JSON,
 * and matches bare words to enum values or positions. Whole values are handed to the engine as
 * text, as a JSON tree or as buffered content. Bare words are searched for in a word list and the
 * position is then cast to the enum, so list and enum must share one order. Readers return
 * failures as engine errors, while several writers unwrap the result with value() and would throw
 * instead. Errors about a credentials word take one more step and pass through redact_found_values
 * before they are returned.
 */
#include "api_app/json_environment.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_core/json/document.hpp"
#include "api_core/text.hpp"

namespace api_app::json {
namespace {

namespace engine = api_core::json;
namespace environment = api_core::model::environment;
namespace secret_manager = api_core::model::secret_manager;
using api_core::vars::value::SecretManager;
using engine::Content;
using engine::Error;

// A member already stored under `name` is replaced, and a null `object` becomes an object first.
template <class T>
void environment_put(nlohmann::json& object, std::string_view name, const T& value) {
  // Words, texts and UUIDs always have a JSON form, so the write cannot fail.
  object[std::string(name)] = engine::to_value(value).value();
}

// Exact linear search in which the first of equal names wins. A miss is nullopt, not an error, so
// each caller decides what an unknown name means.
std::optional<std::size_t> position(std::string_view name,
                                    std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

// Words are matched whole and case matters; bytes that are not UTF-8 are shown lossily.
std::expected<std::size_t, Error> environment_match_word(std::string_view word,
                                             std::span<const std::string_view> words) {
  // This tests whether a position is present, not whether it is non-zero, so a match on the first
  // word, at position 0, still counts.
  if (auto i = position(word, words)) return *i;
  return std::unexpected(
      engine::failure::unknown_variant(api_core::text::decode_lossy(word), words));
}

// The choice at a matched word's position.
template <class E>
std::expected<E, Error> as(std::expected<std::size_t, Error> index) {
  // An error is handed on unchanged, which lets callers nest the match directly inside as<E>.
  if (!index) return std::unexpected(std::move(index.error()));
  // There is no range check here: the index must come from a list laid out in the order of E's
  // values from zero, so that position 2 becomes the enumerator with value 2.
  return static_cast<E>(*index);
}

// Looks at the bytes in place without copying or checking them, so the view is good only while the
// bytes' owner keeps them.
std::string_view as_chars(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// --- environments --------------------------------------------------------------------------

std::string write_environment(const Environment& environment) {
  // value() throws std::bad_expected_access if the engine reports an error; the return type has no
  // room for one.
  return engine::to_compact(environment).value();
}

nlohmann::json write_environment_to_value(const Environment& environment) {
  return engine::to_value(environment).value();
}

std::expected<Environment, Error> read_environment_from_str(std::string_view text) {
  return engine::from_text<Environment>(text);
}

std::expected<Environment, Error> read_environment_from_value(const nlohmann::json& value) {
  return engine::from_value<Environment>(value);
}

std::expected<std::vector<Environment>, Error> read_environments_from_value(
    const nlohmann::json& value) {
  return engine::from_value<std::vector<Environment>>(value);
}

std::expected<std::vector<EnvironmentVariable>, Error> read_environment_variables_from_str(
    std::string_view text) {
  return engine::from_text<std::vector<EnvironmentVariable>>(text);
}

std::expected<std::vector<EnvironmentVariable>, Error> read_environment_variables_from_value(
    const nlohmann::json& value) {
  return engine::from_value<std::vector<EnvironmentVariable>>(value);
}

std::expected<std::vector<VariableInput>, Error> read_variable_inputs_from_value(
    const nlohmann::json& value) {
  return engine::from_value<std::vector<VariableInput>>(value);
}

std::optional<std::size_t> environment_field_from_str(std::string_view name) {
  return position(name, environment::member_names());
}

// --- colours -------------------------------------------------------------------------------

std::expected<Colour, Error> colour_variant_from_str(std::string_view word) {
  return as<Colour>(environment_match_word(word, environment::colour_words()));
}

// A null pointer means the word stood alone. Word "x" without a payload becomes the JSON string
// "x", and with payload 1 it becomes {"x": 1}. A pointer to a JSON null is still a payload and
// gives {"x": null}.
std::expected<Colour, Error> colour_variant_from_value(std::string_view word,
                                                       const nlohmann::json* payload) {
  // The word and its payload as the one-member object they came from, so the payload's failure
  // is the engine's.
  const nlohmann::json v = payload == nullptr
                               ? nlohmann::json(std::string(word))
                               : nlohmann::json::object({{std::string(word), *payload}});
  return engine::from_value<Colour>(v);
}

std::expected<Colour, Error> read_colour_from_value(const nlohmann::json& value) {
  return engine::from_value<Colour>(value);
}

std::expected<Colour, Error> read_environment_colour_from_str(std::string_view text) {
  return engine::from_text<Colour>(text);
}

void value_colour_field(nlohmann::json& object, Colour colour) {
  environment_put(object, "colour", colour);
}

// --- connection settings and saved connections ---------------------------------------------

std::expected<ConnectionSettings, Error> read_connection_settings_from_value(
    const nlohmann::json& value) {
  return engine::from_value<ConnectionSettings>(value);
}

std::expected<SecretManager, Error> connection_settings_variant_from_value(
    const nlohmann::json& value) {
  // The kind has to be tested before get_ref below, which throws when the value is not a string.
  if (!value.is_string()) {
    // The value is turned into buffered content only so that the error can describe what was
    // found.
    return std::unexpected(engine::failure::invalid_type(
        engine::unexpected_of(engine::content_from_value(value)), "variant identifier"));
  }
  return as<SecretManager>(environment_match_word(value.get_ref<const std::string&>(),
                                      api_core::vars::value::secret_manager_words()));
}

std::optional<std::size_t> vault_connection_field_from_str(std::string_view name) {
  return position(name, secret_manager::vault_member_names());
}

std::expected<VaultAuthMethod, Error> vault_auth_method_variant_from_bytes(
    std::span<const std::uint8_t> word) {
  return as<VaultAuthMethod>(environment_match_word(as_chars(word), secret_manager::vault_auth_method_words()));
}

// Takes the word as text, the word as bytes, or the variant's index as an unsigned integer. The
// accepted forms are decided here, whereas read_vault_auth_method_from_content leaves them to the
// engine.
std::expected<VaultAuthMethod, Error> vault_auth_method_variant_from_content(
    const Content& content) {
  const auto words = secret_manager::vault_auth_method_words();
  const auto& d = content.data();
  if (const auto* s = std::get_if<std::string>(&d)) {
    return as<VaultAuthMethod>(environment_match_word(*s, words));
  }
  if (const auto* b = std::get_if<engine::Bytes>(&d)) {
    return as<VaultAuthMethod>(environment_match_word(as_chars(*b), words));
  }
  if (const auto* u = std::get_if<std::uint64_t>(&d)) {
    // The bound must be checked before the cast, because the cast itself rejects nothing. With 3
    // words, 2 is converted and 3 becomes the invalid-value error.
    if (*u < words.size()) return static_cast<VaultAuthMethod>(*u);
    return std::unexpected(
        engine::failure::invalid_value(engine::Unexpected::of_unsigned(*u),
                                       fmt::format("variant index 0 <= i < {}", words.size())));
  }
  return std::unexpected(
      engine::failure::invalid_type(engine::unexpected_of(content), "variant identifier"));
}

std::expected<VaultAuthMethod, Error> read_vault_auth_method_from_content(const Content& content) {
  return engine::from_content<VaultAuthMethod>(content);
}

void value_connection_settings_field(nlohmann::json& object, const ConnectionSettings& settings) {
  environment_put(object, "settings", settings);
}

nlohmann::json write_secret_connection_item_to_value(const ConnectionItem& item) {
  return engine::to_value(item).value();
}

// --- credentials ---------------------------------------------------------------------------

std::expected<std::string, Error> write_credentials(const Credentials& credentials) {
  // The engine's result is returned as it is, so a failed write reaches the caller as an error and
  // not as the exception write_environment would throw.
  return engine::to_compact(credentials);
}

std::expected<Credentials, Error> read_credentials_from_value(const nlohmann::json& value) {
  return engine::from_value<Credentials>(value);
}

std::expected<Credentials, Error> read_credentials_from_str(std::string_view text) {
  return engine::from_text<Credentials>(text);
}

std::expected<std::size_t, Error> credentials_variant_from_str(std::string_view word) {
  auto index = environment_match_word(word, secret_manager::credentials_kinds());
  // The match error is built from the word that was given, so it goes through redact_found_values
  // before a caller sees it.
  if (!index) return std::unexpected(secret_manager::redact_found_values(index.error()));
  return index;
}

// On success this returns at once, without settle_top. On failure the error is first recorded in
// the reader, then settle_top runs, and only then is the error taken out and returned.
std::expected<std::size_t, Error> credentials_variant_from_text(engine::TextReader& r) {
  std::string_view word;
  if (r.peek() != engine::Token::string) {
    r.fail_invalid_type("variant identifier");
  } else if (r.take_string_view(word)) {
    // `word` is only a view, so it is matched before the reader is used again.
    auto index = credentials_variant_from_str(word);
    if (index) return index;
    r.fail_here(std::move(index.error()));
  }
  r.settle_top();
  // An unknown word was already redacted in credentials_variant_from_str; this pass also covers
  // the type error and failures of the reader itself.
  return std::unexpected(secret_manager::redact_found_values(r.take_error()));
}

}  // namespace api_app::json
