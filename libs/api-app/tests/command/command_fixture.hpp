#pragma once
// An App over a closed store, and a runtime to await what the entry gives back.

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

}  // namespace command_test
