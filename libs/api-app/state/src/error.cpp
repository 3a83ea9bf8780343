/*
 * Turns failures of the store, of command handling and of result encoding into one command error
 * with a kind and a message, and writes that error as JSON. Kinds travel as names taken from a
 * single table, which serves both directions.
 */
#include "api_app/error.hpp"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/store/error.hpp"
#include "api_core/error.hpp"

namespace api_app::error {

namespace {
// The position in this table is the enum value, so the two must keep the same order and length.
constexpr std::array<std::string_view, 7> kKindNames = {
    "not_found", "invalid", "conflict", "denied", "engine", "storage", "update_required",
};
}  // namespace

std::string_view kind_name(CommandErrorKind kind) {
  return kKindNames[static_cast<std::size_t>(kind)];
}

std::optional<CommandErrorKind> kind_of_name(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name) return static_cast<CommandErrorKind>(i);
  }
  // A name outside the table, or in other letter case, gives none.
  return std::nullopt;
}

CommandError CommandError::from_store(const store::error::StoreError& e) {
  using K = store::error::StoreError::Kind;
  CommandErrorKind kind = CommandErrorKind::storage;
  // Each variant is given its kind here, so a new variant needs a decision.
  switch (e.kind()) {
    // A busy store is reported like a conflicting change, apart from the storage failures below.
    case K::Conflict:
    case K::Busy:
      kind = CommandErrorKind::conflict;
      break;
    case K::NotFound:
      kind = CommandErrorKind::not_found;
      break;
    case K::Database:
    case K::Migrate:
    case K::MigrateWithCopy:
    case K::CopyFile:
    case K::NoTransaction:
    case K::Document:
    case K::AutomaticBackup:
    case K::NewerFormat:
      kind = CommandErrorKind::storage;
      break;
  }
  return CommandError(kind, e.message());
}

std::string CommandError::wire() const {
  nlohmann::ordered_json object;
  object["kind"] = kind_name(kind_);
  object["message"] = message_;
  // The ordered object puts kind before message. Invalid UTF-8 in the message is replaced; the
  // default handler would throw while an error is being reported.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

CommandError unknown_command(std::string_view name) {
  return CommandError(CommandErrorKind::invalid, fmt::format("Unknown command: {}.", name));
}

CommandError arguments_not_valid(std::string_view command, std::string_view description) {
  return CommandError(CommandErrorKind::invalid,
                      fmt::format("The arguments for {} are not valid: {}.", command, description));
}

CommandError result_not_encoded(std::string_view encoder_text) {
  return CommandError(CommandErrorKind::engine,
                      fmt::format("The result could not be encoded: {}.", encoder_text));
}

CommandError storage_failure(const api_core::error::Error& e) {
  // A storage error hands over its bare detail; other errors give their full message.
  if (const auto* storage = e.get_if<api_core::error::Storage>()) {
    return CommandError(CommandErrorKind::storage, storage->detail);
  }
  return CommandError(CommandErrorKind::storage, e.message());
}

}  // namespace api_app::error
