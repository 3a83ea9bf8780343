/*
 * Reads and writes API responses and their parts, such as timings, marks, redirect hops,
 * certificates and wire captures, as JSON. The readers name a target type and let the engine work
 * from text, a nlohmann value or buffered Content, returning the value or an error. The field
 * functions add one member to a record the caller is building, through two local templates: one
 * fills a JSON object, the other drives a streaming writer. Writing a whole response can fail and
 * returns a Result, while the field functions return nothing.
 */
#include "api_app/json_response.hpp"

#include "api_core/json/document.hpp"

namespace api_app::json {

namespace engine = api_core::json;

namespace {

// Builds the value in a ValueWriter of its own and stores it once finished, so the object is
// changed in a single step. A member already under that name is replaced, and no error is
// reported.
template <class T>
void response_put(nlohmann::json& object, std::string_view name, const T& value) {
  engine::ValueWriter w;
  engine::Default::write(w, value);
  // take() hands over what was written, so it has to come after the write.
  object[std::string(name)] = w.take();
}

// The key must go out before its value. The enclosing object is neither opened nor closed here;
// that is left to the caller.
template <class T>
void response_member(Writer& w, std::string_view name, const T& value) {
  w.key(name);
  engine::Default::write(w, value);
}

}  // namespace

// The compact and pretty members are the same calls: the writer's style lays them out.
void value_timing_field(nlohmann::json& object, const Timing& timing) {
  response_put(object, "timing", timing);
}
void compact_timing_field(Writer& w, const Timing& timing) {
  response_member(w, "timing", timing);
}
void pretty_timing_field(Writer& w, const Timing& timing) {
  response_member(w, "timing", timing);
}
// Writes through TimingView, so that type decides the form of the value, yet the member is still
// called "timing". Calling this and value_timing_field on one object leaves the result of the
// later call. The view is a temporary that lasts until the write has finished.
void value_timing_ms_field(nlohmann::json& object, const Timing& timing) {
  response_put(object, "timing", TimingView{timing});
}
void pretty_timing_ms_field(Writer& w, const Timing& timing) {
  response_member(w, "timing", TimingView{timing});
}
// An empty list takes the same path, so the member is set rather than skipped.
void value_marks_field(nlohmann::json& object, const std::vector<TimingMark>& marks) {
  response_put(object, "marks", marks);
}
void compact_marks_field(Writer& w, const std::vector<TimingMark>& marks) {
  response_member(w, "marks", marks);
}
void pretty_marks_field(Writer& w, const std::vector<TimingMark>& marks) {
  response_member(w, "marks", marks);
}

Result<nlohmann::json> write_response_to_value(const Response& response) {
  return engine::to_value(response);
}

// Appends to out and keeps what it held: if it holds "a", the result is "a" followed by the
// response text. That text is built separately first, so out stays untouched on failure.
Result<void> write_response(std::string& out, const Response& response) {
  auto text = engine::to_compact(response);
  if (!text) return std::unexpected(std::move(text.error()));
  out += *text;
  return {};
}

Result<Response> read_response_from_str(std::string_view text) {
  return engine::from_text<Response>(text);
}
Result<Response> read_response_from_value(const nlohmann::json& value) {
  return engine::from_value<Response>(value);
}
Result<Response> read_response_from_content(const Content& content) {
  return engine::from_content<Response>(content);
}

// The optional target means a good result does not prove that a TlsInfo is there; test both
// layers.
Result<std::optional<TlsInfo>> read_tls_info_from_str(std::string_view text) {
  return engine::from_text<std::optional<TlsInfo>>(text);
}
Result<std::optional<TlsInfo>> read_tls_info_from_value(const nlohmann::json& value) {
  return engine::from_value<std::optional<TlsInfo>>(value);
}
Result<std::optional<WireCapture>> read_wire_from_str(std::string_view text) {
  return engine::from_text<std::optional<WireCapture>>(text);
}
Result<std::optional<WireCapture>> read_wire_from_value(const nlohmann::json& value) {
  return engine::from_value<std::optional<WireCapture>>(value);
}

Result<Timing> read_timing_from_value(const nlohmann::json& value) {
  return engine::from_value<Timing>(value);
}
Result<Timing> read_timing_from_str(std::string_view text) { return engine::from_text<Timing>(text); }
Result<Timing> read_timing_from_content(const Content& content) {
  return engine::from_content<Timing>(content);
}

// Succeeds or fails as a whole: on an error no partly read list comes back.
Result<std::vector<TimingMark>> read_timing_marks_from_value(const nlohmann::json& value) {
  return engine::from_value<std::vector<TimingMark>>(value);
}
Result<std::vector<TimingMark>> read_timing_marks_from_str(std::string_view text) {
  return engine::from_text<std::vector<TimingMark>>(text);
}
Result<std::vector<TimingMark>> read_timing_marks_from_content(const Content& content) {
  return engine::from_content<std::vector<TimingMark>>(content);
}

Result<std::vector<RedirectHop>> read_redirect_hops_from_value(const nlohmann::json& value) {
  return engine::from_value<std::vector<RedirectHop>>(value);
}
Result<std::vector<RedirectHop>> read_redirect_hops_from_str(std::string_view text) {
  return engine::from_text<std::vector<RedirectHop>>(text);
}
Result<std::vector<RedirectHop>> read_redirect_hops_from_content(const Content& content) {
  return engine::from_content<std::vector<RedirectHop>>(content);
}

Result<std::vector<CertificateInfo>> read_certificate_infos_from_value(const nlohmann::json& value) {
  return engine::from_value<std::vector<CertificateInfo>>(value);
}
Result<std::vector<CertificateInfo>> read_certificate_infos_from_str(std::string_view text) {
  return engine::from_text<std::vector<CertificateInfo>>(text);
}
Result<std::vector<CertificateInfo>> read_certificate_infos_from_content(const Content& content) {
  return engine::from_content<std::vector<CertificateInfo>>(content);
}

Result<WireProtocol> read_wire_protocol_from_value(const nlohmann::json& value) {
  return engine::from_value<WireProtocol>(value);
}
Result<WireProtocol> read_wire_protocol_from_str(std::string_view text) {
  return engine::from_text<WireProtocol>(text);
}
// Works from buffered Content, so input that was taken in earlier can be read as a WireProtocol
// without its text.
Result<WireProtocol> read_wire_protocol_from_content(const Content& content) {
  return engine::from_content<WireProtocol>(content);
}

}  // namespace api_app::json
