/*
 * Turns an Outbound into the bytes of an HTTP/1.1 request, with head and body in one buffer.
 * write_request runs check_request first, so a method, target or header that would upset the
 * message's framing is refused before a byte is written. It then reads the headers once to learn
 * which framing the caller chose, and three flags from that pass steer the rest of the output.
 * Nothing is sent here and no state is kept between calls.
 */
#include "api_engine/transport/http1/request.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "api_core/http/headers.hpp"
#include "api_core/text.hpp"
#include "api_engine/transport/http1/head.hpp"

namespace api_engine::transport::http1 {
namespace {

using api_core::http::headers::names_match;

bool is_tchar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// What in a request-target would end or split the request line; none when nothing does. The
// target itself is never quoted back: its query may carry a key.
std::optional<std::string_view> target_flaw(std::string_view target) {
  if (target.empty()) return "it is empty";
  for (const char c : target) {
    switch (c) {
      case ' ':
        return "it contains a space";
      case '\r':
        return "it contains a carriage return";
      case '\n':
        return "it contains a line feed";
      case '\0':
        return "it contains a NUL byte";
      default:
        break;
    }
  }
  return std::nullopt;
}

bool has_line_break_or_nul(std::string_view value) {
  // The explicit length of 3 keeps the NUL in the search set; a view made from the bare literal
  // would end before it.
  return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void put(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

bool is_token(std::string_view text) {
  // The emptiness test is needed because all_of is true for an empty range.
  return !text.empty() &&
         std::ranges::all_of(text, [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

std::expected<void, api_core::error::Error> check_request(const Outbound& outbound) {
  if (!is_token(outbound.method)) {
    return std::unexpected(api_core::error::Transport{
        fmt::format("the method {} cannot be sent: it is not a token",
                    api_core::text::quoted(outbound.method))});
  }
  if (const auto flaw = target_flaw(outbound.request_target())) {
    return std::unexpected(
        api_core::error::Transport{fmt::format("the request target cannot be sent: {}", *flaw)});
  }
  for (const auto& [name, value] : outbound.headers) {
    if (!is_token(name)) return std::unexpected(api_core::error::InvalidHeaderName{name});
    if (has_line_break_or_nul(value)) {
      // The error carries a fixed placeholder, so the refused value does not reach the message.
      return std::unexpected(
          api_core::error::InvalidHeaderValue{"<value>", "contains a control character"});
    }
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, api_core::error::Error> write_request(
    const Outbound& outbound) {
  if (auto checked = check_request(outbound); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  bool has_host = false;
  bool has_length = false;
  bool chunked = false;
  for (const auto& [name, value] : outbound.headers) {
    has_host = has_host || names_match(name, "host");
    has_length = has_length || names_match(name, "content-length");
    chunked = chunked || (names_match(name, "transfer-encoding") &&
                          value_lists_lossy(value, "chunked"));
  }

  std::vector<std::uint8_t> out;
  // 256 is only a first guess at the head's size; a longer head costs a reallocation, nothing
  // more.
  out.reserve(256 + outbound.body.size());
  put(out, outbound.method);
  put(out, " ");
  put(out, outbound.request_target());
  put(out, " HTTP/1.1\r\n");
  if (!has_host) {
    put(out, "Host: ");
    put(out, outbound.authority());
    put(out, "\r\n");
  }
  for (const auto& [name, value] : outbound.headers) {
    // Chunked framing and a Content-Length must not appear together, so the caller's length is
    // dropped.
    if (chunked && names_match(name, "content-length")) continue;
    put(out, name);
    put(out, ": ");
    put(out, value);
    put(out, "\r\n");
  }
  if (chunked) {
    put(out, "\r\n");
    // A chunk of size 0 ends the body, so an empty body must skip this step and leave the end
    // marker below to stand alone. A 26-byte body goes out as "1a", the 26 bytes, then "0", with a
    // CRLF after each and one more at the end.
    if (!outbound.body.empty()) {
      put(out, fmt::format("{:x}\r\n", outbound.body.size()));
      out.insert(out.end(), outbound.body.begin(), outbound.body.end());
      put(out, "\r\n");
    }
    put(out, "0\r\n\r\n");
    return out;
  }
  // A Content-Length from the caller has already gone out in the header loop, so a second one is
  // not added.
  if (!outbound.body.empty() && !has_length) {
    put(out, fmt::format("Content-Length: {}\r\n", outbound.body.size()));
  }
  put(out, "\r\n");
  out.insert(out.end(), outbound.body.begin(), outbound.body.end());
  return out;
}

}  // namespace api_engine::transport::http1
