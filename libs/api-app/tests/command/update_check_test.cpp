// update_check against a Python update server of manifests signed by the minisign tool: an offer
// kept and answered, withdrawn by a later check that offers nothing, left alone by one that
// fails, and never made from a manifest whose signature or channel is wrong.

#include <fstream>

#include <gtest/gtest.h>

#include "../update/minisign_keys.hpp"
#include "api_app/update/updates.hpp"
#include "python_servers.hpp"
#include "store_app.hpp"

namespace QUENLADE_FILE_ID {

using command_test::StoreApp;
using command_test::wire;
using json = nlohmann::json;
namespace loopback = api_engine::loopback;

class UpdateCheck : public minisign_test::MinisignKeys {
 protected:
  void publish(const std::string& channel, const std::string& manifest, const std::string& signature) {
    std::ofstream(site_ / (channel + ".json"), std::ios::binary) << manifest;
    std::ofstream(site_ / (channel + ".json.sig"), std::ios::binary) << signature;
  }
  static std::string manifest(const std::string& channel, int rollout) {
    return json{{"version", "1.3.0"},
                {"notes", "Faster sends"},
                {"pub_date", "2026-12-14T08:20:33.5Z"},
                {"channel", channel},
                {"rollout", rollout},
                {"platforms", {{"linux-x86_64", {{"url", "https://dl.example.test/q.tar.gz"}, {"signature", "c2ln"}}}}}}
        .dump();
  }

  loopback::TempDir dir_site_;
  std::filesystem::path site_ = dir_site_ / "site";
};

TEST_F(UpdateCheck, KeepsTheOfferOfTheLastCheckThatGotThatFar) {
  std::filesystem::create_directories(site_);
  loopback::UpdateServer server(dir_site_, site_);
  ASSERT_TRUE(server.running());
  StoreApp s;
  EXPECT_EQ(s.ok("update_check"), nullptr);  // no update server: nothing is fetched
  EXPECT_EQ(server.log(), "");
  auto key = api_app::update::Key::create(configured("a"));
  ASSERT_TRUE(key.has_value());
  s.app->updates = std::make_shared<api_app::update::Updates>(
      api_app::update::Source{server.base() + "/", *key});
  EXPECT_EQ(s.ok("update_get")["configured"], true);

  const std::string offered = manifest("stable", 100);
  publish("stable", offered, sign("a", offered));
  EXPECT_EQ(command_test::answer(*s.app, "update_check")->text(),
            R"({"version":"1.3.0","notes":"Faster sends","published":"2026-12-14T08:20:33.5Z"})");
  ASSERT_TRUE(s.app->updates->offered().has_value());
  EXPECT_EQ(s.app->updates->offered()->manifest, json::parse(offered));

  const std::string not_signed = wire(
      "engine", "Couldn't check for updates. The update information isn't signed by Quenlade. Try "
                "again later.");
  // Signed by another key, or for the other channel: refused, and the kept offer stays.
  publish("stable", offered, sign("b", offered));
  EXPECT_EQ(s.fails("update_check"), not_signed);
  const std::string beta = manifest("beta", 100);
  publish("stable", beta, sign("a", beta));
  EXPECT_EQ(s.fails("update_check"), not_signed);
  std::filesystem::remove(site_ / "stable.json.sig");
  EXPECT_EQ(s.fails("update_check"),
            wire("engine", "Couldn't check for updates. The update server answered with status "
                           "404. Try again later."));
  EXPECT_TRUE(s.app->updates->offered().has_value());

  const std::string nobody = manifest("stable", 0);
  publish("stable", nobody, sign("a", nobody));
  EXPECT_EQ(s.ok("update_check"), nullptr);
  EXPECT_FALSE(s.app->updates->offered().has_value());
}

}  // namespace QUENLADE_FILE_ID
