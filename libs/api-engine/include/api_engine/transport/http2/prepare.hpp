#pragma once
// The request head that HTTP/2 allows, built from an outbound request before anything is sent:
// connection-specific headers dropped, Host folded into the authority, names in lower case.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_core/error.hpp"
#include "api_engine/transport.hpp"

namespace api_engine::transport::http2 {

// HPACK has no hard limit, but a head this large is a mistake rather than a request.
inline constexpr std::size_t MAX_HEADER_ENTRIES = 32768;

struct Prepared {
  std::string method;
  // Absolute: scheme, authority, path and query; the pseudo-header fields come from it.
  api_core::url::Url uri;
  // Sent as HEADERS; every name in lower case, no pseudo-header among them.
  std::vector<std::pair<std::string, std::string>> headers;
  std::uint64_t body_length = 0;

  friend bool operator==(const Prepared&, const Prepared&) = default;
};

std::expected<Prepared, api_core::error::Error> prepare(const Outbound& outbound);

// The registered reason phrase of a status code; "" for a code without one.
std::string_view reason_phrase(std::uint16_t status) noexcept;

}  // namespace api_engine::transport::http2
