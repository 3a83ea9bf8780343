// The protobuf JSON codec against libprotobuf's generated classes, both ways, on orders of 1 KiB,
// 1 MiB and 4 MiB: bytes to JSON text (written straight from the wire, as the call path shows a
// reply; and that text with the value beside it, as a call takes each reply) beside
// ParseFromString with MessageToJsonString, and JSON text to bytes (read the text, then encode) beside
// JsonStringToMessage with SerializeToString. Every side's last result is checked against the
// message (texts read back as values, bytes parsed back by the library); a mismatch is an error,
// and an error misses the aim. The aim: no case slower than the library.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <span>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <nlohmann/json.hpp>

#include "api_protocols/grpc/codec.hpp"
#include "api_protocols/grpc/proto.hpp"
#include "grpc_codec.pb.h"
#include "rounds.hpp"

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

// The value beside its text, as a call takes each reply: the text for the transcript and the
// reply body, the value for the reply's detail that scripts and assertions read.
void decode_value_ours(benchmark::State& state) {
  const std::string& bytes = order_bytes(static_cast<std::size_t>(state.range(0)));
  std::string text;
  nlohmann::json value;
  for (auto _ : state) {
    auto written = grpc::codec::decode_text(pool(), "bench.Order", bytes_of(bytes));
    auto decoded = grpc::codec::decode(pool(), "bench.Order", bytes_of(bytes));
    if (!written || !decoded) {
      state.SkipWithError("the message did not decode");
      break;
    }
    text = std::move(*written);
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
  parsed.ParseFromString(bytes);
  std::string text;
  (void)google::protobuf::util::MessageToJsonString(parsed, &text);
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

}  // namespace

BENCHMARK(decode_ours)->Arg(1024)->Arg(1 << 20)->Arg(4 << 20);
BENCHMARK(decode_value_ours)->Arg(1024)->Arg(1 << 20)->Arg(4 << 20);
BENCHMARK(decode_library)->Arg(1024)->Arg(1 << 20)->Arg(4 << 20);
BENCHMARK(encode_ours)->Arg(1024)->Arg(1 << 20)->Arg(4 << 20);
BENCHMARK(encode_library)->Arg(1024)->Arg(1 << 20)->Arg(4 << 20);
int main(int argc, char** argv) {
  verdict::Rounds rounds;
  verdict::run_rounds(argc, argv, rounds);
  for (const char* size : {"1024", "1048576", "4194304"}) {
    for (const char* way : {"decode", "decode_value", "encode"}) {
      const std::string library = std::string_view(way) == "encode" ? "encode_library" : "decode_library";
      rounds.ratio(fmt::format("{} of {} bytes / libprotobuf", way, size), fmt::format("{}_ours/{}", way, size),
                   fmt::format("{}/{}", library, size), verdict::Aim::at_most, 1.0);
    }
  }
  // The other anchor of a reply's decoding, grpc-js with protobufjs under Node, is no package of
  // this project's, so it is not run here.
  verdict::failed("decode of 4194304 bytes / protobufjs", "protobufjs is not installed");
  return 0;
}
