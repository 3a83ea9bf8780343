/*
 * Names each fault kind for the log and rewrites a response as far as the fault can be shown in
 * it. The engine calls `apply` on a finished answer, which it passes by value and gets back
 * changed. Truncation halves text by characters and other bytes by count.
 */
#include "api_mock/fault.hpp"

#include <string>

#include "api_core/text.hpp"

namespace api_mock::fault {

namespace {

std::string_view injected_phrase(std::uint16_t status) {
  switch (status) {
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Injected Fault";
  }
}

// The first half of the characters (scalar values, never split) of valid UTF-8 text.
std::string first_half(std::string_view text) {
  std::size_t chars = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0U) != 0x80U) ++chars;
  std::size_t keep = chars / 2;
  std::size_t end = 0;
  // The stop test runs only at a byte that starts a character, so the continuation bytes of the
  // last kept one are still taken. "éèab" has 4 characters in 6 bytes: two are kept, and end stops
  // at 4. A single character gives an empty result.
  while (end < text.size()) {
    if ((static_cast<unsigned char>(text[end]) & 0xC0U) != 0x80U) {
      if (keep == 0) break;
      --keep;
    }
    ++end;
  }
  return std::string(text.substr(0, end));
}

}  // namespace

std::string_view label(const FaultKind& kind) {
  struct Visit {
    std::string_view operator()(const api_core::model::mock::StatusFault&) const {
      return "status";
    }
    std::string_view operator()(const api_core::model::mock::MalformedBody&) const {
      return "malformed-body";
    }
    std::string_view operator()(const api_core::model::mock::TruncatedBody&) const {
      return "truncated-body";
    }
    std::string_view operator()(const api_core::model::mock::DroppedConnection&) const {
      return "dropped-connection";
    }
  };
  // There is no catch-all overload, so a new fault kind fails to compile until it has a label
  // here.
  return std::visit(Visit{}, static_cast<const FaultKind::variant&>(kind));
}

// Each fault touches only its own part: a status fault keeps the body, the body faults keep the
// status, and headers stay as they were. A dropped connection matches no branch and comes back
// unchanged.
api_core::http::message::Response apply(const FaultKind& kind,
                                        api_core::http::message::Response response) {
  namespace body = api_core::http::body;
  if (const auto* status = std::get_if<api_core::model::mock::StatusFault>(&kind)) {
    response.status = status->status;
    response.status_text = std::string(injected_phrase(status->status));
  } else if (std::holds_alternative<api_core::model::mock::MalformedBody>(kind)) {
    response.body = body::Bytes{{kMalformedBody.begin(), kMalformedBody.end()}};
  } else if (std::holds_alternative<api_core::model::mock::TruncatedBody>(kind)) {
    // A spooled body is not read here: the server cuts it by leaving out the final chunk. Bytes
    // that are not UTF-8 are halved as bytes, so the answer stays the example's own bytes.
    if (const auto* bytes = std::get_if<body::Bytes>(&response.body)) {
      const std::string_view raw = api_core::text::as_chars(bytes->bytes);
      std::string kept = api_core::text::is_valid_utf8(raw) ? first_half(raw)
                                                            : std::string(raw.substr(0, raw.size() / 2));
      response.body = body::Bytes{{kept.begin(), kept.end()}};
    } else if (!std::holds_alternative<body::Spool>(response.body)) {
      const std::string kept = first_half(response.body.to_text());
      response.body = body::Bytes{{kept.begin(), kept.end()}};
    }
  }
  return response;
}

}  // namespace api_mock::fault
