// Reading speed of the JSON engine against nlohmann::json::parse on one large document of small
// records, the shape of a big collection file or a long history. Writing is measured beside it
// for reference.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "split_mix.hpp"
#include "api_core/json/document.hpp"
#include "api_core/json/record.hpp"
#include "api_core/json/unions.hpp"
#include "api_core/uuid.hpp"
#include "rounds.hpp"

namespace sample {

namespace json = api_core::json;

enum class Level : std::uint8_t { low, medium, high };

struct Inner {
  std::string label;
  std::int32_t weight = 0;
};

struct Idle {};
struct Span {
  std::uint32_t from = 0;
  std::optional<std::uint32_t> to;
};
struct Note {
  std::string text;
  std::vector<std::int64_t> marks;
};
using Shape = std::variant<Idle, Span, Note>;

struct Sample {
  api_core::uuid::Uuid id;
  std::string name;
  std::uint16_t port = 0;
  std::uint32_t retries = 0;
  std::int64_t offset = 0;
  double ratio = 0;
  bool enabled = false;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  Inner inner;
  Level level = Level::low;
  Shape shape;
};

bool read_form(json::Reader& r, Inner& out);
void write_form(json::Writer& w, const Inner& v);
bool read_form(json::Reader& r, Note& out);
void write_form(json::Writer& w, const Note& v);
bool read_form(json::Reader& r, Level& out);
void write_form(json::Writer& w, Level v);
bool read_form(json::Reader& r, Shape& out);
void write_form(json::Writer& w, const Shape& v);
bool read_form(json::Reader& r, Sample& out);
void write_form(json::Writer& w, const Sample& v);

const json::Record<Inner>& inner_form() {
  static const json::Record<Inner> form("Inner", {
                                                     json::field<&Inner::label>("label"),
                                                     json::field<&Inner::weight>("weight"),
                                                 });
  return form;
}
bool read_form(json::Reader& r, Inner& out) {
  return inner_form().read(r, out);
}
void write_form(json::Writer& w, const Inner& v) {
  inner_form().write(w, v);
}

const json::Record<Note>& note_form() {
  static const json::Record<Note> form("Note", {
                                                   json::field<&Note::text>("text"),
                                                   json::field<&Note::marks>("marks"),
                                               });
  return form;
}
bool read_form(json::Reader& r, Note& out) {
  return note_form().read(r, out);
}
void write_form(json::Writer& w, const Note& v) {
  note_form().write(w, v);
}

const json::Words<Level>& level_words() {
  static const json::Words<Level> words{"low", "medium", "high"};
  return words;
}
bool read_form(json::Reader& r, Level& out) {
  return level_words().read(r, out);
}
void write_form(json::Writer& w, Level v) {
  level_words().write(w, v);
}

const json::Members& span_members() {
  static const json::Members members({
      json::field<&Span::from>("from"),
      json::field<&Span::to>("to"),
  });
  return members;
}

const json::Union<Shape>& shape_form() {
  static const json::Union<Shape> form =
      json::Union<Shape>::internal("Shape", "kind",
                                   {
                                       json::unit<Shape, Idle>("idle"),
                                       json::variant<Shape, Span>("span", "Span", span_members()),
                                       json::newtype<Shape, Note>("note"),
                                   });
  return form;
}
bool read_form(json::Reader& r, Shape& out) {
  return shape_form().read(r, out);
}
void write_form(json::Writer& w, const Shape& v) {
  shape_form().write(w, v);
}

const json::Record<Sample>& sample_form() {
  static const json::Record<Sample> form("Sample", {
                                                       json::field<&Sample::id>("id"),
                                                       json::field<&Sample::name>("name"),
                                                       json::field<&Sample::port>("port"),
                                                       json::field<&Sample::retries>("retries"),
                                                       json::field<&Sample::offset>("offset"),
                                                       json::field<&Sample::ratio>("ratio"),
                                                       json::field<&Sample::enabled>("enabled"),
                                                       json::field<&Sample::note>("note"),
                                                       json::field<&Sample::tags>("tags"),
                                                       json::field<&Sample::inner>("inner"),
                                                       json::field<&Sample::level>("level"),
                                                       json::field<&Sample::shape>("shape"),
                                                   });
  return form;
}
bool read_form(json::Reader& r, Sample& out) {
  return sample_form().read(r, out);
}
void write_form(json::Writer& w, const Sample& v) {
  sample_form().write(w, v);
}

}  // namespace sample

namespace {

namespace json = api_core::json;

using bench::SplitMix;

constexpr std::size_t kTargetBytes = 10 * 1000 * 1000;

// Written by hand rather than by the engine, so the text also holds escapes that no writer here
// produces (\u sequences, surrogate pairs, \/), as documents made by other programs do.
std::string make_document() {
  static constexpr std::string_view kWords[] = {"alpha", "beta",   "gamma", "delta",
                                                "users", "orders", "auth",  "search"};
  static constexpr std::string_view kEscaped[] = {R"(say \"hi\")",         R"(C:\\temp\\file)",
                                                  R"(caf\u00e9)",          R"(line\nbreak\ttab)",
                                                  R"(smile \ud83d\ude00)", R"(a\/b)"};
  static constexpr std::string_view kLevels[] = {"low", "medium", "high"};
  SplitMix rng;
  // Each draw is its own statement: the order in which a call's arguments are evaluated is
  // unspecified, and the document must not depend on the compiler.
  const auto pick = [&rng](const auto& list) { return list[rng.below(std::size(list))]; };
  std::string out;
  out.reserve(kTargetBytes + 4096);
  auto sink = std::back_inserter(out);
  out.push_back('[');
  for (std::size_t n = 0; out.size() < kTargetBytes; ++n) {
    if (n > 0) out.push_back(',');
    const std::uint64_t hi = rng.next();
    const std::uint64_t lo = rng.next();
    const std::string_view word = pick(kWords);
    fmt::format_to(sink, R"({{"id":"{:08x}-{:04x}-4{:03x}-{:04x}-{:012x}","name":")", hi >> 32,
                   (hi >> 16) & 0xFFFF, hi & 0xFFF, 0x8000 | ((lo >> 48) & 0x3FFF),
                   lo & 0xFFFFFFFFFFFF);
    if (n % 7 == 0) {
      out += pick(kEscaped);
    } else {
      fmt::format_to(sink, "{} request {}", word, n);
    }
    const std::uint64_t port = rng.below(65536);
    const std::uint64_t retries = rng.below(10);
    const std::int64_t offset =
        static_cast<std::int64_t>(rng.next() >> 20) - (std::int64_t{1} << 43);
    const double ratio = static_cast<double>(rng.below(1000000)) / 1024.0 + 0.5;
    const bool enabled = rng.below(2) == 0;
    fmt::format_to(sink, R"(","port":{},"retries":{},"offset":{},"ratio":{},"enabled":{},"note":)",
                   port, retries, offset, ratio, enabled);
    if (rng.below(3) == 0) {
      out += "null";
    } else {
      const std::string_view text = n % 5 == 0 ? pick(kEscaped) : word;
      fmt::format_to(sink, R"("{} {}")", text, rng.below(1000));
    }
    out += R"(,"tags":[)";
    const std::uint64_t tags = rng.below(4);
    for (std::uint64_t t = 0; t < tags; ++t) {
      if (t > 0) out.push_back(',');
      fmt::format_to(sink, R"("{}")", pick(kWords));
    }
    const std::uint64_t label = rng.below(100);
    const std::int64_t weight = static_cast<std::int64_t>(rng.below(2001)) - 1000;
    const std::string_view level = pick(kLevels);
    fmt::format_to(sink, R"(],"inner":{{"label":"{}-{}","weight":{}}},"level":"{}","shape":)", word,
                   label, weight, level);
    switch (rng.below(3)) {
      case 0:
        out += R"({"kind":"idle"})";
        break;
      case 1: {
        const std::uint64_t from = rng.below(1000);
        if (rng.below(2) == 0) {
          fmt::format_to(sink, R"({{"kind":"span","from":{},"to":null}})", from);
        } else {
          fmt::format_to(sink, R"({{"kind":"span","from":{},"to":{}}})", from, rng.below(100000));
        }
        break;
      }
      default: {
        const std::uint64_t a = rng.below(50);
        const std::int64_t b = -static_cast<std::int64_t>(rng.below(50));
        const std::uint64_t c = rng.below(50);
        fmt::format_to(sink, R"({{"kind":"note","text":"{} note","marks":[{},{},{}]}})", word, a, b,
                       c);
        break;
      }
    }
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

const std::string& document() {
  static const std::string text = make_document();
  return text;
}

// The typed records and the value tree read once, for the writing benchmarks and to prove that
// every reader accepts the document before anything is timed.
const std::vector<sample::Sample>& records() {
  static const std::vector<sample::Sample> value = [] {
    auto read = json::from_text<std::vector<sample::Sample>>(document());
    if (!read) {
      std::fprintf(stderr, "typed read of the document failed: %s\n",
                   read.error().message().c_str());
      std::abort();
    }
    return std::move(*read);
  }();
  return value;
}

const nlohmann::json& tree() {
  static const nlohmann::json value = [] {
    auto parsed = json::parse_value(document());
    if (!parsed) {
      std::fprintf(stderr, "parse_value of the document failed: %s\n",
                   parsed.error().message().c_str());
      std::abort();
    }
    if (*parsed != nlohmann::json::parse(document())) {
      std::fprintf(stderr, "parse_value and nlohmann::json::parse read different values\n");
      std::abort();
    }
    return std::move(*parsed);
  }();
  return value;
}

void nlohmann_parse(const std::string& text) {
  auto v = nlohmann::json::parse(text);
  benchmark::DoNotOptimize(v);
}

void our_parse_value(const std::string& text) {
  auto v = json::parse_value(text);
  if (!v) std::abort();
  benchmark::DoNotOptimize(v);
}

void our_parse_content(const std::string& text) {
  auto v = json::parse_content(text);
  if (!v) std::abort();
  benchmark::DoNotOptimize(v);
}

void our_typed_read(const std::string& text) {
  auto v = json::from_text<std::vector<sample::Sample>>(text);
  if (!v) std::abort();
  benchmark::DoNotOptimize(v);
}

template <void (*Read)(const std::string&)>
void BM_read(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) Read(text);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_write_typed_compact(benchmark::State& state) {
  const auto& value = records();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = json::to_compact(value);
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_write_value_compact(benchmark::State& state) {
  const auto& value = tree();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = json::compact(value);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_nlohmann_dump(benchmark::State& state) {
  const auto& value = tree();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = value.dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

BENCHMARK(BM_read<nlohmann_parse>)
    ->Name("read/nlohmann::json::parse")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read<our_parse_value>)->Name("read/json::parse_value")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read<our_parse_content>)
    ->Name("read/json::parse_content")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read<our_typed_read>)
    ->Name("read/json::from_text<vector<Sample>>")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_typed_compact)
    ->Name("write/json::to_compact(records)")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_value_compact)->Name("write/json::compact(tree)")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nlohmann_dump)->Name("write/nlohmann::json::dump")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Built before the clock starts, and checked once.
  (void)records();
  (void)tree();
  std::printf("document: %zu bytes, %zu records\n", document().size(), records().size());
  verdict::Rounds rounds;
  verdict::run_rounds(argc, argv, rounds);
  for (const char* reader :
       {"json::parse_value", "json::parse_content", "json::from_text<vector<Sample>>"}) {
    rounds.ratio(std::string(reader) + " / nlohmann::json::parse", std::string("read/") + reader,
                 "read/nlohmann::json::parse", verdict::Aim::at_most, 1.0);
  }
  for (const char* writer : {"json::to_compact(records)", "json::compact(tree)"}) {
    rounds.ratio(std::string(writer) + " / nlohmann::json::dump", std::string("write/") + writer,
                 "write/nlohmann::json::dump", verdict::Aim::at_most, 1.0);
  }
  return 0;
}
