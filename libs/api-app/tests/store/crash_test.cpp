// Crash safety: a child process opens or writes the store and announces on a pipe where it is;
// the parent kills it with SIGKILL at one of those points and checks what the next open finds.
//
// The child is this test binary run again with StoreCrashChild.Run selected and the scenario in
// its environment; run any other way that test does nothing.

#include "store_fixture.hpp"

#include "api_app/app.hpp"
#include "api_app/json_tree.hpp"
#include "api_app/secrets.hpp"
#include "api_app/shell.hpp"
#include "api_app/store/git_apply.hpp"
#include "api_app/store/probe.hpp"
#include "api_app/sync/engine.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fmt/format.h>
#include <cstring>

extern char** environ;

namespace store_test {
namespace QUENLADE_FILE_ID {

int announce_fd = -1;
std::string stop_at;  // "point#n": block after the n-th announcement of point
int seen = 0;

void announce(const std::string& line) {
  std::string text = line + "\n";
  (void)!::write(announce_fd, text.data(), text.size());
}

void child_probe(std::string_view point) {
  announce(std::string(point));
  auto hash = stop_at.find('#');
  if (stop_at.substr(0, hash) != point) return;
  if (++seen == std::atoi(stop_at.c_str() + hash + 1)) {
    for (;;) ::pause();  // the parent kills us here
  }
}

// The collection of the collection scenario, before and after its update.
api_core::model::tree::Collection original_collection() {
  api_core::model::tree::Collection c;
  c.id = *api_app::store::Uuid::parse("00000000-0000-4000-8000-000000000010");
  c.name = "Orders";
  api_core::model::tree::Folder f;
  f.id = *api_app::store::Uuid::parse("00000000-0000-4000-8000-000000000011");
  f.name = "Admin";
  c.folders.push_back(f);
  return c;
}

api_core::model::tree::Collection renamed_collection() {
  auto c = original_collection();
  c.name = "Sales";
  c.folders[0].name = "Staff";
  return c;
}

constexpr std::string_view kPulledInto = "00000000-0000-4000-8000-000000000901";

// A page of three pulled collections, "Pulled 1" to "Pulled 3" at sequences 1 to 3.
api_app::sync::Page pulled_page() {
  api_app::sync::Page page;
  for (int n = 1; n <= 3; ++n) {
    api_core::model::tree::Collection c;
    c.id = *api_app::store::Uuid::parse(fmt::format("00000000-0000-4000-8000-00000000002{}", n));
    c.name = fmt::format("Pulled {}", n);
    api_app::sync::Change change;
    change.key = {api_core::model::document::DocumentKind::collection, c.id};
    change.sequence = static_cast<std::uint64_t>(n);
    change.revision = 1;
    change.document =
        std::make_shared<const nlohmann::json>(nlohmann::json::parse(*api_app::json::collection_to_compact(c)));
    page.changes.push_back(std::move(change));
  }
  page.next = 3;
  return page;
}

TEST(StoreCrashChild, Run) {
  const char* scenario = std::getenv("QUENLADE_CRASH_SCENARIO");
  if (scenario == nullptr) GTEST_SKIP() << "run only as the child of a crash test";
  announce_fd = std::atoi(std::getenv("QUENLADE_CRASH_FD"));
  stop_at = std::getenv("QUENLADE_CRASH_AT");
  fs::path db = std::getenv("QUENLADE_CRASH_DB");
  api_app::store::set_probe(child_probe);
  auto store = wait(Store::open(db));
  if (!store) {
    announce("failed:" + store.error().message());
    return;
  }
  announce("opened");
  if (std::string(scenario) == "settings") {
    for (int i = 0;; ++i) {
      auto written = wait(store->set_setting("key" + std::to_string(i), nlohmann::json(i)));
      if (!written) {
        announce("failed:" + written.error().message());
        return;
      }
      announce("committed:" + std::to_string(i));
    }
  }
  if (std::string(scenario) == "pull") {
    auto app = api_app::App::with_opener(*store, std::make_shared<api_app::secrets::MemorySecretStore>(),
                                         std::make_shared<api_app::BrowserOpen>());
    auto applied = wait(api_app::sync::apply(app, *api_app::store::Uuid::parse(kPulledInto), pulled_page()));
    announce(applied ? "applied" : "failed:apply");
    return;
  }
  if (std::string(scenario) == "git") {
    api_app::store::GitApply apply;
    apply.collection = api_app::store::GitApply::CollectionUpdate{renamed_collection(), 1};
    for (const char* id : {"00000000-0000-4000-8000-000000000020", "00000000-0000-4000-8000-000000000021"}) {
      api_core::model::environment::Environment e;
      e.id = *api_app::store::Uuid::parse(id);
      e.name = std::string("From git ") + id;
      apply.save_environments.push_back(e);
    }
    auto copy = original_collection();
    copy.id = *api_app::store::Uuid::parse("00000000-0000-4000-8000-000000000030");
    copy.name = "Orders (my copy)";
    apply.insert_collections.push_back(copy);
    auto applied = wait(api_app::store::apply_git(*store, std::move(apply)));
    announce(applied ? "updated" : "failed:" + applied.error().message());
    return;
  }
  if (std::string(scenario) == "collection") {
    auto updated = wait(store->update_collection(renamed_collection(), 1));
    announce(updated ? "updated" : "failed:" + updated.error().message());
    return;
  }
  for (;;) ::pause();
}

// Runs the child and kills it once it announced `until` (a line or a prefix); the lines read.
std::vector<std::string> run_child(const fs::path& db, const std::string& scenario,
                                   const std::string& stop, const std::string& until, int count = 1) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.push_back("QUENLADE_CRASH_SCENARIO=" + scenario);
  env_text.push_back("QUENLADE_CRASH_FD=" + std::to_string(fds[1]));
  env_text.push_back("QUENLADE_CRASH_AT=" + stop);
  env_text.push_back("QUENLADE_CRASH_DB=" + db.string());
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=StoreCrashChild.Run";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  ::close(fds[1]);

  std::vector<std::string> lines;
  std::string pending;
  int matched = 0;
  bool done = false;
  while (!done) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 60'000) <= 0) {
      ADD_FAILURE() << "the child announced nothing for a minute";
      break;
    }
    char buf[4096];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) {
      ADD_FAILURE() << "the child ended before it announced " << until;
      break;
    }
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      lines.push_back(pending.substr(0, nl));
      pending.erase(0, nl + 1);
      if (lines.back().starts_with("failed:")) ADD_FAILURE() << lines.back();
      if (lines.back().starts_with(until) && ++matched == count) done = true;
    }
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Lines the child wrote before the kill landed are read too.
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) pending.append(buf, static_cast<std::size_t>(n));
  std::size_t nl;
  while ((nl = pending.find('\n')) != std::string::npos) {
    lines.push_back(pending.substr(0, nl));
    pending.erase(0, nl + 1);
  }
  ::close(fds[0]);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  return lines;
}

std::string schema_of(const fs::path& db) {
  std::string dump;
  for (const auto& line : rows(db, "SELECT type, name, sql FROM sqlite_schema ORDER BY name")) dump += line + "\n";
  return dump;
}

void expect_whole(const fs::path& db) {
  EXPECT_EQ(rows(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

TEST(StoreCrash, AKillInsideTheMigrationTransactionLeavesTheOldVersion) {
  for (int at : {1, 3, 6}) {
    TempDir dir;
    auto db = dir.path / "quenlade.db";
    build_at(db, 8);
    auto before = schema_of(db);
    run_child(db, "open", "migration-applied#" + std::to_string(at), "migration-applied", at);
    expect_whole(db);
    EXPECT_EQ(schema_of(db), before) << "killed after " << at;
    auto store = wait(Store::open(db));
    ASSERT_TRUE(store.has_value()) << store.error().message();
    EXPECT_EQ(rows(db, "SELECT max(version) FROM _migrations"), std::vector<std::string>{"17"});
  }
}

TEST(StoreCrash, AKillBetweenVersionsOfANewDatabaseKeepsWholeVersions) {
  for (int at : {1, 9, 13}) {
    TempDir dir;
    auto db = dir.path / "quenlade.db";
    run_child(db, "open", "migration-applied#" + std::to_string(at), "migration-applied", at);
    expect_whole(db);
    auto applied = rows(db, "SELECT count(*), max(version), min(success) FROM _migrations");
    ASSERT_EQ(applied, std::vector<std::string>{std::to_string(at) + "|" + std::to_string(at) + "|1"});
    TempDir reference;
    build_at(reference.path / "quenlade.db", at);
    auto without_records = [](std::string dump) { return dump; };
    EXPECT_EQ(without_records(schema_of(db)), without_records(schema_of(reference.path / "quenlade.db")));
    auto store = wait(Store::open(db));
    ASSERT_TRUE(store.has_value()) << store.error().message();
  }
}

TEST(StoreCrash, AKillDuringACopyListsNoTornCopy) {
  // The first copy is the one beside the database, the second the automatic backup.
  for (const char* stop : {"copy-started#1", "copy-synced#1", "copy-started#2", "copy-synced#2"}) {
    TempDir dir;
    auto db = dir.path / "quenlade.db";
    build_at(db, 13);
    std::string point(stop);
    SCOPED_TRACE(point);
    run_child(db, "open", point, point.substr(0, point.find('#')), point.back() - '0');
    expect_whole(db);
    EXPECT_EQ(rows(db, "SELECT max(version) FROM _migrations"), std::vector<std::string>{"13"});
    for (const auto& name : names_in(dir.path))
      if (name.starts_with("quenlade.db.before-") && name.find(".partial") == std::string::npos) {
        SCOPED_TRACE(name);
        expect_whole(dir.path / name);
      }
    auto store = wait(Store::open(db));
    ASSERT_TRUE(store.has_value()) << store.error().message();
    auto listed = wait(store->automatic_backups());
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 1u) << stop;
    expect_whole(dir.path / "backups" / (*listed)[0].name);
    for (const auto& name : names_in(dir.path))
      EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
    for (const auto& name : names_in(dir.path / "backups"))
      EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
  }
}

TEST(StoreCrash, EverySettingReportedAsCommittedSurvivesTheKill) {
  TempDir dir;
  auto db = dir.path / "quenlade.db";
  auto lines = run_child(db, "settings", "none#0", "committed:", 200);
  int last = -1;
  for (const auto& l : lines)
    if (l.starts_with("committed:")) last = std::max(last, std::atoi(l.c_str() + 10));
  ASSERT_GE(last, 199);
  expect_whole(db);
  auto store = wait(Store::open(db));
  ASSERT_TRUE(store.has_value()) << store.error().message();
  for (int i = 0; i <= last; ++i) {
    auto v = wait(store->setting("key" + std::to_string(i)));
    ASSERT_TRUE(v.has_value());
    ASSERT_TRUE(v->has_value()) << "key" << i << " was reported committed";
    EXPECT_EQ(**v, i);
  }
}

TEST(StoreCrash, AKillInACollectionUpdateLeavesRowEntriesAndOutboxAllOldOrAllNew) {
  const char* stops[] = {"collection-row-written#1", "collection-indexed#1", "collection-queued#1", "none#0"};
  for (const char* stop : stops) {
    SCOPED_TRACE(stop);
    TempDir dir;
    auto db = dir.path / "quenlade.db";
    const std::string server = "00000000-0000-4000-8000-000000000900";
    {
      auto store = wait(Store::open(db));
      ASSERT_TRUE(store.has_value()) << store.error().message();
      exec(db, "INSERT INTO workspaces (id, name, server) VALUES ('" + server + "', 'Team', 'https://s')");
      store->enter(*api_app::store::Uuid::parse(server));
      ASSERT_TRUE(wait(store->insert_collection(original_collection())).has_value());
      exec(db, "DELETE FROM sync_outbox");
      ASSERT_TRUE(wait(store->set_setting("workspace", nlohmann::json(server))).has_value());
    }
    std::string point(stop);
    bool completes = point == "none#0";
    auto lines = run_child(db, "collection", point, completes ? "updated" : point.substr(0, point.find('#')));
    if (completes) { ASSERT_NE(std::find(lines.begin(), lines.end(), "updated"), lines.end()); }
    expect_whole(db);
    auto state = rows(db, "SELECT name, revision FROM collections");
    auto paths = rows(db, "SELECT s.name, e.path FROM search_entries e JOIN search s ON s.rowid = e.id ORDER BY e.id");
    auto queued = rows(db, "SELECT kind FROM sync_outbox");
    if (completes) {
      EXPECT_EQ(state, std::vector<std::string>{"Sales|2"});
      EXPECT_EQ(paths, (std::vector<std::string>{"Sales|", "Staff|Sales"}));
      EXPECT_EQ(queued, std::vector<std::string>{"collection"});
    } else {
      EXPECT_EQ(state, std::vector<std::string>{"Orders|1"});
      EXPECT_EQ(paths, (std::vector<std::string>{"Orders|", "Admin|Orders"}));
      EXPECT_TRUE(queued.empty());
    }
  }
}

TEST(StoreCrash, AKillWhileApplyingAPageLeavesEachChangeWholeOrAbsent) {
  struct Case {
    const char* stop;
    std::vector<std::string> names;
    std::vector<std::string> cursor;
  };
  const Case cases[] = {
      {"pulled-cursor-moved#1", {}, {}},
      {"pulled-document-written#2", {"Pulled 1"}, {"1"}},
      {"pulled-committed#2", {"Pulled 1", "Pulled 2"}, {"2"}},
      {"none#0", {"Pulled 1", "Pulled 2", "Pulled 3"}, {"3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stop);
    TempDir dir;
    auto db = dir.path / "quenlade.db";
    ASSERT_TRUE(wait(Store::open(db)).has_value());
    const std::string point(c.stop);
    const bool completes = point == "none#0";
    const int count = completes ? 1 : std::atoi(point.c_str() + point.find('#') + 1);
    auto lines = run_child(db, "pull", point, completes ? "applied" : point.substr(0, point.find('#')), count);
    expect_whole(db);
    const std::string where = fmt::format("WHERE workspace = '{}'", kPulledInto);
    EXPECT_EQ(rows(db, "SELECT name FROM collections " + where + " ORDER BY name"), c.names);
    // The cursor never names a change that did not commit, and every committed change has its
    // revision and its search entries.
    EXPECT_EQ(rows(db, "SELECT sequence FROM sync_cursors " + where), c.cursor);
    EXPECT_EQ(rows(db, "SELECT count(*) FROM sync_revisions " + where),
              std::vector<std::string>{std::to_string(c.names.size())});
    EXPECT_EQ(rows(db, "SELECT count(*) FROM search_entries " + where),
              std::vector<std::string>{std::to_string(c.names.size())});
  }
}

TEST(StoreCrash, AKillWhileAFolderIsBroughtInLeavesAllOldOrAllNew) {
  struct Stop {
    const char* at;
    bool applied;
  };
  const Stop stops[] = {{"git-collection-written#1", false},
                        {"git-environment-written#1", false},
                        {"git-environment-written#2", false},
                        {"none#0", true}};
  for (const auto& stop : stops) {
    SCOPED_TRACE(stop.at);
    TempDir dir;
    auto db = dir.path / "quenlade.db";
    {
      auto store = wait(Store::open(db));
      ASSERT_TRUE(store.has_value()) << store.error().message();
      ASSERT_TRUE(wait(store->insert_collection(original_collection())).has_value());
    }
    const std::string point(stop.at);
    run_child(db, "git", point, stop.applied ? "updated" : point.substr(0, point.find('#')),
              stop.applied ? 1 : point.back() - '0');
    expect_whole(db);
    const auto names = rows(db, "SELECT name FROM collections ORDER BY name");
    const auto environments = rows(db, "SELECT count(*) FROM environments WHERE name LIKE 'From git%'");
    if (stop.applied) {
      EXPECT_EQ(names, (std::vector<std::string>{"Orders (my copy)", "Sales"}));
      EXPECT_EQ(environments, std::vector<std::string>{"2"});
    } else {
      EXPECT_EQ(names, std::vector<std::string>{"Orders"});
      EXPECT_EQ(environments, std::vector<std::string>{"0"});
    }
  }
}

}  // namespace
}  // namespace store_test
