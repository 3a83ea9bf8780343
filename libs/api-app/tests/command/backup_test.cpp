// Backups: the archive a user saves, the reader that checks a file before anything changes, the
// restore into the current workspace, and the automatic backups beside the database.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "api_app/commands/backup.hpp"
#include "api_app/commands/environments.hpp"
#include "api_app/storage.hpp"
#include "api_core/protocol/request.hpp"
#include "loopback_servers.hpp"
#include "store_app.hpp"

namespace QUENLADE_FILE_ID {

using command_test::StoreApp;
using command_test::wire;
using json = nlohmann::json;
using api_core::uuid::Uuid;
namespace value = api_core::vars::value;

constexpr const char* kNotABackup =
    "This file is not a Quenlade backup. Choose the file Quenlade saved with Back up.";
constexpr const char* kTooLarge =
    "This file is over 100 MB, too large for a Quenlade backup. Check that it is the backup "
    "Quenlade saved.";
constexpr const char* kOccupied =
    "Quenlade already has collections, environments or cookies here. Restoring replaces them "
    "with the backup's.";

json default_settings() {
  return json::parse(R"({"appearance":"system","density":"compact",
      "layout":{"response_placement":"right","sidebar_width":248,"split_ratio":0.5},
      "shortcuts":{},"requests":{},"history":{"entries":5000,"days":90}})");
}

json archive(json environments = json::array()) {
  return {{"quenlade_backup", 1},
          {"collections", json::array()},
          {"environments", std::move(environments)},
          {"active_environment", nullptr},
          {"cookies", nullptr},
          {"settings", default_settings()}};
}

json environment(const std::string& id, const std::string& name, json variables = json::array()) {
  return {{"id", id}, {"name", name}, {"colour", "blue"}, {"protected", false},
          {"shared", false}, {"variables", std::move(variables)}};
}

std::string text_with(std::string base, std::string_view from, std::string_view to) {
  const auto at = base.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) base.replace(at, from.size(), to);
  return base;
}

TEST(BackupReader, RefusesEveryFileThatIsNotAnUntouchedBackupWithItsMessage) {
  const std::string base = archive().dump();
  const std::string id = "00000000-0000-4000-8000-000000000020";
  const std::string twice =
      archive(json::array({environment(id, "Dev"), environment(id, "Dev copy")})).dump();
  struct Case {
    std::string text;
    const char* message;  // nullptr: the file reads
  };
  const Case cases[] = {
      {"not json", kNotABackup},
      {"[1]", kNotABackup},
      {"{}", kNotABackup},
      {text_with(base, R"("quenlade_backup":1)", R"("quenlade_backup":2)"),
       "This backup was written by a newer Quenlade (backup format 2); this version reads up to "
       "format 1. Update Quenlade to restore it."},
      {text_with(base, R"("quenlade_backup":1)", R"("quenlade_backup":"1")"), kNotABackup},
      {text_with(base, R"("quenlade_backup":1)", R"("quenlade_backup":-1)"), kNotABackup},
      {text_with(base, R"("quenlade_backup":1)", R"("quenlade_backup":0)"), nullptr},
      {text_with(base, R"("cookies":null,)", ""), nullptr},
      {text_with(base, R"("active_environment":null,)", ""), nullptr},
      {text_with(base, R"("cookies":null,)", R"("later":{"x":1},)"), nullptr},
      {text_with(base, R"("collections":[],)", R"("collections":[],"collections":[],)"),
       kNotABackup},
      {text_with(base, R"("collections":[],)", ""), kNotABackup},
      {text_with(base, R"("density":"compact",)", ""), kNotABackup},
      {text_with(base, R"("cookies":null)", R"("cookies":[{"name":"a"}])"), kNotABackup},
      {twice,
       "This backup holds the environment Dev copy twice, so it was changed after Quenlade saved "
       "it. Choose the file Quenlade saved with Back up."},
  };
  for (const Case& c : cases) {
    auto read = api_app::commands::backup::read(c.text);
    if (!c.message) {
      EXPECT_TRUE(read.has_value()) << c.text << ": " << read.error().message();
      continue;
    }
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error().kind(), api_app::error::CommandErrorKind::invalid);
    EXPECT_EQ(read.error().message(), c.message) << c.text;
  }
}

TEST(BackupCommands, TheArchiveOfAFreshWorkspaceIsTheExactText) {
  StoreApp s;
  const json made = s.ok("backup_create", {{"include_cookies", false}});
  const auto today = std::chrono::year_month_day(
      std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
  EXPECT_EQ(made["file_name"], fmt::format("quenlade-backup-{:04}-{:02}-{:02}.json",
                                           static_cast<int>(today.year()),
                                           static_cast<unsigned>(today.month()),
                                           static_cast<unsigned>(today.day())));
  EXPECT_EQ(made["notes"], json::array());
  EXPECT_EQ(made["content"].get<std::string>(),
            "{\n"
            "  \"active_environment\": null,\n"
            "  \"collections\": [],\n"
            "  \"cookies\": null,\n"
            "  \"environments\": [],\n"
            "  \"quenlade_backup\": 1,\n"
            "  \"settings\": {\n"
            "    \"appearance\": \"system\",\n"
            "    \"density\": \"compact\",\n"
            "    \"history\": {\n"
            "      \"days\": 90,\n"
            "      \"entries\": 5000\n"
            "    },\n"
            "    \"layout\": {\n"
            "      \"response_placement\": \"right\",\n"
            "      \"sidebar_width\": 248,\n"
            "      \"split_ratio\": 0.5\n"
            "    },\n"
            "    \"requests\": {},\n"
            "    \"shortcuts\": {}\n"
            "  }\n"
            "}");
}

// A workspace with a collection holding a secret variable, an environment whose secret has a
// stored value, a cookie, and settings of its own.
struct Filled {
  StoreApp s;
  std::string environment_id;
  Uuid collection_id = *Uuid::parse("00000000-0000-4000-8000-000000000010");

  Filled() {
    api_core::model::tree::Collection c;
    c.id = collection_id;
    c.name = "Orders";
    c.variables.push_back({"api_key", value::VariableValue(value::Secret{"c-key"})});
    api_core::model::tree::Folder folder;
    folder.id = *Uuid::parse("00000000-0000-4000-8000-000000000011");
    folder.name = "Admin";
    folder.variables.push_back({"root", value::VariableValue(value::Secret{"f-key"})});
    c.folders.push_back(folder);
    EXPECT_TRUE(s.wait(s.app->store.insert_collection(c)).has_value());
    environment_id = s.ok("environment_create", {{"name", "Dev"}})["id"];
    s.ok("environment_update",
         {{"id", environment_id},
          {"name", "Dev"},
          {"variables", json::array({{{"name", "token"}, {"enabled", true}, {"secret", true},
                                      {"value", "s3cret"}},
                                     {{"name", "host"}, {"enabled", true}, {"secret", false},
                                      {"value", "h"}}})}});
    s.ok("environment_set_active", {{"id", environment_id}});
    s.ok("settings_set", {{"density", "comfortable"}, {"layout", {{"sidebar_width", 300}}}});
    api_engine::cookie::Cookie cookie;
    cookie.name = "sid";
    cookie.value = "1";
    cookie.domain = "x.org";
    cookie.path = "/";
    EXPECT_TRUE(s.wait(s.app->store.save_cookies(s.app->store.workspace(), {cookie})).has_value());
  }

  std::string token_key() {
    auto env = s.wait(api_app::storage::environment(s.app->storage, *Uuid::parse(environment_id)));
    if (!env || !*env) return {};
    return api_app::commands::environments::secret_key(**env, "token").value_or("");
  }
};

TEST(BackupCommands, ARestoreBringsTheWorkspaceBackAndListsTheSecretsToEnterAgain) {
  Filled f;
  StoreApp& s = f.s;
  const std::string content = s.ok("backup_create", {{"include_cookies", true}})["content"];
  const std::string key = f.token_key();
  ASSERT_FALSE(key.empty());
  EXPECT_EQ(content.find("s3cret"), std::string::npos);

  // Changes after the backup: another collection, other settings, no cookies.
  s.ok("collection_create", {{"name", "Later"}});
  s.ok("settings_set", {{"density", "compact"}});
  ASSERT_TRUE(s.wait(s.app->store.clear_cookies(s.app->store.workspace())).has_value());

  EXPECT_EQ(s.fails("backup_restore", {{"content", content}, {"replace", false}}),
            wire("conflict", kOccupied));
  const json missing = s.ok("backup_restore", {{"content", content}, {"replace", true}});
  // The environment's secret still has its value here; the collection's come back empty.
  EXPECT_EQ(missing, json::parse(R"([{"owner":"Orders","name":"api_key"},
                                     {"owner":"Orders","name":"root"}])"));
  EXPECT_EQ(f.token_key(), key);
  EXPECT_EQ(s.secrets->value(key), "s3cret");

  const json collections = s.ok("collections_list");
  ASSERT_EQ(collections.size(), 1u);
  EXPECT_EQ(collections[0]["name"], "Orders");
  const json settings = s.ok("settings_get");
  EXPECT_EQ(settings["density"], "comfortable");
  EXPECT_EQ(settings["layout"]["sidebar_width"], 300);
  const json cookies = s.ok("cookies_list");
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_EQ(cookies[0]["name"], "sid");
  auto active = s.wait(api_app::storage::setting(s.app->storage, "active_environment"));
  ASSERT_TRUE(active.has_value() && active->has_value());
  EXPECT_EQ(**active, json(f.environment_id));
}

TEST(BackupCommands, ASecretNotInTheBackupLosesItsStoredValue) {
  Filled f;
  StoreApp& s = f.s;
  const std::string key = f.token_key();
  // The same environment id, with its secret under another name, and no collections.
  json backup = json::parse(s.ok("backup_create", {{"include_cookies", false}})["content"].get<std::string>());
  backup.erase("cookies");
  backup["collections"] = json::array();
  for (auto& variable : backup["environments"][0]["variables"]) {
    if (variable["name"] == "token") variable["name"] = "password";
  }
  const json missing = s.ok("backup_restore", {{"content", backup.dump()}, {"replace", true}});
  EXPECT_EQ(missing, json::parse(R"([{"owner":"Dev","name":"password"}])"));
  EXPECT_EQ(s.secrets->value(key), std::nullopt);
  // The backup had no cookies member: the stored cookie stays; its collections replace ours.
  EXPECT_EQ(s.ok("cookies_list").size(), 1u);
  EXPECT_EQ(s.ok("collections_list"), json::array());
}

TEST(BackupCommands, AWorkspaceWhoseEnvironmentWasPutAsideBacksUpWithNone) {
  StoreApp s;
  const std::string id = s.ok("environment_create", {{"name", "Dev"}})["id"];
  s.ok("environment_set_active", {{"id", id}});
  s.ok("environment_set_active", {{"id", nullptr}});
  const std::string content = s.ok("backup_create", {{"include_cookies", false}})["content"];
  EXPECT_TRUE(json::parse(content).at("active_environment").is_null());
  EXPECT_EQ(s.ok("backup_restore", {{"content", content}, {"replace", true}}), json::array());
  EXPECT_TRUE(s.ok("environment_active").is_null());
}

TEST(BackupCommands, AnEmptyGlobalsIsNoReasonToAskButOneWithVariablesIs) {
  StoreApp s;
  const std::string content = s.ok("backup_create", {{"include_cookies", false}})["content"];
  // Asking for Globals makes it, empty.
  s.ok("environment_globals");
  EXPECT_EQ(s.ok("backup_restore", {{"content", content}, {"replace", false}}), json::array());
  s.ok("environment_globals");
  s.ok("environment_update",
       {{"id", "00000000-0000-4000-8000-000000000001"},
        {"name", "Globals"},
        {"variables",
         json::array({{{"name", "x"}, {"enabled", true}, {"secret", false}, {"value", "1"}}})}});
  EXPECT_EQ(s.fails("backup_restore", {{"content", content}, {"replace", false}}),
            wire("conflict", kOccupied));
}

TEST(BackupCommands, ARefusedBackupChangesNothing) {
  Filled f;
  StoreApp& s = f.s;
  json bad_settings = archive();
  bad_settings["settings"]["layout"]["split_ratio"] = 2;
  EXPECT_EQ(s.fails("backup_restore", {{"content", bad_settings.dump()}, {"replace", true}}),
            wire("invalid", "The split ratio must be between 0 and 1."));
  json bad_collection = archive();
  bad_collection["collections"] = json::array({{{"name", 3}}});
  EXPECT_EQ(s.fails("backup_restore", {{"content", bad_collection.dump()}, {"replace", true}}),
            wire("invalid", kNotABackup));
  EXPECT_EQ(s.ok("collections_list").size(), 1u);
  EXPECT_EQ(s.ok("settings_get")["density"], "comfortable");
  EXPECT_FALSE(s.app->store.workspace_busy());
}

TEST(BackupCommands, ContentIsReadUpToOneHundredMillionBytes) {
  StoreApp s;
  std::string content = archive().dump();
  content.resize(100'000'000, ' ');
  EXPECT_EQ(s.ok("backup_restore", {{"content", content}, {"replace", true}}), json::array());
  content.push_back(' ');
  EXPECT_EQ(s.fails("backup_restore", {{"content", std::move(content)}, {"replace", true}}),
            wire("invalid", kTooLarge));
}

TEST(AutomaticBackups, ListedNewestFirstAndRestoredByNameOnly) {
  StoreApp s;
  EXPECT_EQ(s.ok("backups_list"), json::array());
  const auto folder = s.dir / "backups";
  std::filesystem::create_directories(folder);
  const std::string archive_name = "quenlade-backup-auto-pre-update-20261214T082033.000000.json";
  const std::string copy_name = "quenlade-backup-auto-pre-migration-20261214T082033.000000.db";
  std::ofstream(folder / archive_name) << archive().dump();
  std::ofstream(folder / copy_name) << "SQLite";
  std::ofstream(folder / "notes.json") << "{}";
  // A good backup outside the folder, which no name may reach.
  std::ofstream(s.dir / archive_name) << archive().dump();

  const json listed = s.ok("backups_list");
  EXPECT_EQ(listed, json::parse(fmt::format(R"([{{"name":"{}","size":{}}},{{"name":"{}","size":6}}])",
                                            archive_name, archive().dump().size(), copy_name)));
  const std::string gone = wire("not_found", "That backup is no longer kept.");
  struct Case {
    std::string name;
    std::string failure;
  };
  const Case cases[] = {
      {"../" + archive_name, gone},
      {"..\\" + archive_name, gone},
      {std::string("quenlade-backup-auto-pre-update-20261214T082033.000000.json\0", 61), gone},
      {"notes.json", gone},
      {copy_name, wire("invalid",
                       "That backup is a copy of the database from before an upgrade. Quit "
                       "Quenlade and put it back as quenlade.db to go back to it.")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(s.fails("backups_restore", {{"name", c.name}, {"replace", true}}), c.failure) << c.name;
  }
  EXPECT_EQ(s.ok("backups_restore", {{"name", archive_name}, {"replace", false}}), json::array());

  std::ofstream(folder / archive_name, std::ios::trunc) << "\xff\xfe";
  EXPECT_EQ(s.fails("backups_restore", {{"name", archive_name}, {"replace", true}}),
            wire("invalid", kNotABackup));
}

// A backup masks the credentials of requests and folders; the restore names each of them among
// the secrets to enter again, and a request whose credential is still the marker refuses to go
// out as "Bearer [redacted]", saying which credential to enter.
TEST(BackupCommands, ARestoreNamesTheMaskedCredentialsAndTheirRequestsRefuseToSend) {
  StoreApp s;
  namespace auth = api_core::model::auth;
  api_core::model::tree::Collection c;
  c.id = *Uuid::parse("00000000-0000-4000-8000-000000000030");
  c.name = "Shop";
  api_core::model::tree::Folder folder;
  folder.id = *Uuid::parse("00000000-0000-4000-8000-000000000031");
  folder.name = "Admin";
  folder.auth = auth::AuthConfig{auth::Basic{"admin", "pa55"}};
  api_core::model::tree::RequestNode login;
  login.id = *Uuid::parse("00000000-0000-4000-8000-000000000032");
  login.name = "Login";
  login.request.name = "Login";
  login.request.url = "http://127.0.0.1:1/login";
  login.request.method = api_core::http::method::Method::from("GET");
  login.auth = auth::AuthConfig{auth::Bearer{"tok-123"}};
  folder.requests.push_back(login);
  c.folders.push_back(folder);
  ASSERT_TRUE(s.wait(s.app->store.insert_collection(c)).has_value());

  const std::string content = s.ok("backup_create", {{"include_cookies", false}})["content"];
  EXPECT_EQ(content.find("tok-123"), std::string::npos);
  EXPECT_EQ(content.find("pa55"), std::string::npos);
  const json missing = s.ok("backup_restore", {{"content", content}, {"replace", true}});
  EXPECT_EQ(missing, json::parse(R"([{"owner":"Shop / Admin","name":"password"},
                                     {"owner":"Shop / Admin / Login","name":"token"}])"));

  const json send = {{"collection_id", c.id.to_string()},
                     {"request_id", login.id.to_string()},
                     {"request", {{"name", "Login"}, {"url", "http://127.0.0.1:1/login"}, {"method", "GET"}}},
                     {"send_id", Uuid::new_v4().to_string()}};
  EXPECT_EQ(s.fails("send", send),
            wire("invalid", "This request's token is still \"[redacted]\", as the backup it was "
                            "restored from left it. Enter the token again, then send."));
}

bool have_mosquitto() { return std::filesystem::exists("/usr/sbin/mosquitto"); }

// A broker address carries its user and password in the URL's user information: the backup keeps
// the user and leaves the mask where the password was, the restore names the password among the
// credentials to enter again, and the send refuses until it is entered. A user alone is no secret:
// it comes back and the restored request connects as that user.
TEST(BackupCommands, ABackupKeepsAUrlUserAndMasksItsPassword) {
  if (!have_mosquitto()) GTEST_SKIP() << "mosquitto is not installed";
  api_engine::loopback::TempDir dir;
  std::unique_ptr<api_engine::loopback::Child> broker;
  std::uint16_t port = 0;
  for (int attempt = 0; attempt < 3 && !broker; ++attempt) {
    port = api_engine::loopback::free_port();
    api_engine::loopback::write_file(
        dir / "mosquitto.conf",
        fmt::format("user root\npersistence false\nlog_dest stderr\nlog_type all\n"
                    "connection_messages true\nlistener {} 127.0.0.1\nallow_anonymous true\n",
                    port));
    auto child = std::make_unique<api_engine::loopback::Child>(
        std::vector<std::string>{"/usr/sbin/mosquitto", "-c", (dir / "mosquitto.conf").string()},
        dir / "mosquitto.log");
    if (api_engine::loopback::wait_until_listening(*child, port)) broker = std::move(child);
  }
  ASSERT_TRUE(broker) << api_engine::loopback::read_file(dir / "mosquitto.log");

  StoreApp s;
  api_core::model::tree::Collection c;
  c.id = *Uuid::parse("00000000-0000-4000-8000-000000000040");
  c.name = "Devices";
  api_core::model::tree::RequestNode with_password;
  with_password.id = *Uuid::parse("00000000-0000-4000-8000-000000000041");
  with_password.name = "Broker";
  with_password.request.name = "Broker";
  with_password.request.url = fmt::format("mqtt://sensor:br0ker-pw@127.0.0.1:{}", port);
  with_password.protocol =
      api_core::protocol::ProtocolRequest{api_core::protocol::protocol_request::Mqtt{}};
  api_core::model::tree::RequestNode user_only = with_password;
  user_only.id = *Uuid::parse("00000000-0000-4000-8000-000000000042");
  user_only.name = "Reader";
  user_only.request.name = "Reader";
  user_only.request.url = fmt::format("mqtt://reader@127.0.0.1:{}", port);
  c.requests = {with_password, user_only};
  ASSERT_TRUE(s.wait(s.app->store.insert_collection(c)).has_value());

  const std::string masked_url = fmt::format("mqtt://sensor:[redacted]@127.0.0.1:{}", port);
  const std::string content = s.ok("backup_create", {{"include_cookies", false}})["content"];
  EXPECT_EQ(content.find("br0ker-pw"), std::string::npos);
  EXPECT_NE(content.find(masked_url), std::string::npos);
  EXPECT_NE(content.find(user_only.request.url), std::string::npos);
  const json missing = s.ok("backup_restore", {{"content", content}, {"replace", true}});
  EXPECT_EQ(missing, json::parse(R"([{"owner":"Devices / Broker","name":"URL password"}])"));

  const auto send = [&](const api_core::model::tree::RequestNode& node, const std::string& url) {
    return json{{"collection_id", c.id.to_string()},
                {"request_id", node.id.to_string()},
                {"request", {{"name", node.name}, {"url", url}, {"method", "GET"}}},
                {"send_id", Uuid::new_v4().to_string()}};
  };
  EXPECT_EQ(s.fails("send", send(with_password, masked_url)),
            wire("invalid", "This request's URL password is still \"[redacted]\", as the backup "
                            "it was restored from left it. Enter the URL password again, then "
                            "send."));
  s.ok("send", send(user_only, user_only.request.url));
  const std::string log = api_engine::loopback::read_file(dir / "mosquitto.log");
  EXPECT_NE(log.find("u'reader'"), std::string::npos) << log;
  EXPECT_EQ(log.find("u'sensor'"), std::string::npos) << log;
  EXPECT_EQ(log.find("redacted"), std::string::npos) << log;

  // A backup of the restored requests still names the password: the mask is no password given.
  const std::string again = s.ok("backup_create", {{"include_cookies", false}})["content"];
  EXPECT_EQ(s.ok("backup_restore", {{"content", again}, {"replace", true}}), missing);
}

// SQLite's own file layer with every sleep counted, the default for the connections opened while
// it lives: a connection that waits for a lock another one holds sleeps between its tries, and
// one that is refused at once never does.
class SleepCountingFiles {
 public:
  SleepCountingFiles() {
    files_ = *sqlite3_vfs_find(nullptr);
    files_.zName = "sleep-counting";
    files_.xSleep = [](sqlite3_vfs* self, int micros) {
      ++sleeps;
      return sqlite3_vfs_find("unix")->xSleep(self, micros);
    };
    sleeps = 0;
    EXPECT_EQ(sqlite3_vfs_register(&files_, 1), SQLITE_OK);
  }
  ~SleepCountingFiles() { sqlite3_vfs_unregister(&files_); }
  SleepCountingFiles(const SleepCountingFiles&) = delete;
  SleepCountingFiles& operator=(const SleepCountingFiles&) = delete;

  static inline std::atomic<int> sleeps = 0;

 private:
  sqlite3_vfs files_{};
};

// Another connection holds the database's write lock as a restore starts, as the checkpoint
// after a large commit does for a moment: the restore waits for it as every write does, instead
// of failing with "database is locked" because its transaction read before it asked to write.
TEST(BackupCommands, ARestoreWaitsForAnotherWriterToFinish) {
  SleepCountingFiles files;
  StoreApp s;
  const std::string content = s.ok("backup_create", {{"include_cookies", false}})["content"];
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((s.dir / "quenlade.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  SleepCountingFiles::sleeps = 0;
  auto restoring = std::async(std::launch::async, [&] {
    return command_test::call(*s.app, "backup_restore", {{"content", content}, {"replace", true}});
  });
  // Until the restore sleeps in its wait for the lock, or ends: a restore that cannot wait ends
  // without sleeping, one that waits sleeps long before its wait runs out.
  while (SleepCountingFiles::sleeps.load() == 0 &&
         restoring.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    std::this_thread::yield();
  const bool ended_while_held =
      restoring.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  EXPECT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  const auto restored = restoring.get();
  EXPECT_FALSE(ended_while_held);
  EXPECT_TRUE(restored.has_value()) << restored.error().wire();
}

}  // namespace QUENLADE_FILE_ID
