/*
 * Turns an answered request into a log entry and writes the text of the 404 body. The engine
 * records an answer once it is final, so the status and fault label are those after any fault was
 * applied.
 */
#include "api_mock/log.hpp"

#include <fmt/core.h>

#include "api_core/http/headers.hpp"
#include "api_mock/engine.hpp"

namespace api_mock::log {

void MockLog::record(std::uint64_t number, const api_core::http::message::Request& request,
                     const Answer& answer) {
  Hit hit;
  hit.method = std::string(request.method.as_str());
  hit.url = request.url;
  hit.route = answer.route;
  hit.reason = answer.reason;
  hit.state = answer.state;
  hit.number = number;
  if (answer.fault) hit.fault = std::string(fault::label(answer.fault->kind));
  hit.status = answer.response.status;
  hits_.push_back(std::move(hit));
  // At 2000 hits the oldest 1000 go in one erase, so the shift happens once per 1000 records after
  // that. References into `hits()` do not outlive a `record` call.
  if (hits_.size() >= kFull)
    hits_.erase(hits_.begin(), hits_.begin() + static_cast<std::ptrdiff_t>(hits_.size() - kKept));
}

}  // namespace api_mock::log

namespace api_mock {

std::string not_found_body(const api_core::http::message::Request& request,
                           const std::optional<std::string>& reason) {
  std::string out = "No mock matched this request.\n\n";
  out += fmt::format("  method: {}\n", request.method.as_str());
  out += fmt::format("  path:   {}\n", request.url);
  if (const std::string body = request.body.to_text(); !body.empty())
    out += fmt::format("  body:   {}\n", body);
  for (const auto& h : request.headers) {
    // The header's name is still shown, so a reader can tell it was sent.
    const bool secret = api_core::http::headers::is_credential(h.name.as_str());
    out += fmt::format("  header: {}: {}\n", h.name.as_str(),
                       secret ? std::string("[redacted]") : h.value.to_text());
  }
  if (reason) out += fmt::format("\n  closest mock said: {}\n", *reason);
  return out;
}

}  // namespace api_mock
