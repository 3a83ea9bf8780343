// One send's scripts: a short pre-request script and a short test script, run with the thread's
// engine context and a fresh global per run (how sends run them), beside the same pair on a
// fresh engine context each time (a new thread, whose engine is made for it and torn down with
// it). The aim for the first is a median under 1 ms per pair. Beside them, a test script of ten
// expectations.

#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "api_core/http/body.hpp"
#include "api_script/sandbox.hpp"
#include "rounds.hpp"

namespace {

using api_script::context::Scope;
using api_script::context::ScriptContext;

constexpr const char* kPreRequest =
    "pm.environment.set('stamp', String(Date.now())); pm.request.headers.upsert({key: 'X-Stamp', value: "
    "pm.environment.get('stamp')});";
constexpr const char* kTests =
    "pm.test('status is 200', () => pm.response.to.have.status(200));"
    "pm.test('body has items', () => pm.expect(pm.response.json().items).to.have.lengthOf(3));";

ScriptContext context() {
  ScriptContext c;
  c.request = api_core::http::message::Request{};
  c.request->url = "https://api.example/items";
  api_core::http::message::Response response;
  response.status = 200;
  const std::string body = R"({"items":[1,2,3]})";
  response.body = api_core::http::body::Bytes{std::vector<std::uint8_t>(body.begin(), body.end())};
  c.response = std::move(response);
  c.scopes.store_mut(Scope::environment).set("host", api_core::vars::value::Text{"api.example"});
  return c;
}

void run_pair() {
  ScriptContext pre = context();
  auto a = api_script::sandbox::run(kPreRequest, pre);
  ScriptContext post = context();
  auto b = api_script::sandbox::run(kTests, post);
  if (a.error || b.error || b.results.size() != 2 || !b.results[1].passed) std::abort();
  benchmark::DoNotOptimize(b.results);
}

void BM_ScriptPairOnTheThreadsEngine(benchmark::State& state) {
  run_pair();  // the thread's engine is made outside the timing
  for (auto _ : state) run_pair();
}
BENCHMARK(BM_ScriptPairOnTheThreadsEngine)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A test script that checks a response with ten expectations, as a suite of checks does.
void BM_TestScriptWithTenExpectations(benchmark::State& state) {
  constexpr const char* kChecks =
      "pm.test('response', () => {"
      "  const body = pm.response.json();"
      "  pm.expect(pm.response.code).to.equal(200);"
      "  pm.expect(body).to.be.an('object');"
      "  pm.expect(body).to.have.property('items');"
      "  pm.expect(body.items).to.have.lengthOf(3);"
      "  pm.expect(body.items).to.include(2);"
      "  pm.expect(body.items[0]).to.be.above(0);"
      "  pm.expect(body.items[2]).to.be.below(4);"
      "  pm.expect(body.items).to.deep.equal([1, 2, 3]);"
      "  pm.expect(body.missing).to.be.undefined;"
      "  pm.expect(body.items).to.not.be.empty;"
      "});";
  const auto once = [&] {
    ScriptContext post = context();
    auto out = api_script::sandbox::run(kChecks, post);
    if (out.error || out.results.size() != 1 || !out.results[0].passed) std::abort();
    benchmark::DoNotOptimize(out.results);
  };
  once();
  for (auto _ : state) once();
}
BENCHMARK(BM_TestScriptWithTenExpectations)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ScriptPairOnAFreshEngineContext(benchmark::State& state) {
  for (auto _ : state) std::thread(run_pair).join();
}
BENCHMARK(BM_ScriptPairOnAFreshEngineContext)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  verdict::Rounds rounds;
  // Each benchmark repeats five times within its one round; the median of those stands.
  verdict::run_rounds(argc, argv, rounds, 1);
  const double pair = rounds.seconds("BM_ScriptPairOnTheThreadsEngine");
  if (pair <= 0.0) {
    verdict::failed("pre-request and test script pair", "it did not run");
    return 0;
  }
  verdict::report("pre-request and test script pair on the thread's engine", pair * 1e3,
                  verdict::Aim::at_most, 1.0, " ms");
  return 0;
}
