#pragma once
// What one exchange produced: the response with its headers and body, and the facts of the
// exchange (timing and its marks, TLS facts with the server's certificates, the peer's address,
// the redirects followed, and the bytes as they crossed the wire). Plain values: the transport
// and the pipeline fill them, history, examples and run results keep them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api_core/http/body.hpp"
#include "api_core/http/headers.hpp"
#include "api_core/http/timeline.hpp"
#include "api_core/json/forms.hpp"
#include "api_core/time.hpp"

namespace api_core::http::message {

// The protocol that carried an exchange; responses and transcripts share it.
enum class WireProtocol { http1, http2, http3, web_socket, grpc, grpc_web, mqtt, tcp, udp, soap };
std::string_view name(WireProtocol p);
bool read_form(json::Reader& r, WireProtocol& out);
void write_form(json::Writer& w, WireProtocol v);

// One named mark of an exchange's stopwatch.
struct TimingMark {
  std::string name;
  timeline::Millis at_ms;  // from the start to the previous mark
  timeline::Millis ms;     // from the previous mark to this one

  // Made from durations, so both numbers are finite.
  static TimingMark between(std::string name, const time::Duration& at, const time::Duration& length);
  friend bool operator==(const TimingMark&, const TimingMark&) = default;
};
bool read_form(json::Reader& r, TimingMark& out);
void write_form(json::Writer& w, const TimingMark& v);

// How long one exchange and its phases took. The six phases are filled from the marks of the
// same name; `total` is what the caller measured for the whole exchange.
struct Timing {
  std::optional<time::Duration> dns;
  std::optional<time::Duration> connect;
  std::optional<time::Duration> tls;
  std::optional<time::Duration> request_sent;
  std::optional<time::Duration> first_byte;
  std::optional<time::Duration> transfer;
  time::Duration total;
  std::vector<TimingMark> marks;
  std::optional<timeline::Timeline> timeline;

  // Fills each phase from the last mark of its name (its `ms`).
  static Timing from_marks(std::vector<TimingMark> marks, const time::Duration& total);
  friend bool operator==(const Timing&, const Timing&) = default;
};
bool read_form(json::Reader& r, Timing& out);
void write_form(json::Writer& w, const Timing& v);

// The same timing in milliseconds, as results show it. Written only; without its timeline
// member when `timeline` is false.
struct TimingView {
  const Timing& timing;
  bool timeline = true;
};
void write_form(json::Writer& w, const TimingView& v);

struct RedirectHop {
  std::uint16_t status = 0;
  std::string location;  // as received, invalid UTF-8 replaced
  std::string url;
  std::string method;  // plain text, not checked as a method
  std::optional<std::uint64_t> duration_ms;
  Timing timing;
  friend bool operator==(const RedirectHop&, const RedirectHop&) = default;
};
bool read_form(json::Reader& r, RedirectHop& out);
void write_form(json::Writer& w, const RedirectHop& v);

struct CertificateInfo {
  std::string subject;
  std::string issuer;
  std::string serial;
  time::OffsetDateTime not_before;
  time::OffsetDateTime not_after;
  std::string fingerprint_sha256;

  // The SHA-256 digest of a DER encoding as 32 lower-case hex pairs joined by ":".
  static std::string fingerprint_of(std::span<const std::uint8_t> der);
  friend bool operator==(const CertificateInfo&, const CertificateInfo&) = default;
};
bool read_form(json::Reader& r, CertificateInfo& out);
void write_form(json::Writer& w, const CertificateInfo& v);

struct TlsInfo {
  std::optional<std::string> protocol;
  std::optional<std::string> cipher_suite;
  std::optional<std::string> alpn;
  std::optional<std::string> server_name;
  bool verified = false;
  bool client_certificate_sent = false;
  std::vector<CertificateInfo> chain;
  friend bool operator==(const TlsInfo&, const TlsInfo&) = default;
};
bool read_form(json::Reader& r, TlsInfo& out);
void write_form(json::Writer& w, const TlsInfo& v);

// The request and the response as they crossed the wire, rendered as text.
struct WireCapture {
  std::optional<std::string> request_bytes;
  std::optional<std::string> response_bytes;

  // Most bytes kept per direction; the rest is dropped and the text says so.
  static constexpr std::size_t kLimit = 65536;
  // Printable ASCII as it is; tab, line feed and carriage return as \t \n \r; any other byte as
  // \xhh, with a blank before it when it starts a line; a truncated direction ends in a line feed
  // and "... truncated".
  static std::string render(std::span<const std::uint8_t> bytes, bool truncated);
  friend bool operator==(const WireCapture&, const WireCapture&) = default;
};
bool read_form(json::Reader& r, WireCapture& out);
void write_form(json::Writer& w, const WireCapture& v);

// The bytes a `WireCapture` is rendered from, each direction with whether it was cut at the limit.
struct WireBytes {
  std::vector<std::uint8_t> request;
  bool request_truncated = false;
  std::vector<std::uint8_t> response;
  bool response_truncated = false;
  friend bool operator==(const WireBytes&, const WireBytes&) = default;
};

struct Response {
  std::uint16_t status = 0;
  std::string status_text;
  WireProtocol protocol = WireProtocol::http1;
  headers::Headers headers;
  body::Body body;
  Timing timing;
  std::optional<TlsInfo> tls;
  std::optional<std::string> remote_addr;
  std::vector<RedirectHop> redirect_chain;
  std::optional<WireCapture> wire;
  // Carried with a live response but not stored: how many attempts the send made (every attempt
  // of every hop, retries included), and whether it went over HTTP/2.
  std::uint32_t attempts = 0;
  bool http2 = false;
  // Also carried but not stored: the bytes `wire` was rendered from, so that redaction removes a
  // secret from the bytes and renders them again (a secret holding a tab or a byte above 0x7E no
  // longer reads as itself once rendered).
  std::optional<WireBytes> wire_bytes;
  friend bool operator==(const Response&, const Response&) = default;
};
bool read_form(json::Reader& r, Response& out);
void write_form(json::Writer& w, const Response& v);

}  // namespace api_core::http::message
