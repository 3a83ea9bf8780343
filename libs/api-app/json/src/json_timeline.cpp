/*
 * Converts timelines, their phases and facts, and script levels between C++ values and JSON. Most
 * readers pass a target type to the engine and return its Result. Fact values can also be read in
 * two steps: first the type, from a word or a value, then a payload of that type, which a shared
 * helper reads from any of three reader kinds. Where this code drives a reader itself, it calls
 * settle_top() before taking the error out. Members of enclosing records go through two local
 * templates, one for JSON objects and one for streaming writers.
 */
#include "api_app/json_timeline.hpp"

#include <string>

#include "api_core/json/document.hpp"
#include "api_core/text.hpp"
#include "bytes_text.hpp"

namespace api_app::json {
namespace {

namespace engine = api_core::json;
namespace timeline = api_core::http::timeline;

// A bare word matched as buffered content holding that string, so that an unknown word fails in
// the word set's own text. Bytes that are not UTF-8 match nothing and are quoted with U+FFFD.
template <class E>
Result<E> timeline_match_word(std::string_view word) {
  // Wrapping the word as a string means it is not parsed as JSON, so it must come without quotes:
  // a matches the word a, while "a" is a different, longer word.
  return engine::from_content<E>(Content(std::string(word)));
}
template <class E>
Result<E> timeline_match_word_bytes(std::span<const std::uint8_t> word) {
  // Decoding before the match lets bytes and text share one path, and so the same errors.
  return timeline_match_word<E>(api_core::text::decode_lossy(as_text(word)));
}

// The payload of a known type, read by one reader and settled like a whole read.
Result<FactValue> payload(engine::Reader& r, FactType type) {
  // Starts as a default value that read_fact_payload fills in. On failure it is dropped, so a
  // half-filled value does not reach the caller.
  FactValue value;
  if (!timeline::read_fact_payload(r, type, value)) {
    // The error is settled while the reader still holds it, then moved out. Swapping these two
    // lines would leave settle_top() to run after the error was taken.
    r.settle_top();
    return std::unexpected(r.take_error());
  }
  // Success says that the payload was read, not that the input is used up. A caller reading from
  // text has to check for the end itself.
  return value;
}

// Uses engine::write_form for the value and stores the finished result under the name, replacing a
// member that is already there.
template <class T>
void timeline_put(nlohmann::json& object, std::string_view name, const T& value) {
  engine::ValueWriter w;
  engine::write_form(w, value);
  object[std::string(name)] = w.take();
}

// The streaming counterpart of timeline_put: it uses the same write_form, so both give the value
// the same form, but nothing here detects a repeated name.
template <class T>
void timeline_member(Writer& w, std::string_view name, const T& value) {
  w.key(name);
  engine::write_form(w, value);
}

}  // namespace

// --- timelines -----------------------------------------------------------------------------

Result<std::optional<Timeline>> read_timeline_from_value(const nlohmann::json& value) {
  return engine::from_value<std::optional<Timeline>>(value);
}

Result<std::optional<Timeline>> read_timeline_from_str(std::string_view text) {
  return engine::from_text<std::optional<Timeline>>(text);
}

Result<Timeline> read_timeline_from_content(const Content& content) {
  return engine::from_content<Timeline>(content);
}

// --- phase lists ---------------------------------------------------------------------------

Result<TimelinePhases> read_timeline_phases_from_value(const nlohmann::json& value) {
  return engine::from_value<TimelinePhases>(value);
}

Result<TimelinePhases> read_timeline_phases_from_content(const Content& content) {
  return engine::from_content<TimelinePhases>(content);
}

// Takes the same input as read_timeline_phases_from_content and gives the same result; a change
// there applies here as well.
Result<TimelinePhases> read_timeline_phase_elements_from_content(const Content& content) {
  return read_timeline_phases_from_content(content);
}

Result<TimelinePhases> read_timeline_phases_from_str(std::string_view text) {
  return engine::from_text<TimelinePhases>(text);
}

// Despite the singular name, this reads the text as a whole TimelinePhases and not as one phase.
Result<TimelinePhases> read_timeline_phase_from_str(std::string_view text) {
  return read_timeline_phases_from_str(text);
}

// Returns a bare index and no Result, so phase_member_index alone decides what an unknown name
// gives.
std::size_t timeline_phase_field_from_str(std::string_view name) {
  return timeline::phase_member_index(name);
}

std::size_t timeline_phase_field_from_bytes(std::span<const std::uint8_t> name) {
  return timeline::phase_member_index(as_text(name));
}

// --- phase kinds ---------------------------------------------------------------------------

Result<PhaseKind> phase_kind_variant_from_str(std::string_view word) {
  return timeline_match_word<PhaseKind>(word);
}

Result<PhaseKind> phase_kind_variant_from_bytes(std::span<const std::uint8_t> word) {
  return timeline_match_word_bytes<PhaseKind>(word);
}

Result<PhaseKind> phase_kind_variant_from_content(const Content& content) {
  return engine::from_content<PhaseKind>(content);
}

Result<PhaseKind> phase_kind_variant_from_value(const nlohmann::json& value) {
  return engine::from_value<PhaseKind>(value);
}

Result<PhaseKind> read_phase_kind_from_content(const Content& content) {
  return engine::from_content<PhaseKind>(content);
}

Result<PhaseKind> read_phase_kind_from_value(const nlohmann::json& value) {
  return engine::from_value<PhaseKind>(value);
}

Result<PhaseKind> read_phase_kind_from_str(std::string_view text) {
  return engine::from_text<PhaseKind>(text);
}

// --- facts ---------------------------------------------------------------------------------

Result<FactKey> phase_fact_key_variant_from_str(std::string_view word) {
  return timeline_match_word<FactKey>(word);
}

Result<FactKey> phase_fact_key_variant_from_bytes(std::span<const std::uint8_t> word) {
  return timeline_match_word_bytes<FactKey>(word);
}

Result<FactKey> phase_fact_key_variant_from_content(const Content& content) {
  return engine::from_content<FactKey>(content);
}

Result<FactKey> phase_fact_key_variant_from_value(const nlohmann::json& value) {
  return engine::from_value<FactKey>(value);
}

Result<FactKey> read_fact_key_from_content(const Content& content) {
  return engine::from_content<FactKey>(content);
}

Result<FactKey> read_fact_key_from_value(const nlohmann::json& value) {
  return engine::from_value<FactKey>(value);
}

Result<FactKey> read_fact_key_from_str(std::string_view text) {
  return engine::from_text<FactKey>(text);
}

Result<PhaseFacts> read_phase_facts_from_content(const Content& content) {
  return engine::from_content<PhaseFacts>(content);
}

Result<PhaseFacts> read_phase_facts_from_value(const nlohmann::json& value) {
  return engine::from_value<PhaseFacts>(value);
}

Result<PhaseFacts> read_phase_facts_from_str(std::string_view text) {
  return engine::from_text<PhaseFacts>(text);
}

// --- fact values ---------------------------------------------------------------------------

Result<FactValue> read_fact_value_from_content(const Content& content) {
  return engine::from_content<FactValue>(content);
}

Result<FactValue> read_fact_value_from_value(const nlohmann::json& value) {
  return engine::from_value<FactValue>(value);
}

Result<FactValue> read_fact_value_from_str(std::string_view text) {
  return engine::from_text<FactValue>(text);
}

// The first step of reading a fact value in parts: the type found here is what the payload readers
// below need, since they are given the payload without its type.
Result<FactType> fact_value_variant_from_str(std::string_view word) {
  return timeline_match_word<FactType>(word);
}

Result<FactType> fact_value_variant_from_bytes(std::span<const std::uint8_t> word) {
  return timeline_match_word_bytes<FactType>(word);
}

Result<FactType> fact_value_type_from_content(const Content& content) {
  return engine::from_content<FactType>(content);
}

// Parses JSON text, so a word must be in quotes here, unlike in fact_value_variant_from_str.
Result<FactType> fact_value_type_from_text(std::string_view text) {
  return engine::from_text<FactType>(text);
}

// Reads the type from a reader that the caller owns and has placed before a map value. There is no
// check for the end of the input, because the rest of the map may still follow.
Result<FactType> text_map_value_fact_kind(TextReader& r) {
  // begin_value() has to succeed before the value is read; if it fails, the reader holds the error
  // and no type is read.
  if (!r.begin_value()) {
    r.settle_top();
    return std::unexpected(r.take_error());
  }
  return engine::read_with<FactType>(r);
}

// The type must match the payload, as it alone tells the reader what to expect. The reader is
// local and used up within this call, so the content need only last that long.
Result<FactValue> read_fact_value_payload_from_content(FactType type, const Content& content) {
  engine::ContentReader r(content);
  return payload(r, type);
}

Result<FactValue> read_fact_value_payload_from_value(FactType type, const nlohmann::json& value) {
  engine::ValueReader r(value);
  return payload(r, type);
}

// Unlike the Content and value forms, text can go on after the payload, so this one also demands
// the end of the input.
Result<FactValue> read_fact_value_payload_from_str(FactType type, std::string_view text) {
  TextReader r(text);
  auto value = payload(r, type);
  // The end is checked just when the payload was read, because on failure the error has already
  // been taken from the reader. If a payload is the number 5, the text "5 6" reads 5 and then
  // fails here, and the value is discarded.
  if (value && !r.end()) {
    r.settle_top();
    return std::unexpected(r.take_error());
  }
  return value;
}

// --- script levels -------------------------------------------------------------------------

Result<ScriptLevel> script_level_variant_from_bytes(std::span<const std::uint8_t> word) {
  return timeline_match_word_bytes<ScriptLevel>(word);
}

Result<ScriptLevel> script_level_variant_from_content(const Content& content) {
  return engine::from_content<ScriptLevel>(content);
}

Result<ScriptLevel> script_level_variant_from_value(const nlohmann::json& value) {
  return engine::from_value<ScriptLevel>(value);
}

// --- writers -------------------------------------------------------------------------------

void value_timeline_field(nlohmann::json& object, const std::optional<Timeline>& timeline) {
  timeline_put(object, "timeline", timeline);
}

void compact_timeline_field(Writer& w, const std::optional<Timeline>& timeline) {
  timeline_member(w, "timeline", timeline);
}

void pretty_timeline_field(Writer& w, const std::optional<Timeline>& timeline) {
  timeline_member(w, "timeline", timeline);
}

// The caller names the member, so several phase lists can sit in one object as long as their names
// differ; a repeated name overwrites the earlier list.
void value_timeline_phases_field(nlohmann::json& object, std::string_view name,
                                 const TimelinePhases& phases) {
  timeline_put(object, name, phases);
}

void compact_timeline_phases_field(Writer& w, std::string_view name,
                                   const TimelinePhases& phases) {
  timeline_member(w, name, phases);
}

void pretty_timeline_phases_field(Writer& w, std::string_view name,
                                  const TimelinePhases& phases) {
  timeline_member(w, name, phases);
}

// The member name is fixed, so an object holds one set of facts and a second call replaces the
// first.
void value_phase_facts_field(nlohmann::json& object, const PhaseFacts& facts) {
  timeline_put(object, "facts", facts);
}

}  // namespace api_app::json
