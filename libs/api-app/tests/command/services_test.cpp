// The commands around the service against the stand-in organisation server: access lists read and
// changed, the service status and its page, support requests signed in and signed out, the legal
// pages, and moving and copying workspaces between this computer and the server.

#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_app/commands/account.hpp"
#include "api_app/commands/sharing.hpp"
#include "api_app/commands/status.hpp"
#include "api_app/json_lookup.hpp"
#include "api_app/store/history.hpp"
#include "api_app/store/outbox.hpp"
#include "api_app/sync/engine.hpp"
#include "api_engine/transport.hpp"
#include "api_sql/connection.hpp"
#include "api_sql/pool.hpp"
#include "../store/store_fixture.hpp"
#include "org_fixture.hpp"
#include "org_server.hpp"
#include "store_app.hpp"

namespace services_test {

namespace account = api_app::commands::account;
using api_core::uuid::Uuid;
using command_test::wire;
using nlohmann::json;

// SetUp lists kRemote under kAcme as the workspace "Payments", and the request paths checked below
// are built from the same two ids, so the values have to stay in step with that configuration.
// kGlobals is the id the rows of the Globals environment are looked up by; Globals keeps it in
// more than one workspace.
constexpr std::string_view kAcme = "6f1c2a3e-0000-4000-8000-0000000000a1";
constexpr std::string_view kRemote = "6f1c2a3e-0000-4000-8000-00000000c001";
constexpr std::string_view kDocument = "6f1c2a3e-0000-4000-8000-00000000d001";
constexpr std::string_view kBob = "6f1c2a3e-0000-4000-8000-000000000002";
constexpr std::string_view kGlobals = "00000000-0000-4000-8000-000000000001";

// Records what it is asked to open, and answers as told.
class RecordingOpener final : public api_app::UrlOpener {
 public:
  // The answer is fixed for the opener's lifetime. Both tests that use it pass false, so a command
  // that still succeeds shows that a failed open is not reported to the caller.
  explicit RecordingOpener(bool answer) : answer_(answer) {}
  // The interface declares open as const, which is why the mutex and the list are mutable. The
  // target is recorded before the answer is given, so a refused open is still seen.
  bool open(std::string target) const override {
    const std::lock_guard hold(mutex_);
    opened_.push_back(std::move(target));
    return answer_;
  }
  // Returns a copy made under the lock, so a test can compare it without holding the mutex while a
  // command may still be calling open.
  std::vector<std::string> opened() const {
    const std::lock_guard hold(mutex_);
    return opened_;
  }

 private:
  bool answer_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> opened_;
};

// What a request asked for.
struct Sent {
  // Holds its own strings rather than views, because the request they are taken from is gone by
  // the time a test looks at them. The body bytes are turned into a string so they can be compared
  // with JSON text.
  std::string url;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Takes every request and answers it with `status`, as a server speaking the app's protocol.
class RecordingTransport final : public api_engine::transport::Transport {
 public:
  explicit RecordingTransport(std::uint16_t status) : status_(status) {}
  boost::asio::awaitable<std::expected<api_core::http::message::Response, api_core::error::Error>> send(
      api_engine::transport::Outbound outbound) const override {
    {
      // The inner block ends the lock before the answer is built, so the mutex is never held while
      // the coroutine finishes and its caller resumes.
      const std::lock_guard hold(mutex_);
      seen_.push_back({outbound.url.href(), outbound.method, outbound.headers,
                       std::string(outbound.body.begin(), outbound.body.end())});
    }
    api_core::http::message::Response answer;
    answer.status = status_;
    // The result of try_from is dereferenced unchecked, which relies on the literal "2" being a
    // valid header value.
    answer.headers.append(api_core::http::headers::HeaderName::literal("quenlade-protocol"),
                          *api_core::http::headers::HeaderValue::try_from("2"));
    co_return answer;
  }
  std::string describe() const override { return "recording"; }
  std::vector<Sent> seen() const {
    const std::lock_guard hold(mutex_);
    return seen_;
  }

 private:
  std::uint16_t status_;
  mutable std::mutex mutex_;
  mutable std::vector<Sent> seen_;
};

class Services : public command_test::OrgFixture {
 protected:
  // A fatal failure or a skip in the base SetUp only returns from that function, so it has to be
  // checked here before the server is configured. The configuration gives kAcme one workspace,
  // kRemote, with a write permission.
  void SetUp() override {
    OrgFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    config({{"workspaces", {{kAcme, json::array({{{"id", kRemote}, {"name", "Payments"},
                                                   {"permissions", json::array({"collection:write"})}}})}}}});
  }
  // Reads the database file by its path instead of going through a command, so a test sees what
  // was stored. Each row comes back as one string with its columns joined by "|": a kind and a
  // base of 0 read "collection|0", and a count of one reads "1".
  std::vector<std::string> rows(const std::string& sql) { return store_test::rows(app().store.path(), sql); }
  // Goes through the app's own pool and blocks until the batch is done. The SQL is captured by
  // copy because the lambda outlives the call that builds it. The assertion ends just this helper,
  // so a test that calls it carries on after a failure.
  void execute_sql(const std::string& sql) {
    auto writing = app().store.pool().run(
        [sql](api_sql::Connection& c) -> std::expected<void, api_sql::Error> { return c.execute_batch(sql); });
    auto done = command_test::runtime().block_on(std::move(writing));
    ASSERT_TRUE(done && *done) << sql;
  }
  std::string host() const { return fmt::format("127.0.0.1:{}", server_->port()); }
  // The local id of the listed server workspace "Payments".
  Uuid payments() {
    // The id returned is the one this computer gave the workspace, not kRemote, and commands want
    // the local one. The workspace is listed after a sign-in, so callers sign in first. On a miss
    // the test is marked failed and the nil id comes back, which is the id of the local workspace.
    const json list = store_.ok("workspaces_list");
    for (const json& entry : list["workspaces"])
      if (entry["name"] == "Payments") return *Uuid::parse(entry["id"].get<std::string>());
    ADD_FAILURE() << "Payments is not listed: " << list.dump();
    return Uuid::nil();
  }
};

// --- sharing -------------------------------------------------------------------------------------

TEST(AccessList, ReadsItsFormsAndRefusesWhatDoesNotFit) {
  // The entry in "through" has no name on purpose: the check of to_value at the end expects that
  // gap to be written as null.
  const std::string person =
      R"({"id":"6f1c2a3e-0000-4000-8000-000000000002","name":"Bob","email":"b@x","access":"view","through":[{"kind":"direct","access":"view"}]})";
  // The extra text is placed straight after the people array, so it has to bring its own leading
  // comma. With an empty string the result is a complete list that has no candidates member.
  const auto list = [&](std::string extra) {
    return R"({"kind":"environment","id":"6f1c2a3e-0000-4000-8000-00000000d001","name":"Staging","canShare":true,"shares":[],"people":[)" +
           person + "]" + extra + "}";
  };
  struct Case {
    const char* what;
    std::string body;
    bool reads;
  };
  // The object form may leave candidates out, but the array form goes by position and needs all
  // seven places, the last of which may be null. The two replace calls count characters:
  // "shares":[] is 11 long with its quotes, and "view" is 6, its first hit being the person's own
  // access level. Changing the text in list or person means checking these lengths and hits again.
  const Case cases[] = {
      {"candidates left out", list(""), true},
      {"candidates null", list(R"(,"candidates":null)"), true},
      {"an unknown member", list(R"(,"colour":"red")"), true},
      {"white space after", list("") + " \n", true},
      {"the array form with a null seventh",
       R"(["collection","6f1c2a3e-0000-4000-8000-00000000d001","Orders",false,[],[],null])", true},
      {"the array form without it",
       R"(["collection","6f1c2a3e-0000-4000-8000-00000000d001","Orders",false,[],[]])", false},
      {"no canShare",
       R"({"kind":"collection","id":"6f1c2a3e-0000-4000-8000-00000000d001","name":"O","shares":[],"people":[]})", false},
      {"a member given twice", list(R"(,"name":"Again")"), false},
      {"text after the value", list("") + " x", false},
      {"a sharee of a way's kind", list(R"(,"candidates":null)").replace(
           list(R"(,"candidates":null)").find("\"shares\":[]"), 11,
           R"("shares":[{"sharee":{"kind":"role","id":"6f1c2a3e-0000-4000-8000-000000000002"},"name":"R","access":"view"}])"),
       false},
      {"an access level in capitals", list("").replace(list("").find("\"view\""), 6, "\"View\""), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = api_app::commands::sharing::read_access_list(c.body);
    // On a mismatch the reader's own message is printed, which tells which rule turned the text
    // down.
    EXPECT_EQ(read.has_value(), c.reads) << (read ? std::string("read") : read.error().message());
  }
  auto read = api_app::commands::sharing::read_access_list(list(""));
  ASSERT_TRUE(read);
  const json value = api_app::commands::sharing::to_value(*read);
  // A list read without candidates is written with candidates as null, so the window side finds
  // the member in either case.
  EXPECT_EQ(value["candidates"], nullptr);
  EXPECT_EQ(value["people"][0]["through"][0], (json{{"access", "view"}, {"kind", "direct"}, {"name", nullptr}}));
  // Keys come out in byte order, and a capital S sorts before a small d, so canShare precedes
  // candidates. The 24 characters compared reach just into the second key.
  EXPECT_EQ(value.dump().substr(0, 24), R"({"canShare":true,"candid)");
}

TEST_F(Services, SharingReadsAndChangesTheListOnTheServer) {
  sign_in();
  const json args = {{"organisation", kAcme}, {"kind", "environment"}, {"id", kDocument}};
  const json got = store_.ok("sharing_get", args);
  EXPECT_EQ(got["kind"], "environment");
  EXPECT_EQ(got["candidates"]["people"][0]["name"], "Bob");
  // The kind is put in the path in its plural, environment becoming environments. The count of one
  // also shows that a single read makes a single request.
  EXPECT_EQ(requests("GET", fmt::format("/api/v1/organisations/{}/environments/{}/access", kAcme, kDocument)).size(), 1U);

  json change = args;
  // The same id is now used under another kind, so the change goes to the collections path and the
  // environment's list plays no part in it.
  change["kind"] = "collection";
  change["sharee"] = {{"kind", "account"}, {"id", kBob}};
  change["access"] = "edit";
  const json after = store_.ok("sharing_set", change);
  ASSERT_EQ(after["shares"].size(), 1U);
  EXPECT_EQ(after["shares"][0], (json{{"access", "edit"}, {"name", "Bob"}, {"sharee", {{"id", kBob}, {"kind", "account"}}}}));
  // Leaving access out takes the share away. The request still carries the member, as null, which
  // the second PUT body below confirms, and the command returns the list as it stands after the
  // change.
  change.erase("access");
  EXPECT_EQ(store_.ok("sharing_set", change)["shares"], json::array());
  const auto puts = requests("PUT", fmt::format("/api/v1/organisations/{}/collections/{}/access", kAcme, kDocument));
  ASSERT_EQ(puts.size(), 2U);
  // Bodies are compared as raw text, so this also pins the key order: access before sharee, and id
  // before kind.
  EXPECT_EQ(puts[0]["body"], fmt::format(R"({{"access":"edit","sharee":{{"id":"{}","kind":"account"}}}})", kBob));
  EXPECT_EQ(puts[1]["body"], fmt::format(R"({{"access":null,"sharee":{{"id":"{}","kind":"account"}}}})", kBob));

  struct Case {
    int status;
    json body;
    std::string failure;
  };
  // A refusal is quoted when the answer has a detail; a 403 with some other member falls back to
  // the status number. The third case is a success whose body is not a full access list. Its
  // failure is left empty because just the start of the message is checked.
  const Case cases[] = {
      {403, {{"detail", "only owners share this"}}, wire("denied", host() + " refused: only owners share this.")},
      {403, {{"reason", "no"}}, wire("denied", host() + " answered with status 403.")},
      {200, {{"kind", "collection"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    script({{"method", "GET"}, {"path", fmt::format("/api/v1/organisations/{}/environments/{}/access", kAcme, kDocument)},
            {"status", c.status}, {"body", c.body}});
    const std::string failed = store_.fails("sharing_get", args);
    if (!c.failure.empty()) {
      EXPECT_EQ(failed, c.failure);
    } else {
      EXPECT_NE(failed.find("The server sent an access list the app can't read: missing field"), std::string::npos) << failed;
    }
  }
}

// --- status, support and legal -------------------------------------------------------------------

TEST(ServiceStatusAnswer, ReadsOnlyTheListedWords) {
  struct Case {
    const char* body;
    bool reads;
  };
  // The page may be missing or null, but incidents has to be there. The words are matched exactly,
  // so "Degraded" and "maintenance" fail, and "operational" is refused as an incident's impact
  // although it is a valid overall status. Unknown members are passed over, while a repeated one
  // makes the whole answer unreadable.
  const Case cases[] = {
      {R"({"status":"unknown","incidents":[]})", true},
      {R"({"status":"degraded","page":null,"incidents":[{"id":"i-1","title":"Slow","impact":"outage"}],"extra":1})", true},
      {R"(["outage","https://status.example.test",[]])", true},
      {R"({"status":"unknown"})", false},
      {R"({"status":"maintenance","incidents":[]})", false},
      {R"({"status":"degraded","incidents":[{"id":"i-1","title":"Slow","impact":"operational"}]})", false},
      {R"({"status":"Degraded","incidents":[]})", false},
      {R"({"status":"unknown","status":"outage","incidents":[]})", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(api_app::commands::status::read_service_status(c.body).has_value(), c.reads);
  }
}

TEST_F(Services, TheStatusIsAnsweredAndItsPageOpenedOnlyWhenItIsAWebAddress) {
  sign_in();
  const auto opener = std::make_shared<RecordingOpener>(false);
  // The app and the test share the opener, so the test can read what was recorded after the
  // command has returned.
  store_.app->opener = opener;
  EXPECT_EQ(store_.ok("service_status"), (json{{"incidents", json::array()}, {"page", nullptr}, {"status", "operational"}}));
  struct Case {
    json page;
    std::string opened;  // empty: "The server names no status page."
  };
  // An ftp address parses as a URL but is still treated as no page. The last case shows that the
  // parsed form is what gets opened: scheme and host are in lower case while the path is kept.
  const Case cases[] = {
      {nullptr, ""},
      {"ftp://status.example.test/", ""},
      {"not a url", ""},
      {"HTTPS://Status.Example.Test/now", "https://status.example.test/now"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page.dump());
    config({{"status", {{"status", "degraded"}, {"page", c.page}, {"incidents", json::array()}}}});
    if (c.opened.empty()) {
      EXPECT_EQ(store_.fails("service_status_open"), wire("not_found", "The server names no status page."));
    } else {
      // The opener failing is not the answer's business.
      EXPECT_EQ(store_.ok("service_status_open"), nullptr);
      // The recorded list covers the whole test, so finding exactly one entry also proves that the
      // three earlier pages never reached the opener. A further case that opens something would
      // have to account for this.
      EXPECT_EQ(opener->opened(), std::vector<std::string>{c.opened});
    }
  }
  struct Refusal {
    int status;
    std::string body;
    std::string failure;
  };
  // A 204 is a success code but carries no status, so it is reported like a failure. For the 500
  // the detail is quoted and the message ends with a full stop added by the app.
  const Refusal refusals[] = {
      {204, "", wire("engine", host() + " answered with status 204.")},
      {500, R"({"detail":"down"})", wire("engine", host() + " refused: down.")},
  };
  for (const Refusal& r : refusals) {
    script({{"method", "GET"}, {"path", "/api/v1/status"}, {"status", r.status}, {"body", r.body}});
    EXPECT_EQ(store_.fails("service_status"), r.failure);
  }
  // With status 200 an empty body gets as far as the reader and fails there, which gives a
  // different message from the 204 above.
  script({{"method", "GET"}, {"path", "/api/v1/status"}, {"status", 200}, {"body", ""}});
  EXPECT_NE(store_.fails("service_status").find("The server sent a status the app can't read: "), std::string::npos);
}

TEST_F(Services, LegalPagesOpenUnderTheWebsite) {
  // There is no sign-in here, so the pages are shown to open without a server account.
  const auto opener = std::make_shared<RecordingOpener>(false);
  store_.app->opener = opener;
  for (const char* document : {"terms", "privacy", "security"})
    EXPECT_EQ(store_.ok("legal_open", {{"document", document}}), nullptr);
  EXPECT_EQ(opener->opened(), (std::vector<std::string>{"https://quenlade.app/legal/terms",
                                                        "https://quenlade.app/legal/privacy",
                                                        "https://quenlade.app/legal/security"}));
}

TEST_F(Services, SupportGoesToTheSignedInServerWithTheTokenAndOnly202Counts) {
  sign_in();
  // The spaces matter: subject and message are expected trimmed, and an email of nothing but
  // spaces is expected to be sent as null rather than as an empty string.
  const json args = {{"subject", "  Sync  "}, {"message", " It stopped. "}, {"email", "   "}, {"include_diagnostics", false}};
  EXPECT_EQ(store_.ok("support_send", args), nullptr);
  const json received = json::parse(server_->control("GET", "/_control/support"));
  ASSERT_EQ(received.size(), 1U);
  EXPECT_EQ(received[0]["body"], (json{{"diagnostics", nullptr}, {"email", nullptr}, {"message", "It stopped."}, {"subject", "Sync"}}));
  EXPECT_TRUE(received[0]["authorization"].get<std::string>().starts_with("Bearer "));
  const auto posts = requests("POST", "/api/v1/support");
  ASSERT_EQ(posts.size(), 1U);
  EXPECT_EQ(posts[0]["body"], R"({"diagnostics":null,"email":null,"message":"It stopped.","subject":"Sync"})");

  json with = args;
  with["include_diagnostics"] = true;
  with["email"] = " ada@example.com ";
  EXPECT_EQ(store_.ok("support_send", with), nullptr);
  const json second = json::parse(server_->control("GET", "/_control/support"))[1]["body"];
  EXPECT_EQ(second["email"], "ada@example.com");
  EXPECT_EQ(second["diagnostics"]["appVersion"], "0.1.0");

  // Both codes are successes in HTTP, yet the command fails and treats the detail as a refusal.
  // Just 202 means that the request was taken.
  for (int status : {200, 201}) {
    script({{"method", "POST"}, {"path", "/api/v1/support"}, {"status", status}, {"body", {{"detail", "queued elsewhere"}}}});
    EXPECT_EQ(store_.fails("support_send", args), wire("engine", host() + " refused: queued elsewhere."));
  }
  json empty = args;
  // A single space is empty once trimmed, so it is refused with a message for the user.
  empty["subject"] = " ";
  EXPECT_EQ(store_.fails("support_send", empty), wire("invalid", "Enter a subject."));
}

TEST_F(Services, SupportSignedOutGoesToTheHostedServiceWithoutAToken) {
  // Replacing the transport keeps the request off the network. It has to answer 202, because the
  // command accepts no other status, and no sign-in is made, which is what sends the request to
  // the hosted address.
  const auto transport = std::make_shared<RecordingTransport>(202);
  store_.app->cloud->transport = transport;
  EXPECT_EQ(store_.ok("support_send", {{"subject", "Hi"}, {"message", "Hello"}, {"email", nullptr}, {"include_diagnostics", false}}),
            nullptr);
  const auto seen = transport->seen();
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].url, std::string(account::kCloudUrl) + "/api/v1/support");
  EXPECT_EQ(seen[0].method, "POST");
  for (const auto& [name, value] : seen[0].headers) {
    EXPECT_NE(name, "Authorization");
  }
  EXPECT_EQ(seen[0].body, R"({"diagnostics":null,"email":null,"message":"Hello","subject":"Hi"})");
}

// --- moving and copying workspaces ---------------------------------------------------------------

TEST(ObjectLookup, FindsExactIdsInOrderAndConsumesWhatItPasses) {
  const Uuid id = *Uuid::parse("6f1c2a3e-0000-4000-8000-00000000abcd");
  // The first twelve entries each come close without matching: the bare id, an id inside an array,
  // a key in capitals, and ids in capitals, without hyphens, in braces or after a space. The
  // lookup compares the text exactly and does not parse it as an id, so the first match is at
  // index 12.
  const json items = json::parse(R"([
      null, 1, "6f1c2a3e-0000-4000-8000-00000000abcd", ["6f1c2a3e-0000-4000-8000-00000000abcd"],
      {"ID": "6f1c2a3e-0000-4000-8000-00000000abcd"},
      {"id": "6F1C2A3E-0000-4000-8000-00000000ABCD"},
      {"id": "6f1c2a3e00004000800000000000abcd"},
      {"id": "{6f1c2a3e-0000-4000-8000-00000000abcd}"},
      {"id": " 6f1c2a3e-0000-4000-8000-00000000abcd"},
      {"id": null}, {"id": 7}, {"id": {"id": "6f1c2a3e-0000-4000-8000-00000000abcd"}},
      {"id": "6f1c2a3e-0000-4000-8000-00000000abcd", "n": 1},
      {"x": 0},
      {"id": "6f1c2a3e-0000-4000-8000-00000000abcd", "n": 2}
  ])");
  const auto& array = items.get_ref<const json::array_t&>();
  // The cursor walks the array in place, so the parsed JSON has to stay alive and unchanged while
  // the cursor and the pointers it hands out are in use.
  auto cursor = api_app::json::ObjectCursor::over(array);
  const json* first = api_app::json::next_object_id(cursor, id);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ((*first)["n"], 1);
  // Compares addresses: the result is the element itself, not a copy of it.
  EXPECT_EQ(first, &array[12]);
  const json* second = api_app::json::next_object_id(cursor, id);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ((*second)["n"], 2);
  // The second match is the last element, so nothing is left after it. Asking again at the end
  // gives null and is allowed.
  EXPECT_EQ(cursor.at, cursor.end);
  EXPECT_EQ(api_app::json::next_object_id(cursor, id), nullptr);

  auto empty = api_app::json::ObjectCursor::over({});
  EXPECT_EQ(api_app::json::next_object_id(empty, id), nullptr);
  // The nil id is looked up like any other and has no special meaning of "no id" here.
  const json nil = json::array({{{"id", "00000000-0000-0000-0000-000000000000"}}});
  auto over_nil = api_app::json::ObjectCursor::over(nil.get_ref<const json::array_t&>());
  EXPECT_NE(api_app::json::next_object_id(over_nil, Uuid::nil()), nullptr);
}

TEST_F(Services, MovingCarriesTheCollectionsAndLeavesGlobalsBehind) {
  sign_in();
  const Uuid target = payments();
  const json made = store_.ok("collection_create", {{"name", "Orders"}});
  const std::string collection = made["collection"]["id"];
  const json env = store_.ok("environment_create", {{"name", "Staging"}, {"colour", nullptr}});
  store_.ok("environment_set_active", {{"id", env["id"]}});
  store_.ok("environment_globals");
  // The entry is written straight into the store, which gives the source workspace some history
  // without sending a request. Its address serves as the search word further down.
  api_app::store::history::NewEntry sent;
  sent.id = Uuid::new_v4();
  sent.at = api_core::time::OffsetDateTime::now_utc();
  sent.exchange.request.url = "https://a.test/sent-before-the-move";
  sent.exchange.transcript = api_core::protocol::Transcript{};
  ASSERT_TRUE(store_.wait(app().store.insert_history(sent)).has_value());
  // Sync follows the workspace moved into, and under load it can take up the queued rows before
  // they are read below; what the move itself queues is what is checked, so sync is stopped first.
  auto stopping = [](const api_app::App& a) -> api_runtime::Future<bool> {
    auto stopped = api_app::sync::stop(a);
    co_await std::move(stopped);
    co_return true;
  };
  ASSERT_TRUE(store_.wait(stopping(app())));
  EXPECT_EQ(store_.ok("workspace_move", {{"into", "existing"}, {"workspace", target.to_string()}}), nullptr);
  EXPECT_EQ(app().store.workspace(), target);
  // The moved collection's search entries belong to the target now; the history stays behind.
  const json found = store_.ok("search", {{"query", "Orders"}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["kind"], "collection");
  EXPECT_EQ(store_.ok("search", {{"query", "sent-before-the-move"}}), json::array());
  // The collection is found by the id it was created with, so a move changes the owner of the row
  // and does not make a new one.
  EXPECT_EQ(rows("SELECT workspace FROM collections WHERE id = '" + collection + "'"),
            std::vector<std::string>{target.to_string()});
  // Each moved item is queued once for upload with a base of 0, and no push is recorded for it
  // yet. Sorting by kind keeps the comparison independent of the order of queueing.
  EXPECT_EQ(rows("SELECT kind, base FROM sync_outbox WHERE push IS NULL AND workspace = '" + target.to_string() +
                 "' ORDER BY kind"),
            (std::vector<std::string>{"collection|0", "environment|0"}));
  // Globals stays with the local workspace.
  EXPECT_EQ(rows(fmt::format("SELECT count(*) FROM environments WHERE id = '{}' AND workspace = "
                             "'00000000-0000-0000-0000-000000000000'",
                             kGlobals)),
            std::vector<std::string>{"1"});
  EXPECT_EQ(rows(fmt::format("SELECT count(*) FROM sync_outbox WHERE id = '{}'", kGlobals)),
            std::vector<std::string>{"0"});
  // The query does not filter by workspace, so a single row under the target shows that the choice
  // of active environment was moved and not copied.
  EXPECT_EQ(rows("SELECT workspace FROM workspace_settings WHERE key = 'active_environment'"),
            std::vector<std::string>{target.to_string()});
  // Back in the source, nothing that moved is there, and it cannot move into a full workspace.
  ASSERT_TRUE(store_.wait(app().store.switch_workspace(Uuid::nil())));
  EXPECT_EQ(store_.ok("search", {{"query", "Orders"}}), json::array());
  const json history = store_.ok("search", {{"query", "sent-before-the-move"}});
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["kind"], "history");
  // Gives the source something to move again. The target now holds Orders, so the second attempt
  // is refused, and the last check shows that Later stayed where it was.
  store_.ok("collection_create", {{"name", "Later"}});
  EXPECT_EQ(store_.fails("workspace_move", {{"into", "existing"}, {"workspace", target.to_string()}}),
            wire("conflict", "Payments already has collections or environments. Choose an empty workspace or a new one."));
  EXPECT_EQ(rows("SELECT name FROM collections WHERE workspace = '00000000-0000-0000-0000-000000000000'"),
            std::vector<std::string>{"Later"});
}

TEST_F(Services, MovingIntoAnExistingWorkspaceChecksItsRoleAndItsWholeChangeLog) {
  sign_in();
  const Uuid target = payments();
  store_.ok("collection_create", {{"name", "Orders"}});
  const json move = {{"into", "existing"}, {"workspace", target.to_string()}};
  const std::string changes = fmt::format("/api/v1/organisations/{}/sync/{}/changes", kAcme, kRemote);
  const std::string listing = fmt::format("/api/v1/organisations/{}/workspaces", kAcme);
  // Scripts one page of the server's change log. When more is true the app asks again from next,
  // so calling this twice lines up two pages that are read in turn.
  const auto page = [&](json changes_of, bool more, int next) {
    script({{"method", "GET"}, {"path", changes}, {"status", 200},
            {"body", {{"changes", changes_of}, {"more", more}, {"next", next}}}});
  };
  // A change whose document is null records a deletion. The variant made from it differs in having
  // a document, which is what makes a workspace count as occupied.
  const json deletion = {{"key", {{"kind", "collection"}, {"id", kDocument}}}, {"sequence", 1}, {"revision", 2}, {"document", nullptr}};
  json document = deletion;
  document["document"] = {{"id", kDocument}};

  // A viewer is refused before the change log is read.
  script({{"method", "GET"}, {"path", listing}, {"status", 200},
          {"body", {{"items", json::array({{{"id", kRemote}, {"name", "Payments"}, {"role", "viewer"}}})}}}});
  EXPECT_EQ(store_.fails("workspace_move", move),
            wire("denied", "You can view Payments but not change it. Choose a workspace you can edit."));
  EXPECT_TRUE(requests("GET", changes).empty());
  // Not in the server's list.
  script({{"method", "GET"}, {"path", listing}, {"status", 200}, {"body", {{"items", json::array()}}}});
  EXPECT_EQ(store_.fails("workspace_move", move), wire("not_found", "Workspace Payments does not exist."));
  // A document on the second page.
  page(json::array({deletion}), true, 1);
  page(json::array({document}), false, 2);
  EXPECT_EQ(store_.fails("workspace_move", move),
            wire("conflict", "Payments already has collections or environments. Choose an empty workspace or a new one."));
  // Two requests in all: the viewer and the unlisted workspace were both turned down before the
  // log was asked for.
  const auto asked = requests("GET", changes);
  ASSERT_EQ(asked.size(), 2U);
  EXPECT_EQ(asked[1]["query"], "since=1&limit=500");
  // None of the refused moves has queued anything for upload.
  EXPECT_EQ(rows("SELECT count(*) FROM sync_outbox"), std::vector<std::string>{"0"});
  // Only deletions: empty, and the move goes ahead.
  page(json::array({deletion}), false, 1);
  EXPECT_EQ(store_.ok("workspace_move", move), nullptr);
  EXPECT_EQ(app().store.workspace(), target);
  // From a server workspace, nothing moves.
  EXPECT_EQ(store_.fails("workspace_move", move), wire("invalid", "The workspace in use is on a server already."));
}

TEST_F(Services, MovingAsksForASignInAndAListedWorkspace) {
  EXPECT_EQ(store_.fails("workspace_move", {{"into", "existing"}, {"workspace", kRemote}}),
            wire("denied", "Sign in to a server first."));
  sign_in();
  // kRemote is the server's id for the workspace. The command looks for a local id, so even after
  // signing in it finds nothing.
  EXPECT_EQ(store_.fails("workspace_move", {{"into", "existing"}, {"workspace", kRemote}}),
            wire("not_found", "The workspace does not exist."));
  // Into a new one: made on the server, then moved into.
  store_.ok("collection_create", {{"name", "Orders"}});
  EXPECT_EQ(store_.ok("workspace_move", {{"into", "new"}, {"organisation", kAcme}, {"name", " Team "}}), nullptr);
  // The join yields a row for each collection with the name of its workspace, so the one result
  // shows both that the name was trimmed and that Orders went into the new workspace.
  EXPECT_EQ(rows("SELECT w.name FROM workspaces w JOIN collections c ON c.workspace = w.id"),
            std::vector<std::string>{"Team"});
}

TEST_F(Services, ExportingCopiesWithNewIdsAndFreeNamesAndOwnSecrets) {
  sign_in();
  const Uuid source = payments();
  store_.ok("workspace_switch", {{"id", source.to_string()}});
  // Local workspaces named as the copy would be.
  for (const char* name : {"Payments", "Payments 2"}) {
    // With Payments and Payments 2 taken, the copy has to become Payments 3. The rows are inserted
    // by SQL without a server, which makes them local workspaces.
    execute_sql(fmt::format("INSERT INTO workspaces (id, name) VALUES ('{}', '{}')", Uuid::new_v4().to_string(), name));
  }
  const json made = store_.ok("collection_create", {{"name", "Orders"}});
  const json env = store_.ok("environment_create", {{"name", "Staging"}, {"colour", nullptr}});
  const std::string env_id = env["id"];
  // A handle has the form env/, the environment's id, a slash and a further id. The first one gets
  // a value below and the second deliberately gets none.
  const std::string own = fmt::format("env/{}/{}", env_id, Uuid::new_v4().to_string());
  const std::string missing = fmt::format("env/{}/{}", env_id, Uuid::new_v4().to_string());
  ASSERT_TRUE(store_.secrets->set(own, "s3cret"));
  ASSERT_TRUE(store_.secrets->set("account/other", "not this one"));
  auto stored = store_.wait(app().store.environment(*Uuid::parse(env_id)));
  ASSERT_TRUE(stored && *stored);
  auto edited = **stored;
  namespace value = api_core::vars::value;
  // Three kinds of handle: one with a value, one of this environment without a value, and one that
  // belongs to something else but does have a value. The order matters, since the values are
  // compared by position at the end.
  edited.variables = {{"token", value::VariableValue(value::Secret{own}), true},
                      {"gone", value::VariableValue(value::Secret{missing}), true},
                      {"stolen", value::VariableValue(value::Secret{"account/other"}), true}};
  ASSERT_TRUE(store_.wait(app().store.save_environment(edited)));
  store_.ok("environment_set_active", {{"id", env_id}});
  store_.ok("environment_globals");

  EXPECT_EQ(store_.ok("workspace_export"), nullptr);
  // The export also switches to the copy, so the workspace in use is now the new one.
  const Uuid copy = app().store.workspace();
  EXPECT_NE(copy, source);
  EXPECT_EQ(rows("SELECT name, server IS NULL FROM workspaces WHERE id = '" + copy.to_string() + "'"),
            std::vector<std::string>{"Payments 3|1"});
  const auto collections = rows("SELECT id, name FROM collections WHERE workspace = '" + copy.to_string() + "'");
  ASSERT_EQ(collections.size(), 1U);
  EXPECT_NE(collections[0], made["collection"]["id"].get<std::string>() + "|Orders");
  const auto envs = rows("SELECT id FROM environments WHERE workspace = '" + copy.to_string() + "' AND name = 'Staging'");
  ASSERT_EQ(envs.size(), 1U);
  EXPECT_NE(envs[0], env_id);
  // Settings are stored as JSON, hence the quotes around the id. It has to be the copied
  // environment's id, as the old one would point into the server workspace.
  EXPECT_EQ(rows("SELECT value FROM workspace_settings WHERE workspace = '" + copy.to_string() +
                 "' AND key = 'active_environment'"),
            std::vector<std::string>{"\"" + envs[0] + "\""});
  // Unlike Staging, Globals keeps its fixed id in the copy, so its rows in different workspaces
  // are told apart by the workspace column.
  EXPECT_EQ(rows(fmt::format("SELECT count(*) FROM environments WHERE workspace = '{}' AND id = '{}'", copy.to_string(), kGlobals)),
            std::vector<std::string>{"1"});
  auto copied = store_.wait(app().store.environment(*Uuid::parse(envs[0])));
  ASSERT_TRUE(copied && *copied);
  std::vector<std::optional<std::string>> values;
  for (const auto& v : (*copied)->variables) {
    const auto* secret = std::get_if<value::Secret>(&static_cast<const value::VariableValue::variant&>(v.value));
    // get_if gives null when a variable is not a secret, so this has to stop the test before the
    // key is read.
    ASSERT_NE(secret, nullptr);
    // Every copied handle has to be under the new environment's id, including those that had no
    // value to bring along.
    EXPECT_TRUE(api_app::store::environments::is_own_handle((*copied)->id, secret->key)) << secret->key;
    values.push_back(store_.secrets->value(secret->key));
  }
  // The third value is empty although account/other has one in the store: a value is copied just
  // when the handle belonged to the environment being exported.
  EXPECT_EQ(values, (std::vector<std::optional<std::string>>{"s3cret", std::nullopt, std::nullopt}));
  // The server workspace is left as it was, and a local one has nothing to export.
  EXPECT_EQ(rows("SELECT count(*) FROM collections WHERE workspace = '" + source.to_string() + "'"),
            std::vector<std::string>{"1"});
  EXPECT_EQ(store_.fails("workspace_export"), wire("invalid", "The workspace in use is on this computer already."));
}

TEST_F(Services, AFailedExportLeavesNoWorkspaceAndNoSecretValues) {
  sign_in();
  const Uuid source = payments();
  store_.ok("workspace_switch", {{"id", source.to_string()}});
  const json env = store_.ok("environment_create", {{"name", "Staging"}, {"colour", nullptr}});
  const std::string env_id = env["id"];
  const std::string own = fmt::format("env/{}/{}", env_id, Uuid::new_v4().to_string());
  ASSERT_TRUE(store_.secrets->set(own, "s3cret"));
  auto stored = store_.wait(app().store.environment(*Uuid::parse(env_id)));
  ASSERT_TRUE(stored && *stored);
  auto edited = **stored;
  edited.variables = {{"token", api_core::vars::value::VariableValue(api_core::vars::value::Secret{own}), true}};
  ASSERT_TRUE(store_.wait(app().store.save_environment(edited)));
  // Makes the export fail partway, when it inserts Staging into any workspace other than the
  // source. By then the copy has been started, so there is something to undo. The source is left
  // out of the condition so its own row is not affected.
  execute_sql("CREATE TRIGGER refuse_copies BEFORE INSERT ON environments WHEN NEW.name = 'Staging' "
              "AND NEW.workspace <> '" + source.to_string() + "' BEGIN SELECT RAISE(ABORT, 'the disk is full'); END");
  // Both snapshots are taken after the setup and just before the export, so any difference
  // afterwards comes from the export. Ordering by id makes the two lists comparable.
  const auto before = rows("SELECT id FROM workspaces ORDER BY id");
  const auto names = store_.secrets->names();
  const std::string failed = store_.fails("workspace_export");
  EXPECT_NE(failed.find("the disk is full"), std::string::npos) << failed;
  EXPECT_EQ(rows("SELECT id FROM workspaces ORDER BY id"), before);
  // Secrets are kept outside the database, so rolling back its changes would not remove them; this
  // checks that no copied handle was left behind.
  EXPECT_EQ(store_.secrets->names(), names);
  // A failed export must not switch either: the server workspace is still the one in use.
  EXPECT_EQ(app().store.workspace(), source);
}

}  // namespace services_test
