// A collection run stopped by a disk that is really full: the store's folder on a small tmpfs,
// filled while the run's only request waits for its answer, so that the run's result and then its
// end are refused by SQLite itself; once room returns the run reads errored with the store's text,
// also after the store is opened again.
//
// Mounting a tmpfs needs a mount namespace of our own, which an unprivileged process gets inside a
// user namespace of its own: the test forks a child that makes both, mounts the tmpfs and runs this
// test binary again with the mount named in its environment; that run is the scenario. Where the
// namespaces or the mount are refused (a container that forbids them) the test is skipped.

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../store/store_fixture.hpp"
#include "api_app/commands/runs.hpp"
#include "api_app/store/run_ends.hpp"
#include "api_app/store/runs.hpp"
#include "api_core/model/tree.hpp"
#include "api_runtime/broadcast.hpp"
#include "api_runtime/time.hpp"
#include "loopback_listener.hpp"
#include "store_app.hpp"

extern char** environ;

namespace command_test {
namespace QUENLADE_FILE_ID {

using api_core::uuid::Uuid;
using json = nlohmann::json;

constexpr const char* kMountVariable = "QUENLADE_FULL_DISK_MOUNT";

// Answers one request on a loopback port, only once told to: until then the request is in
// flight, so the test can change the world under the run that sent it.
class HeldAnswer {
 public:
  HeldAnswer() {
    thread_ = std::thread([this, answer = release_.get_future()]() mutable {
      const int c = listener_.accept();
      if (c < 0) return;
      std::string head;
      api_engine::loopback::read_head(c, head);
      arrived_.set_value();
      answer.wait();
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      (void)!::write(c, reply.data(), reply.size());
      ::close(c);
    });
  }
  ~HeldAnswer() {
    release();
    listener_.stop();
    thread_.join();
  }
  HeldAnswer(const HeldAnswer&) = delete;
  HeldAnswer& operator=(const HeldAnswer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()) + "/"; }
  // Until the request is in (true), or a minute passed.
  bool wait_for_request() {
    return arrived_future_.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  }
  void release() {
    if (!released_) release_.set_value();
    released_ = true;
  }

 private:
  api_engine::loopback::Listener listener_;
  std::promise<void> arrived_;
  std::future<void> arrived_future_ = arrived_.get_future();
  std::promise<void> release_;
  bool released_ = false;
  std::thread thread_;
};

// Writes to a file in `folder` until the file system refuses with ENOSPC; false on another
// failure.
bool fill(const std::filesystem::path& folder) {
  const int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  const std::string chunk(1 << 20, 'f');
  for (;;) {
    const ssize_t n = ::write(fd, chunk.data(), chunk.size());
    if (n > 0) continue;
    const int why = errno;
    ::close(fd);
    return n < 0 && why == ENOSPC;
  }
}

// The scenario, in the child with the tmpfs mounted at `mount`.
void full_disk_run(const std::filesystem::path& mount) {
  StoreApp s;  // under TMPDIR, which is the tmpfs
  ASSERT_TRUE(s.app.has_value());
  ASSERT_EQ(std::filesystem::path(s.dir).parent_path(), mount);
  const auto db = s.dir / "quenlade.db";
  HeldAnswer server;
  api_core::model::tree::Collection collection;
  collection.id = Uuid::new_v4();
  collection.name = "Orders";
  api_core::model::tree::RequestNode node;
  node.id = Uuid::new_v4();
  node.name = "Held";
  node.request.name = node.name;
  node.request.url = server.url();
  node.request.method = api_core::http::method::Method::from("GET");
  collection.requests.push_back(node);
  ASSERT_TRUE(s.wait(api_app::storage::insert_collection(s.app->storage, collection)).has_value());
  auto events = s.app->runs->subscribe();

  const json started = s.ok("run_start", {{"collection_id", collection.id.to_string()},
                                          {"iterations", 1},
                                          {"delay_ms", 0},
                                          {"bail", false}});
  const Uuid id = *Uuid::parse(started["id"].get<std::string>());
  ASSERT_TRUE(server.wait_for_request());
  ASSERT_TRUE(fill(mount)) << "the tmpfs did not fill up";
  server.release();

  std::optional<api_app::commands::runs::RunSummary> finished;
  while (!finished) {
    auto receiving = api_runtime::timeout(std::chrono::minutes(1), events.receive());
    auto got = runtime().block_on(std::move(receiving));
    ASSERT_TRUE(got && *got && **got) << "the run did not finish";
    if ((***got).run_id != id) continue;
    if (auto* done = std::get_if<api_app::commands::runs::RunFinished>(&(***got).event))
      finished = done->summary;
  }
  EXPECT_EQ(finished->status, api_core::run::RunStatus::errored);
  ASSERT_TRUE(finished->error.has_value());
  const std::string error = *finished->error;
  EXPECT_NE(error.find("database or disk is full"), std::string::npos) << error;
  // The disk took neither the result nor the end: the store keeps the end for later.
  EXPECT_TRUE(s.app->store.unwritten_ends().any());
  EXPECT_EQ(store_test::rows(db, "SELECT status FROM runs"), std::vector<std::string>{"running"});

  std::filesystem::remove(mount / "filler");
  const json got = s.ok("run_get", {{"id", id.to_string()}});
  EXPECT_EQ(got["summary"]["status"], "errored");
  EXPECT_FALSE(got["summary"]["finished_at"].is_null());
  EXPECT_EQ(got["summary"]["error"], error);
  EXPECT_EQ(got["results"], json::array());
  EXPECT_FALSE(s.app->store.unwritten_ends().any());
  EXPECT_EQ(store_test::rows(db, "SELECT status, finished_at IS NOT NULL, error FROM runs"),
            std::vector<std::string>{"errored|1|" + error});

  auto reopened = s.wait(api_app::store::Store::open(db));
  ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
  auto read = s.wait(api_app::store::runs::run(*reopened, id));
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ((*read)->status, api_core::run::RunStatus::errored);
  EXPECT_EQ((*read)->error, error);
}

// Async-signal-safe: what the forked child may say before it runs the scenario.
void say(int fd, const char* what, int error) {
  char digits[16];
  int n = 0;
  do {
    digits[sizeof digits - 1 - n++] = static_cast<char>('0' + error % 10);
    error /= 10;
  } while (error > 0 && n < 15);
  (void)!::write(fd, what, std::strlen(what));
  (void)!::write(fd, " (errno ", 8);
  (void)!::write(fd, digits + sizeof digits - n, static_cast<std::size_t>(n));
  (void)!::write(fd, ")", 1);
}

constexpr int kRefused = 77;

TEST(RunFullDisk, ARunStoppedByAFullDiskReadsErroredWithTheStoresTextOnceRoomReturns) {
  if (const char* mount = std::getenv(kMountVariable)) {
    full_disk_run(mount);
    return;
  }
  const std::filesystem::path mount =
      std::filesystem::temp_directory_path() /
      ("api_app_full_disk-" + std::to_string(::getpid()));
  std::filesystem::create_directories(mount);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    // The child writes no report of its own over the parent's.
    if (std::string_view(*e).starts_with("GTEST_OUTPUT=")) continue;
    env_text.emplace_back(*e);
  }
  env_text.push_back(std::string(kMountVariable) + "=" + mount.string());
  env_text.push_back("TMPDIR=" + mount.string());
  std::vector<char*> envp;
  for (auto& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
  const std::string uid_map = fmt::format("{0} {0} 1\n", ::getuid());
  const std::string gid_map = fmt::format("{0} {0} 1\n", ::getgid());
  const std::string target = mount.string();

  int said[2];
  ASSERT_EQ(::pipe2(said, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Single-threaded from here, as a new user namespace asks; nothing below allocates.
    ::close(said[0]);
    const auto write_file = [](const char* path, std::string_view text) {
      const int fd = ::open(path, O_WRONLY);
      if (fd < 0) return false;
      const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      ::close(fd);
      return whole;
    };
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      say(said[1], "unshare(CLONE_NEWUSER | CLONE_NEWNS) was refused", errno);
      ::_exit(kRefused);
    }
    if (!write_file("/proc/self/uid_map", uid_map) ||
        !write_file("/proc/self/setgroups", "deny") ||
        !write_file("/proc/self/gid_map", gid_map)) {
      say(said[1], "the user namespace's ids could not be mapped", errno);
      ::_exit(kRefused);
    }
    if (::mount("tmpfs", target.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m,mode=0700") !=
        0) {
      say(said[1], "mounting a tmpfs was refused", errno);
      ::_exit(kRefused);
    }
    ::execve(self.c_str(), argv, envp.data());
    say(said[1], "the test could not run itself again", errno);
    ::_exit(1);
  }
  ::close(said[1]);
  std::string refusal;
  char buf[512];
  ssize_t n;
  while ((n = ::read(said[0], buf, sizeof buf)) > 0) refusal.append(buf, static_cast<std::size_t>(n));
  ::close(said[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::filesystem::remove(mount);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kRefused && !refusal.empty())
    GTEST_SKIP() << "no tmpfs of our own here: " << refusal;
  ASSERT_TRUE(WIFEXITED(status)) << "the scenario's process ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << refusal << " (the scenario's own output is above)";
}

}  // namespace QUENLADE_FILE_ID
}  // namespace command_test
