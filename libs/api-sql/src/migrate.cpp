/*
 * Brings a database up to a given list of migrations, one write transaction for each, and records
 * them in a table with the SHA-384 of their text. A pass of `run` reads the state afresh from the
 * database, refuses to go on when it disagrees with the list, and hands the first migration not
 * yet recorded to `apply`. The stored checksum ties a recorded version to its text, so even a
 * changed space in an applied migration stops later runs.
 */
#include "api_sql/migrate.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>

namespace api_sql {

std::vector<std::uint8_t> sha384(std::string_view text) {
  std::vector<std::uint8_t> digest(48);
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha384(), nullptr);
  digest.resize(length);
  return digest;
}

Migration Migration::make(std::int64_t version, std::string description, MigrationKind kind,
                          std::string sql, bool no_tx) {
  Migration m;
  m.version = version;
  m.description = std::move(description);
  m.kind = kind;
  // Hashed before the next line moves `sql` away; the other order would hash a moved-from string.
  m.checksum = sha384(sql);
  m.sql = std::move(sql);
  m.no_tx = no_tx;
  return m;
}

std::string MigrateError::message() const {
  switch (kind_) {
    case Kind::execute:
      return fmt::format("while executing migrations: {}", error_->message());
    case Kind::execute_migration:
      return fmt::format("while executing migration {}: {}", version_, error_->message());
    case Kind::version_missing:
      return fmt::format(
          "migration {} was previously applied but is missing in the resolved migrations",
          version_);
    case Kind::version_mismatch:
      return fmt::format("migration {} was previously applied but has been modified", version_);
    case Kind::dirty:
      return fmt::format(
          "migration {} is partially applied; fix its changes by hand and then remove its row "
          "from the table {}",
          version_, MIGRATIONS_TABLE);
  }
  return {};
}

std::expected<void, Error> ensure_migrations_table(Connection& c) {
  return c.execute_batch(fmt::format(
      "CREATE TABLE IF NOT EXISTS {} (\n"
      "    version BIGINT PRIMARY KEY,\n"
      "    description TEXT NOT NULL,\n"
      "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
      "    success BOOLEAN NOT NULL,\n"
      "    checksum BLOB NOT NULL,\n"
      "    execution_time BIGINT NOT NULL\n"
      ")",
      MIGRATIONS_TABLE));
}

// Answers the lowest version marked unsuccessful, or an empty optional when there is none: with 3
// and 5 marked, 3.
std::expected<std::optional<std::int64_t>, Error> dirty_version(Connection& c) {
  std::optional<std::int64_t> found;
  auto r = c.query(
      fmt::format("SELECT version FROM {} WHERE success = false ORDER BY version LIMIT 1",
                  MIGRATIONS_TABLE),
      {}, [&](const Row& row) -> std::expected<void, Error> {
        auto v = row.int64(0);
        if (!v) return std::unexpected(v.error());
        found = *v;
        return {};
      });
  if (!r) return std::unexpected(r.error());
  return found;
}

std::expected<std::vector<AppliedMigration>, Error> list_applied(Connection& c) {
  std::vector<AppliedMigration> applied;
  auto r = c.query(fmt::format("SELECT version, checksum FROM {} ORDER BY version", MIGRATIONS_TABLE),
                   {}, [&](const Row& row) -> std::expected<void, Error> {
                     auto v = row.int64(0);
                     if (!v) return std::unexpected(v.error());
                     // `blob` converts nothing, so a checksum stored as TEXT ends the listing with
                     // a decode error.
                     auto sum = row.blob(1);
                     if (!sum) return std::unexpected(sum.error());
                     applied.push_back({*v, std::move(*sum)});
                     return {};
                   });
  if (!r) return std::unexpected(r.error());
  return applied;
}

// Expects the caller to hold a transaction open: the time is written after the savepoint is
// released, and the caller's commit is what makes both steps appear together.
std::expected<void, MigrateError> apply(Connection& c, const Migration& m) {
  auto started = std::chrono::steady_clock::now();
  {
    // An early return from this block lets the savepoint's destructor undo the migration's
    // statements together with its row.
    auto sp = Savepoint::begin(c);
    if (!sp) return std::unexpected(MigrateError::execute(sp.error()));
    if (auto r = c.execute_batch(m.sql); !r)
      return std::unexpected(MigrateError::execute_migration(m.version, r.error()));
    auto recorded = c.execute(
        fmt::format("INSERT INTO {} (version, description, success, checksum, execution_time) "
                    "VALUES (?, ?, TRUE, ?, -1)",
                    MIGRATIONS_TABLE),
        {m.version, m.description, m.checksum});
    if (!recorded) return std::unexpected(MigrateError::execute(recorded.error()));
    if (auto r = sp->release(); !r) return std::unexpected(MigrateError::execute(r.error()));
  }
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now() - started)
                     .count();
  // Replaces the -1 the row was inserted with by the nanoseconds taken, which are known only once
  // the savepoint is released.
  auto timed = c.execute(
      fmt::format("UPDATE {} SET execution_time = ? WHERE version = ?", MIGRATIONS_TABLE),
      {static_cast<std::int64_t>(elapsed), m.version});
  if (!timed) return std::unexpected(MigrateError::execute(timed.error()));
  return {};
}

std::expected<void, MigrateError> run(Connection& c, std::span<const Migration> migrations,
                                      const std::function<void(std::int64_t)>& applied_hook) {
  // Down migrations are neither applied nor accepted as the counterpart of a recorded version.
  auto is_up = [](const Migration& m) { return m.kind != MigrationKind::down; };
  for (;;) {
    // The check and the step it leads to hold the write lock together: another process opening
    // the same file meanwhile waits here (for its busy timeout) and then finds the version
    // applied, instead of applying it a second time.
    auto tx = Transaction::begin_immediate(c);
    if (!tx) return std::unexpected(MigrateError::execute(tx.error()));
    if (auto r = ensure_migrations_table(c); !r)
      return std::unexpected(MigrateError::execute(r.error()));
    auto dirty = dirty_version(c);
    if (!dirty) return std::unexpected(MigrateError::execute(dirty.error()));
    if (*dirty) return std::unexpected(MigrateError::dirty(**dirty));
    auto applied = list_applied(c);
    if (!applied) return std::unexpected(MigrateError::execute(applied.error()));

    // Checked before anything new is applied: with 1 and 2 recorded and only 1 given, the run
    // stops with version 2 missing.
    for (const auto& a : *applied) {
      bool held = std::any_of(migrations.begin(), migrations.end(), [&](const Migration& m) {
        return is_up(m) && m.version == a.version;
      });
      if (!held) return std::unexpected(MigrateError::version_missing(a.version));
    }
    const Migration* next = nullptr;
    // Goes by the order of the list, not by version number. With 1, 2, 3 given and 1, 3 recorded,
    // this pass checks 1 and picks 2; the checksum of 3 is compared in the next pass, when 2 is
    // already committed.
    for (const auto& m : migrations) {
      if (!is_up(m)) continue;
      auto found = std::find_if(applied->begin(), applied->end(),
                                [&](const AppliedMigration& a) { return a.version == m.version; });
      if (found == applied->end()) {
        next = &m;
        break;
      }
      if (found->checksum != m.checksum)
        return std::unexpected(MigrateError::version_mismatch(m.version));
    }
    if (next == nullptr) {
      // Commits although no migration ran: the table may have been created in this pass, and the
      // transaction's destructor would roll that back.
      if (auto r = tx->commit(); !r) return std::unexpected(MigrateError::execute(r.error()));
      return {};
    }
    // A failure leaves `tx` uncommitted, so its destructor rolls this pass back, while migrations
    // of earlier passes stay applied.
    if (auto r = apply(c, *next); !r) return r;
    if (auto r = tx->commit(); !r) return std::unexpected(MigrateError::execute(r.error()));
    // Called after the commit, so the hook hears only of migrations that are in the database for
    // good, and runs outside the transaction.
    if (applied_hook) applied_hook(next->version);
  }
}

}  // namespace api_sql
