// The protobuf JSON codec against libprotobuf's generated classes, both ways, on orders of 1 KiB,
// 1 MiB and 4 MiB: bytes to JSON text (written straight from the wire; and that text with the
// value beside it, as a session takes each reply) beside
// ParseFromString with MessageToJsonString, and JSON text to bytes (read the text, then encode) beside
// JsonStringToMessage with SerializeToString. Every side's last result is checked against the
// message (texts read back as values, bytes parsed back by the library); a mismatch is an error,
// and an error misses the aim. The aim: no case slower than the library.
//
// The other anchor of a reply's decoding is grpc-js, which reads a reply with protobufjs and
// shows it with toObject; bench/js/decode.mjs does that on the same 4 MiB bytes under Node and
// JSON.stringify writes the text: a value and its text, against what a one-shot call makes of a
// reply, its text from the wire and the reply (body and value text) from it. After every round of the library's comparisons ours and
// then the script take turns, each timed in CPU seconds of its own process (the script's
// collector threads count), on the cores this program was pinned to, which the child inherits.
// The script's last text is checked against the message like ours. Node or the package missing
// (scripts/bench installs it into bench/js/node_modules) misses that aim by name.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <nlohmann/json.hpp>

#include "api_protocols/grpc/codec.hpp"
#include "api_protocols/grpc/exchange.hpp"
#include "api_protocols/grpc/proto.hpp"
#include "grpc_codec.pb.h"
#include "rounds.hpp"

extern char** environ;

namespace {

namespace grpc = api_protocols::grpc;

const grpc::proto::Pool& pool() {
  static const grpc::proto::Pool built = [] {
    const std::string dir = QUENLADE_BENCH_PROTO_DIR;
    const std::string files[] = {dir + "/grpc_codec.proto"};
    const std::filesystem::path includes[] = {dir};
    auto loaded = grpc::proto::Pool::load(files, includes);
    if (!loaded) {
      fmt::print(stderr, "the benchmark's proto file does not load: {}\n", loaded.error());
      std::abort();
    }
    return std::move(*loaded);
  }();
  return built;
}

// An order whose serialisation is at least `size` bytes, made once per size.
const std::string& order_bytes(std::size_t size) {
  static std::map<std::size_t, std::string> made;
  auto& slot = made[size];
  if (!slot.empty()) return slot;
  bench::Order order;
  order.set_customer("Ada Lovelace");
  order.set_placed(1'714'559'400);
  (*order.mutable_notes())["gift"] = "wrap it";
  // Each item adds its own size, a byte of tag and its length.
  std::size_t total = order.ByteSizeLong();
  for (int i = 0; total < size; ++i) {
    auto* item = order.add_items();
    item->set_name(fmt::format("item number {}", i));
    item->set_id(9'000'000'000 + i);
    item->set_price(i * 1.25 + 0.1);
    item->add_tags(i % 7);
    item->add_tags(i % 11);
    item->set_active(i % 2 == 0);
    const std::size_t item_size = item->ByteSizeLong();
    total += item_size + 1 + (item_size < 128 ? 1 : 2);
  }
  slot = order.SerializeAsString();
  return slot;
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The order's JSON as its own value, the reference each side's text is read back against: members
// in any order, numbers by value.
const nlohmann::json& reference(const std::string& bytes) {
  static std::map<std::size_t, nlohmann::json> by_size;
  auto& slot = by_size[bytes.size()];
  if (slot.is_null()) slot = *grpc::codec::decode(pool(), "bench.Order", bytes_of(bytes));
  return slot;
}

bool same_text(const std::string& bytes, const std::string& text) {
  const auto value = nlohmann::json::parse(text, nullptr, false);
  return !value.is_discarded() && value == reference(bytes);
}

bool same_bytes(const std::string& bytes, std::span<const std::uint8_t> encoded) {
  bench::Order want;
  bench::Order got;
  return want.ParseFromString(bytes) &&
         got.ParseFromArray(encoded.data(), static_cast<int>(encoded.size())) &&
         google::protobuf::util::MessageDifferencer::Equals(want, got);
}

void decode_ours(benchmark::State& state) {
  const std::string& bytes = order_bytes(static_cast<std::size_t>(state.range(0)));
  std::string text;
  for (auto _ : state) {
    auto written = grpc::codec::decode_text(pool(), "bench.Order", bytes_of(bytes));
    if (!written) {
      state.SkipWithError(written.error().c_str());
      break;
    }
    text = std::move(*written);
    benchmark::DoNotOptimize(text);
  }
  if (!state.error_occurred() && !same_text(bytes, text)) state.SkipWithError("our text is not the message");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// The value beside its text, as a call takes each reply (grpc::Call and grpc-web alike): the text
// for the transcript and the reply body, the value for the reply's detail that scripts and
// assertions read.
void decode_value_ours(benchmark::State& state) {
  const std::string& bytes = order_bytes(static_cast<std::size_t>(state.range(0)));
  std::string text;
  nlohmann::json value;
  for (auto _ : state) {
    std::string written;
    auto decoded = grpc::codec::decode_with_text(pool(), "bench.Order", bytes_of(bytes), written);
    if (!decoded) {
      state.SkipWithError("the message did not decode");
      break;
    }
    text = std::move(written);
    value = std::move(*decoded);
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(value);
  }
  if (!state.error_occurred() && (!same_text(bytes, text) || value != reference(bytes)))
    state.SkipWithError("our value or text is not the message");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void decode_library(benchmark::State& state) {
  const std::string& bytes = order_bytes(static_cast<std::size_t>(state.range(0)));
  std::string text;
  for (auto _ : state) {
    // Each reply gets a text of its own, as ours does.
    bench::Order order;
    std::string written;
    if (!order.ParseFromString(bytes) ||
        !google::protobuf::util::MessageToJsonString(order, &written).ok()) {
      state.SkipWithError("the library did not decode the message");
      break;
    }
    text = std::move(written);
    benchmark::DoNotOptimize(text);
  }
  if (!state.error_occurred() && !same_text(bytes, text)) state.SkipWithError("the library's text is not the message");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void encode_ours(benchmark::State& state) {
  const std::string& bytes = order_bytes(static_cast<std::size_t>(state.range(0)));
  const std::string text = grpc::codec::decode(pool(), "bench.Order", bytes_of(bytes))->dump();
  grpc::codec::Bytes out;
  for (auto _ : state) {
    auto encoded = grpc::codec::encode(pool(), "bench.Order", nlohmann::json::parse(text));
    if (!encoded) {
      state.SkipWithError(encoded.error().c_str());
      break;
    }
    out = std::move(*encoded);
    benchmark::DoNotOptimize(out);
  }
  if (!state.error_occurred() && !same_bytes(bytes, out)) state.SkipWithError("our bytes are not the message");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void encode_library(benchmark::State& state) {
  const std::string& bytes = order_bytes(static_cast<std::size_t>(state.range(0)));
  bench::Order parsed;
  std::string text;
  if (!parsed.ParseFromString(bytes) || !google::protobuf::util::MessageToJsonString(parsed, &text).ok()) {
    state.SkipWithError("the library did not write the text it reads");
    return;
  }
  std::string out;
  for (auto _ : state) {
    bench::Order order;
    if (!google::protobuf::util::JsonStringToMessage(text, &order).ok()) {
      state.SkipWithError("the library did not read the text");
      break;
    }
    out = order.SerializeAsString();
    benchmark::DoNotOptimize(out);
  }
  if (!state.error_occurred() && !same_bytes(bytes, bytes_of(out))) state.SkipWithError("the library's bytes are not the message");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// The grpc-js anchor's turns and their figures; `missing_` says why it cannot run, once it cannot.
class ProtobufjsAnchor {
 public:
  static constexpr std::size_t SIZE = 4 << 20;
  static constexpr int TURNS = 3;  // each side's decodes in a round

  ProtobufjsAnchor() {
    const std::filesystem::path bench = QUENLADE_BENCH_PROTO_DIR;
    script_ = bench / "js" / "decode.mjs";
    if (!std::filesystem::exists(bench / "js" / "node_modules" / "protobufjs" / "package.json")) {
      missing_ = "protobufjs is not installed (npm --prefix bench/js ci)";
      return;
    }
    char pattern[] = "/tmp/quenlade-bench-grpc-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      missing_ = "no temporary folder for the message";
      return;
    }
    dir_ = pattern;
    const std::string& bytes = order_bytes(SIZE);
    std::ofstream out(dir_ / "order.bin", std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) missing_ = "the message could not be written for node";
  }
  ~ProtobufjsAnchor() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  void round() {
    if (!missing_.empty()) return;
    ours();
    if (missing_.empty()) theirs();
  }

  void verdict() const {
    const char* what = "a call's reply of 4194304 bytes / protobufjs";
    if (!missing_.empty()) {
      verdict::failed(what, missing_);
      return;
    }
    verdict::report(what, verdict::median(ours_) / verdict::median(theirs_), verdict::Aim::at_most, 1.0);
  }

 private:
  static double cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }

  void ours() {
    const std::string& bytes = order_bytes(SIZE);
    const grpc::proto::MethodDef method{"bench.Shop", "Get", "bench.Order", "bench.Order", false, false};
    std::optional<api_engine::pipeline::ProtocolReply> reply;
    for (int i = 0; i < TURNS; ++i) {
      const double start = cpu_seconds();
      auto written = grpc::codec::decode_text(pool(), "bench.Order", bytes_of(bytes));
      if (!written) {
        missing_ = "our text did not decode: " + written.error();
        return;
      }
      grpc::Outcome outcome;
      outcome.texts.push_back(std::move(*written));
      reply = grpc::one_shot_reply(method, std::move(outcome), "gRPC");
      ours_.push_back(cpu_seconds() - start);
    }
    if (!reply || !reply->text || !same_text(bytes, reply->response.body.to_text())) {
      missing_ = "our reply's body is not the message";
      return;
    }
    const nlohmann::json value = nlohmann::json::parse(*reply->text, nullptr, false);
    if (value.is_discarded() || value.dump() != *reply->text || value["messages"].size() != 1 ||
        value["messages"][0] != reference(bytes))
      missing_ = "our reply's value is not the message";
  }

  void theirs() {
    const std::string bytes_path = (dir_ / "order.bin").string();
    const std::string out_path = (dir_ / "protobufjs.json").string();
    const std::string turns = std::to_string(TURNS);
    std::string node = "node";
    std::string script = script_.string();
    std::vector<char*> argv = {node.data(), script.data(), const_cast<char*>(bytes_path.c_str()),
                               const_cast<char*>(turns.c_str()), const_cast<char*>(out_path.c_str()), nullptr};
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
      missing_ = "no pipe for node's answer";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    std::string answer;
    if (spawned == 0) {
      char buffer[4096];
      for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
      }
    }
    ::close(pipe_fds[0]);
    if (spawned != 0) {
      missing_ = spawned == ENOENT ? "node is not on PATH" : "node did not start";
      return;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      missing_ = "node bench/js/decode.mjs failed" + reason(answer);
      return;
    }
    std::istringstream lines(answer);
    int rounds = 0;
    for (std::string word; lines >> word;) {
      double seconds = 0;
      if (word == "round" && lines >> seconds && seconds > 0) {
        theirs_.push_back(seconds);
        ++rounds;
      }
    }
    std::ifstream in(out_path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (rounds != TURNS) missing_ = "node bench/js/decode.mjs answered " + std::to_string(rounds) + " of " + turns + " rounds";
    else if (!same_text(order_bytes(SIZE), text)) missing_ = "protobufjs's text is not the message";
  }

  // Node's own line naming the error, or its first line.
  static std::string reason(const std::string& answer) {
    std::istringstream lines(answer);
    std::string first;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("Error: ") != std::string::npos) return ": " + line;
      if (first.empty()) first = line;
    }
    return first.empty() ? std::string() : ": " + first;
  }

  std::filesystem::path script_;
  std::filesystem::path dir_;
  std::string missing_;
  std::vector<double> ours_;
  std::vector<double> theirs_;
};

}  // namespace

BENCHMARK(decode_ours)->Arg(1024)->Arg(1 << 20)->Arg(4 << 20);
BENCHMARK(decode_value_ours)->Arg(1024)->Arg(1 << 20)->Arg(4 << 20);
BENCHMARK(decode_library)->Arg(1024)->Arg(1 << 20)->Arg(4 << 20);
BENCHMARK(encode_ours)->Arg(1024)->Arg(1 << 20)->Arg(4 << 20);
BENCHMARK(encode_library)->Arg(1024)->Arg(1 << 20)->Arg(4 << 20);
int main(int argc, char** argv) {
  verdict::Rounds rounds;
  ProtobufjsAnchor protobufjs;
  verdict::run_rounds(argc, argv, rounds, 0, [&] { protobufjs.round(); });
  for (const char* size : {"1024", "1048576", "4194304"}) {
    for (const char* way : {"decode", "decode_value", "encode"}) {
      const std::string library = std::string_view(way) == "encode" ? "encode_library" : "decode_library";
      rounds.ratio(fmt::format("{} of {} bytes / libprotobuf", way, size), fmt::format("{}_ours/{}", way, size),
                   fmt::format("{}/{}", library, size), verdict::Aim::at_most, 1.0);
    }
  }
  protobufjs.verdict();
  return 0;
}
