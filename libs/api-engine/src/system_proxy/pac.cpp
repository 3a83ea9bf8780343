// Proxy auto-config in the system proxy resolution: the candidates (WPAD only when
// auto-detection is on, then the settings' PAC URL), fetching and caching their files, the
// evaluation on the blocking pool, and the system's host functions.

#include "api_engine/system_proxy/pac.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "api_core/text.hpp"
#include "api_engine/cookie.hpp"
#include "api_engine/system_proxy.hpp"
#include "api_engine/system_proxy/routes.hpp"
#include "api_engine/timeline.hpp"
#include "api_engine/transport/tcp/transport.hpp"
#include "api_runtime/runtime.hpp"
#include "api_runtime/time.hpp"

namespace api_engine::system_proxy {

using api_core::http::timeline::FactKey;
using api_core::http::timeline::FactValue;
using api_core::http::timeline::PhaseKind;
using transport::tcp::Routes;

namespace {

// A fetched script serves for five minutes, while a failure is retried after thirty seconds, so a
// briefly unreachable server does not disable its PAC file for long.
constexpr auto kScriptLifetime = std::chrono::seconds(300);
constexpr auto kFailureLifetime = std::chrono::seconds(30);

// Key of one cached answer. The path is not part of it, so one evaluation serves all paths of the
// same scheme, host and port until the file is fetched again.
struct RouteKey {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  auto operator<=>(const RouteKey&) const = default;
};

// Cache entry for one candidate URL. A null script records a failed fetch. Within answers, an
// empty optional records an evaluation that failed for that key, which differs from a key that has
// not been evaluated yet.
struct PacFile {
  std::shared_ptr<const std::string> script;
  std::map<RouteKey, std::optional<Routes>> answers;
  api_runtime::Clock_time fetched_at;
};

bool fresh(const PacFile& file, api_runtime::Clock_time now) {
  return now - file.fetched_at < (file.script ? std::chrono::steady_clock::duration(kScriptLifetime)
                                              : std::chrono::steady_clock::duration(kFailureLifetime));
}

// Strict UTF-8 check. The lead byte gives the sequence length, and the decoded value is then
// tested, because well-formed bits can still encode a forbidden value.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Rejects overlong forms, values above U+10FFFF and surrogates. For example, C0 80 decodes to
    // 0, which is below 0x80 for two bytes, and ED A0 80 decodes to 0xD800.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n;
  }
  return true;
}

// Turns "%20" into a space. An incomplete or non-hex escape such as "%zz" is copied through
// unchanged.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than the limit is requested, so a file of exactly kMaxPacBytes passes while a
  // longer one shows itself without being read whole.
  std::string content(kMaxPacBytes + 1, '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  // A file shorter than the buffer sets eofbit and failbit, which is the normal case here. Just
  // badbit means a real read error.
  if (in.bad()) return std::nullopt;
  content.resize(static_cast<std::size_t>(in.gcount()));
  if (content.size() > kMaxPacBytes) return std::nullopt;
  return content;
}

// The content of a PAC URL, or none when the fetch failed.
boost::asio::awaitable<std::optional<std::string>> fetch(const std::string& candidate) {
  auto url = api_core::url::Url::parse(candidate);
  if (!url) co_return std::nullopt;
  std::optional<std::string> content;
  if (url->scheme() == "file") {
    const auto host = url->host();
    // A file URL that names another host is refused, since the path would be opened on this
    // machine.
    if (host && !host->empty() && *host != "localhost") co_return std::nullopt;
    const std::string path = percent_decode(url->path());
    auto read = [path] { return read_file(path); };
    // File reads can block, so they run on the blocking pool. The lambda owns its copy of the
    // path.
    content = co_await api_runtime::spawn_blocking(std::move(read));
  } else {
    // Direct, with a jar of its own: no stored cookie goes out and none received is kept.
    const transport::tcp::TcpTransport transport(std::make_shared<cookie::GuardedCookieJar>());
    transport::Outbound outbound;
    outbound.url = *url;
    outbound.method = "GET";
    outbound.options.timeout = {10, 0};
    // The spool threshold equals the size limit, which lets the code below treat a spooled body as
    // too large.
    outbound.options.spool_threshold = kMaxPacBytes;
    auto response = co_await transport.send(std::move(outbound));
    if (!response) co_return std::nullopt;
    namespace b = api_core::http::body;
    const auto& body = static_cast<const b::Body::variant&>(response->body);
    if (std::holds_alternative<b::Spool>(body)) {
      response->body.discard_spool();
      co_return std::nullopt;
    }
    if (response->status < 200 || response->status > 299) co_return std::nullopt;
    if (const auto* bytes = std::get_if<b::Bytes>(&body)) {
      if (bytes->bytes.size() > kMaxPacBytes) co_return std::nullopt;
      content = std::string(bytes->bytes.begin(), bytes->bytes.end());
    } else {
      // A body that is neither spooled nor bytes counts as an empty script, which is still a
      // successful fetch.
      content = std::string();
    }
  }
  if (!content || !valid_utf8(*content)) co_return std::nullopt;
  co_return content;
}

}  // namespace

// The mutex guards the map and all entries in it. It is released before each co_await, so an entry
// may be replaced while a request is fetching or evaluating.
struct SystemProxyResolver::PacCache {
  std::mutex mutex;
  std::map<std::string, PacFile, std::less<>> files;
};

std::shared_ptr<SystemProxyResolver::PacCache> make_pac_cache() {
  return std::make_shared<SystemProxyResolver::PacCache>();
}

std::string pac_url(const api_core::url::Url& url) {
  api_core::url::Url copy = url;
  copy.set_username("");
  copy.set_password("");
  const std::string& scheme = copy.scheme();
  if (scheme == "https" || scheme == "wss" || scheme == "mqtts") {
    copy.set_path("/");
    copy.set_query(std::nullopt);
    copy.set_fragment(std::nullopt);
  }
  return copy.href();
}

std::optional<std::string> SystemDns::resolve(std::string_view host) {
  // The lookup gets a thread of its own so that a hung resolver costs one second, not the
  // evaluation; its late answer is dropped.
  auto channel = std::make_shared<std::promise<std::vector<std::string>>>();
  // The promise is shared with the detached thread, so it stays alive if this function times out
  // and returns first.
  auto answer = channel->get_future();
  try {
    std::thread([name = std::string(host), channel] {
      std::vector<std::string> addresses;
      addrinfo hints{};
      // Fixing the socket type keeps getaddrinfo from listing the same address once per type.
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* found = nullptr;
      if (::getaddrinfo(name.c_str(), "0", &hints, &found) == 0) {
        for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
          char text[INET6_ADDRSTRLEN] = {};
          const void* raw = a->ai_family == AF_INET
                                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                                : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
          // Each address is stored behind a family digit, "4" or "6", which the selection below
          // reads and then strips.
          if ((a->ai_family == AF_INET || a->ai_family == AF_INET6) &&
              ::inet_ntop(a->ai_family, raw, text, sizeof text) != nullptr)
            addresses.push_back((a->ai_family == AF_INET ? "4" : "6") + std::string(text));
        }
        ::freeaddrinfo(found);
      }
      channel->set_value(std::move(addresses));
    }).detach();
  } catch (const std::system_error&) {
    // Reached when no thread could be started; the lookup then counts as unresolved.
    return std::nullopt;
  }
  if (answer.wait_for(std::chrono::seconds(1)) != std::future_status::ready) return std::nullopt;
  const auto addresses = answer.get();
  // The first IPv4 address wins even if IPv6 ones precede it. Without one, the first address found
  // is returned.
  for (const auto& a : addresses)
    if (a.front() == '4') return a.substr(1);
  if (addresses.empty()) return std::nullopt;
  return addresses.front().substr(1);
}

// Connecting a UDP socket sends no packet but makes the kernel choose a route and source address,
// which getsockname then reads. The target is a reserved documentation address. A failure at any
// step yields the loopback address.
std::string SystemDns::my_ip_address() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return "127.0.0.1";
  std::string out = "127.0.0.1";
  sockaddr_in local{};
  local.sin_family = AF_INET;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(9);
  ::inet_pton(AF_INET, "192.0.2.1", &remote.sin_addr);
  int connected = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0) {
    do {
      connected = ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
    } while (connected != 0 && errno == EINTR);
  }
  socklen_t len = sizeof local;
  char text[INET_ADDRSTRLEN] = {};
  if (connected == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
      ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr)
    out = text;
  ::close(fd);
  return out;
}

namespace {

// A candidate's routes, or none to try the next.
boost::asio::awaitable<std::optional<Routes>> candidate_routes(SystemProxyResolver::PacCache& cache,
                                                               const std::string& candidate,
                                                               const api_core::url::Url& url, const RouteKey& key) {
  std::shared_ptr<const std::string> script;
  bool need_fetch = false;
  {
    // The lock covers this lookup alone. Three outcomes need no fetch: a stored answer, a
    // remembered fetch failure, and a script still to be evaluated for this key.
    std::lock_guard lock(cache.mutex);
    auto it = cache.files.find(candidate);
    if (it == cache.files.end() || !fresh(it->second, api_runtime::clock()->now())) {
      need_fetch = true;
    } else if (auto a = it->second.answers.find(key); a != it->second.answers.end()) {
      co_return a->second;
    } else if (!it->second.script) {
      co_return std::nullopt;
    } else {
      // Sharing ownership keeps the script alive after the lock is released, even if the entry is
      // replaced meanwhile.
      script = it->second.script;
    }
  }
  if (need_fetch) {
    timeline::Span span = timeline::begin(PhaseKind::pac_fetch);
    span.fact(FactKey::url, FactValue::text(candidate));
    auto content = co_await fetch(candidate);
    if (content) {
      script = std::make_shared<const std::string>(std::move(*content));
      span.end();
    } else {
      span.fail();
    }
    std::lock_guard lock(cache.mutex);
    // Failures are stored as well, with a null script, so that later requests skip the fetch until
    // the entry expires. Replacing the entry also drops the answers of the previous script.
    cache.files[candidate] = PacFile{script, {}, api_runtime::clock()->now()};
    if (!script) co_return std::nullopt;
  }

  timeline::Span span = timeline::begin(PhaseKind::pac_evaluation);
  api_script::context::Limits limits;
  limits.memory = 16777216;
  limits.time = std::chrono::seconds(5);
  const std::string text = pac_url(url);
  // Everything is captured by value because the evaluation runs on another thread.
  auto evaluate = [script, text, host = key.host, limits] {
    return api_script::pac::find_proxy_for_url(*script, text, host, std::make_shared<SystemDns>(), limits);
  };
  auto answer = co_await api_runtime::spawn_blocking(std::move(evaluate));
  std::optional<Routes> routes;
  if (answer) {
    // The parser returns at least one route, so a script that evaluates settles the request; a
    // failed evaluation leaves routes empty and the caller moves on.
    routes = parse_pac_answer(*answer);
    span.end();
  } else {
    span.fail();
  }
  {
    std::lock_guard lock(cache.mutex);
    // The entry is looked up again, as it may have changed during the evaluation. Empty routes are
    // stored too, so a failing script is not rerun for this key while the entry lasts. A full
    // entry takes no new keys but may still update an existing one.
    auto it = cache.files.find(candidate);
    // Only into the entry whose script this was; a refetched file starts its answers afresh.
    if (it != cache.files.end() && it->second.script == script &&
        (it->second.answers.size() < kMaxAnswersPerFile || it->second.answers.contains(key)))
      it->second.answers[key] = routes;
  }
  co_return routes;
}

}  // namespace

// Tries the PAC candidates in order and falls back to the explicit proxies. The resolver and URL
// are held by reference across suspensions, so the caller must keep both alive until completion.
boost::asio::awaitable<Routes> resolve_for_request(const SystemProxyResolver& resolver, const api_core::url::Url& url) {
  const auto host = url.host();
  if (!host || host->empty()) co_return Routes{transport::tcp::Direct{}};
  const std::uint16_t port = destination_port(url);
  // With an empty list just the built-in loopback rules apply, so local requests go direct before
  // settings are read or a PAC file is fetched. The user's bypass list is consulted later, in
  // explicit_routes, and does not affect PAC answers.
  if (bypass::bypasses({}, *host, port)) co_return Routes{transport::tcp::Direct{}};
  auto read_settings = [&resolver] { return resolver.settings(); };
  const auto settings = co_await api_runtime::spawn_blocking(std::move(read_settings));
  std::vector<std::string> candidates;
  if (settings.auto_detect) candidates.emplace_back("http://wpad/wpad.dat");
  if (settings.pac) candidates.push_back(*settings.pac);
  const RouteKey key{url.scheme(), std::string(url.bare_host()), port};
  // The first candidate that yields routes wins, including a plain direct answer.
  for (const auto& candidate : candidates)
    if (auto routes = co_await candidate_routes(resolver.pac_cache(), candidate, url, key)) co_return std::move(*routes);
  co_return explicit_routes(settings, url);
}

}  // namespace api_engine::system_proxy
