#pragma once
// The application's secrets in the desktop's Secret Service (the login keyring), one item per
// secret with the attributes `service` (the application identifier) and `account` (the name).
//
// There is no fallback: without a Secret Service on the session bus, or while the keyring is
// locked, every operation fails with the keychain message; nothing is ever written elsewhere.
// The keyring is never asked to unlock itself, so no operation waits on a prompt.

#include <expected>
#include <string_view>

#include "api_app/secrets.hpp"

namespace api_desktop::keychain {

inline constexpr std::string_view service = "com.quenlade.desktop";

class Keychain final : public api_app::secrets::SecretStore {
 public:
  api_core::vars::store::SecretRead read_secret(std::string_view name) const override;
  std::expected<void, api_core::error::Error> set(std::string_view name,
                                                  std::string_view value) override;
  std::expected<bool, api_core::error::Error> remove(std::string_view name) override;
};

}  // namespace api_desktop::keychain
