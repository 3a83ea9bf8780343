#include "api_app/update/key.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "api_core/base64.hpp"

namespace QUENLADE_FILE_ID {

namespace fs = std::filesystem;
using api_app::update::Key;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A key pair made by the minisign tool in a folder of its own, and signatures made with it.
class MinisignKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/minisign")) GTEST_SKIP() << "minisign is not installed";
    dir_ = fs::temp_directory_path() /
           ("minisign-" + std::to_string(std::random_device{}()) + "-" +
            std::to_string(::getpid()));
    fs::create_directories(dir_);
    generate("a");
    generate("b");
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  void generate(const std::string& name) {
    const std::string command = "/usr/bin/minisign -G -W -f -p '" + (dir_ / (name + ".pub")).string() +
                                "' -s '" + (dir_ / (name + ".key")).string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  // The configured form of a key: Base64 of the public-key file.
  std::string configured(const std::string& name) const {
    return api_core::base64::encode(read_file(dir_ / (name + ".pub")));
  }

  // The Base64 form of a signature of `data` with key `name`; `legacy` makes the older kind.
  std::string sign(const std::string& name, std::string_view data, bool legacy = false) {
    const fs::path file = dir_ / "data";
    write_file(file, data);
    const std::string command = std::string("/usr/bin/minisign -S ") + (legacy ? "-l " : "") +
                                "-s '" + (dir_ / (name + ".key")).string() + "' -m '" +
                                file.string() + "' -t 'file:data' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return api_core::base64::encode(read_file(fs::path(file.string() + ".minisig")));
  }

  fs::path dir_;
};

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
  EXPECT_EQ(a->verify(manifest, sign("a", manifest, true)).error(), does_not_verify);
}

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
  for (const std::string& text :
       {*plain, std::string("!!!"), api_core::base64::encode("\xff\xfe"),
        api_core::base64::encode(plain->substr(0, plain->size() / 2)), std::string()}) {
    EXPECT_EQ(a->verify(data, text).error(), not_a_signature);
  }
}

TEST(UpdateKey, RefusesWhatIsNotBase64OfAMinisignPublicKey) {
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
