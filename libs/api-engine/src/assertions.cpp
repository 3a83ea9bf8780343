#include "api_engine/assertions.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_core/http/headers.hpp"
#include "api_core/json/document.hpp"
#include "api_core/text.hpp"

namespace api_engine::assertions {
namespace {

using api_core::http::message::Response;
using api_core::model::assertion::Assertion;
using api_core::model::assertion::AssertionTarget;
using api_core::model::assertion::Comparator;
using api_core::run::AssertionResult;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return api_core::http::headers::names_match(a, b);
}

// --- numbers -------------------------------------------------------------------------------

// The digits of a decimal text, split at its point, and its exponent.
struct DecimalParts {
  std::string_view whole;     // digits before the point
  std::string_view fraction;  // digits after it
  std::int64_t exponent = 0;  // saturated, so an absurd exponent still has the right sign
};

std::optional<DecimalParts> decimal_parts(std::string_view s) {
  DecimalParts parts;
  std::size_t i = 0;
  while (i < s.size() && is_digit(s[i])) ++i;
  parts.whole = s.substr(0, i);
  if (i < s.size() && s[i] == '.') {
    const std::size_t from = ++i;
    while (i < s.size() && is_digit(s[i])) ++i;
    parts.fraction = s.substr(from, i - from);
  }
  if (parts.whole.empty() && parts.fraction.empty()) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const std::size_t from = i;
    constexpr std::int64_t kCap = std::numeric_limits<std::int64_t>::max() / 10 - 10;
    std::int64_t e = 0;
    while (i < s.size() && is_digit(s[i])) {
      e = std::min(kCap, e * 10 + (s[i] - '0'));
      ++i;
    }
    if (i == from) return std::nullopt;
    parts.exponent = negative ? -e : e;
  }
  if (i != s.size()) return std::nullopt;
  return parts;
}

// The value of a decimal text that a double cannot hold: an infinity when its magnitude is too
// large, zero when it is too small. Only the sign of the decimal exponent of its first non-zero
// digit matters here, since the parser reports these cases only far from 1.
double out_of_range(const DecimalParts& parts) {
  std::int64_t first_nonzero = -1;
  const std::string_view digits[] = {parts.whole, parts.fraction};
  std::int64_t position = 0;
  for (const std::string_view run : digits) {
    for (const char c : run) {
      if (c != '0' && first_nonzero < 0) first_nonzero = position;
      ++position;
    }
  }
  if (first_nonzero < 0) return 0.0;
  const auto whole = static_cast<std::int64_t>(parts.whole.size());
  const std::int64_t magnitude = whole - first_nonzero - 1 + parts.exponent;
  return magnitude >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

// --- the actual value ----------------------------------------------------------------------

// The whole body as text; a spooled body is read from its file.
std::expected<std::string, std::string> body_text(const Response& response) {
  auto text = response.body.to_text_full();
  if (!text) return std::unexpected(text.error().message());
  return std::move(*text);
}

// A failed result without expected or actual value carries this message instead.
using Actual = std::expected<std::optional<std::string>, std::string>;

Actual json_path_value(const Assertion& assertion, const Response& response) {
  auto text = body_text(response);
  if (!text) return std::unexpected(std::move(text.error()));
  const auto document = api_core::json::parse_value(*text);
  if (!document) return std::unexpected(std::string("the body is not JSON"));
  const auto steps = parse_path(assertion.property);
  if (!steps) return std::unexpected(fmt::format("{} is not a JSON path", assertion.property));

  const nlohmann::json* at = &*document;
  for (const Step& step : *steps) {
    if (const auto* key = std::get_if<Key>(&step)) {
      if (!at->is_object()) return std::nullopt;
      const auto member = at->find(key->name);
      if (member == at->end()) return std::nullopt;
      at = &*member;
    } else {
      const std::uint64_t position = std::get<Index>(step).position;
      if (!at->is_array() || position >= at->size()) return std::nullopt;
      at = &(*at)[static_cast<std::size_t>(position)];
    }
  }
  if (at->is_string()) return at->get_ref<const std::string&>();
  return api_core::json::compact(*at);
}

Actual actual_value(const Assertion& assertion, const Response& response) {
  switch (assertion.target) {
    case AssertionTarget::status:
      return fmt::format("{}", response.status);
    case AssertionTarget::header:
      for (const auto& header : response.headers) {
        if (api_core::http::headers::names_match(header.name.as_str(), assertion.property)) {
          return header.value.to_text();
        }
      }
      return std::nullopt;
    case AssertionTarget::response_time: {
      // Whole milliseconds written digit by digit, so no product can overflow.
      const auto& total = response.timing.total;
      const std::uint32_t millis = total.nanos / 1'000'000;
      if (total.secs == 0) return fmt::format("{}", millis);
      return fmt::format("{}{:03}", total.secs, millis);
    }
    case AssertionTarget::body: {
      auto text = body_text(response);
      if (!text) return std::unexpected(std::move(text.error()));
      return std::move(*text);
    }
    case AssertionTarget::json_path:
      return json_path_value(assertion, response);
  }
  return std::nullopt;
}

// --- comparing -----------------------------------------------------------------------------

std::optional<double> trimmed_number(std::string_view text) {
  return read_number(api_core::text::trim_white_space(text));
}

// Numbers when both sides are numbers (so a not-a-number equals nothing), else the exact bytes.
bool same_value(const std::string& actual, const std::string& expected) {
  const auto a = trimmed_number(actual);
  const auto e = trimmed_number(expected);
  if (a && e) return *a == *e;
  return actual == expected;
}

AssertionResult compare(AssertionResult result, Comparator comparator,
                        std::optional<std::string> actual, const std::string& expected) {
  if (!actual) {
    switch (comparator) {
      case Comparator::not_exists:
        result.passed = true;
        return result;
      case Comparator::exists:
        result.actual = "nothing";
        return result;
      default:
        result.expected = expected;
        result.actual = "nothing";
        return result;
    }
  }

  bool passed = false;
  switch (comparator) {
    case Comparator::equals:
      passed = same_value(*actual, expected);
      break;
    case Comparator::not_equals:
      passed = !same_value(*actual, expected);
      break;
    case Comparator::contains:
      passed = actual->find(expected) != std::string::npos;
      break;
    case Comparator::not_contains:
      passed = actual->find(expected) == std::string::npos;
      break;
    case Comparator::greater_than:
    case Comparator::less_than: {
      const auto a = trimmed_number(*actual);
      const auto e = trimmed_number(expected);
      if (!a || !e) {
        result.message = fmt::format("{} and {} are not both numbers", *actual, expected);
        return result;
      }
      passed = comparator == Comparator::greater_than ? *a > *e : *a < *e;
      break;
    }
    case Comparator::exists:
      passed = true;
      break;
    case Comparator::not_exists:
      result.actual = std::move(actual);
      return result;
  }
  if (passed) {
    result.passed = true;
  } else {
    result.expected = expected;
    result.actual = std::move(actual);
  }
  return result;
}

void add_secrets(std::vector<std::string>& secrets, std::vector<std::string> found) {
  for (std::string& value : found) {
    if (value.empty() || std::ranges::find(secrets, value) != secrets.end()) continue;
    secrets.push_back(std::move(value));
  }
}

}  // namespace

// g++ 12 at -O2 warns that a step moved while the vector grows "may be used uninitialized"
// inside std::variant's move; every step is built whole before it is pushed.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
std::optional<std::vector<Step>> parse_path(std::string_view path) {
  std::string_view rest = api_core::text::trim_white_space(path);
  const bool rooted = rest.starts_with('$');
  if (rooted) rest.remove_prefix(1);

  // A member name runs to the next "." or "[" or the end.
  auto take_name = [&rest]() {
    const std::size_t end = std::min(rest.find_first_of(".["), rest.size());
    const std::string_view name = rest.substr(0, end);
    rest.remove_prefix(end);
    return name;
  };

  std::vector<Step> steps;
  if (!rooted && !rest.empty() && rest[0] != '.' && rest[0] != '[') {
    steps.push_back(Key{std::string(take_name())});
  }
  while (!rest.empty()) {
    if (rest[0] == '.') {
      rest.remove_prefix(1);
      const std::string_view name = take_name();
      if (name.empty()) return std::nullopt;
      steps.push_back(Key{std::string(name)});
    } else if (rest[0] == '[') {
      const std::size_t close = rest.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      const std::string_view inner = api_core::text::trim_white_space(rest.substr(1, close - 1));
      rest.remove_prefix(close + 1);
      if (inner.size() >= 2 && (inner.front() == '"' || inner.front() == '\'') &&
          inner.back() == inner.front()) {
        steps.push_back(Key{std::string(inner.substr(1, inner.size() - 2))});
        continue;
      }
      std::string_view digits = inner;
      if (digits.starts_with('+')) digits.remove_prefix(1);
      if (digits.empty() || !std::ranges::all_of(digits, is_digit)) return std::nullopt;
      std::uint64_t position = 0;
      const auto [end, ec] =
          std::from_chars(digits.data(), digits.data() + digits.size(), position);
      if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
      steps.push_back(Index{position});
    } else {
      return std::nullopt;
    }
  }
  return steps;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

std::optional<double> read_number(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ignoring_case(s, "inf") || equals_ignoring_case(s, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_case(s, "nan")) return std::numeric_limits<double>::quiet_NaN();

  const auto parts = decimal_parts(s);
  if (!parts) return std::nullopt;
  double value = 0.0;
  const auto [end, ec] =
      std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) return sign * out_of_range(*parts);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return sign * value;
}

AssertionResult check(const Assertion& assertion, const Response& response) {
  AssertionResult result;
  result.name = assertion.name();
  auto actual = actual_value(assertion, response);
  if (!actual) {
    result.message = std::move(actual.error());
    return result;
  }
  return compare(std::move(result), assertion.comparator, std::move(*actual), assertion.expected);
}

std::expected<void, api_core::error::Error> check_all(std::span<const Assertion> assertions,
                                                      const Response& response,
                                                      const Resolve& resolve,
                                                      std::vector<AssertionResult>& results,
                                                      std::vector<std::string>& secrets) {
  for (const Assertion& written : assertions) {
    auto property = resolve(written.property);
    if (!property) return std::unexpected(std::move(property.error()));
    add_secrets(secrets, std::move(property->secrets));
    auto expected = resolve(written.expected);
    if (!expected) return std::unexpected(std::move(expected.error()));
    add_secrets(secrets, std::move(expected->secrets));

    Assertion resolved = written;
    resolved.property = std::move(property->text);
    resolved.expected = std::move(expected->text);
    AssertionResult result = check(resolved, response);
    result.name = written.name();
    results.push_back(std::move(result));
  }
  return {};
}

}  // namespace api_engine::assertions
