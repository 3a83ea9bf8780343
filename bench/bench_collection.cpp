// Reading and writing a collection of 10,000 request nodes in its stored form, timed beside
// nlohmann::json's own parse and dump of the same text in the same run. Stores read and write
// the whole document on every save, so this is the cost of one save or load of a large
// collection.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_core/json/document.hpp"
#include "api_core/model/tree.hpp"
#include "rounds.hpp"

namespace {

namespace json = api_core::json;
namespace tree = api_core::model::tree;

// Requests come in whole folders of 100, by integer division: 10,000 make 100 folders, while 250
// would make 2 folders and 200 requests.
tree::Collection make_collection(std::size_t requests) {
  tree::Collection c;
  c.id = api_core::uuid::Uuid::new_v4();
  c.name = "Large collection";
  const std::size_t per_folder = 100;
  for (std::size_t f = 0; f < requests / per_folder; ++f) {
    tree::Folder folder;
    folder.id = api_core::uuid::Uuid::new_v4();
    folder.name = fmt::format("Folder {}", f);
    folder.order = static_cast<std::int64_t>(f);
    for (std::size_t r = 0; r < per_folder; ++r) {
      tree::RequestNode node;
      node.id = api_core::uuid::Uuid::new_v4();
      node.name = fmt::format("Request {}.{}", f, r);
      node.order = static_cast<std::int64_t>(r);
      node.request.name = node.name;
      // fmt turns the four braces into two, leaving a {{base}} variable in the text. Folder 3,
      // request 7 gives {{base}}/items/307/:id?page=7, and `:id` is the name filled in
      // path_variables below.
      node.request.url = fmt::format("{{{{base}}}}/items/{}/:id?page={}", f * per_folder + r, r);
      node.request.method = api_core::http::method::Method::from(r % 3 == 0 ? "POST" : "GET");
      node.request.headers.append(
          api_core::http::headers::HeaderName::literal("Accept"),
          api_core::http::headers::HeaderValue::literal_bytes(std::string_view("application/json")));
      node.request.path_variables = {{"id", std::to_string(r)}};
      // The same test that chose POST above, so just the POST requests have a body: r = 0, 3, ...
      // 99, which is 34 in each folder.
      if (r % 3 == 0) {
        node.request.body = api_core::http::body::Bytes{
            std::vector<std::uint8_t>(std::begin("{\"name\":\"x\"}"), std::end("{\"name\":\"x\"}") - 1)};
      }
      folder.requests.push_back(std::move(node));
    }
    c.folders.push_back(std::move(folder));
  }
  return c;
}

// Made once, because make_collection draws new random ids on each call. The readers take this text
// as input, and the writer takes its length as the expected result.
const std::string& stored_text() {
  static const std::string text =
      json::to_compact(tree::Document{make_collection(10000)}).value();
  return text;
}

// Reads in two steps, text to document and document to collection. The second step consumes the
// document by move, so the parse has to be repeated in each iteration.
void BM_ReadCollection(benchmark::State& state) {
  const std::string& text = stored_text();
  for (auto _ : state) {
    auto document = json::parse_value(text);
    if (!document) {
      state.SkipWithError("the text did not parse");
      break;
    }
    auto c = tree::Collection::from_document(std::move(*document));
    if (!c) {
      state.SkipWithError("the collection did not read");
      break;
    }
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Goes from the text to the collection in one call. This is the reader that main sets against
// nlohmann's parse; the two-step one is reported without a ratio.
void BM_ReadStoredCollection(benchmark::State& state) {
  const std::string& text = stored_text();
  for (auto _ : state) {
    auto c = tree::Collection::from_document_text(text);
    if (!c) {
      state.SkipWithError("the collection did not read");
      break;
    }
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_WriteCollection(benchmark::State& state) {
  // Read back from the stored text rather than made anew, so what is written can be held against
  // that text. This happens before the loop and is not timed.
  const auto c = tree::Collection::from_document(json::parse_value(stored_text()).value()).value();
  for (auto _ : state) {
    auto text = json::to_compact(tree::Document{c});
    // Comparing lengths is cheap enough for the timed loop and catches a field that was dropped or
    // added, though not a change that keeps the length.
    if (!text || text->size() != stored_text().size()) {
      state.SkipWithError("the collection did not write its stored form");
      break;
    }
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stored_text().size()));
}

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = stored_text();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The value is parsed before the loop, so only the dump is timed. dump() without an indent writes
// compact text, the counterpart of to_compact.
void BM_NlohmannDump(benchmark::State& state) {
  const auto value = nlohmann::json::parse(stored_text());
  for (auto _ : state) benchmark::DoNotOptimize(value.dump());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stored_text().size()));
}

BENCHMARK(BM_ReadStoredCollection)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCollection)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteCollection)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  verdict::Rounds rounds;
  verdict::run_rounds(argc, argv, rounds);
  // Both aims are 1.0, no slower than nlohmann: a read of 90 ms against a parse of 100 ms gives
  // 0.9 and meets it. The rounds must have run first, since the ratios are taken from them by
  // benchmark name.
  rounds.ratio("read of the stored text / nlohmann::json::parse", "BM_ReadStoredCollection",
               "BM_NlohmannParse", verdict::Aim::at_most, 1.0);
  rounds.ratio("write / nlohmann::json::dump", "BM_WriteCollection", "BM_NlohmannDump",
               verdict::Aim::at_most, 1.0);
  return 0;
}
