// Proxy routing without a network: the route of a destination from the system settings, proxy
// auto-config answers, bypass lists, the proxy texts of the settings, and reading the settings
// (scutil text, the environment, gsettings, commands under a deadline, the 5-second cache).

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <stdexcept>
#include <sys/wait.h>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_engine/system_proxy.hpp"
#include "api_engine/system_proxy/pac.hpp"
#include "api_engine/system_proxy/routes.hpp"
#include "api_runtime/runtime.hpp"
#include "api_engine/system_proxy/settings.hpp"
#include "api_engine/transport/tcp/connect.hpp"
#include "api_runtime/time.hpp"
#include "loopback_servers.hpp"
#include "scripted_server.hpp"

namespace api_engine::system_proxy {
namespace QUENLADE_FILE_ID {

using api_core::model::settings::SystemProxy;
using namespace std::chrono_literals;

api_core::url::Url url_of(std::string_view text) {
  auto parsed = api_core::url::Url::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : api_core::url::Url();
}

// "DIRECT" or the proxy address of each route.
std::vector<std::string> texts(const transport::tcp::Routes& routes) {
  std::vector<std::string> out;
  for (const auto& r : routes) out.push_back(transport::tcp::route_text(r));
  return out;
}

using Texts = std::vector<std::string>;

// --- explicit_routes -----------------------------------------------------------------------------

TEST(ExplicitRoutes, PickTheSchemesProxyThenAllOrGoDirect) {
  SystemProxy only_all;
  only_all.all = "socks5://socks.example:1080";
  SystemProxy only_https;
  only_https.https = "http://secure.example:3128";
  SystemProxy both;
  both.http = "http://plain.example:3128";
  both.https = "http://secure.example:3129";
  both.all = "socks5://socks.example:1080";
  both.bypass = {"*.internal", "10.0/16"};
  SystemProxy broken_http;
  broken_http.http = "http://[oops";
  broken_http.all = "socks5://socks.example:1080";

  struct Case {
    const char* what;
    const SystemProxy& settings;
    std::string_view url;
    Texts routes;
  };
  const Case cases[] = {
      {"no host", both, "mailto:someone@example.com", {"DIRECT"}},
      {"only all: http takes it", only_all, "http://api.example/", {"socks5://socks.example:1080"}},
      {"only https: http goes direct", only_https, "http://api.example/", {"DIRECT"}},
      {"only https: https takes it", only_https, "https://api.example/",
       {"http://secure.example:3128"}},
      {"mqtts is secure", both, "mqtts://broker.example", {"http://secure.example:3129"}},
      {"tls is secure", both, "tls://device.example:7000", {"http://secure.example:3129"}},
      {"ssl is secure", both, "ssl://device.example:7000", {"http://secure.example:3129"}},
      {"ws takes http", both, "ws://chat.example/", {"http://plain.example:3128"}},
      {"bypassed glob", both, "https://db.internal/", {"DIRECT"}},
      {"bypassed range", both, "http://10.0.200.3/", {"DIRECT"}},
      {"outside the range", both, "http://10.1.0.1/", {"http://plain.example:3128"}},
      {"loopback always bypasses", both, "http://localhost:8080/", {"DIRECT"}},
      {"unparsable http does not fall back to all", broken_http, "http://api.example/",
       {"DIRECT"}},
      {"nothing set", SystemProxy{}, "https://api.example/", {"DIRECT"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(texts(explicit_routes(c.settings, url_of(c.url))), c.routes);
  }
}

TEST(ExplicitRoutes, TheRouteCarriesNoAuthenticationAndKeepsUrlCredentials) {
  SystemProxy s;
  s.http = "http://user:secret@proxy.example:3128";
  const auto routes = explicit_routes(s, url_of("http://api.example/"));
  ASSERT_EQ(routes.size(), 1u);
  const auto& proxy = std::get<transport::ProxySettings>(routes[0]);
  EXPECT_FALSE(proxy.auth.has_value());
  EXPECT_EQ(proxy.url.username(), "user");
  // The text form names the proxy without its credentials.
  EXPECT_EQ(transport::tcp::route_text(routes[0]), "http://proxy.example:3128");
}

// --- parse_pac_answer ----------------------------------------------------------------------------

TEST(ParsePacAnswer, KeepsTheAnswersOrderAndSkipsWhatItCannotUse) {
  struct Case {
    std::string_view answer;
    Texts routes;
  };
  const Case cases[] = {
      {"PROXY p.example:8080; SOCKS s.example:1080; DIRECT",
       {"http://p.example:8080", "socks5://s.example:1080", "DIRECT"}},
      {"", {"DIRECT"}},
      {";", {"DIRECT"}},
      {"HTTPS secure.example:443", {"DIRECT"}},
      {"proxy p.example:8080", {"http://p.example:8080"}},
      {"PROXY", {"DIRECT"}},
      {"PROXY ; DIRECT", {"DIRECT"}},
      {"DIRECT; DIRECT", {"DIRECT", "DIRECT"}},
      {"HTTP h.example:81 extra tokens", {"http://h.example:81"}},
      {"SOCKS5 s.example", {"socks5://s.example:0"}},
      {"PROXY [oops:1; DIRECT", {"DIRECT"}},
      {"\u00a0PROXY\u2003p.example:3128\u00a0", {"http://p.example:3128"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(texts(parse_pac_answer(c.answer)), c.routes);
  }
}

// --- proxy_url and host_port ----------------------------------------------------------------------

TEST(ProxyUrl, LowerCasesOnlyTheSchemeAndDropsTrailingSlashes) {
  struct Case {
    std::string_view text;
    std::string_view default_scheme;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {"Proxy.Example:8080", "http", "http://Proxy.Example:8080"},
      {"  HTTP://Proxy.Example:8080//  ", "http", "http://Proxy.Example:8080"},
      {"SOCKS://s.example:1080", "http", "socks5://s.example:1080"},
      {"socks5h://s.example:1080", "http", "socks5h://s.example:1080"},
      {"s.example:1080", "socks5", "socks5://s.example:1080"},
      {"http://", "http", std::nullopt},
      {"///", "http", std::nullopt},
      {"", "http", std::nullopt},
      {"://host:1", "http", "://host:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(proxy_url(c.text, c.default_scheme), c.url);
  }
}

TEST(HostPort, AcceptsOnlyPortsFromOneTo65535) {
  struct Case {
    std::string_view host;
    std::string_view port;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {"proxy.example", "3128", "http://proxy.example:3128"},
      {" proxy.example ", " +3128 ", "http://proxy.example:3128"},
      {"proxy.example", "65535", "http://proxy.example:65535"},
      {"proxy.example", "0", std::nullopt},
      {"proxy.example", "65536", std::nullopt},
      {"proxy.example", "-1", std::nullopt},
      {"proxy.example", "+", std::nullopt},
      {"proxy.example", "", std::nullopt},
      {"proxy.example", "80a", std::nullopt},
      {"proxy.example", "99999999999999999999", std::nullopt},
      {"", "3128", std::nullopt},
      {"socks://s.example", "1080", "socks5://s.example:1080"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + std::string(c.port));
    EXPECT_EQ(host_port(c.host, c.port, "http"), c.url);
  }
}

// --- bypass ------------------------------------------------------------------------------------------

TEST(Bypass, BuiltInLoopbackAndListEntries) {
  struct Case {
    std::vector<std::string> list;
    std::string_view host;
    std::uint16_t port;
    bool bypassed;
  };
  const Case cases[] = {
      // The built-ins, whatever the list.
      {{}, "LOCALHOST.", 80, true},
      {{}, "api.localhost", 80, true},
      {{}, "127.1.2.3", 80, true},
      {{}, "[::1]", 443, true},
      {{}, "[::ffff:127.0.0.1]", 443, false},
      {{}, "example.com", 80, false},
      // <local>
      {{"<local>"}, "intranet", 80, true},
      {{"<local>"}, "intranet.example", 80, false},
      {{"<local>"}, "[2001:db8::1]", 80, false},
      {{" <LOCAL> "}, "printer", 80, true},
      // *
      {{"*"}, "anything.example", 80, true},
      // Ranges.
      {{"192.168/16"}, "192.168.44.2", 80, true},
      {{"192.168/16"}, "192.169.0.1", 80, false},
      {{"10/8"}, "10.9.8.7", 80, true},
      {{"10.0.0.0/8"}, "ten.example", 80, false},
      {{"10.0.0.0/33"}, "10.0.0.1", 80, false},
      {{"0.0.0.0/0"}, "203.0.113.9", 80, true},
      {{"0.0.0.0/0"}, "[2001:db8::1]", 80, false},
      {{"[2001:db8::]/32"}, "[2001:db8:1::5]", 80, true},
      {{"2001:db8::/32"}, "[2001:db9::5]", 80, false},
      {{"10.0.0.0/8:80"}, "10.0.0.1", 80, false},
      // Ports.
      {{"api.example:8080"}, "api.example", 8080, true},
      {{"api.example:8080"}, "api.example", 80, false},
      {{"api.example:http"}, "api.example", 80, false},
      {{"[::1]:8443"}, "[::2]", 8443, false},
      {{"[2001:db8::1]:8443"}, "[2001:db8::1]", 8443, true},
      {{"[2001:db8::1]:8443"}, "[2001:db8::1]", 443, false},
      {{"2001:db8::1"}, "[2001:db8::1]", 443, true},
      // Globs and suffixes.
      {{"*.example.com"}, "a.b.example.com", 80, true},
      {{"*.example.com"}, "example.com", 80, false},
      {{"192.168.*"}, "192.168.1.1", 80, true},
      {{"a*c*e"}, "abcde", 80, true},
      {{"a*c*e"}, "abcdf", 80, false},
      {{".example.com"}, "example.com", 80, true},
      {{"example.com"}, "api.example.com", 80, true},
      {{"example.com"}, "badexample.com", 80, false},
      {{"Example.COM"}, "EXAMPLE.com.", 80, true},
      {{"example.com."}, "example.com", 80, false},
      {{"", "  ", "other.example", "example.com"}, "example.com", 80, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} against {} port {}", fmt::join(c.list, ","), c.host, c.port));
    EXPECT_EQ(bypass::bypasses(c.list, c.host, c.port), c.bypassed);
  }
}

// --- reading the settings ------------------------------------------------------------------------

constexpr std::string_view kScutil =
    "<dictionary> {\n"
    "  ExceptionsList : <array> {\n"
    "    0 : *.local\n"
    "    1 : 169.254/16\n"
    "    2 : <dictionary> {\n"
    "      ignored : inside\n"
    "    }\n"
    "    3 : \n"
    "  }\n"
    "  ExcludeSimpleHostnames : 1\n"
    "  HTTPEnable : 1\n"
    "  HTTPPort : 3128\n"
    "  HTTPProxy : proxy.example\n"
    "  HTTPSEnable : 1\n"
    "  HTTPSPort : 0\n"
    "  HTTPSProxy : proxy.example\n"
    "  ProxyAutoConfigEnable : 1\n"
    "  ProxyAutoConfigURLString : http://wpad.example/proxy.pac\n"
    "  ProxyAutoDiscoveryEnable :  1 \n"
    "  SOCKSEnable : 1\n"
    "  SOCKSPort : 1080\n"
    "  SOCKSProxy : SOCKS://socks.example\n"
    "  Nested : <dictionary> {\n"
    "    ExceptionsList : <array> {\n"
    "      0 : not.this\n"
    "    }\n"
    "  }\n"
    "}\n";

TEST(ParseScutil, ReadsProxiesExceptionsAndAutoConfig) {
  const SystemProxy s = macos::parse_scutil(kScutil);
  EXPECT_EQ(s.http, "http://proxy.example:3128");
  EXPECT_FALSE(s.https.has_value());
  EXPECT_EQ(s.all, "socks5://socks.example:1080");
  EXPECT_EQ(s.pac, "http://wpad.example/proxy.pac");
  EXPECT_TRUE(s.auto_detect);
  // "3 : " trims to a line without the separator, so it adds nothing.
  EXPECT_EQ(s.bypass, (Texts{"*.local", "169.254/16", "<local>"}));

  // Carriage returns before the line feeds change nothing.
  std::string crlf;
  for (const char c : kScutil) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_EQ(macos::parse_scutil(crlf), s);
}

TEST(ParseScutil, IncompleteOrSwitchedOffEntriesStayUnset) {
  struct Case {
    const char* what;
    std::string text;
    SystemProxy expected;
  };
  SystemProxy pac_only;
  const Case cases[] = {
      {"enable without proxy or port", "<dictionary> {\n  HTTPEnable : 1\n}\n", {}},
      {"port above 65535",
       "<dictionary> {\n  HTTPSEnable : 1\n  HTTPSPort : 70000\n  HTTPSProxy : p\n}\n", {}},
      {"empty host", "<dictionary> {\n  HTTPSEnable : 1\n  HTTPSPort : 1\n  HTTPSProxy : \n}\n", {}},
      {"enable 01", "<dictionary> {\n  HTTPEnable : 01\n  HTTPPort : 1\n  HTTPProxy : p\n}\n", {}},
      {"pac switched off",
       "<dictionary> {\n  ProxyAutoConfigEnable : 0\n  ProxyAutoConfigURLString : http://x/\n}\n", {}},
      {"pac without url", "<dictionary> {\n  ProxyAutoConfigEnable : 1\n}\n", {}},
      {"exclude simple 0", "<dictionary> {\n  ExcludeSimpleHostnames : 0\n}\n", {}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(macos::parse_scutil(c.text), c.expected);
  }
}

TEST(EnvironmentSettings, LowerCaseFirstAndNoProxyAsTheBypassList) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> variables;
    std::optional<SystemProxy> expected;
  };
  SystemProxy full;
  full.http = "http://lower.example:3128";
  full.https = "http://upper.example:3129";
  full.all = "socks5://socks.example:1080";
  full.bypass = {"localhost", ".corp.example", "10.0.0.0/8"};
  SystemProxy http_only;
  http_only.http = "http://proxy.example:8080";
  const Case cases[] = {
      {"all of them",
       {{"http_proxy", "lower.example:3128"},
        {"HTTP_PROXY", "http://ignored.example:1"},
        {"HTTPS_PROXY", "http://upper.example:3129/"},
        {"all_proxy", "socks5://socks.example:1080"},
        {"no_proxy", "localhost, .corp.example,,10.0.0.0/8 "}},
       full},
      {"upper case alone", {{"HTTP_PROXY", "http://proxy.example:8080"}}, http_only},
      {"empty lower case gives way", {{"http_proxy", " "}, {"HTTP_PROXY", "proxy.example:8080"}},
       http_only},
      {"nothing set", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto env = [&](const std::string& name) -> std::optional<std::string> {
      for (const auto& [k, v] : c.variables)
        if (k == name) return v;
      return std::nullopt;
    };
    EXPECT_EQ(linux_desktop::from_environment(env), c.expected);
  }
}

constexpr std::string_view kGsettingsManual =
    "org.gnome.system.proxy autoconfig-url ''\n"
    "org.gnome.system.proxy ignore-hosts ['localhost', '127.0.0.0/8', 'it\\'s.example']\n"
    "org.gnome.system.proxy mode 'manual'\n"
    "org.gnome.system.proxy use-same-proxy true\n"
    "org.gnome.system.proxy.ftp host ''\n"
    "org.gnome.system.proxy.ftp port 0\n"
    "org.gnome.system.proxy.http authentication-password 'secret'\n"
    "org.gnome.system.proxy.http authentication-user 'user'\n"
    "org.gnome.system.proxy.http enabled false\n"
    "org.gnome.system.proxy.http host 'proxy.example'\n"
    "org.gnome.system.proxy.http port 3128\n"
    "org.gnome.system.proxy.https host ''\n"
    "org.gnome.system.proxy.https port 0\n"
    "org.gnome.system.proxy.socks host 'socks.example'\n"
    "org.gnome.system.proxy.socks port 1080\n";

TEST(GsettingsSettings, ModesMapToProxiesAutoConfigOrNothing) {
  SystemProxy manual;
  manual.http = "http://proxy.example:3128";
  manual.all = "socks5://socks.example:1080";
  manual.bypass = {"localhost", "127.0.0.0/8", "it's.example"};
  EXPECT_EQ(linux_desktop::parse_gsettings(kGsettingsManual), manual);

  SystemProxy pac;
  pac.pac = "http://wpad.example/proxy.pac";
  pac.bypass = {};
  EXPECT_EQ(linux_desktop::parse_gsettings(
                "org.gnome.system.proxy autoconfig-url 'http://wpad.example/proxy.pac'\n"
                "org.gnome.system.proxy ignore-hosts @as []\n"
                "org.gnome.system.proxy mode 'auto'\n"),
            pac);
  SystemProxy detect;
  detect.auto_detect = true;
  EXPECT_EQ(linux_desktop::parse_gsettings("org.gnome.system.proxy mode 'auto'\n"), detect);
  EXPECT_EQ(linux_desktop::parse_gsettings("org.gnome.system.proxy mode 'none'\n"
                                           "org.gnome.system.proxy.http host 'p'\n"
                                           "org.gnome.system.proxy.http port 1\n"),
            SystemProxy{});
  EXPECT_EQ(linux_desktop::parse_gsettings("garbage\n\n"), SystemProxy{});
}

// The real tool on its keyfile backend, in a configuration directory of the test's own.
TEST(GsettingsSettings, ReadsWhatTheRealToolPrints) {
  const auto schemas = output_within({"gsettings", "list-schemas"}, 5s);
  if (!schemas || schemas->out.find("org.gnome.system.proxy\n") == std::string::npos)
    GTEST_SKIP() << "gsettings or the org.gnome.system.proxy schema is missing";
  loopback::TempDir dir;
  ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  for (const auto& command : std::vector<std::vector<std::string>>{
           {"gsettings", "set", "org.gnome.system.proxy", "mode", "manual"},
           {"gsettings", "set", "org.gnome.system.proxy.http", "host", "proxy.example"},
           {"gsettings", "set", "org.gnome.system.proxy.http", "port", "3128"},
           {"gsettings", "set", "org.gnome.system.proxy.https", "host", "secure.example"},
           {"gsettings", "set", "org.gnome.system.proxy.https", "port", "3129"},
           {"gsettings", "set", "org.gnome.system.proxy", "ignore-hosts",
            "['localhost', '*.corp.example']"}}) {
    const auto done = output_within(command, 5s);
    ASSERT_TRUE(done.has_value());
    ASSERT_EQ(done->status, 0);
  }
  const auto listed =
      output_within({"gsettings", "list-recursively", "org.gnome.system.proxy"}, 5s);
  ::unsetenv("GSETTINGS_BACKEND");
  ::unsetenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(listed.has_value());
  SystemProxy expected;
  expected.http = "http://proxy.example:3128";
  expected.https = "http://secure.example:3129";
  expected.bypass = {"localhost", "*.corp.example"};
  EXPECT_EQ(linux_desktop::parse_gsettings(listed->out), expected);
}

TEST(OutputWithin, GivesOutputAndStatusOrNothing) {
  const auto printed = output_within({"sh", "-c", "printf 'a\\nb'; exit 3"}, 2s);
  ASSERT_TRUE(printed.has_value());
  EXPECT_EQ(printed->out, "a\nb");
  EXPECT_TRUE(WIFEXITED(printed->status));
  EXPECT_EQ(WEXITSTATUS(printed->status), 3);
  EXPECT_FALSE(output_within({"/nonexistent/command"}, 2s).has_value());
  EXPECT_FALSE(output_within({}, 2s).has_value());
}

TEST(OutputWithin, KillsACommandThatRunsPastTheLimit) {
  const auto start = std::chrono::steady_clock::now();
  // A command left to run would end with a status and its output; one killed at the limit has none.
  EXPECT_FALSE(output_within({"sleep", "600"}, 2s).has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
}

TEST(SettingsCache, ReadsAgainOnlyAfterFiveSeconds) {
  std::atomic<int> reads{0};
  auto now = std::chrono::steady_clock::time_point{} + 100s;
  const auto source = cached(
      [&] {
        SystemProxy s;
        s.http = fmt::format("http://p{}:1", ++reads);
        return s;
      },
      [&] { return now; });
  EXPECT_EQ(source().http, "http://p1:1");
  now += 4999ms;
  EXPECT_EQ(source().http, "http://p1:1");
  now += 1ms;
  EXPECT_EQ(source().http, "http://p2:1");
  EXPECT_EQ(reads.load(), 2);
}

transport::tcp::Routes routes_now(const SystemProxyResolver& resolver, const api_core::url::Url& url) {
  api_runtime::Runtime runtime(1);
  return *runtime.block_on(resolve_for_request(resolver, url));
}

TEST(SystemRoutes, LoopbackBypassesAndTheSettingsDecideTheRest) {
  SystemProxy s;
  s.http = "http://proxy.example:3128";
  s.bypass = {"skip.example"};
  const auto resolver = SystemProxyResolver::with_source([s] { return s; });
  EXPECT_EQ(texts(routes_now(*resolver, url_of("http://127.0.0.1:9/"))), Texts{"DIRECT"});
  EXPECT_EQ(texts(routes_now(*resolver, url_of("http://skip.example/"))), Texts{"DIRECT"});
  EXPECT_EQ(texts(routes_now(*resolver, url_of("http://api.example/"))),
            Texts{"http://proxy.example:3128"});
  const auto throwing = SystemProxyResolver::with_source(
      []() -> SystemProxy { throw std::runtime_error("no settings"); });
  EXPECT_EQ(throwing->settings(), SystemProxy{});
}


// --- proxy auto-config --------------------------------------------------------------------------

// Serves `body` for every request with `status`, counting the fetches.
struct PacServer {
  std::atomic<int> fetches = 0;
  std::string status = "200 OK";
  std::string body;
  loopback::ScriptedServer server{[this](loopback::Peer& peer, int) {
    while (auto request = peer.read_request()) {
      ++fetches;
      peer.send(fmt::format("HTTP/1.1 {}\r\nContent-Length: {}\r\n\r\n{}", status, body.size(), body));
    }
  }};
};

std::shared_ptr<SystemProxyResolver> pac_resolver(std::string pac, bool auto_detect = false) {
  SystemProxy s;
  s.http = "http://manual.example:3128";
  s.pac = std::move(pac);
  s.auto_detect = auto_detect;
  return SystemProxyResolver::with_source([s] { return s; });
}

transport::tcp::Routes routes_at(const SystemProxyResolver& resolver, std::string_view url,
                                 const std::shared_ptr<api_runtime::TestClock>& clock) {
  api_runtime::Runtime runtime(1);
  return *runtime.block_on(resolve_for_request(resolver, url_of(url)), api_runtime::CLOCK.bind(clock));
}

TEST(PacResolution, AnswersComeFromTheFileAndAreKeptPerSchemeHostAndPort) {
  PacServer pac;
  pac.body = "function FindProxyForURL(url, host) {"
             "  if (host === 'direct.example') return 'DIRECT';"
             "  return url.indexOf('/first') >= 0 ? 'PROXY first.example:1' : 'PROXY other.example:2'; }";
  const auto resolver = pac_resolver(pac.server.url("/proxy.pac"));
  const auto clock = std::make_shared<api_runtime::TestClock>();
  EXPECT_EQ(texts(routes_at(*resolver, "http://api.example/first", clock)), Texts{"http://first.example:1"});
  // Same scheme, host and port: the first answer, not a new evaluation.
  EXPECT_EQ(texts(routes_at(*resolver, "http://api.example/second", clock)), Texts{"http://first.example:1"});
  EXPECT_EQ(texts(routes_at(*resolver, "http://api.example:8080/second", clock)), Texts{"http://other.example:2"});
  // DIRECT wins over the manual proxy; loopback is direct whatever the file says.
  EXPECT_EQ(texts(routes_at(*resolver, "http://direct.example/", clock)), Texts{"DIRECT"});
  EXPECT_EQ(texts(routes_at(*resolver, "http://127.0.0.1:9/first", clock)), Texts{"DIRECT"});
  EXPECT_EQ(pac.fetches.load(), 1);
  clock->advance(301s);
  EXPECT_EQ(texts(routes_at(*resolver, "http://api.example/second", clock)), Texts{"http://other.example:2"});
  EXPECT_EQ(pac.fetches.load(), 2);
}

TEST(PacResolution, AFileThatCannotBeUsedFallsToTheManualProxiesAndIsRetriedAfter30Seconds) {
  struct Case {
    const char* what;
    std::string status;
    std::string body;
  };
  const Case cases[] = {
      {"404", "404 Not Found", "function FindProxyForURL() { return 'DIRECT'; }"},
      {"over 1 MiB", "200 OK", "function FindProxyForURL() { return 'DIRECT'; }//" + std::string(1048576, 'x')},
      {"not UTF-8", "200 OK", "function FindProxyForURL() { return 'DIRECT'; } // \xff"},
      {"throws", "200 OK", "function FindProxyForURL() { throw new Error('no'); }"},
      {"no function", "200 OK", "var x = 1;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PacServer pac;
    pac.status = c.status;
    pac.body = c.body;
    const auto resolver = pac_resolver(pac.server.url("/proxy.pac"));
    const auto clock = std::make_shared<api_runtime::TestClock>();
    EXPECT_EQ(texts(routes_at(*resolver, "http://api.example/", clock)), Texts{"http://manual.example:3128"});
    EXPECT_EQ(texts(routes_at(*resolver, "http://api.example/", clock)), Texts{"http://manual.example:3128"});
    EXPECT_EQ(pac.fetches.load(), 1);
    clock->advance(c.status == "200 OK" && std::string_view(c.what) != "over 1 MiB" &&
                           std::string_view(c.what) != "not UTF-8"
                       ? 301s
                       : 30s);
    EXPECT_EQ(texts(routes_at(*resolver, "http://api.example/", clock)), Texts{"http://manual.example:3128"});
    EXPECT_EQ(pac.fetches.load(), 2);
  }
}

TEST(PacResolution, FileUrlsReadLocalFilesOnlyAndWpadComesFirstWhenAutoDetectIsOn) {
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("quenlade-pac-{}", ::getpid());
  std::filesystem::create_directories(dir);
  const auto file = dir / "proxy.pac";
  std::ofstream(file) << "function FindProxyForURL() { return 'PROXY file.example:7'; }";
  const auto clock = std::make_shared<api_runtime::TestClock>();
  EXPECT_EQ(texts(routes_at(*pac_resolver("file://" + file.string()), "http://api.example/", clock)),
            Texts{"http://file.example:7"});
  EXPECT_EQ(texts(routes_at(*pac_resolver("file://elsewhere" + file.string()), "http://api.example/", clock)),
            Texts{"http://manual.example:3128"});
  // Files that cannot be used fall to the manual proxies as a failed fetch over HTTP does.
  std::ofstream(dir / "big.pac") << "function FindProxyForURL() { return 'DIRECT'; }//" << std::string(1048576, 'x');
  std::ofstream(dir / "latin1.pac") << "function FindProxyForURL() { return 'DIRECT'; } // \xff";
  std::ofstream(dir / "limit.pac") << "function FindProxyForURL() { return 'PROXY limit.example:8'; }//"
                                   << std::string(1048576 - 64, 'x');
  for (const char* name : {"missing.pac", "big.pac", "latin1.pac"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(texts(routes_at(*pac_resolver("file://" + (dir / name).string()), "http://api.example/", clock)),
              Texts{"http://manual.example:3128"});
  }
  EXPECT_EQ(texts(routes_at(*pac_resolver("file://localhost" + (dir / "limit.pac").string()), "http://api.example/", clock)),
            Texts{"http://limit.example:8"});
  // No host "wpad" answers here: the WPAD candidate fails and the PAC URL is used in the same
  // resolution.
  EXPECT_EQ(texts(routes_at(*pac_resolver("file://" + file.string(), true), "http://api.example/", clock)),
            Texts{"http://file.example:7"});
  std::filesystem::remove_all(dir);
}

TEST(PacResolution, PacUrlDropsCredentialsAndTheSecurePartsOfSecureUrls) {
  EXPECT_EQ(pac_url(url_of("https://u:p@api.example:8443/a/b?q=1#f")), "https://api.example:8443/");
  EXPECT_EQ(pac_url(url_of("http://u:p@api.example/a/b?q=1#f")), "http://api.example/a/b?q=1#f");
  SystemDns dns;
  EXPECT_EQ(dns.resolve("127.0.0.1"), "127.0.0.1");
  EXPECT_FALSE(dns.resolve("no-such-host.invalid"));
  EXPECT_FALSE(dns.my_ip_address().empty());
}

}  // namespace
}  // namespace api_engine::system_proxy
