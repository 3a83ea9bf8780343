// Shared secrets: the readers of the server's key records, its refusals, the own handles, and
// three Apps on their own data folders meeting through the stand-in server: the first key made
// by the first shared environment, a device enrolled and approved by its code, values opened on
// the approved device, a key rotated when the server retires it, and a recovery key made on one
// device and used on a fresh one. No body the stand-in receives holds a value or a key in clear.

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_app/commands/account.hpp"
#include "api_app/crypto/client.hpp"
#include "api_app/crypto/held.hpp"
#include "api_app/crypto/identity.hpp"
#include "api_app/crypto/shared.hpp"
#include "api_app/json_keys.hpp"
#include "api_app/store/outbox.hpp"
#include "org_server.hpp"
#include "store_app.hpp"

namespace shared_secrets_test {

namespace account = api_app::commands::account;
namespace client = api_app::crypto::client;
namespace shared = api_app::crypto::shared;
using api_core::uuid::Uuid;
using api_engine::loopback::OrgServer;
using api_engine::loopback::TempDir;
using command_test::StoreApp;
using command_test::wire;
using nlohmann::json;

// The organisation is kAcme and kRemote is the id its server gives the workspace "Payments". The
// reader tests use kWs as a workspace id. No device here registers kHolder, so it also serves as a
// holder the server does not know.
constexpr std::string_view kAccount = "6f1c2a3e-0000-4000-8000-000000000001";
constexpr std::string_view kAcme = "6f1c2a3e-0000-4000-8000-0000000000a1";
constexpr std::string_view kRemote = "6f1c2a3e-0000-4000-8000-00000000c001";
constexpr std::string_view kWs = "6f1c2a3e-0000-4000-8000-00000000c0aa";
constexpr std::string_view kHolder = "6f1c2a3e-0000-4000-8000-00000000f001";

// The result borrows the characters, so the text must outlive the call that reads it.
std::span<const std::uint8_t> slice(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// --- the readers --------------------------------------------------------------------------------

TEST(SharedSecretRecords, ReadObjectsAndArraysAndRefuseWhatDoesNotFit) {
  // The closing brace is left off on purpose: a case appends further members, such as a second
  // version, and closes the object itself. The string below is likewise a run of members without
  // any braces.
  const std::string wrapped = fmt::format(R"({{"workspace":"{}","version":2,"holder":"{}","wrapped":"AA==","retiring":false)", kWs, kHolder);
  const std::string holder = fmt::format(R"("holder":"{}","publicKey":"k","recovery":true)", kHolder);
  struct Case {
    const char* what;
    std::string text;
    std::function<std::optional<std::string>(std::span<const std::uint8_t>)> read;
    // Empty: reads.
    std::string failure;
  };
  // Each of these adapters turns a typed result into nothing on success or the error message on
  // failure, so readers of different record types can share one table.
  const auto wrapped_list = [](auto t) -> std::optional<std::string> {
    auto r = api_app::json::read_wrapped_list_from_slice(t);
    if (r) return std::nullopt;
    return r.error().message();
  };
  const auto sealed_list = [](auto t) -> std::optional<std::string> {
    auto r = api_app::json::read_sealed_list_from_slice(t);
    if (r) return std::nullopt;
    return r.error().message();
  };
  const auto approval_list = [](auto t) -> std::optional<std::string> {
    auto r = api_app::json::read_approval_from_slice(t);
    if (r) return std::nullopt;
    return r.error().message();
  };
  const auto rotation_list = [](auto t) -> std::optional<std::string> {
    auto r = api_app::json::read_rotations_from_slice(t);
    if (r) return std::nullopt;
    return r.error().message();
  };
  const auto holder_list = [](auto t) -> std::optional<std::string> {
    auto r = api_app::json::read_holders_from_slice(t);
    if (r) return std::nullopt;
    return r.error().message();
  };
  // The readers differ on purpose of the table: a rotation and its holders may come as arrays, an
  // approval may not. Unknown members are skipped, but a known member given twice is refused even
  // when both values are equal, as with the repeated holder. With two members missing, the error
  // names workspace. Versions are signed integers, so -1 reads while 2.5 and "2" do not, and a
  // flag must be a real boolean.
  const Case cases[] = {
      {"a member added later is skipped", "[" + wrapped + R"(,"added":[1]}])", wrapped_list, ""},
      {"a version of -1 reads", "[" + fmt::format(R"({{"workspace":"{}","version":-1,"holder":"{}","wrapped":"","retiring":true}})", kWs, kHolder) + "]", wrapped_list, ""},
      {"a version as text", "[" + fmt::format(R"({{"workspace":"{}","version":"2","holder":"{}","wrapped":"","retiring":true}})", kWs, kHolder) + "]", wrapped_list, "invalid type"},
      {"a version with a fraction", "[" + fmt::format(R"({{"workspace":"{}","version":2.5,"holder":"{}","wrapped":"","retiring":true}})", kWs, kHolder) + "]", wrapped_list, "invalid type"},
      {"a member given twice", "[" + wrapped + R"(,"version":3}])", wrapped_list, "duplicate field `version`"},
      {"a null ciphertext", fmt::format(R"([{{"environment":"{}","name":"a","ciphertext":null}}])", kWs), sealed_list, "invalid type: null"},
      {"an approval as an object", "[" + fmt::format(R"({{"workspace":"{}","version":1,{}}})", kWs, holder) + "]", approval_list, ""},
      {"an approval as an array", fmt::format(R"([["{}",1,"{}","k",true]])", kWs, kHolder), approval_list, "struct Approval"},
      {"an approval without publicKey", "[" + fmt::format(R"({{"workspace":"{}","version":1,"holder":"{}","recovery":true}})", kWs, kHolder) + "]", approval_list, "missing field `publicKey`"},
      {"an approval without workspace and holder names workspace", R"([{"version":1,"publicKey":"k","recovery":true}])", approval_list, "missing field `workspace`"},
      {"an approval's holder given twice", "[" + fmt::format(R"({{"workspace":"{}","version":1,{},"holder":"{}"}})", kWs, holder, kHolder) + "]", approval_list, "duplicate field `holder`"},
      {"a rotation without holders", fmt::format(R"([{{"workspace":"{}","version":4,"holders":[]}}])", kWs), rotation_list, ""},
      {"a rotation as an array", fmt::format(R"([["{}",4,[["{}","k",false]]]])", kWs, kHolder), rotation_list, ""},
      {"a recovery flag of 0", fmt::format(R"([{{"holder":"{}","publicKey":"k","recovery":0}}])", kHolder), holder_list, "invalid type"},
      {"a recovery flag as text", fmt::format(R"([{{"holder":"{}","publicKey":"k","recovery":"true"}}])", kHolder), holder_list, "invalid type"},
      {"a holder with an extra member", fmt::format(R"([{{"holder":"{}","publicKey":"k","recovery":false,"name":"x"}}])", kHolder), holder_list, ""},
      {"a list that is an object", "{}", holder_list, "invalid type"},
  };
  for (const auto& c : cases) {
    const auto failure = c.read(slice(c.text));
    if (c.failure.empty()) {
      EXPECT_FALSE(failure) << c.what << ": " << failure.value_or("");
    } else {
      ASSERT_TRUE(failure) << c.what;
      // A fragment is enough, so the reader may add details such as a position to its message.
      EXPECT_NE(failure->find(c.failure), std::string::npos) << c.what << ": " << *failure;
    }
  }
}

TEST(SharedSecretRecords, AnswersTellAbsentMembersFromUnreadableOnes) {
  // A missing holder and a null holder both mean there is none. The arrow also requires that the
  // answer itself was read.
  EXPECT_FALSE(api_app::json::read_keys_answer(slice(R"({"items":[]})"))->holder);
  EXPECT_FALSE(api_app::json::read_keys_answer(slice(R"({"holder":null,"recovery":null,"items":[]})"))->holder);
  // Here the missing list fails the whole answer, since items is required while holder is not.
  EXPECT_FALSE(api_app::json::read_keys_answer(slice(R"({"holder":null})")));
  // Text after the closing brace makes the answer unreadable, even though the object before it is
  // complete.
  EXPECT_FALSE(api_app::json::read_keys_answer(slice(R"({"items":[]} x)")));
  // A workspace without a key has no version, whether the member is missing or null. This must not
  // be confused with an unreadable answer.
  EXPECT_FALSE(api_app::json::read_values_answer(slice(R"({"retiring":false,"items":[]})"))->version);
  EXPECT_FALSE(api_app::json::read_values_answer(slice(R"({"version":null,"retiring":false,"items":[]})"))->version);
  EXPECT_EQ(api_app::json::read_values_answer(slice(R"({"version":3,"retiring":true,"items":[]})"))->version, 3);
  // The retiring flag has no default: without it the answer is refused, although version and items
  // are there.
  EXPECT_FALSE(api_app::json::read_values_answer(slice(R"({"version":3,"items":[]})")));
  EXPECT_TRUE(api_app::json::read_rotations_answer(slice(R"({"items":[]})")));
  // A bare list is not an answer; the list has to sit in an object under items.
  EXPECT_FALSE(api_app::json::read_approvals_answer(slice(R"([])")));
}

TEST(SharedSecretRefusals, TakeTheKindFromTheStatusAndTheTextFromTheDetail) {
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string_view description;
    bool writing;
    std::string wire;
  };
  // A text detail becomes the message, with its first letter raised, also beyond ASCII, and a full
  // stop added unless it ends in one. An empty detail still counts and gives just the stop. A
  // numeric detail or an unreadable body falls back to the description and status. Writing decides
  // that sentence: a write supplies its own verb, while a read gets "did not send" before it.
  // Statuses 500 and 502 give kind engine, 404 not_found, 409 conflict, and 400, 403 and 422
  // invalid.
  const Case cases[] = {
      {409, R"({"detail":"that key version exists already"})", "did not take that key", true,
       wire("conflict", "That key version exists already.")},
      {400, R"({"detail":"Ends here."})", "did not take that key", true, wire("invalid", "Ends here.")},
      {403, R"({"detail":"élan"})", "a list of approvals", false, wire("invalid", "Élan.")},
      {422, R"({"detail":""})", "did not take those shared secrets", true, wire("invalid", ".")},
      {404, R"({"detail":7})", "did not approve that device", true,
       wire("not_found", "The server did not approve that device and answered with status 404.")},
      {500, "not json", "did not take that key", true,
       wire("engine", "The server did not take that key and answered with status 500.")},
      {502, "", "the rotation work waiting", false,
       wire("engine", "The server did not send the rotation work waiting and answered with status 502.")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client::refused(c.status, c.body, c.description, c.writing).wire(), c.wire) << c.body;
  }
}

TEST(SharedSecretHandles, OnlyTheEnvironmentsOwnFormCounts) {
  const auto env = *Uuid::parse("6f1c2a3e-0000-4000-8000-00000000e001");
  const std::string prefix = "env/" + env.to_string() + "/";
  struct Case {
    std::string handle;
    bool own;
  };
  // The form is exact: the environment's prefix, then one lower-case id with hyphens and nothing
  // after it. Capitals, braces, a trailing slash, another environment's id or a plain name make
  // the handle foreign.
  const Case cases[] = {
      {prefix + "6f1c2a3e-0000-4000-8000-0000000000ff", true},
      {prefix + "6F1C2A3E-0000-4000-8000-0000000000FF", false},
      {prefix + "{6f1c2a3e-0000-4000-8000-0000000000ff}", false},
      {prefix + "6f1c2a3e-0000-4000-8000-0000000000ff/", false},
      {"env/6f1c2a3e-0000-4000-8000-00000000e002/6f1c2a3e-0000-4000-8000-0000000000ff", false},
      {prefix + "token", false},
      {"env/", false},
      {"account/refresh", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(api_app::store::environments::is_own_handle(env, c.handle), c.own) << c.handle;
  }
}

// --- three devices through the stand-in ----------------------------------------------------------

// One signed-in App with the server workspace "Payments" current.
class Device {
 public:
  // Construction leaves the device signed out; join must run before it can act in the server
  // workspace. The server is borrowed and has to outlive the device.
  explicit Device(OrgServer& server) : server_(server) {}

  // Signs in without a login flow: the server mints a refresh token and a device id, and both are
  // stored as if a login had left them. The server must know the workspace already, which the
  // fixture's set-up ensures.
  void join() {
    const json minted = json::parse(server_.control("POST", "/_control/refresh", "{}"));
    // The token goes into the secret store, while the account record below carries just the
    // address, ids, email and name.
    ASSERT_TRUE(store_.secrets->set(account::kRefreshKey, minted["refresh_token"].get<std::string>()));
    account::Account record;
    record.server = server_.url();
    record.signed_in = account::SignedIn{server_.url(), *Uuid::parse(kAccount),
                                         *Uuid::parse(minted["device"].get<std::string>()),
                                         "ada@example.com", "Ada"};
    ASSERT_TRUE(store_.wait(account::save(app(), record)));
    // Listing comes after the account is saved, because the list must include the workspaces of
    // the signed-in server.
    const json list = store_.ok("workspaces_list");
    Uuid workspace;
    for (const json& entry : list["workspaces"]) {
      if (entry["name"] == "Payments") workspace = *Uuid::parse(entry["id"].get<std::string>());
    }
    // The id stays nil when no entry has that name, which stops the join before it switches to
    // nothing.
    ASSERT_FALSE(workspace.is_nil());
    // The commands take no workspace argument and work on the current one, so without this switch
    // they would act on the wrong workspace.
    ASSERT_TRUE(store_.wait(app().store.switch_workspace(workspace)));
  }
  const api_app::App& app() { return *store_.app; }
  StoreApp& store() { return store_; }
  // This device's stored key text, as the stand-in must never see it.
  std::string device_key() { return store_.secrets->value(api_app::crypto::identity::kDeviceKey).value_or(""); }

 private:
  OrgServer& server_;
  StoreApp store_;
};

class SharedSecrets : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in the set-up also keeps the test body from running, so no test reaches the empty
    // server optional.
    if (!OrgServer::installed()) GTEST_SKIP() << "python3-aiohttp is not installed";
    server_.emplace(dir_);
    ASSERT_TRUE(server_->running()) << api_engine::loopback::read_file(dir_ / "org_server.log");
    // The server starts without this test's organisation. This gives kAcme one workspace, which a
    // device finds by its name when it joins.
    server_->control("POST", "/_control/config",
                     json{{"workspaces",
                           {{kAcme, json::array({{{"id", kRemote}, {"name", "Payments"},
                                                  {"permissions", json::array({"collection:write"})}}})}}}}
                         .dump());
  }
  // Counts on the server's log and an exact path match, so a test can show that a call made a
  // request or made none. The tail is what follows the organisation's part of the path.
  std::vector<json> requests(std::string_view method, std::string_view tail) {
    std::vector<json> out;
    const std::string path = fmt::format("/api/v1/organisations/{}/shared-secrets/{}", kAcme, tail);
    for (const json& entry : json::parse(server_->control("GET", "/_control/log"))) {
      if (entry["method"] == method && entry["path"] == path) out.push_back(entry);
    }
    return out;
  }
  // Joins the bodies of all logged requests, not just those for shared secrets, so a search for a
  // leaked key covers sign-in and workspace calls too.
  std::string bodies() {
    std::string out;
    for (const json& entry : json::parse(server_->control("GET", "/_control/log"))) {
      out += entry["body"].get<std::string>();
      out += "\n";
    }
    return out;
  }
  json shared_state() { return json::parse(server_->control("GET", "/_control/shared/state")); }

  // A shared environment with one secret on `device`; its id.
  std::string shared_environment(Device& device, std::string_view value) {
    // The environment is created first and shared by the update, which is the step that seals and
    // sends. Of its two variables only the token is secret, so the tests expect one stored value
    // on the server.
    const json made = device.store().ok("environment_create", {{"name", "Staging"}});
    const std::string id = made["id"];
    const json updated = device.store().ok(
        "environment_update",
        {{"id", id}, {"name", "Staging"}, {"shared", true},
         {"variables", json::array({{{"name", "token"}, {"enabled", true}, {"secret", true}, {"value", value}},
                                    {{"name", "host"}, {"enabled", true}, {"secret", false}, {"value", "api.example.test"}}})}});
    // An expectation is used because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(updated["shared"].get<bool>());
    return id;
  }
  // The environment as sync would have brought it: the same document, the same handles.
  void carry(Device& from, Device& to, const std::string& id) {
    // The first check is for the read, the second for an environment with that id. No secret value
    // comes along in the copy: a device without the key is still denied a reveal after it.
    auto read = from.store().wait(from.app().store.environment(*Uuid::parse(id)));
    ASSERT_TRUE(read && *read);
    ASSERT_TRUE(to.store().wait(to.app().store.save_environment(**read)));
  }

  // Declared before the server so that it is destroyed after it; the server keeps its log in this
  // folder.
  TempDir dir_;
  std::optional<OrgServer> server_;
};

// Drives the client functions directly against scripted answers, to pin down which status and body
// count as success, as a refusal or as unreadable.
TEST_F(SharedSecrets, TheClientReadsTheServersStatusesAndAnswers) {
  Device a(*server_);
  a.join();
  auto where = a.store().wait(client::remote_workspace(a.app()));
  ASSERT_TRUE(where) << where.error().message();
  EXPECT_EQ(where->remote, *Uuid::parse(kRemote));
  const std::string base = fmt::format("/api/v1/organisations/{}/shared-secrets/", kAcme);
  // Sets the answer for one method and path. It has to be posted before the call that should
  // receive it.
  const auto script = [&](std::string_view method, std::string_view tail, int status, json body) {
    server_->control("POST", "/_control/script",
                     json{{"method", method}, {"path", base + std::string(tail)}, {"status", status}, {"body", body}}.dump());
  };
  api_crypto::Key32 key{};
  key[0] = 9;

  // A holder is taken with 200 or 201 and its id read; anything else is refused or unreadable.
  script("POST", "holders", 200, {{"holder", kHolder}});
  EXPECT_EQ(a.store().wait(client::add_holder(a.app(), *where, key, false)), *Uuid::parse(kHolder));
  // A 202 is in the success range but still refused: the holder has to be stored, not merely
  // accepted.
  script("POST", "holders", 202, {{"holder", kHolder}});
  EXPECT_EQ(a.store().wait(client::add_holder(a.app(), *where, key, false)).error().wire(),
            wire("engine", "The server did not take that key and answered with status 202."));
  // The status is right here but the id sits under another name, so the error speaks of an
  // unreadable answer and not of a refusal.
  script("POST", "holders", 201, {{"id", kHolder}});
  EXPECT_EQ(a.store().wait(client::add_holder(a.app(), *where, key, false)).error().wire(),
            wire("engine", "The server sent a key holder the app can't read."));

  // The approved count is the answer's non-negative integer, else 0.
  const std::vector<client::WorkspaceWrap> one{{*Uuid::parse(kRemote), 1, {1, 2, 3}}};
  // A count of -1 or 2.5, a missing count and a body that is no object all give 0 and no error,
  // because the 200 already says the approval was taken.
  const std::pair<json, std::uint64_t> counts[] = {
      {{{"approved", 3}}, 3}, {{{"approved", -1}}, 0}, {{{"approved", 2.5}}, 0}, {json::object(), 0}, {"not json", 0}};
  for (const auto& [body, count] : counts) {
    script("POST", "approvals", 200, body);
    EXPECT_EQ(a.store().wait(client::approve(a.app(), *where, *Uuid::parse(kHolder), one)), count) << body.dump();
  }

  // Nothing to send makes no request; the organisation's routes carry no workspace id.
  const std::size_t puts = requests("PUT", fmt::format("{}/values", kRemote)).size();
  const std::size_t approvals = requests("POST", "approvals").size();
  EXPECT_TRUE(a.store().wait(client::put_values(a.app(), *where, {})));
  EXPECT_EQ(a.store().wait(client::approve(a.app(), *where, *Uuid::parse(kHolder), {})), 0u);
  EXPECT_EQ(requests("PUT", fmt::format("{}/values", kRemote)).size(), puts);
  EXPECT_EQ(requests("POST", "approvals").size(), approvals);

  // A conflicting key is kind conflict; an unreadable list names what was asked for.
  script("POST", fmt::format("{}/keys", kRemote), 409, json::object());
  // The scripted body has no detail, so the kind can come from the status alone. Callers can tell
  // by it that the version was taken already.
  EXPECT_EQ(a.store().wait(client::publish_keys(a.app(), *where, 1, {}, {})).error().kind(),
            api_app::error::CommandErrorKind::conflict);
  script("GET", "keys", 200, {{"holder", nullptr}});
  const std::string unreadable = a.store().wait(client::keys(a.app(), *where)).error().message();
  // Only the start is compared, which leaves room for the reader to add where in the text it
  // stopped.
  EXPECT_TRUE(unreadable.starts_with("The server sent a list of wrapped keys the app can't read: missing field `items`"))
      << unreadable;
  script("GET", "rotations", 500, json::object());
  EXPECT_EQ(a.store().wait(client::rotations(a.app(), *where)).error().wire(),
            wire("engine", "The server did not send the rotation work waiting and answered with status 500."));
  // Asking is limited per workspace. A failed fetch must leave the next one free, or a passing
  // server error would block the keys for a while.
  EXPECT_TRUE(a.app().held->may_ask(where->remote)) << "a refused fetch does not count as asked";
}

TEST_F(SharedSecrets, ALocalWorkspaceHasNoneAndCannotShare) {
  // This App does not join, so its current workspace is local.
  StoreApp local;
  const std::string message(client::kNotServerWorkspace);
  EXPECT_EQ(local.fails("device_status"), wire("invalid", message));
  // Rotating has nothing to do here and answers 0, where asking for the status is an error.
  EXPECT_EQ(local.ok("device_rotate"), json(0));
  const json made = local.ok("environment_create", {{"name", "Local"}});
  EXPECT_EQ(local.fails("environment_update", {{"id", made["id"]}, {"name", "Local"}, {"shared", true}, {"variables", json::array()}}),
            wire("invalid", message));
  // The refused update must not leave the environment marked as shared.
  EXPECT_FALSE(local.ok("environment_get", {{"id", made["id"]}})["shared"].get<bool>());
}

TEST_F(SharedSecrets, TravelSealedFromDeviceToDevice) {
  // The devices belong to one account, but each has its own device id, data folder and secret
  // store, so a key reaches another one only through the server.
  Device a(*server_), b(*server_), c(*server_);
  a.join();
  b.join();
  c.join();
  // The line break and the sign in the value show that it comes back unchanged after sealing and
  // opening.
  constexpr std::string_view kValue = "s3cr3t-v@lue\nsecond line";

  // The first shared environment makes the workspace's first key and puts its value sealed.
  const std::string env = shared_environment(a, kValue);
  json state = shared_state();
  EXPECT_EQ(state["keys"][std::string(kRemote)]["version"], 1);
  // The plain host variable is not among the values; it travels in the environment document.
  ASSERT_EQ(state["values"][std::string(kRemote)].size(), 1u) << state.dump();
  const json status_a = a.store().ok("device_status");
  EXPECT_TRUE(status_a["enrolled"].get<bool>());
  EXPECT_EQ(status_a["workspaces"], json::array({{{"workspace", kRemote}, {"version", 1}, {"retiring", false}}}));
  EXPECT_EQ(status_a["code"].get<std::string>().size(), 19u);

  // B enrols and waits; A lists it with the code B shows.
  const json enrolled = b.store().ok("device_enrol");
  EXPECT_TRUE(enrolled["enrolled"].get<bool>());
  // Enrolling registers the device's key but grants nothing: the list stays empty until another
  // device approves it.
  EXPECT_EQ(enrolled["workspaces"], json::array());
  const json pending = a.store().ok("device_pending");
  ASSERT_EQ(pending.size(), 1u) << pending.dump();
  // Both devices arrive at the same code separately. A person compares the two, which ties the
  // waiting holder to the device in hand.
  EXPECT_EQ(pending[0]["code"], enrolled["code"]);
  EXPECT_EQ(pending[0]["workspaces"], json::array({kRemote}));
  const std::string code = enrolled["code"];

  // A changed symbol is refused before anything is sent.
  std::string changed = code;
  // The replacement differs from the original symbol in either case: an A becomes B, anything else
  // becomes A.
  changed[0] = changed[0] == 'A' ? 'B' : 'A';
  EXPECT_EQ(a.store().fails("device_approve", {{"holder", pending[0]["holder"]}, {"code", changed}}),
            wire("invalid", "The codes do not match. Type the code the device you are approving shows, then try again."));
  // The log shows that the mismatch is found on the device and no wrapped key left it.
  EXPECT_TRUE(requests("POST", "approvals").empty());
  // The code is right but the holder is not on the waiting list, which gets its own message.
  EXPECT_EQ(a.store().fails("device_approve", {{"holder", kHolder}, {"code", code}}),
            wire("invalid", "That device is not waiting to be approved here, or it has been approved already."));

  // Typed in lower case with spaces, it approves.
  std::string typed;
  // The character is cast to unsigned first, since std::tolower is undefined for negative values.
  for (char ch : code) typed.push_back(ch == '-' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
  // The answer is the number of approvals the server took, here the key of one workspace. The
  // pending list is empty afterwards.
  EXPECT_EQ(a.store().ok("device_approve", {{"holder", pending[0]["holder"]}, {"code", typed}}), json(1));
  EXPECT_EQ(a.store().ok("device_pending"), json::array());

  // B opens the value when it uses the environment.
  carry(a, b, env);
  // Only the document was carried over, so B must fetch its wrapped key and the sealed value from
  // the server and open them itself.
  EXPECT_EQ(b.store().ok("environment_reveal", {{"id", env}, {"name", "token"}}), json(kValue));

  // The server retires the key; a rotation makes version 2 for both holders, values resealed.
  server_->control("POST", "/_control/shared/retire", json{{"workspace", kRemote}}.dump());
  // B does the rotation although A made the first key: an approved device is able to. The second
  // call finds no retired key and answers 0.
  EXPECT_EQ(b.store().ok("device_rotate"), json(1));
  EXPECT_EQ(b.store().ok("device_rotate"), json(0));
  state = shared_state();
  EXPECT_EQ(state["keys"][std::string(kRemote)]["version"], 2);
  const json status_after = a.store().ok("device_status");
  // A did not take part in the rotation but holds version 2, because the new key was wrapped for A
  // as well as for B.
  EXPECT_EQ(status_after["workspaces"], json::array({{{"workspace", kRemote}, {"version", 2}, {"retiring", false}}}));

  // A recovery key made on A restores the keys on C, which then opens the value.
  const json recovery = a.store().ok("device_recovery_create");
  const std::string key = recovery["key"];
  // Fourteen groups of four are 56 symbols, and the 13 separators between them make 69.
  ASSERT_EQ(key.size(), 69u);
  EXPECT_TRUE(a.store().ok("device_status")["recovery"].get<bool>());
  // C has been neither enrolled nor approved, so the recovery key is its one way to the workspace
  // key.
  carry(a, c, env);
  // Cutting the text to 60 characters leaves too few symbols, which is reported as a wrong length.
  EXPECT_EQ(c.store().fails("device_recovery_use", {{"key", key.substr(0, 60)}}),
            wire("invalid", "A recovery key has 56 letters and digits, in fourteen groups of four. Check what you entered."));
  std::string typo = key;
  // One changed symbol keeps the length right, so this reaches the later check and its different
  // message.
  typo[0] = typo[0] == '0' ? '1' : '0';
  EXPECT_EQ(c.store().fails("device_recovery_use", {{"key", typo}}),
            wire("invalid", "That recovery key cannot be read. Check every character against the one you wrote down."));
  // The answer counts the workspaces whose keys were restored. The recovery key was made after the
  // rotation, and C accordingly ends up with version 2.
  EXPECT_EQ(c.store().ok("device_recovery_use", {{"key", key}}), json(1));
  EXPECT_EQ(c.store().ok("environment_reveal", {{"id", env}, {"name", "token"}}), json(kValue));
  EXPECT_EQ(c.store().ok("device_status")["workspaces"][0]["version"], 2);

  // The second recovery key of the account is refused by the server, and said so.
  const std::string again = a.store().fails("device_recovery_create");
  EXPECT_NE(again.find("This account has a recovery key already."), std::string::npos) << again;

  // Nothing the server received holds the value or a device's key.
  const std::string sent = bodies();
  // Only the start of the value is searched: JSON would write its line break as an escape, so a
  // search for the full value could miss a copy.
  EXPECT_EQ(sent.find("s3cr3t"), std::string::npos);
  for (Device* d : {&a, &b, &c}) {
    // Without a stored key the search below would prove nothing, so that case is ruled out first.
    ASSERT_FALSE(d->device_key().empty());
    EXPECT_EQ(sent.find(d->device_key()), std::string::npos);
  }
  EXPECT_EQ(sent.find(key), std::string::npos);
}

TEST_F(SharedSecrets, TurningSharingOffWithdrawsAndSyncDeliversWhatIsLacking) {
  Device a(*server_);
  a.join();
  const std::string env = shared_environment(a, "first");
  ASSERT_EQ(shared_state()["values"][std::string(kRemote)].size(), 1u);

  // The server lost the value: the sync loop's settle seals it again, once per change.
  server_->control("POST", "/_control/shared/config", json{{"check_environments", false}}.dump());
  auto where = a.store().wait(client::remote_workspace(a.app()));
  ASSERT_TRUE(where);
  // An entry without a ciphertext deletes the value on the server. The device is not told, which
  // imitates a loss on the server's side.
  ASSERT_TRUE(a.store().wait(client::put_values(a.app(), *where, {{*Uuid::parse(env), "token", std::nullopt}})));
  ASSERT_EQ(shared_state()["values"][std::string(kRemote)].size(), 0u);
  // Runs the step of the sync loop directly, so the test decides when it happens. An empty result
  // means it finished without an error.
  const auto settle = [&] {
    return a.store().wait(a.app().sync_engine->secrets->settle(a.app(), a.app().store.workspace()));
  };
  EXPECT_EQ(settle(), std::nullopt);
  // The value is restored from the device's own copy, without an edit to the environment.
  EXPECT_EQ(shared_state()["values"][std::string(kRemote)].size(), 1u);
  // The value is lost once more, but nothing has changed on the device since the last settle. The
  // next one leaves the server alone, and the count stays at 0.
  ASSERT_TRUE(a.store().wait(client::put_values(a.app(), *where, {{*Uuid::parse(env), "token", std::nullopt}})));
  EXPECT_EQ(settle(), std::nullopt);
  EXPECT_EQ(shared_state()["values"][std::string(kRemote)].size(), 0u) << "settled: nothing is sent again";

  // Not shared any more: its values are withdrawn.
  a.store().ok("environment_update", {{"id", env}, {"name", "Staging"}, {"shared", true},
                                       {"variables", json::array({{{"name", "token"}, {"enabled", true}, {"secret", true}, {"value", "second"}}})}});
  // An edit with a new value sends it again at once, without waiting for a settle.
  EXPECT_EQ(shared_state()["values"][std::string(kRemote)].size(), 1u);
  // The token is listed without a value, as when it is left untouched, so the withdrawal follows
  // from switching sharing off and not from clearing the secret.
  a.store().ok("environment_update", {{"id", env}, {"name", "Staging"}, {"shared", false},
                                       {"variables", json::array({{{"name", "token"}, {"enabled", true}, {"secret", true}}})}});
  EXPECT_EQ(shared_state()["values"][std::string(kRemote)].size(), 0u);

  // Rotation work is asked for at most once in 30 seconds unless forced.
  const std::size_t asked = requests("GET", "rotations").size();
  // No key is retired, so each call answers 0 and the log alone shows which of them reached the
  // server. The first two calls add one request together; the forced one adds another despite the
  // interval.
  EXPECT_EQ(a.store().wait(shared::rotate_waiting(a.app(), false)), 0u);
  EXPECT_EQ(a.store().wait(shared::rotate_waiting(a.app(), false)), 0u);
  EXPECT_EQ(requests("GET", "rotations").size(), asked + 1);
  EXPECT_EQ(a.store().wait(shared::rotate_waiting(a.app(), true)), 0u);
  EXPECT_EQ(requests("GET", "rotations").size(), asked + 2);
}

TEST_F(SharedSecrets, ANotApprovedDeviceIsToldSo) {
  Device a(*server_), b(*server_);
  a.join();
  b.join();
  // A makes and holds the workspace key. B gets the document with its secret handle but no key to
  // open the value.
  const std::string env = shared_environment(a, "v");
  carry(a, b, env);
  const std::string not_approved(shared::kNotApproved);
  EXPECT_EQ(b.store().fails("environment_reveal", {{"id", env}, {"name", "token"}}), wire("denied", not_approved));
  // The two failures of this command mark two stages. Before enrolment the device has no keys at
  // all; after it, the device is known but still holds no key for the workspace, and approval is
  // what it lacks.
  EXPECT_EQ(b.store().fails("device_recovery_create"),
            wire("invalid", "This device is not enrolled in the organisation yet, so it has no keys to wrap for a recovery key."));
  b.store().ok("device_enrol");
  EXPECT_EQ(b.store().fails("device_recovery_create"),
            wire("invalid", "This device holds no current key for this workspace, so there is nothing for a recovery key to open. Have a device that holds it approve this one first."));
  // A newly generated key is well formed and passes the checks on its text, so the refusal comes
  // from the organisation having no recovery key for this account.
  EXPECT_EQ(b.store().fails("device_recovery_use", {{"key", api_crypto::key_pair::KeyPair::generate().to_recovery_key()}}),
            wire("invalid", "This account has no recovery key in this organisation, so there is nothing to restore from."));
}

}  // namespace shared_secrets_test
