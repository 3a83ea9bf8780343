#pragma once
// The named readers and writers of timelines, phases and facts. Each is a thin entry point over
// the forms declared with the records (api_core/http/timeline.hpp): the members, words, failure
// texts and the nesting cap are theirs. Readers over JSON text read one whole text and carry the
// place where reading stopped; readers over value trees and buffered content carry none, and
// buffered content also takes a word's index in place of the word.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "api_app/json.hpp"
#include "api_core/http/timeline.hpp"

namespace api_app::json {

using api_core::http::timeline::FactKey;
using api_core::http::timeline::FactType;
using api_core::http::timeline::FactValue;
using api_core::http::timeline::PhaseFact;
using api_core::http::timeline::PhaseKind;
using api_core::http::timeline::ScriptLevel;
using api_core::http::timeline::Timeline;
using api_core::http::timeline::TimelinePhase;

using TimelinePhases = std::vector<TimelinePhase>;
using PhaseFacts = std::vector<PhaseFact>;

// --- timelines -----------------------------------------------------------------------------

// null gives none: the timeline is absent from the record that holds it.
Result<std::optional<Timeline>> read_timeline_from_value(const nlohmann::json& value);
Result<std::optional<Timeline>> read_timeline_from_str(std::string_view text);
// The caller has already turned a null or unit member into none.
Result<Timeline> read_timeline_from_content(const Content& content);

// --- phase lists ("phases" of a timeline, "children" of a phase) ---------------------------

Result<TimelinePhases> read_timeline_phases_from_value(const nlohmann::json& value);
Result<TimelinePhases> read_timeline_phases_from_content(const Content& content);
// The same reader under the name the buffered phase readers use.
Result<TimelinePhases> read_timeline_phase_elements_from_content(const Content& content);
Result<TimelinePhases> read_timeline_phases_from_str(std::string_view text);
// The same reader under the name the timing readers use.
Result<TimelinePhases> read_timeline_phase_from_str(std::string_view text);

// The place of a phase member: kind 0, start_ms 1, duration_ms 2, failed 3, reused 4, facts 5,
// children 6; any other name gives kTimelinePhaseFieldIgnored and is skipped. Never fails.
inline constexpr std::size_t kTimelinePhaseFieldIgnored =
    api_core::http::timeline::kPhaseMemberIgnored;
std::size_t timeline_phase_field_from_str(std::string_view name);
std::size_t timeline_phase_field_from_bytes(std::span<const std::uint8_t> name);

// --- phase kinds ---------------------------------------------------------------------------
// The *_variant_from_str and *_from_bytes matchers take the word itself; the others read a JSON
// value holding it (a string, or a one-member object whose value is null).

Result<PhaseKind> phase_kind_variant_from_str(std::string_view word);
Result<PhaseKind> phase_kind_variant_from_bytes(std::span<const std::uint8_t> word);
Result<PhaseKind> phase_kind_variant_from_content(const Content& content);
Result<PhaseKind> phase_kind_variant_from_value(const nlohmann::json& value);
Result<PhaseKind> read_phase_kind_from_content(const Content& content);
Result<PhaseKind> read_phase_kind_from_value(const nlohmann::json& value);
Result<PhaseKind> read_phase_kind_from_str(std::string_view text);

// --- facts ---------------------------------------------------------------------------------

Result<FactKey> phase_fact_key_variant_from_str(std::string_view word);
Result<FactKey> phase_fact_key_variant_from_bytes(std::span<const std::uint8_t> word);
Result<FactKey> phase_fact_key_variant_from_content(const Content& content);
Result<FactKey> phase_fact_key_variant_from_value(const nlohmann::json& value);
Result<FactKey> read_fact_key_from_content(const Content& content);
Result<FactKey> read_fact_key_from_value(const nlohmann::json& value);
Result<FactKey> read_fact_key_from_str(std::string_view text);

Result<PhaseFacts> read_phase_facts_from_content(const Content& content);
Result<PhaseFacts> read_phase_facts_from_value(const nlohmann::json& value);
Result<PhaseFacts> read_phase_facts_from_str(std::string_view text);

// --- fact values ---------------------------------------------------------------------------

Result<FactValue> read_fact_value_from_content(const Content& content);
Result<FactValue> read_fact_value_from_value(const nlohmann::json& value);
Result<FactValue> read_fact_value_from_str(std::string_view text);

// The `type` word of a fact value.
Result<FactType> fact_value_variant_from_str(std::string_view word);
Result<FactType> fact_value_variant_from_bytes(std::span<const std::uint8_t> word);
// Buffered content: the word or its index below 6.
Result<FactType> fact_value_type_from_content(const Content& content);
// A JSON text holding the word.
Result<FactType> fact_value_type_from_text(std::string_view text);
// A step of a text reader standing after the member name "type": reads the colon and the word.
Result<FactType> text_map_value_fact_kind(TextReader& r);

// The `value` of a fact value whose type is known.
Result<FactValue> read_fact_value_payload_from_content(FactType type, const Content& content);
Result<FactValue> read_fact_value_payload_from_value(FactType type, const nlohmann::json& value);
Result<FactValue> read_fact_value_payload_from_str(FactType type, std::string_view text);

// --- script levels -------------------------------------------------------------------------

Result<ScriptLevel> script_level_variant_from_bytes(std::span<const std::uint8_t> word);
Result<ScriptLevel> script_level_variant_from_content(const Content& content);
Result<ScriptLevel> script_level_variant_from_value(const nlohmann::json& value);

// --- writers -------------------------------------------------------------------------------
// The value writers add one member to `object`; the text writers add one member to the object
// the writer has open. Every phase is written with all seven members.

// "timeline": the timeline, or null when there is none. Records that leave the member out when
// there is none (a response's timing) do not call these.
void value_timeline_field(nlohmann::json& object, const std::optional<Timeline>& timeline);
void compact_timeline_field(Writer& w, const std::optional<Timeline>& timeline);
void pretty_timeline_field(Writer& w, const std::optional<Timeline>& timeline);

// A phase list under `name`: "phases" of a timeline or "children" of a phase.
void value_timeline_phases_field(nlohmann::json& object, std::string_view name,
                                 const TimelinePhases& phases);
void compact_timeline_phases_field(Writer& w, std::string_view name, const TimelinePhases& phases);
void pretty_timeline_phases_field(Writer& w, std::string_view name, const TimelinePhases& phases);

// "facts" of a phase.
void value_phase_facts_field(nlohmann::json& object, const PhaseFacts& facts);

}  // namespace api_app::json
