// Start-up and idle memory of the desktop application beside a bare WebKitGTK window showing an
// empty page (bare_webview, built beside this program), both on a virtual display this program
// starts (Xvfb) and each over fresh home and data folders.
//
// Start to the first real view runs from just before the program is started to the time its
// start-up mark holds: the application writes it when its page has drawn its first real view
// (the workspace with its collections, not the skeleton before them), the bare window when its
// empty page has loaded. After 10 s idle the RSS and PSS of the process tree (the program and
// every process under it: WebKit's web and network processes and their sandbox) are summed from
// /proc/<pid>/smaps_rollup. Each figure is the median of three runs. The aim: the first real view
// within 0.8 s of the bare window, and the tree's RSS within 80 MB of it.
//
// The programs are found beside this one (../apps/quenlade, ./bare_webview); arguments are
// ignored, so scripts/bench may hand every benchmark the same ones.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include "verdict.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRuns = 3;
constexpr auto kIdle = 10s;
constexpr auto kMarkWait = 60s;
constexpr long kAimInteractiveMs = 800;
constexpr long kAimTreeKb = 80 * 1024;

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct Memory {
  long rss_kb = 0;
  long pss_kb = 0;
};

// The process's own name and its parent, from /proc/<pid>/stat (the name may hold spaces and
// parentheses, so the fields are read after its last ')').
std::optional<std::pair<std::string, pid_t>> name_and_parent(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  std::istringstream rest(text.substr(close + 1));
  char state = 0;
  pid_t parent = 0;
  rest >> state >> parent;
  if (!rest) return std::nullopt;
  return std::pair{text.substr(open + 1, close - open - 1), parent};
}

// `root` and every process below it, with its name.
std::map<pid_t, std::string> process_tree(pid_t root) {
  std::map<pid_t, std::pair<std::string, pid_t>> all;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (auto known = name_and_parent(pid)) all[pid] = *known;
  }
  std::map<pid_t, std::string> tree;
  if (!all.contains(root)) return tree;
  tree[root] = all[root].first;
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, info] : all) {
      if (!tree.contains(pid) && tree.contains(info.second)) {
        tree[pid] = info.first;
        grew = true;
      }
    }
  }
  return tree;
}

Memory memory_of(pid_t pid) {
  Memory m;
  std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
  std::string key;
  long value = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    if (!(fields >> key >> value)) continue;
    if (key == "Rss:") m.rss_kb = value;
    if (key == "Pss:") m.pss_kb = value;
  }
  return m;
}

struct Run {
  long interactive_ms = 0;
  Memory tree;
  std::map<std::string, Memory> by_name;
};

std::optional<long long> read_mark(const fs::path& mark) {
  std::ifstream in(mark);
  long long value = 0;
  if (in >> value) return value;
  return std::nullopt;
}

std::optional<Run> measure(const fs::path& program) {
  char pattern[] = "/tmp/bench-startup-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return std::nullopt;
  const fs::path dir = pattern;
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "data");
  const fs::path mark = dir / "mark";

  const long long started = now_ms();
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    setpgid(0, 0);
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("QUENLADE_STARTUP_MARK", mark.c_str(), 1);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(child, child);

  std::optional<Run> run;
  std::optional<long long> marked;
  const auto deadline = std::chrono::steady_clock::now() + kMarkWait;
  while (!(marked = read_mark(mark)) && std::chrono::steady_clock::now() < deadline) {
    if (waitpid(child, nullptr, WNOHANG) == child) break;
    std::this_thread::sleep_for(5ms);
  }
  if (marked) {
    std::this_thread::sleep_for(kIdle);
    run = Run{};
    run->interactive_ms = static_cast<long>(*marked - started);
    for (const auto& [pid, name] : process_tree(child)) {
      const Memory m = memory_of(pid);
      run->tree.rss_kb += m.rss_kb;
      run->tree.pss_kb += m.pss_kb;
      Memory& named = run->by_name[name];
      named.rss_kb += m.rss_kb;
      named.pss_kb += m.pss_kb;
    }
  }
  kill(-child, SIGTERM);
  const auto stop_by = std::chrono::steady_clock::now() + 5s;
  while (waitpid(child, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < stop_by)
    std::this_thread::sleep_for(20ms);
  kill(-child, SIGKILL);
  waitpid(child, nullptr, 0);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return run;
}

// The median run by each measure on its own.
Run median(std::vector<Run> runs) {
  const auto middle = [&](auto key) {
    std::sort(runs.begin(), runs.end(), [&](const Run& a, const Run& b) { return key(a) < key(b); });
    return runs[runs.size() / 2];
  };
  Run out = middle([](const Run& r) { return r.tree.rss_kb; });
  out.interactive_ms = middle([](const Run& r) { return r.interactive_ms; }).interactive_ms;
  out.tree.pss_kb = middle([](const Run& r) { return r.tree.pss_kb; }).tree.pss_kb;
  return out;
}

// Xvfb on a display it picks itself (-displayfd), so a display in use is never taken.
struct Display {
  pid_t pid = -1;
  std::string name;
};

std::optional<Display> start_display() {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    close(fds[0]);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDERR_FILENO);
    const std::string fd = std::to_string(fds[1]);
    execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24",
          "-nolisten", "tcp", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c = 0;
  ssize_t n = 0;
  while ((n = read(fds[0], &c, 1)) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return std::nullopt;
  }
  return Display{pid, ":" + number};
}

double mb(long kb) { return static_cast<double>(kb) / 1024.0; }

}  // namespace

int main() {
  std::error_code ec;
  const fs::path here = fs::read_symlink("/proc/self/exe", ec).parent_path();
  const fs::path app = here / ".." / "apps" / "quenlade";
  const fs::path bare = here / "bare_webview";
  for (const fs::path& p : {app, bare}) {
    if (!fs::exists(p)) {
      fmt::print(stderr, "bench_startup: {} is not built\n", p.string());
      return 1;
    }
  }
  auto display = start_display();
  if (!display) {
    fmt::print(stderr, "bench_startup: Xvfb could not be started\n");
    return 1;
  }
  setenv("DISPLAY", display->name.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");

  struct Subject {
    const char* label;
    fs::path program;
    std::optional<Run> result;
  };
  Subject subjects[] = {{"bare WebKitGTK window", bare, {}}, {"Quenlade", app, {}}};
  for (Subject& s : subjects) {
    std::vector<Run> runs;
    for (int i = 0; i < kRuns; ++i) {
      auto run = measure(s.program);
      if (!run) {
        fmt::print(stderr, "bench_startup: {} wrote no start-up mark within {} s\n", s.label,
                   kMarkWait.count());
        break;
      }
      runs.push_back(std::move(*run));
    }
    if (runs.size() == static_cast<std::size_t>(kRuns)) s.result = median(std::move(runs));
  }
  kill(display->pid, SIGTERM);
  waitpid(display->pid, nullptr, 0);

  fmt::print("start-up under Xvfb, median of {} runs; memory after {} s idle\n", kRuns, kIdle.count());
  fmt::print("{:<24} {:>16} {:>14} {:>14}\n", "program", "first view ms", "tree RSS MB", "tree PSS MB");
  for (const Subject& s : subjects) {
    if (!s.result) {
      fmt::print("{:<24} {:>16}\n", s.label, "failed");
      continue;
    }
    fmt::print("{:<24} {:>16} {:>14.1f} {:>14.1f}\n", s.label, s.result->interactive_ms,
               mb(s.result->tree.rss_kb), mb(s.result->tree.pss_kb));
    for (const auto& [name, m] : s.result->by_name)
      fmt::print("  {:<22} {:>16} {:>14.1f} {:>14.1f}\n", name, "", mb(m.rss_kb), mb(m.pss_kb));
  }
  if (!subjects[0].result || !subjects[1].result) return 1;
  const Run& floor = *subjects[0].result;
  const Run& ours = *subjects[1].result;
  const long later = ours.interactive_ms - floor.interactive_ms;
  const long heavier = ours.tree.rss_kb - floor.tree.rss_kb;
  verdict::report("first real view after the bare window", static_cast<double>(later),
                  verdict::Aim::at_most, static_cast<double>(kAimInteractiveMs), " ms");
  verdict::report("tree RSS above the bare window", mb(heavier), verdict::Aim::at_most,
                  static_cast<double>(kAimTreeKb) / 1024, " MB");
  fmt::print("tree PSS {:.1f} MB above the bare window\n", mb(ours.tree.pss_kb - floor.tree.pss_kb));
  return 0;
}
