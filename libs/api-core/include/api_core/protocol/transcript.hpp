#pragma once
// What a non-HTTP exchange or live session recorded: every message sent or received, the notes
// the client wrote along the way, when it started and why it ended. Protocol clients and live
// sessions build transcripts, history keeps them, the front end shows them.
//
// Before a transcript is kept, every secret of the send is cut out of it with `redact`, and any
// other text that leaves the system goes through `scrub`: both put the ten characters
// "[redacted]" where a secret stood, the secrets taken longest first so that a secret holding a
// shorter one disappears whole.
//
// Invariants:
// - All records are plain values: a transcript owns its entries, an entry its texts, bytes and
//   map.
// - Binary payloads travel in JSON as lower-case hex text (`hex_bytes`); their readers also take
//   upper-case digits and white space between digits, and refuse anything else.
// - Times are written as RFC 3339 text here, unlike the nine-integer form of the other records;
//   a time that RFC 3339 cannot express (a year before 0, an offset with seconds) fails the write.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api_core/http/response.hpp"
#include "api_core/redact.hpp"
#include "api_core/time.hpp"

namespace api_core::json {
class Reader;
class Writer;
}  // namespace api_core::json

namespace api_core::protocol {

using http::message::WireProtocol;

// --- the hex text form of bytes ------------------------------------------------------------

namespace hex_bytes {

// Two lower-case digits per byte, high nibble first; nothing between them.
std::string encode(std::span<const std::uint8_t> bytes);
// Space, tab, line feed, form feed and carriage return are dropped anywhere; the rest must be an
// even number of digits of either case. Fails with "hex needs an even number of digits" or
// "'{c}' is not a hex digit" for the first offending byte, shown as the character of that code.
std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text);

}  // namespace hex_bytes

// --- payloads ------------------------------------------------------------------------------

struct TextPayload {
  std::string text;
  friend bool operator==(const TextPayload&, const TextPayload&) = default;
};

struct BinaryPayload {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const BinaryPayload&, const BinaryPayload&) = default;
};

// The variant of a payload, in the order of `Payload`'s alternatives (the "encoding" word).
enum class PayloadEncoding : std::uint8_t { text, binary };

// The content of one message.
struct Payload : std::variant<TextPayload, BinaryPayload> {
  using variant::variant;

  static Payload text(std::string text) { return TextPayload{std::move(text)}; }
  static Payload binary(std::vector<std::uint8_t> bytes) { return BinaryPayload{std::move(bytes)}; }

  PayloadEncoding encoding() const { return static_cast<PayloadEncoding>(index()); }

  // The payload as text when it can be shown as text: a text payload as it is, a binary one only
  // when it is UTF-8 without control characters other than U+0009 to U+000D and U+0085.
  std::optional<std::string> printable() const;
};

// How the text of a message template becomes the bytes that are sent.
enum class Encoding : std::uint8_t { text, json, hex };

// The payload a template's text gives under `encoding`: text as it is; json as it is once checked
// to hold exactly one JSON value ("not JSON: {}"); hex decoded to bytes ("not hex: {}"). The
// failure is a plain text, which the protocol clients put into their own message.
std::expected<Payload, std::string> payload(Encoding encoding, std::string_view text);

// --- messages, notes and transcripts -------------------------------------------------------

enum class Direction : std::uint8_t { sent, received };

struct Message {
  time::OffsetDateTime at;
  Direction direction = Direction::sent;
  // The frame, packet or event type, as the recording client names it.
  std::string kind;
  Payload payload;
  // Facts the client records beside the content (sizes, views of it, protocol fields).
  std::map<std::string, std::string> meta;
  // The message template it was sent from; `template` is a keyword.
  std::optional<std::string> template_;

  // No meta, no template.
  static Message create(const time::OffsetDateTime& at, Direction direction, std::string_view kind,
                        Payload payload);

  friend bool operator==(const Message&, const Message&) = default;
};

struct Note {
  time::OffsetDateTime at;
  std::string text;
  friend bool operator==(const Note&, const Note&) = default;
};

struct Entry : std::variant<Message, Note> {
  using variant::variant;
};

struct Transcript {
  WireProtocol protocol = WireProtocol::http1;
  // The URL or address as sent.
  std::string target;
  time::OffsetDateTime started_at;
  std::vector<Entry> entries;  // in the order they happened
  // Why the exchange ended; none while it is open.
  std::optional<std::string> ended;

  // No entries, not ended.
  static Transcript create(WireProtocol protocol, std::string_view target,
                           const time::OffsetDateTime& started_at);

  // Cuts every secret out of the target, the end text, notes, payloads (binary ones byte by
  // byte), meta values (also as the lower-case hex of the secret's bytes) and template names.
  // Keys of meta, protocol, times, directions and kinds stay as they are.
  void redact(std::span<const std::string> secrets);

  friend bool operator==(const Transcript&, const Transcript&) = default;
};

// --- redaction -----------------------------------------------------------------------------

// What a secret is replaced by.
inline constexpr std::string_view kRedacted = "[redacted]";

// The order in which secrets are applied (see api_core/redact.hpp).
using redact::longest_first;

// A copy of `text` with every occurrence of each secret replaced by "[redacted]", left to right
// without overlaps, each secret in `longest_first` order working on what the ones before left.
// A secret that is part of the marker itself therefore also rewrites earlier markers. This is
// `redact::scrub` with the transcripts' marker.
std::string scrub(std::string_view text, std::span<const std::string> secrets);
std::string scrub(std::string_view text, std::span<const std::string_view> secrets);

// --- JSON forms ----------------------------------------------------------------------------

// "text" or "binary"; buffered content also takes the index.
bool read_form(json::Reader& r, PayloadEncoding& out);
void write_form(json::Writer& w, PayloadEncoding v);
// {"encoding": ..., "data": ...}, both required, in either order; binary data as hex text.
bool read_form(json::Reader& r, Payload& out);
void write_form(json::Writer& w, const Payload& v);
// The "data" of a payload whose encoding is already known.
bool read_payload_data(json::Reader& r, PayloadEncoding encoding, Payload& out);

// "sent" or "received".
bool read_form(json::Reader& r, Direction& out);
void write_form(json::Writer& w, Direction v);

// at, direction, kind, payload required; meta defaults to empty and is left out when empty;
// template is none when absent or null and left out when none.
bool read_form(json::Reader& r, Message& out);
void write_form(json::Writer& w, const Message& v);
// at and text, both required.
bool read_form(json::Reader& r, Note& out);
void write_form(json::Writer& w, const Note& v);
// Tagged on "entry" ("message" or "note") beside the variant's members; written tag first.
bool read_form(json::Reader& r, Entry& out);
void write_form(json::Writer& w, const Entry& v);
// protocol, target, started_at required; entries defaults to empty and is always written; ended
// is none when absent or null and left out when none.
bool read_form(json::Reader& r, Transcript& out);
void write_form(json::Writer& w, const Transcript& v);

// The place of a message member: at 0, direction 1, kind 2, payload 3, meta 4, template 5; any
// other name gives kMessageMemberIgnored.
inline constexpr std::size_t kMessageMemberIgnored = 6;
std::size_t message_member_index(std::string_view name);

}  // namespace api_core::protocol
