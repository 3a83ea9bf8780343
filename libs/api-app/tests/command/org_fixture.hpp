#pragma once
// A test with the stand-in organisation server and an App over a store of its own, for the
// commands that talk to the server: signing Ada in, scripting and configuring the server, and
// reading the requests it recorded.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_app/commands/account.hpp"
#include "org_server.hpp"
#include "store_app.hpp"

namespace command_test {

class OrgFixture : public ::testing::Test {
 protected:
  static constexpr std::string_view kAdaAccount = "6f1c2a3e-0000-4000-8000-000000000001";

  void SetUp() override {
    if (!api_engine::loopback::OrgServer::installed()) GTEST_SKIP() << "python3-aiohttp is not installed";
    server_.emplace(dir_);
    ASSERT_TRUE(server_->running()) << api_engine::loopback::read_file(dir_ / "org_server.log");
  }

  // Ada signed in on this App with a refresh token the server accepts.
  void sign_in() {
    namespace account = api_app::commands::account;
    using api_core::uuid::Uuid;
    const auto minted = nlohmann::json::parse(server_->control("POST", "/_control/refresh", "{}"));
    ASSERT_TRUE(store_.secrets->set(account::kRefreshKey, minted["refresh_token"].get<std::string>()));
    account::Account record;
    record.server = server_->url();
    record.signed_in = account::SignedIn{server_->url(), *Uuid::parse(kAdaAccount),
                                         *Uuid::parse(minted["device"].get<std::string>()),
                                         "ada@example.com", "Ada"};
    ASSERT_TRUE(store_.wait(account::save(app(), record)));
  }
  const api_app::App& app() { return *store_.app; }
  void config(const nlohmann::json& settings) { server_->control("POST", "/_control/config", settings.dump()); }
  void script(const nlohmann::json& answer) { server_->control("POST", "/_control/script", answer.dump()); }
  std::vector<nlohmann::json> requests(std::string_view method, std::string_view path) {
    std::vector<nlohmann::json> out;
    for (const auto& entry : nlohmann::json::parse(server_->control("GET", "/_control/log"))) {
      if (entry["method"] == method && entry["path"] == path) out.push_back(entry);
    }
    return out;
  }

  api_engine::loopback::TempDir dir_;
  std::optional<api_engine::loopback::OrgServer> server_;
  StoreApp store_;
};

}  // namespace command_test
