// Key pairs: wrapping a data key for one and opening it, what a wrapped key refuses, and the
// recovery key text in every form a person may type it back.

#include "api_crypto/key_pair.hpp"

#include <gtest/gtest.h>

#include "hex.hpp"

namespace QUENLADE_FILE_ID {

using namespace crypto_test;
namespace c = api_crypto;
using c::data_key::DataKey;
using c::key_pair::KeyPair;

constexpr std::string_view kWorkspace = "0b5a6f0e-1c2d-4e3f-8a9b-0c1d2e3f4a5b";

// Begins with a wrap that opens, then changes one thing at a time so that each refusal has a
// single cause.
TEST(WrappedKey, OpensOnlyForItsKeyPairWorkspaceAndVersion) {
  const KeyPair device = KeyPair::generate();
  const DataKey key = DataKey::generate(5);
  auto wrapped = key.wrap_for(kWorkspace, device.public_key());
  ASSERT_TRUE(wrapped);
  // 1 format byte, the 32-byte ephemeral public key, the 32-byte data key and a 16-byte tag.
  EXPECT_EQ(wrapped->size(), 81u);
  EXPECT_EQ((*wrapped)[0], 1);
  // Wrapping the same key twice differs because each call draws its own ephemeral key.
  EXPECT_NE(*wrapped, *key.wrap_for(kWorkspace, device.public_key()));

  auto opened = device.unwrap_data_key(kWorkspace, 5, *wrapped);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->bytes(), key.bytes());
  EXPECT_EQ(opened->version(), 5u);

  auto flipped = *wrapped;
  // The sealed data key starts at byte 33, so byte 40 is ciphertext. The key agreement still
  // succeeds and the tag is what fails.
  flipped[40] ^= 1;
  auto with_format = *wrapped;
  with_format[0] = 2;
  struct Case {
    const char* name;
    // A pointer, so that most cases can share one device and a single case can name another.
    const KeyPair* pair;
    std::string_view context;
    std::uint32_t version;
    c::Bytes wrapped;
    const char* message;
  };
  const KeyPair other = KeyPair::generate();
  const char* unwrap =
      "the data key could not be unwrapped: it was wrapped for another device, workspace or key "
      "version, or it was altered";
  // The first four cases share one message: from the tag alone the code cannot tell which of the
  // inputs was wrong. The last three are stopped by the length and format checks, before any key
  // agreement.
  const Case cases[] = {
      {"other workspace", &device, "0b5a6f0e-1c2d-4e3f-8a9b-0c1d2e3f4a5c", 5, *wrapped, unwrap},
      {"other version", &device, kWorkspace, 6, *wrapped, unwrap},
      {"other device", &other, kWorkspace, 5, *wrapped, unwrap},
      {"altered", &device, kWorkspace, 5, flipped, unwrap},
      {"80 bytes", &device, kWorkspace, 5, c::Bytes(wrapped->begin(), wrapped->end() - 1),
       "not a valid wrapped data key: it is the wrong length"},
      {"82 bytes", &device, kWorkspace, 5, [&] { auto w = *wrapped; w.push_back(0); return w; }(),
       "not a valid wrapped data key: it is the wrong length"},
      {"format", &device, kWorkspace, 5, with_format,
       "not a valid wrapped data key: its format is unknown"},
  };
  for (const auto& k : cases) {
    auto result = k.pair->unwrap_data_key(k.context, k.version, k.wrapped);
    ASSERT_FALSE(result) << k.name;
    EXPECT_EQ(result.error().message(), k.message) << k.name;
  }
}

TEST(WrappedKey, RefusesARecipientOfLowOrder) {
  const DataKey key = DataKey::generate(1);
  // With a low-order public key the shared secret is zero whatever the ephemeral scalar is. x25519
  // returns empty for that and wrap_for reports it.
  auto wrapped = key.wrap_for(kWorkspace, c::Key32{});
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error().message(), "the public key cannot be used for key agreement");
  // An ephemeral key of low order inside a wrapped form is refused the same way.
  const KeyPair device = KeyPair::generate();
  // The right length and format byte carry this past the first two checks, so the refusal comes
  // from the key agreement.
  c::Bytes forged(81, 0);
  forged[0] = 1;
  EXPECT_TRUE(device.unwrap_data_key(kWorkspace, 1, forged).error().get_if<c::errors::KeyAgreement>());
}

// Storing the secret is enough to restore the pair, since the public key is computed from it.
TEST(KeyPairs, AreDeterminedByTheirSecret) {
  const KeyPair first = KeyPair::generate();
  const KeyPair again = KeyPair::from_secret(first.secret());
  EXPECT_EQ(again.public_key(), first.public_key());
  EXPECT_EQ(first.public_key(), c::x25519_public(first.secret()));
}

TEST(RecoveryKey, IsSixtyNineCharactersInGroupsOfFour) {
  // Several random keys, because a mistake in the bit packing could go unnoticed with one.
  for (int i = 0; i < 16; ++i) {
    const KeyPair pair = KeyPair::generate();
    const std::string text = pair.to_recovery_key();
    ASSERT_EQ(text.size(), 69u);
    for (std::size_t at = 0; at < text.size(); ++at) {
      // Four symbols and a dash repeat every five characters, so the dashes sit at 4, 9, 14 and so
      // on up to 64.
      if (at % 5 == 4) {
        EXPECT_EQ(text[at], '-') << text;
      } else {
        EXPECT_NE(std::string_view("0123456789ABCDEFGHJKMNPQRSTVWXYZ").find(text[at]),
                  std::string_view::npos)
            << text;
      }
    }
    auto back = KeyPair::from_recovery_key(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->secret(), pair.secret());
    EXPECT_EQ(back->public_key(), pair.public_key());
  }
}

// A known secret and its text: the bits go most significant first, the check bytes last.
constexpr std::string_view kKnownSecret =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

TEST(RecoveryKey, ReadsEveryWayAPersonMayTypeIt) {
  const KeyPair pair = KeyPair::from_secret(key32(kKnownSecret));
  const std::string text = pair.to_recovery_key();
  // The first five secret bytes, 00 01 02 03 04, regroup into the 5-bit values 0, 0, 0, 16, 4, 0,
  // 24, 4. Fixing the text guards the format of keys people have already written down, which a
  // round trip alone would not.
  EXPECT_EQ(text.substr(0, 9), "000G-40R4");

  std::string lower;
  std::string bare;
  std::string lookalikes;
  for (const char ch : text) {
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
    if (ch != '-') bare.push_back(ch);
    // Swaps in the capital letter O for zero and a small letter l for one, as someone copying by
    // hand might.
    lookalikes.push_back(ch == '0' ? 'O' : ch == '1' ? 'l' : ch);
  }
  std::string spaced = text;
  for (auto& ch : spaced) {
    if (ch == '-') ch = ' ';
  }
  // Index 19 is a separator position. One space there becomes a newline, a tab, a no-break space
  // and an ideographic space, which covers runs of separators and ones outside ASCII.
  spaced.replace(19, 1, "\n\t\u00a0\u3000");
  const std::string inputs[] = {text, lower, bare, lookalikes, spaced, "  " + text + "\r\n"};
  for (const auto& input : inputs) {
    auto back = KeyPair::from_recovery_key(input);
    ASSERT_TRUE(back) << input << ": " << back.error().message();
    EXPECT_EQ(back->secret(), pair.secret()) << input;
  }
}

TEST(RecoveryKey, TellsTheKindOfMistake) {
  const std::string text = KeyPair::from_secret(key32(kKnownSecret)).to_recovery_key();
  std::string typo = text;
  // Picks a symbol that is sure to differ and is in the alphabet. The last symbol holds the low
  // five bits of the final check byte, so the secret decodes unchanged and the digest comparison
  // is what fails.
  typo.back() = typo.back() == 'Z' ? 'Y' : 'Z';
  std::string short_by_one = text;
  // The text ends in a symbol, not a dash, so this leaves 55 symbols.
  short_by_one.pop_back();
  struct Case {
    std::string input;
    const char* message;
  };
  // The cases follow the order of the checks in reverse: the digest, then the count, then single
  // characters. The last one feeds a byte that is not UTF-8, which is read as U+FFFD and shown as
  // its three-byte encoding.
  const Case cases[] = {
      {typo, "the recovery key has a typo: its last characters do not match the rest"},
      {short_by_one, "a recovery key has 56 letters and digits; this one has 55"},
      {text + "7", "a recovery key has 56 letters and digits; this one has 57"},
      {"", "a recovery key has 56 letters and digits; this one has 0"},
      // A wrong character is told even when symbols are missing too.
      {"ABCU", "'U' is not a character a recovery key uses"},
      {text.substr(0, 10) + "'", "'\\'' is not a character a recovery key uses"},
      {"\\", "'\\\\' is not a character a recovery key uses"},
      {"é", "'é' is not a character a recovery key uses"},
      {std::string("AB\x07"), "'\\u{7}' is not a character a recovery key uses"},
      {std::string("A\xff"), "'\xef\xbf\xbd' is not a character a recovery key uses"},
  };
  for (const auto& k : cases) {
    auto back = KeyPair::from_recovery_key(k.input);
    ASSERT_FALSE(back) << k.input;
    EXPECT_EQ(back.error().message(), k.message) << k.input;
  }
}

}  // namespace QUENLADE_FILE_ID
