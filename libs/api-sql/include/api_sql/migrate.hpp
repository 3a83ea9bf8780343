#pragma once
// Schema migrations: numbered steps of SQL, each recorded with the SHA-384 digest of its text in
// a record table, so that a database says which versions it has and whether the texts it was
// built with are still the ones this build holds.
//
// Each step runs in a transaction of its own (a savepoint when the caller already opened one)
// together with its row in the record table, so a version is there wholly or not at all.

#include "api_sql/connection.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace api_sql {

enum class MigrationKind { simple, up, down };

struct Migration {
  std::int64_t version = 0;
  std::string description;
  MigrationKind kind = MigrationKind::up;
  std::string sql;
  std::vector<std::uint8_t> checksum;  // SHA-384 of `sql`, 48 bytes
  bool no_tx = false;                  // must run outside a transaction

  static Migration make(std::int64_t version, std::string description, MigrationKind kind,
                        std::string sql, bool no_tx = false);
};

// SHA-384 of a text.
std::vector<std::uint8_t> sha384(std::string_view text);

struct AppliedMigration {
  std::int64_t version = 0;
  std::vector<std::uint8_t> checksum;
};

class MigrateError {
 public:
  enum class Kind {
    execute,            // "while executing migrations: {}"
    execute_migration,  // "while executing migration {}: {}"
    version_missing,    // applied, but the build does not hold it
    version_mismatch,   // applied with another text
    dirty,              // recorded as half applied
  };

  static MigrateError execute(Error e) { return {Kind::execute, 0, std::move(e)}; }
  static MigrateError execute_migration(std::int64_t v, Error e) {
    return {Kind::execute_migration, v, std::move(e)};
  }
  static MigrateError version_missing(std::int64_t v) { return {Kind::version_missing, v, {}}; }
  static MigrateError version_mismatch(std::int64_t v) { return {Kind::version_mismatch, v, {}}; }
  static MigrateError dirty(std::int64_t v) { return {Kind::dirty, v, {}}; }

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] std::int64_t version() const { return version_; }
  [[nodiscard]] std::string message() const;

 private:
  MigrateError(Kind k, std::int64_t v, std::optional<Error> e)
      : kind_(k), version_(v), error_(std::move(e)) {}
  Kind kind_;
  std::int64_t version_;
  std::optional<Error> error_;
};

// The record table's name.
inline constexpr std::string_view MIGRATIONS_TABLE = "_migrations";

std::expected<void, Error> ensure_migrations_table(Connection& c);
// The lowest version recorded with `success` false, if any.
std::expected<std::optional<std::int64_t>, Error> dirty_version(Connection& c);
// Applied versions with their checksums, by version.
std::expected<std::vector<AppliedMigration>, Error> list_applied(Connection& c);
// Applies one step and records it.
std::expected<void, MigrateError> apply(Connection& c, const Migration& m);

// Brings a database up to date, each pending up (or simple) step in a transaction of its own:
// refuses a half-applied version, an applied version the list does not hold, and an applied
// version whose text changed. Each step's transaction is immediate and holds the check that
// chose it, so connections of several processes migrating one file at once wait for each other
// and every version is applied once. `applied` is called after each step is committed.
std::expected<void, MigrateError> run(Connection& c, std::span<const Migration> migrations,
                                      const std::function<void(std::int64_t)>& applied = {});

}  // namespace api_sql
