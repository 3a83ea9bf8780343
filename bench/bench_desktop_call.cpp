// The page's `call` of app_info through the bridge and the command entry, beside a bare echo
// handler that answers the message through the same runtime. Aim: at most twice the echo.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "api_app/secrets.hpp"
#include "api_app/shell.hpp"
#include "api_desktop/ipc.hpp"
#include "api_runtime/runtime.hpp"
#include "rounds.hpp"

namespace {

// The runtime is built on the first call and then shared by both benchmarks, so the echo and the
// real call run on the same two threads and its start-up is paid once.
api_runtime::Runtime& runtime() {
  static api_runtime::Runtime rt(2);
  return rt;
}

// The message is taken by value, so the coroutine's frame owns the text it moves into the reply.
api_runtime::Future<api_desktop::ipc::Reply> echo(std::string message) {
  co_return api_desktop::ipc::Reply{true, false, std::move(message)};
}

void BM_EchoHandler(benchmark::State& state) {
  const std::string message = R"({"name":"app_info","args":{}})";
  for (auto _ : state) {
    auto reply = runtime().block_on(echo(message));
    // Two failures are told apart from an answer: block_on giving no reply, and a reply that came
    // back unresolved. SkipWithError doesn't leave the loop by itself, hence the break.
    if (!reply || !reply->resolved) {
      state.SkipWithError("the echo failed");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_EchoHandler);

void BM_CallAppInfo(benchmark::State& state) {
  // Built once before the loop, so the app's construction stays out of the measured time.
  const auto app = std::make_shared<const api_app::App>(api_app::App::with_opener(
      api_app::store::Store::closed(), std::make_shared<api_app::secrets::MemorySecretStore>(),
      std::make_shared<api_app::BrowserOpen>()));
  const std::string message = R"({"name":"app_info","args":{}})";
  for (auto _ : state) {
    auto reply = runtime().block_on(api_desktop::ipc::call(app, message));
    if (!reply || !reply->resolved) {
      state.SkipWithError("app_info failed");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_CallAppInfo);

}  // namespace

int main(int argc, char** argv) {
  verdict::Rounds rounds;
  verdict::run_rounds(argc, argv, rounds);
  // Both names must match the registered benchmarks.
  rounds.ratio("app_info call / echo", "BM_CallAppInfo", "BM_EchoHandler", verdict::Aim::at_most,
               2.0);
  return 0;
}
