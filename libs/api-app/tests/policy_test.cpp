#include "api_app/policy.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace QUENLADE_FILE_ID {

using api_app::policy::Policy;
using api_app::policy::UpdateChannel;
using Keys = std::map<std::string, nlohmann::json>;

TEST(PolicyFromKeys, EmptyMapAndUnknownKeysGiveTheUnmanagedPolicy) {
  EXPECT_EQ(Policy::from_keys({}), Policy{});
  EXPECT_EQ(Policy::from_keys({{"ExportX", false}, {"export", 3}}), Policy{});
  const Policy unmanaged;
  EXPECT_FALSE(unmanaged.server_url);
  EXPECT_FALSE(unmanaged.require_sso);
  EXPECT_TRUE(unmanaged.local_workspaces);
  EXPECT_TRUE(unmanaged.export_allowed);
  EXPECT_FALSE(unmanaged.crash_reports || unmanaged.usage_reports ||
               unmanaged.automatic_update_checks || unmanaged.update_channel);
}

TEST(PolicyFromKeys, ReadsEveryKnownKey) {
  const Keys keys{{"ServerUrl", " https://api.acme.test/ "}, {"UpdateChannel", "beta"},
                  {"RequireSso", true},  {"LocalWorkspaces", false},
                  {"Export", false},     {"CrashReports", false},
                  {"UsageReports", true}, {"AutomaticUpdateChecks", false}};
  auto policy = Policy::from_keys(keys);
  ASSERT_TRUE(policy) << policy.error();
  EXPECT_EQ(policy->server_url, "https://api.acme.test");
  EXPECT_EQ(policy->update_channel, UpdateChannel::beta);
  EXPECT_TRUE(policy->require_sso);
  EXPECT_FALSE(policy->local_workspaces);
  EXPECT_FALSE(policy->export_allowed);
  EXPECT_EQ(policy->crash_reports, false);
  EXPECT_EQ(policy->usage_reports, true);
  EXPECT_EQ(policy->automatic_update_checks, false);
}

TEST(PolicyFromKeys, ServerUrlWithAndWithoutTrailingSlashesIsTheSame) {
  for (const char* text : {"https://acme.test/base", "https://acme.test/base/",
                           "https://acme.test/base///"}) {
    auto policy = Policy::from_keys({{"ServerUrl", text}});
    ASSERT_TRUE(policy) << text;
    EXPECT_EQ(policy->server_url, "https://acme.test/base") << text;
  }
  auto local = Policy::from_keys({{"ServerUrl", "http://127.0.0.1:8080/"}});
  ASSERT_TRUE(local);
  EXPECT_EQ(local->server_url, "http://127.0.0.1:8080");
}

TEST(PolicyFromKeys, RefusesWithTheFirstProblemInKeyOrder) {
  const std::string server_text =
      "ServerUrl must be an https:// address, such as https://quenlade.example.org";
  struct Case {
    Keys keys;
    std::string message;
  };
  const Case cases[] = {
      {{{"ServerUrl", 5}}, "ServerUrl must be text"},
      {{{"ServerUrl", "http://acme.test"}}, server_text},
      {{{"ServerUrl", "ftp://acme.test"}}, server_text},
      {{{"ServerUrl", "not a url"}}, server_text},
      {{{"ServerUrl", "https://user:pw@acme.test"}}, server_text},
      {{{"ServerUrl", "http://acme.test"}, {"UpdateChannel", "nightly"}}, server_text},
      {{{"UpdateChannel", "Beta"}}, "UpdateChannel must be stable or beta"},
      {{{"UpdateChannel", true}}, "UpdateChannel must be text"},
      {{{"Export", 0}}, "Export must be true or false (a DWORD in the registry)"},
      {{{"Export", nullptr}}, "Export must be true or false (a DWORD in the registry)"},
      {{{"RequireSso", "true"}}, "RequireSso must be true or false (a DWORD in the registry)"},
      {{{"AutomaticUpdateChecks", 1}, {"CrashReports", "no"}},
       "CrashReports must be true or false (a DWORD in the registry)"},
      {{{"UsageReports", 1}},
       "UsageReports must be true or false (a DWORD in the registry)"},
  };
  for (const Case& c : cases) {
    auto policy = Policy::from_keys(c.keys);
    ASSERT_FALSE(policy) << nlohmann::json(c.keys).dump();
    EXPECT_EQ(policy.error(), c.message) << nlohmann::json(c.keys).dump();
  }
}

}  // namespace
