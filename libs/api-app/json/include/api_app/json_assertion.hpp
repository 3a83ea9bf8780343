#pragma once
// The named JSON entry points for assertions, their targets and comparators, and the run status
// word. Each is a thin call into the forms that api_core declares beside the types, so the words,
// defaults and failure texts live in one place.
//
// The *_variant_from_str and *_variant_from_bytes matchers take a bare word (not JSON text), as a
// member or tag name arrives; the *_from_content and *_from_value readers take a JSON value and
// accept the word as a string or as a one-member object holding null (buffered content also takes
// the word's index and `{}` in place of null). Readers whose name ends in _from_str read one whole
// JSON text and their failures carry the place where reading stopped.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api_core/json/content.hpp"
#include "api_core/json/error.hpp"
#include "api_core/json/writer.hpp"
#include "api_core/model/assertion.hpp"
#include "api_core/run.hpp"

namespace api_app::json {

// --- assertions ----------------------------------------------------------------------------

// The member an assertion object's name stands for; any other name is skipped.
enum class AssertionField : std::uint8_t { target, property, comparator, expected, skip };
AssertionField assertion_field_from_bytes(std::span<const std::uint8_t> name);

std::expected<api_core::model::assertion::AssertionTarget, api_core::json::Error>
assertion_target_variant_from_str(std::string_view word);
std::expected<api_core::model::assertion::AssertionTarget, api_core::json::Error>
assertion_target_variant_from_bytes(std::span<const std::uint8_t> word);
std::expected<api_core::model::assertion::AssertionTarget, api_core::json::Error>
assertion_target_variant_from_content(const api_core::json::Content& content);
std::expected<api_core::model::assertion::AssertionTarget, api_core::json::Error>
assertion_target_variant_from_value(const nlohmann::json& value);

std::expected<api_core::model::assertion::Comparator, api_core::json::Error>
assertion_comparator_variant_from_str(std::string_view word);
std::expected<api_core::model::assertion::Comparator, api_core::json::Error>
assertion_comparator_variant_from_bytes(std::span<const std::uint8_t> word);
std::expected<api_core::model::assertion::Comparator, api_core::json::Error>
assertion_comparator_variant_from_content(const api_core::json::Content& content);
std::expected<api_core::model::assertion::Comparator, api_core::json::Error>
assertion_comparator_variant_from_value(const nlohmann::json& value);

std::expected<api_core::model::assertion::AssertionTarget, api_core::json::Error>
read_assertion_target_from_content(const api_core::json::Content& content);
std::expected<api_core::model::assertion::AssertionTarget, api_core::json::Error>
read_assertion_target_from_value(const nlohmann::json& value);
std::expected<api_core::model::assertion::Comparator, api_core::json::Error>
read_assertion_comparator_from_content(const api_core::json::Content& content);
std::expected<api_core::model::assertion::Comparator, api_core::json::Error>
read_assertion_comparator_from_value(const nlohmann::json& value);

// One assertion, in its object or array form.
std::expected<api_core::model::assertion::Assertion, api_core::json::Error>
read_assertion_from_content(const api_core::json::Content& content);

// The send command's `assertions` argument: null gives none, a list gives its assertions.
std::expected<std::optional<std::vector<api_core::model::assertion::Assertion>>,
              api_core::json::Error>
read_optional_assertions_from_value(const nlohmann::json& value);

// The member "assertions" of the object the writer has open (compact text), or of `object`
// (a value tree, or null to start one). Whether an empty list is written is the caller's rule.
void compact_assertions_field(api_core::json::Writer& w,
                              std::span<const api_core::model::assertion::Assertion> assertions);
void value_assertions_field(nlohmann::json& object,
                            std::span<const api_core::model::assertion::Assertion> assertions);

// --- run status ----------------------------------------------------------------------------

std::expected<api_core::run::RunStatus, api_core::json::Error> run_status_variant_from_str(
    std::string_view word);
std::expected<api_core::run::RunStatus, api_core::json::Error> run_status_variant_from_bytes(
    std::span<const std::uint8_t> word);
std::expected<api_core::run::RunStatus, api_core::json::Error> run_status_variant_from_content(
    const api_core::json::Content& content);
std::expected<api_core::run::RunStatus, api_core::json::Error> run_status_variant_from_value(
    const nlohmann::json& value);

std::expected<api_core::run::RunStatus, api_core::json::Error> read_run_status_from_str(
    std::string_view text);
std::expected<api_core::run::RunStatus, api_core::json::Error> read_run_status_from_content(
    const api_core::json::Content& content);
std::expected<api_core::run::RunStatus, api_core::json::Error> read_run_status_from_value(
    const nlohmann::json& value);

// The member "status" as its word: into `object`, or into the object a pretty writer has open.
void value_run_status_field(nlohmann::json& object, api_core::run::RunStatus status);
void pretty_run_status_field(api_core::json::Writer& w, api_core::run::RunStatus status);

}  // namespace api_app::json
