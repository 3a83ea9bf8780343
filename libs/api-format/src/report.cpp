#include "api_format/report.hpp"

#include <fmt/core.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "api_format/push_header.hpp"

namespace api_format::report {

void note(Report& report, std::string_view flag, std::string_view reason, Outcome outcome) {
  report.push_back(UnsupportedFlag{std::string(flag), std::string(reason), outcome});
}

api_core::http::method::Method method_or_get(std::string_view text, Report& report) {
  if (auto method = api_core::http::method::Method::from_str(text)) return *std::move(method);
  note(report, "method",
       fmt::format("{} is not an HTTP method, so the request was imported as GET", text),
       Outcome::Approximated);
  return api_core::http::method::Method::get();
}

std::string sentence(std::string_view text) {
  while (text.ends_with('.')) text.remove_suffix(1);
  std::string out;
  if (!text.empty()) {
    // The first code point, upper-cased by the full mapping (so "ß" gives "SS").
    std::int32_t length = 0;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), length,
            static_cast<std::int32_t>(text.size()), c);
    if (c >= 0) {
      icu::UnicodeString(c).toUpper().toUTF8String(out);
      text.remove_prefix(static_cast<std::size_t>(length));
    }
  }
  out.append(text);
  out += '.';
  return out;
}

std::vector<Warning> warnings(const Report& report, const std::vector<curl::ImportedSecret>& secrets) {
  static constexpr std::string_view kSeverity[] = {"skipped", "approximated", "lost"};
  std::vector<Warning> out;
  for (const auto& n : report)
    out.push_back({std::string(kSeverity[static_cast<std::size_t>(n.outcome)]),
                   sentence(fmt::format("{} ({})", n.flag, n.reason))});
  for (const auto& s : secrets)
    out.push_back({"approximated", sentence(fmt::format(
                                       "The value from {} was not imported. Set {{{{{}}}}} in an environment",
                                       s.source, s.name))});
  return out;
}

}  // namespace api_format::report

namespace api_format {

void push_header(api_core::http::headers::Headers& headers, std::string_view name,
                 std::string_view value) {
  namespace h = api_core::http::headers;
  auto checked_name = h::HeaderName::try_from(name);
  if (!checked_name) return;
  auto checked_value = h::HeaderValue::try_from(value);
  if (!checked_value) return;
  headers.append(*std::move(checked_name), *std::move(checked_value));
}

}  // namespace api_format
