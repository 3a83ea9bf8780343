// gRPC unary calls through the development host's `send` ("/call/send" over one kept-alive
// loopback connection, the answer's text read back), beside grpc-js calling the same server and
// writing each reply's JSON text with protobufjs and JSON.stringify (bench/js/call.mjs): a 4 MiB
// order (bench.Shop/Get) and a small one (bench.Shop/Ping), each from a local grpc-js server
// (bench/js/server.mjs) that answers the same bytes to both, so the anchor is grpc-js on both
// ends, as a Node service and its Node client run. Our side names the proto file, as a stored
// request does, so each send reads it as a send does.
//
// The sides take turns, a block of calls each per round, on the cores this program was pinned
// to, which the server and node inherit; each figure is the median of the rounds' medians of one
// call's wall time (ours to the answer's text read, grpc-js to its text made). Every answer is
// checked: status OK, its message read back against the order, and the script's last text
// likewise. Aims: the 4 MiB reply at most 1.0x grpc-js's time, the small call at most 1.5x.
// Node or the packages (scripts/bench installs them into bench/js/node_modules) missing misses
// the aims by name. A method named as the argument (Get or Ping) runs that case alone.

#if defined(__GNUC__) && !defined(__clang__)
// g++ 12 misreports asio's coroutine-frame allocation at -O1 and above.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_host/devhost.hpp"
#include "api_protocols/grpc/codec.hpp"
#include "api_protocols/grpc/proto.hpp"
#include "api_runtime/runtime.hpp"
#include "devhost_client.hpp"
#include "turns.hpp"
#include "verdict.hpp"

extern char** environ;

namespace {

namespace grpc = api_protocols::grpc;

constexpr int kRounds = 5;
// Under the one-shot reply limit of 4,194,304 bytes.
constexpr std::size_t kBigBytes = 4'150'000;

const std::string kProtoDir = QUENLADE_BENCH_PROTO_DIR;

const grpc::proto::Pool& pool() {
  static const grpc::proto::Pool built = [] {
    const std::string files[] = {kProtoDir + "/grpc_codec.proto"};
    const std::filesystem::path includes[] = {kProtoDir};
    auto loaded = grpc::proto::Pool::load(files, includes);
    if (!loaded) {
      fmt::print(stderr, "the benchmark's proto file does not load: {}\n", loaded.error());
      std::abort();
    }
    return std::move(*loaded);
  }();
  return built;
}

// An order of `items` items, as its JSON value; the bytes are our encoder's (both clients read
// the same bytes, and each side's text is read back against this value).
nlohmann::json order(int items) {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < items; ++i) {
    list.push_back({{"name", fmt::format("item number {}", i)},
                    {"id", std::to_string(9'000'000'000LL + i)},
                    {"price", i * 1.25 + 0.1},
                    {"tags", {i % 7, i % 11}},
                    {"active", i % 2 == 0}});
  }
  return {{"customer", "Ada Lovelace"}, {"placed", "1714559400"}, {"notes", {{"gift", "wrap it"}}}, {"items", std::move(list)}};
}

std::string bytes_of(const nlohmann::json& value) {
  auto encoded = grpc::codec::encode(pool(), "bench.Order", value);
  if (!encoded) {
    fmt::print(stderr, "the order does not encode: {}\n", encoded.error());
    std::abort();
  }
  return std::string(encoded->begin(), encoded->end());
}

// The order's value as the proto3 JSON mapping reads it back (what both texts must equal).
nlohmann::json reference(const std::string& bytes) {
  auto decoded = grpc::codec::decode(
      pool(), "bench.Order", {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  return decoded ? *decoded : nlohmann::json();
}

// A program of this benchmark's, its output read through a pipe.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    if (pid_ != 0 && !waited_) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ != 0; }
  // One line of its output; none at its end.
  std::optional<std::string> line() {
    std::string text;
    char c = 0;
    for (;;) {
      const auto n = ::read(out_, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return text.empty() ? std::nullopt : std::optional(text);
      if (c == '\n') return text;
      text += c;
    }
  }
  // All of its output until it ends, and whether it exited with 0.
  bool finish(std::string& all) {
    for (auto l = line(); l; l = line()) all += *l + "\n";
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = 0;
  int out_ = -1;
  bool waited_ = false;
};

struct Case {
  std::string method;
  int calls;  // per block
  double aim;
  const std::string* bytes;
};

}  // namespace

int main(int argc, char** argv) {
  char dir_template[] = "/tmp/bench_grpc_call.XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) return 1;
  const std::filesystem::path dir = dir_template;

  // Sized from a thousand items' bytes, then trimmed to just under the limit.
  const double per_item = static_cast<double>(bytes_of(order(1000)).size() - bytes_of(order(0)).size()) / 1000;
  int items = static_cast<int>(static_cast<double>(kBigBytes) / per_item);
  std::string big = bytes_of(order(items));
  while (big.size() > kBigBytes) big = bytes_of(order(items -= 100));
  const std::string small = bytes_of(order(3));
  {
    std::ofstream(dir / "big.bin", std::ios::binary) << big;
    std::ofstream(dir / "small.bin", std::ios::binary) << small;
  }
  const nlohmann::json big_value = reference(big);
  const nlohmann::json small_value = reference(small);
  std::printf("replies: %zu and %zu bytes\n", big.size(), small.size());
  std::printf("anchor: grpc-js's client (bench/js/call.mjs) against a grpc-js server "
              "(bench/js/server.mjs), the server both sides call\n");

  Child server({"node", kProtoDir + "/js/server.mjs", (dir / "big.bin").string(),
                (dir / "small.bin").string()});
  const auto port_line = server.started() ? server.line() : std::nullopt;
  const int server_port = port_line ? std::atoi(port_line->c_str()) : 0;
  const std::vector<Case> cases = {{"Get", 5, 1.0, &big}, {"Ping", 100, 1.5, &small}};
  if (server_port <= 0) {
    const std::string why = port_line ? *port_line : "it did not start";
    for (const Case& c : cases)
      verdict::failed(fmt::format("{} / grpc-js", c.method), "the grpc-js server: " + why);
    return 0;
  }

  api_runtime::Runtime runtime(4);
  const auto data = dir / "data";
  std::optional<bench::DevHost> host = bench::start_devhost(runtime, data);
  if (!host) return 1;
  const bench::Headers& headers = host->headers;
  const std::uint16_t port = host->server->port();
  bench::HostConnection connection(port);

  for (const Case& c : cases) {
    // `bench_grpc_call Ping` runs that case alone (for a profile).
    if (argc > 1 && c.method != argv[1]) continue;
    const nlohmann::json& want = c.bytes == &big ? big_value : small_value;
    const nlohmann::json args = {{"request",
                                  {{"name", "bench"},
                                   {"url", fmt::format("http://127.0.0.1:{}", server_port)},
                                   {"method", "POST"}}},
                                 {"protocol",
                                  {{"protocol", "grpc"},
                                   {"service", "bench.Shop"},
                                   {"method", c.method},
                                   {"proto_files", {kProtoDir + "/grpc_codec.proto"}},
                                   {"message", "{}"}}},
                                 {"send_id", "00000000-0000-4000-8000-000000000001"}};
    long lost = 0, done = 0;
    const auto ours_once = bench::timed_send(
        connection, args.dump(), headers, lost, done, [&](const nlohmann::json& value) {
          return value.is_object() && value["protocol"].is_object() &&
                 value["protocol"].value("ok", false) &&
                 value["protocol"]["messages"].size() == 1 &&
                 value["protocol"]["messages"][0] == want;
        });
    ours_once(nullptr);
    const auto turns = verdict::take_turns(
        kRounds,
        [&](std::vector<double>& times) {
          for (int i = 0; i < c.calls; ++i) ours_once(&times);
        },
        [&](std::vector<double>& times) {
          const std::string out = (dir / "grpc-js.json").string();
          Child node({"node", kProtoDir + "/js/call.mjs", fmt::format("127.0.0.1:{}", server_port),
                      c.method, std::to_string(c.calls), out});
          std::string said;
          if (!node.started() || !node.finish(said)) {
            const auto at = said.find("Error");
            return "node bench/js/call.mjs failed" +
                   (at == std::string::npos ? std::string()
                                            : ": " + said.substr(at, said.find('\n', at) - at));
          }
          std::istringstream lines(said);
          for (std::string word; lines >> word;) {
            double ms = 0;
            if (word == "call" && lines >> ms) times.push_back(ms);
          }
          std::ifstream in(out, std::ios::binary);
          const std::string text((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
          if (static_cast<int>(times.size()) != c.calls ||
              nlohmann::json::parse(text, nullptr, false) != want)
            return std::string("grpc-js's calls or its text are not the order");
          return std::string();
        });
    const std::string what = fmt::format("{} of {} bytes through the host / grpc-js", c.method, c.bytes->size());
    if (turns.missing.empty())
      std::printf("%s: ours %.2f ms, grpc-js %.2f ms per call (median of %d rounds of %d)\n",
                  c.method.c_str(), turns.ours_ms(), turns.theirs_ms(), kRounds, c.calls);
    verdict::report_turns(what, turns, c.aim, {lost, done});
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
