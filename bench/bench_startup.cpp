// Start-up and idle memory of the desktop application beside a bare WebKitGTK window showing an
// empty page (bare_webview, built beside this program), both on a virtual display this program
// starts (Xvfb) and each over fresh home and data folders, in interleaved rounds.
//
// Start to the first real view runs from just before the program is started to the time its
// start-up mark holds: the application writes it when its page has drawn its first real view
// (the workspace with its collections, not the skeleton before them), the bare window when its
// empty page has loaded. After 10 s idle the RSS and PSS of the process tree (the program and
// every process under it: WebKit's web and network processes and their sandbox) are summed from
// /proc/<pid>/smaps_rollup. Each figure is the median of three runs. The aim: the first real view
// within 0.8 s of the bare window, and the tree's RSS within 80 MB of it.
//
// While the application starts, its window is read off the display every few milliseconds along
// a line across its content: the colour most of each frame's line shows, from the first frame the
// window paints, must be one of the colours of the real view it ends on (those that fill a share
// of five lines across it), never an empty window of another colour such as GTK's own grey or a
// white view under a dark page. The black of a window mapped before it has drawn anything, which
// only a display without a compositor shows, is no frame the window painted. It is watched
// starting light (the desktop's own look) and dark (a dark GTK theme).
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
#include <mutex>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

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

// A colour as the display holds it (24 bits).
struct Colour {
  int r = 0, g = 0, b = 0;
  bool near(const Colour& o) const {
    return std::abs(r - o.r) <= 6 && std::abs(g - o.g) <= 6 && std::abs(b - o.b) <= 6;
  }
};

// The program's window on the display, read along a line across its content (below the title
// bar, right of the sidebar) a few milliseconds apart: the most common colour of the line in each
// frame, from the first in which the window is there.
class WindowWatch {
 public:
  WindowWatch() : display_(XOpenDisplay(nullptr)) {
    if (display_ != nullptr) thread_ = std::thread([this] { loop(); });
  }
  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  ~WindowWatch() {
    stop();
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  // The colours seen, in order.
  std::vector<Colour> seen() {
    std::lock_guard hold(mutex_);
    return seen_;
  }
  // The colours of the window as it is now: those filling at least a fiftieth of five lines
  // across its content. Called once the watch has stopped.
  std::vector<Colour> palette() {
    std::vector<Colour> out;
    if (display_ == nullptr) return out;
    // A read the display refuses (the window between two of its frames) is tried again.
    for (int attempt = 0; attempt < 20 && out.empty(); ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      auto w = window();
      if (!w) continue;
      for (int fifth = 1; fifth <= 5; ++fifth) {
        for (const auto& [c, share] : line(*w, fifth * 3 + 1, 20)) {
          if (share < 0.02) continue;
          if (std::none_of(out.begin(), out.end(), [&](const Colour& o) { return o.near(c); })) out.push_back(c);
        }
      }
    }
    return out;
  }

 private:
  static int ignore(Display*, XErrorEvent*) { return 0; }

  // The largest window shown on the screen; the program shows one.
  std::optional<Window> window() {
    Window root = DefaultRootWindow(display_);
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display_, root, &root, &parent, &children, &count) == 0) return std::nullopt;
    std::optional<Window> best;
    long area = 0;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(display_, children[i], &a) == 0 || a.map_state != IsViewable) continue;
      if (a.width < 900 || a.height < 500 || long{a.width} * a.height <= area) continue;
      area = long{a.width} * a.height;
      best = children[i];
    }
    if (children != nullptr) XFree(children);
    return best;
  }

  // The colours of a line across the window at `at` twentieths of its height, right of its
  // sidebar, with the share of the line each fills.
  std::vector<std::pair<Colour, double>> line(Window w, int at, int of) {
    std::vector<std::pair<Colour, double>> out;
    XWindowAttributes a{};
    if (XGetWindowAttributes(display_, w, &a) == 0) return out;
    const int y = a.height * at / of;
    const int from = a.width * 3 / 10;
    const int to = a.width * 19 / 20;
    XImage* image = XGetImage(display_, w, from, y, static_cast<unsigned>(to - from), 1, AllPlanes, ZPixmap);
    if (image == nullptr) return out;
    std::map<unsigned long, int> counts;
    for (int x = 0; x < to - from; ++x) ++counts[XGetPixel(image, x, 0) & 0xffffff];
    XDestroyImage(image);
    for (const auto& [p, n] : counts) {
      out.push_back({Colour{static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff),
                            static_cast<int>(p & 0xff)},
                     static_cast<double>(n) / (to - from)});
    }
    std::sort(out.begin(), out.end(), [](const auto& l, const auto& r) { return l.second > r.second; });
    return out;
  }

  std::optional<Colour> sample(Window w) {
    auto colours = line(w, 11, 20);
    if (colours.empty()) return std::nullopt;
    return colours.front().first;
  }

  void loop() {
    XSetErrorHandler(&WindowWatch::ignore);
    while (!done_) {
      if (auto w = window()) {
        if (auto c = sample(*w)) {
          std::lock_guard hold(mutex_);
          if (seen_.empty() || !seen_.back().near(*c)) seen_.push_back(*c);
        }
      }
      XSync(display_, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
  }

  Display* display_;
  std::thread thread_;
  std::atomic<bool> done_ = false;
  std::mutex mutex_;
  std::vector<Colour> seen_;
};

struct Run {
  long interactive_ms = 0;
  Memory tree;
  std::map<std::string, Memory> by_name;
  // The frames, by their colour, not in the real view's colours, and those colours.
  std::vector<Colour> before;
  std::vector<Colour> real;
};

std::optional<long long> read_mark(const fs::path& mark) {
  std::ifstream in(mark);
  long long value = 0;
  if (in >> value) return value;
  return std::nullopt;
}

std::optional<Run> measure(const fs::path& program, bool dark = false, bool idle = true) {
  char pattern[] = "/tmp/bench-startup-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return std::nullopt;
  const fs::path dir = pattern;
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "data");
  const fs::path mark = dir / "mark";

  WindowWatch watch;
  const long long started = now_ms();
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    setpgid(0, 0);
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("QUENLADE_STARTUP_MARK", mark.c_str(), 1);
    if (dark) setenv("GTK_THEME", "Adwaita:dark", 1);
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
    // The real view is on screen a frame after the mark.
    std::this_thread::sleep_for(idle ? kIdle : 1s);
    run = Run{};
    run->interactive_ms = static_cast<long>(*marked - started);
    watch.stop();
    run->real = watch.palette();
    const Colour unpainted{0, 0, 0};
    for (const Colour& c : watch.seen()) {
      if (c.near(unpainted)) continue;
      if (std::none_of(run->real.begin(), run->real.end(), [&](const Colour& r) { return r.near(c); }))
        run->before.push_back(c);
    }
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
    bool dark;
    bool idle;
    std::vector<Run> runs;
    std::optional<Run> result;
  };
  Subject subjects[] = {{"bare WebKitGTK window", bare, false, true, {}, {}},
                        {"Quenlade", app, false, true, {}, {}},
                        {"Quenlade, dark theme", app, true, false, {}, {}}};
  // Rounds of one start of each, so a slower stretch of the machine falls on all of them.
  bool failed = false;
  for (int i = 0; i < kRuns && !failed; ++i) {
    for (Subject& s : subjects) {
      auto run = measure(s.program, s.dark, s.idle);
      if (!run) {
        fmt::print(stderr, "bench_startup: {} wrote no start-up mark within {} s\n", s.label,
                   kMarkWait.count());
        failed = true;
        break;
      }
      s.runs.push_back(std::move(*run));
    }
  }
  for (Subject& s : subjects)
    if (s.runs.size() == static_cast<std::size_t>(kRuns)) s.result = median(s.runs);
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
  for (const Subject* s : {&subjects[1], &subjects[2]}) {
    std::size_t off = 0;
    bool read = true;
    const auto hex = [](const std::vector<Colour>& list) {
      std::string out;
      for (const Colour& c : list) out += fmt::format(" #{:02x}{:02x}{:02x}", c.r, c.g, c.b);
      return out.empty() ? std::string(" none") : out;
    };
    for (const Run& r : s->runs) {
      read = read && !r.real.empty();
      off = std::max(off, r.before.size());
      fmt::print("{}: real view's colours{}; frames in other colours:{}\n", s->label, hex(r.real),
                 hex(r.before));
    }
    const std::string what = fmt::format("{}: window colours before the real view's", s->label);
    if (read)
      verdict::report(what, static_cast<double>(off), verdict::Aim::at_most, 0);
    else
      verdict::failed(what, "the window was not read off the display");
  }
  fmt::print("tree PSS {:.1f} MB above the bare window\n", mb(ours.tree.pss_kb - floor.tree.pss_kb));
  return 0;
}
