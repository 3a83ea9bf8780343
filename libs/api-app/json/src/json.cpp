#include "api_app/json.hpp"

#include "api_core/json/document.hpp"
#include "api_core/json/forms.hpp"

namespace api_app::json {
namespace {

namespace engine = api_core::json;
using api_core::time::Duration;
using api_core::time::OffsetDateTime;
using api_core::uuid::Uuid;

// The engine's value writer makes member values, so invalid UTF-8 and non-finite floats come out
// as they do in every other value tree.
template <class T>
void put(nlohmann::json& object, std::string_view name, const T& value) {
  engine::ValueWriter w;
  engine::write_form(w, value);
  object[std::string(name)] = w.take();
}

template <class T>
void member(Writer& w, std::string_view name, const T& value) {
  w.key(name);
  engine::write_form(w, value);
}

std::unexpected<Error> failure_of(engine::Reader& r) {
  r.settle_top();
  return std::unexpected(r.take_error());
}

template <class T, class Form = engine::Default>
Result<T> member_value(TextReader& r) {
  if (!r.begin_value()) return failure_of(r);
  return engine::read_with<T, Form>(r);
}

Result<std::optional<MemberName>> classify(TextReader& r, std::string_view tag,
                                           std::string_view content) {
  auto name = text_map_key_string(r);
  if (!name) return std::unexpected(std::move(name.error()));
  if (!*name) return std::nullopt;
  Role role = Role::other;
  if (**name == tag) {
    role = Role::tag;
  } else if (!content.empty() && **name == content) {
    role = Role::content;
  }
  return MemberName{role, std::move(**name)};
}

}  // namespace

// --- value-tree members --------------------------------------------------------------------

void value_entry_of_string(nlohmann::json& object, std::string_view name, std::string_view value) {
  put(object, name, value);
}

void value_entry_of_option_string(nlohmann::json& object, std::string_view name,
                                  const std::optional<std::string>& value) {
  put(object, name, value);
}

void value_entry_of_uuid(nlohmann::json& object, std::string_view name, const Uuid& value) {
  put(object, name, value);
}

void value_entry_of_option_uuid(nlohmann::json& object, std::string_view name,
                                const std::optional<Uuid>& value) {
  put(object, name, value);
}

void value_field_of_option_string(nlohmann::json& object, std::string_view name,
                                  const std::optional<std::string>& value) {
  put(object, name, value);
}

void value_field_of_u16(nlohmann::json& object, std::string_view name, std::uint16_t value) {
  put(object, name, value);
}

void value_field_of_option_json(nlohmann::json& object, std::string_view name,
                                const std::optional<nlohmann::json>& value) {
  put(object, name, value);
}

void value_field_of_timestamp(nlohmann::json& object, std::string_view name,
                              const OffsetDateTime& value) {
  put(object, name, value);
}

void value_field_of_string_pairs(nlohmann::json& object, std::string_view name,
                                 const StringPairs& pairs) {
  put(object, name, pairs);
}

void value_field_of_usage_counts(nlohmann::json& object, std::string_view name,
                                 const NameCounts& counts) {
  put(object, name, counts);
}

nlohmann::json write_string_map_to_value(const std::map<std::string, std::string>& map) {
  engine::ValueWriter w;
  engine::write_form(w, map);
  return w.take();
}

// --- compact text --------------------------------------------------------------------------

void compact_entry_of_string(Writer& w, std::string_view name, std::string_view value) {
  member(w, name, value);
}

void compact_entry_of_str(Writer& w, std::string_view name, std::string_view word) {
  member(w, name, word);
}

void compact_entry_of_option_string(Writer& w, std::string_view name,
                                    const std::optional<std::string>& value) {
  member(w, name, value);
}

void compact_entry_of_uuid(Writer& w, std::string_view name, const Uuid& value) {
  member(w, name, value);
}

void compact_entry_of_u64(Writer& w, std::string_view name, std::uint64_t value) {
  member(w, name, value);
}

void compact_field_of_bool(Writer& w, std::string_view name, bool value) {
  member(w, name, value);
}

void compact_field_of_u32(Writer& w, std::string_view name, std::uint32_t value) {
  member(w, name, value);
}

void compact_field_of_u64(Writer& w, std::string_view name, std::uint64_t value) {
  member(w, name, value);
}

void compact_field_of_duration(Writer& w, std::string_view name, const Duration& value) {
  member(w, name, value);
}

void compact_field_of_timestamp(Writer& w, std::string_view name, const OffsetDateTime& value) {
  member(w, name, value);
}

void compact_field_of_string_list(Writer& w, std::string_view name, const StringPairs& pairs) {
  member(w, name, pairs);
}

void compact_field_of_name_counts(Writer& w, std::string_view name, const NameCounts& counts) {
  member(w, name, counts);
}

void compact_duration_object(Writer& w, const Duration& value) {
  engine::write_form(w, value);
}

void compact_i8_element(Writer& w, std::int8_t value) {
  engine::write_form(w, value);
}

void compact_u8_element(Writer& w, std::uint8_t value) {
  engine::write_form(w, value);
}

void write_string_list(Writer& w, const std::vector<std::string>& texts) {
  engine::write_form(w, texts);
}

void write_byte_list(Writer& w, const Bytes& bytes) {
  engine::write_form(w, bytes);
}

void write_string_variant(Writer& w, std::string_view tag, std::string_view text) {
  w.begin_object();
  member(w, tag, text);
  w.end_object();
}

// --- pretty text ---------------------------------------------------------------------------

void pretty_duration_object(Writer& w, const Duration& value) {
  engine::write_form(w, value);
}

void pretty_begin_element(Writer& w, std::string_view name) {
  w.key(name);
}

void pretty_end_object(Writer& w) {
  w.end_object();
}

void pretty_end_array(Writer& w) {
  w.end_array();
}

void pretty_i8_element(Writer& w, std::int8_t value) {
  engine::write_form(w, value);
}

void pretty_field_of_usize(Writer& w, std::string_view name, std::uint64_t value) {
  w.key(name);
  engine::Usize::write(w, value);
}

void pretty_field_of_u64(Writer& w, std::string_view name, std::uint64_t value) {
  member(w, name, value);
}

void pretty_field_of_bool(Writer& w, std::string_view name, bool value) {
  member(w, name, value);
}

void pretty_field_of_option_string(Writer& w, std::string_view name,
                                   const std::optional<std::string>& value) {
  member(w, name, value);
}

void pretty_field_of_timestamp(Writer& w, std::string_view name, const OffsetDateTime& value) {
  member(w, name, value);
}

void write_byte_list_pretty(Writer& w, const Bytes& bytes) {
  write_byte_list(w, bytes);
}

void write_string_variant_pretty(Writer& w, std::string_view tag, std::string_view text) {
  write_string_variant(w, tag, text);
}

// --- numbers -------------------------------------------------------------------------------

Result<std::uint8_t> read_u8_from_content(Content content) {
  return engine::from_content<std::uint8_t>(content);
}

Result<std::uint8_t> read_u8_from_content_ref(const Content& content) {
  return engine::from_content<std::uint8_t>(content);
}

Result<std::uint16_t> read_u16_from_content(const Content& content) {
  return engine::from_content<std::uint16_t>(content);
}

Result<std::uint64_t> read_usize_from_content(const Content& content) {
  return engine::from_content<std::uint64_t, engine::Usize>(content);
}

Result<std::uint16_t> read_u16_from_str(std::string_view text) {
  return engine::from_text<std::uint16_t>(text);
}

Result<std::uint32_t> read_u32_from_str(std::string_view text) {
  return engine::from_text<std::uint32_t>(text);
}

Result<std::uint64_t> read_usize_from_str(std::string_view text) {
  return engine::from_text<std::uint64_t, engine::Usize>(text);
}

Result<std::optional<std::uint64_t>> read_optional_u64_from_str(std::string_view text) {
  return engine::from_text<std::optional<std::uint64_t>>(text);
}

Result<std::optional<double>> read_optional_f64_from_str(std::string_view text) {
  return engine::from_text<std::optional<double>>(text);
}

Result<std::int64_t> value_map_next_i64(const nlohmann::json* pending) {
  if (pending == nullptr) return std::unexpected(engine::failure::custom("value is missing"));
  return engine::from_value<std::int64_t>(*pending);
}

// --- UUIDs, texts, lists and bytes ---------------------------------------------------------

Result<Uuid> uuid_from_content(const Content& content) {
  return engine::from_content<Uuid>(content);
}

Result<Uuid> uuid_from_value(const nlohmann::json& value) {
  return engine::from_value<Uuid>(value);
}

Result<Uuid> uuid_from_json_bytes(std::span<const std::uint8_t> bytes) {
  return engine::from_bytes<Uuid>(bytes);
}

Result<std::string> string_from_content(const Content& content) {
  return engine::from_content<std::string>(content);
}

Result<Bytes> bytes_from_content_seq(const Content& content) {
  return engine::from_content<Bytes>(content);
}

Result<Bytes> read_bytes_from_content(const Content& content) {
  return engine::from_content<Bytes>(content);
}

Result<Bytes> read_bytes_from_value(const nlohmann::json& value) {
  return engine::from_value<Bytes>(value);
}

Result<std::vector<std::string>> read_string_list_from_content(const Content& content) {
  return engine::from_content<std::vector<std::string>>(content);
}

Result<StringPairs> read_string_pairs_from_content(const Content& content) {
  return engine::from_content<StringPairs>(content);
}

Result<std::optional<std::string>> read_optional_string_from_str(std::string_view text) {
  return engine::from_text<std::optional<std::string>>(text);
}

Result<std::optional<std::string>> read_optional_string_from_slice(
    std::span<const std::uint8_t> bytes) {
  return engine::from_bytes<std::optional<std::string>>(bytes);
}

Result<std::optional<std::vector<std::string>>> read_optional_text_list_from_slice(
    std::span<const std::uint8_t> bytes) {
  return engine::from_bytes<std::optional<std::vector<std::string>>>(bytes);
}

Result<std::optional<Duration>> read_optional_duration_from_str(std::string_view text) {
  return engine::from_text<std::optional<Duration>>(text);
}

// --- buffered content ----------------------------------------------------------------------

Result<ContentSeq> content_seq_from_contents(const Content& content) {
  return engine::from_content<ContentSeq>(content);
}

Result<ContentSeq> content_seq_from_values(const nlohmann::json& value) {
  return engine::from_value<ContentSeq>(value);
}

// --- steps of readers over JSON text or bytes ----------------------------------------------

Result<std::optional<std::string>> text_map_key_string(TextReader& r) {
  bool more = false;
  engine::Key key;
  if (!r.next_key(more, key)) return failure_of(r);
  if (!more) return std::nullopt;
  return std::string(key.text);
}

Result<std::optional<std::string>> bytes_map_key_string(TextReader& r) {
  return text_map_key_string(r);
}

Result<std::optional<MemberName>> text_map_key_kind_tag(TextReader& r) {
  return classify(r, "kind", {});
}

Result<std::optional<MemberName>> text_map_key_tag_or_content(TextReader& r, std::string_view tag,
                                                              std::string_view content) {
  return classify(r, tag, content);
}

Result<nlohmann::json> text_map_value_json(TextReader& r) {
  return member_value<nlohmann::json>(r);
}

Result<Content> text_map_value_content(TextReader& r) {
  return member_value<Content>(r);
}

Result<std::string> bytes_map_value_string(TextReader& r) {
  return member_value<std::string>(r);
}

Result<Content> bytes_map_value_content(TextReader& r) {
  return member_value<Content>(r);
}

Result<std::int64_t> bytes_read_i64(TextReader& r) {
  return engine::read_with<std::int64_t>(r);
}

Result<std::vector<std::string>> text_read_string_list(TextReader& r) {
  return engine::read_with<std::vector<std::string>>(r);
}

Result<ContentSeq> text_read_content_seq(TextReader& r) {
  return engine::read_with<ContentSeq>(r);
}

Result<ContentSeq> bytes_read_content_seq(TextReader& r) {
  return engine::read_with<ContentSeq>(r);
}

}  // namespace api_app::json
