/*
 * Holds a command's answer as JSON text and as a parsed value, and runs a pending command. An
 * answer made from written text is parsed only when its value is first wanted.
 */
#include "api_app/pending.hpp"

namespace api_app {

std::expected<Answer, std::string> Answer::in_order(const nlohmann::ordered_json& value) {
  try {
    // The dump throws on text that is not UTF-8, which becomes the returned error.
    std::string text = value.dump();
    // The text keeps the order of the members, which the plain json value sorts by name.
    return Answer(nlohmann::json(value), std::move(text));
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

Answer Answer::of_written(std::string text) {
  Answer made(nlohmann::json(), std::move(text));
  made.unread_ = std::make_unique<std::once_flag>();
  return made;
}

void Answer::read() const {
  if (!unread_) return;
  // Threads asking together parse once; if parsing throws, the flag stays unset and the next call
  // tries again.
  std::call_once(*unread_, [this] { value_ = nlohmann::json::parse(*text_); });
}

// A copy reads the original first, so that two answers never share a value still to be read.
Answer::Answer(const Answer& other) : text_(other.text_) {
  other.read();
  value_ = other.value_;
}

Answer& Answer::operator=(const Answer& other) {
  if (this != &other) {
    other.read();
    value_ = other.value_;
    text_ = other.text_;
    unread_.reset();
  }
  return *this;
}

Answer::~Answer() = default;

const nlohmann::json& Answer::value() const& {
  read();
  return value_;
}

nlohmann::json Answer::value() && {
  read();
  return std::move(value_);
}

api_runtime::Future<CommandOutcome> PendingCommand::run() && {
  if (ready_) {
    CommandOutcome outcome = std::move(*ready_);
    ready_.reset();
    co_return outcome;
  }
  // Moved into the coroutine's frame, so the callable outlives the operation awaited below.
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
