#pragma once
// The organisation storage: what an operation on an organisation's PostgreSQL database needs, a
// pool of connections and three ids, fixed for the life of the value. Copies share the pool.
//
// This system never makes one for the running application: a caller that works over an
// organisation database builds it with its own pool and ids.

#include "api_store/pg.hpp"

#include <api_core/uuid.hpp>

namespace api_store {

struct PgStorage {
  pg::Pool pool;
  // The organisation whose rows every statement reads and writes; the tenancy setting's value.
  api_core::uuid::Uuid organisation;
  // The workspace whose collections and environments the operations address.
  api_core::uuid::Uuid workspace;
  // The signed-in account: owner of history and settings rows, author of recorded changes.
  api_core::uuid::Uuid account;
};

}  // namespace api_store
