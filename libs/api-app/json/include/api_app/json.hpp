#pragma once
// The named JSON helpers that record readers and writers across the application call. Each one
// is a thin entry point into the record engine (api_core/json): the forms, texts and failure
// places are the engine's, so a helper never holds a rule of its own.
//
// Writers take the open record they add to: a value-tree object, or an engine Writer positioned
// inside an object or array. A text writer puts the separators, line breaks and indentation
// itself, so the compact and pretty helpers of one kind are the same calls; their names say which
// style their callers write. Readers give the value or the engine's failure; those over JSON
// text carry the place where reading stopped.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_core/json/content.hpp"
#include "api_core/json/error.hpp"
#include "api_core/json/readers.hpp"
#include "api_core/json/writer.hpp"
#include "api_core/time.hpp"
#include "api_core/uuid.hpp"

namespace api_app::json {

using api_core::json::Bytes;
using api_core::json::Content;
using api_core::json::ContentSeq;
using api_core::json::Error;
using api_core::json::TextReader;
using api_core::json::Writer;

template <class T>
using Result = std::expected<T, Error>;

using StringPairs = std::vector<std::pair<std::string, std::string>>;
using NameCounts = std::map<std::string, std::uint32_t>;

// --- value-tree members --------------------------------------------------------------------
// Each adds one member to `object` (an object, or null to start one), replacing a member of the
// same name.

void value_entry_of_string(nlohmann::json& object, std::string_view name, std::string_view value);
void value_entry_of_option_string(nlohmann::json& object, std::string_view name,
                                  const std::optional<std::string>& value);
void value_entry_of_uuid(nlohmann::json& object, std::string_view name,
                         const api_core::uuid::Uuid& value);
void value_entry_of_option_uuid(nlohmann::json& object, std::string_view name,
                                const std::optional<api_core::uuid::Uuid>& value);
// The same member as value_entry_of_option_string, under the name the response writers use.
void value_field_of_option_string(nlohmann::json& object, std::string_view name,
                                  const std::optional<std::string>& value);
void value_field_of_u16(nlohmann::json& object, std::string_view name, std::uint16_t value);
// A copy of the document, or null.
void value_field_of_option_json(nlohmann::json& object, std::string_view name,
                                const std::optional<nlohmann::json>& value);
// The nine-number date-time array.
void value_field_of_timestamp(nlohmann::json& object, std::string_view name,
                              const api_core::time::OffsetDateTime& value);
// An array of [name, value] arrays.
void value_field_of_string_pairs(nlohmann::json& object, std::string_view name,
                                 const StringPairs& pairs);
// An object of counts in name order.
void value_field_of_usage_counts(nlohmann::json& object, std::string_view name,
                                 const NameCounts& counts);
// One string member per entry, in key order; an empty map is an empty object.
nlohmann::json write_string_map_to_value(const std::map<std::string, std::string>& map);

// --- compact text members and elements -----------------------------------------------------
// Members go into the object the writer has open; elements into its open array.

void compact_entry_of_string(Writer& w, std::string_view name, std::string_view value);
// A fixed word, such as a tag.
void compact_entry_of_str(Writer& w, std::string_view name, std::string_view word);
void compact_entry_of_option_string(Writer& w, std::string_view name,
                                    const std::optional<std::string>& value);
void compact_entry_of_uuid(Writer& w, std::string_view name, const api_core::uuid::Uuid& value);
void compact_entry_of_u64(Writer& w, std::string_view name, std::uint64_t value);
void compact_field_of_bool(Writer& w, std::string_view name, bool value);
void compact_field_of_u32(Writer& w, std::string_view name, std::uint32_t value);
void compact_field_of_u64(Writer& w, std::string_view name, std::uint64_t value);
void compact_field_of_duration(Writer& w, std::string_view name,
                               const api_core::time::Duration& value);
void compact_field_of_timestamp(Writer& w, std::string_view name,
                                const api_core::time::OffsetDateTime& value);
// An array of [name, value] arrays; callers leave the member out when there are no pairs.
void compact_field_of_string_list(Writer& w, std::string_view name, const StringPairs& pairs);
void compact_field_of_name_counts(Writer& w, std::string_view name, const NameCounts& counts);
// {"secs":S,"nanos":N} as a value: after a member name or as an element.
void compact_duration_object(Writer& w, const api_core::time::Duration& value);
void compact_i8_element(Writer& w, std::int8_t value);
void compact_u8_element(Writer& w, std::uint8_t value);
// The value forms below are written where the writer stands.
void write_string_list(Writer& w, const std::vector<std::string>& texts);
void write_byte_list(Writer& w, const Bytes& bytes);
// A one-member object {tag: text}: the variants that hold one text.
void write_string_variant(Writer& w, std::string_view tag, std::string_view text);

// --- pretty text ---------------------------------------------------------------------------

void pretty_duration_object(Writer& w, const api_core::time::Duration& value);
// Starts an object member: the separator, the line break, the indentation and the name. An array
// element needs no call: writing its value starts it.
void pretty_begin_element(Writer& w, std::string_view name);
void pretty_end_object(Writer& w);
void pretty_end_array(Writer& w);
void pretty_i8_element(Writer& w, std::int8_t value);
void pretty_field_of_usize(Writer& w, std::string_view name, std::uint64_t value);
void pretty_field_of_u64(Writer& w, std::string_view name, std::uint64_t value);
void pretty_field_of_bool(Writer& w, std::string_view name, bool value);
void pretty_field_of_option_string(Writer& w, std::string_view name,
                                   const std::optional<std::string>& value);
void pretty_field_of_timestamp(Writer& w, std::string_view name,
                               const api_core::time::OffsetDateTime& value);
void write_byte_list_pretty(Writer& w, const Bytes& bytes);
void write_string_variant_pretty(Writer& w, std::string_view tag, std::string_view text);

// --- numbers -------------------------------------------------------------------------------
// Content readers take an integer of any width and check the range of their own; text readers
// read one whole JSON text.

Result<std::uint8_t> read_u8_from_content(Content content);
Result<std::uint8_t> read_u8_from_content_ref(const Content& content);
Result<std::uint16_t> read_u16_from_content(const Content& content);
// A count: failures expect "usize".
Result<std::uint64_t> read_usize_from_content(const Content& content);
Result<std::uint16_t> read_u16_from_str(std::string_view text);
Result<std::uint32_t> read_u32_from_str(std::string_view text);
Result<std::uint64_t> read_usize_from_str(std::string_view text);
Result<std::optional<std::uint64_t>> read_optional_u64_from_str(std::string_view text);
// Any number, as a float; null gives none.
Result<std::optional<double>> read_optional_f64_from_str(std::string_view text);
// The value of the member a value-tree walk stands on; nullptr when no member is pending, which
// fails with "value is missing".
Result<std::int64_t> value_map_next_i64(const nlohmann::json* pending);

// --- UUIDs, texts, lists and bytes ---------------------------------------------------------

// A string in any of the four text forms; content also takes 16 raw bytes.
Result<api_core::uuid::Uuid> uuid_from_content(const Content& content);
Result<api_core::uuid::Uuid> uuid_from_value(const nlohmann::json& value);
Result<api_core::uuid::Uuid> uuid_from_json_bytes(std::span<const std::uint8_t> bytes);
// A string, or bytes that are UTF-8.
Result<std::string> string_from_content(const Content& content);
// A sequence of integers 0 to 255; a string is refused.
Result<Bytes> bytes_from_content_seq(const Content& content);
Result<Bytes> read_bytes_from_content(const Content& content);
Result<Bytes> read_bytes_from_value(const nlohmann::json& value);
Result<std::vector<std::string>> read_string_list_from_content(const Content& content);
// [name, value] pairs.
Result<StringPairs> read_string_pairs_from_content(const Content& content);
Result<std::optional<std::string>> read_optional_string_from_str(std::string_view text);
Result<std::optional<std::string>> read_optional_string_from_slice(
    std::span<const std::uint8_t> bytes);
Result<std::optional<std::vector<std::string>>> read_optional_text_list_from_slice(
    std::span<const std::uint8_t> bytes);
// The object {"secs", "nanos"} or the pair [secs, nanos]; null gives none.
Result<std::optional<api_core::time::Duration>> read_optional_duration_from_str(
    std::string_view text);

// --- buffered content ----------------------------------------------------------------------

using api_core::json::content_from_value;
using api_core::json::value_from_content;
// The elements of a buffered sequence.
Result<ContentSeq> content_seq_from_contents(const Content& content);
// The elements of a JSON array, each as buffered content.
Result<ContentSeq> content_seq_from_values(const nlohmann::json& value);

// --- steps of readers over JSON text or bytes ----------------------------------------------
// Each reads from a TextReader standing where the step begins and leaves it after what it read;
// failures carry their place. The key steps read inside an object the caller opened with
// begin_map(): they give the next member name, or none at the closing brace, which the caller
// then consumes with end_map(). The value steps read the colon and the member's value.

enum class Role : std::uint8_t { tag, content, other };

struct MemberName {
  Role role = Role::other;
  std::string name;
};

Result<std::optional<std::string>> text_map_key_string(TextReader& r);
Result<std::optional<std::string>> bytes_map_key_string(TextReader& r);
// Names the tag member "kind" of an internally tagged object apart from the others.
Result<std::optional<MemberName>> text_map_key_kind_tag(TextReader& r);
// Names the tag and the content member of an adjacently tagged object apart from the others.
Result<std::optional<MemberName>> text_map_key_tag_or_content(TextReader& r, std::string_view tag,
                                                              std::string_view content);

Result<nlohmann::json> text_map_value_json(TextReader& r);
Result<Content> text_map_value_content(TextReader& r);
Result<std::string> bytes_map_value_string(TextReader& r);
Result<Content> bytes_map_value_content(TextReader& r);

Result<std::int64_t> bytes_read_i64(TextReader& r);
Result<std::vector<std::string>> text_read_string_list(TextReader& r);
Result<ContentSeq> text_read_content_seq(TextReader& r);
Result<ContentSeq> bytes_read_content_seq(TextReader& r);

}  // namespace api_app::json
