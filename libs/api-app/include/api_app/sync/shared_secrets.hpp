#pragma once
// The shared-secret work that sync, sign-in and sign-out hand off: forgetting the keys held for
// the account, carrying out the key rotations that wait for this device, keeping a workspace's
// shared secret values settled on the server, and delivering values other holders lack. The App
// builds its engine with the implementation over its held state (api_app::crypto::shared::
// sync_secrets); the one here does nothing, for engines made without an App.

#include <memory>
#include <optional>
#include <string>

#include "api_core/uuid.hpp"
#include "api_runtime/executor.hpp"

namespace api_app {
class App;
}

namespace api_app::sync {

class SharedSecrets {
 public:
  virtual ~SharedSecrets() = default;
  // Forgets the keys held in memory for the signed-in account.
  virtual void forget() const = 0;
  // Carries out the rotations waiting for this device in the workspace; the outcome is ignored.
  virtual api_runtime::Future<void> rotate_waiting(const App& app,
                                                   api_core::uuid::Uuid workspace) const = 0;
  // Sends the kept secret values of the workspace's shared environments when the held secrets
  // changed since they were last settled there, then settles them. A sentence on failure.
  virtual api_runtime::Future<std::optional<std::string>> settle(
      const App& app, api_core::uuid::Uuid workspace) const = 0;
  // Seals the values other holders of the workspace lack; the outcome is ignored.
  virtual api_runtime::Future<void> deliver_lacking(const App& app,
                                                    api_core::uuid::Uuid workspace) const = 0;
};

// An implementation whose every call does nothing.
std::shared_ptr<const SharedSecrets> no_shared_secrets();

}  // namespace api_app::sync
