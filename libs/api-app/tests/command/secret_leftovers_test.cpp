// An environment update killed part-way through its secret-file writes: at the next unlock of
// the file by a process that is alone with it, each secret variable has one value again, and
// the value the stored environment (in whatever workspace) or a sync record names is kept.
//
// The update runs in a child process whose secret store stops at a chosen call, tells the
// parent through a pipe that it got there, and waits to be killed. The child is this test
// program run afresh (fork and exec) on one disabled test, so its runtime's threads are its own
// and nothing it uses was inherited half-held.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "api_app/command.hpp"
#include "api_app/commands/environments.hpp"
#include "api_app/json_environment.hpp"
#include "api_app/secret_file.hpp"
#include "api_app/secret_file_format.hpp"
#include "api_app/shell.hpp"
#include "api_sql/connection.hpp"
#include "command_fixture.hpp"
#include "loopback_servers.hpp"

namespace QUENLADE_FILE_ID {

using namespace command_test;
using api_app::secrets::SecretFile;
using nlohmann::json;
namespace ff = api_app::secrets::file_format;
namespace lb = api_engine::loopback;

const SecretFile::Cost kCheap{8, 1};
constexpr const char* kPassphrase = "pass";

// Where the child's update stops: before or after the n-th (from 1) set or removal of a key
// that starts with `prefix`.
struct Stop {
  bool removal = false;
  std::string prefix;
  int nth = 1;
  bool after = false;
};

// The file as the store, stopping for good at `stop` once armed.
class StoppingStore final : public api_app::secrets::SecretStore {
 public:
  StoppingStore(std::shared_ptr<SecretFile> file, Stop stop, int report)
      : file_(std::move(file)), stop_(std::move(stop)), report_(report) {}

  api_core::vars::store::SecretRead read_secret(std::string_view key) const override {
    return file_->read_secret(key);
  }
  std::expected<void, api_core::error::Error> set(std::string_view name,
                                                  std::string_view value) override {
    const bool here = reached(false, name);
    if (here && !stop_.after) halt();
    auto done = file_->set(name, value);
    if (here) halt();
    return done;
  }
  std::expected<bool, api_core::error::Error> remove(std::string_view name) override {
    const bool here = reached(true, name);
    if (here && !stop_.after) halt();
    auto done = file_->remove(name);
    if (here) halt();
    return done;
  }

  bool armed = false;

 private:
  bool reached(bool removal, std::string_view name) {
    if (!armed || removal != stop_.removal || !name.starts_with(stop_.prefix)) return false;
    return ++seen_ == stop_.nth;
  }
  [[noreturn]] void halt() const {
    if (::write(report_, "s", 1) != 1) ::_exit(7);
    for (;;) ::pause();
  }

  std::shared_ptr<SecretFile> file_;
  Stop stop_;
  int report_;
  int seen_ = 0;
};

json secret_var(const std::string& name, const std::string& value) {
  return {{"name", name}, {"enabled", true}, {"secret", true}, {"value", value}};
}

// The child: an environment with two secrets, then an update replacing both that stops at
// `stop`. An update that gets through reports "x"; the parent takes it for a failure.
[[noreturn]] void run_child(const std::filesystem::path& dir, const Stop& stop, int report) {
  auto opened = runtime().block_on(api_app::store::Store::open(dir / "quenlade.db"));
  if (!opened || !*opened) ::_exit(2);
  auto file = std::make_shared<SecretFile>(dir / "secrets.bin", kCheap);
  if (!file->unlock(kPassphrase)) ::_exit(3);
  auto store = std::make_shared<StoppingStore>(file, stop, report);
  api_app::App app = api_app::App::with_opener(**opened, store,
                                               std::make_shared<api_app::BrowserOpen>());
  app.secret_file = file;
  auto run = [&](std::string_view name, json args) -> json {
    auto outcome = call(app, name, std::move(args));
    if (!outcome) ::_exit(4);
    return std::move(*outcome);
  };
  const std::string id = run("environment_create", {{"name", "Dev"}})["id"];
  run("environment_update", {{"id", id},
                             {"name", "Dev"},
                             {"variables", json::array({secret_var("token", "old token"),
                                                        secret_var("key", "old key")})}});
  store->armed = true;
  run("environment_update", {{"id", id},
                             {"name", "Dev"},
                             {"variables", json::array({secret_var("token", "new token"),
                                                        secret_var("key", "new key")})}});
  if (::write(report, "x", 1) != 1) ::_exit(6);
  ::_exit(0);
}

constexpr const char* kChildTest = "SecretFileLeftovers.DISABLED_ChildUpdateThatStops";

// What the child is told, through its environment.
std::string stop_text(const Stop& stop) {
  return fmt::format("{} {} {} {}", stop.removal ? "remove" : "set", stop.prefix, stop.nth,
                     stop.after ? "after" : "before");
}

TEST(SecretFileLeftovers, DISABLED_ChildUpdateThatStops) {
  const char* dir = std::getenv("QUENLADE_LEFTOVER_DIR");
  const char* stop_env = std::getenv("QUENLADE_LEFTOVER_STOP");
  const char* report = std::getenv("QUENLADE_LEFTOVER_REPORT");
  if (!dir || !stop_env || !report) GTEST_SKIP() << "run only as the child of the tests below";
  std::istringstream words(stop_env);
  std::string op, when;
  Stop stop;
  words >> op >> stop.prefix >> stop.nth >> when;
  stop.removal = op == "remove";
  stop.after = when == "after";
  run_child(dir, stop, std::atoi(report));
}

// Runs the child and kills it once it has stopped.
void kill_during_update(const std::filesystem::path& dir, const Stop& stop) {
  int reports[2];
  ASSERT_EQ(::pipe(reports), 0);
  // Everything the child needs is made before the fork.
  std::vector<std::string> texts{"/proc/self/exe", fmt::format("--gtest_filter={}", kChildTest),
                                 "--gtest_also_run_disabled_tests"};
  std::vector<std::string> env_texts{fmt::format("QUENLADE_LEFTOVER_DIR={}", dir.string()),
                                     fmt::format("QUENLADE_LEFTOVER_STOP={}", stop_text(stop)),
                                     fmt::format("QUENLADE_LEFTOVER_REPORT={}", reports[1])};
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("QUENLADE_LEFTOVER_")) env_texts.emplace_back(*e);
  }
  std::vector<char*> argv, envp;
  for (auto& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);
  for (auto& t : env_texts) envp.push_back(t.data());
  envp.push_back(nullptr);
  const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(quiet, 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(reports[0]);
    ::dup2(quiet, STDOUT_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(9);
  }
  ::close(quiet);
  ::close(reports[1]);
  char report = 0;
  const bool heard = ::read(reports[0], &report, 1) == 1;
  ::close(reports[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(heard) << "the child ended before its update stopped (status " << status << ")";
  ASSERT_EQ(report, 's') << "the update went through without meeting its stop";
}

// Every key and value the file holds, opened with the passphrase.
ff::Values file_values(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const api_crypto::Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto header = ff::check_header(bytes);
  EXPECT_TRUE(header);
  if (!header) return {};
  auto key = ff::derive_key(kPassphrase, header->memory_kib, header->passes, header->salt);
  EXPECT_TRUE(key);
  if (!key) return {};
  auto values = ff::open(bytes, *header, *key);
  EXPECT_TRUE(values);
  return values ? std::move(*values) : ff::Values{};
}

std::vector<std::string> keys_starting(const ff::Values& values, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& [key, value] : values)
    if (key.starts_with(prefix)) out.push_back(key);
  return out;
}

api_sql::Connection database(const std::filesystem::path& dir) {
  api_sql::ConnectOptions options;
  options.path = dir / "quenlade.db";
  auto c = api_sql::Connection::open(options);
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

// The environment "Dev" as stored, in whichever workspace it is.
api_core::model::environment::Environment stored_dev(const std::filesystem::path& dir) {
  auto c = database(dir);
  std::string text;
  auto r = c.query("SELECT document FROM environments WHERE name = 'Dev'", {},
                   [&](const api_sql::Row& row) -> std::expected<void, api_sql::Error> {
                     auto t = row.text(0);
                     if (!t) return std::unexpected(t.error());
                     text = std::move(*t);
                     return {};
                   });
  EXPECT_TRUE(r.has_value());
  auto environment = api_app::json::read_environment_from_str(text);
  EXPECT_TRUE(environment.has_value()) << text;
  return environment ? std::move(*environment) : api_core::model::environment::Environment{};
}

// An App of a new process over the folder, its store the secret file (still locked).
struct Reopened {
  std::shared_ptr<SecretFile> file;
  std::optional<api_app::App> app;

  explicit Reopened(const std::filesystem::path& dir)
      : file(std::make_shared<SecretFile>(dir / "secrets.bin", kCheap)) {
    auto opened = runtime().block_on(api_app::store::Store::open(dir / "quenlade.db"));
    if (!opened || !*opened) {
      ADD_FAILURE() << "the store did not open";
      return;
    }
    app.emplace(api_app::App::with_opener(**opened, file, std::make_shared<api_app::BrowserOpen>()));
    app->secret_file = file;
  }
  void unlock() {
    ASSERT_TRUE(app);
    auto unlocked = call(*app, "secrets_unlock", {{"passphrase", kPassphrase}});
    ASSERT_TRUE(unlocked) << unlocked.error().wire();
  }
};

// The value each secret variable of the stored environment reads, by name.
std::map<std::string, std::string> read_values(const api_core::model::environment::Environment& e,
                                               const ff::Values& values) {
  std::map<std::string, std::string> out;
  for (const auto& name : {"token", "key"}) {
    const auto key = api_app::commands::environments::secret_key(e, name);
    const auto it = key ? values.find(*key) : values.end();
    out[name] = it == values.end() ? "(none)" : it->second;
  }
  return out;
}

const std::map<std::string, std::string> kOld{{"token", "old token"}, {"key", "old key"}};
const std::map<std::string, std::string> kNew{{"token", "new token"}, {"key", "new key"}};

TEST(SecretFileLeftovers, AKilledUpdateLeavesOneValuePerVariableAfterTheNextUnlock) {
  struct Case {
    const char* name;
    Stop stop;
    // Whether the environment was saved with the new values before the kill.
    bool saved;
    // Moves the environment to another workspace before the unlock.
    bool elsewhere;
  };
  const Case cases[] = {
      {"before the first value", {false, "env/", 1, false}, false, false},
      {"after the first value", {false, "env/", 1, true}, false, false},
      {"after both values", {false, "env/", 2, true}, false, false},
      {"after both values, the environment in another workspace", {false, "env/", 2, true}, false, true},
      {"after the save", {true, "env/", 1, false}, true, false},
      {"after the save, the environment in another workspace", {true, "env/", 1, false}, true, true},
      {"after one replaced value went", {true, "env/", 2, false}, true, false},
      {"after both replaced values went", {true, "env-pending/", 1, false}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lb::TempDir dir;
    kill_during_update(dir.path(), c.stop);
    if (::testing::Test::HasFatalFailure()) return;
    if (c.elsewhere) {
      auto db = database(dir.path());
      ASSERT_TRUE(db.execute("UPDATE environments SET workspace = ? WHERE name = 'Dev'",
                             {std::string("6d1b6a2e-3f55-4c1e-9a1e-0c7d2b9f4e21")}));
    }
    {
      Reopened reopened(dir.path());
      reopened.unlock();
    }
    const auto values = file_values(dir.path() / "secrets.bin");
    const auto dev = stored_dev(dir.path());
    EXPECT_EQ(read_values(dev, values), c.saved ? kNew : kOld);
    const auto id = dev.id.to_string();
    EXPECT_EQ(keys_starting(values, "env/" + id + "/").size(), 2u);
    EXPECT_EQ(keys_starting(values, "env-pending/"), std::vector<std::string>{});
  }
}

TEST(SecretFileLeftovers, LeftoversWaitWhileAnotherProcessUsesTheFileOrASyncRecordNamesThem) {
  lb::TempDir dir;
  kill_during_update(dir.path(), Stop{true, "env/", 1, false});
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const std::string pending_key = [&] {
    const auto pending = keys_starting(file_values(dir.path() / "secrets.bin"), "env-pending/");
    return pending.size() == 1 ? pending[0] : std::string();
  }();
  ASSERT_FALSE(pending_key.empty());
  const auto id = stored_dev(dir.path()).id.to_string();
  auto count = [&] { return keys_starting(file_values(dir.path() / "secrets.bin"), "env/" + id + "/").size(); };
  ASSERT_EQ(count(), 4u);

  // Another user of the file may be in the middle of that very update: nothing is swept.
  {
    SecretFile other(dir.path() / "secrets.bin", kCheap);
    ASSERT_TRUE(other.unlock(kPassphrase));
    Reopened reopened(dir.path());
    reopened.unlock();
  }
  EXPECT_EQ(count(), 4u);

  // A replaced value that a server copy still names stays, and so does the record.
  const auto values = file_values(dir.path() / "secrets.bin");
  const auto dev = stored_dev(dir.path());
  std::string named;
  for (const auto& key : keys_starting(values, "env/" + id + "/")) {
    if (api_app::commands::environments::secret_key(dev, "token") != key &&
        api_app::commands::environments::secret_key(dev, "key") != key) {
      named = key;
      break;
    }
  }
  ASSERT_FALSE(named.empty());
  {
    auto db = database(dir.path());
    ASSERT_TRUE(db.execute(
        "INSERT INTO sync_revisions (workspace, kind, id, revision, document) VALUES (?, ?, ?, ?, ?)",
        {std::string("00000000-0000-0000-0000-000000000000"), std::string("environment"), id,
         std::int64_t{1}, json{{"secret", named}}.dump()}));
  }
  {
    Reopened reopened(dir.path());
    reopened.unlock();
  }
  EXPECT_EQ(count(), 3u);
  EXPECT_TRUE(file_values(dir.path() / "secrets.bin").contains(named));
  EXPECT_TRUE(file_values(dir.path() / "secrets.bin").contains(pending_key));

  // Once nothing names it any more, the next open lets it go.
  {
    auto db = database(dir.path());
    ASSERT_TRUE(db.execute("DELETE FROM sync_revisions"));
  }
  {
    Reopened reopened(dir.path());
    reopened.unlock();
  }
  EXPECT_EQ(count(), 2u);
  EXPECT_EQ(keys_starting(file_values(dir.path() / "secrets.bin"), "env-pending/"),
            std::vector<std::string>{});
  EXPECT_EQ(read_values(stored_dev(dir.path()), file_values(dir.path() / "secrets.bin")), kNew);
}

}  // namespace QUENLADE_FILE_ID
