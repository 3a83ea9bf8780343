#pragma once
// The views of one exchange as the user sees it: the request as sent, the response as received
// (its body shown in part, its timing in milliseconds, its redirects, TLS facts and wire texts)
// and the test results. The send result, a history entry rebuilt as a send result and the run
// result view of run and flow events all carry these same records.
//
// They hold what is shown: secrets are already replaced and bodies already cut when a view is
// made (`api_app::commands::send::request_view` and `response_view`), so every writer copies the
// members unchanged. Each view has one JSON form; written as text its members come out in the
// order declared here, written as a value tree they are sorted by name.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api_core/http/response.hpp"

namespace api_core::json {
class Writer;
}

namespace api_app::commands::send {

struct HeaderView {
  std::string name;
  std::string value;  // the value's bytes as UTF-8 text, bad sequences replaced
  friend bool operator==(const HeaderView&, const HeaderView&) = default;
};

struct RequestView {
  std::string method;
  std::string url;
  std::vector<HeaderView> headers;
  std::string body;
  friend bool operator==(const RequestView&, const RequestView&) = default;
};

struct BodyView {
  std::string text;
  std::uint64_t size = 0;  // the whole body's, not the shown part's
  bool truncated = false;
  bool stored = false;  // spooled to a file that pages can be read and searched from
  // Only when the shown bytes hold a bad UTF-8 sequence; left out of the JSON otherwise.
  std::optional<std::string> base64;
  friend bool operator==(const BodyView&, const BodyView&) = default;
};

struct ResponseView {
  std::uint16_t status = 0;
  std::string status_text;
  std::string http_version;
  std::vector<HeaderView> headers;
  BodyView body;
  std::uint64_t duration_ms = 0;
  api_core::http::message::Timing timing;
  // Written with status, url, method, duration and timing; the location header is not shown.
  std::vector<api_core::http::message::RedirectHop> hops;
  std::optional<api_core::http::message::TlsInfo> tls;
  std::uint32_t attempts = 0;
  std::optional<api_core::http::message::WireCapture> wire;
  friend bool operator==(const ResponseView&, const ResponseView&) = default;
};

struct TestView {
  std::string name;
  bool passed = false;
  std::optional<std::string> message;
  friend bool operator==(const TestView&, const TestView&) = default;
};

// Each writes one value (an object, or an array for the lists); a member name is the caller's.
void write_form(api_core::json::Writer& w, const HeaderView& v);
void write_form(api_core::json::Writer& w, const std::vector<HeaderView>& v);
void write_form(api_core::json::Writer& w, const RequestView& v);
void write_form(api_core::json::Writer& w, const BodyView& v);
// A hop as the views show it: status, url, method, duration, timing.
void write_hop(api_core::json::Writer& w, const api_core::http::message::RedirectHop& hop);
// {"request", "response"}: the wire texts, each text or null.
void write_wire(api_core::json::Writer& w, const api_core::http::message::WireCapture& v);
// The TLS facts are written in their own form, each certificate's validity as the nine-integer
// time array; the timing in the millisecond form of `api_core::http::message::TimingView`.
void write_form(api_core::json::Writer& w, const ResponseView& v);
void write_form(api_core::json::Writer& w, const TestView& v);

}  // namespace api_app::commands::send
