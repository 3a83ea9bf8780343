#pragma once
// Where secret values are written. The application reads them as a SecretSource and writes them
// through this interface: the system keychain (given by the desktop shell), the
// passphrase-protected secret file, or the store in memory below when the application starts
// without its keychain. Implementations guard their own state; every operation may block, so
// callers on the asynchronous runtime call them from blocking work.

#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "api_core/error.hpp"
#include "api_core/vars/store.hpp"

namespace api_app::secrets {

class SecretStore : public api_core::vars::store::SecretSource {
 public:
  // Keeps `value` under `name`, replacing what was there.
  virtual std::expected<void, api_core::error::Error> set(std::string_view name,
                                                          std::string_view value) = 0;
  // True when something was removed, false when there was nothing under `name`. (The
  // operation's natural name is a C++ keyword.)
  virtual std::expected<bool, api_core::error::Error> remove(std::string_view name) = 0;
};

// Secrets held for the life of the process only: the store of a start-up without keychain, and
// of tests. One mutex, held for one lookup or change.
class MemorySecretStore final : public SecretStore {
 public:
  MemorySecretStore() = default;

  api_core::vars::store::SecretRead read_secret(std::string_view key) const override;
  std::expected<void, api_core::error::Error> set(std::string_view name,
                                                  std::string_view value) override;
  std::expected<bool, api_core::error::Error> remove(std::string_view name) override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace api_app::secrets
