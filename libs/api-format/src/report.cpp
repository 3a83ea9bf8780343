/*
 * Collects notes about what an import could not carry over exactly, and adds headers to a request
 * only when both the name and the value pass validation.
 */
#include "api_format/report.hpp"

#include <fmt/core.h>

#include "api_format/push_header.hpp"

namespace api_format::report {

void note(Report& report, std::string_view flag, std::string_view reason, Outcome outcome) {
  report.push_back(UnsupportedFlag{std::string(flag), std::string(reason), outcome});
}

// Text that from_str rejects still yields a usable method, and the report entry quotes it.
api_core::http::method::Method method_or_get(std::string_view text, Report& report) {
  if (auto method = api_core::http::method::Method::from_str(text)) return *std::move(method);
  note(report, "method",
       fmt::format("{} is not an HTTP method, so the request was imported as GET", text),
       Outcome::Approximated);
  return api_core::http::method::Method::get();
}

}  // namespace api_format::report

namespace api_format {

void push_header(api_core::http::headers::Headers& headers, std::string_view name,
                 std::string_view value) {
  namespace h = api_core::http::headers;
  // Both checks run before the append, so a rejected name or value leaves headers untouched.
  auto checked_name = h::HeaderName::try_from(name);
  if (!checked_name) return;
  auto checked_value = h::HeaderValue::try_from(value);
  if (!checked_value) return;
  headers.append(*std::move(checked_name), *std::move(checked_value));
}

}  // namespace api_format
