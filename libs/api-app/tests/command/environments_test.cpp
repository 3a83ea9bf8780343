// The Globals environment, OAuth token storage and the lookups other commands share, through the
// command entry where a command exists.

#include <list>

#include <gtest/gtest.h>

#include "api_app/commands/collections.hpp"
#include "api_app/commands/environments.hpp"
#include "api_app/commands/history.hpp"
#include "api_app/commands/oauth.hpp"
#include "api_app/clock.hpp"
#include "api_app/commands/settings.hpp"
#include "api_app/storage.hpp"
#include "api_engine/cookie.hpp"
#include "api_sql/connection.hpp"
#include "store_app.hpp"

namespace QUENLADE_FILE_ID {

namespace oauth = api_app::commands::oauth;
using api_app::error::CommandErrorKind;
using api_core::model::auth::AuthConfig;
using api_core::uuid::Uuid;
using command_test::StoreApp;
using command_test::wire;

// No test stores an environment or history entry under this id, so lookups use it as one that is
// absent. Its hex letters also make the upper-case form in the token reference test differ from
// the original.
const Uuid kId = *Uuid::parse("3f2c1b6e-2d4a-4c8e-9b1f-6a7d5e4c3b2a");

TEST(SharedHelpers, NotFoundAndTheNameRule) {
  const auto missing = api_app::commands::collections::not_found("The collection");
  EXPECT_EQ(missing.wire(), wire("not_found", "The collection does not exist."));
  struct Case {
    const char* given;
    const char* kept;  // nullptr: refused
  };
  // Trimming covers Unicode spaces as well as ASCII ones: the no-break space and the ideographic
  // space around the third name go, and an em space alone leaves nothing and is refused.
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
  // Asserted rather than expected, because calling error() on a result that holds a value is
  // undefined.
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().wire(), wire("not_found", "The history entry does not exist."));
}

TEST(GlobalsEnvironment, IsMadeOnFirstUseAndAnsweredTheSameAfterwards) {
  StoreApp s;
  // Listing straight from storage must not create Globals; the first environment_globals call does
  // that.
  auto listed = s.wait(api_app::storage::environments(s.app->storage));
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->empty());
  const auto first = s.ok("environment_globals");
  // nlohmann::json keeps object keys sorted, so dump gives one fixed text. The id is a constant
  // and not a random one, which lets the delete test name Globals directly.
  EXPECT_EQ(first.dump(),
            R"({"colour":"grey","globals":true,"id":"00000000-0000-4000-8000-000000000001",)"
            R"("name":"Globals","protected":false,"revision":1,"shared":false,"variables":[]})");
  // Equality includes the revision, still 1, so the second call answers the stored document
  // without saving it again.
  EXPECT_EQ(s.ok("environment_globals"), first);
}

TEST(OAuthTokens, ReferencesAreRecognisedOnlyInTheirOwnForm) {
  struct Case {
    std::string text;
    bool recognised;
  };
  const std::string id = kId.to_string();
  std::string upper = id;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Blanks are allowed inside the braces but not after them, and the id may be upper case or
  // written without hyphens. A malformed id or a different prefix gives no id at all.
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
    if (found) { EXPECT_EQ(*found, kId) << c.text; }
  }
  // token_reference and referenced_id must stay inverse, so a reference written by one is found by
  // the other.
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
  // The secret goes into Basic authentication for the client credentials and password grants, and
  // there just when it isn't empty. The code, refresh and device grants get None even with
  // "s3cret" configured. The device case also shows that the token endpoint is used, not the
  // device one.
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
    // The fingerprint joins token endpoint, client id and scope with bars. It is the same in all
    // six cases, so neither the grant nor the secret is part of it; changing the secret does not
    // alter it.
    EXPECT_EQ(oauth::fingerprint(auth), "https://a.test/token|app|read");
    auto made = oauth::client(auth, auth);
    ASSERT_TRUE(made.has_value()) << made.error().message();
    EXPECT_EQ(made->token_endpoint.href(), "https://a.test/token");
    EXPECT_EQ(made->client_id, "app");
    if (c.secret_passed) {
      EXPECT_EQ(made->auth, api_engine::oauth::ClientAuth(api_engine::oauth::ClientAuth::Basic{
                                c.client_secret}));
    } else {
      EXPECT_EQ(made->auth, api_engine::oauth::ClientAuth(api_engine::oauth::ClientAuth::None{}));
    }
    EXPECT_EQ(made->scope, "read");
  }
  AuthConfig::OAuth2 no_scope = base;
  no_scope.scope.clear();
  no_scope.grant = api_core::model::auth::ClientCredentials{"https://a.test/token"};
  // An empty scope leaves the last bar in place, keeping three fields in the fingerprint, while
  // the client carries no scope instead of an empty one.
  EXPECT_EQ(oauth::fingerprint(AuthConfig(no_scope)), "https://a.test/token|app|");
  EXPECT_FALSE(oauth::client(AuthConfig(no_scope), AuthConfig(no_scope))->scope.has_value());

  const AuthConfig bearer = AuthConfig::Bearer{"t"};
  // An auth configuration of another type has no fingerprint, whereas asking it for a client is an
  // error.
  EXPECT_FALSE(oauth::fingerprint(bearer).has_value());
  EXPECT_EQ(oauth::client(bearer, bearer).error().message(),
            "configuration error: the auth configuration is not OAuth 2.0");
  AuthConfig::OAuth2 bad = base;
  // The endpoint is parsed when the client is made, so a bad address fails here with the parser's
  // reason and not later during a request.
  bad.grant = api_core::model::auth::ClientCredentials{"not a url"};
  EXPECT_EQ(oauth::client(AuthConfig(bad), AuthConfig(bad)).error().message(),
            "configuration error: not a url is not a valid URL: relative URL without a base");
}

TEST(OAuthTokens, WritingStoresTokenRefreshAndMetadataInOrder) {
  StoreApp s;
  // The expiry is this instant plus the lifetime: 1699999000 s plus 1000 s is 1700000000 s, which
  // the metadata holds in nanoseconds as 1700000000000000000.
  const auto obtained = api_core::time::OffsetDateTime::from_unix_nanos(1'699'999'000'000'000'000);
  const api_engine::oauth::Token token{"access-1", "Bearer", "refresh-1", 1000, "read", {}};
  ASSERT_TRUE(
      oauth::write_token(*s.secrets, kId, token, obtained, "https://a.test/token|app|read"));
  const std::string id = kId.to_string();
  // The access token, refresh token and metadata have separate keys. The metadata key puts "meta"
  // before the id, while the refresh key adds a suffix after it.
  EXPECT_EQ(s.secrets->value("oauth/" + id), "access-1");
  EXPECT_EQ(s.secrets->value("oauth/" + id + "/refresh"), "refresh-1");
  EXPECT_EQ(s.secrets->value("oauth/meta/" + id),
            R"({"expires_at":1700000000000000000,"scope":"read","client":"https://a.test/token|app|read"})");

  // A later token without refresh token or lifetime drops the older refresh token.
  const api_engine::oauth::Token second{"access-2", "Bearer", {}, {}, {}, {}};
  ASSERT_TRUE(oauth::write_token(*s.secrets, kId, second, obtained, std::nullopt));
  EXPECT_EQ(s.secrets->value("oauth/" + id), "access-2");
  EXPECT_FALSE(s.secrets->value("oauth/" + id + "/refresh").has_value());
  EXPECT_EQ(s.secrets->value("oauth/meta/" + id),
            R"({"expires_at":null,"scope":null,"client":null})");

  // A lifetime that ends past the 64-bit range of nanoseconds is pinned to its end.
  const api_engine::oauth::Token lasting{"a", "Bearer", {}, 400ull * 365 * 86'400, {}, {}};
  EXPECT_EQ(*oauth::metadata(lasting, obtained, std::nullopt),
            R"({"expires_at":9223372036854775807,"scope":null,"client":null})");

  // The first failing write ends it, the earlier one kept; the reason is the store's own text.
  s.secrets->fail_sets_after = 1;
  auto failed = oauth::write_token(*s.secrets, kId, token, obtained, std::nullopt);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().wire(), wire("storage", "the keychain is locked"));
  // The entry held access-2 before, so access-1 shows that the first write went through and was
  // not undone. environment_update, by contrast, removes what it wrote ahead.
  EXPECT_EQ(s.secrets->value("oauth/" + id), "access-1");
}

TEST(OAuthTokens, ClearingRemovesTheEntriesAndTheGlobalsVariable) {
  StoreApp s;
  const std::string id = kId.to_string();
  const nlohmann::json args{{"auth_config_id", id}};
  // Nothing stored: null, and the Globals environment is made but not saved again.
  EXPECT_EQ(s.ok("oauth_clear_token", args), nullptr);
  EXPECT_EQ(s.ok("environment_globals")["revision"], 1);

  ASSERT_TRUE(oauth::write_token(*s.secrets, kId,
                                 api_engine::oauth::Token{"a", "Bearer", "r", {}, {}, {}},
                                 api_core::time::OffsetDateTime::now_utc(), std::nullopt));
  ASSERT_TRUE(s.wait(oauth::link_token(*s.app, kId)));
  // Linking again must not add a second variable; the size of 1 below depends on it.
  ASSERT_TRUE(s.wait(oauth::link_token(*s.app, kId)));
  const auto linked = s.ok("environment_globals");
  ASSERT_EQ(linked["variables"].size(), 1u);
  EXPECT_EQ(linked["variables"][0].dump(),
            R"({"enabled":true,"name":"oauth:)" + id + R"(","secret":true,"value":null})");

  // The first removal succeeds and the second fails. The Globals variable stays in that case, so
  // the token is still linked and the command can be repeated, as it is below.
  s.secrets->fail_removes_after = 1;
  EXPECT_EQ(s.fails("oauth_clear_token", args), wire("storage", "the keychain is locked"));
  EXPECT_EQ(s.ok("environment_globals")["variables"].size(), 1u);
  s.secrets->fail_removes_after = -1;
  // By now part of the entries is already gone, so clearing has to accept missing ones to finish
  // the job.
  EXPECT_EQ(s.ok("oauth_clear_token", args), nullptr);
  EXPECT_FALSE(s.secrets->value("oauth/" + id).has_value());
  EXPECT_FALSE(s.secrets->value("oauth/meta/" + id).has_value());
  EXPECT_TRUE(s.ok("environment_globals")["variables"].empty());
}

using nlohmann::json;

json text_var(std::string name, std::string value) {
  return {{"name", name}, {"enabled", true}, {"secret", false}, {"value", value}};
}
// A secret without a value asks to keep the stored one, and previous names the variable it was
// stored under before a rename.
json secret_var(std::string name, std::optional<std::string> value,
                std::optional<std::string> previous = std::nullopt) {
  json v{{"name", name}, {"enabled", true}, {"secret", true}};
  // The member is left out and not set to null when there is no value, and the same goes for
  // previous_name.
  if (value) v["value"] = *value;
  if (previous) v["previous_name"] = *previous;
  return v;
}

// The key a secret variable of the stored environment refers to.
std::string stored_key(StoreApp& s, const std::string& id, std::string_view name) {
  auto env = s.wait(api_app::storage::environment(s.app->storage, *Uuid::parse(id)));
  // EXPECT is used because the ASSERT macros return without a value, which a function returning a
  // string can't do.
  EXPECT_TRUE(env.has_value() && env->has_value());
  auto key = api_app::commands::environments::secret_key(**env, name);
  return key.value_or("");
}

TEST(EnvironmentCommands, CreateGetListDeleteAndTheGlobalsRule) {
  StoreApp s;
  // The name is trimmed as in valid_name, and a colour left out becomes grey.
  const json grey = s.ok("environment_create", {{"name", " Dev "}});
  EXPECT_EQ(grey["name"], "Dev");
  EXPECT_EQ(grey["colour"], "grey");
  EXPECT_EQ(grey["globals"], false);
  EXPECT_EQ(s.ok("environment_create", {{"name", "Prod"}, {"colour", "purple"}})["colour"],
            "purple");
  EXPECT_EQ(s.fails("environment_create", {{"name", "\t"}}),
            wire("invalid", "A name cannot be empty."));
  const std::string id = grey["id"];
  EXPECT_EQ(s.ok("environment_get", {{"id", id}}), grey);
  EXPECT_EQ(s.ok("environments_list").size(), 2u);
  // The list gives a summary without variables or revision, with Dev ahead of Prod.
  EXPECT_EQ(s.ok("environments_list")[0],
            json({{"id", id}, {"name", "Dev"}, {"colour", "grey"}, {"protected", false},
                  {"shared", false}, {"globals", false}}));

  // Globals exists from here on, so the refusal below comes from the rule and not from a missing
  // row.
  s.ok("environment_globals");
  EXPECT_EQ(s.fails("environment_delete", {{"id", "00000000-0000-4000-8000-000000000001"}}),
            wire("invalid", "Globals cannot be deleted."));
  EXPECT_EQ(s.ok("environment_delete", {{"id", id}}), nullptr);
  EXPECT_EQ(s.fails("environment_get", {{"id", id}}),
            wire("not_found", "The environment does not exist."));
}

TEST(EnvironmentCommands, VariableRulesRefuseWithTheirMessages) {
  StoreApp s;
  const std::string id = s.ok("environment_create", {{"name", "Dev"}})["id"];
  // Each update must fail, so the environment stays without variables and every case starts from
  // the same state.
  auto update = [&](json variables) {
    return s.fails("environment_update", {{"id", id}, {"name", "Dev"}, {"variables", variables}});
  };
  json reference{{"name", "db"},
                 {"enabled", true},
                 {"secret", false},
                 {"reference", {{"provider", "vault"}, {"connection", " "}, {"path", "p"}}}};
  // Copied from the reference with the blank connection, then given a real one, so that the check
  // moves on to the path. Blanks alone count as empty for both.
  json no_path = reference;
  no_path["reference"]["connection"] = "main";
  no_path["reference"]["path"] = "  ";
  struct Case {
    json variables;
    std::string message;
  };
  // With nothing stored, a secret without a value has nothing to keep, and a rename from old has
  // no source. These two cases therefore differ just in previous_name, yet get separate messages.
  const Case cases[] = {
      {json::array({secret_var(" ", "x")}), "A secret needs a name."},
      {json::array({secret_var("token", "a"), secret_var("token", "b")}),
       "Two secrets are named token. Give each secret its own name."},
      {json::array({secret_var("token", std::nullopt)}), "Enter a value for the secret token."},
      {json::array({secret_var("token", std::nullopt, "old")}),
       "There is no secret named old to rename."},
      {json::array({reference}), "Choose the connection db reads its secret through."},
      {json::array({no_path}), "Enter the path of the secret db names."},
  };
  for (const Case& c : cases) EXPECT_EQ(update(c.variables), wire("invalid", c.message));
  // The variables are an empty array here, so the shared flag alone causes the refusal.
  EXPECT_EQ(s.fails("environment_update", {{"id", id},
                                           {"name", "Dev"},
                                           {"shared", true},
                                           {"variables", json::array()}}),
            wire("invalid",
                 "Shared secrets live in a workspace on a Quenlade server. Sign in, and open one "
                 "of the server's workspaces, to use them."));
}

TEST(EnvironmentCommands, SecretsAreWrittenAheadRolledBackAndCleanedUp) {
  StoreApp s;
  const std::string id = s.ok("environment_create", {{"name", "Dev"}})["id"];
  const json first = s.ok(
      "environment_update",
      {{"id", id},
       {"name", "Dev"},
       {"variables", json::array({text_var("host", "a.test"), secret_var("token", "s1")})}});
  // A secret's value is answered as null; the text itself stays in the secret store under the key
  // read below.
  EXPECT_EQ(first["variables"][1].dump(),
            R"({"enabled":true,"name":"token","secret":true,"value":null})");
  const std::string key = stored_key(s, id, "token");
  // rfind from position 0 with result 0 is a starts-with test. The environment's id is part of the
  // key, so two environments don't share one.
  EXPECT_EQ(key.rfind("env/" + id + "/", 0), 0u) << key;
  EXPECT_EQ(s.secrets->value(key), "s1");

  // Renamed without a value: the stored value goes along under the same key.
  s.ok("environment_update", {{"id", id},
                              {"name", "Dev"},
                              {"variables", json::array({secret_var("api", std::nullopt, "token")})}});
  EXPECT_EQ(stored_key(s, id, "api"), key);
  EXPECT_EQ(s.secrets->value(key), "s1");

  // A stale revision: the new value written ahead is removed again and nothing changes.
  const std::int64_t revision = s.ok("environment_get", {{"id", id}})["revision"];
  EXPECT_EQ(s.fails("environment_update", {{"id", id},
                                           {"name", "Dev"},
                                           {"revision", revision - 1},
                                           {"variables", json::array({secret_var("api", "s2")})}}),
            wire("conflict", "Environment Dev was changed elsewhere. Reload it and try again."));
  // The stored document still points to the old key, because a conflict must not swap in the key
  // of a value that is then removed.
  EXPECT_EQ(stored_key(s, id, "api"), key);

  // A failing secret store: nothing saved, the value written first removed.
  s.secrets->fail_sets_after = 1;
  EXPECT_EQ(s.fails("environment_update",
                    {{"id", id},
                     {"name", "Dev"},
                     {"variables", json::array({secret_var("a", "1"), secret_var("b", "2")})}}),
            wire("storage", "the keychain is locked"));
  EXPECT_EQ(stored_key(s, id, "api"), key);
  // Turns the failures off again, or the next update could not write s3.
  s.secrets->fail_sets_after = -1;

  // A new value gets a new key; the old one is deleted once the save succeeded.
  s.ok("environment_update", {{"id", id},
                              {"name", "Dev"},
                              {"revision", revision},
                              {"variables", json::array({secret_var("api", "s3")})}});
  const std::string next = stored_key(s, id, "api");
  // A new value never overwrites the old key in place. Until the save succeeds the stored document
  // refers to the old key, so its value has to survive up to then.
  EXPECT_NE(next, key);
  EXPECT_EQ(s.secrets->value(next), "s3");
  EXPECT_FALSE(s.secrets->value(key).has_value());

  // Deleting the environment removes its values, and clears it as the active one.
  ASSERT_TRUE(s.wait(api_app::commands::settings::write_setting(
      *s.app, "active_environment", std::optional<Uuid>(*Uuid::parse(id)))));
  s.ok("environment_delete", {{"id", id}});
  EXPECT_FALSE(s.secrets->value(next).has_value());
  auto active = s.wait(api_app::storage::setting(s.app->storage, "active_environment"));
  ASSERT_TRUE(active.has_value());
  // The setting is left holding JSON null, the form that stands for no active environment.
  EXPECT_EQ(*active, json(nullptr));
}

TEST(EnvironmentCommands, DuplicatesTakeAFreeNameAndOwnTheirSecrets) {
  StoreApp s;
  const std::string id = s.ok("environment_create", {{"name", "Staging"}})["id"];
  s.ok("environment_update", {{"id", id},
                              {"name", "Staging"},
                              {"protected", true},
                              {"variables", json::array({secret_var("token", "s1")})}});
  // The copy is unprotected although its source is protected; the flag is not carried over.
  const json copy = s.ok("environment_duplicate", {{"id", id}});
  EXPECT_EQ(copy["name"], "Staging copy");
  EXPECT_EQ(copy["protected"], false);
  const std::string copy_key = stored_key(s, copy["id"], "token");
  // The copy keeps its secret under its own id, so deleting or changing one environment leaves the
  // other's value alone.
  EXPECT_EQ(copy_key.rfind("env/" + copy["id"].get<std::string>() + "/", 0), 0u);
  EXPECT_EQ(s.secrets->value(copy_key), "s1");
  EXPECT_NE(copy_key, stored_key(s, id, "token"));
  s.ok("environment_create", {{"name", "Staging copy 2"}});
  // "Staging copy" and "Staging copy 2" are both taken, the second by an environment that was
  // simply created with that name, so the next free name ends in 3.
  EXPECT_EQ(s.ok("environment_duplicate", {{"id", id}})["name"], "Staging copy 3");

  // A value missing from the secret store fails the copy and leaves no key behind.
  ASSERT_TRUE(s.secrets->remove(stored_key(s, id, "token")));
  EXPECT_EQ(s.fails("environment_duplicate", {{"id", id}}),
            wire("not_found", "The secret value does not exist."));
}

TEST(EnvironmentCommands, ExportIsThePostmanDocumentWithoutSecrets) {
  StoreApp s;
  const std::string id = s.ok("environment_create", {{"name", "Dev"}})["id"];
  // The last variable has a blank name. The update takes it, since the name rule applies to
  // secrets, but the export leaves it out.
  s.ok("environment_update",
       {{"id", id},
        {"name", "Dev"},
        {"variables",
         json::array({text_var("host", "a.test"), secret_var("token", "s1"), text_var(" ", "x")})}});
  // The result is one string with two-space indentation. The secret appears with its type and an
  // empty value, so a reader sees that it exists without learning it.
  EXPECT_EQ(s.ok("environment_export", {{"id", id}}),
            "{\n"
            "  \"_postman_variable_scope\": \"environment\",\n"
            "  \"name\": \"Dev\",\n"
            "  \"values\": [\n"
            "    {\n"
            "      \"enabled\": true,\n"
            "      \"key\": \"host\",\n"
            "      \"type\": \"default\",\n"
            "      \"value\": \"a.test\"\n"
            "    },\n"
            "    {\n"
            "      \"enabled\": true,\n"
            "      \"key\": \"token\",\n"
            "      \"type\": \"secret\",\n"
            "      \"value\": \"\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

// Gives the same instant for ordinary, expiry and display time. The instant is a public member, so
// a test that keeps the shared pointer can move time forward while the app uses the clock.
class FixedClock final : public api_app::Clock {
 public:
  explicit FixedClock(std::string_view rfc3339)
      : at(*api_core::time::OffsetDateTime::parse_rfc3339(rfc3339)) {}
  api_core::time::OffsetDateTime now() const override { return at; }
  api_core::time::OffsetDateTime now_for_expiry() const override { return at; }
  api_core::time::OffsetDateTime now_for_display() const override { return at; }
  api_core::time::OffsetDateTime at;
};

TEST(ActiveEnvironment, IsSetToAnExistingEnvironmentOrNull) {
  StoreApp s;
  EXPECT_EQ(s.ok("environment_active"), nullptr);
  const std::string id = s.ok("environment_create", {{"name", "Dev"}})["id"];
  EXPECT_EQ(s.ok("environment_set_active", {{"id", id}}), id);
  // The id is checked before anything is written, so after the refusal the earlier choice is still
  // active.
  EXPECT_EQ(s.fails("environment_set_active", {{"id", kId.to_string()}}),
            wire("not_found", "The environment does not exist."));
  EXPECT_EQ(s.ok("environment_active"), id);
  // An omitted id and an explicit null both clear the choice; the null form is tried at the end.
  EXPECT_EQ(s.ok("environment_set_active", json::object()), nullptr);
  EXPECT_EQ(s.ok("environment_active"), nullptr);
  s.ok("environment_set_active", {{"id", id}});
  EXPECT_EQ(s.ok("environment_set_active", {{"id", nullptr}}), nullptr);
}

TEST(SendSkips, LastUntilTheNextMidnightInUtc) {
  StoreApp s;
  // Kept in a variable as well as in the app, because the test moves the time later on.
  auto clock = std::make_shared<FixedClock>("2024-03-10T23:59:30Z");
  s.app->clock = clock;
  // A setting that was never written reads as no skips; a stored null, by contrast, is an error,
  // as a later test shows.
  EXPECT_EQ(s.ok("environment_skips"), json::array());
  EXPECT_EQ(s.ok("environment_skip_send", {{"key", "k"}}), nullptr);
  auto stored = s.wait(api_app::storage::setting(s.app->storage, "protected_send_skips"));
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ(**stored, json({{"k", 1710115200}}));  // 2024-03-11T00:00:00Z
  EXPECT_EQ(s.ok("environment_skips"), json::array({"k"}));
  // Exactly the stored end. The entry no longer counts at that instant, so a skip holds just while
  // now is earlier than its end.
  clock->at = *api_core::time::OffsetDateTime::parse_rfc3339("2024-03-11T00:00:00Z");
  EXPECT_EQ(s.ok("environment_skips"), json::array());
  // Reading alone never rewrites; the next skip prunes the expired entry.
  stored = s.wait(api_app::storage::setting(s.app->storage, "protected_send_skips"));
  EXPECT_EQ(**stored, json({{"k", 1710115200}}));
  s.ok("environment_skip_send", {{"key", "other"}});
  stored = s.wait(api_app::storage::setting(s.app->storage, "protected_send_skips"));
  // The new entry ends 86400 s after the old one, at 2024-03-12T00:00:00Z, and the expired "k" is
  // gone.
  EXPECT_EQ(**stored, json({{"other", 1710201600}}));

  // The following midnight would fall in the year 10000, past the last date that can be
  // represented, so the command fails instead of storing a wrong end.
  clock->at = *api_core::time::OffsetDateTime::parse_rfc3339("9999-12-31T12:00:00Z");
  EXPECT_EQ(s.fails("environment_skip_send", {{"key", "k"}}), wire("storage", "No next day."));
}

TEST(SendSkips, TheNextDayCrossesYearEnds) {
  struct Case {
    const char* now;
    std::int64_t next;
  };
  // The result is strictly later than the given time: midnight on 28 February gives the 29th, a
  // full day on, and not the same instant. The offset is turned into UTC before the day is chosen.
  const Case cases[] = {
      {"2024-12-31T08:00:00Z", 1735689600},  // leap year: 2025-01-01
      {"2023-12-31T23:59:59Z", 1704067200},  // 2024-01-01
      {"2024-02-28T00:00:00Z", 1709164800},  // 2024-02-29
      {"2024-02-29T10:00:00+05:00", 1709251200},  // 05:00 UTC on the 29th: 2024-03-01
  };
  for (const Case& c : cases) {
    auto at = *api_core::time::OffsetDateTime::parse_rfc3339(c.now);
    EXPECT_EQ(api_app::commands::environments::next_day_start(at), c.next) << c.now;
  }
}

TEST(SendSkips, AStoredDocumentOtherThanAnObjectOfIntegersFailsBothCommands) {
  // The documents are null, an object with a fraction, an array and an object with digits in a
  // string. Each gets a new store, so no case sees another's setting.
  for (const json& bad : {json(nullptr), json({{"k", 1.5}}), json::array(), json({{"k", "1"}})}) {
    StoreApp s;
    auto written = s.wait(api_app::storage::set_setting(s.app->storage, "protected_send_skips", bad));
    ASSERT_TRUE(written.has_value());
    for (const char* command : {"environment_skips", "environment_skip_send"}) {
      // The skip command is given a valid key, so the failure comes from the stored document and
      // not from its arguments.
      auto r = command_test::call(*s.app, command, std::string(command) == "environment_skips"
                                                        ? json::object()
                                                        : json({{"key", "x"}}));
      ASSERT_FALSE(r.has_value()) << bad.dump() << " " << command;
      EXPECT_EQ(r.error().kind(), CommandErrorKind::storage);
      // Just the fixed start is compared, as the reason after it differs with the document.
      EXPECT_EQ(r.error().message().rfind("The send confirmations could not be read: ", 0), 0u)
          << r.error().message();
    }
  }
}

TEST(SendSkips, ConcurrentSkipsOfDifferentKeysAreBothKept) {
  StoreApp s;
  // Each command's work refers to its PendingCommand, which must stay in place until it ends.
  std::list<api_app::PendingCommand> pending;
  std::vector<api_runtime::Task<api_app::CommandOutcome>> running;
  // All six commands change the same setting, each by reading the object, adding a key and writing
  // it back. If two read before either wrote, one key would be lost and the list would be shorter
  // than six.
  for (int i = 0; i < 6; ++i) {
    auto made = api_app::command(*s.app, "environment_skip_send", {{"key", "k" + std::to_string(i)}});
    ASSERT_TRUE(made.has_value());
    pending.push_back(std::move(*made));
    running.push_back(command_test::runtime().spawn(std::move(pending.back()).run()));
  }
  for (auto& task : running) {
    // Every task is waited for before the list is read, and before pending goes out of scope.
    auto r = task.wait_blocking();
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->has_value());
  }
  EXPECT_EQ(s.ok("environment_skips").size(), 6u);
}

// The audit rows as "at|action|resource", oldest first.
std::vector<std::string> audit_rows(StoreApp& s) {
  auto listed = s.wait(s.app->store.pool().run(
      [](api_sql::Connection& c) -> std::expected<std::vector<std::string>, api_sql::Error> {
        std::vector<std::string> out;
        // The time is cast to text so that all five columns can be read with row.text. Rows with
        // equal times have no fixed order among themselves; the caller's two rows are identical,
        // so this doesn't matter there.
        auto r = c.query("SELECT id, workspace, CAST(at AS TEXT), action, resource FROM audit_log ORDER BY at", {},
                         [&](const api_sql::Row& row) -> std::expected<void, api_sql::Error> {
                           auto id = row.text(0);
                           auto workspace = row.text(1);
                           auto at = row.text(2);
                           auto action = row.text(3);
                           auto resource = row.text(4);
                           // One unreadable column fails the whole query instead of giving a row
                           // with a gap.
                           if (!id || !workspace || !at || !action || !resource) {
                             return std::unexpected(api_sql::Error::decode("audit row"));
                           }
                           EXPECT_TRUE(Uuid::parse(*id).has_value()) << *id;
                           // Parsing accepts other spellings of an id, so the round trip is what
                           // shows that the stored form is the canonical one.
                           EXPECT_EQ(*id, Uuid::parse(*id)->to_string());
                           // The workspace key comes first in the text, then the time in
                           // nanoseconds, the action and the resource.
                           out.push_back(*workspace + "|" + *at + "|" + *action + "|" + *resource);
                           return {};
                         });
        if (!r) return std::unexpected(r.error());
        return out;
      }));
  EXPECT_TRUE(listed.has_value());
  // A failed query has already marked the test as failed; the empty list just lets it go on to its
  // own comparisons.
  return listed.value_or(std::vector<std::string>{});
}

TEST(EnvironmentReveal, AnswersTheValueWithOneAuditRowPerReveal) {
  StoreApp s;
  // The half second shows that the audit time keeps its fraction: 1710072000.5 s becomes
  // 1710072000500000000 ns. With the clock fixed, both rows can be compared to one text.
  s.app->clock = std::make_shared<FixedClock>("2024-03-10T12:00:00.5Z");
  const std::string id = s.ok("environment_create", {{"name", "Dev"}})["id"];
  s.ok("environment_update", {{"id", id},
                              {"name", "Dev"},
                              {"variables", json::array({text_var("host", "a.test"),
                                                         secret_var("token", "s1"),
                                                         secret_var("gone", "g")})}});
  EXPECT_EQ(s.ok("environment_reveal", {{"id", id}, {"name", "token"}}), "s1");
  EXPECT_EQ(s.ok("environment_reveal", {{"id", id}, {"name", "token"}}), "s1");
  // The row names the environment and the variable but not the value, so the audit log holds no
  // secret.
  const std::string row = s.app->store.workspace_key() + "|1710072000500000000|environment.reveal|" +
                          "environment " + id + " variable token";
  EXPECT_EQ(audit_rows(s), (std::vector<std::string>{row, row}));

  // A text variable is no secret; a value missing from the secret store is not answered.
  EXPECT_EQ(s.fails("environment_reveal", {{"id", id}, {"name", "host"}}),
            wire("not_found", "The secret does not exist."));
  // Removed from the secret store alone; the environment still lists the variable, which is why
  // the message speaks of the value and not of the secret.
  ASSERT_TRUE(s.secrets->remove(stored_key(s, id, "gone")).has_value());
  EXPECT_EQ(s.fails("environment_reveal", {{"id", id}, {"name", "gone"}}),
            wire("not_found", "The secret value does not exist."));
  EXPECT_EQ(s.fails("environment_reveal", {{"id", kId.to_string()}, {"name", "token"}}),
            wire("not_found", "The environment does not exist."));
  // Still the two rows from the successful reveals, so a failed one leaves no trace in the log.
  EXPECT_EQ(audit_rows(s).size(), 2u);

  // A paired browser never gets a secret value.
  auto r = command_test::call(*s.app, "environment_reveal", {{"id", id}, {"name", "token"}},
                              api_app::Caller::paired_browser);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().wire(),
            wire("denied", "Couldn't run environment_reveal for a paired browser. Use it in the "
                           "Quenlade app instead."));
  // The refusal comes before the command's work, so this attempt adds no row either.
  EXPECT_EQ(audit_rows(s).size(), 2u);
}

TEST(EnvironmentReveal, AnAuditRowThatCannotBeWrittenKeepsTheValueBack) {
  StoreApp s;
  const std::string id = s.ok("environment_create", {{"name", "Dev"}})["id"];
  s.ok("environment_update",
       {{"id", id}, {"name", "Dev"}, {"variables", json::array({secret_var("token", "s1")})}});
  auto dropped = s.wait(s.app->store.pool().run(
      [](api_sql::Connection& c) -> std::expected<std::uint64_t, api_sql::Error> {
        // Without the table the audit insert fails while the secret stays readable, which
        // separates the two steps of a reveal.
        return c.execute("DROP TABLE audit_log");
      }));
  ASSERT_TRUE(dropped.has_value());
  auto r = command_test::call(*s.app, "environment_reveal", {{"id", id}, {"name", "token"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), CommandErrorKind::storage);
  // The failure has to name the table so that the cause can be found, and must not contain the
  // value that was held back.
  EXPECT_NE(r.error().message().find("audit_log"), std::string::npos) << r.error().message();
  EXPECT_EQ(r.error().message().find("s1"), std::string::npos);
}

// One update keeps the secret "token" without a revision while others give it new values; had
// the keeping update read the document before a replacing one saved, it would save the old key
// again after that value was deleted. Whatever order they run in, the stored key holds a value.
TEST(EnvironmentCommands, ConcurrentUpdatesNeverLeaveASecretWithoutItsValue) {
  StoreApp s;
  const std::string id = s.ok("environment_create", {{"name", "Dev"}})["id"];
  s.ok("environment_update",
       {{"id", id}, {"name", "Dev"}, {"variables", json::array({secret_var("token", "v0")})}});
  // The order of the tasks differs from run to run, so several rounds give a bad interleaving more
  // chances to appear.
  for (int round = 0; round < 5; ++round) {
    std::list<api_app::PendingCommand> pending;
    std::vector<api_runtime::Task<api_app::CommandOutcome>> running;
    for (int i = 0; i < 6; ++i) {
      // Even numbers keep the secret and odd ones replace it: in round 2, number 3 writes "v23".
      // No two updates share a value.
      const json variables =
          json::array({i % 2 == 0 ? secret_var("token", std::nullopt)
                                  : secret_var("token", "v" + std::to_string(round * 10 + i))});
      // No revision is sent, so none of the updates can end in a conflict and all six must
      // succeed.
      auto made = api_app::command(*s.app, "environment_update",
                                   {{"id", id}, {"name", "Dev"}, {"variables", variables}});
      ASSERT_TRUE(made.has_value());
      pending.push_back(std::move(*made));
      running.push_back(command_test::runtime().spawn(std::move(pending.back()).run()));
    }
    for (auto& task : running) {
      auto r = task.wait_blocking();
      ASSERT_TRUE(r.has_value());
      EXPECT_TRUE(r->has_value()) << (r->has_value() ? "" : r->error().wire());
    }
    // Read after every task has ended. Which value won is left open; what counts is that the key
    // in the document still has one.
    const std::string key = stored_key(s, id, "token");
    EXPECT_TRUE(s.secrets->value(key).has_value()) << "round " << round << ": " << key;
  }
}

TEST(CookieCommands, ListDeleteAndClearTheStoredJarOfTheWorkspace) {
  StoreApp s;
  EXPECT_EQ(s.ok("cookies_list"), json::array());
  // Clearing a workspace without stored cookies is no error.
  EXPECT_EQ(s.ok("cookies_clear"), nullptr);
  api_engine::cookie::Cookie plain;
  plain.name = "sid";
  plain.value = "1";
  plain.domain = "a.test";
  plain.path = "/";
  plain.created = 1;
  // Copied from the first cookie, so both share domain and path and differ in name, same_site and
  // creation time.
  api_engine::cookie::Cookie other = plain;
  other.name = "theme";
  other.same_site = "lax";
  other.created = 2;
  // Saved straight through the store, since the commands tested here list and remove cookies but
  // don't add them.
  ASSERT_TRUE(s.wait(s.app->store.save_cookies(s.app->store.workspace(), {plain, other})));
  const json listed = s.ok("cookies_list");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["name"], "sid");
  // An expiry or same_site that was not set is listed as null, not left out.
  EXPECT_EQ(listed[0]["expires"], nullptr);
  EXPECT_EQ(listed[0]["same_site"], nullptr);
  EXPECT_EQ(listed[1]["same_site"], "lax");

  struct Case {
    const char* name;
    const char* path;
    bool removed;
  };
  // The cases run in order on one jar. Another path or another case of the name matches nothing,
  // the exact triple removes the cookie, and repeating it answers false because it is gone.
  const Case cases[] = {{"sid", "/other", false}, {"SID", "/", false}, {"sid", "/", true},
                        {"sid", "/", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(s.ok("cookies_delete", {{"name", c.name}, {"domain", "a.test"}, {"path", c.path}}),
              c.removed)
        << c.name << " " << c.path;
  }
  // Only theme is left, so deleting sid did not touch the other cookie of the same domain and
  // path.
  EXPECT_EQ(s.ok("cookies_list").size(), 1u);
  EXPECT_EQ(s.ok("cookies_clear"), nullptr);
  EXPECT_EQ(s.ok("cookies_list"), json::array());
}

TEST(OAuthTokenMetadata, ReadsWhatIsWrittenAndItsOtherForms) {
  const auto obtained = api_core::time::OffsetDateTime::from_unix_nanos(1'699'999'999'000'000'000);
  const auto written =
      *oauth::metadata(api_engine::oauth::Token{"a", "Bearer", {}, 1, "read", {}}, obtained, "e|c|s");
  const auto back = oauth::read_metadata(written);
  ASSERT_TRUE(back);
  // 1699999999 s plus a lifetime of 1 s gives 1700000000 s, read back in nanoseconds without loss.
  EXPECT_EQ(back->expires_at, 1'700'000'000'000'000'000);
  EXPECT_EQ(back->scope, "read");
  EXPECT_EQ(back->client, "e|c|s");

  struct Case {
    const char* text;
    bool readable;
    std::optional<std::int64_t> expires_at;
    std::optional<std::string> client;
  };
  // Members may come in another order, unknown ones are skipped and a missing client reads as
  // none. The array form holds expiry, scope and client by position and needs all three. Refused
  // are a repeated member, an expiry in quotes, one that is 1 above the signed 64-bit maximum, a
  // bare string and text that breaks off.
  const Case cases[] = {
      {R"({"client":"x","other":[1],"expires_at":5,"scope":null})", true, 5, "x"},
      {R"([9223372036854775807,null,null])", true, 9223372036854775807, std::nullopt},
      {R"({"expires_at":null,"scope":null})", true, std::nullopt, std::nullopt},
      {R"({"expires_at":5,"expires_at":6,"scope":null,"client":null})", false, {}, {}},
      {R"({"expires_at":"5","scope":null,"client":null})", false, {}, {}},
      {R"({"expires_at":9223372036854775808,"scope":null,"client":null})", false, {}, {}},
      {R"([5,null])", false, {}, {}},
      {R"("text")", false, {}, {}},
      {R"({"expires_at":5)", false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = oauth::read_metadata(c.text);
    // Readable with no expiry and unreadable are different answers, so this is checked before the
    // fields.
    ASSERT_EQ(read.has_value(), c.readable);
    if (!read) continue;
    EXPECT_EQ(read->expires_at, c.expires_at);
    EXPECT_EQ(read->client, c.client);
  }
}

TEST(OAuthHeaderValue, RefusesLineBreaksAndLeavesNoHeaderOfThatName) {
  using api_core::http::headers::HeaderName;
  using api_core::http::headers::Headers;
  using api_core::http::headers::HeaderValue;
  Headers headers;
  // append keeps both entries although the names differ just in case, so a replacement has to
  // remove more than one.
  headers.append(HeaderName::literal("Authorization"), HeaderValue::literal_bytes("old"));
  headers.append(HeaderName::literal("authorization"), HeaderValue::literal_bytes("older"));

  auto failed = oauth::header_value(headers, "Authorization", "Basic abc\n");
  ASSERT_FALSE(failed);
  // The error shows a placeholder where the value would be, so credentials don't end up in
  // messages.
  EXPECT_EQ(failed.error(), api_core::error::Error(api_core::error::InvalidHeaderValue{
                                "<value>", "contains a control character"}));
  // The old entries are removed even though the new value was refused, so a request can't go out
  // with an outdated credential.
  EXPECT_FALSE(headers.contains("Authorization"));

  // A tab and the control byte 0x1C, which the hex escape forms together with the final c, are
  // accepted and kept byte for byte, unlike the line break above.
  ASSERT_TRUE(oauth::header_value(headers, "Authorization", "Basic\tab\x01c"));
  ASSERT_EQ(headers.size(), 1U);
  EXPECT_EQ(headers.entries()[0].value, HeaderValue::literal_bytes("Basic\tab\x01c"));

  auto bad_name = oauth::header_value(headers, "Bad Name", "v");
  ASSERT_FALSE(bad_name);
  // A bad name is reported as such, apart from a bad value.
  EXPECT_NE(bad_name.error().get_if<api_core::error::InvalidHeaderName>(), nullptr);
  // The length is given because a plain literal would end at the zero byte and pass just "a",
  // which is a valid value.
  EXPECT_FALSE(oauth::header_value(headers, "X", std::string_view("a\0b", 3)));
}

}  // namespace
