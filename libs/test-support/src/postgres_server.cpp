/*
 * Runs a private PostgreSQL cluster: initdb fills a fresh temporary folder, then postgres serves
 * it on a free loopback port and on a Unix socket inside that folder. The constructor, start and
 * crash_and_restart share pid_, port_ and why_: a positive pid_ is a child that must be stopped,
 * and why_ keeps the reason of the last failure. The programs are launched through spawn, which
 * gives up root where needed. The destructor stops the server before it deletes the folder.
 */
#include "postgres_server.hpp"

#include "loopback_servers.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

extern char** environ;

namespace quenlade_test {

namespace {

using namespace std::chrono_literals;

struct Unprivileged {
  uid_t uid;
  gid_t gid;
};

// The user the server runs as when we are root.
std::optional<Unprivileged> drop_to() {
  // PostgreSQL refuses to run as root, so only an effective uid of 0 calls for another user;
  // otherwise the programs run as the caller.
  if (::geteuid() != 0) return std::nullopt;
  if (const passwd* nobody = ::getpwnam("nobody")) return Unprivileged{nobody->pw_uid, nobody->pw_gid};
  return Unprivileged{65534, 65534};
}

// `program` with `args`, as the unprivileged user when there is one; output appended to `log`.
int spawn(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& log) {
  std::vector<std::string> argv;
  if (auto user = drop_to()) {
    // setpriv changes the ids and then execs the program in the same process, so the pid that
    // spawn returns is the program's own and signals reach it directly. The "--" keeps options
    // such as -D from being read by setpriv.
    argv = {"/usr/bin/setpriv", fmt::format("--reuid={}", user->uid), fmt::format("--regid={}", user->gid),
            "--clear-groups", "--"};
  }
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // The actions run in the order they were added: descriptor 1 must point at the log before 2
  // becomes a copy of it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> raw;
  // These pointers lead into the strings of argv, which must stay unchanged until posix_spawn
  // returns.
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The exit status of a program run to its end; -1 when it could not run.
int run_to_end(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& log) {
  int pid = spawn(program, args, log);
  if (pid <= 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // A program ended by a signal has no exit status and counts as -1 too.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

PostgresServer::PostgresServer(Durability durability) : durability_(durability) {
  const std::string initdb = std::string(kBin) + "/initdb";
  if (::access(initdb.c_str(), X_OK) != 0) {
    why_ = fmt::format("PostgreSQL 15 is not installed here ({} is missing)", initdb);
    return;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "q-pg-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    why_ = "no temporary folder for the PostgreSQL cluster";
    return;
  }
  // Set only once the folder exists, so the destructor has nothing to remove when an earlier step
  // failed.
  dir_ = pattern;
  // mkdtemp opens the folder to its owner alone, so under root it must change hands before initdb
  // runs as the other user.
  if (auto user = drop_to(); user && ::chown(dir_.c_str(), user->uid, user->gid) != 0) {
    why_ = fmt::format("the folder {} could not be given to the server's user", dir_.string());
    return;
  }
  const auto setup_log = dir_ / "initdb.log";
  int made = run_to_end(initdb, {"-D", (dir_ / "data").string(), "-U", "postgres", "--auth=trust", "-E", "UTF8",
                                 "--no-locale", "--no-sync"},
                        setup_log);
  if (made != 0) {
    why_ = fmt::format("initdb failed: {}", api_engine::loopback::read_file(setup_log));
    return;
  }
  std::string log;
  // A port someone else takes between our look and the server's bind: try another.
  for (int attempt = 0; attempt < 3 && !running(); ++attempt) {
    if (!start(log)) why_ = fmt::format("the server did not start: {}", log);
  }
  // An earlier attempt may have left its reason in why_ before a later one succeeded.
  if (running()) why_.clear();
}

bool PostgresServer::start(std::string& log) {
  port_ = api_engine::loopback::free_port();
  const std::string postgres = std::string(kBin) + "/postgres";
  std::vector<std::string> args = {"-D", (dir_ / "data").string(), "-k", dir_.string(), "-p",
                                   std::to_string(port_), "-c", "listen_addresses=127.0.0.1", "-c",
                                   "max_connections=200", "-c", "log_line_prefix=%d|%a|%p|", "-c",
                                   "logging_collector=off", "-c", "log_min_messages=warning"};
  // Trades crash safety for speed. Otherwise the server's defaults stay, and a commit is flushed
  // to disk before it is reported.
  if (durability_ == Durability::fast) {
    for (const char* setting : {"fsync=off", "synchronous_commit=off", "full_page_writes=off"}) {
      args.push_back("-c");
      args.push_back(setting);
    }
  }
  pid_ = spawn(postgres, args, log_path());
  if (pid_ <= 0) {
    log = "postgres could not be run";
    return false;
  }
  const std::string ready = std::string(kBin) + "/pg_isready";
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < until) {
    // A postmaster that has already exited, for instance because its port was taken, is reaped
    // here, which ends the wait at once instead of after 30 seconds.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) break;
    if (run_to_end(ready, {"-q", "-h", dir_.string(), "-p", std::to_string(port_)}, dir_ / "ready.log") == 0)
      return true;
    std::this_thread::sleep_for(20ms);
  }
  log = api_engine::loopback::read_file(log_path());
  // Zero means the process still runs after the deadline. If the loop above has reaped it, waitpid
  // gives -1 and no signal is sent to a pid that is no longer ours.
  if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
  return false;
}

PostgresServer::~PostgresServer() {
  if (pid_ > 0) {
    // Fast shutdown: open sessions are ended instead of waited for.
    ::kill(pid_, SIGINT);
    bool ended = false;
    // 1000 rounds of 10 ms leave the shutdown about ten seconds before SIGKILL.
    for (int i = 0; i < 1000 && !ended; ++i) {
      ended = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
      if (!ended) std::this_thread::sleep_for(10ms);
    }
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

PostgresServer& PostgresServer::shared() {
  // Started by the first call and kept until the process exits; durable() holds a separate
  // cluster, so crashing that one leaves this one running.
  static PostgresServer server;
  return server;
}

PostgresServer& PostgresServer::durable() {
  static PostgresServer server(Durability::durable);
  return server;
}

namespace {

// The processes whose parent is `parent`, from /proc.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = api_engine::loopback::read_file(entry.path() / "stat");
    // "pid (command) state ppid ...": the command may hold spaces, so read after its last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    // For "1234 (a) b) S 1200" the scan begins after the second ')' and yields state S and parent
    // 1200.
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
      out.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return out;
}

// Whether the process still runs: not gone and not a zombie waiting to be reaped.
bool alive(pid_t pid) {
  const std::string stat = api_engine::loopback::read_file(fmt::format("/proc/{}/stat", pid));
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return false;
  char state = 0;
  return std::sscanf(stat.c_str() + close + 1, " %c", &state) == 1 && state != 'Z' && state != 'X';
}

}  // namespace

// Brings the server back on the same data folder, where it recovers from its write-ahead log.
// start picks a port anew, so connection strings made before this call may no longer fit.
bool PostgresServer::crash_and_restart() {
  if (pid_ <= 0) return false;
  // The server's own processes first, so none of them writes after the postmaster is gone.
  const std::vector<pid_t> children = children_of(pid_);
  ::kill(pid_, SIGSTOP);
  // The postmaster is stopped by now and cannot answer these deaths by starting replacements.
  for (const pid_t child : children) ::kill(child, SIGKILL);
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  // A new postmaster refuses to start while a process of the old one still holds its shared
  // memory: wait until each is gone (they are the init process's to reap now).
  for (const pid_t child : children)
    while (alive(child)) std::this_thread::sleep_for(5ms);
  std::string log;
  for (int attempt = 0; attempt < 3 && !running(); ++attempt) {
    if (!start(log)) why_ = fmt::format("the server did not start again: {}", log);
  }
  if (running()) why_.clear();
  return running();
}

std::string PostgresServer::conninfo(std::string_view database, std::string_view user,
                                     std::string_view application) const {
  // A host that begins with a slash makes libpq use the Unix socket in that folder, which is where
  // start's -k option puts it. The values go in unquoted, so they must hold no spaces.
  std::string info = fmt::format("host={} port={} dbname={} user={} connect_timeout=10", dir_.string(), port_,
                                 database, user);
  if (!application.empty()) info += fmt::format(" application_name={}", application);
  return info;
}

std::string PostgresServer::tcp_conninfo(std::string_view database, std::string_view user) const {
  return fmt::format("host=127.0.0.1 port={} dbname={} user={} connect_timeout=10", port_, database, user);
}

}  // namespace quenlade_test
