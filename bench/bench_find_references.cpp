// Speed of find_references over one large text: prose with `{{name}}` references, near misses
// (single braces, empty and unclosed references, JSON bodies) and long runs of braces, the shapes
// that make a careless scan go back over what it has read. A plain restatement of the rule on
// std::string_view::find is measured beside it, and must find the same references.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "split_mix.hpp"
#include "api_core/vars/parse.hpp"
#include "rounds.hpp"

namespace {

using api_core::vars::parse::find_references;
using api_core::vars::parse::Reference;

using bench::SplitMix;

constexpr std::size_t kTargetBytes = 10 * 1000 * 1000;

std::string make_text() {
  static constexpr std::string_view kWords[] = {"the",
                                                "request",
                                                "sends",
                                                "a",
                                                "token",
                                                "to",
                                                "every",
                                                "host",
                                                "under",
                                                "test",
                                                "with",
                                                "caf\xc3\xa9",
                                                "\xe6\x97\xa5\xe6\x9c\xac"};
  static constexpr std::string_view kNames[] = {"baseUrl", " id ",         "user.name",
                                                "$guid",   "h\xc3\xa9llo", "api/key"};
  static constexpr std::string_view kNearMisses[] = {
      "{a}",         "{{}}", "{{a}", "{{a}b}}", "}}", "{ {a}}", "{\"id\":1,\"tags\":{\"x\":[]}}",
      "{{ unclosed", "}{"};
  SplitMix rng;
  std::string out;
  out.reserve(kTargetBytes + 8192);
  auto sink = std::back_inserter(out);
  while (out.size() < kTargetBytes) {
    const std::uint64_t roll = rng.below(100);
    if (roll < 70) {
      out += kWords[rng.below(std::size(kWords))];
      out += ' ';
    } else if (roll < 85) {
      fmt::format_to(sink, "{{{{{}}}}} ", kNames[rng.below(std::size(kNames))]);
    } else if (roll < 99 || rng.below(2) == 0) {
      out += kNearMisses[rng.below(std::size(kNearMisses))];
      out += ' ';
    } else {
      // A run of braces, sometimes around a name.
      const std::size_t run = 16 + rng.below(1024);
      out.append(run, '{');
      if (rng.below(2) == 0) out += "inside";
      out.append(run, '}');
      out += ' ';
    }
  }
  return out;
}

const std::string& text() {
  static const std::string value = make_text();
  return value;
}

// The rule as written: one "{{" at a time, resuming one byte after one that opens nothing.
std::vector<Reference> by_the_rule(std::string_view t) {
  std::vector<Reference> out;
  std::size_t p = 0;
  for (;;) {
    const std::size_t o = t.find("{{", p);
    if (o == std::string_view::npos) return out;
    const std::size_t n = o + 2;
    const std::size_t s = t.find_first_of("{}", n);
    if (s == std::string_view::npos) return out;
    if (t.substr(s, 2) == "}}") {
      p = s + 2;
      if (s != n) out.push_back(Reference{t.substr(n, s - n), o, s + 2});
      continue;
    }
    p = o + 1;
  }
}

void ours(const std::string& t) {
  auto found = find_references(t);
  benchmark::DoNotOptimize(found);
}

void plain(const std::string& t) {
  auto found = by_the_rule(t);
  benchmark::DoNotOptimize(found);
}

template <void (*Find)(const std::string&)>
void BM_find(benchmark::State& state) {
  const std::string& t = text();
  for (auto _ : state) Find(t);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}

BENCHMARK(BM_find<ours>)->Name("find_references")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_find<plain>)->Name("rule on string_view::find")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Checked once, before the clock starts.
  const auto found = find_references(text());
  if (found != by_the_rule(text())) {
    std::fprintf(stderr, "find_references and the plain rule disagree on the text\n");
    std::abort();
  }
  std::printf("text: %zu bytes, %zu references\n", text().size(), found.size());
  verdict::Rounds rounds;
  verdict::run_rounds(argc, argv, rounds);
  rounds.ratio("find_references / the plain rule", "find_references", "rule on string_view::find",
               verdict::Aim::at_most, 1.0);
  return 0;
}
