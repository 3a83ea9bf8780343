#include "api_app/pending.hpp"

namespace api_app {

std::expected<Answer, std::string> Answer::in_order(const nlohmann::ordered_json& value) {
  try {
    std::string text = value.dump();
    return Answer(nlohmann::json(value), std::move(text));
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<Answer, std::string> Answer::of_text(std::string text) {
  try {
    nlohmann::json value = nlohmann::json::parse(text);
    return Answer(std::move(value), std::move(text));
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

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
