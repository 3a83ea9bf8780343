#include "api_desktop/updater.hpp"

#include <cstdio>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_core/base64.hpp"

namespace QUENLADE_FILE_ID {

// What `key` wrote to its diagnostics stream.
struct Captured {
  std::optional<api_app::update::Key> key;
  std::string written;
};

Captured key_of(const nlohmann::json& plugins) {
  std::unique_ptr<FILE, decltype(&std::fclose)> file(std::tmpfile(), &std::fclose);
  Captured out{api_desktop::updater::key(plugins, file.get()), {}};
  std::rewind(file.get());
  char buffer[512];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) out.written.append(buffer, n);
  return out;
}

TEST(UpdaterKey, MissingSectionOrKeyIsSilent) {
  for (const nlohmann::json& plugins :
       {nlohmann::json(nullptr), nlohmann::json::object(), nlohmann::json{{"updater", 3}},
        nlohmann::json{{"updater", {{"requireSignedVersion", true}}}},
        nlohmann::json{{"updater", {{"pubkey", 5}}}}}) {
    auto got = key_of(plugins);
    EXPECT_FALSE(got.key) << plugins.dump();
    EXPECT_EQ(got.written, "") << plugins.dump();
  }
}

TEST(UpdaterKey, InvalidKeyWritesOneLineAndGivesNone) {
  auto got = key_of({{"updater", {{"pubkey", "bm90IGEga2V5"}}}});
  EXPECT_FALSE(got.key);
  EXPECT_EQ(got.written, "quenlade: updates are off: The update key is not a minisign public key.\n");
}

TEST(UpdaterKey, ValidKeyIsTaken) {
  const std::string file = "untrusted comment: minisign public key 0102030405060708\n" +
                           api_core::base64::encode(std::string("Ed") + std::string(40, 'k')) +
                           "\n";
  auto got = key_of({{"updater", {{"pubkey", api_core::base64::encode(file)}}}});
  EXPECT_TRUE(got.key);
  EXPECT_EQ(got.written, "");
}

}  // namespace
