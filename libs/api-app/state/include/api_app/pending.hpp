#pragma once
// The work of one command as the entry gives it back: an owned, type-erased asynchronous
// operation yielding the command's JSON result or its CommandError. It owns the decoded
// arguments and refers to the App it was made from, which the caller keeps alive until it
// completes. One that is complete at once (the start-up answer, arguments that do not fit)
// already holds its outcome. It runs once; it may be awaited on any worker.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "api_app/error.hpp"
#include "api_runtime/executor.hpp"

namespace api_app {

// A command's answer: its JSON value and, for an answer whose member order is fixed, the text
// written in that order. The value is what code reads from an answer (its members, being a JSON
// value, in name order); the text is what goes out to the caller, so an answer built in order
// reaches it in order. Either way the two hold the same JSON.
class Answer {
 public:
  Answer(nlohmann::json value) : value_(std::move(value)) {}
  template <class T>
  requires(std::is_constructible_v<nlohmann::json, T> &&
           !std::is_same_v<std::remove_cvref_t<T>, nlohmann::json> &&
           !std::is_same_v<std::remove_cvref_t<T>, Answer>) Answer(T&& value)
      : value_(std::forward<T>(value)) {}
  Answer(const Answer& other);
  Answer& operator=(const Answer& other);
  Answer(Answer&&) noexcept = default;
  Answer& operator=(Answer&&) noexcept = default;
  ~Answer();

  // The answer of a value written in member order: its compact text, checked for UTF-8 by the
  // writing. Fails with the encoder's text.
  static std::expected<Answer, std::string> in_order(const nlohmann::ordered_json& value);
  // The same for compact text that the tree's JSON writers wrote in member order, so JSON in
  // UTF-8. It is held as that text and read into a value only when value() is first asked for,
  // which the doors never do: a collection of thousands of requests goes out as it was written,
  // without being read back once more.
  static Answer of_written(std::string text);

  // Reads the held text on the first call for an answer of written text (throwing
  // nlohmann::json::exception if that text were not JSON).
  [[nodiscard]] const nlohmann::json& value() const&;
  [[nodiscard]] nlohmann::json value() &&;
  // Compact JSON text: in member order when the answer was built so, in name order otherwise.
  // Throws nlohmann::json::exception for text that is not UTF-8, as dumping the value does.
  [[nodiscard]] std::string text() const& { return text_ ? *text_ : value_.dump(); }
  // The same, the held text given up rather than copied: a send answer with a large body runs
  // to megabytes.
  [[nodiscard]] std::string text() && { return text_ ? std::move(*text_) : value_.dump(); }
  [[nodiscard]] bool ordered() const { return text_.has_value(); }

 private:
  Answer(nlohmann::json value, std::string text)
      : value_(std::move(value)), text_(std::move(text)) {}
  void read() const;

  mutable nlohmann::json value_;
  std::optional<std::string> text_;
  // Present while value_ is still to be read from text_; one reader reads it.
  mutable std::unique_ptr<std::once_flag> unread_;
};

using CommandOutcome = std::expected<Answer, error::CommandError>;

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
