#pragma once
// The shape of every describe cache (the GraphQL schemas, the SOAP descriptions, the gRPC
// descriptions): the last answer of one kind per collection, active environment and target,
// kept for the life of the process so a repeated describe answers without a fetch until the
// page asks for a refresh.
//
// `get` and `put` hold the lock only for the lookup or the insert, never across a fetch, so two
// describes of one key may both fetch; the later `put` wins. Nothing is evicted and nothing is
// written to disk. Two keys are equal when both ids are equal (both absent, or both present with
// equal bytes) and the texts are equal byte for byte.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "api_core/uuid.hpp"

namespace api_app::commands::describe_cache {

struct Key {
  std::optional<api_core::uuid::Uuid> collection;
  std::optional<api_core::uuid::Uuid> environment;
  // What is described and how: a GraphQL URL, a trimmed WSDL location, "{url}|{source}" for gRPC.
  std::string location;
  friend auto operator<=>(const Key& a, const Key& b) {
    return std::tie(a.collection, a.environment, a.location) <=>
           std::tie(b.collection, b.environment, b.location);
  }
  friend bool operator==(const Key&, const Key&) = default;
};

template <class Value>
class Cache {
 public:
  // A copy of the value stored under the key, or none.
  std::optional<Value> get(const Key& key) const {
    const std::lock_guard hold(lock_);
    const auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
  }
  // Stores the value, replacing one stored under an equal key.
  void put(Key key, Value value) {
    const std::lock_guard hold(lock_);
    entries_.insert_or_assign(std::move(key), std::move(value));
  }

 private:
  mutable std::mutex lock_;
  std::map<Key, Value> entries_;
};

}  // namespace api_app::commands::describe_cache
