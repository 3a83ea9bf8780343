/*
 * Keeps secrets in an in-memory map, with reads, writes and removals serialised by one mutex. A
 * missing name is an ordinary result, not an error.
 */
#include "api_app/secrets.hpp"

namespace api_app::secrets {

api_core::vars::store::SecretRead MemorySecretStore::read_secret(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::optional<std::string>();
  // Copied while the lock is held, since a later set or remove may change or free the stored
  // string.
  return std::optional<std::string>(it->second);
}

std::expected<void, api_core::error::Error> MemorySecretStore::set(std::string_view name,
                                                                   std::string_view value) {
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(std::string(name), std::string(value));
  return {};
}

std::expected<bool, api_core::error::Error> MemorySecretStore::remove(std::string_view name) {
  std::lock_guard lock(mutex_);
  auto it = values_.find(name);
  if (it == values_.end()) return false;
  values_.erase(it);
  return true;
}

}  // namespace api_app::secrets
