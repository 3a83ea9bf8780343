#pragma once
// Named readers and writers of recorded responses and their exchange facts, over the forms the
// request model declares once.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_app/json.hpp"
#include "api_core/http/response.hpp"

namespace api_app::json {

using api_core::http::message::CertificateInfo;
using api_core::http::message::RedirectHop;
using api_core::http::message::Response;
using api_core::http::message::Timing;
using api_core::http::message::TimingMark;
using api_core::http::message::TimingView;
using api_core::http::message::TlsInfo;
using api_core::http::message::WireCapture;
using api_core::http::message::WireProtocol;

Result<nlohmann::json> write_response_to_value(const Response& response);
// Compact text appended to `out`.
Result<void> write_response(std::string& out, const Response& response);
Result<Response> read_response_from_str(std::string_view text);
Result<Response> read_response_from_value(const nlohmann::json& value);
Result<Response> read_response_from_content(const Content& content);

// Optional members: null gives none.
Result<std::optional<TlsInfo>> read_tls_info_from_str(std::string_view text);
Result<std::optional<TlsInfo>> read_tls_info_from_value(const nlohmann::json& value);
Result<std::optional<WireCapture>> read_wire_from_str(std::string_view text);
Result<std::optional<WireCapture>> read_wire_from_value(const nlohmann::json& value);

Result<Timing> read_timing_from_value(const nlohmann::json& value);
Result<Timing> read_timing_from_str(std::string_view text);
Result<Timing> read_timing_from_content(const Content& content);
Result<std::vector<TimingMark>> read_timing_marks_from_value(const nlohmann::json& value);
Result<std::vector<TimingMark>> read_timing_marks_from_str(std::string_view text);
Result<std::vector<TimingMark>> read_timing_marks_from_content(const Content& content);
// --- timing members --------------------------------------------------------------------------
// Each adds one member to the record being written: the value writers to `object` (replacing a
// member of the same name), the text writers to the object `w` has open. Writing never fails for
// these records.

// "timing": a Timing, its "timeline" left out when there is none.
void value_timing_field(nlohmann::json& object, const Timing& timing);
void compact_timing_field(Writer& w, const Timing& timing);
void pretty_timing_field(Writer& w, const Timing& timing);
// "timing": the same timing in milliseconds, "timeline" null when there is none.
void value_timing_ms_field(nlohmann::json& object, const Timing& timing);
void pretty_timing_ms_field(Writer& w, const Timing& timing);
// "marks": the marks in the order they were taken.
void value_marks_field(nlohmann::json& object, const std::vector<TimingMark>& marks);
void compact_marks_field(Writer& w, const std::vector<TimingMark>& marks);
void pretty_marks_field(Writer& w, const std::vector<TimingMark>& marks);

Result<std::vector<RedirectHop>> read_redirect_hops_from_value(const nlohmann::json& value);
Result<std::vector<RedirectHop>> read_redirect_hops_from_str(std::string_view text);
Result<std::vector<RedirectHop>> read_redirect_hops_from_content(const Content& content);
Result<std::vector<CertificateInfo>> read_certificate_infos_from_value(const nlohmann::json& value);
Result<std::vector<CertificateInfo>> read_certificate_infos_from_str(std::string_view text);
Result<std::vector<CertificateInfo>> read_certificate_infos_from_content(const Content& content);
Result<WireProtocol> read_wire_protocol_from_value(const nlohmann::json& value);
Result<WireProtocol> read_wire_protocol_from_str(std::string_view text);
Result<WireProtocol> read_wire_protocol_from_content(const Content& content);

}  // namespace api_app::json
