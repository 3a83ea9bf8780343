#pragma once
// The tenancy scope: every operation on the organisation database is one transaction that begins
// by naming its organisation to the database, in the setting "quenlade.organisation_id", which
// row policies of the database may key on. The setting is local to the transaction: it ends with
// the commit or the rollback, so no pooled connection carries one organisation into the next
// operation.

#include "api_store/pg.hpp"
#include "api_store/pg_storage.hpp"

#include <type_traits>
#include <utility>

namespace api_store::tenancy {

// On `connection`: "BEGIN", then the tenancy statement for `organisation`. When the statement
// fails the transaction is rolled back and the failure returned.
pg::Out<pg::Transaction> begin(pg::Connection& connection, const api_core::uuid::Uuid& organisation);

// Runs `body(pg::Transaction&)`, which answers pg::Out<T>, on a connection of the storage's pool
// inside a transaction the tenancy statement began. The body commits; a body that returns
// without committing, or fails, has its transaction rolled back before the connection goes back.
// The storage is copied: the scope starts when awaited.
template <class F>
auto scope(PgStorage storage, F body)
    -> api_runtime::Future<std::invoke_result_t<F&, pg::Transaction&>> {
  using R = std::invoke_result_t<F&, pg::Transaction&>;
  pg::Pool pool = storage.pool;
  auto running = pool.run([organisation = storage.organisation,
                           body = std::move(body)](pg::Connection& c) mutable -> R {
    auto tx = begin(c, organisation);
    if (!tx) return R(std::unexpect, std::move(tx.error()));
    return body(*tx);
  });
  R result = co_await std::move(running);
  co_return result;
}

}  // namespace api_store::tenancy
