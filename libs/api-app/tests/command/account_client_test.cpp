// The organisation server's client: addresses, the protocol check, refusals, the held token and
// its renewal, and revocation, against the stand-in server on 127.0.0.1.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_app/commands/account.hpp"
#include "api_app/policy.hpp"
#include "api_app/secret_file.hpp"
#include "api_app/storage.hpp"
#include "api_sql/connection.hpp"
#include "api_sql/pool.hpp"
#include "api_app/shell.hpp"
#include "api_runtime/time.hpp"
#include "org_server.hpp"
#include "store_app.hpp"

// Tests the account functions in two layers: tables of inputs and expected errors for those that
// need no server, then whole calls through the `AccountClient` fixture, which pairs a local HTTP
// server with an app store. A test there writes a signed-in record and a refresh token, scripts or
// holds the server's answers, makes calls, and compares the request log and the saved state.
// `sign_in` leaves no access token in the app, so expected counts of token requests include the
// first call's own renewal. `BrowserSignIn` adds start, redirect and finish, with the test acting
// as the browser. The two-instance test runs this same binary as child processes, handing them
// `environ` plus two variables.
extern char** environ;

namespace {

namespace account = api_app::commands::account;
using api_app::error::CommandErrorKind;
using api_engine::loopback::OrgServer;
using api_engine::loopback::TempDir;
using command_test::StoreApp;
using nlohmann::json;

// An accepted address is compared in its normal form: blanks around it are dropped and the path
// ends in a slash. A refusal is always of kind `invalid`, and its message tells apart a wrong
// scheme, a query, fragment or credentials, and text that is no web address.
TEST(ServerAddress, NormalisesOrRefusesAsTheRulesSay) {
  const std::string example = "Enter the server's address, such as https://sync.example.com.";
  const std::string https_only = "Use an https:// address. Only 127.0.0.1 or [::1] may use http://.";
  const std::string alone = "Enter the server's address alone, without a query or credentials.";
  struct Case {
    const char* given;
    const char* normal;  // empty: refused with `message`
    std::string message;
  };
  // The bare "?" row matters: a query that is present but empty is still refused, so a check for a
  // non-empty query would not be enough.
  const Case cases[] = {
      {"http://127.0.0.2:8080", "http://127.0.0.2:8080/", ""},
      {"http://[::1]:9/x", "http://[::1]:9/x/", ""},
      {"  https://sync.example.org/base  ", "https://sync.example.org/base/", ""},
      {"http://localhost:8080", "", https_only},
      {"http://192.168.1.2", "", https_only},
      {"https://sync.example.org/?x", "", alone},
      {"https://sync.example.org/?", "", alone},
      {"https://sync.example.org/#top", "", alone},
      {"https://ada@sync.example.org/", "", alone},
      {"ftp://sync.example.org/", "", example},
      {"sync.example.org", "", example},
      {"", "", example},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    auto url = account::server_url(c.given);
    // An empty `normal` marks a refusal, so the accepted address and the expected message are
    // never both set in a row.
    if (*c.normal) {
      ASSERT_TRUE(url) << url.error().message();
      EXPECT_EQ(url->href(), c.normal);
    } else {
      ASSERT_FALSE(url);
      EXPECT_EQ(url.error().kind(), CommandErrorKind::invalid);
      EXPECT_EQ(url.error().message(), c.message);
    }
  }
  auto base = account::server_url(" https://sync.example.org/base ");
  ASSERT_TRUE(base);
  auto routed = account::route(*base, "api/v1/account");
  ASSERT_TRUE(routed);
  EXPECT_EQ(routed->href(), "https://sync.example.org/base/api/v1/account");
  EXPECT_EQ(account::host(*account::server_url("http://127.0.0.1:8080")), "127.0.0.1:8080");
  EXPECT_EQ(account::host(*base), "sync.example.org");
}

// Both addresses are compared in normal form, so "/base" and "/base/" are the same server, while
// another path on the same host is not. Text that is no address gives an empty result and no error
// of its own.
TEST(ServerAddress, ReportIntakeOnlyForTheSameServer) {
  auto server = *account::server_url("https://sync.example.org/base");
  auto intake = account::intake_on(server, "https://sync.example.org/base/");
  ASSERT_TRUE(intake);
  EXPECT_EQ(intake->href(), "https://sync.example.org/base/api/v1/reports");
  EXPECT_FALSE(account::intake_on(server, "https://sync.example.org/other"));
  EXPECT_FALSE(account::intake_on(server, "not an address"));
}

// `compatible` weighs two optional announcements: the protocol the server speaks and the oldest
// one it still accepts. Leaving both out counts as compatible.
TEST(ProtocolCheck, JudgesTheAnnouncedProtocols) {
  const auto server = *account::server_url("https://sync.example.org");
  struct Case {
    std::optional<std::string_view> protocol, oldest;
    std::optional<CommandErrorKind> kind;  // none: compatible
    std::string message;
  };
  // Elsewhere in these tests the app announces protocol 2. A server at 3 that names no oldest
  // protocol is therefore accepted, an oldest of 3 asks for an app update, and a server at 0 is
  // too old. Blanks around a number are ignored. "2a" is unreadable, and so is 99999999999, which
  // does not fit in 32 bits and must not be taken for a demand to update.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, ""},
      {"3", std::nullopt, std::nullopt, ""},
      {" 2 ", "1", std::nullopt, ""},
      {std::nullopt, "3", CommandErrorKind::update_required,
       "sync.example.org needs a newer version of Quenlade. Update Quenlade to sign in and sync "
       "there. Your work on this computer is unaffected."},
      {"0", std::nullopt, CommandErrorKind::engine,
       "sync.example.org runs a Quenlade server too old for this version of the app. Ask its "
       "administrator to upgrade it."},
      {"2a", std::nullopt, CommandErrorKind::engine,
       "sync.example.org named a sign-in and sync protocol the app can't read."},
      {"2", "99999999999", CommandErrorKind::engine,
       "sync.example.org named a sign-in and sync protocol the app can't read."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.protocol.value_or("-")) + "/" + std::string(c.oldest.value_or("-")));
    auto judged = account::compatible(server, c.protocol, c.oldest);
    if (!c.kind) {
      EXPECT_TRUE(judged) << judged.error().message();
      // A compatible row has no error to compare, so the checks below must not run for it.
      continue;
    }
    ASSERT_FALSE(judged);
    EXPECT_EQ(judged.error().kind(), *c.kind);
    EXPECT_EQ(judged.error().message(), c.message);
  }
}

// The kind of error comes from the status alone. The text comes from the body's `detail`, but only
// when the body is JSON and `detail` is a string; otherwise the message falls back to the status
// number.
TEST(Refusal, KindByStatusAndTheServersDetail) {
  const auto server = *account::server_url("http://127.0.0.1:8080");
  struct Case {
    std::uint16_t status;
    std::string body;
    CommandErrorKind kind;
    std::string message;
  };
  // The 422 row has a `detail` that is a number and the 500 row an HTML page: both must end in the
  // plain status message, with no parse error showing through. 409 has no kind of its own here and
  // is reported as `engine`.
  const Case cases[] = {
      {404, R"({"detail":"no such workspace"})", CommandErrorKind::not_found,
       "127.0.0.1:8080 refused: no such workspace."},
      {500, "<html>oops</html>", CommandErrorKind::engine,
       "127.0.0.1:8080 answered with status 500."},
      {422, R"({"detail":7})", CommandErrorKind::invalid, "127.0.0.1:8080 answered with status 422."},
      {400, "", CommandErrorKind::invalid, "127.0.0.1:8080 answered with status 400."},
      {403, R"({"detail":"read only"})", CommandErrorKind::denied, "127.0.0.1:8080 refused: read only."},
      {409, "{}", CommandErrorKind::engine, "127.0.0.1:8080 answered with status 409."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const auto error = account::refused(server, {c.status, c.body});
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(error.message(), c.message);
  }
}

// The list may be a bare array or sit under `items`. Unknown fields are ignored and missing
// permissions read as none, but one bad item refuses the whole list.
TEST(OrganisationList, ReadsEitherFormAndRefusesBadItems) {
  const std::string id = "6f1c2a3e-0000-4000-8000-0000000000a1";
  struct Case {
    std::string body;
    bool read;
    std::vector<std::string> permissions;
  };
  // The repeated `name` row pins that a duplicate key is an error, where a lenient parser would
  // quietly keep one of the two values. An object without `items` is refused too, so it can't pass
  // for an empty list.
  const Case cases[] = {
      {R"({"items":[{"id":")" + id + R"(","name":"Acme","permissions":["collection:write"]}]})",
       true, {"collection:write"}},
      {R"([{"id":")" + id + R"(","name":"Acme","extra":1}])", true, {}},
      {R"({"items":[{"id":")" + id + R"(","name":"Acme","name":"Twice"}]})", false, {}},
      {R"({"items":[{"name":"Acme"}]})", false, {}},
      {R"({"items":[{"id":"not-a-uuid","name":"Acme"}]})", false, {}},
      {R"({"items":[{"id":")" + id + R"(","name":"Acme","permissions":[1]}]})", false, {}},
      {R"({"list":[]})", false, {}},
      {"<html>", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto list = account::read_named_list(c.body);
    // This has to stop the test on a mismatch, because the lines below dereference the list.
    ASSERT_EQ(list.has_value(), c.read);
    if (!c.read) continue;
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].id.to_string(), id);
    EXPECT_EQ((*list)[0].name, "Acme");
    EXPECT_EQ((*list)[0].permissions, c.permissions);
  }
}

// An empty object reads as the default record, whereas a document that can't be read gives no
// value at all. Callers of `account_from_text` can tell the two apart.
TEST(AccountRecord, UnreadableDocumentsAreTheEmptyRecord) {
  const std::string signed_in =
      R"({"server":"http://127.0.0.1:1","account":"6f1c2a3e-0000-4000-8000-000000000001",)"
      R"("device":"6f1c2a3e-0000-4000-8000-000000000002","email":"a@b","display_name":"A"})";
  auto full = account::account_from_text(R"({"server":"http://127.0.0.1:1","signed_in":)" +
                                         signed_in + R"(,"revoked":false,"other":1})");
  ASSERT_TRUE(full);
  ASSERT_TRUE(full->signed_in);
  EXPECT_EQ(full->signed_in->email, "a@b");
  // The unknown `other` field does not stop the first read, and writing the record out and reading
  // it back must give an equal one.
  EXPECT_EQ(account::account_from_value(account::account_to_value(*full)), full);

  EXPECT_EQ(account::account_from_text("{}"), account::Account{});
  // One row for each way to fail: a repeated key, a wrong type for `server`, a `signed_in` without
  // its other fields, a string where a flag belongs, and an array at the top.
  for (const char* bad : {R"({"revoked":true,"revoked":false})", R"({"server":1})",
                          R"({"signed_in":{"server":"x"}})", R"({"revoked":"yes"})", "[]"}) {
    EXPECT_FALSE(account::account_from_text(bad)) << bad;
  }
}

// --- against the stand-in ----------------------------------------------------------------------

class AccountClient : public ::testing::Test {
 protected:
  // Skipping happens before `server_` is filled, so it stays empty on a machine without the Python
  // package. A derived fixture has to check for the skip itself before it goes on.
  void SetUp() override {
    if (!OrgServer::installed()) GTEST_SKIP() << "python3-aiohttp is not installed";
    server_.emplace(dir_);
    // The server's log file is printed on failure, since it is the place to learn why the process
    // did not come up.
    ASSERT_TRUE(server_->running()) << api_engine::loopback::read_file(dir_ / "org_server.log");
  }

  // The record of an account signed in to the stand-in, with a refresh token it accepts.
  void sign_in() {
    // The token is minted over the control route, so no sign-in through the browser is needed. The
    // answer also names the device it belongs to, and the record below must carry that same device
    // for the server to recognise it.
    const json minted = json::parse(server_->control("POST", "/_control/refresh", "{}"));
    refresh_ = minted["refresh_token"];
    // Sign-in state lives in two places, the token in the secret store and the rest in the account
    // record, and both are written here. No access token is put in the app, so the next call has
    // to renew.
    ASSERT_TRUE(store_.secrets->set(account::kRefreshKey, refresh_));
    account::Account record;
    record.server = server_->url();
    // The fields are given by position: server, account, device, e-mail address, display name.
    record.signed_in = account::SignedIn{
        server_->url(), *api_core::uuid::Uuid::parse("6f1c2a3e-0000-4000-8000-000000000001"),
        *api_core::uuid::Uuid::parse(minted["device"].get<std::string>()), "ada@example.com",
        "Ada"};
    ASSERT_TRUE(store_.wait(account::save(app(), record)));
  }
  const api_app::App& app() { return *store_.app; }
  void config(const json& settings) {
    server_->control("POST", "/_control/config", settings.dump());
  }
  // Replaces the server's answer to the next request with this method and path. It serves once
  // unless `times` says otherwise, after which the server gives its own answers again.
  void script(const json& answer) { server_->control("POST", "/_control/script", answer.dump()); }
  json log() { return json::parse(server_->control("GET", "/_control/log")); }
  // Returns the logged requests with exactly this path, in the order of the log, so tests can
  // index them and count them.
  std::vector<json> requests_to(std::string_view path) {
    std::vector<json> out;
    for (const json& entry : log()) {
      if (entry["path"] == path) out.push_back(entry);
    }
    return out;
  }
  // Blocks until the call has an outcome, which is a `Reply` or one of the failures that
  // `outcome_error` turns into an error.
  account::Outcome call(std::string method, std::string route) {
    return store_.wait(account::call_server(app(), std::move(method), std::move(route)));
  }
  // Reads the record through `load` each time, so a test sees what the last call saved. A failed
  // load is reported and then stands as an empty record, which lets the test carry on.
  account::Account record() {
    auto loaded = store_.wait(account::load(app()));
    EXPECT_TRUE(loaded);
    return loaded.value_or(account::Account{});
  }

  // The order of these members matters: the server is built on the directory, and since members
  // are destroyed in reverse, it is gone before the directory is.
  TempDir dir_;
  // Optional for two reasons: `SetUp` may skip before there is a server, and tests reset it to
  // make the server unreachable halfway through.
  std::optional<OrgServer> server_;
  StoreApp store_;
  // The token `sign_in` last stored. Comparing the secret store with it shows whether the token
  // has been rotated.
  std::string refresh_;
};

// One call with no access token held must give exactly two requests of interest: a renewal
// carrying the refresh token in its form body, then the call itself with the bearer token it
// received.
TEST_F(AccountClient, SendsTheClientHeadersAndRenewsWithTheRefreshToken) {
  sign_in();
  auto outcome = call("GET", "api/v1/account");
  ASSERT_TRUE(std::holds_alternative<account::Reply>(outcome));
  EXPECT_EQ(std::get<account::Reply>(outcome).status, 200);

  const auto tokens = requests_to("/api/v1/oauth/desktop/token");
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0]["headers"]["content-type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(tokens[0]["body"], "grant_type=refresh_token&refresh_token=" + refresh_ +
                                   "&client_id=quenlade-desktop");
  // The grant authenticates by the refresh token in its body, so a bearer header here would mean a
  // token was sent where none belongs.
  EXPECT_FALSE(tokens[0]["headers"].contains("authorization"));
  const auto calls = requests_to("/api/v1/account");
  ASSERT_EQ(calls.size(), 1u);
  for (const auto& [name, value] : {std::pair{"accept", "application/json"},
                                    {"quenlade-version", "0.1.0"},
                                    {"quenlade-protocol", "2"}}) {
    EXPECT_EQ(calls[0]["headers"][name], value) << name;
  }
  EXPECT_TRUE(calls[0]["headers"]["authorization"].get<std::string>().starts_with("Bearer "));
  // The refresh token was rotated: the stored one is the server's new one.
  EXPECT_NE(store_.secrets->value(account::kRefreshKey).value_or(refresh_), refresh_);
}

// The second call decides each row. With 40 seconds left it reuses the token, one renewal in all;
// with 20 or 0 it renews again, two in all. A token granted with no time left still serves the
// call that asked for it, or that call would never end.
TEST_F(AccountClient, RenewsATokenCloseToItsExpiryButUsesOneWithTimeLeft) {
  struct Case {
    int expires_in;
    std::size_t renewals;
  };
  for (const Case c : {Case{20, 2}, Case{40, 1}, Case{0, 2}}) {
    SCOPED_TRACE(c.expires_in);
    // Clears the requests of the row before, because the counts below are for one row.
    server_->control("POST", "/_control/reset_log");
    // A fresh `Cloud` drops the access token held from the row before but keeps the same
    // transport. Without it the first call of a row could reuse that token and the count would
    // come out too low.
    store_.app->cloud = std::make_shared<account::Cloud>(store_.app->cloud->transport);
    sign_in();
    // Has to come before the first call, since that call fetches the token whose lifetime is being
    // tested.
    config({{"expires_in", c.expires_in}});
    ASSERT_TRUE(std::holds_alternative<account::Reply>(call("GET", "api/v1/account")));
    ASSERT_TRUE(std::holds_alternative<account::Reply>(call("GET", "api/v1/account")));
    EXPECT_EQ(requests_to("/api/v1/oauth/desktop/token").size(), c.renewals);
  }
}

// When both calls are refused with the same access token, one of them renews and the other must
// take up the new token. A second renewal would only add a rotation.
TEST_F(AccountClient, TwoCallsRefusedWithOneTokenRenewItOnce) {
  sign_in();
  ASSERT_TRUE(std::holds_alternative<account::Reply>(call("GET", "api/v1/account")));
  // The app still holds its access token and believes it good, but the server now refuses it, so
  // both calls below start from the same stale token.
  server_->control("POST", "/_control/forget_access");
  auto first = command_test::runtime().spawn(account::call_server(app(), "GET", "api/v1/account"));
  auto second = command_test::runtime().spawn(account::call_server(app(), "GET", "api/v1/account"));
  for (auto* task : {&first, &second}) {
    auto outcome = task->wait_blocking();
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(std::holds_alternative<account::Reply>(*outcome));
    EXPECT_EQ(std::get<account::Reply>(*outcome).status, 200);
  }
  // One renewal for the call that set things up and one shared by the two refused calls; 3 would
  // mean each renewed for itself.
  EXPECT_EQ(requests_to("/api/v1/oauth/desktop/token").size(), 2u);
}

// A renewal whose caller goes away after the grant was sent, aborted (a sync run replaced at
// unlock) or given up once its wait ran out (a token endpoint that answers late), still waits for
// the answer, which may have rotated the refresh token already, and stores the rotated token; a
// call started beside it waits and sends no second grant with the spent token.
TEST_F(AccountClient, ARenewalInFlightOutlivesItsCallerAndServesTheNext) {
  // Both ways of losing the caller share the rest of the test: in the first round it is aborted,
  // in the second its own wait runs out.
  for (const bool late : {false, true}) {
    SCOPED_TRACE(late ? "the caller's wait ran out" : "the caller was aborted");
    server_->control("POST", "/_control/reset_log");
    store_.app->cloud = std::make_shared<account::Cloud>(store_.app->cloud->transport);
    sign_in();
    // Grants now reach the server and are logged but get no answer until the hold is lifted, which
    // keeps the renewal in flight for as long as the test needs.
    server_->control("POST", "/_control/hold", json{{"tokens", true}}.dump());
    // The calls take their time from this clock, so the caller's limit can pass without the test
    // waiting for it.
    auto clock = std::make_shared<api_runtime::TestClock>();
    const auto calling = [&] {
      return command_test::runtime().spawn(account::call_server(app(), "GET", "api/v1/account"),
                                           api_runtime::CLOCK.bind(clock));
    };
    auto first = calling();
    while (requests_to("/api/v1/oauth/desktop/token").empty()) std::this_thread::yield();
    if (late) {
      // The caller must be asleep on the clock before the clock moves; otherwise the jump could
      // happen before its limit had started to run.
      ASSERT_TRUE(clock->wait_for_sleepers(1));
      // Past every limit a server call has for its answer.
      clock->advance(std::chrono::seconds(31));
      auto gave_up = first.wait_blocking();
      ASSERT_TRUE(gave_up);
      ASSERT_TRUE(std::holds_alternative<account::Unreachable>(*gave_up));
      EXPECT_EQ(account::outcome_error(*gave_up)->message(),
                fmt::format("Couldn't reach {}. Check the address and your network, then try "
                            "again.",
                            account::host(*account::server_url(server_->url()))));
    }
    // Started while the grant is still held, so this call meets a renewal under way and not a
    // finished one.
    auto second = calling();
    if (!late) {
      // Aborted only after the second call has been started; the wait that follows makes sure the
      // task has ended before the server is released.
      first.abort();
      (void)first.wait_blocking();
    }
    server_->control("POST", "/_control/hold", json{{"tokens", false}}.dump());
    auto outcome = second.wait_blocking();
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(std::holds_alternative<account::Reply>(*outcome));
    EXPECT_EQ(std::get<account::Reply>(*outcome).status, 200);
    // The single grant is the one the lost caller sent: the second call was served by its answer.
    // A second grant would have carried a refresh token that was already spent.
    EXPECT_EQ(requests_to("/api/v1/oauth/desktop/token").size(), 1u);
    EXPECT_TRUE(record().signed_in);
    EXPECT_NE(store_.secrets->value(account::kRefreshKey).value_or(refresh_), refresh_);
  }
}

// --- two instances on one data folder ------------------------------------------------------------
//
// Each instance is this test binary run again with AccountRenewalChild.Run selected and the data
// folder in its environment: it opens the folder's store and secret file as the application does,
// announces on a pipe that it is about to call, makes one call to the server and announces how it
// ended. Run any other way that test does nothing.

constexpr std::string_view kPassphrase = "correct horse";

// The newline is what `next_line` splits on, so a line announced without it would never be
// delivered.
void announce(int fd, const std::string& line) {
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
}

// The child's side of the two-instance test. It reports every result as a line on the pipe and
// makes no test assertion, so the parent has to read the lines to know how the call went.
TEST(AccountRenewalChild, Run) {
  const char* folder = std::getenv("QUENLADE_RENEWAL_DIR");
  const char* pipe = std::getenv("QUENLADE_RENEWAL_FD");
  // In an ordinary run of the whole suite neither variable is set, and the test passes without
  // touching anything.
  if (folder == nullptr || pipe == nullptr) return;
  const int fd = std::atoi(pipe);
  const std::filesystem::path dir(folder);
  auto opened = command_test::runtime().block_on(api_app::store::Store::open(dir / "quenlade.db"));
  if (!opened || !*opened) return announce(fd, "failed: the store did not open");
  // Opens the file with the same cost and passphrase that the parent used when it created it.
  auto file = std::make_shared<api_app::secrets::SecretFile>(dir / "secrets.bin",
                                                             api_app::secrets::SecretFile::Cost{8, 1});
  if (!file->unlock(kPassphrase)) return announce(fd, "failed: the secret file did not unlock");
  auto app = api_app::App::with_opener(**opened, file, std::make_shared<api_app::BrowserOpen>());
  app.secret_file = file;
  // Sent once the store and the secret file are open, so the parent knows that any waiting from
  // here on comes from the call and not from starting up.
  announce(fd, "calling");
  auto outcome = command_test::runtime().block_on(account::call_server(app, "GET", "api/v1/account"));
  if (!outcome) {
    announce(fd, "failed: the call ended without a value");
  } else if (const auto* error = account::outcome_error(*outcome)) {
    announce(fd, "failed: " + error->message());
  } else {
    // Taking the `Reply` directly is sound here, because the branches above have dealt with an
    // empty outcome and with every outcome that carries an error.
    announce(fd, fmt::format("answered {}", std::get<account::Reply>(*outcome).status));
  }
  (void)command_test::runtime().block_on(api_app::sync::stop(app));
}

// An instance of the application on `dir`, run as a child, and the lines it announces.
class Instance {
 public:
  // The child inherits the write end of the pipe and learns its number from the environment. If
  // the pipe can't be made, `pid_` and `read_` keep their -1 and the destructor has nothing to do.
  explicit Instance(const std::filesystem::path& dir) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    read_ = fds[0];
    std::vector<std::string> env_text;
    // The parent's whole environment is passed on, since `posix_spawn` gives the child only what
    // is in `envp`.
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    env_text.push_back("QUENLADE_RENEWAL_DIR=" + dir.string());
    env_text.push_back("QUENLADE_RENEWAL_FD=" + std::to_string(fds[1]));
    std::vector<char*> envp;
    // Pointers are taken only after the last string was added. Growing `env_text` moves its
    // strings, and a pointer taken earlier could be left dangling.
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    // Resolves to the binary now running, whatever name or working directory it was started with,
    // so the child has the same tests built in.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=AccountRenewalChild.Run";
    char* argv[] = {self.data(), filter.data(), nullptr};
    // `posix_spawn` returns an error number on failure, and `pid_` is then put back to -1 so the
    // destructor signals no process. The parent's copy of the write end is closed right after, or
    // reading would never see the end of the pipe.
    if (::posix_spawn(&pid_, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid_ = -1;
    ::close(fds[1]);
  }
  ~Instance() {
    // Still positive only if `ended_well` has not collected the process. A test that stops early
    // therefore leaves behind neither a running child nor a zombie.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (read_ >= 0) ::close(read_);
  }
  // A copy would kill the same process and close the same descriptor a second time.
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  pid_t pid() const { return pid_; }
  // The next line the instance announces; empty when it ended or said nothing for a minute.
  std::string next_line() {
    // One read may bring part of a line or several at once. With "calling\nanswered 200\n" in the
    // buffer, this call returns "calling" and the next returns "answered 200" without reading
    // again.
    for (;;) {
      if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return line;
      }
      pollfd p{read_, POLLIN, 0};
      // The minute runs anew for each wait, so it limits the silence between two pieces of output
      // and not the whole line. A failed poll ends the same way as a timeout.
      if (::poll(&p, 1, 60'000) <= 0) return {};
      char buffer[512];
      const ssize_t n = ::read(read_, buffer, sizeof buffer);
      // Zero means the child closed its end, usually by exiting. An unfinished line still in
      // `pending_` is not returned.
      if (n <= 0) return {};
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // Waits for the instance's end; whether it exited with 0.
  bool ended_well() {
    int status = 0;
    const bool reaped = ::waitpid(pid_, &status, 0) == pid_;
    // The process has been collected and its number may be given to another one, so the destructor
    // must not signal it.
    pid_ = -1;
    // An end by signal has no exit status and counts as a failure. An exit with 0 says only that
    // the child shut down in order, since it also reports a failed call as a plain line.
    return reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  int read_ = -1;
  std::string pending_;
};

// Whether process `pid` waits for the flock of the file at `path` (a line of /proc/locks that
// begins its entry with "->", for that process and the file's inode).
bool waits_for_lock(pid_t pid, const std::filesystem::path& path) {
  // The lock file may not exist yet when the caller first asks; that counts as not waiting, and
  // the caller asks again.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // The colon and the blank bound the number: for inode 123 the pattern is ":123 ", which matches
  // "08:01:123 " but neither 1123 nor 1234.
  const std::string inode = fmt::format(":{} ", st.st_ino);
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    // All three have to be on one line. The arrow marks an entry that is waiting, so the instance
    // that holds the lock does not match, and the blanks around the process number keep 12 from
    // matching 312.
    if (line.find("-> FLOCK") != std::string::npos &&
        line.find(fmt::format(" {} ", pid)) != std::string::npos &&
        line.find(inode) != std::string::npos)
      return true;
  }
  return false;
}

// Two windows opened at once on one signed-in data folder, against a server that rotates
// refresh tokens: the second waits for the first's renewal and renews with the token the first
// stored, so no refresh token is sent twice and both stay signed in.
TEST_F(AccountClient, TwoInstancesOnOneDataFolderRenewOneAtATime) {
  // A folder apart from the fixture's own store, because the child processes open it themselves.
  const TempDir data;
  const json minted = json::parse(server_->control("POST", "/_control/refresh", "{}"));
  const std::string refresh = minted["refresh_token"];
  {
    // This block prepares the folder as one instance would leave it: the store, the secret file
    // with the minted token, and a signed-in record. It is a scope of its own so that these
    // handles are gone before the children open the same files.
    auto opened = command_test::runtime().block_on(api_app::store::Store::open(data / "quenlade.db"));
    ASSERT_TRUE(opened && *opened);
    auto file = std::make_shared<api_app::secrets::SecretFile>(
        data / "secrets.bin", api_app::secrets::SecretFile::Cost{8, 1});
    ASSERT_TRUE(file->unlock(kPassphrase));
    ASSERT_TRUE(file->set(account::kRefreshKey, refresh));
    auto app = api_app::App::with_opener(**opened, file, std::make_shared<api_app::BrowserOpen>());
    account::Account signed_in;
    signed_in.server = server_->url();
    signed_in.signed_in = account::SignedIn{
        server_->url(), *api_core::uuid::Uuid::parse("6f1c2a3e-0000-4000-8000-000000000001"),
        *api_core::uuid::Uuid::parse(minted["device"].get<std::string>()), "ada@example.com",
        "Ada"};
    ASSERT_TRUE(store_.wait(account::save(app, signed_in)));
    (void)command_test::runtime().block_on(api_app::sync::stop(app));
  }

  // The first instance's grant is held at the server; the second starts while it is.
  server_->control("POST", "/_control/hold", json{{"tokens", true}}.dump());
  // This instance is started alone, and the loop below waits until its grant has reached the
  // server. Only then is it certain which of the two is renewing.
  Instance first(data.path());
  ASSERT_EQ(first.next_line(), "calling");
  while (requests_to("/api/v1/oauth/desktop/token").empty()) std::this_thread::yield();
  // Starts while the first instance's grant is unanswered, so the stored refresh token is still
  // the one that grant has already sent.
  Instance second(data.path());
  ASSERT_EQ(second.next_line(), "calling");
  // Until it waits for the first's renewal, or (as it must not) sends a grant of its own.
  for (int i = 0; i < 20'000; ++i) {
    // The loop also ends on a second grant, so a run where the lock fails goes straight to the
    // checks below. With neither, it gives up after 20,000 pauses of a millisecond, at least 20
    // seconds.
    if (waits_for_lock(second.pid(), data / std::string(account::kRenewalLockFile)) ||
        requests_to("/api/v1/oauth/desktop/token").size() > 1)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Only now can the first instance store its new token and let go of the lock, which lets the
  // second one go on.
  server_->control("POST", "/_control/hold", json{{"tokens", false}}.dump());
  EXPECT_EQ(first.next_line(), "answered 200");
  EXPECT_EQ(second.next_line(), "answered 200");
  EXPECT_TRUE(first.ended_well());
  EXPECT_TRUE(second.ended_well());

  // Each grant sent the token the one before it received: the first the minted one.
  std::vector<std::string> sent;
  for (const json& grant : requests_to("/api/v1/oauth/desktop/token")) {
    const std::string body = grant["body"];
    // In "grant_type=refresh_token&refresh_token=abc&client_id=x" the first "refresh_token" is
    // followed by "&" and not "=", so the search lands on the parameter itself and the slice up to
    // the next "&" is "abc".
    const auto at = body.find("refresh_token=") + std::string_view("refresh_token=").size();
    sent.push_back(body.substr(at, body.find('&', at) - at));
  }
  // Has to stop the test on a mismatch, because both entries are indexed below.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], refresh);
  EXPECT_NE(sent[1], sent[0]);

  // Opened afresh after both children have ended, so these checks see what was really written to
  // disk and not what some process held in memory.
  auto opened = command_test::runtime().block_on(api_app::store::Store::open(data / "quenlade.db"));
  ASSERT_TRUE(opened && *opened);
  auto file = std::make_shared<api_app::secrets::SecretFile>(
      data / "secrets.bin", api_app::secrets::SecretFile::Cost{8, 1});
  ASSERT_TRUE(file->unlock(kPassphrase));
  auto app = api_app::App::with_opener(**opened, file, std::make_shared<api_app::BrowserOpen>());
  const auto after = store_.wait(account::load(app));
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->signed_in);
  EXPECT_FALSE(after->revoked);
  const auto stored = file->read_secret(account::kRefreshKey);
  ASSERT_TRUE(stored && *stored);
  // The second grant was answered with yet another token, and that one must be in the file.
  // Finding `sent[1]` here would mean the folder was left with a spent token.
  EXPECT_NE(**stored, sent[1]);
  (void)command_test::runtime().block_on(api_app::sync::stop(app));
}

// Only a refusal that says the grant itself is void may end the sign-in. Any other error code is
// passed on as a failure to try again later, with the record and the token kept.
TEST_F(AccountClient, InvalidGrantSignsTheDeviceOutAndOtherCodesLeaveItAlone) {
  sign_in();
  script({{"method", "POST"}, {"path", "/api/v1/oauth/desktop/token"}, {"status", 400},
          {"body", {{"error", "temporarily_unavailable"}}}});
  auto busy = call("GET", "api/v1/account");
  const auto* busy_error = account::outcome_error(busy);
  ASSERT_TRUE(busy_error);
  EXPECT_EQ(busy_error->kind(), CommandErrorKind::engine);
  EXPECT_EQ(busy_error->message(),
            account::host(*account::server_url(server_->url())) +
                " refused to renew this device's sign-in (temporarily_unavailable). Try again "
                "later.");
  EXPECT_TRUE(record().signed_in);
  // The token must be exactly the old one, since the next attempt has to send it again.
  EXPECT_EQ(store_.secrets->value(account::kRefreshKey), refresh_);

  // The server now refuses this token for good. The scripted answer above has been used up, so the
  // next renewal gets the server's own refusal.
  server_->control("POST", "/_control/revoke", json{{"refresh_token", refresh_}}.dump());
  auto gone = call("GET", "api/v1/account");
  const auto* gone_error = account::outcome_error(gone);
  ASSERT_TRUE(gone_error);
  EXPECT_EQ(gone_error->kind(), CommandErrorKind::denied);
  EXPECT_EQ(gone_error->message(), account::kSignedOutByServer);
  const auto after = record();
  EXPECT_FALSE(after.signed_in);
  EXPECT_TRUE(after.revoked);
  // The server's address outlives the sign-out, so the account can still be shown with its server;
  // only the sign-in and the token are removed.
  EXPECT_EQ(after.server, server_->url());
  EXPECT_FALSE(store_.secrets->value(account::kRefreshKey));
}

TEST_F(AccountClient, ASecondRefusalOfAFreshTokenSignsOut) {
  sign_in();
  // The first 401 makes the client renew and ask again. The second meets a token granted a moment
  // ago, so another renewal can't help and the device is signed out.
  script({{"method", "GET"}, {"path", "/api/v1/organisations"}, {"status", 401}, {"times", 2},
          {"body", {{"detail", "no"}}}});
  auto listed = store_.wait(account::organisations(app()));
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind(), CommandErrorKind::denied);
  EXPECT_EQ(listed.error().message(), account::kSignedOutByServer);
  // One renewal before the first request and one after the first refusal. A third would mean the
  // client keeps renewing for as long as it is refused.
  EXPECT_EQ(requests_to("/api/v1/oauth/desktop/token").size(), 2u);
  EXPECT_TRUE(record().revoked);
}

// The protocol headers and the body are checked even on status 200, so a successful status alone
// does not make an answer acceptable.
TEST_F(AccountClient, AnswersAreJudgedBeforeTheirStatus) {
  sign_in();
  const std::string host = account::host(*account::server_url(server_->url()));
  const std::string update = " Update Quenlade to sign in and sync there. Your work on this "
                             "computer is unaffected.";
  struct Case {
    json answer;
    CommandErrorKind kind;
    std::string message;
  };
  // The two rows with status 200 and protocol headers carry a readable empty list, so the headers
  // alone must cause the refusal. One name is capitalised and the other is not, because header
  // names are compared without regard to case. The last row shows that a bad list names the
  // position of the item and the missing field.
  const Case cases[] = {
      {{{"status", 426}, {"body", {{"minimumVersion", "1.4.0"}}}}, CommandErrorKind::update_required,
       host + " needs Quenlade 1.4.0 or later, and this is 0.1.0." + update},
      {{{"status", 426}, {"body", ""}}, CommandErrorKind::update_required,
       host + " needs a newer version of Quenlade." + update},
      {{{"status", 200}, {"body", {{"items", json::array()}}}, {"headers", {{"Quenlade-Oldest-Protocol", "3"}}}},
       CommandErrorKind::update_required, host + " needs a newer version of Quenlade." + update},
      {{{"status", 200}, {"body", {{"items", json::array()}}}, {"headers", {{"quenlade-protocol", "2a"}}}},
       CommandErrorKind::engine, host + " named a sign-in and sync protocol the app can't read."},
      {{{"status", 404}, {"body", {{"detail", "no organisations here"}}}}, CommandErrorKind::not_found,
       host + " refused: no organisations here."},
      {{{"status", 500}, {"body", "<html>down</html>"}}, CommandErrorKind::engine,
       host + " answered with status 500."},
      {{{"status", 200}, {"body", {{"items", {{{"name", "x"}}}}}}}, CommandErrorKind::engine,
       "The server sent a list the app can't read: item 0: missing field `id`."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    json answer = c.answer;
    answer["method"] = "GET";
    answer["path"] = "/api/v1/organisations";
    script(answer);
    auto listed = store_.wait(account::organisations(app()));
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().kind(), c.kind);
    EXPECT_EQ(listed.error().message(), c.message);
  }
  // The scripted answers are used up and the server replies by itself. That this succeeds shows
  // that none of the failures above signed the device out.
  auto listed = store_.wait(account::organisations(app()));
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, "Acme");
}

// The second server listens on its own port, which makes it another origin although the host is
// the same.
TEST_F(AccountClient, TheBearerTokenDoesNotFollowARedirectToAnotherOrigin) {
  TempDir other_dir;
  OrgServer other(other_dir);
  ASSERT_TRUE(other.running());
  sign_in();
  script({{"method", "GET"}, {"path", "/api/v1/organisations"}, {"status", 302},
          {"headers", {{"Location", other.url() + "/api/v1/organisations"}, {"quenlade-protocol", "2"}}},
          {"body", ""}});
  (void)store_.wait(account::organisations(app()));
  const json seen = json::parse(other.control("GET", "/_control/log"));
  // Without this the loop below would pass on an empty log, and a redirect that was never followed
  // would look like success.
  ASSERT_FALSE(seen.empty());
  for (const json& entry : seen) EXPECT_FALSE(entry["headers"].contains("authorization"));
}

TEST_F(AccountClient, NotSignedInAndUnreachableServers) {
  auto outcome = call("GET", "api/v1/account");
  const auto* error = account::outcome_error(outcome);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), CommandErrorKind::denied);
  EXPECT_EQ(error->message(), account::kSignInFirst);

  sign_in();
  // Taken before the server is destroyed, since its address can't be asked for afterwards.
  const std::string host = account::host(*account::server_url(server_->url()));
  // Ends the server, so the renewal due before the call finds nothing to connect to. The outcome
  // is `Unreachable` and not a refusal.
  server_.reset();
  auto away = call("GET", "api/v1/account");
  ASSERT_TRUE(std::holds_alternative<account::Unreachable>(away));
  EXPECT_EQ(account::outcome_error(away)->message(),
            "Couldn't reach " + host + ". Check the address and your network, then try again.");
}

TEST_F(AccountClient, AManagedServerAddressWinsOverTheStoredOne) {
  sign_in();
  // The policy is copied, changed and swapped in as a whole, leaving the object the app held until
  // now as it was.
  auto policy = std::make_shared<api_app::policy::Policy>(*store_.app->policy);
  policy->server_url = "https://managed.example.org";
  store_.app->policy = policy;
  // The stored record still names the test server. The managed address is put in its place on
  // loading, so every reader of the record gets it.
  EXPECT_EQ(record().server, "https://managed.example.org");
  EXPECT_EQ(account::view(record()).server, "https://managed.example.org");
}

TEST_F(AccountClient, TheSwitcherListsOrganisationsWithoutTheirPermissions) {
  EXPECT_EQ(store_.fails("workspace_organisations"),
            command_test::wire("denied", account::kSignInFirst));
  sign_in();
  // Beta comes before Acme on purpose: the expected answer keeps the server's order, so sorting by
  // name or by id would fail here. Acme's permissions must not appear in the result.
  script({{"method", "GET"}, {"path", "/api/v1/organisations"}, {"status", 200},
          {"body", json::array({{{"id", "6f1c2a3e-0000-4000-8000-0000000000a2"}, {"name", "Beta"}},
                                {{"id", "6f1c2a3e-0000-4000-8000-0000000000a1"}, {"name", "Acme"},
                                 {"permissions", {"collection:write"}}}})}});
  EXPECT_EQ(store_.ok("workspace_organisations"),
            json::parse(R"([{"id":"6f1c2a3e-0000-4000-8000-0000000000a2","name":"Beta"},)"
                        R"({"id":"6f1c2a3e-0000-4000-8000-0000000000a1","name":"Acme"}])"));
}

// --- the account page's commands ----------------------------------------------------------------

TEST_F(AccountClient, DevicesAreListedRenamedAndRemovedWith204Only) {
  sign_in();
  // A second refresh token stands for a second device of the same account, which is the one
  // renamed and removed below.
  const std::string other =
      json::parse(server_->control("POST", "/_control/refresh", "{}"))["device"];
  const json listed = store_.ok("account_devices");
  ASSERT_EQ(listed.size(), 2u);
  for (const json& device : listed) {
    // Exactly the device this app signed in with is the current one, so `current` must be false
    // for `other` and true for the remaining entry.
    EXPECT_EQ(device["current"], device["id"] != other) << device.dump();
    EXPECT_EQ(device["platform"], "linux");
    EXPECT_EQ(device["createdAt"], "2026-01-02T03:04:05Z");
  }
  const json renamed = store_.ok("account_device_rename", {{"id", other}, {"name", "Old laptop"}});
  EXPECT_EQ(renamed["name"], "Old laptop");
  EXPECT_EQ(renamed["current"], false);

  const std::string host = account::host(*account::server_url(server_->url()));
  // Removal counts as done only with status 204. A 200 is reported as a failure, because the
  // server has not said what it was expected to say.
  script({{"method", "DELETE"}, {"path", "/api/v1/account/devices/" + other}, {"status", 200},
          {"body", json::object()}});
  EXPECT_EQ(store_.fails("account_device_revoke", {{"id", other}}),
            command_test::wire("engine", host + " answered with status 200."));
  // The scripted 200 has been used up, so this repeat reaches the server's own handler. Removing
  // another device leaves this one signed in.
  const json after = store_.ok("account_device_revoke", {{"id", other}});
  EXPECT_EQ(after["status"]["kind"], "signed_in");
  EXPECT_EQ(after["status"]["email"], "ada@example.com");
  EXPECT_EQ(store_.ok("account_devices").size(), 1u);
}

// A missing required field refuses the whole list, while an unknown one is dropped: the row with
// `colour` must come back equal to the device without it.
TEST_F(AccountClient, DeviceListsThatCannotBeRead) {
  sign_in();
  const json device = {{"id", "6f1c2a3e-0000-4000-8000-000000000009"}, {"name", "n"},
                       {"platform", "linux"}, {"createdAt", "a"}, {"lastSeenAt", "b"},
                       {"current", true}};
  json without_current = device;
  without_current.erase("current");
  json with_extra = device;
  with_extra["colour"] = "blue";
  struct Case {
    json items;
    std::string failure;  // empty: read
  };
  const Case cases[] = {
      {json::array({without_current}),
       "The server sent a device list the app can't read: missing field `current`."},
      {json::array({with_extra}), ""},
  };
  for (const Case& c : cases) {
    script({{"method", "GET"}, {"path", "/api/v1/account/devices"}, {"status", 200},
            {"body", {{"items", c.items}}}});
    if (c.failure.empty()) {
      EXPECT_EQ(store_.ok("account_devices"), json::array({device}));
    } else {
      EXPECT_EQ(store_.fails("account_devices"), command_test::wire("engine", c.failure));
    }
  }
}

// The refusal comes from the app's own state, before any request, which the empty log proves. With
// no server stored, the page shows the default address, hence `server` equals `cloudUrl`.
TEST_F(AccountClient, RenamingWhileSignedOutSendsNothing) {
  EXPECT_EQ(store_.fails("account_device_rename",
                         {{"id", "6f1c2a3e-0000-4000-8000-000000000009"}, {"name", "x"}}),
            command_test::wire("denied", account::kSignInFirst));
  EXPECT_TRUE(log().empty());
  const json view = store_.ok("account_get");
  EXPECT_EQ(view["server"], view["cloudUrl"]);
  EXPECT_EQ(view["status"]["kind"], "signed_out");
}

TEST_F(AccountClient, SignOutWhileTheServerIsAwayIsLocal) {
  sign_in();
  const std::string url = server_->url();
  // Adds a workspace that belongs to the server, so the test can follow what signing out does to
  // it. The address is captured by value because the job may run after this statement.
  auto inserting = store_.app->store.pool().run([url](api_sql::Connection& c) {
    return c.execute(
        "INSERT INTO workspaces (id, name, server, account, organisation_id, remote_id) VALUES "
        "('6f1c2a3e-0000-4000-8000-0000000000c1', 'Team', ?, "
        "'6f1c2a3e-0000-4000-8000-000000000001', '6f1c2a3e-0000-4000-8000-0000000000a1', "
        "'6f1c2a3e-0000-4000-8000-0000000000d1')",
        {url});
  });
  ASSERT_TRUE(store_.wait(std::move(inserting)));
  // Signing out must not depend on the server being told: it still succeeds, forgets the token and
  // keeps the server's address.
  server_.reset();
  const json out = store_.ok("account_sign_out");
  EXPECT_EQ(out["status"]["kind"], "signed_out");
  EXPECT_EQ(out["server"], url);
  EXPECT_FALSE(store_.secrets->value(account::kRefreshKey));
  auto listed = store_.app->store.pool().run(
      [](api_sql::Connection& c) -> std::expected<std::int64_t, api_sql::Error> {
        // Starts at -1 so that a missing row can't be taken for 0. The check below therefore
        // proves that the workspace is still stored and merely no longer listed.
        std::int64_t flag = -1;
        auto read = c.query("SELECT listed FROM workspaces WHERE server IS NOT NULL", {},
                            [&](const api_sql::Row& row) -> std::expected<void, api_sql::Error> {
                              auto value = row.int64(0);
                              // An error in reading the column is passed out through the query, so
                              // it is not mistaken for a flag value.
                              if (!value) return std::unexpected(value.error());
                              flag = *value;
                              return {};
                            });
        if (!read) return std::unexpected(read.error());
        return flag;
      });
  auto flag = store_.wait(std::move(listed));
  ASSERT_TRUE(flag);
  EXPECT_EQ(*flag, 0);
  EXPECT_EQ(store_.fails("account_devices"), command_test::wire("denied", account::kSignInFirst));
}

// The revoked state is a step of its own: the app is not told of it but finds out on its next
// call, and signing out from there clears the mark.
TEST_F(AccountClient, SignOutFromTheRevokedState) {
  sign_in();
  server_->control("POST", "/_control/revoke", json{{"refresh_token", refresh_}}.dump());
  // The server has already revoked the token, but this command answers from the stored record, so
  // the account still looks signed in.
  EXPECT_EQ(store_.ok("account_get")["status"]["kind"], "signed_in");
  (void)store_.fails("account_devices");
  EXPECT_EQ(store_.ok("account_get")["status"]["kind"], "revoked");
  EXPECT_EQ(store_.ok("account_sign_out")["status"]["kind"], "signed_out");
  EXPECT_FALSE(record().revoked);
}

// --- sign-in through the browser -------------------------------------------------------------

// Records what it was asked to open and opens nothing.
class NoBrowser final : public api_app::UrlOpener {
 public:
  // Returning false is what makes the start answer `opened` as false. The method is const, so the
  // members it changes are mutable, and the lock lets the app call it from another thread than the
  // test's.
  bool open(std::string target) const override {
    std::lock_guard lock(mutex_);
    opened_.push_back(std::move(target));
    return false;
  }
  // Gives out a copy made under the lock, so the caller can read it while further addresses are
  // recorded.
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::string> opened_;
};

// Builds the whole response byte for byte, headers in their order included, because the tests
// compare the raw answer. The length is that of the page in bytes.
std::string browser_page(std::string_view status, std::string_view text) {
  const std::string page =
      "<!doctype html><meta charset=utf-8><title>Quenlade</title><p>" + std::string(text) + "</p>";
  return "HTTP/1.1 " + std::string(status) +
         "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

class BrowserSignIn : public AccountClient {
 protected:
  void SetUp() override {
    AccountClient::SetUp();
    // The skip in the base only returns from the base's own `SetUp`; without this check the rest
    // would run for a test that is being skipped.
    if (IsSkipped()) return;
    store_.app->opener = browser_;
  }
  // The authorisation address the start answered.
  std::string start() {
    const json started = store_.ok("account_sign_in", {{"server", server_->url()}});
    EXPECT_EQ(started["opened"], false);
    return started.value("url", "");
  }
  // What the server's page sends the browser back to: the loopback port and the target.
  std::pair<std::uint16_t, std::string> authorise(const std::string& address) {
    const std::string prefix = server_->url();
    const std::string answer =
        api_engine::loopback::http_exchange(server_->port(), "GET", address.substr(prefix.size()));
    const auto at = answer.find("Location: http://127.0.0.1:");
    if (at == std::string::npos) {
      ADD_FAILURE() << answer;
      return {};
    }
    const auto port_at = at + std::string_view("Location: http://127.0.0.1:").size();
    const auto slash = answer.find('/', port_at);
    const auto end = answer.find("\r\n", slash);
    return {static_cast<std::uint16_t>(std::stoi(answer.substr(port_at, slash - port_at))),
            answer.substr(slash, end - slash)};
  }
  // A finish started on the runtime, returned once it has taken the waiting sign-in: a call made
  // after this one (another finish, a cancel, a new start) meets it waiting, not before it began.
  api_runtime::Task<std::expected<json, api_app::error::CommandError>> finishing() {
    auto task = command_test::runtime().spawn(account::finish_sign_in(app()));
    // Polls until the finish has taken the pending sign-in or has ended, for at least five seconds
    // at most steps. Returning sooner would let a later cancel or start run first, and the order
    // the tests depend on would be lost.
    for (int i = 0; i < 1000 && !task.finished(); ++i) {
      {
        // The lock is held for the look only and released before the pause, so the finish can take
        // the pending sign-in in between.
        const std::lock_guard hold(app().cloud->pending_mutex);
        if (!app().cloud->pending) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return task;
  }

  // Shared with the app as its opener, so the test can read what the app asked to have opened.
  std::shared_ptr<NoBrowser> browser_ = std::make_shared<NoBrowser>();
};

TEST_F(BrowserSignIn, SignsInThroughTheLoopbackRedirect) {
  const std::string address = start();
  ASSERT_EQ(browser_->opened(), std::vector<std::string>{address});
  EXPECT_TRUE(address.starts_with(server_->url() +
                                  "/api/v1/oauth/desktop/authorize?response_type=code&client_id="
                                  "quenlade-desktop&redirect_uri=http%3A%2F%2F127.0.0.1%3A"))
      << address;
  EXPECT_NE(address.find("&code_challenge_method=S256&app_version=0.1.0"), std::string::npos);
  // The start has sent one token request of its own, before any browser is involved. Its answer
  // decides whether the address belongs to a Quenlade server, as `AFailedStartChangesNothing`
  // tests.
  const auto probes = requests_to("/api/v1/oauth/desktop/token");
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_TRUE(probes[0]["body"].get<std::string>().starts_with(
      "grant_type=authorization_code&code=rrtrhjxw-vcfkw&redirect_uri="));
  EXPECT_TRUE(probes[0]["body"].get<std::string>().ends_with(
      "&code_verifier=rrtrhjxw-vcfkw&client_id=quenlade-desktop"));

  // The finish has to be running before the browser comes back, since it answers the requests made
  // to the loopback port.
  auto finish = finishing();
  const auto [port, target] = authorise(address);
  using api_engine::loopback::http_exchange;
  // Other requests to the port get their answer and the wait goes on.
  EXPECT_EQ(http_exchange(port, "GET", "/favicon.ico"), browser_page("404 Not Found", "Not found."));
  EXPECT_EQ(http_exchange(port, "HEAD", "/callback"), "");
  // A callback with a foreign state is turned away, yet the sign-in stays open: the genuine
  // redirect after it must still succeed.
  EXPECT_EQ(http_exchange(port, "GET", "/callback?code=x&state=someone-else"),
            browser_page("400 Bad Request", "This isn't the sign-in Quenlade is waiting for."));
  EXPECT_EQ(http_exchange(port, "GET", target),
            browser_page("200 OK",
                         "Signed in to Quenlade. You can close this tab and go back to the app."));
  auto finished = finish.wait_blocking();
  ASSERT_TRUE(finished && *finished) << (finished ? finished->error().message() : "");
  EXPECT_EQ((**finished)["status"]["kind"], "signed_in");
  EXPECT_EQ((**finished)["status"]["email"], "ada@example.com");
  EXPECT_EQ((**finished)["status"]["displayName"], "Ada");
  EXPECT_EQ((**finished)["server"], server_->url());
  EXPECT_TRUE(store_.secrets->value(account::kRefreshKey));

  const json devices = store_.ok("account_devices");
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]["name"], "Quenlade on Linux");
  EXPECT_EQ(devices[0]["platform"], "linux");
  EXPECT_EQ(devices[0]["current"], true);
  // The held token serves at once: no renewal.
  EXPECT_EQ(requests_to("/api/v1/oauth/desktop/token").size(), 2u);
  // A pending sign-in can be finished once. It was used up above, so another finish is refused at
  // once and does not wait.
  EXPECT_EQ(store_.fails("account_sign_in_finish"),
            command_test::wire("denied",
                               "This app is not waiting for a sign-in. Start one from the account "
                               "page."));
}

// `finishing` matters in both halves: the new start and the cancel each have to meet a finish that
// already waits, or they would end a sign-in nobody was waiting on.
TEST_F(BrowserSignIn, ANewStartOrACancelEndsTheWaitingFinish) {
  start();
  auto first = finishing();
  // Only one finish waits: a second one is refused at once.
  EXPECT_EQ(store_.fails("account_sign_in_finish"),
            command_test::wire("denied",
                               "This app is not waiting for a sign-in. Start one from the account "
                               "page."));
  // Replaces the pending sign-in, which ends the first finish with the same message as an explicit
  // cancel.
  const std::string again = start();
  auto ended = first.wait_blocking();
  ASSERT_TRUE(ended && !*ended);
  EXPECT_EQ(ended->error().message(), "Sign-in cancelled.");

  auto second = finishing();
  EXPECT_EQ(store_.ok("account_sign_in_cancel"), nullptr);
  auto cancelled = second.wait_blocking();
  ASSERT_TRUE(cancelled && !*cancelled);
  EXPECT_EQ(cancelled->error().kind(), CommandErrorKind::denied);
  EXPECT_EQ(cancelled->error().message(), "Sign-in cancelled.");
  EXPECT_FALSE(record().signed_in);
}

TEST_F(BrowserSignIn, TheWaitEndsAfterFiveMinutes) {
  start();
  auto clock = std::make_shared<api_runtime::TestClock>();
  auto finish = command_test::runtime().spawn(account::finish_sign_in(app()),
                                              api_runtime::CLOCK.bind(clock));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  // 299 seconds must leave the finish asleep, and the one second added afterwards makes 300,
  // exactly five minutes. The two steps pin the limit from both sides.
  clock->advance(std::chrono::seconds(299));
  // Still asleep: the wait is not over before the five minutes.
  EXPECT_TRUE(clock->wait_for_sleepers(1, std::chrono::seconds(3)));
  clock->advance(std::chrono::seconds(1));
  auto ended = finish.wait_blocking();
  ASSERT_TRUE(ended && !*ended);
  EXPECT_EQ(ended->error().kind(), CommandErrorKind::denied);
  EXPECT_EQ(ended->error().message(),
            "The browser didn't finish signing in within five minutes. Try again.");
}

TEST_F(BrowserSignIn, ARefusedRedirectEndsTheSignIn) {
  const std::string address = start();
  auto finish = finishing();
  auto [port, target] = authorise(address);
  // Keeps the genuine state and swaps only the code for an error: "/callback?code=a&state=b"
  // becomes "/callback?error=access_denied&state=b". With another state the request would be
  // turned away and the wait would go on.
  const auto state_at = target.find("&state=");
  const std::string refused = "/callback?error=access_denied" + target.substr(state_at);
  EXPECT_EQ(api_engine::loopback::http_exchange(port, "GET", refused),
            browser_page("200 OK", "Quenlade didn't sign in. Go back to the app and try again."));
  auto finished = finish.wait_blocking();
  ASSERT_TRUE(finished && !*finished);
  EXPECT_EQ(finished->error().kind(), CommandErrorKind::denied);
  EXPECT_TRUE(finished->error().message().starts_with("The sign-in was refused: "))
      << finished->error().message();
  EXPECT_FALSE(store_.secrets->value(account::kRefreshKey));
}

// The server's sign-in here does not count as single sign-on, so the policy refuses it after the
// browser has returned. The app must then undo what was granted: no stored token, no signed-in
// record, and the new device deleted at the server.
TEST_F(BrowserSignIn, RequiredSingleSignOnWithdrawsTheTokens) {
  auto policy = std::make_shared<api_app::policy::Policy>(*store_.app->policy);
  policy->require_sso = true;
  store_.app->policy = policy;
  const std::string address = start();
  auto finish = finishing();
  auto [port, target] = authorise(address);
  (void)api_engine::loopback::http_exchange(port, "GET", target);
  auto finished = finish.wait_blocking();
  ASSERT_TRUE(finished && !*finished);
  EXPECT_EQ(finished->error().message(),
            "Couldn't sign in. Your organisation requires single sign-on, and the browser signed "
            "in another way. Sign out in the browser, sign in with single sign-on, then try again.");
  EXPECT_FALSE(store_.secrets->value(account::kRefreshKey));
  bool deleted = false;
  for (const json& entry : log()) {
    // The new device's id is not known to the test, so any deletion below the devices path counts.
    if (entry["method"] == "DELETE" &&
        entry["path"].get<std::string>().starts_with("/api/v1/account/devices/"))
      deleted = true;
  }
  EXPECT_TRUE(deleted);
  EXPECT_FALSE(record().signed_in);
}

TEST_F(BrowserSignIn, AFailedStartChangesNothing) {
  const std::string host = account::host(*account::server_url(server_->url()));
  const std::string not_ours = host + " isn't a Quenlade server. Check the address, then try again.";
  struct Case {
    json probe;
    std::string failure;
  };
  // Each row misses one part of the answer that counts as a Quenlade server's: status 400, a JSON
  // body, and an `error` that is a string.
  const Case cases[] = {
      {{{"status", 401}, {"body", {{"error", "no"}}}}, not_ours},
      {{{"status", 400}, {"body", "<html>"}}, not_ours},
      {{{"status", 400}, {"body", {{"error", 7}}}}, not_ours},
  };
  for (const Case& c : cases) {
    json probe = c.probe;
    probe["method"] = "POST";
    probe["path"] = "/api/v1/oauth/desktop/token";
    script(probe);
    EXPECT_EQ(store_.fails("account_sign_in", {{"server", server_->url()}}),
              command_test::wire("engine", c.failure));
    // A failed start must not leave the address it tried in the record.
    EXPECT_FALSE(record().server);
  }
  auto policy = std::make_shared<api_app::policy::Policy>(*store_.app->policy);
  policy->server_url = server_->url();
  store_.app->policy = policy;
  // Empties the log so that the check below can show the refusal was made without sending any
  // request.
  server_->control("POST", "/_control/reset_log");
  EXPECT_EQ(store_.fails("account_sign_in", {{"server", "https://elsewhere.example.org"}}),
            command_test::wire("denied", "Couldn't sign in to elsewhere.example.org. Your "
                                         "organisation set this computer to sign in to " +
                                             host + " only."));
  EXPECT_TRUE(log().empty());
  // Compared in normal form, the address still matches the managed one despite the blanks and the
  // added slash, so the start goes ahead.
  const json started = store_.ok("account_sign_in", {{"server", "  " + server_->url() + "/ "}});
  EXPECT_TRUE(started.contains("url"));
}

}  // namespace
