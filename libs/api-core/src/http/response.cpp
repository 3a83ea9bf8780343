/*
 * Reads and writes the JSON of a response and its parts, and builds some of those parts: timings
 * from marks, certificate fingerprints and printable wire bytes. Each record has one static table
 * that drives both directions. Timing and its marks also have hand-written text paths, taken when
 * the writer allows them, with the slower member by member write as the fallback. The two paths
 * must give the same JSON, so a change to the members of either type has to be made in both.
 */
#include "api_core/http/response.hpp"

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <openssl/evp.h>

#include "api_core/json/record.hpp"
#include "api_core/json/unions.hpp"
#include "api_core/json/writer.hpp"
#include "compact_text.hpp"

namespace api_core::http::message {

namespace {

const json::Words<WireProtocol>& protocol_words() {
  // Words are matched to WireProtocol by position, so a new protocol needs its word at the same
  // place as its enumerator.
  static const json::Words<WireProtocol> words{"http1", "http2",    "http3", "web_socket",
                                               "grpc",  "grpc_web", "mqtt",  "tcp",
                                               "udp",   "soap"};
  return words;
}

const json::Record<TimingMark>& mark_form() {
  // put_mark repeats these members by hand, in this order. A change here must be made there as
  // well.
  static const json::Record<TimingMark> form(json::names::record::TimingMark, {
                                                               json::field<&TimingMark::name>("name"),
                                                               json::field<&TimingMark::at_ms>("at_ms"),
                                                               json::field<&TimingMark::ms>("ms"),
                                                           });
  return form;
}

const json::Record<Timing>& timing_form() {
  // put_timing is the hand-written twin of this table. The timeline may be missing on read and is
  // left out on write when there is none, while the optional phases above it are written as null.
  static const json::Record<Timing> form(
      json::names::record::Timing, {
                    json::field<&Timing::dns>("dns"),
                    json::field<&Timing::connect>("connect"),
                    json::field<&Timing::tls>("tls"),
                    json::field<&Timing::request_sent>("request_sent"),
                    json::field<&Timing::first_byte>("first_byte"),
                    json::field<&Timing::transfer>("transfer"),
                    json::field<&Timing::total>("total"),
                    json::field<&Timing::marks>("marks"),
                    json::field<&Timing::timeline>("timeline", json::defaulted | json::skip_if_none),
                });
  return form;
}

const json::Record<RedirectHop>& hop_form() {
  // Timing may be missing from a hop that is read, but has no skip flag, so it is written for each
  // hop.
  static const json::Record<RedirectHop> form(
      json::names::record::RedirectHop, {
                         json::field<&RedirectHop::status>("status"),
                         json::field<&RedirectHop::location>("location"),
                         json::field<&RedirectHop::url>("url"),
                         json::field<&RedirectHop::method>("method"),
                         json::field<&RedirectHop::duration_ms>("duration_ms"),
                         json::field<&RedirectHop::timing>("timing", json::defaulted),
                     });
  return form;
}

const json::Record<CertificateInfo>& certificate_form() {
  static const json::Record<CertificateInfo> form(
      json::names::record::CertificateInfo, {
                             json::field<&CertificateInfo::subject>("subject"),
                             json::field<&CertificateInfo::issuer>("issuer"),
                             json::field<&CertificateInfo::serial>("serial"),
                             json::field<&CertificateInfo::not_before>("not_before"),
                             json::field<&CertificateInfo::not_after>("not_after"),
                             json::field<&CertificateInfo::fingerprint_sha256>("fingerprint_sha256"),
                         });
  return form;
}

const json::Record<TlsInfo>& tls_form() {
  static const json::Record<TlsInfo> form(
      json::names::record::TlsInfo, {
                     json::field<&TlsInfo::protocol>("protocol"),
                     json::field<&TlsInfo::cipher_suite>("cipher_suite"),
                     json::field<&TlsInfo::alpn>("alpn"),
                     json::field<&TlsInfo::server_name>("server_name"),
                     json::field<&TlsInfo::verified>("verified"),
                     json::field<&TlsInfo::client_certificate_sent>("client_certificate_sent"),
                     json::field<&TlsInfo::chain>("chain"),
                 });
  return form;
}

// Both members may be missing in every form, the array form included.
const json::Record<WireCapture>& wire_form() {
  static const json::Record<WireCapture> form(
      json::names::record::WireCapture,
      {
          json::field<&WireCapture::request_bytes>("request_bytes",
                                                   json::defaulted | json::skip_if_none),
          json::field<&WireCapture::response_bytes>("response_bytes",
                                                    json::defaulted | json::skip_if_none),
      });
  return form;
}

const json::Record<Response>& response_form() {
  // Status, status_text and protocol must be present on read; the other members may be missing.
  // Those with a skip flag are also left out of the output when they hold nothing, so a plain
  // response carries no empty tls, remote_addr, redirect_chain or wire.
  static const json::Record<Response> form(
      json::names::record::Response,
      {
          json::field<&Response::status>("status"),
          json::field<&Response::status_text>("status_text"),
          json::field<&Response::protocol>("protocol"),
          json::field<&Response::headers>("headers", json::defaulted),
          json::field<&Response::body>("body", json::defaulted),
          json::field<&Response::timing>("timing", json::defaulted),
          json::field<&Response::tls>("tls", json::defaulted | json::skip_if_none),
          json::field<&Response::remote_addr>("remote_addr", json::defaulted | json::skip_if_none),
          json::field<&Response::redirect_chain>("redirect_chain",
                                                 json::defaulted | json::skip_if_empty),
          json::field<&Response::wire>("wire", json::defaulted | json::skip_if_none),
      });
  return form;
}

void write_optional_millis(json::Writer& w, std::string_view key,
                           const std::optional<time::Duration>& d) {
  // The key is written even without a value, so readers of a timing view can count on finding it,
  // with null for a phase that was not measured.
  w.key(key);
  if (d) {
    w.f64(timeline::Millis(*d).value());
  } else {
    w.null();
  }
}

}  // namespace

std::string_view name(WireProtocol p) { return protocol_words().word(p); }
bool read_form(json::Reader& r, WireProtocol& out) { return protocol_words().read(r, out); }
void write_form(json::Writer& w, WireProtocol v) { protocol_words().write(w, v); }

// Both arguments become milliseconds: at is where the mark starts and length is how long it lasts,
// not where it ends.
TimingMark TimingMark::between(std::string name, const time::Duration& at,
                               const time::Duration& length) {
  return TimingMark{std::move(name), timeline::Millis(at), timeline::Millis(length)};
}

namespace {

using detail::CompactText;

void put_mark(CompactText& out, const TimingMark& v) {
  out.raw("{\"name\":");
  // The call adds the quotes itself, which is why the pieces around it hold none for the value.
  json::append_escaped_string(out.string(), v.name);
  out.raw(",\"at_ms\":");
  out.f64(v.at_ms.value());
  out.raw(",\"ms\":");
  out.f64(v.ms.value());
  out.ch('}');
}

// Stored timings keep durations as whole seconds plus nanoseconds, so 1.5 s becomes
// {"secs":1,"nanos":500000000}. The timing view writes milliseconds instead; the two shapes are
// not interchangeable.
void put_duration(CompactText& out, const time::Duration& d) {
  out.raw("{\"secs\":");
  out.u64(d.secs);
  out.raw(",\"nanos\":");
  out.u64(d.nanos);
  out.ch('}');
}

// The whole timing of a stored result but its timeline, which is written by its own forms
// into the same text.
void put_timing(CompactText& out, const Timing& v) {
  // Each key carries the punctuation in front of it: the first opens the object and the rest start
  // with a comma. Moving an entry to the front therefore means moving the brace too.
  const std::pair<std::string_view, const std::optional<time::Duration>*> parts[] = {
      {"{\"dns\":", &v.dns},
      {",\"connect\":", &v.connect},
      {",\"tls\":", &v.tls},
      {",\"request_sent\":", &v.request_sent},
      {",\"first_byte\":", &v.first_byte},
      {",\"transfer\":", &v.transfer},
  };
  for (const auto& [name, part] : parts) {
    out.raw(name);
    // part points at the optional, so one star gives the optional and two give the duration inside
    // it.
    if (*part) {
      put_duration(out, **part);
    } else {
      out.raw("null");
    }
  }
  out.raw(",\"total\":");
  put_duration(out, v.total);
  out.raw(",\"marks\":[");
  for (std::size_t i = 0; i < v.marks.size(); ++i) {
    if (i > 0) out.ch(',');
    put_mark(out, v.marks[i]);
  }
  out.ch(']');
  if (v.timeline) {
    out.raw(",\"timeline\":");
    // This writer appends to the string that out is filling, so the timeline lands right after its
    // key. Nothing may be put into out until write_form has returned.
    json::TextWriter timeline(out.string(), false);
    write_form(timeline, *v.timeline);
  }
  out.ch('}');
}

}  // namespace

bool read_form(json::Reader& r, TimingMark& out) { return mark_form().read(r, out); }
// put_compact returns false when it has not written the value, and then the table does the work.
// Exactly one of the two may write, or the value would appear twice.
void write_form(json::Writer& w, const TimingMark& v) {
  // A stored result holds every mark of its timing: into compact text they are written in one
  // pass, member for member what the form writes.
  if (!detail::put_compact(w, [&v](CompactText& out) { put_mark(out, v); }))
    mark_form().write(w, v);
}

// Derives the named phases from the marks, using each mark's length and ignoring its start: a mark
// "dns" with ms 12.5 sets dns to 12.5 ms. A mark with another name stays in the list without
// filling a phase, and if a name occurs twice the later one wins. The total is taken as given and
// not summed from the marks.
Timing Timing::from_marks(std::vector<TimingMark> marks, const time::Duration& total) {
  Timing t;
  t.total = total;
  for (const auto& m : marks) {
    const auto d = time::Duration::from_millis_f64(m.ms.value());
    if (m.name == "dns") {
      t.dns = d;
    } else if (m.name == "connect") {
      t.connect = d;
    } else if (m.name == "tls") {
      t.tls = d;
    } else if (m.name == "request_sent") {
      t.request_sent = d;
    } else if (m.name == "first_byte") {
      t.first_byte = d;
    } else if (m.name == "transfer") {
      t.transfer = d;
    }
  }
  // Moved only now, because the loop above still reads the vector.
  t.marks = std::move(marks);
  return t;
}

bool read_form(json::Reader& r, Timing& out) { return timing_form().read(r, out); }
// Uses the same fallback as the mark above: the table writes whenever put_compact declines.
void write_form(json::Writer& w, const Timing& v) {
  // The same for the whole timing.
  if (!detail::put_compact(w, [&v](CompactText& out) { put_timing(out, v); }))
    timing_form().write(w, v);
}

// The tree text of a view without its timeline, members in name order: every answer and run
// result event holds one, and their member by member write, each object laid out again by name
// at its end, cost more than the rest of the event.
void append_tree_view(std::string& out, const Timing& t) {
  using namespace std::string_view_literals;
  // The key argument brings its own comma or opening brace, so the calls below must keep their
  // order. That order is by name, with marks between first_byte_ms and request_sent_ms, and a new
  // member has to go in at its sorted place.
  const auto optional = [&out](std::string_view key, const std::optional<time::Duration>& d) {
    out += key;
    if (d) {
      json::append_tree_double(out, timeline::Millis(*d).value());
    } else {
      out += "null"sv;
    }
  };
  optional("{\"connect_ms\":"sv, t.connect);
  optional(",\"dns_ms\":"sv, t.dns);
  optional(",\"first_byte_ms\":"sv, t.first_byte);
  out += ",\"marks\":["sv;
  for (std::size_t i = 0; i < t.marks.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += "{\"at_ms\":"sv;
    // Numbers go through append_tree_double here, not through the number format of the compact
    // path, as this text stands in for what a tree writer would produce.
    json::append_tree_double(out, t.marks[i].at_ms.value());
    out += ",\"ms\":"sv;
    json::append_tree_double(out, t.marks[i].ms.value());
    out += ",\"name\":"sv;
    json::append_escaped_string(out, t.marks[i].name);
    out.push_back('}');
  }
  out.push_back(']');
  optional(",\"request_sent_ms\":"sv, t.request_sent);
  optional(",\"tls_ms\":"sv, t.tls);
  out += ",\"total_ms\":"sv;
  json::append_tree_double(out, timeline::Millis(t.total).value());
  optional(",\"transfer_ms\":"sv, t.transfer);
  out.push_back('}');
}

void write_form(json::Writer& w, const TimingView& v) {
  const Timing& t = v.timing;
  // The ready-made text has no place for a timeline, so a view that asks for one takes the long
  // way below. So does a writer whose tree_value gives null.
  if (!v.timeline) {
    if (std::string* out = w.tree_value()) {
      append_tree_view(*out, t);
      return;
    }
  }
  w.begin_object();
  write_optional_millis(w, "dns_ms", t.dns);
  write_optional_millis(w, "connect_ms", t.connect);
  write_optional_millis(w, "tls_ms", t.tls);
  write_optional_millis(w, "request_sent_ms", t.request_sent);
  write_optional_millis(w, "first_byte_ms", t.first_byte);
  write_optional_millis(w, "transfer_ms", t.transfer);
  w.key("total_ms");
  w.f64(timeline::Millis(t.total).value());
  w.key("marks");
  json::write_form(w, t.marks);
  // The view decides whether the key appears, not whether the timing holds a timeline.
  if (v.timeline) {
    w.key("timeline");
    json::write_form(w, t.timeline);
  }
  w.end_object();
}

bool read_form(json::Reader& r, RedirectHop& out) { return hop_form().read(r, out); }
void write_form(json::Writer& w, const RedirectHop& v) { hop_form().write(w, v); }

// Gives the SHA-256 of the bytes as lower-case hex pairs joined by colons, or an empty string if
// the digest fails. Callers must treat empty as "no fingerprint". The hash covers exactly the
// bytes passed in, so they must be the whole DER certificate.
std::string CertificateInfo::fingerprint_of(std::span<const std::uint8_t> der) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(der.data(), der.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Three characters a byte is one more than needed, as the first pair has no colon: 32 bytes give
  // 95 characters.
  out.reserve(length * 3);
  for (unsigned int i = 0; i < length; ++i) {
    if (i > 0) out.push_back(':');
    // High half first: the byte 0xAB gives "a" and then "b".
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

bool read_form(json::Reader& r, CertificateInfo& out) { return certificate_form().read(r, out); }
void write_form(json::Writer& w, const CertificateInfo& v) { certificate_form().write(w, v); }
bool read_form(json::Reader& r, TlsInfo& out) { return tls_form().read(r, out); }
void write_form(json::Writer& w, const TlsInfo& v) { tls_form().write(w, v); }

// Makes captured bytes printable on one line. Printable ASCII is copied, tab, CR and LF become
// two-character escapes, and other bytes become \x and two hex digits. A space goes before a hex
// escape that opens a line: the bytes 41 0A 00 01 give A\n \x00\x01, where the second hex escape
// gets no space because the first has ended the line start.
std::string WireCapture::render(std::span<const std::uint8_t> bytes, bool truncated) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // The 16 spare characters are enough for the 14 of the truncation note. Escapes take more room
  // than their bytes, so the string may still grow.
  out.reserve(bytes.size() + 16);
  bool line_start = true;  // at the start, or after a line feed with only tabs and CRs since
  for (const std::uint8_t b : bytes) {
    if (b >= 0x20 && b <= 0x7E) {
      out.push_back(static_cast<char>(b));
      line_start = false;
    } else if (b == '\t') {
      out += "\\t";
    } else if (b == '\r') {
      out += "\\r";
    } else if (b == '\n') {
      out += "\\n";
      // Tab and CR leave the flag as it is, so a hex byte after "\n\t" still gets its space.
      line_start = true;
    } else {
      if (line_start) out.push_back(' ');
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
      line_start = false;
    }
  }
  // This is the one real line break in the output, as line feeds in the data were escaped above.
  // The caller says whether bytes were cut; it is not worked out here.
  if (truncated) out += "\n... truncated";
  return out;
}

bool read_form(json::Reader& r, WireCapture& out) { return wire_form().read(r, out); }
void write_form(json::Writer& w, const WireCapture& v) { wire_form().write(w, v); }
bool read_form(json::Reader& r, Response& out) { return response_form().read(r, out); }
void write_form(json::Writer& w, const Response& v) { response_form().write(w, v); }

}  // namespace api_core::http::message
