// The JSON forms of the exchange views, written member by member in declaration order.

#include "api_app/commands/views.hpp"

#include "api_core/json/forms.hpp"
#include "api_core/json/writer.hpp"

namespace api_app::commands::send {

namespace {

// Writes the key even when there is no text, so a reader always finds the member: an absent text
// becomes null, while an empty one stays "".
void write_optional_text(api_core::json::Writer& w, std::string_view name,
                   const std::optional<std::string>& text) {
  w.key(name);
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

}  // namespace

void write_form(api_core::json::Writer& w, const HeaderView& v) {
  w.begin_object();
  w.key("name");
  w.string(v.name);
  w.key("value");
  w.string(v.value);
  w.end_object();
}

// Headers go out as an array of name/value objects, not as one object keyed by name, so repeated
// names and their order survive. No headers gives [].
void write_form(api_core::json::Writer& w, const std::vector<HeaderView>& v) {
  w.begin_array();
  for (const HeaderView& h : v) write_form(w, h);
  w.end_array();
}

void write_form(api_core::json::Writer& w, const RequestView& v) {
  w.begin_object();
  w.key("method");
  w.string(v.method);
  w.key("url");
  w.string(v.url);
  w.key("headers");
  write_form(w, v.headers);
  w.key("body");
  w.string(v.body);
  w.end_object();
}

void write_form(api_core::json::Writer& w, const BodyView& v) {
  w.begin_object();
  w.key("text");
  w.string(v.text);
  w.key("size");
  w.u64(v.size);
  w.key("truncated");
  w.boolean(v.truncated);
  w.key("stored");
  w.boolean(v.stored);
  // Unlike the other optional values here, an absent base64 leaves out the key altogether instead
  // of writing null.
  if (v.base64) {
    w.key("base64");
    w.string(*v.base64);
  }
  w.end_object();
}

void write_hop(api_core::json::Writer& w, const api_core::http::message::RedirectHop& hop) {
  w.begin_object();
  w.key("status");
  w.u64(hop.status);
  w.key("url");
  w.string(hop.url);
  w.key("method");
  w.string(hop.method);
  w.key("duration_ms");
  // Null means no duration was recorded, which keeps it apart from a measured 0.
  if (hop.duration_ms) {
    w.u64(*hop.duration_ms);
  } else {
    w.null();
  }
  w.key("timing");
  api_core::http::message::write_form(w, api_core::http::message::TimingView{hop.timing});
  w.end_object();
}

// Each side is optional by itself: a capture with request bytes only gives the request text and
// "response": null.
void write_wire(api_core::json::Writer& w, const api_core::http::message::WireCapture& v) {
  w.begin_object();
  write_optional_text(w, "request", v.request_bytes);
  write_optional_text(w, "response", v.response_bytes);
  w.end_object();
}

void write_form(api_core::json::Writer& w, const ResponseView& v) {
  w.begin_object();
  w.key("status");
  w.u64(v.status);
  w.key("status_text");
  w.string(v.status_text);
  w.key("http_version");
  w.string(v.http_version);
  w.key("headers");
  write_form(w, v.headers);
  w.key("body");
  write_form(w, v.body);
  w.key("duration_ms");
  w.u64(v.duration_ms);
  w.key("timing");
  api_core::http::message::write_form(w, api_core::http::message::TimingView{v.timing});
  // Always an array, [] without redirects, with the hops in the order they are held.
  w.key("hops");
  w.begin_array();
  for (const auto& hop : v.hops) write_hop(w, hop);
  w.end_array();
  w.key("tls");
  if (v.tls) {
    api_core::http::message::write_form(w, *v.tls);
  } else {
    w.null();
  }
  w.key("attempts");
  w.u64(v.attempts);
  w.key("wire");
  // A null wire means no capture at all; a capture with neither side present is still an object,
  // with both members null.
  if (v.wire) {
    write_wire(w, *v.wire);
  } else {
    w.null();
  }
  w.end_object();
}

// The message member is written for passed and failed tests alike, null when there is none.
void write_form(api_core::json::Writer& w, const TestView& v) {
  w.begin_object();
  w.key("name");
  w.string(v.name);
  w.key("passed");
  w.boolean(v.passed);
  write_optional_text(w, "message", v.message);
  w.end_object();
}

}  // namespace api_app::commands::send
