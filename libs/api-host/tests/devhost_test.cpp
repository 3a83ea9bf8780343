#include "api_host/devhost.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/secrets.hpp"
#include "api_app/shell.hpp"
#include "api_app/update/event.hpp"
#include "api_host/build_app.hpp"
#include "api_runtime/broadcast.hpp"
#include "api_runtime/runtime.hpp"

namespace api_host::devhost {
namespace QUENLADE_FILE_ID {

namespace fs = std::filesystem;

class NoOpen final : public api_app::UrlOpener {
 public:
  bool open(std::string) const override { return false; }
};

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

constexpr std::string_view kSecret = "outside-the-front-end";

// A data directory, a small built front end, and a file beside it that must never be served.
class DevHost : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("devhost-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
    ui_ = dir_ / "ui";
    write_file(ui_ / "index.html",
               "<!doctype html><script nonce=\"__QUENLADE_CSP_NONCE__\" src=\"/app.js\"></script>");
    write_file(ui_ / "app.js", "console.log(1)");
    write_file(ui_ / "sub" / "page.html", "<!doctype html><p>page</p>");
    write_file(dir_ / "secret.txt", std::string(kSecret));
    fs::create_symlink(dir_ / "secret.txt", ui_ / "leak.txt");
    fs::create_directory_symlink(dir_, ui_ / "out");
    fs::create_directories(dir_ / "data");
    config_.port = 4242;
    config_.ui_dir = ui_;
    app_ = std::make_shared<const api_app::App>(
        api_host::build_app(dir_ / "data", dir_ / "policy.plist", runtime_,
                            Platform{std::make_shared<api_app::secrets::MemorySecretStore>(),
                                     std::make_shared<NoOpen>()}));
  }
  void TearDown() override {
    app_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  Request request(std::string method, std::string target, std::string body = {},
                  std::vector<Header> headers = {{"Host", "127.0.0.1:4242"},
                                                 {"Content-Type", "application/json"}}) {
    return Request{std::move(method), std::move(target), std::move(headers), std::move(body)};
  }
  Response answer(Request r) {
    auto done = runtime_.block_on(handle(app_, config_, std::move(r)));
    EXPECT_TRUE(done);
    return done ? std::move(*done) : Response{};
  }
  Response call(const std::string& name, const std::string& body) {
    return answer(request("POST", "/call/" + name, body));
  }

  fs::path dir_;
  fs::path ui_;
  Config config_;
  api_runtime::Runtime runtime_{2};
  std::shared_ptr<const api_app::App> app_;
};

nlohmann::json json_of(const Response& r) {
  return nlohmann::json::parse(r.body, nullptr, false);
}

TEST_F(DevHost, CallsAnswerTheCommandsJsonOrTheErrorObjectWithAFailureStatus) {
  const Response created = call("collection_create", R"({"name":"Shop"})");
  ASSERT_EQ(created.status, 200u) << created.body;
  EXPECT_EQ(header(created.headers, "content-type"), "application/json");
  EXPECT_TRUE(json_of(created).is_object()) << created.body;
  EXPECT_NE(created.body.find("\"Shop\""), std::string::npos) << created.body;
  const Response listed = call("collections_list", "{}");
  ASSERT_EQ(listed.status, 200u) << listed.body;
  EXPECT_NE(listed.body.find("Shop"), std::string::npos) << listed.body;

  struct Case {
    const char* name;
    const char* body;
    unsigned status;
    const char* kind;
    const char* message_start;
  };
  for (const Case& c : {
           Case{"nope", "{}", 400, "invalid", "Unknown command: nope."},
           Case{"collection_create", R"({"title":"x"})", 400, "invalid",
                "The arguments for collection_create are not valid: "},
           Case{"collection_get", R"({"id":"7d444840-9dc0-11d1-b245-5ffdce74fad2"})", 404,
                "not_found", ""},
           Case{"collection_create", "{\"name\":", 400, "invalid",
                "The arguments for collection_create are not JSON."},
           Case{"collection_create", "", 400, "invalid", "The arguments for"},
       }) {
    const Response r = call(c.name, c.body);
    EXPECT_EQ(r.status, c.status) << c.name << " " << c.body << " " << r.body;
    const nlohmann::json error = json_of(r);
    ASSERT_TRUE(error.is_object()) << r.body;
    EXPECT_EQ(error.size(), 2u) << r.body;
    EXPECT_EQ(error["kind"], c.kind) << r.body;
    EXPECT_TRUE(error["message"].get<std::string>().starts_with(c.message_start)) << r.body;
  }
}

TEST_F(DevHost, RefusesForeignHostsOriginsAndBodiesBeforeAnyCommandRuns) {
  struct Case {
    const char* what;
    std::vector<Header> headers;
    std::string method;
    unsigned status;
    const char* kind;
  };
  const std::string json = "application/json";
  const std::vector<Case> cases = {
      {"another host name",
       {{"Host", "evil.example:4242"}, {"Content-Type", json}},
       "POST",
       403,
       "denied"},
      {"a rebound name",
       {{"Host", "127.0.0.1.evil.example:4242"}, {"Content-Type", json}},
       "POST",
       403,
       "denied"},
      {"another port", {{"Host", "127.0.0.1:4243"}, {"Content-Type", json}}, "POST", 403, "denied"},
      {"no host", {{"Content-Type", json}}, "POST", 403, "denied"},
      {"a foreign page",
       {{"Host", "127.0.0.1:4242"}, {"Origin", "http://evil.example"}, {"Content-Type", json}},
       "POST",
       403,
       "denied"},
      {"an opaque origin",
       {{"Host", "127.0.0.1:4242"}, {"Origin", "null"}, {"Content-Type", json}},
       "POST",
       403,
       "denied"},
      {"https on the host's port",
       {{"Host", "127.0.0.1:4242"}, {"Origin", "https://127.0.0.1:4242"}, {"Content-Type", json}},
       "POST",
       403,
       "denied"},
      {"a form post",
       {{"Host", "127.0.0.1:4242"}, {"Content-Type", "text/plain"}},
       "POST",
       415,
       "invalid"},
      {"no content type", {{"Host", "127.0.0.1:4242"}}, "POST", 415, "invalid"},
      {"a GET of a command", {{"Host", "127.0.0.1:4242"}}, "GET", 405, "invalid"},
      {"the event stream from a foreign page",
       {{"Host", "127.0.0.1:4242"}, {"Origin", "http://localhost:3000"}},
       "GET",
       403,
       "denied"},
  };
  for (const Case& c : cases) {
    const bool events = std::string_view(c.what).starts_with("the event stream");
    const Response r = answer(request(c.method, events ? "/events" : "/call/collection_create",
                                      R"({"name":"Refused"})", c.headers));
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_FALSE(r.event_stream) << c.what;
    EXPECT_EQ(json_of(r)["kind"], c.kind) << c.what << " " << r.body;
    EXPECT_EQ(header(r.headers, "access-control-allow-origin"), std::nullopt) << c.what;
  }
  EXPECT_EQ(call("collections_list", "{}").body.find("Refused"), std::string::npos);

  Response big = call("collection_create", std::string(body_limit + 1, ' '));
  EXPECT_EQ(big.status, 413u);
  EXPECT_EQ(json_of(big)["kind"], "invalid");
}

TEST_F(DevHost, TheHostsOwnNamesAndVitesPageMayCallWithCorsHeaders) {
  for (const char* origin : {"http://localhost:1420", "http://127.0.0.1:1420",
                             "http://127.0.0.1:4242", "http://localhost:4242"}) {
    const Response r = answer(request("POST", "/call/collections_list", "{}",
                                      {{"Host", "localhost:4242"},
                                       {"Origin", origin},
                                       {"Content-Type", "application/json; charset=utf-8"}}));
    EXPECT_EQ(r.status, 200u) << origin << " " << r.body;
    EXPECT_EQ(header(r.headers, "access-control-allow-origin"), origin);
  }
  const Response preflight = answer(request("OPTIONS", "/call/send", "",
                                            {{"Host", "127.0.0.1:4242"},
                                             {"Origin", "http://localhost:1420"},
                                             {"Access-Control-Request-Method", "POST"},
                                             {"Access-Control-Request-Headers", "content-type"}}));
  EXPECT_EQ(preflight.status, 204u);
  EXPECT_EQ(header(preflight.headers, "access-control-allow-origin"), "http://localhost:1420");
  EXPECT_EQ(header(preflight.headers, "access-control-allow-methods"), "POST");
  EXPECT_EQ(header(preflight.headers, "access-control-allow-headers"), "content-type");

  const Response events = answer(request("GET", "/events", "", {{"Host", "127.0.0.1:4242"}}));
  EXPECT_TRUE(events.event_stream);
  EXPECT_EQ(header(events.headers, "content-type"), "text/event-stream");
}

TEST_F(DevHost, ServesTheFrontEndsFilesWithTheShellsFallbacksAndNothingOutsideIt) {
  const Response index = answer(request("GET", "/"));
  ASSERT_EQ(index.status, 200u) << index.body;
  EXPECT_EQ(header(index.headers, "content-type"), "text/html");
  EXPECT_EQ(index.body.find("__QUENLADE_CSP_NONCE__"), std::string::npos);
  const std::size_t at = index.body.find("nonce=\"") + 7;
  const std::string nonce = index.body.substr(at, index.body.find('"', at) - at);
  ASSERT_FALSE(nonce.empty());
  const auto policy = header(index.headers, "content-security-policy");
  ASSERT_TRUE(policy);
  EXPECT_NE(policy->find("'nonce-" + nonce + "'"), std::string::npos) << *policy;

  struct Case {
    const char* target;
    unsigned status;
    const char* body_start;
  };
  for (const Case& c : {
           Case{"/app.js", 200, "console.log"},
           Case{"/app.js?v=2", 200, "console.log"},
           Case{"/sub/page", 200, "<!doctype html><p>page"},
           Case{"/sub/page.html", 200, "<!doctype html><p>page"},
           Case{"/collections/42/edit", 200, "<!doctype html><script"},
           Case{"/index.html", 200, "<!doctype html><script"},
           Case{"/missing.js", 404, "Not found: /missing.js"},
           Case{"/../secret.txt", 404, "Not found"},
           Case{"/%2e%2e/secret.txt", 404, "Not found"},
           Case{"/sub/..%2f..%2fsecret.txt", 404, "Not found"},
           Case{"/..", 404, "Not found"},
           Case{"/leak.txt", 404, "Not found"},
           Case{"/out/secret.txt", 404, "Not found"},
           Case{"/%00.js", 404, "Not found"},
       }) {
    const Response r = answer(request("GET", c.target));
    EXPECT_EQ(r.status, c.status) << c.target << " " << r.body;
    EXPECT_TRUE(r.body.starts_with(c.body_start)) << c.target << " " << r.body;
    EXPECT_EQ(r.body.find(kSecret), std::string::npos) << c.target;
  }
  EXPECT_EQ(header(answer(request("GET", "/app.js")).headers, "content-type"), "text/javascript");
  EXPECT_EQ(answer(request("PUT", "/app.js")).status, 405u);

  config_.ui_dir = dir_ / "not-built";
  const Response unbuilt = answer(request("GET", "/"));
  EXPECT_EQ(unbuilt.status, 404u);
  EXPECT_NE(unbuilt.body.find("not built"), std::string::npos) << unbuilt.body;
}

TEST(DevHostEvents, EveryStreamHasItsTypeAndAnEventIsOneBlockOfLines) {
  EXPECT_EQ(stream_types(), (std::vector<std::string_view>{"session", "run", "flow", "mock", "perf",
                                                           "update", "sync"}));
  EXPECT_EQ(event_text({"update", R"({"downloaded":1,"total":null})"}),
            "event: update\ndata: {\"downloaded\":1,\"total\":null}\n\n");
  EXPECT_EQ(event_text({"note", "a\nb"}), "event: note\ndata: a\ndata: b\n\n");
}

// A blocking loopback client with bounded waits.
class Client {
 public:
  explicit Client(std::uint16_t port, int receive_buffer = 0,
                  const char* address_text = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, address_text, &address.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { ::close(fd_); }
  [[nodiscard]] bool connected() const { return connected_; }
  void send(const std::string& text) const {
    (void)::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
  }
  // Reads until `needle` has arrived; false when the wait ran out or the peer closed first.
  bool read_until(std::string_view needle) {
    char buffer[4096];
    while (seen_.find(needle) == std::string::npos) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      seen_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  [[nodiscard]] const std::string& seen() const { return seen_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string seen_;
};

std::string http_get(std::uint16_t port, const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

TEST_F(DevHost, OverASocketCallsAnswerAndTheEventStreamCarriesTheAppsEvents) {
  auto server = Server::start(runtime_, app_, Server::Options{0, ui_});
  ASSERT_TRUE(server) << server.error();
  const std::uint16_t port = (*server)->port();
  ASSERT_NE(port, 0);

  // Bound to 127.0.0.1 itself, not to every address: even another loopback address is refused.
  EXPECT_FALSE(Client(port, 0, "127.0.0.2").connected());

  Client caller(port);
  ASSERT_TRUE(caller.connected());
  caller.send("POST /call/collections_list HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
              "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
  ASSERT_TRUE(caller.read_until("]")) << caller.seen();
  EXPECT_TRUE(caller.seen().starts_with("HTTP/1.1 200 OK\r\n")) << caller.seen();
  // The same connection stays open for the next request.
  caller.send(http_get(port, "/app.js"));
  ASSERT_TRUE(caller.read_until("console.log(1)")) << caller.seen();

  Client bad(port);
  bad.send("POST /call/collections_list HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body_limit + 1) + "\r\n\r\n{}");
  ASSERT_TRUE(bad.read_until("}")) << bad.seen();
  EXPECT_TRUE(bad.seen().starts_with("HTTP/1.1 413 ")) << bad.seen();

  Client listener(port);
  listener.send(http_get(port, "/events"));
  ASSERT_TRUE(listener.read_until(": open\n\n")) << listener.seen();
  EXPECT_TRUE(listener.seen().starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_NE(listener.seen().find("Content-Type: text/event-stream\r\n"), std::string::npos);

  // A client that never reads, with the smallest buffer, holds up no one else.
  Client stalled(port, 1);
  stalled.send(http_get(port, "/events"));
  ASSERT_TRUE(stalled.read_until(": open\n\n"));

  // Forwarding runs beside this thread, so the first events can come before the forwarder took
  // the stream; the last one is always seen once the stream delivers.
  const std::uint64_t last = 200000;
  for (std::uint64_t i = 1; i <= last; ++i) {
    app_->update_events->send(api_app::update::UpdateEvent{i, std::nullopt});
  }
  const std::string final_event =
      "event: update\ndata: {\"downloaded\":" + std::to_string(last) + ",\"total\":null}\n\n";
  ASSERT_TRUE(listener.read_until(final_event)) << listener.seen().substr(0, 400);
}

TEST_F(DevHost, TheExecutablePrintsItsPortServesAndEndsOnSigterm) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    const std::string data = (dir_ / "host-data").string();
    const std::string ui = ui_.string();
    ::execl(QUENLADE_DEVHOST_EXECUTABLE, QUENLADE_DEVHOST_EXECUTABLE, "--data-dir", data.c_str(),
            "--port", "0", "--ui", ui.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  FILE* lines = ::fdopen(out[0], "r");
  char line[64] = {};
  const bool printed = std::fgets(line, sizeof line, lines) != nullptr;
  const unsigned long port = printed ? std::stoul(line) : 0;
  if (printed && port > 0 && port < 65536) {
    Client client(static_cast<std::uint16_t>(port));
    client.send(http_get(static_cast<std::uint16_t>(port), "/"));
    EXPECT_TRUE(client.read_until("<!doctype html>")) << client.seen();
  }
  ::kill(child, SIGTERM);
  int status = 0;
  ::waitpid(child, &status, 0);
  std::fclose(lines);
  ASSERT_TRUE(printed);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(fs::exists(dir_ / "host-data" / "quenlade.db"));
}

}  // namespace QUENLADE_FILE_ID
}  // namespace api_host::devhost
