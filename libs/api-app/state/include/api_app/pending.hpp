#pragma once
// The work of one command as the entry gives it back: an owned, type-erased asynchronous
// operation yielding the command's JSON result or its CommandError. It owns the decoded
// arguments and refers to the App it was made from, which the caller keeps alive until it
// completes. One that is complete at once (the start-up answer, arguments that do not fit)
// already holds its outcome. It runs once; it may be awaited on any worker.

#include <expected>
#include <functional>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "api_app/error.hpp"
#include "api_runtime/executor.hpp"

namespace api_app {

using CommandOutcome = std::expected<nlohmann::json, error::CommandError>;

class PendingCommand {
 public:
  using Body = std::move_only_function<api_runtime::Future<CommandOutcome>()>;

  static PendingCommand ready(CommandOutcome outcome) {
    PendingCommand p;
    p.ready_.emplace(std::move(outcome));
    return p;
  }
  static PendingCommand of(Body body) {
    PendingCommand p;
    p.body_ = std::move(body);
    return p;
  }

  // The outcome when it is complete at once, else null.
  [[nodiscard]] const CommandOutcome* outcome() const { return ready_ ? &*ready_ : nullptr; }

  // Runs the body (or gives the held outcome) in the awaiting task.
  api_runtime::Future<CommandOutcome> run() &&;

 private:
  PendingCommand() = default;
  std::optional<CommandOutcome> ready_;
  Body body_;
};

}  // namespace api_app
