#include "api_core/vars/store.hpp"

#include <utility>

namespace api_core::vars::store {

SecretRead MemorySecretSource::read_secret(std::string_view key) const {
  const std::lock_guard lock(mutex_);
  if (every_key_) return std::unexpected(*every_key_);
  const auto found = entries_.find(key);
  if (found == entries_.end()) return std::optional<std::string>();
  if (!found->second) return std::unexpected(found->second.error());
  return std::optional<std::string>(*found->second);
}

void MemorySecretSource::put(std::string key, std::string value) {
  const std::lock_guard lock(mutex_);
  entries_.insert_or_assign(std::move(key), std::move(value));
}

void MemorySecretSource::fail(std::string key, error::Error failure) {
  const std::lock_guard lock(mutex_);
  entries_.insert_or_assign(std::move(key), std::unexpected(std::move(failure)));
}

void MemorySecretSource::remove(std::string_view key) {
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find(key);
  if (found != entries_.end()) entries_.erase(found);
}

void MemorySecretSource::fail_every_key(std::optional<error::Error> failure) {
  const std::lock_guard lock(mutex_);
  every_key_ = std::move(failure);
}

}  // namespace api_core::vars::store
