#include "api_engine/transport/http1/head.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "api_core/text.hpp"

namespace api_engine::transport::http1 {
namespace {

using api_core::http::headers::HeaderName;
using api_core::http::headers::Headers;
using api_core::http::headers::HeaderValue;
using api_core::http::headers::names_match;

constexpr std::string_view kBlankLine = "\r\n\r\n";

api_core::error::Error failure(std::string detail) {
  return api_core::error::Transport{std::move(detail)};
}

std::string_view as_chars(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Digits after an optional "+", the whole text, fitting in T.
template <class T>
std::optional<T> unsigned_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

const HeaderValue* first_value(const Headers& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (names_match(h.name.as_str(), name)) return &h.value;
  }
  return nullptr;
}

}  // namespace

std::expected<std::optional<Head>, api_core::error::Error> parse_head(
    std::span<const std::uint8_t> bytes, std::string_view method) {
  const std::string_view all = as_chars(bytes);
  const std::size_t end = all.find(kBlankLine);
  if (end == std::string_view::npos) {
    if (bytes.size() > kMaxHeadBytes) {
      return std::unexpected(failure("the response headers did not terminate"));
    }
    return std::optional<Head>{};
  }
  const std::string_view text = all.substr(0, end);
  if (!api_core::text::is_valid_utf8(text)) {
    return std::unexpected(failure("the response headers were not valid UTF-8"));
  }

  const std::size_t line_end = text.find("\r\n");
  const std::string_view status_line = text.substr(0, line_end);
  if (status_line.empty()) return std::unexpected(failure("the response had no status line"));

  // At most three parts at single spaces: the reason keeps any further spaces.
  const std::size_t first_space = status_line.find(' ');
  const std::string_view version = status_line.substr(0, first_space);
  std::string_view code;
  std::string_view reason;
  if (first_space != std::string_view::npos) {
    const std::string_view rest = status_line.substr(first_space + 1);
    const std::size_t second_space = rest.find(' ');
    code = rest.substr(0, second_space);
    if (second_space != std::string_view::npos) reason = rest.substr(second_space + 1);
  }
  if (version.empty()) return std::unexpected(failure("the status line had no version"));
  if (version.size() < 7 || !version.starts_with("HTTP/1.")) {
    return std::unexpected(
        failure(fmt::format("unsupported response version {}", api_core::text::quoted(version))));
  }
  const auto status = unsigned_decimal<std::uint16_t>(code);
  if (!status) return std::unexpected(failure("the status line had no status code"));

  Head head;
  head.status = *status;
  head.reason = std::string(reason);
  head.http10 = version == "HTTP/1.0";

  std::size_t at = line_end == std::string_view::npos ? text.size() : line_end + 2;
  while (at < text.size()) {
    std::size_t next = text.find("\r\n", at);
    if (next == std::string_view::npos) next = text.size();
    const std::string_view line = text.substr(at, next - at);
    at = next + 2;
    if (line.empty()) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      return std::unexpected(
          failure(fmt::format("malformed header line {}", api_core::text::quoted(line))));
    }
    auto name = HeaderName::try_from(api_core::text::trim_white_space(line.substr(0, colon)));
    if (!name) return std::unexpected(failure(name.error().message()));
    auto value = HeaderValue::try_from(api_core::text::trim_white_space(line.substr(colon + 1)));
    if (!value) return std::unexpected(failure(value.error().message()));
    head.headers.append(std::move(*name), std::move(*value));
  }

  head.framing = framing(head.status, head.headers, method);
  head.head_len = end + kBlankLine.size();
  return head;
}

Framing framing(std::uint16_t status, const Headers& headers, std::string_view method) {
  if (method == "CONNECT" && status >= 200 && status <= 299) return Framing::None{};
  if (method == "HEAD") return Framing::None{};
  if ((status >= 100 && status <= 199) || status == 204 || status == 304) return Framing::None{};

  if (const HeaderValue* te = first_value(headers, "transfer-encoding")) {
    const std::string_view value = te->as_byte_str();
    if (api_core::text::is_valid_utf8(value)) {
      if (api_core::text::ascii_lower(value).find("chunked") != std::string::npos)
        return Framing::Chunked{};
    }
  }
  if (const HeaderValue* cl = first_value(headers, "content-length")) {
    const std::string_view value = cl->as_byte_str();
    if (!api_core::text::is_valid_utf8(value)) return Framing::UntilClose{};
    if (const auto n = unsigned_decimal<std::uint64_t>(api_core::text::trim_white_space(value))) {
      return Framing::Length{*n};
    }
    return Framing::UntilClose{};
  }
  return Framing::UntilClose{};
}

bool value_lists(std::string_view value, std::string_view token) {
  for (;;) {
    const std::size_t comma = value.find(',');
    if (api_core::text::equals_ignoring_ascii_case(
            api_core::text::trim_white_space(value.substr(0, comma)), token)) {
      return true;
    }
    if (comma == std::string_view::npos) return false;
    value.remove_prefix(comma + 1);
  }
}

bool connection_has(const Headers& headers, std::string_view token) {
  return std::ranges::any_of(headers, [&](const auto& h) {
    return names_match(h.name.as_str(), "connection") && value_lists(h.value.to_text(), token);
  });
}

}  // namespace api_engine::transport::http1
