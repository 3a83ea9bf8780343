/*
 * Finds the system's proxy configuration by turning text from outside the process into a
 * SystemProxy value. On Linux desktops the environment variables are consulted first, and if they
 * give nothing, a time-limited child process prints the desktop settings for parsing; a separate
 * parser handles the macOS scutil dump. The parsers work only on the text or lookup function
 * passed to them, so they start no process and keep no state. A caching wrapper can be put around
 * such a source, and its copies share one mutex-guarded entry.
 */
#include "api_engine/system_proxy/settings.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "api_core/text.hpp"
#include "api_engine/system_proxy/routes.hpp"
#include "text.hpp"

extern char** environ;

namespace api_engine::system_proxy {

using api_core::model::settings::SystemProxy;

namespace {

// What the reader thread collects; shared, since a killed command's reader may outlive the call.
struct PipeRead {
  // Guards both fields below: the reader thread writes them while the calling thread may read them
  // or have left already.
  std::mutex lock;
  std::string bytes;
  // Set when a read fails, so that partial bytes are not taken for the whole output.
  bool failed = false;
};

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

// Runs a command and collects its standard output. The result is empty if the command cannot be
// started, does not exit within the limit, or its output cannot be read. A command that exits with
// an error still gives a result, so callers must check the status themselves.
std::optional<CommandOutput> output_within(const std::vector<std::string>& argv,
                                           std::chrono::milliseconds limit) {
  if (argv.empty()) return std::nullopt;
  int pipe_fds[2] = {-1, -1};
  // Close-on-exec keeps both pipe ends out of the started program; the copy made onto descriptor 1
  // below does not inherit that flag and stays open there.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  std::vector<char*> args;
  // The pointers borrow from the strings in argv, which outlive the spawn call. The list must end
  // with a null pointer.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its write end: while it stays open, the reader would never see the end
  // of the output and the join below would hang.
  close_fd(pipe_fds[1]);
  if (spawned != 0) {
    close_fd(pipe_fds[0]);
    return std::nullopt;
  }

  auto read = std::make_shared<PipeRead>();
  std::thread reader;
  try {
    // The thread owns the read end from here on and closes it itself, so the calling thread must
    // not touch it once the thread has started. Reading alongside the wait also keeps a command
    // with much output from blocking on a full pipe.
    reader = std::thread([read, fd = pipe_fds[0]] {
      char chunk[4096];
      for (;;) {
        const auto n = ::read(fd, chunk, sizeof chunk);
        // An interrupted read is retried before the lock is taken, while errno still belongs to
        // the read.
        if (n < 0 && errno == EINTR) continue;
        std::lock_guard guard(read->lock);
        if (n < 0) read->failed = true;
        // Zero is the end of the output and a negative count a failure; both end the loop, but
        // only the failure sets the flag.
        if (n <= 0) break;
        read->bytes.append(chunk, static_cast<std::size_t>(n));
      }
      ::close(fd);
    });
  } catch (...) {
    // No thread to read with: treated like a command that did not start.
    close_fd(pipe_fds[0]);
    ::kill(pid, SIGKILL);
    // The killed child is still waited for, so that it does not remain as a zombie.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::nullopt;
  }

  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    // Polled without blocking, every 10 ms, because a blocking wait could not honour the deadline.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if ((done < 0 && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      // Joining here could exceed the limit, since a process started by the command may still hold
      // the write end. The detached thread keeps its own share of the buffer.
      reader.detach();
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The command may exit with output still in the pipe; the join waits until the reader has
  // drained it.
  reader.join();
  std::lock_guard guard(read->lock);
  if (read->failed) return std::nullopt;
  // The status is the raw value from waitpid, to be decoded with WIFEXITED and WEXITSTATUS.
  return CommandOutput{std::move(read->bytes), status};
}

// Wraps a source so that its result is reused for under five seconds. The age is cut to whole
// seconds: 4.9 s counts as 4 and is reused, 5.0 s is fetched anew. If fetching throws, the earlier
// entry is left as it was.
SystemProxyResolver::Source cached(SystemProxyResolver::Source fetch,
                                   std::function<std::chrono::steady_clock::time_point()> now) {
  struct Cache {
    std::mutex lock;
    std::optional<std::pair<std::chrono::steady_clock::time_point, SystemProxy>> entry;
  };
  auto cache = std::make_shared<Cache>();
  return [cache, fetch = std::move(fetch), now = std::move(now)]() -> SystemProxy {
    {
      std::lock_guard guard(cache->lock);
      if (cache->entry &&
          std::chrono::duration_cast<std::chrono::seconds>(now() - cache->entry->first).count() <
              5)
        return cache->entry->second;
    }
    // The lock is not held while the settings are read: two stale readers both read, and the
    // later store wins.
    SystemProxy settings = fetch();
    std::lock_guard guard(cache->lock);
    // Stamped after the fetch, so a slow read does not use up part of the entry's lifetime.
    cache->entry.emplace(now(), settings);
    return settings;
  };
}

// --- scutil ------------------------------------------------------------------------------------

namespace macos {

// Tracks brace depth line by line. "<dictionary> {" gives depth 1, where "HTTPEnable : 1" is
// stored as a key; "ExceptionsList : <array> {" gives depth 2, where "0 : *.local" adds "*.local"
// to the bypass list. Keys in other nested blocks are skipped, so they cannot overwrite top-level
// ones of the same name.
SystemProxy parse_scutil(std::string_view text) {
  SystemProxy settings;
  std::map<std::string, std::string, std::less<>> keys;
  int depth = 0;
  bool exceptions = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto newline = text.find('\n', start);
    std::string_view line = text.substr(start, newline - start);
    // Moving past the end after the last line is what stops the loop, as its condition admits a
    // start equal to the size.
    start = newline == std::string_view::npos ? text.size() + 1 : newline + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = api_core::text::trim_white_space(line);
    if (line == "}") {
      // A stray closing brace cannot take the depth below zero.
      depth = depth > 0 ? depth - 1 : 0;
      exceptions = exceptions && depth > 1;
      continue;
    }
    const bool opens = line.ends_with('{');
    const auto separator = line.find(" : ");
    if (separator == std::string_view::npos) {
      if (opens) ++depth;
      continue;
    }
    const auto key = api_core::text::trim_white_space(line.substr(0, separator));
    // Only the first " : " splits the line, so a value may contain the separator itself.
    const auto value = api_core::text::trim_white_space(line.substr(separator + 3));
    if (depth == 1 && !opens) {
      keys.insert_or_assign(std::string(key), std::string(value));
    } else if (depth == 1 && opens) {
      if (key == "ExceptionsList") exceptions = true;
      depth = 2;
    } else if (depth == 2 && exceptions && !opens) {
      settings.bypass.emplace_back(value);
    } else if (opens) {
      ++depth;
    }
  }
  const auto value_of = [&](std::string_view key) -> const std::string* {
    const auto it = keys.find(key);
    return it == keys.end() ? nullptr : &it->second;
  };
  const auto is_one = [&](std::string_view key) {
    const std::string* v = value_of(key);
    return v && *v == "1";
  };
  if (!keys.empty()) {
    if (is_one("ExcludeSimpleHostnames")) settings.bypass.emplace_back("<local>");
    settings.auto_detect = is_one("ProxyAutoDiscoveryEnable");
    if (is_one("ProxyAutoConfigEnable"))
      if (const std::string* pac = value_of("ProxyAutoConfigURLString"); pac && !pac->empty())
        settings.pac = *pac;
  }
  const auto proxy = [&](std::string_view prefix, std::string_view scheme) {
    std::optional<std::string> out;
    const std::string* host = value_of(std::string(prefix) + "Proxy");
    const std::string* port = value_of(std::string(prefix) + "Port");
    // A host and port left behind by a disabled proxy are ignored: the Enable key must be "1" and
    // both other keys present.
    if (is_one(std::string(prefix) + "Enable") && host && port) out = host_port(*host, *port, scheme);
    return out;
  };
  settings.http = proxy("HTTP", "http");
  // The prefix names the traffic being proxied and the scheme how the proxy is reached, so HTTPS
  // traffic also goes to an "http" proxy.
  settings.https = proxy("HTTPS", "http");
  settings.all = proxy("SOCKS", "socks5");
  return settings;
}

}  // namespace macos

// --- Linux desktops ---------------------------------------------------------------------------

namespace linux_desktop {

namespace {

// A GVariant text string ('...' or "...", backslash escapes) at the start of `text`; the rest
// after it is left in `text`.
std::optional<std::string> take_gvariant_string(std::string_view& text) {
  text = api_core::text::trim_white_space(text);
  if (text.empty() || (text.front() != '\'' && text.front() != '"')) return std::nullopt;
  const char quote = text.front();
  std::string out;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      // The escaped character is taken literally, so an escaped quote does not end the string:
      // 'it\'s' gives it's.
      out.push_back(text[++i]);
    } else if (c == quote) {
      text.remove_prefix(i + 1);
      return out;
    } else {
      out.push_back(c);
    }
  }
  // No closing quote was found; the text is left unconsumed apart from the trimming.
  return std::nullopt;
}

// A GVariant array of strings ("['a', 'b']", "@as []").
std::vector<std::string> gvariant_strings(std::string_view text) {
  // For "['a', 'b']" the first item leaves ", 'b']"; the comma is dropped, the second item leaves
  // "]", and the loop ends. Malformed input keeps the items read before the fault.
  std::vector<std::string> out;
  text = api_core::text::trim_white_space(text);
  if (text.starts_with("@as")) text.remove_prefix(3);
  text = api_core::text::trim_white_space(text);
  if (!text.starts_with('[')) return out;
  text.remove_prefix(1);
  for (;;) {
    auto item = take_gvariant_string(text);
    if (!item) break;
    out.push_back(std::move(*item));
    text = api_core::text::trim_white_space(text);
    if (!text.starts_with(',')) break;
    text.remove_prefix(1);
  }
  return out;
}

// Values without quotes, such as the port 8080, come back trimmed, and a missing value stays
// empty.
std::string gvariant_text(std::string_view value) {
  auto item = take_gvariant_string(value);
  return item ? *item : std::string(api_core::text::trim_white_space(value));
}

}  // namespace

Environment process_environment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

// The lower-case name wins over the upper-case one, and a blank value counts as unset, so a blank
// http_proxy falls through to HTTP_PROXY.
std::optional<SystemProxy> from_environment(const Environment& env) {
  const auto variable = [&](const std::string& lower) -> std::optional<std::string> {
    std::string upper = lower;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    for (const std::string& name : {lower, upper}) {
      auto value = env(name);
      if (value && !api_core::text::trim_white_space(*value).empty()) return value;
    }
    return std::nullopt;
  };
  const auto http = variable("http_proxy");
  const auto https = variable("https_proxy");
  const auto all = variable("all_proxy");
  const auto no_proxy = variable("no_proxy");
  // A bypass list alone is enough for a result, which makes read_settings skip the desktop
  // settings.
  if (!http && !https && !all && !no_proxy) return std::nullopt;
  SystemProxy settings;
  if (http) settings.http = proxy_url(*http, "http");
  if (https) settings.https = proxy_url(*https, "http");
  if (all) settings.all = proxy_url(*all, "http");
  if (no_proxy) {
    std::string_view rest = *no_proxy;
    for (;;) {
      const auto comma = rest.find(',');
      const auto entry = api_core::text::trim_white_space(rest.substr(0, comma));
      // Blank entries are dropped: "localhost, ,.corp" gives "localhost" and ".corp".
      if (!entry.empty()) settings.bypass.emplace_back(entry);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return settings;
}

SystemProxy parse_gsettings(std::string_view text) {
  // "{schema} {key} {value}" per line.
  std::map<std::string, std::string, std::less<>> values;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto newline = text.find('\n', start);
    std::string_view line = text.substr(start, newline - start);
    start = newline == std::string_view::npos ? text.size() : newline + 1;
    line = api_core::text::trim_white_space(line);
    const auto tokens = split_white_space(line);
    if (tokens.size() < 3) continue;
    // The value runs from the third token to the end of the line, so the spaces inside "['a',
    // 'b']" survive. The subtraction relies on the tokens being views into this same line.
    const auto value_start = static_cast<std::size_t>(tokens[2].data() - line.data());
    values.insert_or_assign(fmt::format("{} {}", tokens[0], tokens[1]),
                            std::string(line.substr(value_start)));
  }
  const auto value_of = [&](std::string_view key) -> std::string {
    const auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
  };
  SystemProxy settings;
  const std::string mode = gvariant_text(value_of("org.gnome.system.proxy mode"));
  if (mode == "auto") {
    const std::string url = gvariant_text(value_of("org.gnome.system.proxy autoconfig-url"));
    // Automatic mode without a script address means discovery.
    if (url.empty()) {
      settings.auto_detect = true;
    } else {
      settings.pac = url;
    }
  } else if (mode == "manual") {
    const auto proxy = [&](std::string_view schema, std::string_view scheme) {
      const std::string base = fmt::format("org.gnome.system.proxy.{}", schema);
      return host_port(gvariant_text(value_of(base + " host")), gvariant_text(value_of(base + " port")),
                       scheme);
    };
    settings.http = proxy("http", "http");
    settings.https = proxy("https", "http");
    settings.all = proxy("socks", "socks5");
  } else {
    // Any other mode, or none, gives empty settings, without even the ignored hosts.
    return settings;
  }
  settings.bypass = gvariant_strings(value_of("org.gnome.system.proxy ignore-hosts"));
  return settings;
}

// The two sources are not merged: environment settings are used alone when there are any. A
// command that is absent, times out or exits with an error means no proxy rather than a failure.
SystemProxy read_settings() {
  if (auto settings = from_environment(process_environment())) return std::move(*settings);
  const auto output = output_within({"gsettings", "list-recursively", "org.gnome.system.proxy"},
                                    std::chrono::seconds(2));
  if (!output || !WIFEXITED(output->status) || WEXITSTATUS(output->status) != 0) return {};
  return parse_gsettings(api_core::text::decode_lossy(output->out));
}

}  // namespace linux_desktop

}  // namespace api_engine::system_proxy
