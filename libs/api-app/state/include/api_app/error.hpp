#pragma once
// The one failure of every application command. Its message is a finished sentence shown to the
// user word for word; its kind lets the front end react without reading the text. Errors are
// plain values, moved and never shared, and carry no cause chain.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace api_core::error {
class Error;
}
namespace api_app::store::error {
class StoreError;
}

namespace api_app::error {

// In this order; the order is their numbering.
enum class CommandErrorKind : std::uint8_t {
  not_found,
  invalid,
  conflict,
  denied,
  engine,
  storage,
  update_required,
};

// The wire name of the kind: "not_found" ... "update_required".
std::string_view kind_name(CommandErrorKind kind);
// The kind of a wire name, none for any other text.
std::optional<CommandErrorKind> kind_of_name(std::string_view name);

class CommandError {
 public:
  CommandError(CommandErrorKind kind, std::string message)
      : kind_(kind), message_(std::move(message)) {}

  // The store's sentence unchanged; its kind chosen per store error variant.
  static CommandError from_store(const store::error::StoreError& e);

  [[nodiscard]] CommandErrorKind kind() const { return kind_; }
  [[nodiscard]] const std::string& message() const { return message_; }

  // The error object as compact JSON text: {"kind": ..., "message": ...}, in that order.
  [[nodiscard]] std::string wire() const;

  friend bool operator==(const CommandError&, const CommandError&) = default;

 private:
  CommandErrorKind kind_;
  std::string message_;
};

// The texts the command layer itself builds.
CommandError unknown_command(std::string_view name);
CommandError arguments_not_valid(std::string_view command, std::string_view description);
CommandError result_not_encoded(std::string_view encoder_text);

// A common error from settings or secret storage: the storage-failure variant keeps only its own
// text (never "storage failure: "), any other error its whole display text; kind storage.
CommandError storage_failure(const api_core::error::Error& e);

}  // namespace api_app::error
