#pragma once
// The named readers of transcripts and their parts: entries, message members, directions,
// payloads and their hex data, and the text map of a message's meta. Each is a thin entry point
// over the forms declared with the records (api_core/protocol/transcript.hpp), which hold the
// members, words and failure texts. Readers over value trees and buffered content carry no place;
// buffered content also takes a word's index in place of the word.

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api_app/json.hpp"
#include "api_core/protocol/transcript.hpp"

namespace api_app::json {

using api_core::protocol::Direction;
using api_core::protocol::Entry;
using api_core::protocol::Message;
using api_core::protocol::Note;
using api_core::protocol::Payload;
using api_core::protocol::PayloadEncoding;
using api_core::protocol::Transcript;

using StringMap = std::map<std::string, std::string>;

// --- transcripts and entries ---------------------------------------------------------------

// The object or the array form; the "transcript" member of a history entry.
Result<Transcript> read_transcript_from_value(const nlohmann::json& value);
// The "entries" of a transcript: an array of entries tagged on "entry".
Result<std::vector<Entry>> read_transcript_entries_from_value(const nlohmann::json& value);

// The place of a message member: at 0, direction 1, kind 2, payload 3, meta 4, template 5; any
// other name gives kTranscriptMessageFieldIgnored and is skipped. Never fails.
inline constexpr std::size_t kTranscriptMessageFieldIgnored =
    api_core::protocol::kMessageMemberIgnored;
std::size_t transcript_message_field_from_str(std::string_view name);
std::size_t transcript_message_field_from_bytes(std::span<const std::uint8_t> name);

// --- directions ----------------------------------------------------------------------------

// The word itself: "sent" or "received".
Result<Direction> message_direction_variant_from_bytes(std::span<const std::uint8_t> word);
// A word, its index, or a one-member object naming it beside null or {}.
Result<Direction> message_direction_variant_from_content(const Content& content);
// The "direction" of a message; the same reader under the name the message readers use.
Result<Direction> read_message_direction_from_content(const Content& content);

// --- payloads ------------------------------------------------------------------------------

// The "encoding" word itself: "text" or "binary".
Result<PayloadEncoding> payload_encoding_variant_from_bytes(std::span<const std::uint8_t> word);
// The same matcher under the name the protocol-request readers use.
Result<PayloadEncoding> message_kind_variant_from_bytes(std::span<const std::uint8_t> word);
// The "encoding" of a payload from buffered content: the word (also as UTF-8 bytes) or its index
// below 2.
Result<PayloadEncoding> payload_encoding_from_content(const Content& content);

// {"encoding", "data"} or [encoding, data].
Result<Payload> read_payload_from_content(const Content& content);
// The "data" of a payload whose encoding is known: text as it is, binary decoded from hex.
Result<Payload> read_hex_bytes_from_content(PayloadEncoding encoding, const Content& content);

// --- meta ----------------------------------------------------------------------------------

// An object of texts, in key order; a key given twice keeps its later value.
Result<StringMap> read_string_map_from_content(const Content& content);

}  // namespace api_app::json
