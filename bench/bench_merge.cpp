// Three-way merge of a collection of 10,000 request nodes with edits on both sides (renames, moves
// between folders, added and changed headers, one request with 5,000 headers), timed beside
// reading and writing the same collection in its stored form in the same run. Git pulls and sync
// merge whole documents, so a merge should stay within about ten times one load of the document.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_core/json/document.hpp"
#include "api_core/model/tree.hpp"
#include "api_sync/log.hpp"
#include "api_sync/merge.hpp"
#include "split_mix.hpp"
#include "best_of.hpp"
#include "rounds.hpp"

namespace {

namespace json = api_core::json;
namespace tree = api_core::model::tree;
namespace headers = api_core::http::headers;
namespace merge = api_sync::merge;
using api_sync::log::Document;

constexpr std::size_t kFolders = 100;
constexpr std::size_t kPerFolder = 100;
constexpr std::size_t kBigHeaders = 5000;

api_core::uuid::Uuid fixed_id(bench::SplitMix& rng) {
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < 16; i += 8) {
    const std::uint64_t v = rng.next();
    for (std::size_t k = 0; k < 8; ++k) bytes[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  return api_core::uuid::Uuid(bytes);
}

void add_header(tree::RequestNode& node, std::string_view name, std::string_view value) {
  node.request.headers.append(headers::HeaderName::literal(std::string(name)),
                              headers::HeaderValue::literal_bytes(value));
}

tree::Collection base_collection() {
  bench::SplitMix rng;
  tree::Collection c;
  c.id = fixed_id(rng);
  c.name = "Large collection";
  c.variables = {{"base", api_core::vars::value::Text{"http://127.0.0.1"}}};
  for (std::size_t f = 0; f < kFolders; ++f) {
    tree::Folder folder;
    folder.id = fixed_id(rng);
    folder.name = fmt::format("Folder {}", f);
    folder.order = static_cast<std::int64_t>(f);
    for (std::size_t r = 0; r < kPerFolder; ++r) {
      tree::RequestNode node;
      node.id = fixed_id(rng);
      node.name = fmt::format("Request {}.{}", f, r);
      node.order = static_cast<std::int64_t>(r);
      node.request.name = node.name;
      node.request.url = fmt::format("{{{{base}}}}/items/{}?page={}", f * kPerFolder + r, r);
      add_header(node, "Accept", "application/json");
      add_header(node, "X-Trace", "1");
      if (f == 0 && r == 0) {
        for (std::size_t h = 0; h < kBigHeaders; ++h) {
          add_header(node, h % 2 ? "X-Many" : fmt::format("X-H{}", h), fmt::format("v{}", h));
        }
      }
      folder.requests.push_back(std::move(node));
    }
    c.folders.push_back(std::move(folder));
  }
  return c;
}

// Renames every 50th request from `rename_at`, adds a header to every `header`-th from `offset`,
// and moves every `move`-th from `offset` into folder `to`, except those the other side moves.
tree::Collection edited(const tree::Collection& base, std::size_t rename_at, std::size_t offset,
                        std::size_t header, std::size_t move, std::size_t other_move,
                        std::size_t other_offset, std::size_t to, std::string_view side) {
  tree::Collection c = base;
  std::vector<tree::RequestNode> moved;
  for (std::size_t f = 0; f < kFolders; ++f) {
    auto& requests = c.folders[f].requests;
    std::vector<tree::RequestNode> kept;
    for (std::size_t r = 0; r < requests.size(); ++r) {
      const std::size_t i = f * kPerFolder + r;
      auto node = std::move(requests[r]);
      if (i % 50 == rename_at) node.name += fmt::format(" ({})", side);
      if (i % header == offset) add_header(node, fmt::format("X-{}", side), "1");
      if (i % move == offset && i % other_move != other_offset && f != to) {
        moved.push_back(std::move(node));
      } else {
        kept.push_back(std::move(node));
      }
    }
    requests = std::move(kept);
  }
  for (auto& node : moved) c.folders[to].requests.push_back(std::move(node));
  // The request with many headers: mine adds one at the end, theirs changes one in the middle.
  auto& big = c.folders[0].requests[0];
  if (side == "mine") {
    add_header(big, "X-Last", "1");
  } else {
    headers::Headers changed;
    std::size_t h = 0;
    for (const auto& entry : big.request.headers) {
      changed.append(entry.name, h++ == kBigHeaders / 2 ? headers::HeaderValue::literal_bytes("new")
                                                        : entry.value);
    }
    big.request.headers = std::move(changed);
  }
  return c;
}

struct Sides {
  Document base, mine, theirs;
};

const Sides& sides() {
  static const Sides s = [] {
    const tree::Collection base = base_collection();
    return Sides{Document::of(base), Document::of(edited(base, 1, 1, 40, 97, 89, 2, 0, "mine")),
                 Document::of(edited(base, 26, 2, 45, 89, 97, 1, 1, "theirs"))};
  }();
  return s;
}

const std::string& stored_text() {
  static const std::string text =
      json::to_compact(tree::Document{*sides().base.collection()}).value();
  return text;
}

void BM_MergeDocument(benchmark::State& state) {
  const Sides& s = sides();
  for (auto _ : state) {
    auto merged = merge::merge_document(&s.base, &s.mine, &s.theirs);
    benchmark::DoNotOptimize(merged);
  }
}

void BM_KeepMine(benchmark::State& state) {
  const Sides& s = sides();
  for (auto _ : state) {
    auto merged = merge::keep_mine(&s.base, &s.mine, &s.theirs);
    benchmark::DoNotOptimize(merged);
  }
}

void BM_ReadCollection(benchmark::State& state) {
  const std::string& text = stored_text();
  for (auto _ : state) {
    auto c = tree::Collection::from_document(json::parse_value(text).value());
    benchmark::DoNotOptimize(c);
  }
}

void BM_WriteCollection(benchmark::State& state) {
  const auto& c = *sides().base.collection();
  for (auto _ : state) {
    auto text = json::to_compact(tree::Document{c});
    benchmark::DoNotOptimize(text);
  }
}

BENCHMARK(BM_MergeDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeepMine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCollection)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteCollection)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  verdict::Rounds rounds;
  verdict::run_rounds(argc, argv, rounds);
  const Sides& s = sides();
  const auto outcome = merge::merge_document(&s.base, &s.mine, &s.theirs);
  if (!outcome || !std::holds_alternative<merge::Merged>(*outcome)) {
    std::printf("the benchmark's edits did not merge cleanly: %s\n",
                !outcome ? outcome.error().message().c_str()
                         : json::compact(std::get<1>(*outcome).front().node.to_json()).c_str());
    if (outcome && !std::holds_alternative<merge::Merged>(*outcome)) {
      const auto& c = std::get<1>(*outcome).front();
      std::printf("%s %s\n", c.field.value_or("-").c_str(), c.mine ? json::compact(*c.mine).c_str() : "-");
    }
    return 1;
  }
  const std::string& text = stored_text();
  const double merged = best_ms([&] { benchmark::DoNotOptimize(merge::merge_document(&s.base, &s.mine, &s.theirs)); });
  const double read = best_ms([&] {
    benchmark::DoNotOptimize(tree::Collection::from_document(json::parse_value(text).value()));
  });
  const double write = best_ms([&] { benchmark::DoNotOptimize(json::to_compact(tree::Document{*s.base.collection()})); });
  const auto fb = api_sync::flat::flatten_collection(*s.base.collection()).value();
  const auto fm = api_sync::flat::flatten_collection(*s.mine.collection()).value();
  const auto ft = api_sync::flat::flatten_collection(*s.theirs.collection()).value();
  const double flatten = best_ms([&] { benchmark::DoNotOptimize(api_sync::flat::flatten_collection(*s.base.collection())); });
  merge::ConflictMap conflicts;
  const double entries = best_ms([&] { benchmark::DoNotOptimize(merge::merge_flat(fb, fm, ft, false, conflicts)); });
  const auto merged_flat = merge::merge_flat(fb, fm, ft, false, conflicts);
  const double rebuild = best_ms([&] {
    benchmark::DoNotOptimize(api_sync::flat::rebuild_collection(merged_flat, s.base.collection()->id, 0, ""));
  });
  std::printf("\ncollection of %zu requests (one with %zu headers), %zu bytes stored; best of 3\n",
              kFolders * kPerFolder, kBigHeaders, text.size());
  std::printf("merge (merge_document)  %8.1f ms   = %.1f x read + write\n", merged,
              merged / (read + write));
  std::printf("  of which: flatten one side %.1f ms, merge the flat documents %.1f ms, rebuild %.1f ms\n",
              flatten, entries, rebuild);
  std::printf("read  (stored form)     %8.1f ms\n", read);
  std::printf("write (stored form)     %8.1f ms\n", write);
  const double load = rounds.seconds("BM_ReadCollection") + rounds.seconds("BM_WriteCollection");
  const std::string names[] = {"BM_MergeDocument", "BM_ReadCollection", "BM_WriteCollection"};
  verdict::Loss loss;
  for (const auto& name : names) {
    loss.lost += rounds.errors(name);
    loss.of += rounds.rounds(name);
  }
  verdict::report("merge_document / (read + write)",
                  load > 0 ? rounds.seconds("BM_MergeDocument") / load : 0.0,
                  verdict::Aim::at_most, 10.0, "", loss);
  return 0;
}
