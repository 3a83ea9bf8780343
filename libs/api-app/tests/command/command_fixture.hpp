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

// The answer of a whole call as it is handed out (its value and its text): the entry's refusal,
// or what awaiting its work gives.
inline api_app::CommandOutcome answer(const api_app::App& app, std::string_view name,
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

// The member names of the object at `pointer` (a JSON pointer) in the answer's text, in the
// order the text gives them; empty for a failure or a place that holds no object.
inline std::vector<std::string> members_in_text(const api_app::CommandOutcome& outcome,
                                                const std::string& pointer = "") {
  std::vector<std::string> names;
  if (!outcome) {
    ADD_FAILURE() << "the command failed: " << outcome.error().wire();
    return names;
  }
  const auto text = nlohmann::ordered_json::parse(outcome->text());
  const nlohmann::ordered_json::json_pointer at(pointer);
  if (!text.contains(at) || !text.at(at).is_object()) return names;
  for (const auto& [name, value] : text.at(at).items()) names.push_back(name);
  return names;
}

// An answer's JSON value, or its failure.
using Outcome = std::expected<nlohmann::json, api_app::error::CommandError>;

inline Outcome value_of(api_app::CommandOutcome outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return std::move(*outcome).value();
}

// The outcome of a whole call, as a JSON value.
inline Outcome call(const api_app::App& app, std::string_view name,
                    nlohmann::json args = nlohmann::json::object(),
                    api_app::Caller caller = api_app::Caller::front_end) {
  return value_of(answer(app, name, std::move(args), caller));
}

// The outcomes of calls all started before any is awaited, in the order given.
inline std::vector<Outcome> call_at_once(
    const api_app::App& app, const std::vector<std::pair<std::string, nlohmann::json>>& calls) {
  // Each command's work refers to its PendingCommand, which must stay in place until it ends.
  std::list<api_app::PendingCommand> pending;
  std::vector<std::optional<api_runtime::Task<api_app::CommandOutcome>>> running;
  std::vector<Outcome> out;
  for (const auto& [name, args] : calls) {
    auto made = api_app::command(app, name, args);
    out.emplace_back(made ? Outcome(nullptr) : Outcome(std::unexpected(made.error())));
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
    out[i] = value_of(std::move(*result));
  }
  return out;
}

}  // namespace command_test
