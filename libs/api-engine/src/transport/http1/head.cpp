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

using api_core::http::headers::Headers;
using api_core::http::headers::HeaderValue;
using api_core::http::headers::names_match;

api_core::error::Error head_failure(std::string detail) {
  return api_core::error::Transport{std::move(detail)};
}

using api_core::text::as_chars;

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

// The head as UTF-8 text: valid UTF-8 stays as it is, and every byte that is not part of a valid
// sequence (obs-text of an older server) is read as ISO-8859-1. Line breaks, colons and
// white space are ASCII and keep their places.
std::string utf8_or_latin1(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  while (!bytes.empty()) {
    const auto checked = api_core::text::validate_utf8(bytes);
    if (checked) {
      out.append(bytes);
      break;
    }
    const std::size_t valid = checked.error().valid_up_to;
    out.append(bytes.substr(0, valid));
    const auto byte = static_cast<unsigned char>(bytes[valid]);
    out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
    out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    bytes.remove_prefix(valid + 1);
  }
  return out;
}

// `text` without its white space at either end. Ends that are visible ASCII (as in nearly every
// header) are kept as they are without the Unicode decoding the trim does.
std::string_view trimmed(std::string_view text) {
  const auto visible = [](char c) { return c > ' ' && c < 0x7f; };
  if (text.empty() || (visible(text.front()) && visible(text.back()))) return text;
  return api_core::text::trim_white_space(text);
}

// The bytes before the first line break, without the CR of a CRLF.
std::string_view line_at(std::string_view text, std::size_t at, std::size_t& next) {
  std::size_t end = text.find('\n', at);
  next = end == std::string_view::npos ? text.size() : end + 1;
  if (end == std::string_view::npos) end = text.size();
  std::string_view line = text.substr(at, end - at);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Content-Length values that name different lengths leave the body's end to a guess, which is
// what a response split in two relies on.
std::optional<std::string> conflicting_lengths(const Headers& headers) {
  const HeaderValue* first = nullptr;
  for (const auto& h : headers) {
    if (!names_match(h.name.as_str(), "content-length")) continue;
    if (first == nullptr) {
      first = &h.value;
      continue;
    }
    const std::string a = first->to_text();
    const std::string b = h.value.to_text();
    const std::string_view ta = api_core::text::trim_white_space(a);
    const std::string_view tb = api_core::text::trim_white_space(b);
    const auto na = unsigned_decimal<std::uint64_t>(ta);
    const auto nb = unsigned_decimal<std::uint64_t>(tb);
    const bool same = na && nb ? *na == *nb : ta == tb;
    if (!same) {
      return fmt::format("the response carried conflicting Content-Length values {} and {}",
                         api_core::text::quoted(ta), api_core::text::quoted(tb));
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<HeadEnd> find_head_end(std::span<const std::uint8_t> bytes, std::size_t from) {
  const std::string_view all = as_chars(bytes);
  for (std::size_t at = from;;) {
    const std::size_t lf = all.find('\n', at);
    if (lf == std::string_view::npos) return std::nullopt;
    // The line after this break is empty when a LF, or a CR and a LF, follows at once.
    std::size_t after = lf + 1;
    if (after < all.size() && all[after] == '\r') ++after;
    if (after >= all.size()) return std::nullopt;
    if (all[after] == '\n') {
      const std::size_t text_end = lf > 0 && all[lf - 1] == '\r' ? lf - 1 : lf;
      return HeadEnd{text_end, after + 1};
    }
    at = lf + 1;
  }
}

std::expected<std::optional<Head>, api_core::error::Error> parse_head(
    std::span<const std::uint8_t> bytes, std::string_view method) {
  const std::optional<HeadEnd> end = find_head_end(bytes);
  // Every byte of the head counts, whether it came in one read or trickled in.
  if (end ? end->head_len > kMaxHeadBytes : bytes.size() > kMaxHeadBytes) {
    return std::unexpected(head_failure("the response headers did not terminate"));
  }
  if (!end) return std::optional<Head>{};
  auto head = parse_head_at(bytes, *end, method);
  if (!head) return std::unexpected(std::move(head.error()));
  return std::optional<Head>(std::move(*head));
}

std::expected<Head, api_core::error::Error> parse_head_at(std::span<const std::uint8_t> bytes,
                                                          const HeadEnd& end_at,
                                                          std::string_view method) {
  if (end_at.head_len > kMaxHeadBytes) {
    return std::unexpected(head_failure("the response headers did not terminate"));
  }
  const HeadEnd* const end = &end_at;
  // Read in place when it is UTF-8 already, as nearly every head is; converted into a text of
  // its own otherwise. Every part kept is copied out of it before the bytes go.
  const std::string_view raw = as_chars(bytes).substr(0, end->text_end);
  std::string converted;
  if (!api_core::text::is_valid_utf8(raw)) converted = utf8_or_latin1(raw);
  const std::string_view text = converted.empty() ? raw : std::string_view(converted);

  std::size_t at = 0;
  const std::string_view status_line = line_at(text, 0, at);
  if (status_line.empty()) return std::unexpected(head_failure("the response had no status line"));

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
  if (version.empty()) return std::unexpected(head_failure("the status line had no version"));
  if (version.size() < 7 || !version.starts_with("HTTP/1.")) {
    return std::unexpected(head_failure(fmt::format("unsupported response version {}", version)));
  }
  const auto status = unsigned_decimal<std::uint16_t>(code);
  if (!status) return std::unexpected(head_failure("the status line had no status code"));

  Head head;
  // One header a line at most: the list never regrows while it is filled.
  head.headers.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
  head.status = *status;
  head.reason = std::string(reason);
  head.http10 = version == "HTTP/1.0";

  // A header's value is complete once the next line is not a continuation of it. It stays a
  // view into the head until a folded line makes it a text of its own.
  // The name is checked with its value, when the header is added: no line between them can
  // fail while there is a name, so the first failure is the one a check at the name's own line
  // would give.
  std::optional<std::string_view> name;
  std::string_view value;
  std::string folded;
  bool is_folded = false;
  const auto flush = [&]() -> std::optional<api_core::error::Error> {
    if (!name) return std::nullopt;
    auto added = head.headers.try_append(*name, is_folded ? std::string_view(folded) : value);
    if (!added) return head_failure(added.error().message());
    name.reset();
    return std::nullopt;
  };
  while (at < text.size()) {
    const std::string_view line = line_at(text, at, at);
    if (line.empty()) continue;
    if (line.front() == ' ' || line.front() == '\t') {
      // Obsolete line folding: the line goes on the value above, joined by one space. It is
      // never a header of its own, and with no header above it there is nothing to continue.
      if (!name) {
        return std::unexpected(head_failure(fmt::format("malformed header line {}", line)));
      }
      const std::string_view more = api_core::text::trim_white_space(line);
      if (!more.empty()) {
        if (!is_folded) {
          folded.assign(value);
          is_folded = true;
        }
        if (!folded.empty()) folded.push_back(' ');
        folded.append(more);
      }
      continue;
    }
    if (auto error = flush()) return std::unexpected(std::move(*error));
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      return std::unexpected(head_failure(fmt::format("malformed header line {}", line)));
    }
    name = trimmed(line.substr(0, colon));
    // The blanks after the colon are white space the trim would drop as well; past them the
    // value usually starts with a character that spares the trim its decoding.
    value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    value = trimmed(value);
    is_folded = false;
  }
  if (auto error = flush()) return std::unexpected(std::move(*error));

  head.framing = framing(head.status, head.headers, method);
  if (!std::holds_alternative<Framing::None>(head.framing) &&
      !std::holds_alternative<Framing::Chunked>(head.framing)) {
    if (auto conflict = conflicting_lengths(head.headers)) {
      return std::unexpected(head_failure(std::move(*conflict)));
    }
  }
  head.head_len = end->head_len;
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
    if (const auto n = unsigned_decimal<std::uint64_t>(trimmed(value))) {
      return Framing::Length{*n};
    }
    return Framing::UntilClose{};
  }
  return Framing::UntilClose{};
}

bool value_lists(std::string_view value, std::string_view token) {
  for (;;) {
    const std::size_t comma = value.find(',');
    if (api_core::text::equals_ignoring_ascii_case(trimmed(value.substr(0, comma)), token)) {
      return true;
    }
    if (comma == std::string_view::npos) return false;
    value.remove_prefix(comma + 1);
  }
}

bool value_lists_lossy(std::string_view bytes, std::string_view token) {
  // Valid UTF-8, as nearly every value is, decodes to itself.
  if (api_core::text::is_valid_utf8(bytes)) return value_lists(bytes, token);
  return value_lists(api_core::text::decode_lossy(bytes), token);
}

bool connection_has(const Headers& headers, std::string_view token) {
  return std::ranges::any_of(headers, [&](const auto& h) {
    return names_match(h.name.as_str(), "connection") &&
           value_lists_lossy(h.value.as_byte_str(), token);
  });
}

}  // namespace api_engine::transport::http1
