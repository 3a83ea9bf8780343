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
#include "api_core/text.hpp"

namespace api_core::protocol {
namespace {

// --- hex -----------------------------------------------------------------------------------

constexpr std::string_view kHexDigits = "0123456789abcdef";

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_hex_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Whether a character can be shown as it is inside a quoted character: not a control, format,
// private-use, unassigned or surrogate code point, nor a separator other than the plain space.
bool shows_as_is(char32_t c) {
  if (c == U' ') return true;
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
        out += static_cast<char>(0xC0 | (b >> 6));
        out += static_cast<char>(0x80 | (b & 0x3F));
      }
      break;
  }
  out += '\'';
  return out;
}

// --- redaction -----------------------------------------------------------------------------

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Replaces every occurrence of `secret`, left to right and without overlaps, by the marker. Works
// on text and on byte strings alike; a container without the secret is left untouched.
template <class Container>
void replace_all(Container& in, std::span<const std::uint8_t> secret) {
  const auto* begin = reinterpret_cast<const std::uint8_t*>(in.data());
  const auto* end = begin + in.size();
  const auto* hit = std::search(begin, end, secret.begin(), secret.end());
  if (hit == end) return;
  const auto marker = bytes_of(kRedacted);
  Container out;
  out.reserve(in.size());
  const auto* from = begin;
  while (hit != end) {
    out.insert(out.end(), from, hit);
    out.insert(out.end(), marker.begin(), marker.end());
    from = hit + secret.size();
    hit = std::search(from, end, secret.begin(), secret.end());
  }
  out.insert(out.end(), from, end);
  in = std::move(out);
}

void scrub_in_place(std::string& text, std::span<const std::string_view> ordered) {
  for (std::string_view secret : ordered) replace_all(text, bytes_of(secret));
}

template <class S>
std::vector<std::string_view> order_longest_first(std::span<const S> secrets) {
  // Secrets of one length keep their given order; the index stands in for a stable sort, whose
  // temporary buffer the standard library no longer offers without a deprecation warning.
  std::vector<std::pair<std::string_view, std::size_t>> indexed;
  indexed.reserve(secrets.size());
  for (const S& s : secrets) {
    if (!std::string_view(s).empty()) indexed.emplace_back(s, indexed.size());
  }
  std::ranges::sort(indexed, [](const auto& a, const auto& b) {
    if (a.first.size() != b.first.size()) return a.first.size() > b.first.size();
    return a.second < b.second;
  });
  std::vector<std::string_view> ordered;
  ordered.reserve(indexed.size());
  for (const auto& [secret, index] : indexed) ordered.push_back(secret);
  // Only neighbours: equal texts kept apart by another secret of their length both stay, which
  // is harmless, as the second then finds nothing left to replace.
  const auto tail = std::ranges::unique(ordered);
  ordered.erase(tail.begin(), tail.end());
  return ordered;
}

// --- JSON forms ----------------------------------------------------------------------------

const json::Words<PayloadEncoding>& payload_encoding_words() {
  static const json::Words<PayloadEncoding> words{"text", "binary"};
  return words;
}

const json::Words<Direction>& direction_words() {
  static const json::Words<Direction> words{"sent", "received"};
  return words;
}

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
    if (!bytes) return r.fail_here(json::failure::custom(std::move(bytes.error())));
    out.bytes = std::move(*bytes);
    return true;
  }
  static void write(json::Writer& w, const BinaryPayload& v) {
    w.string(hex_bytes::encode(v.bytes));
  }
};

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
  static const json::Union<Entry> form =
      json::Union<Entry>::internal("Entry", "entry",
                                   {
                                       json::newtype<Entry, Message>("message"),
                                       json::newtype<Entry, Note>("note"),
                                   });
  return form;
}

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

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0x0F];
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text) {
  std::string digits;
  digits.reserve(text.size());
  for (char c : text) {
    if (!is_hex_space(static_cast<unsigned char>(c))) digits += c;
  }
  if (digits.size() % 2 != 0) return std::unexpected("hex needs an even number of digits");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const auto high = static_cast<unsigned char>(digits[i]);
    const auto low = static_cast<unsigned char>(digits[i + 1]);
    const int h = hex_value(high);
    if (h < 0) return std::unexpected(fmt::format("{} is not a hex digit", quoted_byte(high)));
    const int l = hex_value(low);
    if (l < 0) return std::unexpected(fmt::format("{} is not a hex digit", quoted_byte(low)));
    bytes.push_back(static_cast<std::uint8_t>((h << 4) | l));
  }
  return bytes;
}

}  // namespace hex_bytes

// --- payloads ------------------------------------------------------------------------------

std::optional<std::string> Payload::printable() const {
  if (const auto* t = std::get_if<TextPayload>(this)) return t->text;
  const auto& bytes = std::get<BinaryPayload>(*this).bytes;
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!text::is_valid_utf8(view)) return std::nullopt;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t b = bytes[i];
    if ((b < 0x20 && (b < 0x09 || b > 0x0D)) || b == 0x7F) return std::nullopt;
    // In valid UTF-8, 0xC2 always leads a two-byte character: U+0080 to U+00BF, of which U+0080
    // to U+009F are the C1 controls and U+0085 (next line) is let through.
    if (b == 0xC2 && i + 1 < bytes.size()) {
      const std::uint8_t next = bytes[i + 1];
      if (next >= 0x80 && next <= 0x9F && next != 0x85) return std::nullopt;
    }
  }
  return std::string(view);
}

std::expected<Payload, std::string> payload(Encoding encoding, std::string_view text) {
  switch (encoding) {
    case Encoding::text:
      break;
    case Encoding::json: {
      // Checked by skipping it, so the text is neither rebuilt nor held twice.
      json::TextReader r(text);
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
  return Payload::text(std::string(text));
}

// --- messages and transcripts --------------------------------------------------------------

Message Message::create(const time::OffsetDateTime& at, Direction direction, std::string_view kind,
                        Payload payload) {
  Message m;
  m.at = at;
  m.direction = direction;
  m.kind = std::string(kind);
  m.payload = std::move(payload);
  return m;
}

Transcript Transcript::create(WireProtocol protocol, std::string_view target,
                              const time::OffsetDateTime& started_at) {
  Transcript t;
  t.protocol = protocol;
  t.target = std::string(target);
  t.started_at = started_at;
  return t;
}

void Transcript::redact(std::span<const std::string> secrets) {
  const std::vector<std::string_view> ordered = longest_first(secrets);
  if (ordered.empty()) return;
  // Clients record views of binary content in meta as hex digits: those go too, in lower case
  // only, as hex_bytes writes them.
  std::vector<std::string> hex;
  hex.reserve(ordered.size());
  for (std::string_view s : ordered) hex.push_back(hex_bytes::encode(bytes_of(s)));
  const std::vector<std::string_view> hex_views(hex.begin(), hex.end());

  scrub_in_place(target, ordered);
  if (ended) scrub_in_place(*ended, ordered);
  for (Entry& entry : entries) {
    if (auto* note = std::get_if<Note>(&entry)) {
      scrub_in_place(note->text, ordered);
      continue;
    }
    Message& m = std::get<Message>(entry);
    if (auto* t = std::get_if<TextPayload>(&m.payload)) {
      scrub_in_place(t->text, ordered);
    } else {
      auto& bytes = std::get<BinaryPayload>(m.payload).bytes;
      for (std::string_view s : ordered) replace_all(bytes, bytes_of(s));
    }
    for (auto& [key, value] : m.meta) {
      scrub_in_place(value, ordered);
      scrub_in_place(value, hex_views);
    }
    if (m.template_) scrub_in_place(*m.template_, ordered);
  }
}

// --- redaction -----------------------------------------------------------------------------

std::vector<std::string_view> longest_first(std::span<const std::string> secrets) {
  return order_longest_first(secrets);
}

std::vector<std::string_view> longest_first(std::span<const std::string_view> secrets) {
  return order_longest_first(secrets);
}

std::string scrub(std::string_view text, std::span<const std::string> secrets) {
  std::string out(text);
  scrub_in_place(out, longest_first(secrets));
  return out;
}

std::string scrub(std::string_view text, std::span<const std::string_view> secrets) {
  std::string out(text);
  scrub_in_place(out, longest_first(secrets));
  return out;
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

std::size_t message_member_index(std::string_view name) {
  const int at = message_form().members().find(name);
  return at < 0 ? kMessageMemberIgnored : static_cast<std::size_t>(at);
}

}  // namespace api_core::protocol
