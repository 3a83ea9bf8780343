/*
 * Checks how an update key is built from its configured text and how it judges signatures, using
 * key pairs and signatures from the MinisignKeys fixture. The configured key and the signature are
 * each Base64 around a whole minisign text, so tampering means decoding, editing and encoding
 * again. Two refusals are kept apart: text that is not a minisign signature, and a signature that
 * doesn't fit the key and bytes.
 */
#include "api_app/update/key.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "api_core/base64.hpp"
#include "minisign_keys.hpp"

namespace QUENLADE_FILE_ID {

namespace fs = std::filesystem;
using api_app::update::Key;
using minisign_test::MinisignKeys;
using minisign_test::read_file;
using minisign_test::write_file;

TEST_F(MinisignKeys, ConfiguredKeyDecodesWithWhiteSpaceAround) {
  auto key = Key::create("  \n" + configured("a") + "\n");
  ASSERT_TRUE(key) << key.error();
  auto direct = api_app::update::decode_public_key_file(read_file(dir_ / "a.pub"));
  ASSERT_TRUE(direct);
  EXPECT_EQ(key->public_key(), *direct);
}

TEST_F(MinisignKeys, VerifiesOnlyTheSignedBytesUnderTheSigningKey) {
  auto a = Key::create(configured("a"));
  auto b = Key::create(configured("b"));
  ASSERT_TRUE(a && b);
  const std::string manifest = R"({"version":"1.2.0"})";
  const std::string signature = sign("a", manifest);
  EXPECT_TRUE(a->verify(manifest, signature));
  EXPECT_TRUE(a->verify(manifest, "\n " + signature + " \n"));

  const std::string does_not_verify = "the signature does not verify under the update key";
  EXPECT_EQ(a->verify(manifest + "\n", signature).error(), does_not_verify);
  EXPECT_EQ(b->verify(manifest, signature).error(), does_not_verify);
  // The legacy kind, made with the right key over the right bytes, gets the same reason as a wrong
  // key.
  EXPECT_EQ(a->verify(manifest, sign("a", manifest, true)).error(), does_not_verify);
}

// The global signature covers the trusted comment as well as the file signature. Turning file:data
// into File:data leaves the payload's own signature intact, so the refusal has to come from
// checking the global one.
TEST_F(MinisignKeys, AlteredTrustedCommentBreaksTheGlobalSignature) {
  auto a = Key::create(configured("a"));
  ASSERT_TRUE(a);
  const std::string data = "payload";
  auto text = api_core::base64::decode(sign("a", data));
  ASSERT_TRUE(text);
  const std::size_t at = text->find("file:data");
  ASSERT_NE(at, std::string::npos);
  (*text)[at] = 'F';
  EXPECT_EQ(a->verify(data, api_core::base64::encode(*text)).error(),
            "the signature does not verify under the update key");
}

TEST_F(MinisignKeys, SignatureThatIsNotBase64OfAMinisignSignatureIsRefused) {
  auto a = Key::create(configured("a"));
  ASSERT_TRUE(a);
  const std::string data = "payload";
  const std::string good = sign("a", data);
  auto plain = api_core::base64::decode(good);
  ASSERT_TRUE(plain);
  const std::string not_a_signature = "the signature is not a minisign signature";
  // The half-length text still decodes as Base64, so its refusal depends on noticing the missing
  // lines.
  for (const std::string& text :
       {*plain, std::string("!!!"), api_core::base64::encode("\xff\xfe"),
        api_core::base64::encode(plain->substr(0, plain->size() / 2)), std::string()}) {
    EXPECT_EQ(a->verify(data, text).error(), not_a_signature);
  }
}

TEST(UpdateKey, RefusesWhatIsNotBase64OfAMinisignPublicKey) {
  // A minisign public key is 42 bytes: the algorithm Ed, an eight-byte key id and 32 key bytes.
  // The refused variants below include Xy for Ed and 41 bytes for 42.
  const std::string key_line = api_core::base64::encode(std::string("Ed") + std::string(40, 'k'));
  const std::string good = "untrusted comment: minisign public key\n" + key_line + "\n";
  ASSERT_TRUE(Key::create(api_core::base64::encode(good)));
  const std::string refusal = "The update key is not a minisign public key.";
  for (const std::string& text : {
           std::string(),
           good,  // the file itself rather than its Base64
           api_core::base64::encode("untrusted comment: x\n"),
           api_core::base64::encode("comment: x\n" + key_line),
           api_core::base64::encode("untrusted comment: x\n" +
                                    api_core::base64::encode(std::string("Xy") +
                                                             std::string(40, 'k'))),
           api_core::base64::encode("untrusted comment: x\n" +
                                    api_core::base64::encode(std::string(41, 'k'))),
           api_core::base64::encode("untrusted comment: \xff\n" + key_line),
       }) {
    auto key = Key::create(text);
    ASSERT_FALSE(key) << text;
    EXPECT_EQ(key.error(), refusal);
  }
}

}  // namespace
