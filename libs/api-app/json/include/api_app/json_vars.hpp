#pragma once
// The named JSON entry points for variable values, secret references and secret-manager words.
// Each is a thin call into the forms declared beside the records (api_core/vars/value.hpp), so
// the tags, members, defaults and failure texts live there once.
//
// Naming: *_from_str and *_from_bytes matchers of words and member names take the bare word, as a
// tag or member name arrives; readers take a JSON value in the form their name gives. Readers
// over JSON text read one whole text and carry the place where reading stopped; readers of value
// trees and buffered content carry none, and buffered content also takes a word's or a kind's
// index in place of the word.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api_core/json/content.hpp"
#include "api_core/json/error.hpp"
#include "api_core/json/writer.hpp"
#include "api_core/vars/value.hpp"

namespace api_app::json {

using api_core::json::Content;
using api_core::json::Writer;

using api_core::vars::value::SecretManager;
using api_core::vars::value::SecretReference;
using api_core::vars::value::VariableValue;
using api_core::vars::value::VariableValueKind;

// --- variable values -----------------------------------------------------------------------

std::expected<VariableValue, api_core::json::Error> read_variable_value_from_value(
    const nlohmann::json& value);
std::expected<VariableValue, api_core::json::Error> read_variable_value_from_content(
    const Content& content);
std::expected<VariableValue, api_core::json::Error> read_variable_value_from_str(
    std::string_view text);

// The kind named by the value of a "kind" member: given as buffered content (also the index 0 to
// 2), as a value tree, or as one whole JSON text (both a string only).
std::expected<VariableValueKind, api_core::json::Error> variable_value_variant_from_content(
    const Content& content);
std::expected<VariableValueKind, api_core::json::Error> variable_value_variant_from_value(
    const nlohmann::json& value);
std::expected<VariableValueKind, api_core::json::Error> variable_value_variant_from_str(
    std::string_view text);
// The bare word "text", "secret" or "reference".
std::expected<VariableValueKind, api_core::json::Error> variable_value_variant_from_bytes(
    std::span<const std::uint8_t> word);

// A variant's members alone, as a union reader holds them once it has set the tag aside: an
// object without "kind" (other members skipped) or an array without the tag.
std::expected<VariableValue, api_core::json::Error> read_text_variable_value_variant(
    const Content& content);
std::expected<VariableValue, api_core::json::Error> read_secret_variable_value_variant(
    const Content& content);
std::expected<VariableValue, api_core::json::Error> read_reference_variable_value_variant(
    const Content& content);

// Compact text, "kind" first; as a whole text, or where `w` stands (after a member name or as an
// array element).
std::string write_variable_value(const VariableValue& value);
void write_variable_value(Writer& w, const VariableValue& value);
// A value tree: members in name order.
nlohmann::json write_variable_value_to_value(const VariableValue& value);

// --- variable pairs ------------------------------------------------------------------------
// The variables of a collection or a folder: [name, value] pairs, in the order the user keeps
// them. An element that is not a two-element array fails expecting "a tuple of size 2"; from a
// value tree a longer one fails expecting "fewer elements in array".

using VariablePairs = std::vector<std::pair<std::string, VariableValue>>;

// The `variables` argument of collection_update.
std::expected<VariablePairs, api_core::json::Error> read_variable_pairs_from_value(
    const nlohmann::json& value);
// The `variables` of a folder patch.
std::expected<VariablePairs, api_core::json::Error> read_variable_pairs_from_content(
    const Content& content);
// The member "variables" in compact text, added to the object `w` has open; each value as
// write_variable_value writes it. An empty list is [].
void compact_variables_entry(Writer& w, const VariablePairs& variables);

// --- secret references ---------------------------------------------------------------------

std::expected<SecretReference, api_core::json::Error> read_secret_reference_from_value(
    const nlohmann::json& value);
std::expected<SecretReference, api_core::json::Error> read_secret_reference_from_content(
    const Content& content);
// All five members, "field" and "version" null when none; members in name order.
nlohmann::json write_secret_reference_to_value(const SecretReference& reference);

// The position of a member name: "provider" 0, "connection" 1, "path" 2, "field" 3, "version" 4;
// any other name gives kSecretReferenceFieldIgnored and is skipped. Never fails.
inline constexpr std::size_t kSecretReferenceFieldIgnored =
    api_core::vars::value::kSecretReferenceMemberIgnored;
std::size_t secret_reference_field_from_str(std::string_view name);
std::size_t secret_reference_field_from_bytes(std::span<const std::uint8_t> name);

// --- secret managers -----------------------------------------------------------------------

// The bare word; any other fails with the unknown-variant failure listing the four.
std::expected<SecretManager, api_core::json::Error> secret_manager_variant_from_str(
    std::string_view word);
std::expected<SecretManager, api_core::json::Error> secret_manager_variant_from_bytes(
    std::span<const std::uint8_t> word);
// The word as a string or as a one-member object holding null (buffered content also takes {}
// there, and the index 0 to 3).
std::expected<SecretManager, api_core::json::Error> secret_manager_variant_from_content(
    const Content& content);
std::expected<SecretManager, api_core::json::Error> secret_manager_variant_from_value(
    const nlohmann::json& value);
std::expected<SecretManager, api_core::json::Error> read_secret_manager_from_content(
    const Content& content);
std::expected<SecretManager, api_core::json::Error> read_secret_manager_from_value(
    const nlohmann::json& value);

}  // namespace api_app::json
