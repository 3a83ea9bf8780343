// The Globals environment, OAuth token storage and the lookups other commands share, through the
// command entry where a command exists.

#include <gtest/gtest.h>

#include "api_app/commands/collections.hpp"
#include "api_app/commands/environments.hpp"
#include "api_app/commands/history.hpp"
#include "api_app/commands/oauth.hpp"
#include "api_app/storage.hpp"
#include "store_app.hpp"

namespace QUENLADE_FILE_ID {

namespace oauth = api_app::commands::oauth;
using api_app::error::CommandErrorKind;
using api_core::model::auth::AuthConfig;
using api_core::uuid::Uuid;
using command_test::StoreApp;
using command_test::wire;

const Uuid kId = *Uuid::parse("3f2c1b6e-2d4a-4c8e-9b1f-6a7d5e4c3b2a");

TEST(SharedHelpers, NotFoundAndTheNameRule) {
  const auto missing = api_app::commands::collections::not_found("The collection");
  EXPECT_EQ(missing.wire(), wire("not_found", "The collection does not exist."));
  struct Case {
    const char* given;
    const char* kept;  // nullptr: refused
  };
  const Case cases[] = {
      {"Orders", "Orders"}, {"  Orders\t", "Orders"}, {"\u00a0Caf\u00e9\u3000", "Caf\u00e9"},
      {"", nullptr},        {" \t\n", nullptr},       {"\u2003", nullptr},
  };
  for (const Case& c : cases) {
    auto name = api_app::commands::collections::valid_name(c.given);
    if (c.kept == nullptr) {
      ASSERT_FALSE(name.has_value()) << c.given;
      EXPECT_EQ(name.error().wire(), wire("invalid", "A name cannot be empty."));
    } else {
      ASSERT_TRUE(name.has_value()) << c.given;
      EXPECT_EQ(*name, c.kept);
    }
  }
}

TEST(HistoryLookup, AMissingEntryIsNotFound) {
  StoreApp s;
  auto found = s.wait(api_app::commands::history::find_entry(*s.app, kId));
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().wire(), wire("not_found", "The history entry does not exist."));
}

TEST(GlobalsEnvironment, IsMadeOnFirstUseAndAnsweredTheSameAfterwards) {
  StoreApp s;
  auto listed = s.wait(api_app::storage::environments(s.app->storage));
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->empty());
  const auto first = s.ok("environment_globals");
  EXPECT_EQ(first.dump(),
            R"({"colour":"grey","globals":true,"id":"00000000-0000-4000-8000-000000000001",)"
            R"("name":"Globals","protected":false,"revision":1,"shared":false,"variables":[]})");
  EXPECT_EQ(s.ok("environment_globals"), first);
}

TEST(OAuthTokens, ReferencesAreRecognisedOnlyInTheirOwnForm) {
  struct Case {
    std::string text;
    bool recognised;
  };
  const std::string id = kId.to_string();
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Case cases[] = {
      {"{{oauth:" + id + "}}", true},
      {"{{ oauth:" + id + "\t}}", true},
      {"{{oauth:" + upper + "}}", true},
      {"{{oauth:" + std::string("3f2c1b6e2d4a4c8e9b1f6a7d5e4c3b2a") + "}}", true},
      {"{{oauth:}}", false},
      {"{{oauth:x}}", false},
      {"{{token:" + id + "}}", false},
      {"{oauth:" + id + "}", false},
      {"oauth:" + id, false},
      {"{{}}", false},
      {"{{oauth:" + id + "}} ", false},
  };
  for (const Case& c : cases) {
    auto found = oauth::referenced_id(c.text);
    EXPECT_EQ(found.has_value(), c.recognised) << c.text;
    if (found) EXPECT_EQ(*found, kId) << c.text;
  }
  EXPECT_EQ(oauth::referenced_id(oauth::token_reference(kId)), kId);
}

TEST(OAuthTokens, FingerprintsAndClientsComeFromTheConfiguration) {
  AuthConfig::OAuth2 base;
  base.client_id = "app";
  base.client_secret = "s3cret";
  base.scope = "read";
  struct Case {
    api_core::model::auth::OAuthGrant grant;
    std::string client_secret;
    bool secret_passed;
  };
  const Case cases[] = {
      {api_core::model::auth::Code{"https://a.test/auth", "https://a.test/token", "x"}, "s3cret",
       false},
      {api_core::model::auth::ClientCredentials{"https://a.test/token"}, "s3cret", true},
      {api_core::model::auth::Password{"https://a.test/token", "u", "p"}, "s3cret", true},
      {api_core::model::auth::Password{"https://a.test/token", "u", "p"}, "", false},
      {api_core::model::auth::Refresh{"https://a.test/token", "r"}, "s3cret", false},
      {api_core::model::auth::Device{"https://a.test/device", "https://a.test/token"}, "s3cret",
       false},
  };
  for (const Case& c : cases) {
    AuthConfig::OAuth2 o = base;
    o.grant = c.grant;
    o.client_secret = c.client_secret;
    const AuthConfig auth = o;
    EXPECT_EQ(oauth::fingerprint(auth), "https://a.test/token|app|read");
    auto made = oauth::client(auth, auth);
    ASSERT_TRUE(made.has_value()) << made.error().message();
    EXPECT_EQ(made->token_url.href(), "https://a.test/token");
    EXPECT_EQ(made->client_id, "app");
    EXPECT_EQ(made->client_secret.has_value(), c.secret_passed);
    EXPECT_EQ(made->scope, "read");
  }
  AuthConfig::OAuth2 no_scope = base;
  no_scope.scope.clear();
  no_scope.grant = api_core::model::auth::ClientCredentials{"https://a.test/token"};
  EXPECT_EQ(oauth::fingerprint(AuthConfig(no_scope)), "https://a.test/token|app|");
  EXPECT_FALSE(oauth::client(AuthConfig(no_scope), AuthConfig(no_scope))->scope.has_value());

  const AuthConfig bearer = AuthConfig::Bearer{"t"};
  EXPECT_FALSE(oauth::fingerprint(bearer).has_value());
  EXPECT_EQ(oauth::client(bearer, bearer).error().message(),
            "configuration error: the auth configuration is not OAuth 2.0");
  AuthConfig::OAuth2 bad = base;
  bad.grant = api_core::model::auth::ClientCredentials{"not a url"};
  EXPECT_EQ(oauth::client(AuthConfig(bad), AuthConfig(bad)).error().message(),
            "configuration error: not a url is not a valid URL: relative URL without a base");
}

TEST(OAuthTokens, WritingStoresTokenRefreshAndMetadataInOrder) {
  StoreApp s;
  oauth::Token token{"access-1", "refresh-1", "read",
                     api_core::time::OffsetDateTime::from_unix_nanos(1'700'000'000'000'000'000)};
  ASSERT_TRUE(oauth::write_token(*s.secrets, kId, token, "https://a.test/token|app|read"));
  const std::string id = kId.to_string();
  EXPECT_EQ(s.secrets->value("oauth/" + id), "access-1");
  EXPECT_EQ(s.secrets->value("oauth/" + id + "/refresh"), "refresh-1");
  EXPECT_EQ(s.secrets->value("oauth/meta/" + id),
            R"({"expires_at":1700000000000000000,"scope":"read","client":"https://a.test/token|app|read"})");

  // A later token without refresh token or lifetime drops the older refresh token.
  oauth::Token second{"access-2", std::nullopt, std::nullopt, std::nullopt};
  ASSERT_TRUE(oauth::write_token(*s.secrets, kId, second, std::nullopt));
  EXPECT_EQ(s.secrets->value("oauth/" + id), "access-2");
  EXPECT_FALSE(s.secrets->value("oauth/" + id + "/refresh").has_value());
  EXPECT_EQ(s.secrets->value("oauth/meta/" + id),
            R"({"expires_at":null,"scope":null,"client":null})");

  auto far = *api_core::time::OffsetDateTime::parse_rfc3339("9999-12-31T23:59:59Z");
  EXPECT_EQ(*oauth::metadata(oauth::Token{"a", {}, {}, far}, std::nullopt),
            R"({"expires_at":9223372036854775807,"scope":null,"client":null})");

  // The first failing write ends it, the earlier one kept; the reason is the store's own text.
  s.secrets->fail_sets_after = 1;
  auto failed = oauth::write_token(*s.secrets, kId, token, std::nullopt);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().wire(), wire("storage", "the keychain is locked"));
  EXPECT_EQ(s.secrets->value("oauth/" + id), "access-1");
}

TEST(OAuthTokens, ClearingRemovesTheEntriesAndTheGlobalsVariable) {
  StoreApp s;
  const std::string id = kId.to_string();
  const nlohmann::json args{{"auth_config_id", id}};
  // Nothing stored: null, and the Globals environment is made but not saved again.
  EXPECT_EQ(s.ok("oauth_clear_token", args), nullptr);
  EXPECT_EQ(s.ok("environment_globals")["revision"], 1);

  ASSERT_TRUE(oauth::write_token(*s.secrets, kId, oauth::Token{"a", "r", {}, {}}, std::nullopt));
  ASSERT_TRUE(s.wait(oauth::link_token(*s.app, kId)));
  ASSERT_TRUE(s.wait(oauth::link_token(*s.app, kId)));
  const auto linked = s.ok("environment_globals");
  ASSERT_EQ(linked["variables"].size(), 1u);
  EXPECT_EQ(linked["variables"][0].dump(),
            R"({"enabled":true,"name":"oauth:)" + id + R"(","secret":true,"value":null})");

  s.secrets->fail_removes_after = 1;
  EXPECT_EQ(s.fails("oauth_clear_token", args), wire("storage", "the keychain is locked"));
  EXPECT_EQ(s.ok("environment_globals")["variables"].size(), 1u);
  s.secrets->fail_removes_after = -1;
  EXPECT_EQ(s.ok("oauth_clear_token", args), nullptr);
  EXPECT_FALSE(s.secrets->value("oauth/" + id).has_value());
  EXPECT_FALSE(s.secrets->value("oauth/meta/" + id).has_value());
  EXPECT_TRUE(s.ok("environment_globals")["variables"].empty());
}

}  // namespace
