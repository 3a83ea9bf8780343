#include "api_host/devhost.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/secrets.hpp"
#include "api_app/shell.hpp"
#include "api_app/update/event.hpp"
#include "api_core/base64.hpp"
#include "api_host/build_app.hpp"
#include "api_runtime/broadcast.hpp"
#include "api_runtime/runtime.hpp"
#include "loopback_listener.hpp"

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
// The door's secret the handled requests carry.
constexpr std::string_view kDoor =
    "5f0c1d2e3b4a59687f8e9dacbbcad9e8f7061524334251607f8e9dacbbcad9e8";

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
    config_.secret = std::string(kDoor);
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
                  std::vector<Header> headers = {
                      {"Host", "127.0.0.1:4242"},
                      {"Content-Type", "application/json"},
                      {std::string(secret_header), std::string(kDoor)}}) {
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
  // Every failure of a command of the table is kept for support, oldest first; "nope" is none.
  const nlohmann::json diagnostics = json_of(call("support_diagnostics", "{}"));
  std::vector<std::string> failed;
  for (const auto& e : diagnostics.at("recentErrors")) failed.push_back(e.at("command"));
  ASSERT_GE(failed.size(), 2u) << diagnostics.dump();
  EXPECT_EQ(failed[0], "collection_create");
  EXPECT_EQ(failed[1], "collection_get");
  EXPECT_EQ(std::count(failed.begin(), failed.end(), "nope"), 0);
  EXPECT_EQ(diagnostics.at("recentErrors")[1].at("kind"), "not_found");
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

TEST_F(DevHost, CallsAndTheEventStreamWithoutTheDoorsSecretAreRefusedAndRunNothing) {
  const std::string door(kDoor);
  const Header host{"Host", "127.0.0.1:4242"};
  const Header json{"Content-Type", "application/json"};
  const std::string name(secret_header);
  std::string one_off = door;
  one_off.back() = one_off.back() == '0' ? '1' : '0';
  std::string upper = door;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* what;
    std::string target;
    std::vector<Header> headers;
  };
  const std::vector<Case> cases = {
      {"no secret", "/call/collection_create", {host, json}},
      {"an empty secret", "/call/collection_create", {host, json, {name, ""}}},
      {"a wrong secret", "/call/collection_create", {host, json, {name, one_off}}},
      {"the secret cut short", "/call/collection_create", {host, json, {name, door.substr(1)}}},
      {"the secret and more", "/call/collection_create", {host, json, {name, door + "0"}}},
      {"the secret in upper case", "/call/collection_create", {host, json, {name, upper}}},
      {"a wrong secret beside the right one",
       "/call/collection_create",
       {host, json, {name, door}, {name, one_off}}},
      {"the secret in a call's query", "/call/collection_create?k=" + door, {host, json}},
      {"the event stream without it", "/events", {host}},
      {"the event stream with a wrong one", "/events?k=" + one_off, {host}},
      {"the event stream with a wrong header and the right query",
       "/events?k=" + door,
       {host, {name, one_off}}},
  };
  for (const Case& c : cases) {
    const bool events = c.target.starts_with("/events");
    const Response r =
        answer(request(events ? "GET" : "POST", c.target, R"({"name":"Refused"})", c.headers));
    EXPECT_EQ(r.status, 403u) << c.what;
    EXPECT_FALSE(r.event_stream) << c.what;
    EXPECT_EQ(json_of(r)["kind"], "denied") << c.what << " " << r.body;
  }
  EXPECT_EQ(call("collections_list", "{}").body.find("Refused"), std::string::npos);

  // A host that was given no secret refuses every call, even one that sends none either.
  config_.secret.clear();
  EXPECT_EQ(
      answer(request("POST", "/call/collections_list", "{}", {host, json, {name, ""}})).status,
      403u);
  EXPECT_EQ(answer(request("GET", "/events", "", {host, {name, ""}})).status, 403u);
  // The page itself and its files need none: the page learns the secret from its address.
  EXPECT_EQ(answer(request("GET", "/", "", {host})).status, 200u);
}

TEST_F(DevHost, RefusesARequestWithMoreThanOneHostOrOriginLine) {
  const Header host{"Host", "127.0.0.1:4242"};
  const Header json{"Content-Type", "application/json"};
  const Header door{std::string(secret_header), std::string(kDoor)};
  const Header page{"Origin", "http://127.0.0.1:4242"};
  struct Case {
    const char* what;
    std::vector<Header> headers;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"the same host twice", {host, host, json, door}, "The request has more than one Host line."},
      {"a foreign host after the own one",
       {host, {"host", "evil.example"}, json, door},
       "The request has more than one Host line."},
      {"the own host after a foreign one",
       {{"Host", "evil.example"}, host, json, door},
       "The request has more than one Host line."},
      {"the same origin twice",
       {host, page, page, json, door},
       "The request has more than one Origin line."},
      {"a foreign origin after the page's",
       {host, page, {"ORIGIN", "http://evil.example"}, json, door},
       "The request has more than one Origin line."},
  };
  for (const Case& c : cases) {
    for (const char* target : {"/call/collection_create", "/events", "/"}) {
      const bool call_target = std::string_view(target).starts_with("/call/");
      const Response r =
          answer(request(call_target ? "POST" : "GET", target, R"({"name":"Twice"})", c.headers));
      EXPECT_EQ(r.status, 400u) << c.what << " " << target;
      EXPECT_FALSE(r.event_stream) << c.what;
      EXPECT_EQ(json_of(r)["kind"], "invalid") << c.what << " " << r.body;
      EXPECT_EQ(json_of(r)["message"], c.message) << c.what << " " << r.body;
    }
  }
  EXPECT_EQ(call("collections_list", "{}").body.find("Twice"), std::string::npos);
}

TEST_F(DevHost, TheHostsOwnNamesAndVitesPageMayCallWithCorsHeaders) {
  for (const char* origin : {"http://localhost:1420", "http://127.0.0.1:1420",
                             "http://127.0.0.1:4242", "http://localhost:4242"}) {
    const Response r = answer(request("POST", "/call/collections_list", "{}",
                                      {{"Host", "localhost:4242"},
                                       {"Origin", origin},
                                       {"Content-Type", "application/json; charset=utf-8"},
                                       {std::string(secret_header), std::string(kDoor)}}));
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
  EXPECT_EQ(header(preflight.headers, "access-control-allow-headers"),
            "content-type, X-Quenlade-Secret");

  // The page's event source cannot send headers, so the stream takes the secret in its query too.
  for (const Request& opening :
       {request("GET", "/events", "",
                {{"Host", "127.0.0.1:4242"}, {std::string(secret_header), std::string(kDoor)}}),
        request("GET", "/events?k=" + std::string(kDoor), "", {{"Host", "127.0.0.1:4242"}}),
        request("GET", "/events?x=1&k=" + std::string(kDoor), "", {{"Host", "127.0.0.1:4242"}})}) {
    const Response events = answer(opening);
    EXPECT_TRUE(events.event_stream) << opening.target;
    EXPECT_EQ(header(events.headers, "content-type"), "text/event-stream");
  }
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
  // A payload keeps to one data line: its line breaks are JSON whitespace.
  EXPECT_EQ(event_text({"run", "{\"a\":\r\n1}"}), "event: run\ndata: {\"a\":  1}\n\n");
}

// Events written together stay events of their own, one payload each: a reader joins an event's
// data lines into one text, so two payloads in one event would read as neither.
TEST(DevHostEvents, EventsWrittenTogetherStayOneEventAPayload) {
  EventBatch batch;
  EXPECT_EQ(batch.take(), "");
  batch.add({"session", "1"});
  batch.add({"session", "2"});
  batch.add({"run", "3"});
  batch.add({"session", "4\n5"});
  batch.add({"session", ""});
  EXPECT_EQ(batch.take(),
            "event: session\ndata: 1\n\n"
            "event: session\ndata: 2\n\n"
            "event: run\ndata: 3\n\n"
            "event: session\ndata: 4 5\n\n"
            "event: session\ndata: \n\n");
  batch.add({"run", "6"});
  EXPECT_EQ(batch.take(), "event: run\ndata: 6\n\n");
}

// A stream's backlog holds events up to its bound and counts, by type and in place, what came
// while it was full; the reader gets the rest in order after the count, and the hub's end once
// it has read everything.
TEST(DevHostEvents, AFullBacklogCountsWhatItLostWhereItLostIt) {
  api_runtime::Runtime runtime(1);
  const Hub hub(8);
  std::unique_ptr<EventQueue> queue = hub.subscribe();
  hub.emit("mock", "1234");
  hub.emit("mock", "5678");
  hub.emit("mock", "9");
  hub.emit("session", "10");
  // A gap the bridge reports while the backlog is full adds its counts to the one in place.
  hub.emit("gap", R"({"missed":{"run":3,"mock":2}})");
  hub.emit("mock", "11");
  runtime.block_on(queue->ready());
  EventBatch batch;
  EXPECT_TRUE(queue->take(batch, 1 << 20));
  EXPECT_EQ(batch.take(),
            "event: mock\ndata: 1234\n\n"
            "event: mock\ndata: 5678\n\n"
            "event: gap\ndata: {\"missed\":{\"mock\":4,\"session\":1,\"run\":3}}\n\n");
  // Read, the backlog takes events again.
  hub.emit("run", "12");
  hub.close();
  hub.emit("run", "13");
  runtime.block_on(queue->ready());
  EXPECT_FALSE(queue->take(batch, 1 << 20));
  EXPECT_EQ(batch.take(), "event: run\ndata: 12\n\n");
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
  // Reads until at least `size` bytes have arrived in all; false when the wait ran out first.
  bool read_at_least(std::size_t size) {
    char buffer[65536];
    while (seen_.size() < size) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      seen_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  // Reads until the peer closes; false when the wait ran out first.
  bool read_to_end() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n == 0) return true;
      if (n < 0) return false;
      seen_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  [[nodiscard]] const std::string& seen() const { return seen_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string seen_;
};

// The events of an event stream's text as a standard reader (EventSource) dispatches them: each
// event's type ("message" when it names none) and its data lines joined with line feeds; a line
// may end in CR LF, CR or LF, a field's value loses one leading space, and an event ends at a
// blank line. What follows the last blank line is an event not yet ended, and is not returned.
std::vector<std::pair<std::string, std::string>> events_of(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string type;
  std::string data;
  bool has_data = false;
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    if (end == std::string_view::npos) break;
    const std::string_view line = text.substr(0, end);
    const std::size_t ending = text.substr(end).starts_with("\r\n") ? 2 : 1;
    text.remove_prefix(end + ending);
    if (line.empty()) {
      if (has_data) out.emplace_back(type.empty() ? "message" : type, data);
      type.clear();
      data.clear();
      has_data = false;
      continue;
    }
    if (line.front() == ':') continue;
    const std::size_t colon = line.find(':');
    const std::string_view field = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    if (field == "event") {
      type = value;
    } else if (field == "data") {
      if (has_data) data += '\n';
      data += value;
      has_data = true;
    }
  }
  return out;
}

std::string http_get(std::uint16_t port, const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

TEST_F(DevHost, OverASocketCallsAnswerAndTheEventStreamCarriesTheAppsEvents) {
  auto server = Server::start(runtime_, app_, Server::Options{0, ui_, {}});
  ASSERT_TRUE(server) << server.error();
  const std::uint16_t port = (*server)->port();
  ASSERT_NE(port, 0);

  // Bound to 127.0.0.1 itself, not to every address: even another loopback address is refused.
  EXPECT_FALSE(Client(port, 0, "127.0.0.2").connected());

  const std::string door = std::string(secret_header) + ": " + (*server)->secret() + "\r\n";
  EXPECT_EQ((*server)->secret().size(), 64u);
  EXPECT_EQ((*server)->page_address(),
            "http://127.0.0.1:" + std::to_string(port) + "/#k=" + (*server)->secret());

  Client caller(port);
  ASSERT_TRUE(caller.connected());
  caller.send("POST /call/collections_list HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
              "\r\nContent-Type: application/json\r\n" + door + "Content-Length: 2\r\n\r\n{}");
  ASSERT_TRUE(caller.read_until("]")) << caller.seen();
  EXPECT_TRUE(caller.seen().starts_with("HTTP/1.1 200 OK\r\n")) << caller.seen();
  // The same connection stays open for the next request.
  caller.send(http_get(port, "/app.js"));
  ASSERT_TRUE(caller.read_until("console.log(1)")) << caller.seen();

  Client bad(port);
  bad.send("POST /call/collections_list HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: application/json\r\n" + door +
           "Content-Length: " + std::to_string(body_limit + 1) + "\r\n\r\n{}");
  ASSERT_TRUE(bad.read_until("}")) << bad.seen();
  EXPECT_TRUE(bad.seen().starts_with("HTTP/1.1 413 ")) << bad.seen();

  Client listener(port);
  listener.send(http_get(port, "/events?k=" + (*server)->secret()));
  ASSERT_TRUE(listener.read_until(": open\n\n")) << listener.seen();
  EXPECT_TRUE(listener.seen().starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_NE(listener.seen().find("Content-Type: text/event-stream\r\n"), std::string::npos);

  // A client that never reads, with the smallest buffer, holds up no one else.
  Client stalled(port, 1);
  stalled.send(http_get(port, "/events?k=" + (*server)->secret()));
  ASSERT_TRUE(stalled.read_until(": open\n\n"));

  // Events sent together reach the page as they were sent: in order, none lost, each an event
  // of its own under its stream's type, however many writes carried them. The first event is
  // sent again until the forwarder holds the stream's receiver; the burst stays within what the
  // App's update stream (64) holds for a forwarder that is behind, so no lag can skip any of it.
  const auto update_payload = [](std::uint64_t n) {
    return "data: {\"downloaded\":" + std::to_string(n) + ",\"total\":null}";
  };
  const auto update_text = [&](std::uint64_t n) { return "event: update\n" + update_payload(n) + "\n\n"; };
  while (app_->update_events->send(api_app::update::UpdateEvent{1, std::nullopt}) == 0)
    std::this_thread::yield();
  ASSERT_TRUE(listener.read_until(update_text(1))) << listener.seen().substr(0, 400);
  std::vector<std::pair<std::string, std::string>> burst;
  for (std::uint64_t i = 2; i <= 41; ++i) {
    app_->update_events->send(api_app::update::UpdateEvent{i, std::nullopt});
    burst.emplace_back("update", update_payload(i).substr(6));
  }
  ASSERT_TRUE(listener.read_until(update_payload(41) + "\n\n")) << listener.seen().substr(0, 400);
  const std::string seen = listener.seen();
  const std::size_t burst_at = seen.find(update_text(1)) + update_text(1).size();
  EXPECT_EQ(events_of(seen.substr(burst_at)), burst);

  // A burst far past what the App's stream holds: the forwarder falls behind it, and a reader of
  // the stream parses every event's data as one JSON text and accounts for every event sent,
  // each either received once and in order or counted in a gap event before the next it got.
  const std::size_t burst_end = seen.size();
  const std::uint64_t last = 200000;
  for (std::uint64_t i = 1; i <= last; ++i) {
    app_->update_events->send(api_app::update::UpdateEvent{i, std::nullopt});
  }
  ASSERT_TRUE(listener.read_until(update_payload(last) + "\n\n")) << listener.seen().substr(0, 400);
  std::uint64_t next = 1;
  std::uint64_t received = 0;
  for (const auto& [type, data] : events_of(std::string_view(listener.seen()).substr(burst_end))) {
    const nlohmann::json payload = nlohmann::json::parse(data, nullptr, false);
    ASSERT_FALSE(payload.is_discarded()) << type << ": " << data.substr(0, 200);
    if (type == "gap") {
      ASSERT_TRUE(payload["missed"]["update"].is_number_unsigned()) << data;
      next += payload["missed"]["update"].get<std::uint64_t>();
      continue;
    }
    ASSERT_EQ(type, "update");
    ASSERT_EQ(payload["downloaded"].get<std::uint64_t>(), next) << "after " << received << " events";
    ++next;
    ++received;
  }
  EXPECT_EQ(next, last + 1);
  EXPECT_GT(received, 0u);
}

// The development host's executable as a child process, with the two lines it prints read.
class HostProcess {
 public:
  // `file_size_limit`, when not zero, is the child's RLIMIT_FSIZE in bytes.
  HostProcess(const fs::path& data, const fs::path& ui, rlim_t file_size_limit = 0) {
    int out[2];
    if (::pipe(out) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      if (file_size_limit > 0) {
        const rlimit limit{file_size_limit, file_size_limit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      // The signal's default ends the process: only the host's own start may change that.
      ::signal(SIGXFSZ, SIG_DFL);
      const std::string data_text = data.string();
      const std::string ui_text = ui.string();
      ::execl(QUENLADE_DEVHOST_EXECUTABLE, QUENLADE_DEVHOST_EXECUTABLE, "--data-dir",
              data_text.c_str(), "--port", "0", "--ui", ui_text.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    lines_ = ::fdopen(out[0], "r");
    char line[256] = {};
    if (std::fgets(line, sizeof line, lines_) == nullptr) return;
    const unsigned long port = std::strtoul(line, nullptr, 10);
    if (port == 0 || port > 65535) return;
    port_ = static_cast<std::uint16_t>(port);
    if (std::fgets(line, sizeof line, lines_) == nullptr) return;
    address_ = line;
    if (!address_.empty() && address_.back() == '\n') address_.pop_back();
    const std::size_t at = address_.find("#k=");
    if (at != std::string::npos) secret_ = address_.substr(at + 3);
  }
  ~HostProcess() {
    if (running()) {
      ::kill(child_, SIGKILL);
      (void)wait();
    }
    if (lines_) std::fclose(lines_);
  }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] const std::string& address() const { return address_; }
  [[nodiscard]] const std::string& secret() const { return secret_; }
  // Still running: neither ended nor waited for.
  [[nodiscard]] bool running() const {
    return child_ > 0 && !waited_ && ::waitpid(child_, nullptr, WNOHANG) == 0;
  }
  void stop() const { ::kill(child_, SIGTERM); }
  // The wait status of the ended child.
  int wait() {
    int status = 0;
    ::waitpid(child_, &status, 0);
    waited_ = true;
    return status;
  }

 private:
  pid_t child_ = -1;
  FILE* lines_ = nullptr;
  bool waited_ = false;
  std::uint16_t port_ = 0;
  std::string address_;
  std::string secret_;
};

// One call over a fresh connection, with `secret` when it is not empty; the whole answer.
std::string call_over_socket(std::uint16_t port, const std::string& name, const std::string& body,
                             const std::string& secret) {
  Client client(port);
  std::string head = "POST /call/" + name + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nContent-Type: application/json\r\nConnection: close\r\n";
  if (!secret.empty()) head += std::string(secret_header) + ": " + secret + "\r\n";
  client.send(head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  (void)client.read_to_end();
  return client.seen();
}

TEST_F(DevHost, TheExecutablePrintsItsPortServesAndEndsOnSigterm) {
  HostProcess host(dir_ / "host-data", ui_);
  ASSERT_NE(host.port(), 0);
  {
    Client client(host.port());
    client.send(http_get(host.port(), "/"));
    EXPECT_TRUE(client.read_until("<!doctype html>")) << client.seen();
  }
  // The second line hands the page its secret in the fragment, which no request carries.
  EXPECT_EQ(host.address().substr(0, host.address().find('#')),
            "http://127.0.0.1:" + std::to_string(host.port()) + "/");
  ASSERT_EQ(host.secret().size(), 64u) << host.address();
  EXPECT_EQ(host.secret().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(call_over_socket(host.port(), "collections_list", "{}", host.secret())
                  .starts_with("HTTP/1.1 200 "));
  EXPECT_TRUE(
      call_over_socket(host.port(), "collections_list", "{}", "").starts_with("HTTP/1.1 403 "));
  host.stop();
  const int status = host.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(fs::exists(dir_ / "host-data" / "quenlade.db"));

  // Every start draws a new secret.
  HostProcess again(dir_ / "host-data", ui_);
  ASSERT_EQ(again.secret().size(), 64u);
  EXPECT_NE(again.secret(), host.secret());
}

// Update options that do not go together end the host at once with one line naming them, before
// the data folder is made.
TEST_F(DevHost, UpdateOptionsThatDoNotGoTogetherAreRefusedBeforeAnythingStarts) {
  const std::string data = (dir_ / "refused").string();
  struct Case {
    std::string options;
    std::string line;
  } cases[] = {
      {"--update-base http://127.0.0.1:9/", "--update-base and --update-key go together"},
      {"--update-installation " + (dir_ / "apps").string(),
       "--update-installation needs --update-base and --update-key"},
  };
  for (const Case& c : cases) {
    const std::string command = std::string(QUENLADE_DEVHOST_EXECUTABLE) + " --data-dir " + data +
                                " --port 0 " + c.options + " 2>&1";
    FILE* out = ::popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, out) != nullptr) text += buffer;
    const int status = ::pclose(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.options << ": " << status;
    EXPECT_EQ(text, "quenlade-devhost: " + c.line + "\n") << c.options;
    EXPECT_FALSE(fs::exists(data)) << c.options;
  }
}

TEST_F(DevHost, AWritePastTheFileSizeLimitIsAStorageErrorAndTheHostLivesOn) {
  // The store's first start takes under 1 MiB; a 3 MiB name cannot be written under 2 MiB.
  HostProcess host(dir_ / "limited", ui_, 2 * 1024 * 1024);
  ASSERT_NE(host.port(), 0);
  const std::string big =
      call_over_socket(host.port(), "collection_create",
                       R"({"name":")" + std::string(3 << 20, 'n') + R"("})", host.secret());
  EXPECT_TRUE(big.starts_with("HTTP/1.1 500 ")) << big.substr(0, 300);
  const std::size_t body = big.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos) << big.substr(0, 300);
  const nlohmann::json error = nlohmann::json::parse(big.substr(body + 4), nullptr, false);
  EXPECT_EQ(error["kind"], "storage") << big.substr(body);
  ASSERT_TRUE(host.running());
  // The host still answers, and a small write still goes in.
  const std::string small =
      call_over_socket(host.port(), "collection_create", R"({"name":"Small"})", host.secret());
  EXPECT_TRUE(small.starts_with("HTTP/1.1 200 ")) << small.substr(0, 300);
  host.stop();
  const int status = host.wait();
  EXPECT_TRUE(WIFEXITED(status)) << status;
}

TEST_F(DevHost, ARefusedRequestIsAnsweredFromItsHeadWithoutWaitingForItsBody) {
  auto server = Server::start(runtime_, app_, Server::Options{0, ui_, {}});
  ASSERT_TRUE(server) << server.error();
  const std::uint16_t port = (*server)->port();
  const std::string own = "127.0.0.1:" + std::to_string(port);
  const std::string door = std::string(secret_header) + ": " + (*server)->secret() + "\r\n";
  struct Case {
    const char* what;
    std::string lines;
    const char* status;
  };
  const std::vector<Case> cases = {
      {"a foreign host", "Host: evil.example\r\nContent-Type: application/json\r\n" + door,
       "HTTP/1.1 403 "},
      {"a foreign origin",
       "Host: " + own + "\r\nOrigin: http://evil.example\r\nContent-Type: application/json\r\n" +
           door,
       "HTTP/1.1 403 "},
      {"a form's content type", "Host: " + own + "\r\nContent-Type: text/plain\r\n" + door,
       "HTTP/1.1 415 "},
      {"no secret", "Host: " + own + "\r\nContent-Type: application/json\r\n", "HTTP/1.1 403 "},
      {"a wrong secret",
       "Host: " + own + "\r\nContent-Type: application/json\r\n" + std::string(secret_header) +
           ": " + std::string(64, '0') + "\r\n",
       "HTTP/1.1 403 "},
      {"two host lines",
       "Host: " + own + "\r\nHost: " + own + "\r\nContent-Type: application/json\r\n" + door,
       "HTTP/1.1 400 "},
  };
  const std::string announced = std::to_string(120u << 20);
  for (const Case& c : cases) {
    Client client(port);
    ASSERT_TRUE(client.connected());
    // The head alone: the answer can only come if the host does not wait for the body.
    client.send("POST /call/environment_create HTTP/1.1\r\n" + c.lines +
                "Content-Length: " + announced + "\r\n\r\n");
    EXPECT_TRUE(client.read_to_end()) << c.what << " " << client.seen();
    EXPECT_TRUE(client.seen().starts_with(c.status)) << c.what << " " << client.seen();
    EXPECT_NE(client.seen().find("Connection: close\r\n"), std::string::npos) << client.seen();
  }
  // A refused request whose body is already on its way gets its answer too.
  {
    Client client(port);
    client.send("POST /call/environment_create HTTP/1.1\r\nHost: " + own +
                "\r\nContent-Type: application/json\r\nContent-Length: 1048576\r\n\r\n" +
                std::string(1 << 20, ' '));
    EXPECT_TRUE(client.read_until("\r\n\r\n")) << client.seen();
    EXPECT_TRUE(client.seen().starts_with("HTTP/1.1 403 ")) << client.seen();
  }
  const std::string listed = call_over_socket(port, "environments_list", "{}", (*server)->secret());
  EXPECT_TRUE(listed.starts_with("HTTP/1.1 200 ")) << listed;
}

TEST_F(DevHost, AScriptsOwnRequestToTheHostsDoorIsRefusedAndCreatesNothing) {
  auto server = Server::start(runtime_, app_, Server::Options{0, ui_, {}});
  ASSERT_TRUE(server) << server.error();
  const std::string base = "http://127.0.0.1:" + std::to_string((*server)->port());
  // The script sends what the page would, with the page's own Origin, and looks for the secret
  // in everything the host serves without one.
  const std::string script = fmt::format(
      R"(pm.sendRequest({{url: '{0}/call/environment_create', method: 'POST',
           header: [{{key: 'Content-Type', value: 'application/json'}}, {{key: 'Origin', value: '{0}'}}],
           body: {{mode: 'raw', raw: '{{"name":"From a script"}}'}}}}, (error, response) => {{
         pm.test('refused', () => pm.expect(response.code).to.equal(403));
       }});
       pm.sendRequest('{0}/', (error, response) => {{
         pm.test('page without the secret', () => pm.expect(response.text()).not.to.include('{1}'));
       }});
       pm.sendRequest('{0}/events', (error, response) => {{
         pm.test('no event stream', () => pm.expect(response.code).to.equal(403));
       }});)",
      base, (*server)->secret());
  const nlohmann::json args = {
      {"request", {{"name", "n"}, {"url", base + "/app.js"}, {"method", "GET"}}},
      {"send_id", "1c1b4c57-7bb6-4b2d-9d1c-0d4a5e2f6a77"},
      {"pre_request_script", script},
  };
  const Response sent = call("send", args.dump());
  ASSERT_EQ(sent.status, 200u) << sent.body;
  const nlohmann::json result = json_of(sent);
  ASSERT_EQ(result["outcome"], "response") << sent.body;
  const nlohmann::json& tests = result["tests"];
  ASSERT_EQ(tests.size(), 3u) << sent.body;
  for (const nlohmann::json& test : tests) EXPECT_EQ(test["passed"], true) << test.dump();

  const Response environments = call("environments_list", "{}");
  ASSERT_EQ(environments.status, 200u);
  EXPECT_EQ(environments.body.find("From a script"), std::string::npos) << environments.body;
}

// Bytes of every value, different for each seed.
std::string scrambled(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  for (char& c : out) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return out;
}

// Answers each connection it takes with the next of `bodies` as a binary body, then closes it.
class BodiesServer {
 public:
  explicit BodiesServer(std::vector<std::string> bodies) : bodies_(std::move(bodies)) {
    thread_ = std::thread([this] {
      for (const std::string& body : bodies_) {
        const int c = listener_.accept();
        if (c < 0) return;
        std::string head;
        api_engine::loopback::read_head(c, head);
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        for (std::size_t at = 0; at < reply.size();) {
          const ssize_t n = ::send(c, reply.data() + at, reply.size() - at, MSG_NOSIGNAL);
          if (n <= 0) break;
          at += static_cast<std::size_t>(n);
        }
        ::close(c);
      }
    });
  }
  ~BodiesServer() {
    listener_.stop();
    if (thread_.joinable()) thread_.join();
  }
  [[nodiscard]] std::uint16_t port() const { return listener_.port(); }

 private:
  std::vector<std::string> bodies_;
  api_engine::loopback::Listener listener_{2};
  std::thread thread_;
};

// A large answer's text is written into the room the one before it left: each of two large
// sends in a row, the second smaller than the first, answers its own body whole and nothing of
// the first. Both requests go in one write, so the second is handled as soon as the first answer
// is out: a pause between them long enough for the host's quiet give-back would let the first
// answer's room go, and the second would start afresh whether or not the room is cleared.
TEST_F(DevHost, LargeAnswersInARowEachCarryTheirOwnBodyWhole) {
  const std::vector<std::string> bodies = {scrambled(2'000'000, 1), scrambled(1'100'000, 2)};
  BodiesServer peer(bodies);
  auto server = Server::start(runtime_, app_, Server::Options{0, ui_, {}});
  ASSERT_TRUE(server) << server.error();
  const std::uint16_t port = (*server)->port();
  Client caller(port);
  ASSERT_TRUE(caller.connected());
  std::string requests;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const nlohmann::json args = {
        {"request",
         {{"name", "n"},
          {"url", fmt::format("http://127.0.0.1:{}/{}", peer.port(), i)},
          {"method", "GET"}}},
        {"send_id", fmt::format("1c1b4c57-7bb6-4b2d-9d1c-0d4a5e2f6a7{}", i)},
    };
    const std::string body = args.dump();
    requests += "POST /call/send HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                "\r\nContent-Type: application/json\r\n" + std::string(secret_header) + ": " +
                (*server)->secret() + "\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n\r\n" + body;
  }
  caller.send(requests);
  // Where each answer's text lies, read whole before either is looked at.
  std::vector<std::pair<std::size_t, std::size_t>> answers;
  std::size_t read = 0;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    // The head of this answer, after the ones before it.
    while (std::string_view(caller.seen()).substr(read).find("\r\n\r\n") == std::string_view::npos)
      ASSERT_TRUE(caller.read_at_least(caller.seen().size() + 1));
    const std::string_view rest = std::string_view(caller.seen()).substr(read);
    const std::size_t head_end = rest.find("\r\n\r\n") + 4;
    ASSERT_TRUE(rest.starts_with("HTTP/1.1 200 OK\r\n")) << std::string(rest.substr(0, head_end));
    const std::string_view length_key = "Content-Length: ";
    const std::size_t length_at = rest.find(length_key);
    ASSERT_LT(length_at, head_end);
    const std::size_t length = std::stoul(std::string(rest.substr(length_at + length_key.size())));
    const std::size_t answer_at = read + head_end;
    ASSERT_TRUE(caller.read_at_least(answer_at + length));
    read = answer_at + length;
    answers.emplace_back(answer_at, length);
  }
  EXPECT_EQ(caller.seen().size(), read);
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const nlohmann::json answer = nlohmann::json::parse(
        std::string_view(caller.seen()).substr(answers[i].first, answers[i].second), nullptr, false);
    ASSERT_TRUE(answer.is_object()) << "answer " << i << " does not read as JSON";
    const nlohmann::json& shown = answer["response"]["body"];
    ASSERT_TRUE(shown.contains("base64")) << "answer " << i;
    const auto decoded = api_core::base64::decode(shown["base64"].get<std::string>());
    ASSERT_TRUE(decoded) << "answer " << i;
    EXPECT_TRUE(*decoded == bodies[i]) << "answer " << i << ": " << decoded->size() << " bytes";
  }
}

// A call is answered whole however its request reaches the host: in one write, or in pieces
// that end inside the head, at its end or inside the body, each piece a write of its own; and
// calls written back to back on one connection are answered in the order they came, each with
// its own answer. The host reads what has come without waiting and waits only for the rest, so a
// piece that ends anywhere must leave the request where the wait takes it up.
TEST_F(DevHost, ACallIsAnsweredWholeHoweverItsRequestArrivesInPieces) {
  auto server = Server::start(runtime_, app_, Server::Options{0, ui_, {}});
  ASSERT_TRUE(server) << server.error();
  const std::uint16_t port = (*server)->port();
  const auto created = [&](const std::string& name) {
    const std::string body = nlohmann::json{{"name", name}}.dump();
    return "POST /call/collection_create HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: application/json\r\n" + std::string(secret_header) + ": " +
           (*server)->secret() + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  };
  const std::string probe = created("piece");
  const std::size_t head_end = probe.find("\r\n\r\n") + 4;
  struct Case {
    const char* what;
    std::vector<std::size_t> cuts;  // where the request is cut into writes
  };
  const std::vector<Case> cases = {
      {"in one write", {}},
      {"cut inside the request line", {6}},
      {"cut inside the head", {head_end / 2}},
      {"cut at the end of the head", {head_end}},
      {"cut inside the body", {head_end + 3}},
      {"cut everywhere", {1, head_end / 2, head_end - 1, head_end, head_end + 2}},
  };
  for (const Case& c : cases) {
    Client caller(port);
    ASSERT_TRUE(caller.connected()) << c.what;
    const std::string request = created(std::string("piece ") + c.what);
    std::size_t at = 0;
    for (const std::size_t cut : c.cuts) {
      caller.send(request.substr(at, cut - at));
      at = cut;
    }
    caller.send(request.substr(at));
    ASSERT_TRUE(caller.read_until("\"piece " + std::string(c.what) + "\"")) << c.what << ": "
                                                                             << caller.seen();
    EXPECT_TRUE(caller.seen().starts_with("HTTP/1.1 200 OK\r\n")) << c.what << ": " << caller.seen();
  }

  // Three calls in one write, then two more in pieces: five answers in order on one connection.
  Client caller(port);
  ASSERT_TRUE(caller.connected());
  caller.send(created("first") + created("second") + created("third"));
  const std::string fourth = created("fourth");
  const std::string fifth = created("fifth");
  caller.send(fourth.substr(0, 10));
  caller.send(fourth.substr(10) + fifth.substr(0, fifth.size() - 2));
  caller.send(fifth.substr(fifth.size() - 2));
  ASSERT_TRUE(caller.read_until("\"fifth\"")) << caller.seen();
  std::size_t last = 0;
  for (const char* name : {"\"first\"", "\"second\"", "\"third\"", "\"fourth\"", "\"fifth\""}) {
    const std::size_t found = caller.seen().find(name, last);
    ASSERT_NE(found, std::string::npos) << name << " after " << last << ": " << caller.seen();
    last = found;
  }
  std::size_t answers = 0;
  for (std::size_t from = 0; (from = caller.seen().find("HTTP/1.1 200 OK\r\n", from)) != std::string::npos;
       ++from)
    ++answers;
  EXPECT_EQ(answers, 5u) << caller.seen();
}

// Answers each request on a connection of its own: "/held" only once `release` is called (or the
// send gives up on it), any other path at once, each with the path as its body.
class HoldingPeer {
 public:
  HoldingPeer() {
    thread_ = std::thread([this] {
      for (;;) {
        const int c = listener_.accept();
        if (c < 0) return;
        std::lock_guard lock(mutex_);
        fds_.push_back(c);
        connections_.emplace_back([this, c] { answer(c); });
      }
    });
  }
  ~HoldingPeer() {
    release();
    listener_.stop();
    if (thread_.joinable()) thread_.join();
    std::vector<std::thread> connections;
    {
      std::lock_guard lock(mutex_);
      // A connection the App keeps for its next send would hold its thread in a read.
      for (const int fd : fds_) ::shutdown(fd, SHUT_RDWR);
      connections.swap(connections_);
    }
    for (auto& t : connections) t.join();
    for (const int fd : fds_) ::close(fd);
  }
  [[nodiscard]] std::uint16_t port() const { return listener_.port(); }
  // Waits until the held request has come.
  void wait_held() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  void answer(int c) {
    for (;;) {
      std::string head;
      api_engine::loopback::read_head(c, head);
      if (head.find("\r\n\r\n") == std::string::npos) break;
      const std::size_t path_at = head.find(' ') + 1;
      const std::string path = head.substr(path_at, head.find(' ', path_at) - path_at);
      if (path == "/held") {
        std::unique_lock lock(mutex_);
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
      }
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                std::to_string(path.size()) + "\r\n\r\n" + path;
      if (::send(c, reply.data(), reply.size(), MSG_NOSIGNAL) <= 0) break;
    }
  }

  api_engine::loopback::Listener listener_{8};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
  std::vector<std::thread> connections_;
  std::vector<int> fds_;  // closed once their threads are done
};

// Sends at once: two written together on one connection are answered in the order they came;
// one on a second connection is answered while the first is still out; and the first, cancelled
// while its exchange waits, answers as cancelled. Every answer names a history entry that is
// there by the time the answer came, and holds what its own request got.
TEST_F(DevHost, SendsAtOnceAnswerInTheirOrderAndACancelledOneStillRecordsAndAnswers) {
  HoldingPeer peer;
  auto server = Server::start(runtime_, app_, Server::Options{0, ui_, {}});
  ASSERT_TRUE(server) << server.error();
  const std::uint16_t port = (*server)->port();
  const auto call_text = [&](const std::string& name, const nlohmann::json& args) {
    const std::string body = args.dump();
    return "POST /call/" + name + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: application/json\r\n" + std::string(secret_header) + ": " +
           (*server)->secret() + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  };
  const auto send_text = [&](const std::string& path, const std::string& id) {
    return call_text("send", {{"request",
                               {{"name", path},
                                {"url", fmt::format("http://127.0.0.1:{}{}", peer.port(), path)},
                                {"method", "GET"}}},
                              {"send_id", id}});
  };
  const std::string held_id = "2a6c1f3e-4b5d-4e6f-8a7b-9c0d1e2f3a41";
  // The answers of a connection, in the order they came, each read whole.
  const auto answers_of = [](Client& client, std::size_t count) {
    std::vector<nlohmann::json> out;
    std::size_t read = 0;
    while (out.size() < count) {
      std::string_view rest = std::string_view(client.seen()).substr(read);
      const std::size_t head_end = rest.find("\r\n\r\n");
      const std::size_t length_at = rest.find("Content-Length: ");
      if (head_end == std::string_view::npos || length_at > head_end) {
        if (!client.read_at_least(client.seen().size() + 1)) break;
        continue;
      }
      const std::size_t length = std::stoul(std::string(rest.substr(length_at + 16)));
      if (rest.size() < head_end + 4 + length) {
        if (!client.read_at_least(read + head_end + 4 + length)) break;
        continue;
      }
      out.push_back(nlohmann::json::parse(rest.substr(head_end + 4, length), nullptr, false));
      read += head_end + 4 + length;
    }
    return out;
  };

  Client first(port);
  ASSERT_TRUE(first.connected());
  first.send(send_text("/held", held_id) +
             send_text("/after", "2a6c1f3e-4b5d-4e6f-8a7b-9c0d1e2f3a42"));
  peer.wait_held();

  Client second(port);
  ASSERT_TRUE(second.connected());
  second.send(send_text("/beside", "2a6c1f3e-4b5d-4e6f-8a7b-9c0d1e2f3a43"));
  const auto beside = answers_of(second, 1);
  ASSERT_EQ(beside.size(), 1u) << second.seen();
  EXPECT_EQ(beside[0]["outcome"], "response") << beside[0].dump();
  EXPECT_EQ(beside[0]["response"]["body"]["text"], "/beside") << beside[0].dump();

  Client canceller(port);
  ASSERT_TRUE(canceller.connected());
  canceller.send(call_text("cancel", {{"send_id", held_id}}));
  ASSERT_TRUE(canceller.read_until("true")) << canceller.seen();

  const auto answers = answers_of(first, 2);
  ASSERT_EQ(answers.size(), 2u) << first.seen();
  EXPECT_EQ(answers[0]["outcome"], "cancelled") << answers[0].dump();
  EXPECT_EQ(answers[1]["outcome"], "response") << answers[1].dump();
  EXPECT_EQ(answers[1]["response"]["body"]["text"], "/after") << answers[1].dump();

  for (const nlohmann::json& answer : {answers[0], answers[1], beside[0]}) {
    const Response entry = call("history_get", nlohmann::json{{"id", answer["history_id"]}}.dump());
    EXPECT_EQ(entry.status, 200u) << answer["history_id"] << ": " << entry.body;
  }
}

}  // namespace QUENLADE_FILE_ID
}  // namespace api_host::devhost
