#pragma once
// Rows of the `collections` table and the document each keeps. A collection row, its search
// entries and its outbox edit are written in one transaction: a failure anywhere leaves all three
// as they were.

#include "api_app/store/error.hpp"

#include <api_core/model/tree.hpp>
#include <api_core/time.hpp>
#include <api_core/uuid.hpp>

#include <cstdint>
#include <expected>
#include <string>

namespace api_app::store {

// A stored count of nanoseconds as a UTC date-time; every 64-bit value converts.
api_core::time::OffsetDateTime datetime_from_nanos(std::int64_t nanos);

}  // namespace api_app::store

namespace api_app::store::collections {

struct CollectionRow {
  api_core::uuid::Uuid id;
  std::string name;
  std::int64_t sort_order = 0;
  friend bool operator==(const CollectionRow&, const CollectionRow&) = default;
};

// The stored document of `collection` under `revision` (compact JSON, "format" 2); the collection
// passed in is not changed.
std::expected<std::string, StoreError> document(const api_core::model::tree::Collection& collection,
                                                std::int64_t revision);

}  // namespace api_app::store::collections
