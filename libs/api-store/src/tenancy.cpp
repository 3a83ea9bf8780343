// The tenancy statement of every organisation transaction.

#include "api_store/tenancy.hpp"

namespace api_store::tenancy {

pg::Out<pg::Transaction> begin(pg::Connection& connection, const api_core::uuid::Uuid& organisation) {
  auto tx = pg::Transaction::begin(connection);
  if (!tx) return tx;
  // Bound as text, the form the setting holds; `true` makes it local to this transaction.
  auto set = tx->execute("SELECT set_config('quenlade.organisation_id', $1, $2)",
                         {pg::text(organisation.to_string()), pg::boolean(true)});
  if (!set) return std::unexpected(std::move(set.error()));  // `tx` rolls back as it goes
  return tx;
}

}  // namespace api_store::tenancy
