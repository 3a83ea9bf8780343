/*
 * Builds and reads the three messages of an NTLMv2 handshake as byte vectors; sending them and
 * their base64 form are left to the caller. `negotiate` opens, the peer's answer goes through
 * `read_challenge`, and the `Challenge` that yields feeds `authenticate` together with a client
 * challenge and a fallback time. Inside `authenticate` the password becomes an MD4 hash, that hash
 * keys an HMAC over user and domain, and the result keys the proof over both challenges. No state
 * is kept between calls, and randomness and time come in as arguments, so the same input gives the
 * same message.
 */
#include "api_engine/transport/ntlm.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "../auth/crypto.hpp"

namespace api_engine::transport::ntlm {

namespace {

// The closing zero byte is part of the signature: it is compared and written as eight bytes.
constexpr std::uint8_t kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};

// Little-endian, without a bounds check: the caller must know that `at + 1` is inside. Bytes 34 12
// read as 0x1234.
std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit. The caller checks the bounds here too.
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

void push_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void push_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void push_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

api_core::error::Error failure(std::string text) {
  return api_core::error::Proxy{std::move(text)};
}

// UTF-8 to UTF-16 code units; invalid input becomes U+FFFD.
std::u16string to_utf16(std::string_view text) {
  // A UTF-8 byte never yields more than one UTF-16 unit (four bytes make a pair), so the text's
  // size plus a terminator is enough room and one call will do.
  std::u16string out(text.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                       &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                       &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::vector<std::uint8_t> bytes_of(const std::u16string& units) {
  std::vector<std::uint8_t> out;
  out.reserve(units.size() * 2);
  for (const char16_t u : units) push_u16(out, static_cast<std::uint16_t>(u));
  return out;
}

// The full Unicode upper-casing (root locale), which may lengthen the text (ß becomes SS).
std::u16string upper(const std::u16string& units) {
  // The first call has no buffer and only measures, so an overflow status is the expected answer
  // there. ß measures as two units.
  UErrorCode status = U_ZERO_ERROR;
  const auto* source = reinterpret_cast<const UChar*>(units.data());
  const auto length = static_cast<int32_t>(units.size());
  const int32_t needed = u_strToUpper(nullptr, 0, source, length, "", &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return units;
  std::u16string out(static_cast<std::size_t>(needed), u'\0');
  // ICU functions return at once when handed a failed status, so the overflow of the measuring
  // call has to be cleared before the real one.
  status = U_ZERO_ERROR;
  u_strToUpper(reinterpret_cast<UChar*>(out.data()), needed, source, length, "", &status);
  // A buffer filled exactly, with no room for a terminator, is only a warning to ICU and does not
  // end up here. On a real failure the text stays in its own case.
  if (U_FAILURE(status)) return units;
  return out;
}

std::string utf8_of_utf16le(std::span<const std::uint8_t> bytes) {
  std::u16string units;
  // An odd last byte is dropped, as it makes no whole unit.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) units.push_back(static_cast<char16_t>(u16_at(bytes, i)));
  // One unit takes at most three UTF-8 bytes, and a surrogate pair takes four for its two units.
  std::string out(units.size() * 3 + 1, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length,
                     reinterpret_cast<const UChar*>(units.data()),
                     static_cast<int32_t>(units.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// RFC 1320. OpenSSL keeps MD4 only in its legacy provider, which is not loaded.
struct Md4 {
  std::uint32_t a = 0x67452301, b = 0xefcdab89, c = 0x98badcfe, d = 0x10325476;

  // `s` must stay between 1 and 31, since a shift by 32 is undefined; the tables below use 3 to
  // 19.
  static std::uint32_t rotl(std::uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

  // Mixes exactly 64 bytes at `p` into the state. The words are put together byte by byte, so
  // neither the host's byte order nor the alignment of `p` matters.
  void block(const std::uint8_t* p) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i)
      x[i] = static_cast<std::uint32_t>(p[4 * i]) | (static_cast<std::uint32_t>(p[4 * i + 1]) << 8) |
             (static_cast<std::uint32_t>(p[4 * i + 2]) << 16) |
             (static_cast<std::uint32_t>(p[4 * i + 3]) << 24);
    std::uint32_t aa = a, bb = b, cc = c, dd = d;
    const auto f = [](std::uint32_t x1, std::uint32_t y, std::uint32_t z) { return (x1 & y) | (~x1 & z); };
    const auto g = [](std::uint32_t x1, std::uint32_t y, std::uint32_t z) {
      return (x1 & y) | (x1 & z) | (y & z);
    };
    const auto h = [](std::uint32_t x1, std::uint32_t y, std::uint32_t z) { return x1 ^ y ^ z; };
    static constexpr int kR1[4] = {3, 7, 11, 19};
    for (int i = 0; i < 16; ++i) {
      const std::uint32_t t = rotl(aa + f(bb, cc, dd) + x[i], kR1[i % 4]);
      // The registers swap roles after each step instead of the step being written out four ways.
      // Sixteen steps bring every role back to its own variable, ready for the next round.
      aa = dd; dd = cc; cc = bb; bb = t;
    }
    static constexpr int kR2[4] = {3, 5, 9, 13};
    // The second round takes the words by the columns of a 4 by 4 grid.
    static constexpr int kO2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    for (int i = 0; i < 16; ++i) {
      const std::uint32_t t = rotl(aa + g(bb, cc, dd) + x[kO2[i]] + 0x5a827999u, kR2[i % 4]);
      aa = dd; dd = cc; cc = bb; bb = t;
    }
    static constexpr int kR3[4] = {3, 9, 11, 15};
    // The third round takes the words by their index with its four bits reversed: step 1 (0001)
    // reads word 8 (1000).
    static constexpr int kO3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    for (int i = 0; i < 16; ++i) {
      const std::uint32_t t = rotl(aa + h(bb, cc, dd) + x[kO3[i]] + 0x6ed9eba1u, kR3[i % 4]);
      aa = dd; dd = cc; cc = bb; bb = t;
    }
    // The working copies are added to the state from before the block, which is how each block
    // chains onto the last.
    a += aa; b += bb; c += cc; d += dd;
  }
};

}  // namespace

// Writes the eight bytes that describe one field: its length twice (used and allocated), then its
// offset from the start of the message. Length 24 at offset 64 gives 18 00 18 00 40 00 00 00.
void push_security_buffer(std::vector<std::uint8_t>& message, std::uint16_t length,
                          std::uint32_t offset) {
  push_u16(message, length);
  push_u16(message, length);
  push_u32(message, offset);
}

std::vector<std::uint8_t> negotiate() {
  std::vector<std::uint8_t> out(std::begin(kSignature), std::end(kSignature));
  push_u32(out, 1);
  push_u32(out, kFlags);
  // Signature, type, flags and two descriptors make 32 bytes, so both empty fields point at the
  // end of the message.
  push_security_buffer(out, 0, 32);
  push_security_buffer(out, 0, 32);
  return out;
}

std::expected<Challenge, api_core::error::Error> read_challenge(std::span<const std::uint8_t> bytes) {
  // 32 bytes cover every fixed read down to the server challenge at 24 to 31; the fields after it
  // are checked on their own.
  if (bytes.size() < 32 || std::memcmp(bytes.data(), kSignature, 8) != 0)
    return std::unexpected(failure("the peer sent a message that is not NTLM"));
  if (const std::uint32_t type = u32_at(bytes, 8); type != 2)
    return std::unexpected(
        failure(fmt::format("the peer sent an NTLM type {} message where a challenge belongs", type)));
  Challenge out;
  const std::uint16_t name_length = u16_at(bytes, 12);
  // Kept in 64 bits so that the sum with the length cannot wrap: an offset of 0xFFFFFFFF plus 2
  // would be 1 in 32 bits and pass the check. The offset of an empty name is not looked at.
  const std::uint64_t name_offset = u32_at(bytes, 16);
  if (name_length != 0) {
    if (name_offset + name_length > bytes.size())
      return std::unexpected(failure("an NTLM message points outside itself"));
    out.target_name = utf8_of_utf16le(bytes.subspan(name_offset, name_length));
  }
  out.flags = u32_at(bytes, 20);
  std::memcpy(out.server_challenge.data(), bytes.data() + 24, 8);
  // The size is tested first, as the target info's descriptor fills bytes 40 to 47. A message too
  // short for it and one with an empty target info are refused alike.
  if (bytes.size() < 48 || u16_at(bytes, 40) == 0)
    return std::unexpected(failure("the peer offered only NTLMv1, which is refused"));
  const std::uint16_t info_length = u16_at(bytes, 40);
  const std::uint64_t info_offset = u32_at(bytes, 44);
  if (info_offset + info_length > bytes.size())
    return std::unexpected(failure("an NTLM message points outside itself"));
  const auto info = bytes.subspan(info_offset, info_length);
  out.target_info.assign(info.begin(), info.end());
  return out;
}

std::expected<std::array<std::uint8_t, 8>, api_core::error::Error> client_challenge() {
  auto random = api_engine::auth::crypto::random_bytes(8, "the NTLM client challenge");
  if (!random) return std::unexpected(std::move(random.error()));
  std::array<std::uint8_t, 8> out{};
  std::memcpy(out.data(), random->data(), 8);
  return out;
}

std::uint64_t filetime_now() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  // A clock set before 1970 counts as zero instead of wrapping to a huge unsigned number. One
  // second after the epoch gives 116444736010000000.
  const std::uint64_t whole = seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
  return whole * 10'000'000ULL + 116'444'736'000'000'000ULL;
}

std::vector<std::uint8_t> utf16le(std::string_view text) {
  return bytes_of(to_utf16(text));
}

std::array<std::uint8_t, 16> md4(std::span<const std::uint8_t> bytes) {
  Md4 state;
  std::vector<std::uint8_t> padded(bytes.begin(), bytes.end());
  // Padding is one 0x80 byte, zeros up to 56 modulo 64, then the length in bits in eight bytes, so
  // whole blocks come out. Three bytes make one block; 56 bytes leave no room for the length and
  // make two. Empty input still makes one.
  padded.push_back(0x80);
  while (padded.size() % 64 != 56) padded.push_back(0);
  push_u64(padded, static_cast<std::uint64_t>(bytes.size()) * 8);
  for (std::size_t i = 0; i < padded.size(); i += 64) state.block(padded.data() + i);
  std::array<std::uint8_t, 16> out{};
  const std::uint32_t words[4] = {state.a, state.b, state.c, state.d};
  // Each word goes out low byte first: `out[5]` is the second byte of `b`.
  for (int i = 0; i < 16; ++i) out[i] = static_cast<std::uint8_t>(words[i / 4] >> (8 * (i % 4)));
  return out;
}

std::array<std::uint8_t, 16> hmac_md5(std::span<const std::uint8_t> key,
                                      std::span<const std::uint8_t> message) {
  std::array<std::uint8_t, 16> out{};
  unsigned int length = 0;
  // An MD5 digest is 16 bytes, so it fills `out` exactly.
  HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), message.data(), message.size(),
       out.data(), &length);
  return out;
}

std::array<std::uint8_t, 16> nt_hash(std::string_view password) {
  return md4(utf16le(password));
}

std::array<std::uint8_t, 16> ntowf_v2(std::string_view password, std::string_view user,
                                      std::string_view domain) {
  const auto key = nt_hash(password);
  // Only the user name is upper-cased; the domain goes into the hash in the case it was given.
  std::vector<std::uint8_t> message = bytes_of(upper(to_utf16(user)));
  const std::vector<std::uint8_t> domain_bytes = utf16le(domain);
  message.insert(message.end(), domain_bytes.begin(), domain_bytes.end());
  return hmac_md5(key, message);
}

std::vector<std::uint8_t> ntlmv2_response(const std::array<std::uint8_t, 16>& key,
                                          const std::array<std::uint8_t, 8>& server_challenge,
                                          const std::array<std::uint8_t, 8>& client,
                                          std::uint64_t timestamp,
                                          std::span<const std::uint8_t> target_info) {
  // The blob is 32 bytes around the target info, and the proof adds 16 in front: 100 bytes of info
  // give a response of 148.
  std::vector<std::uint8_t> blob = {0x01, 0x01, 0, 0, 0, 0, 0, 0};
  push_u64(blob, timestamp);
  blob.insert(blob.end(), client.begin(), client.end());
  push_u32(blob, 0);
  blob.insert(blob.end(), target_info.begin(), target_info.end());
  push_u32(blob, 0);
  // The proof covers the server challenge, but the response carries only the proof and the blob,
  // as the peer knows its own challenge.
  std::vector<std::uint8_t> signed_part(server_challenge.begin(), server_challenge.end());
  signed_part.insert(signed_part.end(), blob.begin(), blob.end());
  const auto proof = hmac_md5(key, signed_part);
  // Sized once and filled: g++ 12 misreads growing a vector made from the array.
  std::vector<std::uint8_t> out(proof.size() + blob.size());
  std::copy(proof.begin(), proof.end(), out.begin());
  std::copy(blob.begin(), blob.end(), out.begin() + static_cast<std::ptrdiff_t>(proof.size()));
  return out;
}

std::vector<std::uint8_t> authenticate(const Challenge& challenge,
                                       const NtlmCredentials& credentials,
                                       const std::array<std::uint8_t, 8>& client,
                                       std::uint64_t fallback_timestamp) {
  // The same domain goes into the key and into the message, so the peer can derive the key from
  // what it reads.
  const std::string& domain =
      credentials.domain.empty() ? challenge.target_name : credentials.domain;

  std::uint64_t timestamp = fallback_timestamp;
  const std::span<const std::uint8_t> info = challenge.target_info;
  // The target info is a run of entries: id, length, then that many bytes. The walk ends at id 0
  // or at an entry that runs past the end, and the fallback time then stands. An eight-byte entry
  // with id 7 replaces it, read from its last byte down because it is little-endian.
  for (std::size_t at = 0; at + 4 <= info.size();) {
    const std::uint16_t id = u16_at(info, at);
    const std::uint16_t length = u16_at(info, at + 2);
    if (id == 0 || at + 4 + length > info.size()) break;
    if (id == 7 && length == 8) {
      timestamp = 0;
      for (int i = 7; i >= 0; --i) timestamp = (timestamp << 8) | info[at + 4 + static_cast<std::size_t>(i)];
      break;
    }
    at += 4 + length;
  }

  const auto key = ntowf_v2(credentials.password, credentials.username, domain);
  const std::vector<std::uint8_t> nt =
      ntlmv2_response(key, challenge.server_challenge, client, timestamp, info);
  const std::vector<std::uint8_t> d = utf16le(domain);
  const std::vector<std::uint8_t> u = utf16le(credentials.username);
  const std::vector<std::uint8_t> w = utf16le(credentials.workstation);
  // Lengths travel as 16 bits; credentials that long are cut rather than mis-described.
  const auto len16 = [](std::size_t n) { return static_cast<std::uint16_t>(std::min<std::size_t>(n, 0xFFFF)); };
  const std::uint32_t r = len16(nt.size());
  // Signature and type (12), six descriptors (48), flags (4) and the 24 zero bytes at 64 make 88.
  // The fields follow without gaps: a response of 148 puts the domain at 236.
  const std::uint32_t nt_at = 88;
  const std::uint32_t d_at = nt_at + r;
  const std::uint32_t u_at = d_at + len16(d.size());
  const std::uint32_t w_at = u_at + len16(u.size());
  const std::uint32_t end = w_at + len16(w.size());

  std::vector<std::uint8_t> out(std::begin(kSignature), std::end(kSignature));
  push_u32(out, 3);
  push_security_buffer(out, 24, 64);
  push_security_buffer(out, len16(nt.size()), nt_at);
  push_security_buffer(out, len16(d.size()), d_at);
  push_security_buffer(out, len16(u.size()), u_at);
  push_security_buffer(out, len16(w.size()), w_at);
  push_security_buffer(out, 0, end);
  push_u32(out, kFlags);
  // The field the first descriptor names, 24 bytes at 64, is sent as zeros. From here the order of
  // the inserts must match the offsets computed above, and each is cut to the length its
  // descriptor states.
  out.insert(out.end(), 24, 0);
  out.insert(out.end(), nt.begin(), nt.begin() + r);
  out.insert(out.end(), d.begin(), d.begin() + len16(d.size()));
  out.insert(out.end(), u.begin(), u.begin() + len16(u.size()));
  out.insert(out.end(), w.begin(), w.begin() + len16(w.size()));
  return out;
}

std::string challenge_not_base64(std::string_view decoder_text) {
  return fmt::format("the NTLM challenge was not base64: {}", decoder_text);
}

}  // namespace api_engine::transport::ntlm
