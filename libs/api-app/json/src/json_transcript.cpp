#include "api_app/json_transcript.hpp"

#include "api_core/json/document.hpp"
#include "api_core/text.hpp"
#include "bytes_text.hpp"

namespace api_app::json {
namespace {

namespace engine = api_core::json;
namespace protocol = api_core::protocol;

// A bare word matched as buffered content holding that string, so that an unknown word fails in
// the word set's own text. Bytes that are not UTF-8 match nothing and are quoted with U+FFFD.
template <class E>
Result<E> transcript_match_word_bytes(std::span<const std::uint8_t> word) {
  return engine::from_content<E>(Content(api_core::text::decode_lossy(as_text(word))));
}

}  // namespace

// --- transcripts and entries ---------------------------------------------------------------

Result<Transcript> read_transcript_from_value(const nlohmann::json& value) {
  return engine::from_value<Transcript>(value);
}

Result<std::vector<Entry>> read_transcript_entries_from_value(const nlohmann::json& value) {
  return engine::from_value<std::vector<Entry>>(value);
}

std::size_t transcript_message_field_from_str(std::string_view name) {
  return protocol::message_member_index(name);
}

std::size_t transcript_message_field_from_bytes(std::span<const std::uint8_t> name) {
  return protocol::message_member_index(as_text(name));
}

// --- directions ----------------------------------------------------------------------------

Result<Direction> message_direction_variant_from_bytes(std::span<const std::uint8_t> word) {
  return transcript_match_word_bytes<Direction>(word);
}

Result<Direction> message_direction_variant_from_content(const Content& content) {
  return engine::from_content<Direction>(content);
}

Result<Direction> read_message_direction_from_content(const Content& content) {
  return message_direction_variant_from_content(content);
}

// --- payloads ------------------------------------------------------------------------------

Result<PayloadEncoding> payload_encoding_variant_from_bytes(std::span<const std::uint8_t> word) {
  return transcript_match_word_bytes<PayloadEncoding>(word);
}

Result<PayloadEncoding> message_kind_variant_from_bytes(std::span<const std::uint8_t> word) {
  return payload_encoding_variant_from_bytes(word);
}

Result<PayloadEncoding> payload_encoding_from_content(const Content& content) {
  // Content made by other code may hold the word as bytes, which the word reader refuses.
  if (const auto* word = std::get_if<Bytes>(&content.data()))
    return transcript_match_word_bytes<PayloadEncoding>(*word);
  return engine::from_content<PayloadEncoding>(content);
}

Result<Payload> read_payload_from_content(const Content& content) {
  return engine::from_content<Payload>(content);
}

Result<Payload> read_hex_bytes_from_content(PayloadEncoding encoding, const Content& content) {
  engine::ContentReader r(content);
  Payload out;
  if (!protocol::read_payload_data(r, encoding, out)) {
    r.settle_top();
    return std::unexpected(r.take_error());
  }
  return out;
}

// --- meta ----------------------------------------------------------------------------------

Result<StringMap> read_string_map_from_content(const Content& content) {
  return engine::from_content<StringMap>(content);
}

}  // namespace api_app::json
