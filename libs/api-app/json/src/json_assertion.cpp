#include "api_app/json_assertion.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "api_core/json/document.hpp"
#include "api_core/text.hpp"
#include "bytes_text.hpp"

namespace api_app::json {
namespace {

namespace engine = api_core::json;
using api_core::model::assertion::Assertion;
using api_core::model::assertion::AssertionTarget;
using api_core::model::assertion::Comparator;
using api_core::run::RunStatus;

// A bare word against the words of its enum, which are numbered from 0 in order.
template <class E>
std::expected<E, engine::Error> assertion_match_word(std::string_view word,
                                           std::span<const std::string_view> words) {
  const auto found = std::find(words.begin(), words.end(), word);
  if (found == words.end()) return std::unexpected(engine::failure::unknown_variant(word, words));
  return static_cast<E>(found - words.begin());
}

// Bytes that are not UTF-8 match no word, and are quoted with U+FFFD in place of the bad
// sequences.
template <class E>
std::expected<E, engine::Error> assertion_match_word_bytes(std::span<const std::uint8_t> bytes,
                                                 std::span<const std::string_view> words) {
  const std::string_view word = as_text(bytes);
  if (api_core::text::is_valid_utf8(word)) return assertion_match_word<E>(word, words);
  return std::unexpected(
      engine::failure::unknown_variant(api_core::text::decode_lossy(word), words));
}

void write_list(engine::Writer& w, std::span<const Assertion> assertions) {
  w.begin_array();
  for (const auto& a : assertions) write_form(w, a);
  w.end_array();
}

}  // namespace

// --- assertions ----------------------------------------------------------------------------

AssertionField assertion_field_from_bytes(std::span<const std::uint8_t> name) {
  const auto names = api_core::model::assertion::member_names();
  const auto found = std::find(names.begin(), names.end(), as_text(name));
  if (found == names.end()) return AssertionField::skip;
  return static_cast<AssertionField>(found - names.begin());
}

std::expected<AssertionTarget, engine::Error> assertion_target_variant_from_str(
    std::string_view word) {
  return assertion_match_word<AssertionTarget>(word, api_core::model::assertion::target_words());
}

std::expected<AssertionTarget, engine::Error> assertion_target_variant_from_bytes(
    std::span<const std::uint8_t> word) {
  return assertion_match_word_bytes<AssertionTarget>(word, api_core::model::assertion::target_words());
}

std::expected<AssertionTarget, engine::Error> assertion_target_variant_from_content(
    const engine::Content& content) {
  return engine::from_content<AssertionTarget>(content);
}

std::expected<AssertionTarget, engine::Error> assertion_target_variant_from_value(
    const nlohmann::json& value) {
  return engine::from_value<AssertionTarget>(value);
}

std::expected<Comparator, engine::Error> assertion_comparator_variant_from_str(
    std::string_view word) {
  return assertion_match_word<Comparator>(word, api_core::model::assertion::comparator_words());
}

std::expected<Comparator, engine::Error> assertion_comparator_variant_from_bytes(
    std::span<const std::uint8_t> word) {
  return assertion_match_word_bytes<Comparator>(word, api_core::model::assertion::comparator_words());
}

std::expected<Comparator, engine::Error> assertion_comparator_variant_from_content(
    const engine::Content& content) {
  return engine::from_content<Comparator>(content);
}

std::expected<Comparator, engine::Error> assertion_comparator_variant_from_value(
    const nlohmann::json& value) {
  return engine::from_value<Comparator>(value);
}

std::expected<AssertionTarget, engine::Error> read_assertion_target_from_content(
    const engine::Content& content) {
  return engine::from_content<AssertionTarget>(content);
}

std::expected<AssertionTarget, engine::Error> read_assertion_target_from_value(
    const nlohmann::json& value) {
  return engine::from_value<AssertionTarget>(value);
}

std::expected<Comparator, engine::Error> read_assertion_comparator_from_content(
    const engine::Content& content) {
  return engine::from_content<Comparator>(content);
}

std::expected<Comparator, engine::Error> read_assertion_comparator_from_value(
    const nlohmann::json& value) {
  return engine::from_value<Comparator>(value);
}

std::expected<Assertion, engine::Error> read_assertion_from_content(
    const engine::Content& content) {
  return engine::from_content<Assertion>(content);
}

std::expected<std::optional<std::vector<Assertion>>, engine::Error>
read_optional_assertions_from_value(const nlohmann::json& value) {
  return engine::from_value<std::optional<std::vector<Assertion>>>(value);
}

void compact_assertions_field(engine::Writer& w, std::span<const Assertion> assertions) {
  w.key("assertions");
  write_list(w, assertions);
}

void value_assertions_field(nlohmann::json& object, std::span<const Assertion> assertions) {
  engine::ValueWriter w;
  write_list(w, assertions);
  object["assertions"] = w.take();
}

// --- run status ----------------------------------------------------------------------------

std::expected<RunStatus, engine::Error> run_status_variant_from_str(std::string_view word) {
  return assertion_match_word<RunStatus>(word, api_core::run::status_words());
}

std::expected<RunStatus, engine::Error> run_status_variant_from_bytes(
    std::span<const std::uint8_t> word) {
  return assertion_match_word_bytes<RunStatus>(word, api_core::run::status_words());
}

std::expected<RunStatus, engine::Error> run_status_variant_from_content(
    const engine::Content& content) {
  return engine::from_content<RunStatus>(content);
}

std::expected<RunStatus, engine::Error> run_status_variant_from_value(const nlohmann::json& value) {
  return engine::from_value<RunStatus>(value);
}

std::expected<RunStatus, engine::Error> read_run_status_from_str(std::string_view text) {
  return engine::from_text<RunStatus>(text);
}

std::expected<RunStatus, engine::Error> read_run_status_from_content(
    const engine::Content& content) {
  return engine::from_content<RunStatus>(content);
}

std::expected<RunStatus, engine::Error> read_run_status_from_value(const nlohmann::json& value) {
  return engine::from_value<RunStatus>(value);
}

void value_run_status_field(nlohmann::json& object, RunStatus status) {
  object["status"] = std::string(api_core::run::word(status));
}

void pretty_run_status_field(engine::Writer& w, RunStatus status) {
  w.key("status");
  write_form(w, status);
}

}  // namespace api_app::json
