// The rules the secret-manager clients share, without a network: settings tidying and checks,
// credentials kinds and labels, the URL rule, the field choice, the failure texts, the answer
// reader, the value cache and the send's source.

#include <gtest/gtest.h>

#include "api_app/secrets/providers.hpp"
#include "api_engine/transport.hpp"

namespace QUENLADE_FILE_ID {

namespace providers = api_app::secrets::providers;
namespace sm = api_core::model::secret_manager;
using api_core::vars::value::SecretManager;
using providers::ProviderError;

// Leaves the namespace out and signs in with a token unless the test asks for another method.
sm::Vault vault_settings(std::string address, sm::VaultAuthMethod method = sm::VaultAuthMethod::token) {
  return sm::Vault{std::move(address), std::nullopt, method};
}

// Tidying only removes space around texts and turns blank optionals into none. It doesn't judge or
// rewrite what is left: the slash at the end of the address stays.
TEST(ProviderRules, TidyingTrimsTextsAndDropsBlankOptionals) {
  const auto vault = providers::tidied(sm::Vault{"  https://v.example/ \t", "   ",
                                                 sm::VaultAuthMethod::app_role});
  // The extra parentheses keep the commas inside the braces from being read as separators of the
  // macro's arguments.
  EXPECT_EQ(vault, (sm::ConnectionSettings(sm::Vault{"https://v.example/", std::nullopt,
                                                     sm::VaultAuthMethod::app_role})));
  // U+00A0 and U+2003 are spaces outside ASCII and take several bytes in UTF-8, so trimming has to
  // work on characters; a byte-wise isspace would leave them in the tenant. The blank authority
  // becomes none.
  const auto azure = providers::tidied(sm::AzureKeyVault{" https://k.example ", "\u00a0t\u2003", " "});
  EXPECT_EQ(azure, (sm::ConnectionSettings(sm::AzureKeyVault{"https://k.example", "t", std::nullopt})));
  // An optional that still has text after trimming is kept, in its trimmed form.
  const auto google = providers::tidied(sm::GoogleSecretManager{" p ", " https://g.example "});
  EXPECT_EQ(google,
            (sm::ConnectionSettings(sm::GoogleSecretManager{"p", std::string("https://g.example")})));
}

// No problem is reported as none, otherwise the sentence to show the user. The label in it tells
// which setting is meant, so two URL settings of one manager can be told apart.
TEST(ProviderRules, ProblemNamesTheFirstUnusableSetting) {
  const std::string region = "Enter an AWS region, such as eu-west-1.";
  struct Case {
    sm::ConnectionSettings settings;
    std::optional<std::string> problem;
  };
  const Case cases[] = {
      {vault_settings("https://vault.example:8200"), std::nullopt},
      {vault_settings("http://127.0.0.1:8200"), std::nullopt},
      {vault_settings("ftp://vault.example"), "Enter the Vault address as a URL starting with https://."},
      {vault_settings("vault.example"), "Enter the Vault address as a URL starting with https://."},
      {vault_settings("https://"), "Enter the Vault address as a URL starting with https://."},
      {sm::AwsSecretsManager{"eu-west-1", std::nullopt}, std::nullopt},
      {sm::AwsSecretsManager{"EU-WEST-1", std::nullopt}, region},
      {sm::AwsSecretsManager{"eu west", std::nullopt}, region},
      {sm::AwsSecretsManager{"", std::nullopt}, region},
      {sm::AwsSecretsManager{"eu-west-1", std::string("nope")},
       "Enter the endpoint as a URL starting with https://."},
      {sm::AzureKeyVault{"https://k.vault.example", "", std::nullopt}, "Enter the tenant ID."},
      {sm::AzureKeyVault{"k", "t", std::nullopt}, "Enter the vault URL as a URL starting with https://."},
      {sm::AzureKeyVault{"https://k.example", "t", std::string("x")},
       "Enter the authority as a URL starting with https://."},
      {sm::GoogleSecretManager{"", std::nullopt}, "Enter the project ID."},
      {sm::GoogleSecretManager{"p", std::string("mailto:a@b")},
       "Enter the endpoint as a URL starting with https://."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(providers::problem(c.settings), c.problem)
        << (c.problem ? *c.problem : std::string("none"));
  }
}

// https is taken for any host, http only for loopback. Secrets and tokens would otherwise cross
// the network unencrypted.
TEST(ProviderRules, PlainHttpIsTakenOnlyForThisMachine) {
  struct Case {
    std::string_view url;
    bool taken;
  };
  const Case cases[] = {
      {"https://10.0.0.5:8200", true},   {"http://127.0.0.1:8200", true},
      {"http://127.9.9.9", true},        {"http://[::1]:8200/", true},
      {"http://localhost:8200", true},   {"http://10.0.0.5:8200", false},
      {"http://vault.example", false},   {"http://localhost.example", false},
      {"ws://127.0.0.1", false},         {"https://", false},
  };
  for (const Case& c : cases) {
    // The first argument is the label that goes into the message, so settings of different kinds
    // can share this rule.
    const auto got = providers::web_url("Vault address", c.url);
    EXPECT_EQ(got.has_value(), c.taken) << c.url;
    if (!got) {
      EXPECT_EQ(got.error(), "Enter the Vault address as a URL starting with https://.");
    }
  }
}

// Checks two things: which kind of credentials goes with which settings, and which member is named
// when one is empty.
TEST(ProviderRules, CredentialsFitTheirSettingsAndNameTheirFirstEmptyMember) {
  const sm::ConnectionSettings token = vault_settings("https://v");
  const sm::ConnectionSettings role = vault_settings("https://v", sm::VaultAuthMethod::app_role);
  const sm::ConnectionSettings aws = sm::AwsSecretsManager{"eu-west-1", std::nullopt};
  const sm::ConnectionSettings azure = sm::AzureKeyVault{"https://k", "t", std::nullopt};
  const sm::ConnectionSettings google = sm::GoogleSecretManager{"p", std::nullopt};
  // In the same order as the settings in fits, so that equal indices belong together. A new kind
  // has to be added to both arrays at the same place, and the two bounds of 5 raised.
  const sm::Credentials kinds[] = {sm::VaultToken{"t"}, sm::VaultAppRole{"r", "s"},
                                   sm::AwsAccessKey{"a", "s", std::nullopt},
                                   sm::AzureClientSecret{"c", "s"}, sm::GoogleServiceAccount{"{}"}};
  const sm::ConnectionSettings* fits[] = {&token, &role, &aws, &azure, &google};
  // Tries all 25 pairs, of which only the 5 with equal indices may fit. Settings 0 with
  // credentials 1 shows that the manager alone doesn't decide: both are Vault, but an AppRole
  // doesn't fit a connection set to sign in with a token.
  for (std::size_t s = 0; s < 5; ++s) {
    for (std::size_t c = 0; c < 5; ++c) {
      EXPECT_EQ(providers::accepts(*fits[s], kinds[c]), s == c) << s << " " << c;
    }
  }
  struct Missing {
    sm::Credentials credentials;
    std::optional<std::string_view> label;
  };
  // Members are looked at in their order, so an AppRole with both empty names the role ID. Texts
  // of nothing but spaces, tabs or line breaks count as empty. An absent session token is no gap,
  // since only temporary AWS keys have one.
  const Missing cases[] = {
      {sm::VaultToken{" "}, "token"},
      {sm::VaultAppRole{"", ""}, "role ID"},
      {sm::VaultAppRole{"r", "  "}, "secret ID"},
      {sm::AwsAccessKey{"", "s", std::nullopt}, "access key ID"},
      {sm::AwsAccessKey{"a", "\t", std::string("x")}, "secret access key"},
      {sm::AwsAccessKey{"a", "s", std::nullopt}, std::nullopt},
      {sm::AzureClientSecret{"", "s"}, "client ID"},
      {sm::AzureClientSecret{"c", ""}, "client secret"},
      {sm::GoogleServiceAccount{"\n"}, "service account key"},
  };
  for (const Missing& m : cases) EXPECT_EQ(providers::missing(m.credentials), m.label);
}

TEST(ProviderRules, ProviderRefusesCredentialsOfAnotherKind) {
  // A null transport will do, because the mismatch is found while the provider is built and
  // nothing is sent.
  auto built = providers::provider(vault_settings("https://v", sm::VaultAuthMethod::app_role),
                                   sm::VaultToken{"t"}, nullptr);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().kind(), ProviderError::Kind::invalid);
  EXPECT_EQ(built.error().message(),
            "The credentials stored for this connection are not the ones HashiCorp Vault signs in "
            "with");
  // The matching pair builds a client of the right kind, still without a transport, so building
  // one makes no call.
  auto aws = providers::provider(sm::AwsSecretsManager{"eu-west-1", std::nullopt},
                                 sm::AwsAccessKey{"a", "s", std::nullopt}, nullptr);
  ASSERT_TRUE(aws);
  EXPECT_EQ((*aws)->kind(), SecretManager::aws_secrets_manager);
}

// These texts are shown to users, so they are compared in full. Most name the manager; no_field
// names only the path and the field, and invalid is passed on as it stands.
TEST(ProviderRules, EveryFailureHasItsText) {
  using namespace std::chrono_literals;
  struct Case {
    ProviderError error;
    std::string_view text;
  };
  // Times are written in seconds with just the digits they need and no rounding: 10 s has no
  // decimals, 2500 ms becomes 2.5, and one nanosecond keeps all nine places.
  const Case cases[] = {
      {ProviderError::unreachable(SecretManager::vault, "connection refused"),
       "Couldn't reach HashiCorp Vault: connection refused"},
      {ProviderError::timed_out(10s, SecretManager::aws_secrets_manager),
       "AWS Secrets Manager didn't answer within 10 s"},
      {ProviderError::timed_out(2500ms, SecretManager::vault),
       "HashiCorp Vault didn't answer within 2.5 s"},
      {ProviderError::timed_out(1ns, SecretManager::vault),
       "HashiCorp Vault didn't answer within 0.000000001 s"},
      {ProviderError::refused(SecretManager::azure_key_vault, "bad secret"),
       "Azure Key Vault refused the credentials: bad secret"},
      {ProviderError::not_found(SecretManager::google_secret_manager, "db"),
       "Google Secret Manager has no secret at db"},
      {ProviderError::no_field("secret/app", "password"), "The secret at secret/app has no field password"},
      {ProviderError::status(SecretManager::vault, 429, "slow down"),
       "HashiCorp Vault answered HTTP 429: slow down"},
      {ProviderError::unreadable(SecretManager::vault, "HTTP 502 with a body that is not JSON"),
       "HashiCorp Vault answered with something Quenlade can't read: HTTP 502 with a body that is "
       "not JSON"},
      {ProviderError::invalid("As it stands."), "As it stands."},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

// pick takes a secret's text and the reference, and gives back either the text itself or one
// member of the JSON object in it.
TEST(ProviderRules, PickTakesOneTopLevelMemberExactlyByName) {
  using managers_ref = api_core::vars::value::SecretReference;
  auto with = [](std::optional<std::string> field) {
    return managers_ref{SecretManager::vault, "c", "secret/app", std::move(field), std::nullopt};
  };
  struct Case {
    std::string text;
    std::optional<std::string> field;
    std::optional<std::string> picked;  // none: no_field
  };
  // A string comes back without quotes, anything else as compact JSON with sorted members. A name
  // given twice yields the last value. Names are case-sensitive and nested members aren't
  // searched. Text that isn't an object has no fields, so it gives no_field and not a parse error.
  // Without a field, the text is returned untouched.
  const Case cases[] = {
      {R"({"user":"a","password":"b"})", "password", "b"},
      {R"({"port":5432})", "port", "5432"},
      {R"( {"a":{"z":1,"b":[true,null]}} )", "a", R"({"b":[true,null],"z":1})"},
      {R"({"a":"1","a":"2"})", "a", "2"},
      {R"({"user":"a","password":"b"})", "Password", std::nullopt},
      {R"({"outer":{"password":"b"}})", "password", std::nullopt},
      {"plain", "anything", std::nullopt},
      {"[1,2]", "0", std::nullopt},
      {"plain", std::nullopt, "plain"},
  };
  // The rows without a picked value all name a field, so reading *c.field in the else branch is
  // valid.
  for (const Case& c : cases) {
    const auto got = providers::pick(c.text, with(c.field));
    if (c.picked) {
      EXPECT_EQ(got, *c.picked) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error(), ProviderError::no_field("secret/app", *c.field));
    }
  }
}

// read_answer only turns a body into JSON and keeps the status next to it. Judging the status is
// left to each client's failure function, so a 404 with a JSON body is a success here.
TEST(ProviderRules, AnswersAreJsonOrNullAndNothingElse) {
  // An empty or blank body becomes null, so later code can look for members without a special
  // case. The form feed counts as blank too, although it isn't whitespace in JSON.
  for (const std::string_view blank : {"", " \t\r\n\f"}) {
    auto read = providers::read_answer(200, blank, SecretManager::vault);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->json, "null");
  }
  // Had this page been passed on as text, it could have been taken for a secret. The status goes
  // into the message, since it is the only useful thing in such an answer.
  auto html = providers::read_answer(502, "<html>Bad gateway</html>", SecretManager::vault);
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error(), ProviderError::unreadable(SecretManager::vault,
                                                    "HTTP 502 with a body that is not JSON"));
  // The body is written out anew, which is why the space after the colon is gone.
  auto value = providers::read_answer(404, R"({"errors": []})", SecretManager::vault);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->status, 404);
  EXPECT_EQ(value->json, R"({"errors":[]})");
}

TEST(ProviderRules, HeadersAreReplacedAndRefusedWhenTheyCannotHoldTheValue) {
  api_engine::transport::Outbound out;
  // Two entries with the same name in different case, one before and one after an unrelated
  // header. Header names ignore case, so both must go, and the new entry is added at the end with
  // its name as given.
  out.headers = {{"content-type", "text/plain"}, {"X-Other", "1"}, {"Content-Type", "a/b"}};
  ASSERT_TRUE(providers::set(out, "Content-Type", "application/json"));
  EXPECT_EQ(out.headers, (std::vector<std::pair<std::string, std::string>>{
                             {"X-Other", "1"}, {"Content-Type", "application/json"}}));
  // A line break in the value would end the header early and start another. The message names the
  // header but doesn't show the value, which here would be a token.
  const auto bad_value = providers::set(out, "X-Vault-Token", "a\nb");
  ASSERT_FALSE(bad_value);
  EXPECT_EQ(bad_value.error().message(),
            "The X-Vault-Token header can't hold the value the connection gives it");
  // A space isn't allowed in a header's name, so the name is checked as well as the value.
  EXPECT_FALSE(providers::set(out, "Bad Name", "v"));
  // A space becomes %20 and not "+", the "&" in a value is escaped so that it doesn't start a new
  // pair, and é is escaped as its two UTF-8 bytes. The pairs keep their order.
  EXPECT_EQ(providers::form({{"a b", "c&d"}, {"e", "é"}}), "a%20b=c%26d&e=%C3%A9");
}

TEST(ProviderRules, SegmentsAreAppendedEachAsOneSegment) {
  // The base ends in "/" and has a query. Neither may get in the way: no empty segment comes
  // before the first one added, and the query stays at the end.
  const auto base = *api_core::url::Url::parse("https://h.example/base/?q=1");
  struct Case {
    std::vector<std::string> segments;
    std::string_view href;
  };
  // A slash inside a segment is escaped, so a secret's name can't add levels to the path. "." and
  // ".." are left out, as they would otherwise change the level. "%" becomes %25, so a name that
  // looks escaped isn't decoded by the server. ":" stays as it is, which Google's ":access" ending
  // needs.
  const Case cases[] = {
      {{"secrets", "a/b", "v"}, "https://h.example/base/secrets/a%2Fb/v?q=1"},
      {{".", "x", ".."}, "https://h.example/base/x?q=1"},
      {{"50%", "5:access"}, "https://h.example/base/50%25/5:access?q=1"},
  };
  for (const Case& c : cases) {
    const auto got = providers::with_segments(base, c.segments);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->href(), c.href);
  }
}

// The cache reads the time through a function, so the test moves it by hand: a is kept at 0 s and
// read at 59.9 s and again at 60 s.
TEST(ProviderRules, TheCacheKeepsAValueUnderSixtyWholeSeconds) {
  using namespace std::chrono_literals;
  // Shared, so that the lambda given to the managers and the test see the same time when it is
  // moved.
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  providers::Managers managers(nullptr, [now] { return *now; });
  managers.keep("a", "1");
  managers.keep("b", "2");
  *now += 59900ms;
  // At 59.9 s the value is still given out; at exactly 60 s it no longer is, so the limit itself
  // is already too old.
  EXPECT_EQ(managers.cached("a"), "1");
  managers.keep("b", "3");  // replaced, and kept anew
  *now += 100ms;
  EXPECT_EQ(managers.cached("a"), std::nullopt);
  EXPECT_EQ(managers.size(), 1u);  // the stale entry went in the sweep
  EXPECT_EQ(managers.cached("b"), "3");
  // Forgetting drops entries whatever their age: b is only 0.1 s old at this point, because
  // keeping it again restarted its time.
  managers.forget();
  EXPECT_EQ(managers.cached("b"), std::nullopt);
  EXPECT_EQ(managers.size(), 0u);
}

// Fetched lies over another source: values put into it are answered from its own store, and the
// rest is asked of the inner one, failures included.
TEST(ProviderRules, FetchedAnswersItsValuesAndPassesEveryOtherKeyOn) {
  auto inner = std::make_shared<api_core::vars::store::MemorySecretSource>();
  inner->put("stored", "s");
  inner->fail("locked", api_core::error::Storage{"the keychain is locked"});
  providers::Fetched fetched(inner);
  fetched.put("reference:x", "fetched");
  // value() throws if the read failed, so this helper is only for keys whose read must succeed,
  // with or without a secret.
  const auto value = [&](std::string_view key) { return fetched.read_secret(key).value(); };
  EXPECT_EQ(value("reference:x"), std::optional<std::string>("fetched"));
  EXPECT_EQ(value("stored"), std::optional<std::string>("s"));
  // A key that neither source knows is a successful read of nothing, not a failure.
  EXPECT_EQ(value("nothing"), std::nullopt);
  // The failure of the inner source comes through unchanged. If it were turned into "no secret", a
  // locked keychain would look like a secret that was never stored.
  const auto failed = fetched.read_secret("locked");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "storage failure: the keychain is locked");
}

TEST(ProviderRules, ErrorAnswersMapToTheirFailures) {
  using Failure = ProviderError (*)(const providers::Answer&, std::string_view);
  const auto aws = SecretManager::aws_secrets_manager;
  const auto azure = SecretManager::azure_key_vault;
  const auto google = SecretManager::google_secret_manager;
  const auto vault = SecretManager::vault;
  struct Case {
    Failure failure;
    std::uint16_t status;
    std::string json;
    ProviderError expected;
  };
  // AWS goes by the error type: a 404 without one stays a plain status, while a 403 is a refusal
  // whatever the type. Azure and Vault take the 404 itself as not found. A message that isn't a
  // string falls back to the status, so 5 gives "HTTP 401". Vault joins its string errors with ";
  // " and skips others: ["a",1,"b"] gives "a; b". Google uses its status name when there is no
  // message.
  const Case cases[] = {
      {&providers::aws::failure, 400, R"({"__type":"x#ResourceNotFoundException","message":"m"})",
       ProviderError::not_found(aws, "p")},
      {&providers::aws::failure, 400, R"({"__type":"ExpiredTokenException","Message":"old"})",
       ProviderError::refused(aws, "ExpiredTokenException: old")},
      {&providers::aws::failure, 400, R"({"__type":"Throttling","message":"m"})",
       ProviderError::status(aws, 400, "Throttling: m")},
      {&providers::aws::failure, 403, R"({"__type":"Throttling"})", ProviderError::refused(aws, "Throttling")},
      {&providers::aws::failure, 500, "{}", ProviderError::status(aws, 500, "HTTP 500")},
      {&providers::aws::failure, 404, R"({"message":"gone"})", ProviderError::status(aws, 404, "gone")},
      {&providers::azure::failure, 404, R"({"error":{"code":"SecretNotFound"}})",
       ProviderError::not_found(azure, "p")},
      {&providers::azure::failure, 429, R"({"error":{"code":"c","message":"slow"}})",
       ProviderError::status(azure, 429, "slow")},
      {&providers::azure::failure, 401, R"({"error":{"message":5,"code":"c"}})",
       ProviderError::refused(azure, "HTTP 401")},
      {&providers::vault::failure, 500, R"({"errors":["a",1,"b"]})", ProviderError::status(vault, 500, "a; b")},
      {&providers::vault::failure, 403, R"({"errors":[1]})", ProviderError::refused(vault, "HTTP 403")},
      {&providers::vault::failure, 404, R"({"errors":[]})", ProviderError::not_found(vault, "p")},
      {&providers::google::failure, 404, R"({"error":{"status":"NOT_FOUND","message":"m"}})",
       ProviderError::not_found(google, "p")},
      {&providers::google::failure, 400, R"({"error":{"status":"INVALID_ARGUMENT"}})",
       ProviderError::status(google, 400, "INVALID_ARGUMENT")},
  };
  // "p" stands for the path asked for and turns up only in the not_found results.
  for (const Case& c : cases) {
    EXPECT_EQ(c.failure(providers::Answer{c.status, c.json}, "p"), c.expected) << c.json;
  }
  struct Token {
    std::uint16_t status;
    std::string json;
    std::string detail;
  };
  // The description is preferred, cut at its first line break so that trace IDs aren't shown, and
  // "error" is used only when there is no description at all. A description of the wrong type
  // doesn't fall back to "error": that row gives "HTTP 400". A null body is handled like an empty
  // object.
  const Token tokens[] = {
      {400, R"({"error":"invalid_client","error_description":"AADSTS1: bad.\r\nTrace ID: 1"})",
       "AADSTS1: bad."},
      {400, R"({"error":"invalid_client"})", "invalid_client"},
      {400, R"({"error_description":5,"error":"e"})", "HTTP 400"},
      {400, "{}", "HTTP 400"},
      {401, "null", "HTTP 401"},
  };
  for (const Token& t : tokens) {
    EXPECT_EQ(providers::azure::token_of(providers::Answer{t.status, t.json}),
              std::unexpected(ProviderError::refused(azure, t.detail)))
        << t.json;
  }
  // A 200 without an access token is no refusal: the service agreed but sent something unusable,
  // so it is unreadable.
  EXPECT_EQ(providers::azure::token_of(providers::Answer{200, R"({"token_type":"Bearer"})"}),
            std::unexpected(ProviderError::unreadable(azure, "the token answer has no access token")));
  // Google keeps the whole description.
  EXPECT_EQ(providers::google::token_of(providers::Answer{400, R"({"error_description":"a\nb"})"}),
            std::unexpected(ProviderError::refused(google, "a\nb")));
}

// A reference has one version text, but AWS has two members for it: VersionId for IDs and
// VersionStage for labels. The form of the text decides, and the text is sent as typed.
TEST(ProviderRules, AwsBodiesNameAVersionByItsForm) {
  const auto with = [](std::optional<std::string> version) {
    return api_core::vars::value::SecretReference{SecretManager::aws_secrets_manager, "c", "db",
                                                  std::nullopt, std::move(version)};
  };
  struct Case {
    std::optional<std::string> version;
    std::string body;
  };
  // Anything that reads as a UUID is an ID: 32 hex digits in either case, the dashed form in
  // braces, or one with urn:uuid: in front. 01234567-89ab is too short for one, so it goes out as
  // a stage. Without a version neither member is sent.
  const Case cases[] = {
      {std::nullopt, R"({"SecretId":"db"})"},
      {"AWSCURRENT", R"({"SecretId":"db","VersionStage":"AWSCURRENT"})"},
      {"0123456789ABCDEF0123456789abcdef",
       R"({"SecretId":"db","VersionId":"0123456789ABCDEF0123456789abcdef"})"},
      {"{01234567-89ab-cdef-0123-456789abcdef}",
       R"({"SecretId":"db","VersionId":"{01234567-89ab-cdef-0123-456789abcdef}"})"},
      {"urn:uuid:01234567-89ab-cdef-0123-456789abcdef",
       R"({"SecretId":"db","VersionId":"urn:uuid:01234567-89ab-cdef-0123-456789abcdef"})"},
      {"01234567-89ab", R"({"SecretId":"db","VersionStage":"01234567-89ab"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(providers::aws::request_body(with(c.version)), c.body);
}

}  // namespace QUENLADE_FILE_ID
