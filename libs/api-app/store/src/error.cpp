/*
 * Builds the store's error values, pairing a kind with a finished message, and turns a kind back
 * into words for callers. Paths pass through `display` before they are formatted into a message.
 * `kind_name` gives every kind its own word, while `command_kind` folds them into three groups.
 * `parse_id` reports a malformed id as a database error, like other stored values that cannot be
 * decoded.
 */
#include "api_app/store/error.hpp"

#include <api_core/text.hpp>
#include <fmt/format.h>

namespace api_app::store::error {

namespace {

// Paths in their display form: invalid UTF-8 never reaches a message as raw bytes.
std::string display(const std::filesystem::path& p) { return api_core::text::decode_lossy(p.string()); }

}  // namespace

StoreError StoreError::database(const api_sql::Error& e) {
  return {Kind::Database, fmt::format("The local database failed: {}.", e.message())};
}

StoreError StoreError::database_failure(std::string_view text) {
  return {Kind::Database, fmt::format("The local database failed: {}.", text)};
}

StoreError StoreError::migrate(const api_sql::MigrateError& e) {
  StoreError s(Kind::Migrate,
               fmt::format("The local database could not be migrated: {}.", e.message()));
  // The migration error is kept beside the message, so a caller can still inspect the cause and
  // not just its text.
  s.migrate_ = e;
  return s;
}

StoreError StoreError::migrate_with_copy(const api_sql::MigrateError& e,
                                         const std::filesystem::path& copy) {
  StoreError s(Kind::MigrateWithCopy,
               fmt::format("Quenlade couldn't update its database: {}. Your data is unchanged, and "
                           "a copy was saved at {}.",
                           e.message(), display(copy)));
  s.migrate_ = e;
  return s;
}

StoreError StoreError::copy_file(const std::filesystem::path& path, std::string_view source) {
  return {Kind::CopyFile, fmt::format("The local database could not be copied to {}: {}.",
                                      display(path), source)};
}

StoreError StoreError::no_transaction(std::int64_t version) {
  return {Kind::NoTransaction,
          fmt::format("Quenlade couldn't update its database: migration {} runs outside a "
                      "transaction, so it cannot be applied safely.",
                      version)};
}

StoreError StoreError::document(const api_core::json::Error& e) {
  // The position is added only when the error has one. Trailing full stops are then stripped
  // because the sentence below adds its own: "bad value." ends as "bad value", not "bad value..".
  std::string inner = e.has_position()
                          ? fmt::format("{} at line {} column {}", e.text(), e.line(), e.column())
                          : e.text();
  while (!inner.empty() && inner.back() == '.') inner.pop_back();
  return {Kind::Document, fmt::format("A stored document could not be read or written: {}.", inner)};
}

StoreError StoreError::automatic_backup(const std::filesystem::path& path, std::string_view reason) {
  return {Kind::AutomaticBackup,
          fmt::format("Quenlade couldn't back up its data before updating its database ({}): {}. "
                      "Your data is unchanged.",
                      display(path), reason)};
}

StoreError StoreError::newer_format(const api_core::model::format::NewerFormat& e) {
  return {Kind::NewerFormat, e.message()};
}

StoreError StoreError::conflict(std::string_view thing) {
  return {Kind::Conflict, fmt::format("{} was changed elsewhere. Reload it and try again.", thing)};
}

StoreError StoreError::not_found(std::string_view thing) {
  return {Kind::NotFound, fmt::format("{} does not exist.", thing)};
}

StoreError StoreError::busy() {
  return {Kind::Busy, "Finish or stop the running requests before switching workspaces."};
}

std::string_view StoreError::kind_name() const {
  // Indexed by the numeric value of the kind, so the order here has to match the declaration of
  // `Kind`. A new kind needs its name at the same place, or the lookup names the wrong one or
  // reads past the end.
  static constexpr std::string_view names[] = {
      "Database", "Migrate",         "MigrateWithCopy", "CopyFile", "NoTransaction", "Document",
      "AutomaticBackup", "NewerFormat", "Conflict",      "NotFound", "Busy"};
  return names[static_cast<std::size_t>(kind_)];
}

std::string_view StoreError::command_kind() const {
  switch (kind_) {
    case Kind::Conflict:
    case Kind::Busy:
      return "conflict";
    case Kind::NotFound:
      return "not_found";
    // A kind added later lands here as "storage" unless it gets a case of its own.
    default:
      return "storage";
  }
}

}  // namespace api_app::store::error

namespace api_app::store {

std::expected<api_core::uuid::Uuid, StoreError> parse_id(std::string text) {
  auto id = api_core::uuid::Uuid::parse(text);
  // The parser's error is wrapped as an SQL decode error first, so the final message reads "The
  // local database failed: ...", whatever the source of the text.
  if (!id) return std::unexpected(StoreError::database(api_sql::Error::decode(id.error().message())));
  return *id;
}

}  // namespace api_app::store
