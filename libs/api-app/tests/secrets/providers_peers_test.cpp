// The four clients against the loopback stand-in of their services: what each sends (paths,
// headers, bodies, signatures, assertions), how it reads the answers, and the faults every one of
// them meets the same way (a silent server, an HTML page, an answer over the cap, a redirect).

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "api_core/base64.hpp"
#include "api_runtime/time.hpp"
#include "managers_fixture.hpp"

namespace QUENLADE_FILE_ID {

using namespace managers_test;
namespace sm = api_core::model::secret_manager;
using api_core::vars::value::SecretManager;
using providers::ProviderError;

std::string b64(std::string_view text) { return api_core::base64::encode(text); }

// Runs a provider's pending call to its end on the shared runtime and blocks the test's thread
// meanwhile. A failure of the provider comes back inside the expected; a task that ends without
// any value makes await throw instead, so the two can't be mixed up.
template <class T>
std::expected<T, ProviderError> call(const providers::Provider& provider,
                                     providers::Call<T> future) {
  (void)provider;  // kept alive for the call
  return await(std::move(future));
}

// The returned expected compares equal to a plain string or to a std::unexpected, so one EXPECT_EQ
// checks either the value read or the exact failure, text included.
std::expected<std::string, ProviderError> read(const providers::Provider& provider,
                                               api_core::vars::value::SecretReference reference) {
  return call<std::string>(provider, provider->read(std::move(reference)));
}

// Runs the connection test. It yields no value, only success or a failure. What goes out differs
// by service: Vault looks up its own token, while AWS asks for a secret that should not exist.
std::expected<void, ProviderError> sign_in(const providers::Provider& provider) {
  return call<void>(provider, provider->sign_in());
}

// --- HashiCorp Vault ---------------------------------------------------------------------------

nlohmann::json vault_config(bool approle = true) {
  // Under kv, "latest" answers a read without a version and "3" one with version=3. The path
  // secret/a//b has an empty segment on purpose, and kv1 is a mount whose answer lacks the inner
  // data object of KV version 2. Turning approle off takes the login address away.
  return {{"vault",
           {{"token", "vt-1"},
            {"namespace", "team"},
            {"approle", approle},
            {"role_id", "role"},
            {"secret_id", "sid"},
            {"kv",
             {{"secret/payments/api",
               {{"latest", {{"user", "u"}, {"password", "p"}}}, {"3", {{"password", "old"}}}}},
              {"secret/a//b", {{"latest", {{"k", 1}}}}},
              {"secret/slow", {{"latest", {{"k", 1}}}}}}},
            {"kv1", {{"kv1/thing", {{"password", "p"}}}}}}}};
}

providers::Provider vault_client(const Standin& standin, providers::vault::Auth auth,
                                 std::optional<std::string> space = "team") {
  // The address ends in "/" here, yet the tests expect request paths such as
  // /v1/secret/data/payments/api, so joining must not leave a double slash.
  auto made = providers::vault::Vault::create(standin.base() + "/", std::move(space),
                                              std::move(auth), transport());
  EXPECT_TRUE(made);
  return *made;
}

// A reference's first segment is the mount and "data" goes in after it: secret/payments/api is
// asked for at /v1/secret/data/payments/api. The token client reads at once; the AppRole client
// has to log in first, which shows in the order of the logged requests.
TEST(VaultClient, ReadsKvVersionTwoWithTheNamespaceOnEveryCall) {
  Standin standin(vault_config());
  ASSERT_TRUE(standin.running());
  const auto token = vault_client(standin, providers::vault::Token{"vt-1"});
  // Slashes around the path are dropped. Without a field, the whole data object comes back as
  // compact JSON with its members sorted, password before user.
  EXPECT_EQ(read(token, ref("/secret/payments/api/")), R"({"password":"p","user":"u"})");
  EXPECT_EQ(read(token, ref("secret/payments/api", "password")), "p");
  EXPECT_EQ(read(token, ref("secret/payments/api", "password", "3")), "old");
  // Only the outer slashes go: the empty segment inside a//b stays, since it is part of the
  // secret's name. The number 1 is returned as its JSON text.
  EXPECT_EQ(read(token, ref("secret/a//b", "k")), "1");
  const auto role = vault_client(standin, providers::vault::AppRole{"role", "sid"});
  EXPECT_EQ(read(role, ref("secret/payments/api", "user")), "u");
  // Signing in logs in again although the read just before had a token, and then looks that token
  // up, because a login alone would not show that the token works.
  EXPECT_TRUE(sign_in(role));
  const auto requests = standin.requests();
  std::vector<std::string> paths;
  for (const auto& r : requests) {
    paths.push_back(r["path"]);
    EXPECT_EQ(r["headers"]["x-vault-namespace"], "team") << r["path"];
  }
  // Four token reads come first, then login and read at 4 and 5, then login and lookup at 6 and 7.
  // The index checks below rely on this order.
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "/v1/secret/data/payments/api", "/v1/secret/data/payments/api",
                       "/v1/secret/data/payments/api?version=3", "/v1/secret/data/a//b",
                       "/v1/auth/approle/login", "/v1/secret/data/payments/api",
                       "/v1/auth/approle/login", "/v1/auth/token/lookup-self"}));
  // Parsed before comparing, so the order of the members in the login body doesn't matter.
  EXPECT_EQ(nlohmann::json::parse(requests[4]["body"].get<std::string>()),
            (nlohmann::json{{"role_id", "role"}, {"secret_id", "sid"}}));
  // This client was given only a role ID and a secret ID, so vt-1 can only have come from the
  // login's answer.
  EXPECT_EQ(requests[5]["headers"]["x-vault-token"], "vt-1");
}

TEST(VaultClient, RefusesPathsWithoutMountAndExplainsEveryAnswerItCannotUse) {
  Standin standin(vault_config());
  ASSERT_TRUE(standin.running());
  const auto token = vault_client(standin, providers::vault::Token{"vt-1"});
  // After trimming, all three are a single segment, which leaves a mount and no secret. The
  // message shows the trimmed form, so "secret/" is reported as "secret" and "/payments" as
  // "payments".
  for (const std::string_view path : {"secret", "secret/", "/payments"}) {
    const std::string trimmed(path == "/payments" ? "payments" : "secret");
    EXPECT_EQ(read(token, ref(std::string(path))),
              std::unexpected(ProviderError::invalid(
                  "The Vault path " + trimmed +
                  " needs the mount, then the secret's path in it, such as secret/payments/api")));
  }
  EXPECT_TRUE(standin.requests().empty());  // refused before any request
  // The request itself succeeds, but the values aren't wrapped in the data object that version 2
  // uses. The message names the mount kv1 and not the whole path, as the engine is at fault and
  // not the secret.
  EXPECT_EQ(read(token, ref("kv1/thing")),
            std::unexpected(ProviderError::unreadable(
                SecretManager::vault,
                "the answer for kv1 has no data, so it may not be a KV version 2 engine")));
  // The failure carries the trimmed path, not the text as typed.
  EXPECT_EQ(read(token, ref("/secret/missing/")),
            std::unexpected(ProviderError::not_found(SecretManager::vault, "secret/missing")));
  // The secret exists and only the field doesn't, so this is no_field, which names path and field
  // but no manager.
  EXPECT_EQ(read(token, ref("secret/payments/api", "nope")),
            std::unexpected(ProviderError::no_field("secret/payments/api", "nope")));
  const auto wrong = vault_client(standin, providers::vault::Token{"wrong"});
  EXPECT_EQ(sign_in(wrong),
            std::unexpected(ProviderError::refused(SecretManager::vault, "permission denied")));
  // With no namespace the header has to be left out altogether, not sent empty; the check on the
  // last request's headers below pins that.
  const auto no_space = vault_client(standin, providers::vault::Token{"vt-1"}, std::nullopt);
  EXPECT_EQ(read(no_space, ref("secret/payments/api")),
            std::unexpected(ProviderError::refused(SecretManager::vault,
                                                   "permission denied: wrong namespace")));
  EXPECT_FALSE(standin.requests().back()["headers"].contains("x-vault-namespace"));
  // The login's own refusal is passed on with its text, before any lookup could be tried.
  const auto bad_role = vault_client(standin, providers::vault::AppRole{"role", "bad"});
  EXPECT_EQ(sign_in(bad_role), std::unexpected(ProviderError::refused(
                                   SecretManager::vault, "invalid role or secret ID")));
  // A login address that doesn't exist is reported as unreachable. If it were mapped to not_found,
  // the user would be told that secret/payments/api is missing, although it is there.
  Standin without_approle(vault_config(false));
  ASSERT_TRUE(without_approle.running());
  const auto role = vault_client(without_approle, providers::vault::AppRole{"role", "sid"});
  EXPECT_EQ(read(role, ref("secret/payments/api")),
            std::unexpected(ProviderError::unreachable(SecretManager::vault,
                                                       "there is no Vault sign-in at its address")));
}

// --- faults every client meets alike -----------------------------------------------------------

TEST(ManagerFaults, HtmlPagesBigAnswersAndRedirectsAreNeverTakenAsSecrets) {
  Standin standin(vault_config());
  ASSERT_TRUE(standin.running());
  const auto token = vault_client(standin, providers::vault::Token{"vt-1"});
  // A body that isn't JSON is unreadable even though the status is an error too; the status
  // survives only in the text.
  EXPECT_EQ(read(token, ref("secret/html502")),
            std::unexpected(ProviderError::unreadable(SecretManager::vault,
                                                      "HTTP 502 with a body that is not JSON")));
  // An answer over the cap counts as unreachable. Only the kind is compared, and the message is
  // printed if that fails.
  const auto huge = read(token, ref("secret/huge"));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind(), ProviderError::Kind::unreachable) << huge.error().message();
  // Not followed: the token goes nowhere but the address typed.
  const std::size_t before = standin.requests().size();
  // A redirect ends as an ordinary status failure with no detail from a body, hence the bare "HTTP
  // 302".
  EXPECT_EQ(read(token, ref("secret/redirect")),
            std::unexpected(ProviderError::status(SecretManager::vault, 302, "HTTP 302")));
  EXPECT_EQ(standin.requests().size(), before + 1);
}

TEST(ManagerFaults, ASilentManagerTimesOutOnTheTasksClockAndItsRequestIsDropped) {
  nlohmann::json config = vault_config();
  config["delay"] = 5;
  Standin standin(config);
  ASSERT_TRUE(standin.running());
  const auto token = vault_client(standin, providers::vault::Token{"vt-1"});
  auto clock = std::make_shared<api_runtime::TestClock>();
  // The clock is bound to this one task, so other work on the shared runtime keeps its own time.
  auto task = runtime().spawn(token->read_within(ref("secret/slow"), std::chrono::seconds(10)),
                              api_runtime::CLOCK.bind(clock));
  // Advancing before the task sleeps on the clock would move the time too early: a deadline set
  // afterwards would count from the later moment, and the 10 s below would not reach it.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  // The connect's own budget runs on the same clock: until the stand-in holds the request, the
  // 10 s would end the connect instead of the wait for an answer.
  const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The steady clock bounds this wait because the test clock stands still here. The log is a file
  // written by another process, so it is polled, every 10 ms for up to 30 s.
  while (standin.requests().empty() && std::chrono::steady_clock::now() < patience) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The loop also ends when patience runs out, so the arrival has to be asserted. Exactly one also
  // shows that nothing was sent twice.
  ASSERT_EQ(standin.requests().size(), 1u);
  // Pins the deadline to the millisecond: at 9999 ms the task must still wait, and one more makes
  // the full 10 000.
  clock->advance(std::chrono::milliseconds(9999));
  EXPECT_FALSE(task.finished());
  clock->advance(std::chrono::milliseconds(1));
  // The result has two layers. The outer one says that the task ended with a value, the inner one
  // is the provider's expected, which must hold the failure.
  auto result = task.wait_blocking();
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().message(), "HashiCorp Vault didn't answer within 10 s");
  EXPECT_EQ(result->error(), ProviderError::timed_out(std::chrono::seconds(10), SecretManager::vault));
}

// --- AWS Secrets Manager -----------------------------------------------------------------------

nlohmann::json aws_config(std::string test_type = "ResourceNotFoundException") {
  // The app secret has both forms, so a test can tell which one wins; raw holds bytes that are not
  // UTF-8; none has neither form. test_type is the error type given to the connection test's
  // request. Braces starting with a string become object members, while {400, {...}} stays an
  // array of status and body.
  return {{"aws",
           {{"access_key", "AKIDEXAMPLE"},
            {"secret_key", "wJiejBTlvKCXP/J8GAMUQ"},
            {"token", "session-token"},
            {"region", "eu-west-1"},
            {"test_type", test_type},
            {"secrets",
             {{"app", {{"SecretString", R"({"a":"from string"})"}, {"SecretBinary", b64("x")}}},
              {"bin", {{"SecretBinary", b64(R"({"a":"1"})")}}},
              {"raw", {{"SecretBinary", b64("\xff\xfe")}}},
              {"none", {{"Name", "none"}}}}},
            {"errors",
             {{"qualified",
               {400, {{"__type", "com.amazonaws.secretsmanager#ResourceNotFoundException"}}}},
              {"expired", {400, {{"__type", "ExpiredTokenException"}, {"Message", "too old"}}}}}}}}};
}

providers::Provider aws_client(const Standin& standin, std::string secret = "wJiejBTlvKCXP/J8GAMUQ",
                               std::optional<std::string> token = "session-token") {
  // The endpoint has a path of its own, so the signature must cover /aws/path and not just "/".
  // Region, access key ID and token equal those in aws_config unless a test passes others, and a
  // difference shows as a signature mismatch.
  auto made = providers::aws::SecretsManager::create(
      "eu-west-1", standin.base() + "/aws/path",
      sm::AwsAccessKey{"AKIDEXAMPLE", std::move(secret), std::move(token)}, transport());
  EXPECT_TRUE(made);
  return *made;
}

// Seven reads on one client, each a single signed request with no sign-in ahead of it. The bodies
// are then checked by index, so new reads belong after the existing ones, and the two counts of
// seven change with them.
TEST(AwsClient, SignedCallsReadStringsBinariesAndVersions) {
  Standin standin(aws_config());
  ASSERT_TRUE(standin.running());
  const auto client = aws_client(standin);
  // Thirty-two hex digits without dashes still count as a UUID, so this goes out as VersionId,
  // while AWSCURRENT goes out as VersionStage.
  const std::string uuid = "0123456789abcdef0123456789abcdef";
  const auto aws_ref = [](std::string path, std::optional<std::string> field = std::nullopt,
                          std::optional<std::string> version = std::nullopt) {
    return ref(std::move(path), std::move(field), std::move(version),
               SecretManager::aws_secrets_manager);
  };
  // SecretString wins over SecretBinary, which holds just "x" for this secret and has no field a.
  EXPECT_EQ(read(client, aws_ref("app", "a")), "from string");
  // The binary form is decoded from base64 first, and the field is then picked from the JSON text
  // inside it.
  EXPECT_EQ(read(client, aws_ref("bin", "a", "AWSCURRENT")), "1");
  EXPECT_EQ(read(client, aws_ref("app", std::nullopt, uuid)), R"({"a":"from string"})");
  // The bytes ff fe are valid base64 content but not UTF-8, so they can't be returned as text.
  EXPECT_EQ(read(client, aws_ref("raw")),
            std::unexpected(ProviderError::unreadable(SecretManager::aws_secrets_manager,
                                                      "the secret raw is binary, not text")));
  EXPECT_EQ(read(client, aws_ref("none")),
            std::unexpected(ProviderError::unreadable(
                SecretManager::aws_secrets_manager,
                "the answer has neither SecretString nor SecretBinary")));
  // The service may put a namespace before the type. Only the part after "#" counts, so this is
  // still a secret that doesn't exist.
  EXPECT_EQ(read(client, aws_ref("qualified")),
            std::unexpected(ProviderError::not_found(SecretManager::aws_secrets_manager, "qualified")));
  // The status is 400, as for the row above; the type alone makes it a refusal. Here the text is
  // under "Message" with a capital M.
  EXPECT_EQ(read(client, aws_ref("expired")),
            std::unexpected(ProviderError::refused(SecretManager::aws_secrets_manager,
                                                   "ExpiredTokenException: too old")));
  const auto requests = standin.requests();
  ASSERT_EQ(requests.size(), 7u);
  EXPECT_EQ(standin.count_notes("signature", "ok"), 7u);
  for (const auto& r : requests) {
    EXPECT_EQ(r["path"], "/aws/path");
    EXPECT_EQ(r["headers"]["x-amz-target"], "secretsmanager.GetSecretValue");
    EXPECT_EQ(r["headers"]["content-type"], "application/x-amz-json-1.1");
    EXPECT_EQ(r["headers"]["x-amz-security-token"], "session-token");
  }
  // Compared as text and not as parsed JSON, which also fixes the member order and the lack of
  // spaces.
  EXPECT_EQ(requests[0]["body"], R"({"SecretId":"app"})");
  EXPECT_EQ(requests[1]["body"], R"({"SecretId":"bin","VersionStage":"AWSCURRENT"})");
  EXPECT_EQ(requests[2]["body"], R"({"SecretId":"app","VersionId":")" + uuid + R"("})");
}

// The access key ID is right both times. The first client signs with another secret and the second
// sends another session token, and both must end as a refusal, not as a missing secret.
TEST(AwsClient, AWrongKeyOrSessionTokenFailsTheSignatureCheck) {
  Standin standin(aws_config());
  ASSERT_TRUE(standin.running());
  for (const auto& client :
       {aws_client(standin, "not-the-secret"), aws_client(standin, "wJiejBTlvKCXP/J8GAMUQ", "other")}) {
    const auto got = read(client, ref("app", std::nullopt, std::nullopt,
                                      SecretManager::aws_secrets_manager));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), ProviderError::Kind::refused) << got.error().message();
  }
  EXPECT_EQ(standin.count_notes("signature", "mismatch"), 2u);
}

// The connection test asks for a secret that should not exist. An answer that it isn't there, or
// that access is denied, proves that the service knew the key, so both pass. An unrecognized
// client means that the key itself was turned down.
TEST(AwsClient, TheTestPassesWhenOnlyTheMissingSecretIsRefused) {
  struct Case {
    std::string type;
    bool passes;
  };
  for (const Case& c : {Case{"ResourceNotFoundException", true}, Case{"AccessDeniedException", true},
                        Case{"UnrecognizedClientException", false}}) {
    Standin standin(aws_config(c.type));
    ASSERT_TRUE(standin.running());
    const auto got = sign_in(aws_client(standin));
    EXPECT_EQ(got.has_value(), c.passes) << c.type;
    if (!got) {
      EXPECT_EQ(got.error().kind(), ProviderError::Kind::refused);
    }
    // Only the start of the name is fixed, and SecretId is the body's single member, so no version
    // is asked for.
    const auto body = nlohmann::json::parse(standin.requests().at(0)["body"].get<std::string>());
    EXPECT_TRUE(body["SecretId"].get<std::string>().starts_with("quenlade-connection-test-"));
    EXPECT_EQ(body.size(), 1u);
  }
}

// --- Azure Key Vault ---------------------------------------------------------------------------

nlohmann::json azure_config(int test_status = 404) {
  // The tenant contains a slash to show that it is escaped as one path segment. Under a secret,
  // the empty name is the current version and "abc" a named one. The value of obj is an object
  // where a string belongs. test_status is what the connection test's request is answered with.
  return {{"azure",
           {{"client_id", "cid"},
            {"client_secret", "csec"},
            {"tenant", "ten/ant"},
            {"test_status", test_status},
            {"secrets",
             {{"db", {{"", "pw"}, {"abc", R"({"u":"x"})"}}}, {"obj", {{"", {{"not", "text"}}}}}}},
            {"errors", {{"busy", {429, {{"error", {{"code", "Throttled"}, {"message", "slow down"}}}}}}}}}}};
}

providers::Provider azure_client(const Standin& standin, std::string secret = "csec",
                                 std::string authority_suffix = "/") {
  auto made = providers::azure::KeyVault::create(standin.base(), "ten/ant",
                                                 standin.base() + authority_suffix, "cid",
                                                 std::move(secret), transport());
  EXPECT_TRUE(made);
  return *made;
}

// Each read here first buys a token and then asks for the secret, so token requests sit at even
// indices and secret requests at odd ones.
TEST(AzureClient, TokenThenSecretWithTheVersionAndApiVersion) {
  Standin standin(azure_config());
  ASSERT_TRUE(standin.running());
  const auto client = azure_client(standin);
  const auto az = [](std::string path, std::optional<std::string> field = std::nullopt,
                     std::optional<std::string> version = std::nullopt) {
    return ref(std::move(path), std::move(field), std::move(version), SecretManager::azure_key_vault);
  };
  EXPECT_EQ(read(client, az("db")), "pw");
  // The version abc holds JSON text, from which u is picked; the current version is the plain text
  // pw.
  EXPECT_EQ(read(client, az("db", "u", "abc")), "x");
  EXPECT_EQ(read(client, az("obj")),
            std::unexpected(ProviderError::unreadable(SecretManager::azure_key_vault,
                                                      "the answer for obj has no value")));
  EXPECT_EQ(read(client, az("gone")),
            std::unexpected(ProviderError::not_found(SecretManager::azure_key_vault, "gone")));
  EXPECT_EQ(read(client, az("busy")),
            std::unexpected(ProviderError::status(SecretManager::azure_key_vault, 429, "slow down")));
  const auto requests = standin.requests();
  // Five reads of two requests each. The failed reads count as well, since their token was granted
  // before the secret was refused.
  ASSERT_EQ(requests.size(), 10u);
  EXPECT_EQ(requests[0]["path"], "/ten%2Fant/oauth2/v2.0/token");
  // The scope names the public vault service even though the vault here is on loopback: it doesn't
  // follow the vault's address.
  EXPECT_EQ(requests[0]["body"],
            "grant_type=client_credentials&client_id=cid&client_secret=csec&scope=https%3A%2F%2F"
            "vault.azure.net%2F.default");
  EXPECT_EQ(requests[1]["path"], "/secrets/db?api-version=7.4");
  EXPECT_EQ(requests[1]["headers"]["authorization"], "Bearer azure-token");
  // Index 3 is the secret request of the second read. The version is a path segment, and without
  // one the path simply ends after the name.
  EXPECT_EQ(requests[3]["path"], "/secrets/db/abc?api-version=7.4");
  // An authority without the trailing "/" gives the same token address.
  const auto bare = azure_client(standin, "csec", "");
  EXPECT_EQ(read(bare, az("db")), "pw");
  // Index 10 is the token request of the sixth read, the first one made with the bare authority.
  EXPECT_EQ(standin.requests()[10]["path"], "/ten%2Fant/oauth2/v2.0/token");
}

// The connection test buys a token and then tries a read. A 403 or 404 on that read comes after
// the token was accepted, so the credentials are good and the test passes.
TEST(AzureClient, RefusalsShowTheFirstLineAndTheTestPassesOnForbiddenOrMissing) {
  Standin standin(azure_config());
  ASSERT_TRUE(standin.running());
  EXPECT_EQ(sign_in(azure_client(standin, "wrong")),
            std::unexpected(ProviderError::refused(
                SecretManager::azure_key_vault, "AADSTS7000215: Invalid client secret provided.")));
  EXPECT_TRUE(sign_in(azure_client(standin)));
  Standin forbidden(azure_config(403));
  ASSERT_TRUE(forbidden.running());
  EXPECT_TRUE(sign_in(azure_client(forbidden)));
  // A 500 says nothing about the credentials, so the test can't pass on it, but it isn't a refusal
  // either.
  Standin failing(azure_config(500));
  ASSERT_TRUE(failing.running());
  const auto got = sign_in(azure_client(failing));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), ProviderError::Kind::status);
}

// --- Google Secret Manager ---------------------------------------------------------------------

std::string key_file(const std::string& pem, const std::string& kid, const std::string& token_uri) {
  return nlohmann::json{{"type", "service_account"},
                        {"project_id", "proj"},
                        {"private_key_id", kid},
                        {"private_key", pem},
                        {"client_email", "robot@proj.example"},
                        {"client_id", "1"},
                        {"token_uri", token_uri}}
      .dump();
}

// Follows a service account key from its JSON file to a signed assertion, the token bought with it
// and the read made with that token, for both key types. The log is checked by index, so the first
// two reads must stay first.
TEST(GoogleClient, SignedAssertionsWithRsaAndP256KeysBuyTheTokenThatReads) {
  loopback::TempDir keys_dir;
  const ServiceKeys keys(keys_dir);
  // The stand-in checks the audience against its own token address.
  nlohmann::json config = {{"google",
                            {{"keys", {{"rsa-kid", keys.rsa_public}, {"ec-kid", keys.ec_public}}},
                             {"client_email", "robot@proj.example"},
                             {"project", "proj"},
                             {"secrets",
                              {{"api", {{"latest", b64("s3")}, {"5", b64(R"({"k":"v"})")}}},
                               {"bin", {{"latest", b64("\xff")}}},
                               {"unpadded", {{"latest", "YWI"}}}}},
                             {"errors",
                              {{"busy", {429, {{"error", {{"message", "Quota exceeded"}}}}}}}}}}};
  const auto standin = std::make_unique<Standin>(config);
  ASSERT_TRUE(standin->running());
  const std::string token_uri = standin->base() + "/google/token";
  const auto gref = [](std::string path, std::optional<std::string> field = std::nullopt,
                       std::optional<std::string> version = std::nullopt) {
    return ref(std::move(path), std::move(field), std::move(version),
               SecretManager::google_secret_manager);
  };
  // Makes a client whose key file has the given key and key ID. The two are passed apart so that a
  // test can pair a known ID with a key that doesn't belong to it.
  auto make = [&](const std::string& pem, const std::string& kid) {
    auto made = providers::google::SecretManager::create(
        "proj", standin->base(), key_file(pem, kid, token_uri), transport());
    EXPECT_TRUE(made) << (made ? "" : made.error().message());
    return providers::Provider(*made);
  };
  const auto rsa = make(keys.rsa, "rsa-kid");
  const auto ec = make(keys.ec, "ec-kid");
  EXPECT_EQ(read(rsa, gref("api")), "s3");
  EXPECT_EQ(read(ec, gref("api", "k", "5")), "v");
  // Counted after one read by each client, so one note per algorithm. In a JWT, an ES256 signature
  // is the raw r and s, 64 bytes, and not the DER form, so a wrong encoding would show as a
  // refused assertion.
  EXPECT_EQ(standin->count_notes("alg", "RS256"), 1u);
  EXPECT_EQ(standin->count_notes("alg", "ES256"), 1u);
  EXPECT_EQ(standin->count_notes("assertion", "refused"), 0u);
  // bin decodes to the byte ff, which is not UTF-8. unpadded is "ab" in base64 without its final
  // "=", and this too is reported as binary rather than decoded leniently.
  for (const std::string_view binary : {"bin", "unpadded"}) {
    EXPECT_EQ(read(rsa, gref(std::string(binary))),
              std::unexpected(ProviderError::unreadable(
                  SecretManager::google_secret_manager,
                  fmt::format("the secret {} is binary, not text", binary))));
  }
  EXPECT_EQ(read(rsa, gref("gone")),
            std::unexpected(ProviderError::not_found(SecretManager::google_secret_manager, "gone")));
  EXPECT_EQ(read(rsa, gref("busy")),
            std::unexpected(ProviderError::status(SecretManager::google_secret_manager, 429,
                                                  "Quota exceeded")));
  EXPECT_TRUE(sign_in(rsa));
  // The first four entries are token, read, token, read: one pair for the RSA client and one for
  // the EC client. A reference without a version asks for "latest".
  std::vector<std::string> paths;
  for (const auto& r : standin->requests()) paths.push_back(r["path"]);
  EXPECT_EQ(paths[1], "/v1/projects/proj/secrets/api/versions/latest:access");
  EXPECT_EQ(paths[3], "/v1/projects/proj/secrets/api/versions/5:access");
  EXPECT_EQ(standin->requests()[1]["headers"]["authorization"], "Bearer google-token");
  // A key of another account is refused at the token endpoint.
  const ServiceKeys other(keys_dir);
  const auto stranger = make(other.rsa, "rsa-kid");
  const auto refused = sign_in(stranger);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ProviderError::refused(SecretManager::google_secret_manager,
                                                    "Invalid JWT Signature."));
  // A key that is not PEM fails before any request.
  const std::size_t before = standin->requests().size();
  // Creating the client succeeds, as make expects: the key's text is not parsed until the first
  // assertion has to be signed.
  const auto not_pem = make("not a key", "rsa-kid");
  const auto unsigned_read = read(not_pem, gref("api"));
  ASSERT_FALSE(unsigned_read);
  EXPECT_EQ(unsigned_read.error().kind(), ProviderError::Kind::invalid);
  EXPECT_TRUE(unsigned_read.error().message().starts_with("The service account key can't sign: "))
      << unsigned_read.error().message();
  EXPECT_EQ(standin->requests().size(), before);
}

TEST(GoogleClient, KeyFilesNeedTheEmailAndTheKeyOnce) {
  const std::string unusable =
      "The service account key is not a JSON key file with client_email and private_key";
  struct Case {
    std::string text;
    bool usable;
  };
  // Unknown members are ignored, but a known one given twice is refused, where a plain parse would
  // silently keep one of the two. A token_uri of null is not the same as none at all, and a number
  // is no key.
  const Case cases[] = {
      {R"({"client_email":"a@b","private_key":"k","type":"service_account","extra":[1]})", true},
      {R"({"client_email":"a@b"})", false},
      {R"({"private_key":"k"})", false},
      {"not json", false},
      {R"({"client_email":"a@b","private_key":"k","client_email":"c@d"})", false},
      {R"({"client_email":"a@b","private_key":5})", false},
      {R"({"client_email":"a@b","private_key":"k","token_uri":null})", false},
      {R"(["a@b","k"])", false},
  };
  // All unusable forms give the same text, so the message doesn't tell which member was wrong.
  for (const Case& c : cases) {
    const auto key = providers::google::read_key(c.text);
    EXPECT_EQ(key.has_value(), c.usable) << c.text;
    if (!key) {
      EXPECT_EQ(key.error().message(), unusable);
    }
  }
  // The token URI has to pass the web address rule when the client is created, before anything is
  // signed or sent. The message calls it by its own name, so it can't be taken for the endpoint,
  // which is left out here.
  auto made = providers::google::SecretManager::create(
      "p", std::nullopt, R"({"client_email":"a@b","private_key":"k","token_uri":"ftp://x"})",
      transport());
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), "Enter the token URI as a URL starting with https://.");
}

}  // namespace QUENLADE_FILE_ID
