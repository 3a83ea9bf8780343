#pragma once
// HTTP Digest access authentication (RFC 7616, and the RFC 2617 form without qop): reading a
// server's WWW-Authenticate challenge, computing the answer for a user name and password, and
// formatting the Authorization header.
//
// Nonce counts are kept per nonce in one table for the whole process, behind its own lock, so
// concurrent answers to the same nonce never share a count. The table holds at most 1025
// nonces: a new nonce arriving when it is full empties it first.
//
// Parsing never fails loudly: a challenge this client cannot answer (another scheme, no realm
// or nonce, an algorithm outside the table) is simply not a challenge.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api_core/error.hpp"
#include "api_engine/auth.hpp"

namespace api_engine::transport {
struct Outbound;
}  // namespace api_engine::transport

namespace api_engine::auth {

// The algorithm named by `text` (trimmed, ASCII case ignored), or nothing.
std::optional<DigestAlgorithm> parse_digest_algorithm(std::string_view text);
// The name written in the header: "MD5", "MD5-sess", "SHA-256", ...
std::string_view digest_algorithm_name(DigestAlgorithm algorithm);
// 0 for the MD5 kinds, 1 for the SHA-256 kinds, 2 for the SHA-512-256 kinds.
int digest_algorithm_rank(DigestAlgorithm algorithm);

// The lower-case hexadecimal digest of `bytes` with the algorithm's hash function.
std::string digest_hash(DigestAlgorithm algorithm, std::span<const std::uint8_t> bytes);
std::string digest_hash(DigestAlgorithm algorithm, std::string_view text);

// Everything one answer is computed from.
struct DigestInputs {
  std::string_view username;
  std::string_view password;
  std::string_view method;
  std::string_view uri;
  std::span<const std::uint8_t> body;
  const DigestChallenge& challenge;
  // 32 lower-case hex digits.
  std::string_view cnonce;
  std::uint32_t nonce_count = 1;
};

// The Authorization header value for fixed inputs.
std::string digest_authorization(const DigestInputs& inputs);

// The answer to `challenge` for the outbound's method, request-target and body, with a fresh
// client nonce and the nonce's next count. Fails only when the random generator does.
std::expected<std::string, api_core::error::Error> digest_response(
    std::string_view username, std::string_view password, const transport::Outbound& outbound,
    const DigestChallenge& challenge);

// Advances the count of `nonce` in the process-wide table and returns it: 1 on first use, never
// 0 (past 0xFFFFFFFF it starts again at 1).
std::uint32_t next_nonce_count(std::string_view nonce);
// How many nonces the table holds now.
std::size_t nonce_count_entries();

}  // namespace api_engine::auth
