#pragma once
// The NTLM messages ([MS-NLMP], connection-oriented, NTLMv2 responses only): reading the peer's
// CHALLENGE and building the AUTHENTICATE that proves the credentials. A peer that offers no
// target information (NTLMv1 only) is refused. No session key, signing or sealing follows.
// All integers on the wire are little-endian.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api_core/error.hpp"
#include "api_engine/transport/options.hpp"

namespace api_engine::transport::ntlm {

// The client's negotiate flags, in NEGOTIATE and AUTHENTICATE alike.
inline constexpr std::uint32_t kFlags = 0xA0888205;

struct Challenge {
  std::string target_name;
  // The AV pair list exactly as received.
  std::vector<std::uint8_t> target_info;
  std::array<std::uint8_t, 8> server_challenge{};
  // Kept, not checked.
  std::uint32_t flags = 0;
};

// Appends a security buffer descriptor (length, maximum length = length, offset).
void push_security_buffer(std::vector<std::uint8_t>& message, std::uint16_t length,
                          std::uint32_t offset);

// The 32 bytes of the NEGOTIATE message: no domain, no workstation, no version.
std::vector<std::uint8_t> negotiate();

// Fails with a proxy failure naming what is wrong: not NTLM, another message type, a buffer
// pointing outside the message, or NTLMv1 only.
std::expected<Challenge, api_core::error::Error> read_challenge(std::span<const std::uint8_t> bytes);

// The text of a challenge that is not valid base64; `decoder_text` is the decoder's reason.
std::string challenge_not_base64(std::string_view decoder_text);

// 8 bytes of the cryptographically secure generator, or its failure.
std::expected<std::array<std::uint8_t, 8>, api_core::error::Error> client_challenge();

// Now as a FILETIME, in whole seconds.
std::uint64_t filetime_now();

// The AUTHENTICATE message. The domain is the credentials' one, or the challenge's target name
// when that is empty; the timestamp is the target info's MsvAvTimestamp, or `fallback_timestamp`.
std::vector<std::uint8_t> authenticate(const Challenge& challenge,
                                       const NtlmCredentials& credentials,
                                       const std::array<std::uint8_t, 8>& client_challenge,
                                       std::uint64_t fallback_timestamp);

std::vector<std::uint8_t> utf16le(std::string_view text);
std::array<std::uint8_t, 16> md4(std::span<const std::uint8_t> bytes);
std::array<std::uint8_t, 16> hmac_md5(std::span<const std::uint8_t> key,
                                      std::span<const std::uint8_t> message);
// MD4 of the UTF-16LE password.
std::array<std::uint8_t, 16> nt_hash(std::string_view password);
// HMAC-MD5 keyed with nt_hash over UTF-16LE of the fully upper-cased user, then of the domain.
std::array<std::uint8_t, 16> ntowf_v2(std::string_view password, std::string_view user,
                                      std::string_view domain);
// NTProofStr followed by the blob.
std::vector<std::uint8_t> ntlmv2_response(const std::array<std::uint8_t, 16>& key,
                                          const std::array<std::uint8_t, 8>& server_challenge,
                                          const std::array<std::uint8_t, 8>& client_challenge,
                                          std::uint64_t timestamp,
                                          std::span<const std::uint8_t> target_info);

}  // namespace api_engine::transport::ntlm
