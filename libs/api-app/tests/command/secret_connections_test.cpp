// The secret connection commands over a real store, against the Vault stand-in; and sends whose
// variables are references resolved through those connections, to nginx.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "../secrets/managers_fixture.hpp"
#include "../store/store_fixture.hpp"
#include "api_app/secrets/providers.hpp"
#include "loopback_servers.hpp"
#include "store_app.hpp"

namespace QUENLADE_FILE_ID {

using command_test::StoreApp;
using command_test::wire;
using managers_test::Standin;
using nlohmann::json;

json vault_services(double delay = 30) {
  return {{"delay", delay},
          {"vault",
           {{"token", "vt-1"},
            {"kv",
             {{"secret/app", {{"latest", {{"password", "hunter-val"}, {"user", "app"}}}}},
              {"secret/other", {{"latest", {{"password", "other-val"}}}}},
              {"secret/slow", {{"latest", {{"password", "late"}}}}},
              {"secret/slow2", {{"latest", {{"password", "late2"}}}}}}}}}};
}

json vault_settings(const Standin& standin, std::string method = "token") {
  return {{"provider", "vault"}, {"address", standin.base()}, {"method", std::move(method)}};
}

// The default is the token that vault_services() accepts; another value gives credentials that are
// well formed but refused.
json token(std::string value = "vt-1") { return {{"kind", "vault_token"}, {"token", std::move(value)}}; }

// A reference finds its connection by name, not by id. Without a field it holds null, which stands
// for the whole secret.
json reference(std::string connection, std::string path, std::optional<std::string> field,
               std::string provider = "vault") {
  return {{"provider", std::move(provider)},
          {"connection", std::move(connection)},
          {"path", std::move(path)},
          {"field", field ? json(*field) : json(nullptr)},
          {"version", nullptr}};
}

json text_variable(std::string name, std::string value) {
  return {{"name", std::move(name)}, {"enabled", true}, {"secret", false}, {"value", std::move(value)}};
}

// Carries a reference where a text variable has a value. It is marked as not secret, and the
// resolved value must be redacted all the same.
json reference_variable(std::string name, json ref) {
  return {{"name", std::move(name)}, {"enabled", true}, {"secret", false}, {"reference", std::move(ref)}};
}

struct Fixture {
  StoreApp s;
  Standin vault{vault_services()};

  std::string save(const std::string& name, json credentials = token()) {
    json args = {{"name", name}, {"settings", vault_settings(vault)}};
    // A JSON null leaves the member out altogether, which is a different request from sending
    // empty credentials.
    if (!credentials.is_null()) args["credentials"] = std::move(credentials);
    const json saved = s.ok("secret_connection_save", args);
    // An answer that is no object gives an empty id, so the helper doesn't throw on the missing
    // member.
    return saved.is_object() ? saved["id"].get<std::string>() : std::string();
  }
  // Credentials live in the secret store under the prefix and the connection's id, apart from the
  // connection list in the database. The text (none) stands for a missing entry.
  std::string stored(const std::string& id) const {
    return s.secrets->value("secret-manager/" + id).value_or("(none)");
  }
  // The active environment with `variables`, and the globals with `globals`.
  void environment(json variables, json globals = json::array()) {
    // The environment is created empty, then filled, then made active, since creation takes a name
    // alone.
    const std::string id = s.ok("environment_create", {{"name", "Dev"}})["id"];
    s.ok("environment_update", {{"id", id}, {"name", "Dev"}, {"variables", std::move(variables)}});
    s.ok("environment_set_active", {{"id", id}});
    // The globals are an environment that already exists, so they are updated under their own id
    // and name and just the variables change.
    if (!globals.empty()) {
      const json g = s.ok("environment_globals");
      s.ok("environment_update",
           {{"id", g["id"]}, {"name", g["name"]}, {"variables", std::move(globals)}});
    }
  }
};

TEST(SecretConnectionCommands, SaveListTestAndDeleteWithoutShowingTheCredentials) {
  Fixture f;
  ASSERT_TRUE(f.vault.running());
  // The spaces around the name are part of the test: the saved name must come back trimmed.
  const json saved = f.s.ok("secret_connection_save", {{"name", "  Production "},
                                                       {"settings", vault_settings(f.vault)},
                                                       {"credentials", token()}});
  const std::string id = saved["id"];
  // Comparing the whole answer shows that it has no member for the credentials, just the flag, and
  // that the omitted namespace is filled in as null.
  EXPECT_EQ(saved, (json{{"id", id},
                         {"name", "Production"},
                         {"settings", {{"provider", "vault"}, {"address", f.vault.base()},
                                       {"namespace", nullptr}, {"method", "token"}}},
                         {"has_credentials", true}}));
  // This is the exact text stored, compact and with its kind, which later tests compare against as
  // well.
  EXPECT_EQ(f.stored(id), R"({"kind":"vault_token","token":"vt-1"})");
  EXPECT_EQ(f.s.ok("secret_connections_list"), json::array({saved}));
  EXPECT_EQ(f.s.ok("secret_connection_test", {{"id", id}}), nullptr);
  // Two layers to unwrap: whether the store could be read, and whether the setting exists.
  const auto stored_list = f.s.wait(f.s.app->store.setting("secret_connections"));
  ASSERT_TRUE(stored_list && *stored_list);
  EXPECT_EQ((**stored_list).dump().find("vt-1"), std::string::npos);
  EXPECT_EQ(saved.dump().find("vt-1"), std::string::npos);

  // New credentials replace the old; a wrong token is explained by the test.
  f.s.ok("secret_connection_save", {{"id", id}, {"name", "Production"},
                                    {"settings", vault_settings(f.vault)},
                                    {"credentials", token("wrong-token")}});
  // The save with the wrong token succeeded, so credentials are not tried out when saved; the test
  // command is where the refusal appears.
  EXPECT_EQ(f.s.fails("secret_connection_test", {{"id", id}}),
            wire("engine",
                 "HashiCorp Vault refused the credentials: permission denied. Check the "
                 "connection's credentials in Secret managers."));

  EXPECT_EQ(f.s.ok("secret_connection_delete", {{"id", id}}), nullptr);
  // Deleting takes away the credentials as well as the list entry.
  EXPECT_EQ(f.stored(id), "(none)");
  EXPECT_EQ(f.s.ok("secret_connections_list"), json::array());
  EXPECT_EQ(f.s.fails("secret_connection_delete", {{"id", id}}),
            wire("not_found", "The connection does not exist."));
  EXPECT_EQ(f.s.fails("secret_connection_test", {{"id", id}}),
            wire("not_found", "The connection does not exist."));
}

TEST(SecretConnectionCommands, SavesAreRefusedInTheirOrder) {
  Fixture f;
  // The one connection that exists while the refusals run. The cases use its name for duplicates
  // and its id for a change of method.
  const std::string prod = f.save("Prod");
  // A token connection takes a token.
  EXPECT_EQ(f.s.fails("secret_connection_save",
                      {{"name", "Role"}, {"settings", vault_settings(f.vault)},
                       {"credentials", {{"kind", "vault_app_role"}, {"role_id", "r"}, {"secret_id", "s"}}}}),
            wire("invalid", "Enter the credentials HashiCorp Vault signs in with."));
  // Well formed, so it passes as an id, but no connection has it.
  const std::string unknown = "00000000-0000-4000-8000-000000000001";
  struct Case {
    json args;
    // An empty text means the exact message isn't compared, only that the arguments were called
    // not valid.
    std::string failure;
  };
  const json settings = vault_settings(f.vault);
  // Several cases fix which check comes first. An unknown id with the name Prod fails on the name,
  // and the same id with a free name fails on the id, so names are compared before the id is
  // looked up. " Prod " counts as Prod because it is trimmed first. Switching the existing
  // connection to app_role without credentials is refused, as its stored token doesn't fit that
  // method.
  const Case cases[] = {
      {{{"name", " \t"}, {"settings", settings}, {"credentials", token()}},
       wire("invalid", "Enter a name for the connection.")},
      {{{"name", "x"}, {"settings", {{"provider", "vault"}, {"address", "ftp://v"}, {"method", "token"}}},
        {"credentials", token()}},
       wire("invalid", "Enter the Vault address as a URL starting with https://.")},
      {{{"name", "x"},
        {"settings", {{"provider", "vault"}, {"address", "http://10.1.2.3:8200"}, {"method", "token"}}},
        {"credentials", token()}},
       wire("invalid", "Enter the Vault address as a URL starting with https://.")},
      {{{"name", " Prod "}, {"settings", settings}, {"credentials", token()}},
       wire("invalid", "A connection named Prod already exists. Give each connection its own name.")},
      {{{"id", unknown}, {"name", "Prod"}, {"settings", settings}, {"credentials", token()}},
       wire("invalid", "A connection named Prod already exists. Give each connection its own name.")},
      {{{"id", unknown}, {"name", "free"}, {"settings", settings}, {"credentials", token()}},
       wire("not_found", "The connection does not exist.")},
      {{{"name", "new"}, {"settings", settings}},
       wire("invalid", "Enter the credentials HashiCorp Vault signs in with.")},
      {{{"name", "new"}, {"settings", settings}, {"credentials", token(" ")}},
       wire("invalid", "Enter the token.")},
      {{{"id", prod}, {"name", "Prod"}, {"settings", vault_settings(f.vault, "app_role")}},
       wire("invalid", "Enter the credentials HashiCorp Vault signs in with.")},
      {{{"name", "x"}, {"settings", settings}, {"credentials", token()}, {"extra", 1}}, ""},
  };
  for (const Case& c : cases) {
    const std::string got = f.s.fails("secret_connection_save", c.args);
    if (c.failure.empty()) {
      EXPECT_NE(got.find("are not valid"), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, c.failure) << c.args.dump();
    }
  }
  // Its own name again, without credentials: kept, and so are the stored ones.
  const json again = f.s.ok("secret_connection_save", {{"id", prod}, {"name", "Prod"}, {"settings", settings}});
  // Leaving out the credentials keeps the stored ones when their kind still fits the method.
  EXPECT_EQ(again["has_credentials"], true);
  EXPECT_EQ(f.stored(prod), R"({"kind":"vault_token","token":"vt-1"})");
  // None of the refused saves added a connection.
  EXPECT_EQ(f.s.ok("secret_connections_list").size(), 1u);
}

TEST(SecretConnectionCommands, AFailedListWritePutsBackTheCredentialsStoredBefore) {
  Fixture f;
  const std::string id = f.save("Prod");
  // The triggers abort both ways of writing the list, as a new row or as a change to the existing
  // one. The credentials are kept elsewhere and can still be written, so the commands have to undo
  // that part themselves.
  store_test::exec(f.s.dir / "quenlade.db", R"(
    CREATE TRIGGER refuse_list_insert BEFORE INSERT ON workspace_settings
      WHEN NEW.key = 'secret_connections' BEGIN SELECT RAISE(ABORT, 'the disk is full'); END;
    CREATE TRIGGER refuse_list_update BEFORE UPDATE ON workspace_settings
      WHEN NEW.key = 'secret_connections' BEGIN SELECT RAISE(ABORT, 'the disk is full'); END;)");
  const json settings = vault_settings(f.vault);
  // The new token must not stay behind: the connection would otherwise keep its old settings with
  // credentials that were never confirmed as saved.
  const std::string existing = f.s.fails("secret_connection_save", {{"id", id}, {"name", "Prod"},
                                                                    {"settings", settings},
                                                                    {"credentials", token("next")}});
  EXPECT_NE(existing.find("the disk is full"), std::string::npos) << existing;
  EXPECT_EQ(f.stored(id), R"({"kind":"vault_token","token":"vt-1"})");
  const std::string added = f.s.fails(
      "secret_connection_save", {{"name", "New"}, {"settings", settings}, {"credentials", token("n")}});
  EXPECT_NE(added.find("the disk is full"), std::string::npos) << added;
  // Nothing is left under the new connection's id.
  EXPECT_EQ(f.s.secrets->names(), (std::set<std::string>{"secret-manager/" + id}));
  // A delete that can't change the list has to leave the connection usable, with its credentials
  // in place.
  const std::string deleted = f.s.fails("secret_connection_delete", {{"id", id}});
  EXPECT_NE(deleted.find("the disk is full"), std::string::npos) << deleted;
  EXPECT_EQ(f.stored(id), R"({"kind":"vault_token","token":"vt-1"})");
}

TEST(SecretConnectionCommands, ConnectionsSavedAtTheSameMomentAreAllKept) {
  Fixture f;
  std::vector<std::pair<std::string, json>> calls;
  for (int i = 0; i < 6; ++i) {
    // Each call has its own name, because a repeated name would be refused and hide the effect
    // under test.
    calls.emplace_back("secret_connection_save",
                       json{{"name", "c" + std::to_string(i)}, {"settings", vault_settings(f.vault)},
                            {"credentials", token()}});
  }
  // The connections share one stored list. Two saves that both read it before either wrote would
  // lose one of the entries.
  for (const auto& outcome : command_test::call_at_once(*f.s.app, calls)) {
    EXPECT_TRUE(outcome.has_value()) << outcome.error().wire();
  }
  // Six successful answers aren't enough by themselves; the count shows that no save overwrote
  // another.
  EXPECT_EQ(f.s.ok("secret_connections_list").size(), 6u);
}

TEST(SecretConnectionCommands, CorruptCredentialsListAsMissingAndFailTheTest) {
  Fixture f;
  const std::string id = f.save("Prod");
  // Written past the commands, since saving checks the credentials and wouldn't store this text.
  ASSERT_TRUE(f.s.secrets->set("secret-manager/" + id, "{not json"));
  // One unreadable entry doesn't fail the list; the connection just shows as having no
  // credentials.
  EXPECT_EQ(f.s.ok("secret_connections_list")[0]["has_credentials"], false);
  EXPECT_EQ(f.s.fails("secret_connection_test", {{"id", id}}),
            wire("invalid", "The stored credentials can't be read. Enter them again."));
  ASSERT_TRUE(f.s.secrets->remove("secret-manager/" + id));
  // With the entry gone the message changes: missing credentials are asked for, unreadable ones
  // are asked for again.
  EXPECT_EQ(f.s.fails("secret_connection_test", {{"id", id}}),
            wire("invalid", "Enter the connection's credentials first."));
}

// --- references in sends -------------------------------------------------------------------------

struct SendFixture : Fixture {
  // Declared before the server that works in it, so the directory is still there when nginx is
  // destroyed.
  api_engine::loopback::TempDir dir;
  api_engine::loopback::Nginx nginx{dir};

  // The request goes to nginx's /recorded/, which logs the X-Token header it received.
  json send(const std::string& header = "{{db}}") {
    // Headers go in as an array of name and value pairs.
    json request = {{"name", "n"},
                    {"url", nginx.url("/recorded/echo")},
                    {"method", "GET"},
                    {"headers", json::array({json::array({"X-Token", header})})}};
    // Counts calls, including those that end up sending nothing, so received() fits tests in which
    // each send reaches nginx.
    ++sends;
    return s.ok("send", {{"request", request}, {"send_id", api_core::uuid::Uuid::new_v4().to_string()}});
  }
  int sends = 0;
  // The X-Token header of the last request nginx received.
  std::string received() const {
    // Asks for as many lines as there were sends, so the last line belongs to the latest one.
    const auto lines = nginx.recorded_lines(static_cast<std::size_t>(sends));
    const std::string last = lines.empty() ? std::string() : lines.back();
    std::vector<std::string> parts;
    std::size_t at = 0;
    // Splits the line at the bars; the piece after the last bar is added below the loop. For
    // "x|y|abc|z" the parts are x, y, abc and z, and the header is parts[2], abc.
    for (std::size_t bar; (bar = last.find('|', at)) != std::string::npos; at = bar + 1)
      parts.push_back(last.substr(at, bar - at));
    parts.push_back(last.substr(at));
    // A line with fewer than three fields gives an empty text, which then fails the caller's
    // comparison.
    return parts.size() > 2 ? parts[2] : std::string();
  }
  std::size_t reads() const {
    std::size_t n = 0;
    for (const auto& r : vault.requests())
      if (r["path"].get<std::string>().find("/data/") != std::string::npos) ++n;
    return n;
  }
};

// The pointer leads into the timeline that was passed in, so that json has to outlive it. A null
// result means the phase was not recorded.
const json* phase(const json& timeline, std::string_view kind) {
  for (const auto& p : timeline["phases"])
    if (p["kind"] == kind) return &p;
  return nullptr;
}

TEST(SecretReferences, AResolvedValueIsSentAndRedactedInTheAnswerHistoryAndTimeline) {
  SendFixture f;
  ASSERT_TRUE(f.vault.running() && f.nginx.running());
  f.save("Vault");
  // Two names with the same reference, to tell whether reads are counted by name or by reference.
  f.environment(json::array({reference_variable("db", reference("Vault", "secret/app", "password")),
                             reference_variable("db2", reference("Vault", "secret/app", "password"))}));
  const json sent = f.send("{{db}}-{{db2}}");
  ASSERT_EQ(sent["error"], nullptr) << sent.dump();
  // nginx must receive the real value; the checks after this one look at what the app shows and
  // stores.
  EXPECT_EQ(f.received(), "hunter-val-hunter-val");
  EXPECT_EQ(sent.dump().find("hunter-val"), std::string::npos) << sent.dump();
  // Starts as false, so an answer that lacks the header fails too. Each value is masked by itself,
  // and the hyphen between them stays.
  bool header_scrubbed = false;
  for (const auto& h : sent["request"]["headers"])
    if (h["name"] == "X-Token") header_scrubbed = h["value"] == "********-********";
  EXPECT_TRUE(header_scrubbed) << sent["request"].dump();
  // A reference into sent, as is the pointer taken from it next.
  const json& timeline = sent["response"]["timing"]["timeline"];
  const json* secrets = phase(timeline, "secrets");
  // Fatal, because the pointer is used on the next lines.
  ASSERT_NE(secrets, nullptr) << timeline.dump();
  EXPECT_NE(secrets->dump().find("references"), std::string::npos) << secrets->dump();
  EXPECT_NE(secrets->dump().find("2"), std::string::npos);
  EXPECT_EQ(timeline.dump().find("hunter-val"), std::string::npos);
  // The history is a separate copy of the request, so it is checked apart from the answer.
  const json entry = f.s.ok("history_get", {{"id", sent["history_id"]}});
  EXPECT_EQ(entry["request"].dump().find("hunter-val"), std::string::npos) << entry["request"].dump();
  // Names, not references, count: both were read; the second send is served from the cache.
  EXPECT_EQ(f.reads(), 2u);
  f.send("{{db}}");
  // Still 2 after another send, so nothing was read again.
  EXPECT_EQ(f.reads(), 2u);
  // Saving any connection empties the cache.
  f.save("Another");
  f.send("{{db}}");
  // The count goes from 2 to 4 although this send uses only db: the reference behind db2 is read
  // as well.
  EXPECT_EQ(f.reads(), 4u);
}

TEST(SecretReferences, ATextDefinitionWinsAndASendWithoutReferencesRecordsNoPhase) {
  SendFixture f;
  ASSERT_TRUE(f.vault.running() && f.nginx.running());
  f.save("Vault");
  // The globals define the same name by reference, and the active environment's text takes
  // precedence.
  f.environment(json::array({text_variable("db", "plain")}),
                json::array({reference_variable("db", reference("Vault", "secret/app", "password"))}));
  const json sent = f.send();
  EXPECT_EQ(f.received(), "plain");
  // No request of any kind: a reference that is overridden isn't even looked up.
  EXPECT_EQ(f.vault.requests().size(), 0u);
  EXPECT_EQ(phase(sent["response"]["timing"]["timeline"], "secrets"), nullptr);
}

TEST(SecretReferences, EveryReferenceWithoutAValueIsExplained) {
  SendFixture f;
  ASSERT_TRUE(f.vault.running() && f.nginx.running());
  const std::string id = f.save("Vault");
  f.save("Bare");
  // Bare is the second connection saved, hence index 1. It has to be saved with credentials and
  // stripped afterwards, because a new connection without any is refused.
  ASSERT_TRUE(f.s.secrets->remove("secret-manager/" +
                                  f.s.ok("secret_connections_list")[1]["id"].get<std::string>()));
  // An AWS connection, to be named by a Vault reference.
  f.s.ok("secret_connection_save",
         {{"name", "Aws"},
          {"settings", {{"provider", "aws_secrets_manager"}, {"region", "eu-west-1"},
                        {"endpoint", f.vault.base()}}},
          {"credentials", {{"kind", "aws_access_key"}, {"access_key_id", "a"},
                           {"secret_access_key", "s"}}}});
  (void)id;
  struct Case {
    json reference;
    std::string error;
  };
  // The part that the messages share. Each case adds the path, then # and the field when there is
  // one, and then the reason.
  const std::string through = "Nothing was sent: couldn't read {{db}} from HashiCorp Vault at ";
  // One case for each reason. The first differs from the saved name Vault just by its small v, so
  // names are matched with their case.
  const Case cases[] = {
      {reference("vault", "secret/app", "password"),
       through + "secret/app#password through the connection vault. This device has no connection "
                 "by that name. Add it in Secret managers."},
      {reference("Aws", "secret/app", std::nullopt),
       through + "secret/app through the connection Aws. That connection signs in to AWS Secrets "
                 "Manager. Choose a HashiCorp Vault connection."},
      {reference("Bare", "secret/app", std::nullopt),
       through + "secret/app through the connection Bare. The connection has no credentials on "
                 "this device. Enter them in Secret managers."},
      {reference("Vault", "secret/missing", std::nullopt),
       through + "secret/missing through the connection Vault. HashiCorp Vault has no secret at "
                 "secret/missing. Check the reference's path and version."},
      {reference("Vault", "secret/app", "nope"),
       through + "secret/app#nope through the connection Vault. The secret at secret/app has no "
                 "field nope. Check the reference's field, or leave it empty to read the whole "
                 "secret."},
  };
  // One environment serves all cases; each round replaces its single variable.
  const std::string env = f.s.ok("environment_create", {{"name", "Dev"}})["id"];
  f.s.ok("environment_set_active", {{"id", env}});
  for (const Case& c : cases) {
    f.s.ok("environment_update",
           {{"id", env}, {"name", "Dev"}, {"variables", json::array({reference_variable("db", c.reference)})}});
    const std::size_t before = f.vault.requests().size();
    const json sent = f.send();
    EXPECT_EQ(sent["error"], c.error);
    // The command itself succeeds; the reason travels in the answer, next to an outcome saying the
    // request never left.
    EXPECT_EQ(sent["outcome"], "not_sent");
    // A reference through a connection of another kind reads nothing.
    if (c.reference["connection"] == "Aws") {
      EXPECT_EQ(f.vault.requests().size(), before);
    }
  }
}

TEST(SecretReferences, ReadsRunAtOnceAndASilentManagerIsExplainedWhileOthersResolve) {
  StoreApp s;
  // Half a second holds each slow read open long enough for a second one to overlap it. The shared
  // fixture has a fixed delay of 30, so this test builds its own parts.
  Standin slow(vault_services(0.5));
  api_engine::loopback::TempDir dir;
  api_engine::loopback::Nginx nginx(dir);
  ASSERT_TRUE(slow.running() && nginx.running());
  s.ok("secret_connection_save", {{"name", "V"}, {"settings", vault_settings(slow)}, {"credentials", token()}});
  const std::string env = s.ok("environment_create", {{"name", "Dev"}})["id"];
  s.ok("environment_set_active", {{"id", env}});
  s.ok("environment_update",
       {{"id", env}, {"name", "Dev"},
        {"variables", json::array({reference_variable("a", reference("V", "secret/slow", "password")),
                                   reference_variable("b", reference("V", "secret/slow2", "password"))})}});
  // The two values are joined without a separator, so late and late2 arrive as latelate2.
  json request = {{"name", "n"}, {"url", nginx.url("/recorded/echo")}, {"method", "GET"},
                  {"headers", json::array({json::array({"X-Token", "{{a}}{{b}}"})})}};
  const json sent = s.ok("send", {{"request", request}, {"send_id", api_core::uuid::Uuid::new_v4().to_string()}});
  EXPECT_EQ(sent["error"], nullptr) << sent.dump();
  bool echoed = false;
  // nginx may write its log line after the answer has come back, so the file is polled up to 100
  // times with 20 ms between, about 2 s.
  for (int attempt = 0; attempt < 100 && !echoed; ++attempt) {
    // The bars on both sides make the match cover the whole logged field.
    echoed = api_engine::loopback::read_file(nginx.recorded_log()).find("|latelate2|") != std::string::npos;
    if (!echoed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(echoed) << api_engine::loopback::read_file(nginx.recorded_log());
  // At least two requests were open at the same moment, which reads made one after the other could
  // not reach.
  EXPECT_GE(slow.max_in_flight(), 2);

  // One manager that never answers, on the send's own clock: its reference is explained, the
  // other one resolves.
  Standin silent(vault_services(30));
  ASSERT_TRUE(silent.running());
  s.ok("secret_connection_save", {{"name", "Silent"}, {"settings", vault_settings(silent)}, {"credentials", token()}});
  // Variable a now goes to the silent manager, while b uses a path not read before in this test,
  // so it needs a fresh read too.
  s.ok("environment_update",
       {{"id", env}, {"name", "Dev"},
        {"variables", json::array({reference_variable("a", reference("Silent", "secret/slow", "password")),
                                   reference_variable("b", reference("V", "secret/app", "password"))})}});
  // Both names are used, in separate headers, so the send needs both of them.
  request["headers"] = json::array({json::array({"X-Token", "{{b}}"}), json::array({"X-Other", "{{a}}"})});
  auto pending = api_app::command(*s.app, "send",
                                  {{"request", request}, {"send_id", api_core::uuid::Uuid::new_v4().to_string()}});
  ASSERT_TRUE(pending);
  // This clock moves only when told to, so the time limit can pass without a real wait of 10 s.
  auto clock = std::make_shared<api_runtime::TestClock>();
  // The clock is bound to this one task, so other work on the runtime keeps its own.
  auto task = command_test::runtime().spawn(std::move(*pending).run(), api_runtime::CLOCK.bind(clock));
  // Waits up to 200 times 20 ms, about 4 s, until the read has reached the silent manager. Moving
  // the clock before the read began would leave its limit still to run.
  for (int i = 0; i < 200 && silent.requests().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(silent.requests().empty());
  // Real time for the other reference to be answered, so that b is resolved before the clock
  // jumps.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Exactly the 10 s that the message names.
  clock->advance(std::chrono::seconds(10));
  auto outcome = task.wait_blocking();
  // The outer layer tells whether the task ran to its end, the inner one whether the command
  // succeeded.
  ASSERT_TRUE(outcome && *outcome);
  const json answer = std::move(**outcome).value();
  // The message names a alone, which shows that b was resolved while a waited.
  EXPECT_EQ(answer["error"],
            "Nothing was sent: couldn't read {{a}} from HashiCorp Vault at secret/slow#password "
            "through the connection Silent. HashiCorp Vault didn't answer within 10 s. Check the "
            "connection's address and the network, then try again.");
}

TEST(SecretReferences, AnUnreadableConnectionListFailsTheSendEvenWhenEverythingIsCached) {
  SendFixture f;
  ASSERT_TRUE(f.vault.running() && f.nginx.running());
  f.save("Vault");
  f.environment(json::array({reference_variable("db", reference("Vault", "secret/app", "password"))}));
  // Puts the value in the cache, so a later failure can't come from reading the secret.
  EXPECT_EQ(f.send()["error"], nullptr);
  EXPECT_EQ(f.received(), "hunter-val");
  // Replaces the list with valid JSON whose single entry has an id and settings but no name, so
  // that the entry fails to read and not the text.
  store_test::exec(f.s.dir / "quenlade.db",
                   "UPDATE workspace_settings SET value = '[{\"id\":\"00000000-0000-4000-8000-000000000001\","
                   "\"settings\":{\"provider\":\"vault\",\"address\":\"https://v\",\"method\":\"token\"}}]' "
                   "WHERE key = 'secret_connections'");
  // The request mentions no variable at all, and the send still has to fail because the list is
  // read first.
  json request = {{"name", "n"}, {"url", f.nginx.url("/echo")}, {"method", "GET"}};
  const std::string failure =
      f.s.fails("send", {{"request", request}, {"send_id", api_core::uuid::Uuid::new_v4().to_string()}});
  // Here the command itself fails with a storage error, unlike a single reference without a value,
  // which is explained inside a successful answer.
  EXPECT_EQ(failure, wire("storage", "The secret manager connections could not be read: missing field `name`."));
}

}  // namespace QUENLADE_FILE_ID
