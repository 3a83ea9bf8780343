/*
 * Wraps libsodium and OpenSSL's libcrypto behind small functions on byte spans. libsodium provides
 * random bytes, wiping and XChaCha20-Poly1305; libcrypto provides ChaCha20-Poly1305, X25519, HKDF
 * and SHA-256. Failures come in two kinds: input that cannot be processed, such as a bad tag or an
 * unusable public key, gives an empty optional, while a library that cannot do its work throws.
 * The sealing functions append the tag to the ciphertext, and the opening ones expect it there.
 */
#include "api_crypto/primitives.hpp"

#include <cstring>
#include <memory>
#include <stdexcept>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

namespace api_crypto {
namespace {

// sodium_init is idempotent and thread-safe; the first use of libsodium waits for it.
void sodium_ready() {
  // A function-local static runs the lambda once, even with several threads arriving together. If
  // it throws, the static stays uninitialised and the next call tries again.
  static const bool ready = [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
    return true;
  }();
  (void)ready;
}

// These deleters let std::unique_ptr free libcrypto objects on every way out, including the throws
// from primitives_require.
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyContextFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct KdfFree {
  void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
};
struct KdfContextFree {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};

// libcrypto fails these only when it cannot allocate: that is no answer a caller can act on.
void primitives_require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// libcrypto takes lengths as int; every length here has been checked against kAeadLimit or is
// small, and the ones past INT_MAX go in pieces.
bool cipher_update(EVP_CIPHER_CTX* ctx, std::uint8_t* out, ByteView in) {
  std::size_t done = 0;
  while (done < in.size()) {
    // At most 2^30 bytes go in at a time, which fits an int. An input of 2.5 * 2^30 bytes takes
    // three calls, and the cipher state carries over between them.
    const int piece = static_cast<int>(std::min<std::size_t>(in.size() - done, 1 << 30));
    int written = 0;
    if (EVP_CipherUpdate(ctx, out ? out + done : nullptr, &written, in.data() + done, piece) != 1)
      return false;
    done += static_cast<std::size_t>(piece);
  }
  return true;
}

}  // namespace

// sodium_memzero is used because a plain memset on a buffer about to go out of scope may be
// removed by the optimiser.
void wipe(std::span<std::uint8_t> bytes) {
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}
void wipe(std::span<char> bytes) {
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

void random_bytes(std::span<std::uint8_t> out) {
  sodium_ready();
  // Filled from the system-seeded generator, so the bytes are fit for keys and nonces.
  randombytes_buf(out.data(), out.size());
}

std::optional<Bytes> xchacha20poly1305_seal(const Key32& key,
                                            std::span<const std::uint8_t, kXNonceSize> nonce,
                                            ByteView associated, ByteView plaintext) {
  if (plaintext.size() >= kAeadLimit) return std::nullopt;
  sodium_ready();
  // Room for the ciphertext, which is as long as the plaintext, and the tag right behind it. An
  // empty plaintext still yields a tag.
  Bytes out(plaintext.size() + kTagSize);
  unsigned long long written = 0;
  // The null argument is the secret nonce slot of libsodium's general AEAD interface, which this
  // construction does not use.
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &written, plaintext.data(),
                                                 plaintext.size(), associated.data(),
                                                 associated.size(), nullptr, nonce.data(),
                                                 key.data()) != 0) {
    return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::optional<Bytes> xchacha20poly1305_open(const Key32& key,
                                            std::span<const std::uint8_t, kXNonceSize> nonce,
                                            ByteView associated, ByteView sealed) {
  // The first test keeps the subtraction in the second from wrapping around: 10 bytes less the tag
  // would otherwise become a huge size.
  if (sealed.size() < kTagSize || sealed.size() - kTagSize >= kAeadLimit) return std::nullopt;
  sodium_ready();
  Bytes out(sealed.size() - kTagSize);
  unsigned long long written = 0;
  // The tag is verified before anything is decrypted. A wrong key, nonce or associated data and
  // altered bytes all end in the same empty result.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, sealed.data(),
                                                 sealed.size(), associated.data(),
                                                 associated.size(), nonce.data(),
                                                 key.data()) != 0) {
    return std::nullopt;
  }
  return out;
}

// The caller must not use a nonce twice with the same key; unlike the XChaCha variant, this 96-bit
// nonce is too short to be drawn at random without limit.
std::optional<Bytes> chacha20poly1305_seal(const Key32& key,
                                           std::span<const std::uint8_t, kNonceSize> nonce,
                                           ByteView associated, ByteView plaintext) {
  if (plaintext.size() >= kAeadLimit) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx(EVP_CIPHER_CTX_new());
  primitives_require(ctx != nullptr, "no memory for a cipher");
  Bytes out(plaintext.size() + kTagSize);
  int last = 0;
  // The order is fixed by the cipher interface: associated data before plaintext, and the tag can
  // be fetched only after the final step. The && chain stops at the first failure.
  const bool ok =
      EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()) == 1 &&
      cipher_update(ctx.get(), nullptr, associated) &&
      cipher_update(ctx.get(), out.data(), plaintext) &&
      EVP_EncryptFinal_ex(ctx.get(), out.data() + plaintext.size(), &last) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagSize),
                          out.data() + plaintext.size()) == 1;
  // The size was checked above, so a failure here is not about the caller's input and is thrown.
  primitives_require(ok, "ChaCha20-Poly1305 failed");
  return out;
}

std::optional<Bytes> chacha20poly1305_open(const Key32& key,
                                           std::span<const std::uint8_t, kNonceSize> nonce,
                                           ByteView associated, ByteView sealed) {
  if (sealed.size() < kTagSize || sealed.size() - kTagSize >= kAeadLimit) return std::nullopt;
  const std::size_t length = sealed.size() - kTagSize;
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx(EVP_CIPHER_CTX_new());
  primitives_require(ctx != nullptr, "no memory for a cipher");
  Bytes out(length);
  std::array<std::uint8_t, kTagSize> tag{};
  // The control call below takes a non-const pointer, so the tag is copied out of the caller's
  // read-only span.
  std::memcpy(tag.data(), sealed.data() + length, kTagSize);
  int last = 0;
  const bool started =
      EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()) == 1 &&
      cipher_update(ctx.get(), nullptr, associated) &&
      cipher_update(ctx.get(), out.data(), sealed.first(length)) &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagSize),
                          tag.data()) == 1;
  primitives_require(started, "ChaCha20-Poly1305 failed");
  // The final step compares the tag in constant time.
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + length, &last) != 1) {
    wipe(out);
    return std::nullopt;
  }
  return out;
}

// Computes the shared secret of a private scalar and a peer's public u-coordinate. Empty means the
// peer's key is unusable, for example of low order; callers turn that into KeyAgreement.
std::optional<Key32> x25519(const Key32& scalar, const Key32& u) {
  std::unique_ptr<EVP_PKEY, PkeyFree> own(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar.data(), scalar.size()));
  std::unique_ptr<EVP_PKEY, PkeyFree> peer(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u.data(), u.size()));
  primitives_require(own && peer, "no memory for an X25519 key");
  std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree> ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  primitives_require(ctx && EVP_PKEY_derive_init(ctx.get()) == 1, "X25519 could not start");
  if (EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1) return std::nullopt;
  Key32 shared{};
  // In and out: the room available going in, the bytes written coming out.
  std::size_t length = shared.size();
  // libcrypto refuses an all-zero result itself; the check below says so for any build.
  if (EVP_PKEY_derive(ctx.get(), shared.data(), &length) != 1 || length != shared.size()) {
    wipe(shared);
    return std::nullopt;
  }
  // OR-ing all the bytes leaves zero only if every byte is zero, and the loop takes the same path
  // wherever the first non-zero byte is. A zero secret would be the same for any scalar, so it
  // must not become a key.
  std::uint8_t any = 0;
  for (const std::uint8_t b : shared) any |= b;
  if (any == 0) return std::nullopt;
  return shared;
}

Key32 x25519_public(const Key32& scalar) {
  std::unique_ptr<EVP_PKEY, PkeyFree> own(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar.data(), scalar.size()));
  primitives_require(own != nullptr, "no memory for an X25519 key");
  Key32 out{};
  std::size_t length = out.size();
  primitives_require(EVP_PKEY_get_raw_public_key(own.get(), out.data(), &length) == 1 &&
                         length == out.size(),
                     "X25519 public key");
  return out;
}

// Fills out completely; its size chooses how many bytes are derived. With SHA-256 the limit is 255
// * 32 = 8160 bytes, and asking for more throws.
void hkdf_sha256(ByteView salt, ByteView ikm, ByteView info, std::span<std::uint8_t> out) {
  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  primitives_require(kdf != nullptr, "HKDF is not available");
  std::unique_ptr<EVP_KDF_CTX, KdfContextFree> ctx(EVP_KDF_CTX_new(kdf.get()));
  primitives_require(ctx != nullptr, "no memory for HKDF");
  char digest[] = "SHA256";
  // libcrypto's parameters take non-const pointers; it does not write through them.
  auto* salt_bytes = const_cast<std::uint8_t*>(salt.data());
  auto* ikm_bytes = const_cast<std::uint8_t*>(ikm.data());
  auto* info_bytes = const_cast<std::uint8_t*>(info.data());
  // An empty salt or info is left out: HKDF then uses its defaults (a salt of zeros, no info).
  OSSL_PARAM params[5];
  std::size_t count = 0;
  // A length of 0 makes the library measure the string itself.
  params[count++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[count++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ikm_bytes, ikm.size());
  if (!salt.empty())
    params[count++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt_bytes, salt.size());
  if (!info.empty())
    params[count++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info_bytes, info.size());
  params[count] = OSSL_PARAM_construct_end();
  primitives_require(EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) == 1,
                     "HKDF failed");
}

std::array<std::uint8_t, 32> sha256(ByteView data) {
  std::array<std::uint8_t, 32> out{};
  unsigned int length = 0;
  // One-shot hashing. SHA-256 produces exactly the 32 bytes out has room for.
  primitives_require(EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(),
                                nullptr) == 1,
                     "SHA-256 failed");
  return out;
}

}  // namespace api_crypto
