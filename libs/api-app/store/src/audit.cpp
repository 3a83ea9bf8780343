// The rows of the local store that are only ever added: certificates and the audit log.

#include "api_app/store/store.hpp"
#include "on_pool.hpp"

#include <fmt/format.h>

namespace api_app::store {

using api_sql::Connection;
using SqlError = api_sql::Error;
using detail::db;
using detail::Out;

namespace {

// SQLite's extended result code for a UNIQUE constraint.
constexpr int kUniqueViolation = 2067;

// The word stored in the `kind` column. Any kind other than `ca` is written as "client", so a new
// enumerator would need its own case here.
std::string_view kind_word(certificates::CertificateKind kind) {
  return kind == certificates::CertificateKind::ca ? "ca" : "client";
}

}  // namespace

// The expiry is turned into text before a job is queued, so one that cannot be written fails
// without taking a connection.
Result<void> Store::insert_certificate(Uuid workspace, certificates::CertificateRow row) const {
  auto expires = row.expires.format_rfc3339();
  if (!expires) return detail::failed<void>(StoreError::database(SqlError::decode(expires.error())));
  return detail::on_pool<void>(
      pool(), [key = workspace.to_string(), row = std::move(row),
               expires = std::move(*expires)](Connection& c) -> Out<void> {
        // The order number is worked out inside the INSERT itself, over the certificates of all
        // workspaces: an empty table gives 0 + 1 = 1, a highest number of 7 gives 8.
        auto r = c.execute(
            "INSERT INTO certificates (id, workspace, kind, name, host, subject, expires, "
            "certificate, inserted_order) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
            "(SELECT COALESCE(MAX(inserted_order), 0) + 1 FROM certificates))",
            {row.id.to_string(), key, std::string(kind_word(row.kind)), row.name, row.host,
             row.subject, expires, row.certificate});
        if (!r) {
          // Only the UNIQUE code becomes a Conflict naming the certificate. Other failures, a full
          // disk for example, go back as database errors.
          if (r.error().kind() == SqlError::Kind::database && r.error().code() == kUniqueViolation) {
            return std::unexpected(
                StoreError::conflict(fmt::format("A certificate named {}", row.name)));
          }
          return db(r.error());
        }
        return {};
      });
}

// `workspace_key` is read while the job is being built, so the row belongs to the workspace
// current at the call even if a switch happens before the job runs.
Result<void> Store::insert_audit(std::int64_t at, std::string action, std::string resource) const {
  return detail::on_pool<void>(
      pool(), [key = workspace_key(), at, action = std::move(action),
               resource = std::move(resource)](Connection& c) -> Out<void> {
        auto r = c.execute(
            "INSERT INTO audit_log (id, workspace, at, action, resource) VALUES (?, ?, ?, ?, ?)",
            {api_core::uuid::Uuid::new_v4().to_string(), key, at, action, resource});
        if (!r) return db(r.error());
        return {};
      });
}

}  // namespace api_app::store
