#pragma once
// An App over a closed store, and a runtime to await what the entry gives back.

#include <list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/command.hpp"
#include "api_app/secrets.hpp"
#include "api_app/shell.hpp"
#include "api_runtime/runtime.hpp"

namespace command_test {

inline api_runtime::Runtime& runtime() {
  static api_runtime::Runtime rt(2);
  return rt;
}

inline api_app::App closed_app() {
  return api_app::App::with_opener(api_app::store::Store::closed(),
                                   std::make_shared<api_app::secrets::MemorySecretStore>(),
                                   std::make_shared<api_app::BrowserOpen>());
}

// The outcome of a whole call: the entry's refusal, or what awaiting its work gives.
inline api_app::CommandOutcome call(const api_app::App& app, std::string_view name,
                                    nlohmann::json args = nlohmann::json::object(),
                                    api_app::Caller caller = api_app::Caller::front_end) {
  auto pending = api_app::command(app, name, std::move(args), caller);
  if (!pending) return std::unexpected(pending.error());
  auto result = runtime().block_on(std::move(*pending).run());
  if (!result) {
    ADD_FAILURE() << "the command's task ended without a value: " << result.error().message;
    return std::unexpected(api_app::error::CommandError(api_app::error::CommandErrorKind::engine,
                                                        "no value"));
  }
  return std::move(*result);
}

// The outcomes of calls all started before any is awaited, in the order given.
inline std::vector<api_app::CommandOutcome> call_at_once(
    const api_app::App& app, const std::vector<std::pair<std::string, nlohmann::json>>& calls) {
  // Each command's work refers to its PendingCommand, which must stay in place until it ends.
  std::list<api_app::PendingCommand> pending;
  std::vector<std::optional<api_runtime::Task<api_app::CommandOutcome>>> running;
  std::vector<api_app::CommandOutcome> out;
  for (const auto& [name, args] : calls) {
    auto made = api_app::command(app, name, args);
    out.emplace_back(made ? api_app::CommandOutcome(nullptr)
                          : api_app::CommandOutcome(std::unexpected(made.error())));
    if (!made) {
      running.emplace_back();
      continue;
    }
    pending.push_back(std::move(*made));
    running.emplace_back(runtime().spawn(std::move(pending.back()).run()));
  }
  for (std::size_t i = 0; i < running.size(); ++i) {
    if (!running[i]) continue;
    auto result = running[i]->wait_blocking();
    if (!result) {
      ADD_FAILURE() << "the command's task ended without a value: " << result.error().message;
      continue;
    }
    out[i] = std::move(*result);
  }
  return out;
}

}  // namespace command_test
