#pragma once
// The one error of the local store. Its display text is the sentence the person sees; the
// command layer takes it as the command error's message with the kind `command_kind` names.

#include <api_core/json/error.hpp>
#include <api_core/model/format.hpp>
#include <api_core/uuid.hpp>
#include <api_sql/error.hpp>
#include <api_sql/migrate.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace api_app::store::error {

class StoreError {
 public:
  // In declaration order; `kind_name` gives these names.
  enum class Kind {
    Database,
    Migrate,
    MigrateWithCopy,
    CopyFile,
    NoTransaction,
    Document,
    AutomaticBackup,
    NewerFormat,
    Conflict,
    NotFound,
    Busy,
  };

  static StoreError database(const api_sql::Error& e);
  // A failure of a database other than SQLite (the organisation database), in its own words.
  static StoreError database_failure(std::string_view text);
  static StoreError migrate(const api_sql::MigrateError& e);
  static StoreError migrate_with_copy(const api_sql::MigrateError& e,
                                      const std::filesystem::path& copy);
  static StoreError copy_file(const std::filesystem::path& path, std::string_view source);
  static StoreError no_transaction(std::int64_t version);
  static StoreError document(const api_core::json::Error& e);
  static StoreError automatic_backup(const std::filesystem::path& path, std::string_view reason);
  static StoreError newer_format(const api_core::model::format::NewerFormat& e);
  static StoreError conflict(std::string_view thing);
  static StoreError not_found(std::string_view thing);
  static StoreError busy();

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const std::string& message() const { return message_; }
  [[nodiscard]] std::string_view kind_name() const;
  // "conflict" for Conflict and Busy, "not_found" for NotFound, "storage" for the rest.
  [[nodiscard]] std::string_view command_kind() const;
  // The migration error a Migrate or MigrateWithCopy carries.
  [[nodiscard]] const std::optional<api_sql::MigrateError>& migrate_error() const {
    return migrate_;
  }

 private:
  StoreError(Kind k, std::string m) : kind_(k), message_(std::move(m)) {}
  Kind kind_;
  std::string message_;
  std::optional<api_sql::MigrateError> migrate_;
};

}  // namespace api_app::store::error

namespace api_app::store {

using error::StoreError;

// A stored id: the UUID, or a Database error holding the decoding error around the UUID parser's
// message.
std::expected<api_core::uuid::Uuid, StoreError> parse_id(std::string text);

}  // namespace api_app::store
