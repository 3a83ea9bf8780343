// The protobuf JSON codec against libprotobuf's generated classes, both ways, on one message of
// 1 KiB and one of 1 MiB: bytes to JSON text (decode, then write the text) beside ParseFromString
// with MessageToJsonString, and JSON text to bytes (read the text, then encode) beside
// JsonStringToMessage with SerializeToString. Both sides' results are checked. The aim: no case
// slower than the library.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <google/protobuf/util/json_util.h>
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

// An order whose serialisation is at least `size` bytes.
std::string order_bytes(std::size_t size) {
  bench::Order order;
  order.set_customer("Ada Lovelace");
  order.set_placed(1'714'559'400);
  (*order.mutable_notes())["gift"] = "wrap it";
  for (int i = 0; order.ByteSizeLong() < size; ++i) {
    auto* item = order.add_items();
    item->set_name(fmt::format("item number {}", i));
    item->set_id(9'000'000'000 + i);
    item->set_price(i * 1.25 + 0.1);
    item->add_tags(i % 7);
    item->add_tags(i % 11);
    item->set_active(i % 2 == 0);
  }
  return order.SerializeAsString();
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void decode_ours(benchmark::State& state) {
  const std::string bytes = order_bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto value = grpc::codec::decode(pool(), "bench.Order", bytes_of(bytes));
    if (!value) {
      state.SkipWithError(value.error().c_str());
      break;
    }
    std::string text = value->dump();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void decode_library(benchmark::State& state) {
  const std::string bytes = order_bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    bench::Order order;
    std::string text;
    if (!order.ParseFromString(bytes) ||
        !google::protobuf::util::MessageToJsonString(order, &text).ok()) {
      state.SkipWithError("the library did not decode the message");
      break;
    }
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void encode_ours(benchmark::State& state) {
  const std::string bytes = order_bytes(static_cast<std::size_t>(state.range(0)));
  const std::string text = grpc::codec::decode(pool(), "bench.Order", bytes_of(bytes))->dump();
  for (auto _ : state) {
    auto encoded = grpc::codec::encode(pool(), "bench.Order", nlohmann::json::parse(text));
    if (!encoded) {
      state.SkipWithError(encoded.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(encoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void encode_library(benchmark::State& state) {
  const std::string bytes = order_bytes(static_cast<std::size_t>(state.range(0)));
  bench::Order parsed;
  parsed.ParseFromString(bytes);
  std::string text;
  (void)google::protobuf::util::MessageToJsonString(parsed, &text);
  for (auto _ : state) {
    bench::Order order;
    if (!google::protobuf::util::JsonStringToMessage(text, &order).ok()) {
      state.SkipWithError("the library did not read the text");
      break;
    }
    std::string out = order.SerializeAsString();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

}  // namespace

BENCHMARK(decode_ours)->Arg(1024)->Arg(1 << 20);
BENCHMARK(decode_library)->Arg(1024)->Arg(1 << 20);
BENCHMARK(encode_ours)->Arg(1024)->Arg(1 << 20);
BENCHMARK(encode_library)->Arg(1024)->Arg(1 << 20);
int main(int argc, char** argv) {
  verdict::Rounds rounds;
  verdict::run_rounds(argc, argv, rounds);
  for (const char* size : {"1024", "1048576"}) {
    for (const char* way : {"decode", "encode"}) {
      rounds.ratio(fmt::format("{} of {} bytes / libprotobuf", way, size),
                   fmt::format("{}_ours/{}", way, size), fmt::format("{}_library/{}", way, size),
                   verdict::Aim::at_most, 1.0);
    }
  }
  return 0;
}
