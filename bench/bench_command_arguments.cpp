// Decoding the arguments of `send` holding a 5 MB request body from a value tree, beside parsing
// the same JSON text into a value tree. The decoder reads the tree once; its share of a call's
// cost should stay well below the parse that made the tree.

#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/commands/args.hpp"
#include "api_core/json/document.hpp"
#include "rounds.hpp"

namespace {

constexpr std::size_t kBodyBytes = 5 * 1024 * 1024;

const std::string& send_text() {
  static const std::string text = [] {
    std::string bytes;
    bytes.reserve(kBodyBytes * 4);
    for (std::size_t i = 0; i < kBodyBytes; ++i) {
      if (i != 0) bytes.push_back(',');
      bytes += std::to_string((i * 31 + 7) % 256);
    }
    return fmt::format(
        R"({{"request":{{"name":"upload","url":"https://api.example.com/upload","method":"POST",)"
        R"("headers":[["content-type","application/octet-stream"]],"body":{{"bytes":[{}]}},)"
        R"("description":null}},"auth":{{"type":"bearer","token":"{{{{token}}}}"}},)"
        R"("send_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"}})",
        bytes);
  }();
  return text;
}

void BM_ParseSendText(benchmark::State& state) {
  const std::string& text = send_text();
  for (auto _ : state) {
    nlohmann::json value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_DecodeSendArgsFromValue(benchmark::State& state) {
  const nlohmann::json value = nlohmann::json::parse(send_text());
  for (auto _ : state) {
    auto args = api_core::json::from_value<api_app::commands::send::SendArgs>(value);
    if (!args) {
      state.SkipWithError(args.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(args);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * send_text().size()));
}

}  // namespace

BENCHMARK(BM_ParseSendText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeSendArgsFromValue)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  verdict::Rounds rounds;
  verdict::run_rounds(argc, argv, rounds);
  // Well below the parse that made the tree: half of it at most.
  rounds.ratio("decode / parse of the text", "BM_DecodeSendArgsFromValue", "BM_ParseSendText",
               verdict::Aim::at_most, 0.5);
  return 0;
}
