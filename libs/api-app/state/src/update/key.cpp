/*
 * Checks minisign signatures against one configured public key, with libsodium doing the Ed25519
 * and BLAKE2b work. Key::create unwraps and decodes the key once; verify hashes data held in
 * memory and hands the digest to verify_prehashed, which unwraps and decodes the signature text
 * and then runs two signature checks. A caller that gets its data in pieces can feed Blake2b512
 * itself and pass the finished digest straight to verify_prehashed.
 */
#include "api_app/update/key.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include <sodium.h>

#include "api_core/base64.hpp"
#include "api_core/text.hpp"

namespace api_app::update {
namespace {

constexpr std::string_view key_refusal = "The update key is not a minisign public key.";
// Signature text that cannot be unwrapped or decoded gets this sentence, a readable signature that
// fails a check gets the next one. The decoders' more detailed reasons are dropped.
constexpr std::string_view not_a_signature = "the signature is not a minisign signature";
constexpr std::string_view does_not_verify = "the signature does not verify under the update key";

// Blake2b512 casts its own state_ bytes to this libsodium type, so a library whose state outgrows
// 384 bytes has to stop the build here.
static_assert(sizeof(crypto_generichash_state) <= 384);

void ensure_sodium() {
  // sodium_init is safe to call from several threads and answers 1 once it already ran.
  [[maybe_unused]] static const int once = sodium_init();
}

// The lines of a minisign file: "\n" or "\r\n" endings, a final line break optional.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // A final break leaves no text behind it, so "a\nb\n" and "a\nb" both give two lines, while
  // "a\n\n" gives "a" and an empty line.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Reads N bytes without looking at the length of `bytes`, so callers check the decoded size first.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  std::memcpy(out.data(), bytes.data(), N);
}

// Base64, then UTF-8: the wrapping of both the configured key and the signature files.
std::expected<std::string, std::string> unwrap(std::string_view text) {
  auto decoded = api_core::base64::decode(api_core::text::trim_white_space(text));
  if (!decoded) return std::unexpected(decoded.error().reason);
  if (!api_core::text::is_valid_utf8(*decoded)) return std::unexpected(std::string("not utf-8"));
  return std::move(*decoded);
}

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

}  // namespace

std::expected<PublicKey, std::string> decode_public_key_file(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 2) return std::unexpected(std::string("not two lines"));
  if (!lines[0].starts_with(untrusted_prefix)) {
    return std::unexpected(std::string("no untrusted comment"));
  }
  auto raw = api_core::base64::decode(lines[1]);
  if (!raw) return std::unexpected("key line: " + raw.error().reason);
  // Two algorithm bytes, eight of key id and 32 of public key make 42; the fixed offsets below
  // rely on it.
  if (raw->size() != 42) return std::unexpected(std::string("key line of the wrong size"));
  if (raw->compare(0, 2, "Ed") != 0) return std::unexpected(std::string("not an Ed25519 key"));
  PublicKey key;
  copy_into(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_into(key.public_key, std::string_view(*raw).substr(10, 32));
  return key;
}

std::expected<Signature, std::string> decode_signature_file(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 4) return std::unexpected(std::string("not four lines"));
  if (!lines[0].starts_with(untrusted_prefix)) {
    return std::unexpected(std::string("no untrusted comment"));
  }
  if (!lines[2].starts_with(trusted_prefix)) {
    return std::unexpected(std::string("no trusted comment"));
  }
  auto raw = api_core::base64::decode(lines[1]);
  if (!raw) return std::unexpected("signature line: " + raw.error().reason);
  // Two algorithm bytes, eight of key id and 64 of signature make 74. The algorithm is copied as
  // it is and judged in verify_prehashed.
  if (raw->size() != 74) return std::unexpected(std::string("signature line of the wrong size"));
  auto global = api_core::base64::decode(lines[3]);
  if (!global) return std::unexpected("global signature: " + global.error().reason);
  if (global->size() != 64) return std::unexpected(std::string("global signature of the wrong size"));
  Signature sig;
  copy_into(sig.algorithm, std::string_view(*raw).substr(0, 2));
  copy_into(sig.key_id, std::string_view(*raw).substr(2, 8));
  copy_into(sig.signature, std::string_view(*raw).substr(10, 64));
  // The prefix is cut off because the global signature covers only the comment text after it.
  sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  copy_into(sig.global_signature, *global);
  return sig;
}

std::expected<Key, std::string> Key::create(std::string_view configured) {
  auto text = unwrap(configured);
  if (!text) return std::unexpected(std::string(key_refusal));
  auto key = decode_public_key_file(*text);
  if (!key) return std::unexpected(std::string(key_refusal));
  return Key(*key);
}

std::expected<void, std::string> Key::verify(std::string_view data,
                                             std::string_view signature_text) const {
  Blake2b512 hash;
  hash.update(data);
  return verify_prehashed(hash.finish(), signature_text);
}

std::expected<void, std::string> Key::verify_prehashed(const std::array<std::uint8_t, 64>& hash,
                                                       std::string_view signature_text) const {
  ensure_sodium();
  auto text = unwrap(signature_text);
  if (!text) return std::unexpected(std::string(not_a_signature));
  auto sig = decode_signature_file(*text);
  if (!sig) return std::unexpected(std::string(not_a_signature));
  // "ED" marks a signature over the BLAKE2b-512 digest. "Ed" signs the data itself, which a digest
  // cannot check, so it is refused like a signature that names another key id.
  const bool prehashed = sig->algorithm[0] == 'E' && sig->algorithm[1] == 'D';
  if (!prehashed || sig->key_id != key_.key_id) {
    return std::unexpected(std::string(does_not_verify));
  }
  if (crypto_sign_verify_detached(sig->signature.data(), hash.data(), hash.size(),
                                  key_.public_key.data()) != 0) {
    return std::unexpected(std::string(does_not_verify));
  }
  // The global signature covers the 64 raw signature bytes followed by the trusted comment, so a
  // changed comment fails even when the data verifies. The explicit length keeps zero bytes inside
  // the signature.
  std::string global_message(reinterpret_cast<const char*>(sig->signature.data()),
                             sig->signature.size());
  global_message += sig->trusted_comment;
  if (crypto_sign_verify_detached(sig->global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()),
                                  global_message.size(), key_.public_key.data()) != 0) {
    return std::unexpected(std::string(does_not_verify));
  }
  return {};
}

// Unkeyed, with a 64-byte output. BLAKE2b mixes the output length into its starting state, so this
// length and the size of `out` in finish must stay equal.
Blake2b512::Blake2b512() {
  ensure_sodium();
  crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_.data()), nullptr, 0,
                          64);
}

void Blake2b512::update(std::string_view bytes) {
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Ends the hash state, so it is called once, after the last update; other data needs a new object.
std::array<std::uint8_t, 64> Blake2b512::finish() {
  std::array<std::uint8_t, 64> out{};
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_.data()), out.data(),
                           out.size());
  return out;
}

}  // namespace api_app::update
