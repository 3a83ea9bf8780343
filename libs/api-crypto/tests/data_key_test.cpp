// Sealed values: their size, what opens them and what does not, the order of the checks, and the
// associated data that binds a value to its workspace, environment and variable.

#include "api_crypto/data_key.hpp"

#include <gtest/gtest.h>

#include "hex.hpp"

namespace QUENLADE_FILE_ID {

using namespace crypto_test;
namespace c = api_crypto;
using c::data_key::DataKey;
using c::data_key::SealContext;

// Workspace, environment and variable, in the order in which they enter the associated data.
const SealContext kPlace = {"0b5a6f0e-1c2d-4e3f-8a9b-0c1d2e3f4a5b",
                            "7d8e9f00-1112-4314-9516-171819202122", "api_token"};

TEST(SealedValue, RoundTripsAndHasItsFixedSize) {
  const DataKey key = DataKey::generate(3);
  // An empty value, plain ASCII and multi-byte text. Sizes are counted in bytes, so the last value
  // is 10 bytes although it shows 7 characters.
  for (const std::string_view value : {std::string_view(), std::string_view("s3cr3t"),
                                       std::string_view("naïve ✓")}) {
    auto sealed = key.encrypt(kPlace, value);
    ASSERT_TRUE(sealed);
    // 1 format byte, 4 version bytes, a 24-byte nonce and a 16-byte tag add up to 45.
    EXPECT_EQ(sealed->size(), 45 + value.size());
    EXPECT_EQ((*sealed)[0], 1);
    EXPECT_EQ(hex(c::ByteView(sealed->data() + 1, 4)), "00000003");
    auto opened = key.decrypt(kPlace, *sealed);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(*opened, value);
  }
  // A fresh nonce every time.
  EXPECT_NE(*key.encrypt(kPlace, "same"), *key.encrypt(kPlace, "same"));
}

TEST(SealedValue, RefusesInTheOrderOfItsChecks) {
  const DataKey key = DataKey::generate(4);
  const auto sealed = *key.encrypt(kPlace, "value");
  // Each call alters a fresh copy, so the cases do not build on one another.
  auto changed = [&](std::size_t at, std::uint8_t to) {
    auto copy = sealed;
    copy[at] = to;
    return copy;
  };
  struct Case {
    const char* name;
    c::Bytes sealed;
    // Null when checking the error type is enough, which saves repeating the long decryption
    // message.
    const char* message;
  };
  // Each of the first three cases is meant to trip one particular check. The 44 bytes are all 1,
  // so the format byte is valid and only the length, one short of 45, is wrong. With the value
  // "value" the ciphertext takes bytes 29 to 33 and the tag bytes 34 to 49, which places index 30
  // inside the ciphertext.
  const Case cases[] = {
      {"44 bytes", c::Bytes(44, 1), "not a valid secret value: it is too short"},
      {"format byte", changed(0, 2), "not a valid secret value: its format is unknown"},
      // Found 3, expected 4: the version check comes before the cipher.
      {"version byte", changed(4, 3), "the value is encrypted under data key version 3, not 4"},
      {"nonce byte", changed(5, sealed[5] ^ 0x80),
       "the value could not be decrypted: it was encrypted with another key or for another "
       "workspace, environment or variable, or it was altered"},
      {"ciphertext byte", changed(30, sealed[30] ^ 1), nullptr},
      {"tag byte", changed(sealed.size() - 1, sealed.back() ^ 1), nullptr},
  };
  for (const auto& k : cases) {
    auto opened = key.decrypt(kPlace, k.sealed);
    ASSERT_FALSE(opened) << k.name;
    if (k.message) {
      EXPECT_EQ(opened.error().message(), k.message) << k.name;
    } else {
      EXPECT_TRUE(opened.error().get_if<c::errors::Decrypt>()) << k.name;
    }
  }
  // Every byte from the nonce on is covered by the tag.
  for (std::size_t at = 5; at < sealed.size(); ++at) {
    auto opened = key.decrypt(kPlace, changed(at, sealed[at] ^ 0x01));
    ASSERT_FALSE(opened) << at;
    EXPECT_TRUE(opened.error().get_if<c::errors::Decrypt>()) << at;
  }
}

TEST(SealedValue, OpensOnlyForItsOwnPlaceAndKey) {
  const DataKey key = DataKey::generate(1);
  const auto sealed = *key.encrypt(kPlace, "value");
  struct Case {
    const char* name;
    SealContext context;
  };
  // Each context differs from kPlace in one way. In the boundary case the three fields joined
  // together are the same text as in kPlace; only the length prefixes tell them apart.
  const Case cases[] = {
      {"workspace", {"0b5a6f0e-1c2d-4e3f-8a9b-0c1d2e3f4a5c", kPlace[1], kPlace[2]}},
      {"environment", {kPlace[0], "7d8e9f00-1112-4314-9516-171819202123", kPlace[2]}},
      {"variable", {kPlace[0], kPlace[1], "api_token2"}},
      // The fields are length-prefixed: moving a byte across a boundary is another context.
      {"boundary", {kPlace[0], "7d8e9f00-1112-4314-9516-171819202122a", "pi_token"}},
  };
  for (const auto& k : cases) {
    auto opened = key.decrypt(k.context, sealed);
    ASSERT_FALSE(opened) << k.name;
    EXPECT_TRUE(opened.error().get_if<c::errors::Decrypt>()) << k.name;
  }
  // Generated with the same version number, so the version check passes and the refusal has to
  // come from the cipher.
  const DataKey other = DataKey::generate(1);
  EXPECT_TRUE(other.decrypt(kPlace, sealed).error().get_if<c::errors::Decrypt>());
}

TEST(SealedValue, AssociatedDataPrefixesEveryFieldWithItsLength) {
  const std::string_view ab_c[] = {"ab", "c"};
  const std::string_view a_bc[] = {"a", "bc"};
  const auto first = c::data_key::data_key_associated_data("L", 7, ab_c);
  EXPECT_NE(first, c::data_key::data_key_associated_data("L", 7, a_bc));
  // Read in order: the label "L", the number 7 in four bytes, then the length 2 with "ab" and the
  // length 1 with "c".
  EXPECT_EQ(hex(first), "4c" "00000007" "0000000000000002" "6162" "0000000000000001" "63");
  const auto sealed_ad = c::data_key::secret_label_associated_data(2, {"w", "e", "v"});
  // Pins the label's exact bytes. If it changed, values sealed earlier would no longer open.
  EXPECT_EQ(std::string(sealed_ad.begin(), sealed_ad.begin() + 16), "xltusgs-nwnpjl/5");
  // Each one-letter field takes 8 length bytes and 1 byte of text, so the whole is 16 + 4 + 27 =
  // 47 bytes.
  EXPECT_EQ(sealed_ad.size(), 16u + 4 + 3 * 9);
}

TEST(SealedValue, RefusesAPlaintextThatIsNotUtf8) {
  // Sealed by hand with the value's own format, so only the last check can refuse it.
  const DataKey key = DataKey::generate(9);
  // Any nonce would do, because decrypt reads it from the sealed bytes.
  std::array<std::uint8_t, 24> nonce{};
  const auto associated = c::data_key::secret_label_associated_data(9, kPlace);
  // encrypt does not check its text, but this case seals directly to control each part. 0xff
  // matches no UTF-8 lead byte pattern, so the check fails at the first byte.
  const c::Bytes bad = {0xff, 0xfe};
  auto body = *c::xchacha20poly1305_seal(key.bytes(), nonce, associated, bad);
  // Format 1 followed by version 9, most significant byte first. It has to match both the key's
  // version and the associated data, or an earlier check would refuse the value.
  c::Bytes sealed = {1, 0, 0, 0, 9};
  sealed.insert(sealed.end(), nonce.begin(), nonce.end());
  sealed.insert(sealed.end(), body.begin(), body.end());
  EXPECT_EQ(key.decrypt(kPlace, sealed).error().message(),
            "not a valid secret value: it is not UTF-8");
}

TEST(SealedValue, MovedFromKeyIsWiped) {
  DataKey key = DataKey::generate(1);
  // Copied before the move, so there is something to compare the new owner with.
  const c::Key32 bytes = key.bytes();
  DataKey taken = std::move(key);
  EXPECT_EQ(taken.bytes(), bytes);
  EXPECT_EQ(key.bytes(), c::Key32{});  // NOLINT(bugprone-use-after-move): the point of the test
}

}  // namespace QUENLADE_FILE_ID
