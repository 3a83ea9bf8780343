// The primitives against the published vectors: X25519 (RFC 7748 sections 5.2 and 6.1),
// HKDF-SHA256 (RFC 5869 cases 1 and 3), ChaCha20-Poly1305 (RFC 8439 section 2.8.2) and
// XChaCha20-Poly1305 (the CFRG draft's AEAD example).

#include <gtest/gtest.h>

#include "api_crypto/primitives.hpp"
#include "hex.hpp"

namespace QUENLADE_FILE_ID {

using namespace crypto_test;
namespace c = api_crypto;

// Checks the bare function first, then a whole key agreement built from it. The scalars are given
// unclamped: the first byte a5 has to act as a0 and the last byte c4 as 44, so the results match
// only if the function clamps them itself.
TEST(CryptoVectors, X25519MatchesRfc7748) {
  struct Case {
    const char* scalar;
    const char* u;
    const char* out;
  };
  // The second u ends in the byte 93, whose top bit is set. X25519 must ignore that bit, so this
  // case fails if it is taken as part of the number.
  const Case cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const auto& k : cases) {
    auto out = c::x25519(key32(k.scalar), key32(k.u));
    // Stops the test on a refused input, because the next line dereferences the result.
    ASSERT_TRUE(out.has_value()) << k.scalar;
    EXPECT_EQ(hex(*out), k.out);
  }

  const auto alice = key32("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const auto bob = key32("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  // The public key is the scalar multiplied with the base point 9, so these two checks cover the
  // fixed-base call apart from the general one.
  EXPECT_EQ(hex(c::x25519_public(alice)),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex(c::x25519_public(bob)),
            "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  // Both directions must reach the same secret, each side using its own scalar and the other's
  // public key.
  EXPECT_EQ(hex(*c::x25519(alice, c::x25519_public(bob))), shared);
  EXPECT_EQ(hex(*c::x25519(bob, c::x25519_public(alice))), shared);
}

// Clamping makes every scalar a multiple of 8, so a point whose order divides 8 always ends at
// zero, whatever the scalar. Such a shared secret would not depend on the private key, and the
// function answers none instead of returning it.
TEST(CryptoVectors, X25519RefusesPointsOfLowOrder) {
  const auto scalar = key32("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
  // 0 and 1, and a point of order 8: every result is zero.
  for (const char* u : {"0000000000000000000000000000000000000000000000000000000000000000",
                        "0100000000000000000000000000000000000000000000000000000000000000",
                        "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"}) {
    EXPECT_FALSE(c::x25519(scalar, key32(u)).has_value()) << u;
  }
}

TEST(CryptoVectors, HkdfSha256MatchesRfc5869) {
  struct Case {
    c::Bytes salt;
    c::Bytes info;
    const char* okm;
  };
  // The first case has a 13-byte salt and a 10-byte info. The second has neither, and HKDF then
  // takes 32 zero bytes as the salt.
  const Case cases[] = {
      {unhex("000102030405060708090a0b0c"), unhex("f0f1f2f3f4f5f6f7f8f9"),
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {{}, {},
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  // Both cases share this input keying material, 22 bytes of 0x0b.
  const c::Bytes ikm(22, 0x0b);
  for (const auto& k : cases) {
    // The size of the buffer sets how much is derived. 42 bytes take one full SHA-256 block of 32
    // and the first 10 bytes of a second, so chaining and truncation are both exercised.
    c::Bytes okm(42);
    c::hkdf_sha256(k.salt, ikm, k.info, okm);
    EXPECT_EQ(hex(okm), k.okm);
  }
}

// The 114 bytes fill neither a 64-byte cipher block nor a 16-byte Poly1305 block evenly, so
// partial blocks and padding are covered in both AEAD tests.
constexpr std::string_view kSunscreen =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
    "sunscreen would be it.";

TEST(CryptoVectors, ChaCha20Poly1305MatchesRfc8439) {
  const auto key = key32("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  const auto nonce = unhex("070000004041424344454647");
  const auto aad = unhex("50515253c0c1c2c3c4c5c6c7");
  // The first three pieces are the 114 bytes of ciphertext and the last is the 16-byte tag, which
  // the sealed result carries at its end.
  const std::string expected =
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da"
      "92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585"
      "808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116"
      "1ae10b594f09e26a7e902ecbd0600691";
  // The span has a fixed length of 12 and only views `nonce`, which therefore has to hold 12 bytes
  // and outlive it.
  const std::span<const std::uint8_t, 12> n(nonce.data(), 12);
  auto sealed = c::chacha20poly1305_seal(key, n, aad, view(kSunscreen));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(hex(*sealed), expected);
  auto opened = c::chacha20poly1305_open(key, n, aad, *sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(opened->begin(), opened->end()), kSunscreen);
  (*sealed)[0] ^= 1;
  // One flipped bit turns the first ciphertext byte from d3 into d2. The tag no longer fits, and
  // opening must give nothing rather than altered text.
  EXPECT_FALSE(c::chacha20poly1305_open(key, n, aad, *sealed));
}

// Key, associated data and text are those of the ChaCha20-Poly1305 test, but the nonce has 24
// bytes. The first 16 derive a subkey through HChaCha20 and the last 8 go into the inner nonce, so
// the output differs entirely.
TEST(CryptoVectors, XChaCha20Poly1305MatchesTheDraftExample) {
  const auto key = key32("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  const auto nonce = unhex("404142434445464748494a4b4c4d4e4f5051525354555657");
  const auto aad = unhex("50515253c0c1c2c3c4c5c6c7");
  const std::string expected =
      "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4e"
      "da7e39ae64c6708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2"
      "383565d3fff921f9664c97637da9768812f615c68b13b52e"
      "c0875924c1c7987947deafd8780acf49";
  const std::span<const std::uint8_t, 24> n(nonce.data(), 24);
  auto sealed = c::xchacha20poly1305_seal(key, n, aad, view(kSunscreen));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(hex(*sealed), expected);
  auto opened = c::xchacha20poly1305_open(key, n, aad, *sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(opened->begin(), opened->end()), kSunscreen);
  // Any other associated data, or a sealed text shorter than the tag, does not open.
  EXPECT_FALSE(c::xchacha20poly1305_open(key, n, unhex("50"), *sealed));
  // 15 bytes are one short of a tag. The length has to be checked before 16 is subtracted from it,
  // since an unsigned size would wrap to a huge number.
  EXPECT_FALSE(c::xchacha20poly1305_open(key, n, aad, c::ByteView(sealed->data(), 15)));
}

// The three bytes fit in a single padded block, so this checks the digest and its byte order, not
// the chaining of blocks.
TEST(CryptoVectors, Sha256OfAbc) {
  EXPECT_EQ(hex(c::sha256(view("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace QUENLADE_FILE_ID
