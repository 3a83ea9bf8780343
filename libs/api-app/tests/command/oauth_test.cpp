// OAuth tokens end to end: the token cache renewing a stored token before a send, and the five
// grants of oauth_get_token, against a python3 token and device endpoint started on a loopback
// port it picks, with a browser stand-in that follows the authorization URL to the listener.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api_app/commands/environments.hpp"
#include "api_app/commands/oauth.hpp"
#include "api_engine/timeline.hpp"
#include "api_runtime/time.hpp"
#include "store_app.hpp"

// posix_spawn takes the child's environment as an argument, and this is the process's own. It is
// declared outside the namespaces because it has to name the C library's global variable.
extern char** environ;

namespace api_app::commands::oauth {
namespace QUENLADE_FILE_ID {

using api_core::model::auth::AuthConfig;
using api_core::time::OffsetDateTime;
using api_core::uuid::Uuid;
using command_test::StoreApp;
using command_test::wire;
using nlohmann::json;

constexpr const char* kPython = "/usr/bin/python3";
// The keys for the access token, the refresh token and the metadata are all made from this id.
// Tests that call obtain or store_token several times therefore work on the same three secrets.
const Uuid kId = *Uuid::parse("7b1e2f3a-4c5d-4e6f-8a9b-0c1d2e3f4a5b");

// --- the token and device endpoint -------------------------------------------------------------

// Answers POSTs from a table of paths, each with a list of answers taken in turn (the last one
// repeats), and logs every request as one JSON line: path, Authorization header, form pairs in
// order, and the time it came in.
constexpr std::string_view kStub = R"(import json, sys, time, os, urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
routes = json.load(open(sys.argv[1]))
log_path, port_path = sys.argv[2], sys.argv[3]
class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        with open(log_path, "a") as log:
            log.write(json.dumps({"path": self.path, "at": time.monotonic(),
                                  "authorization": self.headers.get("Authorization"),
                                  "form": urllib.parse.parse_qsl(body, keep_blank_values=True)})
                      + "\n")
        answers = routes.get(self.path) or [[404, {"error": "not_found"}]]
        status, reply = answers.pop(0) if len(answers) > 1 else answers[0]
        data = json.dumps(reply).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(port_path + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_path + ".tmp", port_path)
server.serve_forever()
)";

// A file that does not exist gives an empty string and no error. TokenServer::requests relies on
// this, since the log is not there until the first request.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs the stub as a child process and talks to it through files in dir: the script, the answers,
// the request log and the port. Tests declare it after their StoreApp, so it is destroyed first
// and the child is gone before the directory's owner is.
class TokenServer {
 public:
  // `routes`: {path: [[status, body], ...]}.
  TokenServer(const std::filesystem::path& dir, const json& routes) : dir_(dir) {
    // Leaves port_ at 0 without an error. SKIP_WITHOUT checks for python3 itself and skips the
    // test before anything uses the server.
    if (!std::filesystem::exists(kPython)) return;
    // Each stream is a temporary that closes at the end of its statement, so both files are
    // complete before the child reads them.
    std::ofstream(dir_ / "stub.py") << kStub;
    std::ofstream(dir_ / "routes.json") << routes.dump();
    // Named strings, because argv below holds pointers into them and they have to live until
    // posix_spawn has returned.
    const std::string script = (dir_ / "stub.py").string(), table = (dir_ / "routes.json").string(),
                      log = (dir_ / "requests.log").string(), port = (dir_ / "port").string();
    char* argv[] = {const_cast<char*>(kPython), const_cast<char*>(script.c_str()),
                    const_cast<char*>(table.c_str()), const_cast<char*>(log.c_str()),
                    const_cast<char*>(port.c_str()), nullptr};
    // posix_spawn returns an error number, and on failure pid_ is set back to 0, meaning no child.
    // The wait below then ends at once and the destructor has nothing to stop.
    if (::posix_spawn(&pid_, kPython, nullptr, nullptr, argv, environ) != 0) pid_ = 0;
    // Bounded: the stub writes its port once it listens.
    for (int i = 0; i < 1000 && pid_ != 0 && !std::filesystem::exists(dir_ / "port"); ++i) {
      // At most 1000 rounds of 10 ms, so about ten seconds before the start counts as failed.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The stub writes the number to another name and renames the file once it is complete. As soon
    // as the file exists it holds the full port, so stoi never sees an empty or half-written one.
    if (std::filesystem::exists(dir_ / "port")) port_ = std::stoi(slurp(dir_ / "port"));
  }
  ~TokenServer() {
    // The check matters beyond saving a call: kill with pid 0 would signal the test's whole
    // process group, the test itself included.
    if (pid_ != 0) {
      ::kill(pid_, SIGTERM);
      // Waiting after the signal collects the child, so it does not stay behind as a zombie and no
      // longer writes to the directory.
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  // A copy would hold the same pid, and both destructors would signal and wait for one child.
  TokenServer(const TokenServer&) = delete;
  TokenServer& operator=(const TokenServer&) = delete;

  // Says that a port was read at the start; it does not look whether the child is still alive.
  bool running() const { return port_ != 0; }
  std::string url(std::string_view path) const {
    return fmt::format("http://127.0.0.1:{}{}", port_, path);
  }
  // Reads the whole log again on each call, so the count grows over a test and never resets. The
  // stub closes the log before it sends its answer, so a request the client has an answer to is
  // already in the list.
  std::vector<json> requests() const {
    std::vector<json> out;
    std::istringstream lines(slurp(dir_ / "requests.log"));
    for (std::string line; std::getline(lines, line);) out.push_back(json::parse(line));
    return out;
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = 0;
  int port_ = 0;
};

// Has to stand directly in a test body, because both macros return from the function around them.
// A machine without python3 skips the test, while a stub that did not come up fails it. It expands
// to several statements, so it cannot be the body of an if without braces.
#define SKIP_WITHOUT(server)                                                        \
  if (!std::filesystem::exists(kPython)) GTEST_SKIP() << "python3 is not installed"; \
  ASSERT_TRUE((server).running())

// --- the browser --------------------------------------------------------------------------------

std::string percent_decoded(std::string_view text) {
  // Decodes form style, where a plus is a space. What follows a percent sign is expected to be two
  // hex digits.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits have to lie inside the text: "%41" passes with i = 0, since 2 < 3, while a
    // cut-off "%4" at the end is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i] == '+' ? ' ' : text[i]);
    }
  }
  return out;
}

// An address that does not parse or has no query gives an empty map, so callers test with
// contains() or let at() throw. Of a repeated name the last value stays. The text is split before
// it is decoded, so an encoded & or = remains part of its value.
std::map<std::string, std::string> query_of(const std::string& address) {
  std::map<std::string, std::string> out;
  auto url = api_core::url::Url::parse(address);
  if (!url || !url->query()) return out;
  std::istringstream pairs(*url->query());
  for (std::string pair; std::getline(pairs, pair, '&');) {
    const auto eq = pair.find('=');
    // Without an equals sign find gives npos, and substr(0, npos) is the whole pair: "flag"
    // becomes a name with an empty value.
    out[percent_decoded(pair.substr(0, eq))] =
        eq == std::string::npos ? "" : percent_decoded(pair.substr(eq + 1));
  }
  return out;
}

// Sends `bytes` to 127.0.0.1:`port`, half-closes, and answers everything the peer wrote back.
std::string exchange(std::uint16_t port, const std::string& bytes) {
  // A failed connection gives an empty reply, the same as a listener that closed without a page.
  // The half-close matters for requests without a line end: it is how the listener learns that no
  // more is coming.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a peer that has
      // already closed into an error return. Without it SIGPIPE would end the test process, for
      // instance when the listener gives up on an endless line.
      const auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    char buffer[4096];
    // recv gives 0 once the peer has closed and a negative value on an error. Both end the loop,
    // and what arrived before is kept.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, n);
  }
  ::close(fd);
  return reply;
}

// The user's browser: records every address it is asked to open and, when it has a request to
// make of an authorization address, goes to the redirect_uri it names on a thread of its own
// (as a browser would, after the opener returned) and keeps the page it got.
class Browser final : public UrlOpener {
 public:
  // From the redirect URI's path and query and the state: the bytes sent to the listener.
  using Request = std::function<std::string(const std::string& redirect, const std::string& state)>;
  explicit Browser(Request request = nullptr) : request_(std::move(request)) {}
  // Joining here is required: the threads use this object's mutex and page list, and destroying a
  // std::thread that was not joined ends the program.
  ~Browser() override { finish(); }

  // Runs with the mutex held from start to end, the call to request_ included. A request function
  // must therefore not ask this browser for opened() or pages(), which would lock the mutex a
  // second time.
  bool open(std::string target) const override {
    std::lock_guard lock(mutex_);
    opened_.push_back(target);
    // Without a request function the browser only records the address and reports success. This is
    // the user who never returns, and also the browser of the device grant, which needs no
    // redirect.
    if (!request_) return true;
    const auto query = query_of(target);
    // An address without redirect_uri falls back to the loopback root, which leads to port 80
    // below. Only an unparsable redirect_uri makes the opener report failure.
    const auto redirect = api_core::url::Url::parse(query.contains("redirect_uri")
                                                        ? query.at("redirect_uri")
                                                        : std::string("http://127.0.0.1/"));
    if (!redirect) return false;
    std::string target_path = redirect->path();
    if (redirect->query()) target_path += "?" + *redirect->query();
    const std::string bytes = request_(target_path, query.contains("state") ? query.at("state") : "");
    const std::uint16_t port = redirect->port_or_default().value_or(80);
    // Port and bytes are copied into the thread because open returns before they are used. The
    // exchange runs without the lock, which is taken only to store the page, so a slow listener
    // does not block opened().
    threads_.emplace_back([this, port, bytes] {
      std::string page = exchange(port, bytes);
      std::lock_guard lock(mutex_);
      pages_.push_back(std::move(page));
    });
    return true;
  }
  void finish() const {
    std::vector<std::thread> threads;
    {
      // The threads are taken out under the lock but joined outside it. Each one needs the same
      // mutex to store its page, so joining while holding it would never end. A second call finds
      // an empty list and returns.
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  // Waits for all exchanges first, so the list is complete when it is read. An empty string stands
  // for a visit that got no page, which is why the tests compare the content and not only the
  // count.
  std::vector<std::string> pages() const {
    finish();
    std::lock_guard lock(mutex_);
    return pages_;
  }

 private:
  Request request_;
  // This and the members below are mutable because open is const in the interface and still has to
  // record what happened.
  mutable std::mutex mutex_;
  mutable std::vector<std::string> opened_;
  mutable std::vector<std::string> pages_;
  mutable std::vector<std::thread> threads_;
};

// The whole reply is compared byte for byte, headers included. The listener sends this same page
// for a redirect it then refuses, so getting it does not mean that the sign-in succeeded.
std::string signed_in_page() {
  const std::string body =
      "The sign-in finished. You can close this window and go back to Quenlade.";
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: {}\r\nConnection: "
      "close\r\n\r\n{}",
      body.size(), body);
}

Browser::Request coming_back(std::string code = "the-code") {
  return [code](const std::string& redirect, const std::string& state) {
    // A redirect URI may have a query of its own: "/cb?x=1" continues with "&code=", while
    // "/callback" needs "?code=".
    const char* glue = redirect.find('?') == std::string::npos ? "?" : "&";
    return fmt::format("GET {}{}code={}&state={} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", redirect,
                       glue, code, state);
  };
}

// --- helpers --------------------------------------------------------------------------------------

AuthConfig oauth2(api_core::model::auth::OAuthGrant grant, std::string token = "",
                  std::string scope = "read") {
  // The secret is set for every grant, so a test can also check that it is not sent. For client
  // credentials and password the requests carry a Basic header; for refresh and code they carry
  // the id in the form and no secret.
  AuthConfig::OAuth2 config;
  config.grant = std::move(grant);
  config.client_id = "app";
  config.client_secret = "s3cret";
  config.scope = std::move(scope);
  config.token = std::move(token);
  return config;
}

std::string reference() { return token_reference(kId); }

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  // The port field stays 0, which lets the kernel choose. getsockname then reads the choice back,
  // and it has to be asked before the socket is closed.
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at);
  socklen_t size = sizeof at;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
  ::close(fd);
  return ntohs(at.sin_port);
}

using Obtained = std::expected<GrantOutcome, error::CommandError>;

// Blocks until the grant has ended and returns a refusal as a value. GrantTimes lets a test
// shorten the waits; with the default it runs with the normal ones.
Obtained obtain(StoreApp& s, AuthConfig auth, GrantTimes times = {}) {
  return s.wait(obtain_token(*s.app, kId, std::move(auth), times));
}

// The form of a logged request as (name, value) pairs.
std::vector<std::pair<std::string, std::string>> form_of(const json& request) {
  // Keeps order and repeated names, unlike the map of query_of, so a comparison also fixes the
  // sequence in which the form was written.
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& pair : request.at("form")) out.emplace_back(pair.at(0), pair.at(1));
  return out;
}
std::string field(const json& request, std::string_view name) {
  for (const auto& [n, v] : form_of(request))
    if (n == name) return v;
  // A marker instead of an empty string, because the stub keeps empty values and the two cases
  // have to stay apart.
  return "<none>";
}

// Stores a token whose lifetime ends `seconds_left` from now (none: no lifetime).
void store_token(StoreApp& s, std::optional<std::int64_t> seconds_left,
                 std::optional<std::string> refresh, std::optional<std::string> client) {
  // The metadata starts with nulls, and null means unknown: without seconds_left the token has no
  // known end, without client it belongs to no known configuration.
  json meta{{"expires_at", nullptr}, {"scope", nullptr}, {"client", nullptr}};
  if (seconds_left) {
    // Times are nanoseconds since 1970: 29 seconds left is now plus 29,000,000,000. A negative
    // number gives a token that has already expired.
    meta["expires_at"] = OffsetDateTime::now_utc().unix_nanos() + *seconds_left * 1'000'000'000;
  }
  if (client) meta["client"] = *client;
  ASSERT_TRUE(s.secrets->set(token_key(kId), "old-access"));
  // Without a refresh argument the key is left alone and not cleared. A token from an earlier step
  // would stay, so a test that needs none has to remove it itself.
  if (refresh) { ASSERT_TRUE(s.secrets->set(refresh_key(kId), *refresh)); }
  ASSERT_TRUE(s.secrets->set(meta_key(kId), meta.dump()));
}

// Runs the renewal inside a recorder, as a send does, and answers the recorded timeline.
api_core::http::timeline::Timeline renew(StoreApp& s, AuthConfig auth) {
  // The recorder is bound as CURRENT for the span of this one task, which is how the renewal finds
  // it. The check below only says that the task ran to its end; a refused renewal shows up as a
  // failed phase in the timeline.
  auto recorder = std::make_shared<api_engine::timeline::Recorder>();
  auto ran = command_test::runtime().block_on(api_runtime::scoped(
      api_engine::timeline::CURRENT.bind(recorder), refresh_stored_token(*s.app, std::move(auth))));
  EXPECT_TRUE(ran.has_value()) << "the renewal's task ended without finishing";
  return recorder->timeline();
}

std::vector<std::pair<api_core::http::timeline::PhaseKind, bool>> phases(
    const api_core::http::timeline::Timeline& timeline) {
  std::vector<std::pair<api_core::http::timeline::PhaseKind, bool>> out;
  // The recorder fills gaps with "other" phases; they say nothing here.
  for (const auto& p : timeline.phases) {
    if (p.kind != api_core::http::timeline::PhaseKind::other) out.emplace_back(p.kind, p.failed);
  }
  return out;
}

// Has neither a refresh token nor a scope, so tests using it also show what is kept when the
// answer leaves these out.
const json kRefreshed{{"access_token", "new-access"}, {"expires_in", 3600}};

// --- the token cache ------------------------------------------------------------------------------

TEST(TokenCache, RenewsOnlyWithinThirtySecondsOfExpiryAndForItsOwnConfiguration) {
  StoreApp s;
  TokenServer server(s.dir, {{"/token", {{200, kRefreshed}}}});
  SKIP_WITHOUT(server);
  // The authorization endpoint plays no part in a renewal. Only the token endpoint is asked,
  // without a browser.
  const auto grant = api_core::model::auth::Code{"https://a.test/auth", server.url("/token"),
                                                 "http://127.0.0.1/cb"};
  // The stored metadata names its configuration as token endpoint, client id and scope, joined by
  // "|". If one of the three differs, the token belongs to another configuration and must not be
  // renewed with this one.
  const std::string own = fmt::format("{}|app|read", server.url("/token"));
  struct Case {
    const char* what;
    std::string token;
    std::optional<std::int64_t> seconds_left;
    std::optional<std::string> client;
    bool renewed;
  };
  // A renewal needs three things: under 30 seconds left, a stored configuration that is equal or
  // unknown, and a token field that is the reference and nothing else. Spaces inside the braces
  // are accepted, but a single space after them makes it ordinary text.
  const Case cases[] = {
      {"29 s left", reference(), 29, own, true},
      {"31 s left", reference(), 31, own, false},
      {"already expired", reference(), -60, own, true},
      {"no lifetime", reference(), std::nullopt, own, false},
      {"no client stored", reference(), 5, std::nullopt, true},
      {"another token endpoint", reference(), -60, "https://b.test/token|app|read", false},
      {"another client id", reference(), -60, fmt::format("{}|other|read", server.url("/token")),
       false},
      {"another scope", reference(), -60, fmt::format("{}|app|write", server.url("/token")), false},
      {"a literal token", "old-access", -60, own, false},
      {"text after the reference", reference() + " ", -60, own, false},
      {"spaces inside the braces", "{{  oauth:" + kId.to_string() + " }}", -60, own, true},
  };
  // Counts the renewals expected so far, since the server's log runs on across the cases.
  std::size_t requests = 0;
  for (const Case& c : cases) {
    ASSERT_TRUE(s.secrets->remove(refresh_key(kId)));
    store_token(s, c.seconds_left, "stored-refresh", c.client);
    const auto timeline = renew(s, oauth2(grant, c.token));
    const auto seen = server.requests();
    if (c.renewed) {
      ASSERT_EQ(seen.size(), requests + 1) << c.what;
      // The scope is not repeated in a refresh request although the configuration has one, and the
      // client shows its id in the form without its secret.
      EXPECT_EQ(form_of(seen.back()), (std::vector<std::pair<std::string, std::string>>{
                                          {"grant_type", "refresh_token"},
                                          {"refresh_token", "stored-refresh"},
                                          {"client_id", "app"}}))
          << c.what;
      EXPECT_EQ(s.secrets->value(token_key(kId)), "new-access") << c.what;
      // The answer carried no refresh token: the one stored stays.
      EXPECT_EQ(s.secrets->value(refresh_key(kId)), "stored-refresh") << c.what;
      const auto meta = read_metadata(*s.secrets->value(meta_key(kId)));
      ASSERT_TRUE(meta && meta->expires_at) << c.what;
      // 3500 seconds in nanoseconds: the answer gave 3600, and the hundred seconds between are
      // slack for a slow machine.
      EXPECT_GT(*meta->expires_at, OffsetDateTime::now_utc().unix_nanos() + 3500'000'000'000);
      // Holds for the case without a stored client as well: the first renewal records which
      // configuration the token belongs to.
      EXPECT_EQ(meta->client, own);
      EXPECT_EQ(phases(timeline), (decltype(phases(timeline)){
                                      {api_core::http::timeline::PhaseKind::oauth_token, false}}));
      ++requests;
    } else {
      EXPECT_EQ(seen.size(), requests) << c.what;
      EXPECT_EQ(s.secrets->value(token_key(kId)), "old-access") << c.what;
      EXPECT_TRUE(phases(timeline).empty()) << c.what;
    }
  }
}

TEST(TokenCache, WithoutARefreshTokenOnlyClientCredentialsAreAskedAgain) {
  StoreApp s;
  TokenServer server(s.dir, {{"/token", {{200, kRefreshed}}}});
  SKIP_WITHOUT(server);
  const std::string endpoint = server.url("/token");
  // Password and code grants need the user again: nothing is asked and no phase opened.
  for (const auto& grant : std::vector<api_core::model::auth::OAuthGrant>{
           api_core::model::auth::Password{endpoint, "u", "p"},
           api_core::model::auth::Code{"https://a.test/auth", endpoint, "http://127.0.0.1/"},
           api_core::model::auth::Refresh{endpoint, ""}}) {
    // Expired one second ago, so only the missing refresh token can be the reason that nothing is
    // asked. The empty token in the Refresh grant counts as missing too.
    store_token(s, -1, std::nullopt, std::nullopt);
    EXPECT_TRUE(phases(renew(s, oauth2(grant, reference()))).empty());
  }
  EXPECT_TRUE(server.requests().empty());

  // A refresh grant's own refresh token stands in for a stored one.
  store_token(s, -1, std::nullopt, std::nullopt);
  renew(s, oauth2(api_core::model::auth::Refresh{endpoint, "configured-refresh"}, reference()));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(field(server.requests().back(), "refresh_token"), "configured-refresh");

  store_token(s, -1, std::nullopt, std::nullopt);
  // Clears whatever the renewal before may have left, so that client credentials is the only way
  // to a new token here.
  ASSERT_TRUE(s.secrets->remove(refresh_key(kId)));
  renew(s, oauth2(api_core::model::auth::ClientCredentials{endpoint}, reference()));
  ASSERT_EQ(server.requests().size(), 2u);
  const json asked = server.requests().back();
  // The client is shown in the Authorization header, so the form has no client_id. Unlike a
  // refresh, this request asks for the scope again.
  EXPECT_EQ(form_of(asked), (std::vector<std::pair<std::string, std::string>>{
                                {"grant_type", "client_credentials"}, {"scope", "read"}}));
  EXPECT_EQ(asked.at("authorization"), "Basic YXBwOnMzY3JldA==");
  EXPECT_EQ(s.secrets->value(token_key(kId)), "new-access");
}

TEST(TokenCache, ARefusedRenewalShowsAsAFailedPhaseAndKeepsTheStoredToken) {
  StoreApp s;
  TokenServer server(s.dir, {{"/token", {{400, {{"error", "invalid_grant"}}}}}});
  SKIP_WITHOUT(server);
  const auto grant = api_core::model::auth::ClientCredentials{server.url("/token")};
  store_token(s, 10, "stored-refresh", std::nullopt);
  // Kept to compare the metadata as text afterwards: a refusal must change neither the token nor
  // its recorded end.
  const auto before = s.secrets->value(meta_key(kId));
  const auto timeline = renew(s, oauth2(grant, reference()));
  EXPECT_EQ(phases(timeline), (decltype(phases(timeline)){
                                  {api_core::http::timeline::PhaseKind::oauth_token, true}}));
  // One request and no more: the refusal is not followed by a second attempt of another kind.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(s.secrets->value(token_key(kId)), "old-access");
  EXPECT_EQ(s.secrets->value(meta_key(kId)), before);

  // Unreadable metadata and an unparsable endpoint end it quietly.
  ASSERT_TRUE(s.secrets->set(meta_key(kId), "{"));
  // No phase at all, in contrast to the refusal above. The timeline shows a token phase only when
  // there was something to ask. The last line confirms it, with the server still at one request.
  EXPECT_TRUE(phases(renew(s, oauth2(grant, reference()))).empty());
  store_token(s, 10, "stored-refresh", std::nullopt);
  EXPECT_TRUE(phases(renew(
                  s, oauth2(api_core::model::auth::ClientCredentials{"not a url"}, reference())))
                  .empty());
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(TokenCache, ASendRenewsTheTokenBeforeItsRequestGoesOut) {
  StoreApp s;
  TokenServer server(s.dir, {{"/token", {{200, kRefreshed}}},
                             {"/api", {{200, {{"ok", true}}}}}});
  SKIP_WITHOUT(server);
  store_token(s, 5, "stored-refresh", std::nullopt);
  // A send finds the token through a variable in the Globals environment, so the reference has to
  // be linked. store_token writes only the secrets.
  ASSERT_TRUE(s.wait(link_token(*s.app, kId)));
  const json auth{{"type", "oauth2"},
                  {"grant", {{"kind", "client_credentials"}, {"token_endpoint", server.url("/token")}}},
                  {"client_id", "app"},
                  {"token", reference()}};
  const json request{{"name", "n"}, {"method", "POST"}, {"url", server.url("/api")}};
  const json sent = s.ok("send", {{"request", request},
                                  {"auth", auth},
                                  {"send_id", Uuid::new_v4().to_string()}});
  ASSERT_EQ(sent["outcome"], "response") << sent.dump();
  // The log is in order of arrival. /token standing before /api is the point of the test: the
  // renewal is not merely started but finished before the request goes out.
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].at("path"), "/token");
  EXPECT_EQ(seen[1].at("path"), "/api");
  EXPECT_EQ(s.secrets->value(token_key(kId)), "new-access");
}

// --- the single-request grants ------------------------------------------------------------------

TEST(OAuthGrants, ClientCredentialsPasswordAndRefreshStoreTheTokenAndLinkItOnce) {
  StoreApp s;
  // The scope granted, "read write", differs from the "read" asked for. The outcome reports the
  // granted one, while the stored configuration keeps the one asked for, or the next comparison
  // with the configuration would fail.
  const json full{{"access_token", "granted"}, {"refresh_token", "next-refresh"},
                  {"expires_in", 120}, {"scope", "read write"}};
  TokenServer server(s.dir, {{"/token", {{200, full}}}});
  SKIP_WITHOUT(server);
  const std::string endpoint = server.url("/token");
  using Form = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    api_core::model::auth::OAuthGrant grant;
    Form form;
    json authorization;
  };
  const Case cases[] = {
      {api_core::model::auth::ClientCredentials{endpoint},
       {{"grant_type", "client_credentials"}, {"scope", "read"}},
       "Basic YXBwOnMzY3JldA=="},
      {api_core::model::auth::Password{endpoint, "ann", "pa ss"},
       {{"grant_type", "password"}, {"username", "ann"}, {"password", "pa ss"}, {"scope", "read"}},
       "Basic YXBwOnMzY3JldA=="},
      // A public client: the id in the form, the secret never sent.
      {api_core::model::auth::Refresh{endpoint, "given-refresh"},
       {{"grant_type", "refresh_token"}, {"refresh_token", "given-refresh"}, {"client_id", "app"}},
       nullptr},
  };
  for (const Case& c : cases) {
    // Taken before the request, so before plus 120 seconds is a lower bound for the stored end
    // however long the exchange takes.
    const auto before = OffsetDateTime::now_utc().unix_nanos();
    const Obtained got = obtain(s, oauth2(c.grant));
    ASSERT_TRUE(got.has_value()) << got.error().wire();
    EXPECT_EQ(got->token_reference, "{{oauth:" + kId.to_string() + "}}");
    EXPECT_EQ(got->scope, "read write");
    ASSERT_TRUE(got->expires_at.has_value());
    EXPECT_EQ(got->device_user_code, std::nullopt);
    EXPECT_EQ(form_of(server.requests().back()), c.form);
    EXPECT_EQ(server.requests().back().at("authorization"), c.authorization);

    EXPECT_EQ(s.secrets->value(token_key(kId)), "granted");
    EXPECT_EQ(s.secrets->value(refresh_key(kId)), "next-refresh");
    const auto meta = read_metadata(*s.secrets->value(meta_key(kId)));
    ASSERT_TRUE(meta && meta->expires_at);
    EXPECT_GE(*meta->expires_at, before + 120'000'000'000);
    // Compared in whole seconds, since the outcome is a formatted date and the metadata a number
    // of nanoseconds.
    EXPECT_EQ(OffsetDateTime::parse_rfc3339(*got->expires_at)->unix_nanos() / 1'000'000'000,
              *meta->expires_at / 1'000'000'000);
    EXPECT_EQ(meta->client, fmt::format("{}|app|read", endpoint));
  }
  // Three grants for one configuration: one variable in the Globals environment.
  const json globals = s.ok("environment_globals");
  ASSERT_EQ(globals["variables"].size(), 1u);
  EXPECT_EQ(globals["variables"][0]["name"], "oauth:" + kId.to_string());
  EXPECT_EQ(globals["variables"][0]["secret"], true);
}

TEST(OAuthGrants, TokensGotAndClearedAtOnceEachKeepTheirOwnGlobalsVariable) {
  StoreApp s;
  TokenServer server(s.dir, {{"/token", {{200, {{"access_token", "t"}, {"expires_in", 60}}}}}});
  SKIP_WITHOUT(server);
  // The Globals environment does not exist yet: the first of the calls makes it.
  std::vector<std::pair<std::string, json>> gets;
  std::vector<std::pair<std::string, json>> clears;
  std::set<std::string> names;
  // Eight configurations with different ids share one Globals environment. If two calls each read
  // it, added their variable and wrote it back, one variable would vanish and the sets below would
  // differ.
  for (int i = 0; i < 8; ++i) {
    const std::string id = Uuid::new_v4().to_string();
    gets.emplace_back(
        "oauth_get_token",
        json{
            {"auth_config_id", id},
            {"auth",
             {{"type", "oauth2"},
              {"grant", {{"kind", "client_credentials"}, {"token_endpoint", server.url("/token")}}},
              {"client_id", "app"}}}});
    clears.emplace_back("oauth_clear_token", json{{"auth_config_id", id}});
    names.insert("oauth:" + id);
  }
  // Asks the app afresh on each call, so the same helper serves after the gets and after the
  // clears.
  const auto variable_names = [&s] {
    std::set<std::string> out;
    const json globals = s.ok("environment_globals");
    for (const json& v : globals["variables"]) out.insert(v["name"]);
    return out;
  };
  for (const auto& got : command_test::call_at_once(*s.app, gets)) {
    ASSERT_TRUE(got.has_value()) << got.error().wire();
  }
  EXPECT_EQ(variable_names(), names);
  for (const auto& cleared : command_test::call_at_once(*s.app, clears)) {
    ASSERT_TRUE(cleared.has_value()) << cleared.error().wire();
  }
  EXPECT_EQ(variable_names(), std::set<std::string>{});
}

TEST(OAuthGrants, TheCommandAnswersItsOutcomeAndRefusesOtherAuthentication) {
  StoreApp s;
  // A lifetime that ends after the year 9999.
  TokenServer server(s.dir, {{"/token", {{200, {{"access_token", "t"},
                                                 {"expires_in", 400'000'000'000ull}}}}}});
  SKIP_WITHOUT(server);
  // A secret store that refuses the token fails the command before the Globals are touched.
  s.secrets->fail_sets_after = 0;
  // With fail_sets_after at 0 the first write already fails, and -1 below turns the failures off
  // again. The token was granted, but without a stored value no variable may point to it.
  const Obtained unstored =
      obtain(s, oauth2(api_core::model::auth::ClientCredentials{server.url("/token")}));
  ASSERT_FALSE(unstored.has_value());
  EXPECT_EQ(unstored.error().wire(), wire("storage", "the keychain is locked"));
  EXPECT_TRUE(s.ok("environment_globals")["variables"].empty());
  s.secrets->fail_sets_after = -1;

  const json args{{"auth_config_id", kId.to_string()},
                  {"auth",
                   {{"type", "oauth2"},
                    {"grant", {{"kind", "client_credentials"}, {"token_endpoint", server.url("/token")}}},
                    {"client_id", "app"}}}};
  // Kept unparsed, because the order of the members is checked on the text further down.
  const auto answered = command_test::answer(*s.app, "oauth_get_token", args);
  EXPECT_EQ(command_test::value_of(answered),
            (json{{"token_reference", "{{oauth:" + kId.to_string() + "}}"},
                  {"scope", nullptr},
                  {"expires_at", ""},
                  {"device_user_code", nullptr}}));
  // The caller reads the members in the order the answer declares them.
  EXPECT_EQ(
      command_test::members_in_text(answered),
      (std::vector<std::string>{"token_reference", "scope", "expires_at", "device_user_code"}));
  // 400,000,000,000 seconds are 4 × 10^20 nanoseconds, more than the roughly 9.2 × 10^18 a signed
  // 64-bit number holds. The stored end therefore stops at the maximum instead of wrapping into
  // the past, and the answer gives an empty text for the date.
  EXPECT_EQ(read_metadata(*s.secrets->value(meta_key(kId)))->expires_at,
            std::numeric_limits<std::int64_t>::max());

  EXPECT_EQ(s.fails("oauth_get_token", {{"auth_config_id", kId.to_string()},
                                        {"auth", {{"type", "bearer"}, {"token", "x"}}}}),
            wire("invalid", "The auth configuration is not OAuth 2.0."));
  // Refusals and unusable endpoints are engine failures; nothing is stored for them.
  ASSERT_TRUE(s.secrets->remove(token_key(kId)));
  // The stub answers an unlisted path with 404 and the error "not_found", and that word is what
  // the message repeats. The token was removed just before, so a value found at the end could only
  // come from one of these failures.
  const Obtained refused =
      obtain(s, oauth2(api_core::model::auth::ClientCredentials{server.url("/nowhere")}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().wire(),
            wire("engine", "the authorization server refused: not_found"));
  const Obtained unusable = obtain(s, oauth2(api_core::model::auth::ClientCredentials{"::"}));
  ASSERT_FALSE(unusable.has_value());
  EXPECT_EQ(unusable.error().kind(), error::CommandErrorKind::engine);
  EXPECT_FALSE(s.secrets->value(token_key(kId)).has_value());

}

// --- the authorization code grant ---------------------------------------------------------------

TEST(OAuthGrants, TheCodeGrantComesBackThroughTheLoopbackWithStateAndPkce) {
  StoreApp s;
  TokenServer server(s.dir, {{"/token", {{200, {{"access_token", "coded"}}}}}});
  SKIP_WITHOUT(server);
  // A fixed redirect port has to be free on the machine running the test, so it is looked up and
  // not written down.
  const std::uint16_t fixed = free_port();
  struct Case {
    std::string redirect_uri;
    // The redirect URI sent, with {} for the port the listener took.
    std::string sent;
    bool free_port;
  };
  const Case cases[] = {
      {"http://localhost/callback", "http://localhost:{}/callback", true},
      {fmt::format("http://127.0.0.1:{}/cb?x=1", fixed), fmt::format("http://127.0.0.1:{}/cb?x=1", fixed),
       false},
      // The URL form drops the default port, so the listener takes a free one.
      {"http://127.0.0.1:80/", "http://127.0.0.1:{}/", true},
  };
  for (const Case& c : cases) {
    auto browser = std::make_shared<Browser>(coming_back());
    // Replaced before obtain, which opens the address through the app's opener. Each case has its
    // own browser, so the lists of addresses and pages start empty.
    s.app->opener = browser;
    const Obtained got = obtain(s, oauth2(api_core::model::auth::Code{"https://id.test/authorize?p=1",
                                                                      server.url("/token"),
                                                                      c.redirect_uri}));
    ASSERT_TRUE(got.has_value()) << got.error().wire();
    EXPECT_EQ(got->expires_at, std::nullopt);
    ASSERT_EQ(browser->opened().size(), 1u);
    const auto query = query_of(browser->opened()[0]);
    // The endpoint's own query p=1 stays in front and the parameters are added with "&", not with
    // a second "?".
    EXPECT_TRUE(browser->opened()[0].starts_with("https://id.test/authorize?p=1&response_type=code"));
    const std::string redirect = query.at("redirect_uri");
    if (c.free_port) {
      const auto port = api_core::url::Url::parse(redirect)->port();
      ASSERT_TRUE(port.has_value()) << redirect;
      // The port is known only afterwards, so it is read from the address and put into the
      // pattern. fmt::runtime is needed because the pattern is not a compile-time constant.
      EXPECT_EQ(redirect, fmt::format(fmt::runtime(c.sent), *port));
    } else {
      EXPECT_EQ(redirect, c.sent);
    }
    EXPECT_EQ(query.at("state").size(), 32u);
    EXPECT_EQ(query.at("code_challenge_method"), "S256");
    EXPECT_EQ(query.at("scope"), "read");
    EXPECT_EQ(browser->pages(), std::vector<std::string>{signed_in_page()});

    const json asked = server.requests().back();
    EXPECT_EQ(field(asked, "grant_type"), "authorization_code");
    EXPECT_EQ(field(asked, "code"), "the-code");
    // Has to be the very text sent to the authorization endpoint, chosen port included, because a
    // server compares the two before it gives out a token.
    EXPECT_EQ(field(asked, "redirect_uri"), redirect);
    // Ties the two requests together: the challenge shown first must be the one computed from the
    // verifier shown later.
    EXPECT_EQ(api_engine::oauth::pkce_challenge(field(asked, "code_verifier")),
              query.at("code_challenge"));
    EXPECT_EQ(field(asked, "scope"), "<none>");
    EXPECT_EQ(asked.at("authorization"), nullptr) << "a public client shows no secret";
    EXPECT_EQ(s.secrets->value(token_key(kId)), "coded");
  }
}

TEST(OAuthGrants, TheCodeGrantRefusesRedirectsThatDoNotComeBackCleanly) {
  StoreApp s;
  TokenServer server(s.dir, {{"/token", {{200, {{"access_token", "coded"}}}}}});
  SKIP_WITHOUT(server);
  // A well-formed redirect with a code and only the state wrong, so the refusal can come from
  // nothing else.
  const auto wrong_state = [](const std::string& redirect, const std::string&) {
    return fmt::format("GET {}?code=c&state=forged HTTP/1.1\r\n\r\n", redirect);
  };
  const auto fixed = [](std::string bytes) {
    return [bytes](const std::string&, const std::string&) { return bytes; };
  };
  struct Case {
    const char* what;
    std::string redirect_uri;
    Browser::Request request;
    std::string message;
    bool page;
  };
  // The page column shows how far the listener got: the browser sees the page once a full request
  // line was read, even if its content is refused. "GET /cb?" is 8 characters, so the last case
  // fills the limit of 8192 exactly and fails on its state instead of its length.
  const Case cases[] = {
      {"https", "https://127.0.0.1/cb", coming_back(),
       "redirect_uri is invalid: the loopback redirect is http", false},
      {"another machine", "http://example.com/cb", coming_back(),
       "redirect_uri is invalid: the redirect must land on this machine", false},
      {"unparsable", "http://[::1/cb", coming_back(), "redirect_uri is invalid: ", false},
      {"no CR LF", "http://127.0.0.1/cb", fixed("GET /cb?code=c"),
       "the authorization server refused: the redirect carried no request", false},
      {"one word", "http://127.0.0.1/cb", fixed("GET\r\n\r\n"),
       "the authorization server refused: the redirect carries a state this client did not send",
       true},
      {"another state", "http://127.0.0.1/cb", wrong_state,
       "the authorization server refused: the redirect carries a state this client did not send",
       true},
      {"an error", "http://127.0.0.1/cb",
       fixed("GET /cb?error=access_denied&error_description=no HTTP/1.1\r\n\r\n"),
       "the authorization server refused: access_denied no", true},
      // However long the line, the listener holds at most 8 KiB of it.
      {"an endless line", "http://127.0.0.1/cb", fixed("GET /" + std::string(20'000, 'a')),
       "the authorization server refused: the redirect's request line is longer than 8192 bytes",
       false},
      {"a line of 8 KiB", "http://127.0.0.1/cb",
       fixed("GET /cb?" + std::string(8192 - 8, 'a') + "\r\n"),
       "the authorization server refused: the redirect carries a state this client did not send",
       true},
  };
  for (const Case& c : cases) {
    auto browser = std::make_shared<Browser>(c.request);
    s.app->opener = browser;
    const Obtained got = obtain(
        s, oauth2(api_core::model::auth::Code{"https://id.test/authorize", server.url("/token"),
                                               c.redirect_uri}));
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_EQ(got.error().kind(), error::CommandErrorKind::engine) << c.what;
    // Compares the beginning only, because the unparsable address adds the parser's own words to
    // the message.
    EXPECT_TRUE(got.error().message().starts_with(c.message)) << c.what << ": " << got.error().message();
    const auto pages = browser->pages();
    EXPECT_EQ(!pages.empty() && pages[0] == signed_in_page(), c.page) << c.what;
  }
  // Covers all cases together: without a good redirect no code is exchanged and no token is
  // stored.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(s.secrets->value(token_key(kId)).has_value());
}

TEST(OAuthGrants, TheCodeGrantGivesUpWhenTheBrowserDoesNotComeBack) {
  StoreApp s;
  // This browser opens the address and reports success but never visits the redirect, so only the
  // time limit can end the grant.
  auto browser = std::make_shared<Browser>();
  s.app->opener = browser;
  GrantTimes times;
  // Shortens the wait for the test. The message is a fixed text and says five minutes whatever
  // limit is set.
  times.browser_wait = std::chrono::milliseconds(200);
  const Obtained got = obtain(s,
                              oauth2(api_core::model::auth::Code{"https://id.test/authorize",
                                                                 "https://id.test/token",
                                                                 "http://127.0.0.1/cb"}),
                              times);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().wire(),
            wire("engine",
                 "the authorization server refused: the browser did not come back within five "
                 "minutes"));
  EXPECT_EQ(browser->opened().size(), 1u);

  // An authorization endpoint that is no web address is never handed to the opener.
  browser = std::make_shared<Browser>();
  s.app->opener = browser;
  const Obtained shut = obtain(s,
                               oauth2(api_core::model::auth::Code{"file:///usr/bin/xterm",
                                                                  "https://id.test/token",
                                                                  "http://127.0.0.1/cb"}),
                               times);
  ASSERT_FALSE(shut.has_value());
  EXPECT_TRUE(browser->opened().empty());
}

// --- the device grant -----------------------------------------------------------------------------

TEST(OAuthGrants, TheDeviceGrantPollsThroughPendingAndSlowDown) {
  StoreApp s;
  // The interval is text and not a number, and the address has the older name "verification_url".
  // Both are accepted, but the "3" is not read as three.
  const json device{{"device_code", "dev-1"},
                    {"user_code", "WXYZ-1234"},
                    {"verification_url", "https://id.test/device"},
                    {"interval", "3"}};
  TokenServer server(
      s.dir, {{"/device", {{200, device}}},
              {"/token",
               {{400, {{"error", "authorization_pending"}}},
                {400, {{"error", "slow_down"}}},
                {400, {{"error", "slow_down"}}},
                {200, {{"access_token", "device-token"}, {"expires_in", 60}}}}}});
  SKIP_WITHOUT(server);
  auto browser = std::make_shared<Browser>();
  s.app->opener = browser;
  GrantTimes times;
  // Makes one second of the interval last 20 ms: 5, 10 and 15 units become 100, 200 and 300 ms.
  times.interval_second = std::chrono::milliseconds(20);
  const Obtained got =
      obtain(s, oauth2(api_core::model::auth::Device{server.url("/device"), server.url("/token")}),
             times);
  ASSERT_TRUE(got.has_value()) << got.error().wire();
  EXPECT_EQ(got->device_user_code, "WXYZ-1234");
  // "verification_url" stands in for "verification_uri".
  EXPECT_EQ(browser->opened(), std::vector<std::string>{"https://id.test/device"});

  const auto seen = server.requests();
  // One request for the device code and four polls, one for each answer in the table.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(form_of(seen[0]), (std::vector<std::pair<std::string, std::string>>{
                                  {"scope", "read"}, {"client_id", "app"}}));
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_EQ(form_of(seen[i]),
              (std::vector<std::pair<std::string, std::string>>{
                  {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                  {"device_code", "dev-1"},
                  {"client_id", "app"}}));
  }
  // An interval given as text counts as 5 s; each slow_down adds 5 s: waits of 5, 10 and 15
  // units. Only lower bounds: a loaded machine may take longer, never shorter.
  const auto gap = [&](std::size_t i) {
    return seen[i + 1].at("at").get<double>() - seen[i].at("at").get<double>();
  };
  // gap(1) runs from the first poll to the second, so it shows the wait after
  // "authorization_pending"; gap(2) and gap(3) follow the two slow_down answers. The factor 0.95
  // allows for small clock differences.
  EXPECT_GE(gap(1), 0.100 * 0.95);
  EXPECT_GE(gap(2), 0.200 * 0.95);
  EXPECT_GE(gap(3), 0.300 * 0.95);
  EXPECT_EQ(s.secrets->value(token_key(kId)), "device-token");
}

TEST(OAuthGrants, TheDeviceGrantStopsAtExpiryAndAtAnIncompleteResponse) {
  StoreApp s;
  TokenServer server(
      s.dir,
      {{"/expired",
        {{200, {{"device_code", "d"}, {"user_code", "u"}, {"verification_uri", "https://id.test/d"},
                {"verification_uri_complete", "https://id.test/d?u=u"}, {"expires_in", 0}}}}},
       {"/no_user_code", {{200, {{"device_code", "d"}, {"verification_uri", "https://id.test/d"}}}}},
       {"/no_uri", {{200, {{"device_code", "d"}, {"user_code", "u"}}}}},
       {"/local",
        {{200, {{"device_code", "d"}, {"user_code", "u"}, {"verification_uri", "/usr/bin/xterm"}}}}},
       {"/token", {{400, {{"error", "access_denied"}}}}}});
  SKIP_WITHOUT(server);
  struct Case {
    const char* path;
    std::string message;
    std::vector<std::string> opened;
  };
  // The first case shows that the complete address, with the user code in it, is preferred to the
  // plain one. A response lacking the code or the address is refused before anything is opened, so
  // the user is not sent to a page that cannot be finished.
  const Case cases[] = {
      {"/expired", "the authorization server refused: the device code expired before it was approved",
       {"https://id.test/d?u=u"}},
      {"/no_user_code", "the authorization server refused: the device response has no user_code", {}},
      {"/no_uri", "the authorization server refused: the device response has no verification_uri",
       {}},
      // A verification address that is no web address is not opened; the poll still runs.
      {"/local", "the authorization server refused: access_denied", {}},
  };
  for (const Case& c : cases) {
    auto browser = std::make_shared<Browser>();
    s.app->opener = browser;
    const Obtained got = obtain(
        s, oauth2(api_core::model::auth::Device{server.url(c.path), server.url("/token")}));
    ASSERT_FALSE(got.has_value()) << c.path;
    EXPECT_EQ(got.error().wire(), wire("engine", c.message)) << c.path;
    EXPECT_EQ(browser->opened(), c.opened) << c.path;
  }
  // Called directly for shapes the server table does not cover: a value that is no text and a
  // response that is no object both count as absent. "x" passes, so the function does not judge
  // whether it is a web address.
  EXPECT_EQ(verification_uri_complete(json{{"verification_uri_complete", 5}}), std::nullopt);
  EXPECT_EQ(verification_uri_complete(json::array()), std::nullopt);
  EXPECT_EQ(verification_uri_complete(json{{"verification_uri_complete", "x"}}), "x");
}

// --- the loopback request reader ------------------------------------------------------------------

TEST(LoopbackRequestLine, EndsAtTheFirstCrLfWhereverTheChunksSplitIt) {
  struct Case {
    std::vector<std::string> chunks;
    RequestLineReader::State state;
    std::string line;
  };
  // The limit counts the line without its CR LF: 8192 characters pass and 8193 fail even if the
  // end follows at once. A CR not followed by LF belongs to the line. In the states too_long and
  // more, line() stays empty.
  const Case cases[] = {
      {{"GET /cb?code=1 HTTP/1.1\r\nHost: x\r\n\r\n"}, RequestLineReader::State::done,
       "GET /cb?code=1 HTTP/1.1"},
      {{"GET /a\r", "\nrest"}, RequestLineReader::State::done, "GET /a"},
      {{"GET /a\r", "x\r\n"}, RequestLineReader::State::done, "GET /a\rx"},
      {{"\r\n"}, RequestLineReader::State::done, ""},
      {{std::string(8192, 'a'), "\r\n"}, RequestLineReader::State::done, std::string(8192, 'a')},
      {{std::string(8193, 'a'), "\r\n"}, RequestLineReader::State::too_long, ""},
      {{std::string(8193, 'a') + "\r\n"}, RequestLineReader::State::too_long, ""},
      {{"GET /a"}, RequestLineReader::State::more, ""},
  };
  for (const Case& c : cases) {
    RequestLineReader reader;
    RequestLineReader::State state = RequestLineReader::State::more;
    for (const std::string& chunk : c.chunks) {
      // Hands over no more than the reader asks for, as a socket read would, and stops once the
      // state is no longer more. Bytes after the line end are never fed.
      for (std::size_t at = 0; at < chunk.size() && state == RequestLineReader::State::more;) {
        // A wanted() of 0 would give an empty piece, at would not move, and the loop would never
        // end.
        ASSERT_GT(reader.wanted(), 0u);
        ASSERT_LE(reader.wanted(), 1024u);
        const std::string_view piece = std::string_view(chunk).substr(at, reader.wanted());
        state = reader.feed(piece);
        at += piece.size();
      }
    }
    EXPECT_EQ(state, c.state) << c.line.size();
    EXPECT_EQ(reader.line(), c.line);
  }

  // Gives the address on success and the message on failure, so both outcomes can be checked as
  // text.
  const auto target = [](std::string_view line) {
    auto url = redirect_of_request_line(line);
    return url ? url->href() : url.error().message();
  };
  EXPECT_EQ(target("GET /cb?code=a%20b&state=s HTTP/1.1"), "http://127.0.0.1/cb?code=a%20b&state=s");
  // A line without a target counts as the root path. This is why the one-word request in the code
  // grant test fails on its missing state and not on its form.
  EXPECT_EQ(target("GET"), "http://127.0.0.1/");
  // The byte 0xFF is not UTF-8. It is replaced by U+FFFD, whose three bytes EF BF BD then appear
  // percent-encoded.
  EXPECT_EQ(target("GET /\xff HTTP/1.1"), "http://127.0.0.1/%EF%BF%BD");
  // Put behind the loopback host, this target reads as a port, and 99999 is above the highest one,
  // 65535.
  EXPECT_TRUE(target("GET :99999/ HTTP/1.1").starts_with("redirect is invalid: ")) << target("GET :99999/");
}

}  // namespace QUENLADE_FILE_ID
}  // namespace api_app::commands::oauth
