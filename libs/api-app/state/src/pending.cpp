#include "api_app/pending.hpp"

namespace api_app {

api_runtime::Future<CommandOutcome> PendingCommand::run() && {
  if (ready_) {
    CommandOutcome outcome = std::move(*ready_);
    ready_.reset();
    co_return outcome;
  }
  Body body = std::move(body_);
  if (!body) {
    co_return std::unexpected(
        error::CommandError(error::CommandErrorKind::invalid, "The command has already run."));
  }
  auto op = body();
  CommandOutcome outcome = co_await std::move(op);
  co_return outcome;
}

}  // namespace api_app
