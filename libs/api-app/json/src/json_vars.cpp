/*
 * Reads and writes variable values, their kinds, variable pairs, secret references and secret
 * managers as JSON. Readers differ by source: a parsed value, buffered content, JSON text or a
 * bare word, and each hands its input to the matching entry of the JSON engine. Bare words are
 * first wrapped as string content, so they pass through the same word reader as the rest. On the
 * writing side, the pair writer sends each value through the streaming writer, and the other
 * writers return a finished result.
 */
#include "api_app/json_vars.hpp"

#include <nlohmann/json.hpp>

#include "api_app/json.hpp"
#include "api_core/json/document.hpp"
#include "api_core/text.hpp"
#include "bytes_text.hpp"

namespace api_app::json {
namespace {

namespace engine = api_core::json;
namespace value = api_core::vars::value;

// A bare word read as buffered content holding that string, so that an unknown word fails in the
// word set's own text. Bytes that are not UTF-8 match nothing and are quoted with U+FFFD.
template <class E>
Result<E> vars_match_word(std::string_view word) {
  // The word is copied into the content, so the caller's view has to last only for this call.
  return engine::from_content<E>(Content(std::string(word)));
}
template <class E>
Result<E> vars_match_word_bytes(std::span<const std::uint8_t> word) {
  // The decoded text is a temporary that outlives the nested call, which is as long as the view of
  // it is used.
  return vars_match_word<E>(api_core::text::decode_lossy(as_text(word)));
}

// The members of one kind's variant, read as the whole reader reads them after the tag.
template <VariableValueKind Kind>
struct VarsVariantMembers {
  // The kind comes from the template argument, not from the input, so a tag is not needed to
  // choose the members. The engine calls this function in place of the type's usual reader.
  static bool read(engine::Reader& r, VariableValue& out) {
    return value::read_variant_members(r, Kind, out);
  }
};

}  // namespace

// --- variable values -----------------------------------------------------------------------

Result<VariableValue> read_variable_value_from_value(const nlohmann::json& v) {
  return engine::from_value<VariableValue>(v);
}

Result<VariableValue> read_variable_value_from_content(const Content& content) {
  return engine::from_content<VariableValue>(content);
}

// Takes JSON text, not a bare value: a string must come with its quotes.
Result<VariableValue> read_variable_value_from_str(std::string_view text) {
  return engine::from_text<VariableValue>(text);
}

Result<VariableValueKind> variable_value_variant_from_content(const Content& content) {
  return engine::from_content<VariableValueKind>(content);
}

Result<VariableValueKind> variable_value_variant_from_value(const nlohmann::json& v) {
  return engine::from_value<VariableValueKind>(v);
}

// Parses JSON text, so the word must be quoted. This differs from secret_manager_variant_from_str,
// which takes the bare word.
Result<VariableValueKind> variable_value_variant_from_str(std::string_view text) {
  return engine::from_text<VariableValueKind>(text);
}

// Takes the bare word without quotes, unlike the text reader above.
Result<VariableValueKind> variable_value_variant_from_bytes(std::span<const std::uint8_t> word) {
  return vars_match_word_bytes<VariableValueKind>(word);
}

// The caller must already know the kind: the content is read with the members of the text kind,
// whatever kind it was meant for. The two functions below do the same for theirs.
Result<VariableValue> read_text_variable_value_variant(const Content& content) {
  return engine::from_content<VariableValue, VarsVariantMembers<VariableValueKind::text>>(content);
}

Result<VariableValue> read_secret_variable_value_variant(const Content& content) {
  return engine::from_content<VariableValue, VarsVariantMembers<VariableValueKind::secret>>(content);
}

Result<VariableValue> read_reference_variable_value_variant(const Content& content) {
  return engine::from_content<VariableValue, VarsVariantMembers<VariableValueKind::reference>>(content);
}

std::string write_variable_value(const VariableValue& v) {
  // Every member is text or a word: writing cannot fail.
  return engine::to_compact(v).value();
}

// Writes at the writer's current position, so a value can be placed inside a larger form, as
// compact_variables_entry does.
void write_variable_value(Writer& w, const VariableValue& v) {
  write_form(w, v);
}

// There is no error in the return type, so a failed encoding would surface as the exception that
// value() throws.
nlohmann::json write_variable_value_to_value(const VariableValue& v) {
  return engine::to_value(v).value();
}

// --- variable pairs ------------------------------------------------------------------------

Result<VariablePairs> read_variable_pairs_from_value(const nlohmann::json& v) {
  return engine::from_value<VariablePairs>(v);
}

Result<VariablePairs> read_variable_pairs_from_content(const Content& content) {
  return engine::from_content<VariablePairs>(content);
}

// Writes a key first, so the writer must stand inside an open object. Pairs become two-element
// arrays in the order they are held: variables a and b give "variables":[["a",...],["b",...]]. An
// empty list still writes the key, with [].
void compact_variables_entry(Writer& w, const VariablePairs& variables) {
  w.key("variables");
  w.begin_array();
  for (const auto& [name, variable] : variables) {
    w.begin_array();
    w.string(name);
    write_variable_value(w, variable);
    w.end_array();
  }
  w.end_array();
}

// --- secret references ---------------------------------------------------------------------

Result<SecretReference> read_secret_reference_from_value(const nlohmann::json& v) {
  return engine::from_value<SecretReference>(v);
}

Result<SecretReference> read_secret_reference_from_content(const Content& content) {
  return engine::from_content<SecretReference>(content);
}

nlohmann::json write_secret_reference_to_value(const SecretReference& reference) {
  return engine::to_value(reference).value();
}

// Returns a bare index with no error path, so how an unknown name is reported is up to
// secret_reference_member_index.
std::size_t secret_reference_field_from_str(std::string_view name) {
  return value::secret_reference_member_index(name);
}

std::size_t secret_reference_field_from_bytes(std::span<const std::uint8_t> name) {
  return value::secret_reference_member_index(as_text(name));
}

// --- secret managers -----------------------------------------------------------------------

Result<SecretManager> secret_manager_variant_from_str(std::string_view word) {
  // The word comes bare, without JSON quotes. An unknown one fails with the word reader's own
  // error.
  return vars_match_word<SecretManager>(word);
}

Result<SecretManager> secret_manager_variant_from_bytes(std::span<const std::uint8_t> word) {
  return vars_match_word_bytes<SecretManager>(word);
}

Result<SecretManager> secret_manager_variant_from_content(const Content& content) {
  return engine::from_content<SecretManager>(content);
}

Result<SecretManager> secret_manager_variant_from_value(const nlohmann::json& v) {
  return engine::from_value<SecretManager>(v);
}

// Does the same as the variant reader above, since a manager is written as a single word with no
// members.
Result<SecretManager> read_secret_manager_from_content(const Content& content) {
  return engine::from_content<SecretManager>(content);
}

Result<SecretManager> read_secret_manager_from_value(const nlohmann::json& v) {
  return engine::from_value<SecretManager>(v);
}

}  // namespace api_app::json
