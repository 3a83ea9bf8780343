#pragma once
// AWS Signature Version 4 ("AWS4-HMAC-SHA256"): the canonical request, the string to sign, the
// derived signing key and the signature, written as headers or as the query parameters of a
// presigned URL. Stateless; every call works on its own copies. The payload is always hashed
// (there is no unsigned-payload form).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_core/time.hpp"

namespace api_engine::sigv4 {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct SigningInput {
  // Present: query signing (a presigned URL) valid for this many seconds; absent: headers.
  std::optional<std::uint64_t> expires;
  api_core::time::OffsetDateTime time;
  std::string_view method;
  // As the URL holds it, percent-encoded; empty counts as "/".
  std::string_view path;
  // Without "?".
  std::string_view query;
  Pairs headers;
  std::span<const std::uint8_t> body;
  std::string_view access_key;
  std::string_view secret_key;
  std::optional<std::string_view> session_token;
  std::string_view region;
  std::string_view service;
  bool normalize_path = true;
  bool content_sha256_header = false;
  bool token_after_signing = false;
};

struct Signed {
  std::string canonical_request;
  std::string string_to_sign;
  // 64 lower-case hex digits.
  std::string signature;
  // Header signing: to set on the request, in order.
  Pairs headers;
  // Query signing: to add to the query, already encoded.
  Pairs query;
};

Signed sign(const SigningInput& input);

// "YYYYMMDDTHHMMSSZ" of the instant in UTC; its first eight characters are the date stamp.
std::string timestamp(const api_core::time::OffsetDateTime& time);

// Unreserved bytes stay ("/" too unless `encode_slash`); every other byte becomes "%XX".
std::string encode(std::string_view bytes, bool encode_slash);
// "%XX" becomes its byte, any other "%" stays; invalid UTF-8 is replaced by U+FFFD.
std::string percent_decode(std::string_view text);
// The encoded (name, value) pairs of a query: empty pieces skipped, no "=" gives "".
Pairs query_pairs(std::string_view query);

std::vector<std::uint8_t> hmac_sha256(std::span<const std::uint8_t> key, std::string_view message);
std::string hex(std::span<const std::uint8_t> bytes);

}  // namespace api_engine::sigv4
