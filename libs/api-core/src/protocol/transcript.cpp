/*
 * Builds transcripts of protocol exchanges, removes secrets from them and maps them to and from
 * JSON. Caller text becomes a payload through payload(), which keeps it as text, checks it as JSON
 * or decodes it from hex; messages carry payloads, and a transcript holds messages and notes as
 * entries. The read_form and write_form overloads delegate to one static form per type. The hex
 * codec serves both payload() and the JSON form of binary payloads. Redaction edits a transcript
 * in place, so it has to run before the transcript is written out.
 */
#include "api_core/protocol/transcript.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "api_core/json/forms.hpp"
#include "api_core/json/readers.hpp"
#include "api_core/json/record.hpp"
#include "api_core/json/unions.hpp"
#include "api_core/redact.hpp"
#include "api_core/text.hpp"

namespace api_core::protocol {
namespace {

// --- hex -----------------------------------------------------------------------------------

constexpr std::string_view kHexDigits = "0123456789abcdef";

// Accepts both cases, though encode writes lower case only. For 'b' the result is 'b' - 'a' + 10 =
// 11; -1 cannot be a digit's value, so callers test for a negative result.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A fixed set that does not depend on the locale. The vertical tab is not in it, so decode reports
// that byte as a bad digit.
bool is_hex_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Whether a character can be shown as it is inside a quoted character: not a control, format,
// private-use, unassigned or surrogate code point, nor a separator other than the plain space.
bool shows_as_is(char32_t c) {
  // Must come before the switch, where the plain space would be refused as a space separator.
  if (c == U' ') return true;
  // A combining mark would merge with the quote before it and be unreadable alone.
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND)) return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_CONTROL_CHAR:
    case U_UNASSIGNED:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
      return false;
    default:
      return true;
  }
}

// The byte as the character of the same code between single quotes, as the decoder's failure
// shows it. A byte of a multi-byte character thus shows as a Latin-1 character of its own.
std::string quoted_byte(unsigned char b) {
  std::string out = "'";
  switch (b) {
    case '\'':
      out += "\\'";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\0':
      out += "\\0";
      break;
    default:
      if (!shows_as_is(b)) {
        fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<unsigned>(b));
      } else if (b < 0x80) {
        out += static_cast<char>(b);
      } else {
        // Writes the code point as two bytes of UTF-8, so the message stays valid text. For 0xE9
        // the lead is 0xC0 | 3 = 0xC3 and the second byte 0x80 | 0x29 = 0xA9. Two bytes suffice,
        // as codes here end at 0xFF.
        out += static_cast<char>(0xC0 | (b >> 6));
        out += static_cast<char>(0x80 | (b & 0x3F));
      }
      break;
  }
  out += '\'';
  return out;
}

// --- JSON forms ----------------------------------------------------------------------------

const json::Words<PayloadEncoding>& payload_encoding_words() {
  // Words are paired with enumerators by position, so this order must follow that of the enum.
  static const json::Words<PayloadEncoding> words{"text", "binary"};
  return words;
}

const json::Words<Direction>& direction_words() {
  static const json::Words<Direction> words{"sent", "received"};
  return words;
}

// Reads and writes the "data" member of a text payload as a bare string, with no object around it.
struct TextData {
  static bool read(json::Reader& r, TextPayload& out) { return json::read_form(r, out.text); }
  static void write(json::Writer& w, const TextPayload& v) { json::write_form(w, v.text); }
};

// Bytes as hex text; a text that does not decode fails in the decoder's words.
struct HexData {
  static bool read(json::Reader& r, BinaryPayload& out) {
    std::string digits;
    if (!json::read_form(r, digits)) return false;
    auto bytes = hex_bytes::decode(digits);
    // The decoder's message becomes the reader's failure. out.bytes is assigned only after this
    // check, so bad hex leaves it untouched.
    if (!bytes) return r.fail_here(json::failure::custom(std::move(bytes.error())));
    out.bytes = std::move(*bytes);
    return true;
  }
  static void write(json::Writer& w, const BinaryPayload& v) {
    // Output is lower case without spaces. Reading it back gives the same bytes, but spacing or
    // capitals in hex that was read earlier are not kept.
    w.string(hex_bytes::encode(v.bytes));
  }
};

// The tag and the data sit side by side: the bytes 00 ff are written as {"encoding": "binary",
// "data": "00ff"}. The tags come from payload_encoding_words, so they cannot differ from the words
// of a PayloadEncoding on its own.
const json::Union<Payload>& payload_form() {
  const auto& e = payload_encoding_words();
  static const json::Union<Payload> form = json::Union<Payload>::adjacent(
      "Payload", "encoding", "data",
      {
          json::newtype<Payload, TextPayload, TextData>(e.word(PayloadEncoding::text)),
          json::newtype<Payload, BinaryPayload, HexData>(e.word(PayloadEncoding::binary)),
      });
  return form;
}

// The first four members are required; meta and template may be missing, and are left out when
// empty or unset. The field is template_ because template is a C++ keyword, while the JSON name
// has no underscore. The order here also sets the numbers message_member_index returns.
const json::Record<Message>& message_form() {
  static const json::Record<Message> form(
      json::names::record::Message,
      {
          json::field<&Message::at, json::Rfc3339>("at"),
          json::field<&Message::direction>("direction"),
          json::field<&Message::kind>("kind"),
          json::field<&Message::payload>("payload"),
          json::field<&Message::meta>("meta", json::defaulted | json::skip_if_empty),
          json::field<&Message::template_>("template", json::defaulted | json::skip_if_none),
      });
  return form;
}

const json::Record<Note>& note_form() {
  static const json::Record<Note> form(json::names::record::Note, {
                                                   json::field<&Note::at, json::Rfc3339>("at"),
                                                   json::field<&Note::text>("text"),
                                               });
  return form;
}

// Tagged on "entry", not "kind": "kind" is a member of the message itself.
const json::Union<Entry>& entry_form() {
  // The members of the message or note lie beside the tag, as in {"entry": "note", "at": ...,
  // "text": ...}. A member called "entry" in either record would therefore clash with it.
  static const json::Union<Entry> form =
      json::Union<Entry>::internal("Entry", "entry",
                                   {
                                       json::newtype<Entry, Message>("message"),
                                       json::newtype<Entry, Note>("note"),
                                   });
  return form;
}

// entries may be missing on reading but is written even when empty, whereas ended appears only
// once it is set.
const json::Record<Transcript>& transcript_form() {
  static const json::Record<Transcript> form(
      json::names::record::Transcript,
      {
          json::field<&Transcript::protocol>("protocol"),
          json::field<&Transcript::target>("target"),
          json::field<&Transcript::started_at, json::Rfc3339>("started_at"),
          json::field<&Transcript::entries>("entries", json::defaulted),
          json::field<&Transcript::ended>("ended", json::defaulted | json::skip_if_none),
      });
  return form;
}

}  // namespace

// --- hex -----------------------------------------------------------------------------------

namespace hex_bytes {

// Two digits for each byte, high half first, so 0x0A gives "0a". Transcript::redact searches for
// secrets in lower-case hex, so changing the case here would break that match.
std::string encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0x0F];
  }
  return out;
}

// Spaces are dropped wherever they stand, even inside a byte: "4 8 65" gives 0x48 and 0x65. Text
// that is empty or all spaces decodes to no bytes and is not an error.
std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text) {
  std::string digits;
  digits.reserve(text.size());
  for (char c : text) {
    if (!is_hex_space(static_cast<unsigned char>(c))) digits += c;
  }
  // Counted after the spaces are gone and before any digit is checked, so "xyz" fails for its odd
  // length and not for 'x'. The loop below relies on this when it reads digits[i + 1].
  if (digits.size() % 2 != 0) return std::unexpected("hex needs an even number of digits");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const auto high = static_cast<unsigned char>(digits[i]);
    const auto low = static_cast<unsigned char>(digits[i + 1]);
    const int h = hex_value(high);
    // The high digit is checked before the low one is looked up, so the error names the first bad
    // character in the text.
    if (h < 0) return std::unexpected(fmt::format("{} is not a hex digit", quoted_byte(high)));
    const int l = hex_value(low);
    if (l < 0) return std::unexpected(fmt::format("{} is not a hex digit", quoted_byte(low)));
    // For "a3" this is 10 << 4 | 3 = 163, or 0xA3.
    bytes.push_back(static_cast<std::uint8_t>((h << 4) | l));
  }
  return bytes;
}

}  // namespace hex_bytes

// --- payloads ------------------------------------------------------------------------------

std::optional<std::string> Payload::printable() const {
  // A text payload is returned as it stands, control characters included; the tests below apply to
  // binary payloads only.
  if (const auto* t = std::get_if<TextPayload>(this)) return t->text;
  const auto& bytes = std::get<BinaryPayload>(*this).bytes;
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Has to come first, because the check for 0xC2 below holds only in valid UTF-8.
  if (!text::is_valid_utf8(view)) return std::nullopt;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t b = bytes[i];
    // Of the control bytes, 0x09 to 0x0D pass, which covers tabs, line breaks and form feeds. An
    // escape byte, 0x1B, makes the whole payload unprintable.
    if ((b < 0x20 && (b < 0x09 || b > 0x0D)) || b == 0x7F) return std::nullopt;
    // In valid UTF-8, 0xC2 always leads a two-byte character: U+0080 to U+00BF, of which U+0080
    // to U+009F are the C1 controls and U+0085 (next line) is let through.
    if (b == 0xC2 && i + 1 < bytes.size()) {
      // So C2 9B is refused, while C2 85 and C2 A0 pass.
      const std::uint8_t next = bytes[i + 1];
      if (next >= 0x80 && next <= 0x9F && next != 0x85) return std::nullopt;
    }
  }
  return std::string(view);
}

// Turns text given by a caller into a payload. Text and JSON both end as a text payload, hex as a
// binary one; an error says which check failed and carries the reason.
std::expected<Payload, std::string> payload(Encoding encoding, std::string_view text) {
  switch (encoding) {
    case Encoding::text:
      break;
    case Encoding::json: {
      // Checked by skipping it, so the text is neither rebuilt nor held twice.
      json::TextReader r(text);
      // skip passes over one value and end requires that nothing else follows, so "{} {}" fails at
      // the second value.
      if (!r.skip() || !r.end()) {
        r.settle_top();
        return std::unexpected(fmt::format("not JSON: {}", r.take_error().message()));
      }
      break;
    }
    case Encoding::hex: {
      auto bytes = hex_bytes::decode(text);
      if (!bytes) return std::unexpected(fmt::format("not hex: {}", bytes.error()));
      return Payload::binary(std::move(*bytes));
    }
  }
  // Checked JSON arrives here as well and is stored exactly as given, with its spacing and order
  // of keys.
  return Payload::text(std::string(text));
}

// --- messages and transcripts --------------------------------------------------------------

Message Message::create(const time::OffsetDateTime& at, Direction direction, std::string_view kind,
                        Payload payload) {
  // meta and template_ keep their defaults, so a message made here is written without them until a
  // caller fills them in. kind is copied, so the view need not outlive the call.
  Message m;
  m.at = at;
  m.direction = direction;
  m.kind = std::string(kind);
  m.payload = std::move(payload);
  return m;
}

// Starts with no entries and with ended unset; both are filled in later by the owner of the
// transcript.
Transcript Transcript::create(WireProtocol protocol, std::string_view target,
                              const time::OffsetDateTime& started_at) {
  Transcript t;
  t.protocol = protocol;
  t.target = std::string(target);
  t.started_at = started_at;
  return t;
}

// Visits the target, the end text and each entry, replacing secrets with the marker. A new field
// that can hold recorded text needs its own step here.
void Transcript::redact(std::span<const std::string> secrets) {
  const redact::Scrubber plain(secrets, kRedacted);
  // With nothing to search for, the transcript is left alone and the second scrubber is not built.
  if (plain.empty()) return;
  // Clients record views of binary content in meta as hex digits: those go too, in lower case
  // only, as hex_bytes writes them, and only in what the secrets themselves left.
  const redact::Scrubber hex(secrets, kRedacted, redact::Form::hex);

  plain.scrub(target);
  if (ended) plain.scrub(*ended);
  for (Entry& entry : entries) {
    if (auto* note = std::get_if<Note>(&entry)) {
      plain.scrub(note->text);
      continue;
    }
    Message& m = std::get<Message>(entry);
    if (auto* t = std::get_if<TextPayload>(&m.payload)) {
      plain.scrub(t->text);
    } else {
      auto& bytes = std::get<BinaryPayload>(m.payload).bytes;
      const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      // scrubbed returns nothing when no secret was found, so the bytes are rewritten only after a
      // match. Its result owns its own memory, which is why it can be assigned over the bytes that
      // view points into. The payload's length may change, as the marker need not be as long as
      // the secret.
      if (auto scrubbed = plain.scrubbed(view)) bytes.assign(scrubbed->begin(), scrubbed->end());
    }
    for (auto& [key, value] : m.meta) {
      plain.scrub(value);
      // Catches what the plain pass cannot see: the secret "key" recorded as "6b6579". It has to
      // run second, on the text that pass left.
      hex.scrub(value);
    }
    if (m.template_) plain.scrub(*m.template_);
  }
}

// --- redaction -----------------------------------------------------------------------------

std::string scrub(std::string_view text, std::span<const std::string> secrets) {
  // Suits a single text, as the search tables are built anew on each call. For many texts, one
  // Scrubber kept across them, as in Transcript::redact, does that work once.
  return redact::scrub(text, secrets, kRedacted);
}

std::string scrub(std::string_view text, std::span<const std::string_view> secrets) {
  return redact::scrub(text, secrets, kRedacted);
}

// --- JSON forms ----------------------------------------------------------------------------

bool read_form(json::Reader& r, PayloadEncoding& out) {
  return payload_encoding_words().read(r, out);
}
void write_form(json::Writer& w, PayloadEncoding v) {
  payload_encoding_words().write(w, v);
}
bool read_form(json::Reader& r, Payload& out) {
  return payload_form().read(r, out);
}
void write_form(json::Writer& w, const Payload& v) {
  payload_form().write(w, v);
}

// Reads the "data" value alone, for a caller that already knows the encoding. It uses the same
// TextData and HexData as payload_form, so both routes accept the same input and fail in the same
// words. out changes only on success.
bool read_payload_data(json::Reader& r, PayloadEncoding encoding, Payload& out) {
  switch (encoding) {
    case PayloadEncoding::text: {
      TextPayload p;
      if (!TextData::read(r, p)) return false;
      out = std::move(p);
      return true;
    }
    case PayloadEncoding::binary: {
      BinaryPayload p;
      if (!HexData::read(r, p)) return false;
      out = std::move(p);
      return true;
    }
  }
  // Reached only by a value that matches neither enumerator; the switch has no default.
  return false;
}

bool read_form(json::Reader& r, Direction& out) {
  return direction_words().read(r, out);
}
void write_form(json::Writer& w, Direction v) {
  direction_words().write(w, v);
}
bool read_form(json::Reader& r, Message& out) {
  return message_form().read(r, out);
}
void write_form(json::Writer& w, const Message& v) {
  message_form().write(w, v);
}
bool read_form(json::Reader& r, Note& out) {
  return note_form().read(r, out);
}
void write_form(json::Writer& w, const Note& v) {
  note_form().write(w, v);
}
bool read_form(json::Reader& r, Entry& out) {
  return entry_form().read(r, out);
}
void write_form(json::Writer& w, const Entry& v) {
  entry_form().write(w, v);
}
bool read_form(json::Reader& r, Transcript& out) {
  return transcript_form().read(r, out);
}
void write_form(json::Writer& w, const Transcript& v) {
  transcript_form().write(w, v);
}

// Gives a member's position in message_form by its JSON name: "at" is 0, "payload" 3 and
// "template" 5. A negative result from find means an unknown name, and is tested before the cast,
// which would turn it into a huge index.
std::size_t message_member_index(std::string_view name) {
  const int at = message_form().members().find(name);
  return at < 0 ? kMessageMemberIgnored : static_cast<std::size_t>(at);
}

}  // namespace api_core::protocol
