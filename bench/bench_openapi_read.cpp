// Reading a 5 MB OpenAPI document of 2,000 operations (1,000 paths with a get and a put each)
// into the model beside nlohmann::json parsing the same text alone. The model's read parses the text too, then follows the schemas'
// references and copies them; the aim is to stay within three times the plain parse.

#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_openapi/parse.hpp"
#include "rounds.hpp"

namespace {

// Path i refers to schema Thing i, so each schema is used by its own get and put. The 44
// properties a schema, roughly 4 KB, make up most of the text. Doubled braces in the format
// strings are literal ones.
std::string big_document() {
  std::string paths;
  std::string schemas;
  for (int i = 0; i < 1000; ++i) {
    if (i > 0) paths += ",";
    // Argument 1 is i % 20, which spreads the get operations over 20 tags: getThing43 is tagged
    // things3.
    paths += fmt::format(
        R"("/things{0}/{{id}}":{{"parameters":[{{"name":"id","in":"path","schema":{{"type":"string"}}}}],)"
        R"("get":{{"operationId":"getThing{0}","summary":"Get thing {0}","tags":["things{1}"],)"
        R"("parameters":[{{"name":"limit","in":"query","schema":{{"type":"integer"}}}},{{"$ref":"#/components/parameters/Trace"}}],)"
        R"("responses":{{"200":{{"description":"ok","content":{{"application/json":{{"schema":{{"$ref":"#/components/schemas/Thing{0}"}}}}}}}},)"
        R"("404":{{"description":"missing"}}}}}},)"
        R"("put":{{"operationId":"putThing{0}","requestBody":{{"required":true,"content":{{"application/json":)"
        R"({{"schema":{{"$ref":"#/components/schemas/Thing{0}"}},"example":{{"id":"x","n":{0}}}}}}}}},)"
        R"("responses":{{"204":{{"description":"stored"}}}}}}}})",
        i, i % 20);
    if (i > 0) schemas += ",";
    std::string props;
    for (int p = 0; p < 44; ++p) {
      if (p > 0) props += ",";
      props += fmt::format(R"("field{0}":{{"type":"string","description":"the field number {0} of thing {1}","example":"value {0}"}})", p, i);
    }
    // The properties go in as an argument, so their braces are not read as format syntax again.
    schemas += fmt::format(R"("Thing{0}":{{"type":"object","required":["field0"],"properties":{{{1}}}}})", i, props);
  }
  return fmt::format(
      R"({{"openapi":"3.0.3","info":{{"title":"Things","version":"1"}},"servers":[{{"url":"https://things.example"}}],)"
      R"("paths":{{{}}},"components":{{"parameters":{{"Trace":{{"name":"X-Trace","in":"header"}}}},"schemas":{{{}}}}}}})",
      paths, schemas);
}

// Built once, so both benchmarks read the very same bytes.
const std::string& text() {
  static const std::string t = big_document();
  return t;
}

void BM_OpenApiModel(benchmark::State& state) {
  for (auto _ : state) {
    // Two steps: the text becomes a JSON value, which is then moved into the model's reader. Both
    // are timed, as is freeing the results at the end of each iteration.
    auto value = api_openapi::parse::parse_text(text());
    if (!value) {
      state.SkipWithError("the text did not parse");
      break;
    }
    auto document = api_openapi::parse::parse_value(std::move(*value));
    // 1,000 paths with two operations each must give 2,000; a read that lost some would otherwise
    // count as a faster one. SkipWithError does not leave the loop by itself, hence the break.
    if (!document || document->operations.size() != 2000) {
      state.SkipWithError("the document did not read");
      break;
    }
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
  state.counters["MB"] = static_cast<double>(text().size()) / 1e6;
}
BENCHMARK(BM_OpenApiModel)->Unit(benchmark::kMillisecond);

void BM_NlohmannParseOnly(benchmark::State& state) {
  for (auto _ : state) {
    // Throws on malformed text, so there is no result to check here.
    auto value = nlohmann::json::parse(text());
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_NlohmannParseOnly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  verdict::Rounds rounds;
  verdict::run_rounds(argc, argv, rounds);
  // Both names must match the functions registered with BENCHMARK above, and the rounds have to be
  // run before the ratio is asked for. The first name is the numerator: 60 ms against 20 ms gives
  // 3.0, just within the aim.
  rounds.ratio("model read / nlohmann::json::parse", "BM_OpenApiModel", "BM_NlohmannParseOnly",
               verdict::Aim::at_most, 3.0);
  return 0;
}
