// One GET to a local nginx through the `send` command whose request uses 40 variables of the
// active environment: on one side all 40 are text, on the other 20 are text and 20 are secret
// references whose values are in the 60-second cache, so what is measured is what resolving
// references costs a send beside plain text (finding the connection, the cache, the secret
// source and the redaction of the values), without a manager's own round trip. Aim: the side
// with references within 1.2 times the text side.
//
// The sides run interleaved, a block of each per round; each side's figure is the median of the
// rounds' medians. The cache is filled again before every block, so no entry ages out.

#if defined(__GNUC__) && !defined(__clang__)
// g++ 12 misreports asio's coroutine-frame allocation at -O1 and above.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/command.hpp"
#include "api_app/secrets.hpp"
#include "api_app/secrets/providers.hpp"
#include "api_app/shell.hpp"
#include "api_runtime/runtime.hpp"
#include "nginx_server.hpp"
#include "verdict.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 7;
constexpr int kBlock = 200;
constexpr int kEach = 20;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Side {
  std::optional<api_app::App> app;
  // The cache entries to put back before each block.
  std::vector<std::pair<std::string, std::string>> cached;
  std::vector<double> medians;
};

std::optional<nlohmann::json> call(api_runtime::Runtime& runtime, const api_app::App& app,
                                   std::string_view name, nlohmann::json args) {
  auto pending = api_app::command(app, name, std::move(args), api_app::Caller::front_end);
  if (!pending) return std::nullopt;
  auto answered = runtime.block_on(std::move(*pending).run());
  if (!answered || !*answered) {
    if (answered && !*answered) std::fprintf(stderr, "%s: %s\n", std::string(name).c_str(), answered->error().message().c_str());
    return std::nullopt;
  }
  return (*answered)->value();
}

// An App over its own store whose active environment holds `variables`.
std::optional<api_app::App> open_side(api_runtime::Runtime& runtime, const std::filesystem::path& db,
                                      bool references, Side& side) {
  std::filesystem::create_directories(db.parent_path());
  auto opened = runtime.block_on(api_app::store::Store::open(db));
  if (!opened || !*opened) return std::nullopt;
  api_app::App app = api_app::App::with_opener(
      **opened, std::make_shared<api_app::secrets::MemorySecretStore>(),
      std::make_shared<api_app::BrowserOpen>());
  // Nothing ever answers there: every reference is served from the cache.
  std::string connection_id;
  if (references) {
    auto saved = call(runtime, app, "secret_connection_save",
                      {{"name", "Vault"},
                       {"settings", {{"provider", "vault"}, {"address", "http://127.0.0.1:9"}, {"method", "token"}}},
                       {"credentials", {{"kind", "vault_token"}, {"token", "t"}}}});
    if (!saved) return std::nullopt;
    connection_id = (*saved)["id"];
  }
  nlohmann::json variables = nlohmann::json::array();
  for (int i = 0; i < 2 * kEach; ++i) {
    const std::string name = fmt::format("v{}", i);
    if (references && i >= kEach) {
      api_core::vars::value::SecretReference reference{api_core::vars::value::SecretManager::vault,
                                                       "Vault", fmt::format("secret/app{}", i),
                                                       "password", std::nullopt};
      side.cached.emplace_back(connection_id + "|" + api_core::vars::value::reference_key(reference),
                               fmt::format("value-{}", i));
      variables.push_back({{"name", name}, {"enabled", true}, {"secret", false},
                           {"reference", {{"provider", "vault"}, {"connection", "Vault"},
                                          {"path", reference.path}, {"field", "password"}, {"version", nullptr}}}});
    } else {
      variables.push_back({{"name", name}, {"enabled", true}, {"secret", false}, {"value", fmt::format("value-{}", i)}});
    }
  }
  auto made = call(runtime, app, "environment_create", {{"name", "Bench"}});
  if (!made) return std::nullopt;
  if (!call(runtime, app, "environment_update", {{"id", (*made)["id"]}, {"name", "Bench"}, {"variables", variables}}))
    return std::nullopt;
  if (!call(runtime, app, "environment_set_active", {{"id", (*made)["id"]}})) return std::nullopt;
  if (!call(runtime, app, "settings_set", {{"history", {{"entries", 1}, {"days", 3650}}}})) return std::nullopt;
  return app;
}

bool send_block(api_runtime::Runtime& runtime, Side& side, const nlohmann::json& args) {
  for (const auto& [key, value] : side.cached) side.app->managers->keep(key, value);
  std::vector<double> times;
  for (int i = 0; i < kBlock; ++i) {
    const auto start = Clock::now();
    auto answered = call(runtime, *side.app, "send", args);
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!answered || !(*answered)["error"].is_null()) {
      if (answered) std::fprintf(stderr, "send: %s\n", (*answered)["error"].dump().c_str());
      return false;
    }
  }
  side.medians.push_back(median(times));
  return true;
}

}  // namespace

int main() {
  bench::Nginx nginx(1, [](const std::string&, const std::vector<std::uint16_t>& ports) {
    return fmt::format(
        "server {{ listen 127.0.0.1:{};\n"
        "    location / {{ default_type text/plain; return 200 \"hello\"; }} }}\n",
        ports[0]);
  });
  if (!nginx.up()) {
    std::fprintf(stderr, "nginx did not start\n");
    return 1;
  }
  api_runtime::Runtime runtime(2);
  Side text;
  Side references;
  text.app = open_side(runtime, nginx.dir() / "text" / "quenlade.db", false, text);
  references.app = open_side(runtime, nginx.dir() / "references" / "quenlade.db", true, references);
  if (!text.app || !references.app) {
    std::fprintf(stderr, "the stores could not be prepared\n");
    return 1;
  }
  nlohmann::json headers = nlohmann::json::array();
  for (int i = 0; i < 2 * kEach; ++i) headers.push_back({fmt::format("X-V{}", i), fmt::format("{{{{v{}}}}}", i)});
  const nlohmann::json args = {
      {"request", {{"name", "bench"}, {"url", fmt::format("http://127.0.0.1:{}/", nginx.port())},
                   {"method", "GET"}, {"headers", headers}}},
      {"send_id", "00000000-0000-4000-8000-000000000001"}};
  for (int round = 0; round < kRounds; ++round) {
    if (!send_block(runtime, text, args) || !send_block(runtime, references, args)) {
      std::fprintf(stderr, "a send failed\n");
      return 1;
    }
  }
  const double plain = median(text.medians);
  const double referenced = median(references.medians);
  std::printf("send with %d text variables: median %.1f us per request (%d rounds of %d)\n", 2 * kEach,
              plain, kRounds, kBlock);
  std::printf("send with %d text variables and %d cached references: median %.1f us per request\n",
              kEach, kEach, referenced);
  verdict::report("references / text", plain > 0 ? referenced / plain : 0.0, verdict::Aim::at_most,
                  1.2);
  return 0;
}
