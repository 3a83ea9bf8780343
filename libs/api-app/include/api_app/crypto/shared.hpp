#pragma once
// Shared secret keys and values on this device.
//
// A shared environment of a server workspace keeps each secret variable's value in the secret
// store under the variable's own handle ("env/{environment}/{uuid}"); the server holds only
// sealed copies. A copy's plaintext is the handle, a line feed and the value, sealed under the
// workspace's data key with the workspace's server id, the environment's id and the variable's
// name as its context, so it opens only where it was sealed. Only values under own handles are
// ever written from the server or sealed for it.
//
// A workspace's data key is made by the first device that needs one (version 1), reached by
// every other device only wrapped for its key pair, and replaced (version + 1) when the server
// marks it retiring. Nothing is kept between operations but what is written into the secret
// store and the state in `Held`: data keys are fetched and unwrapped again each time, and wiped
// when dropped. No lock is held across a server call or a secret-store call.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api_app/crypto/client.hpp"
#include "api_app/crypto/identity.hpp"
#include "api_core/model/environment.hpp"
#include "api_crypto/data_key.hpp"
#include "api_crypto/key_pair.hpp"

namespace api_app::sync {
class SharedSecrets;
}

namespace api_app::crypto {
class Held;
}

namespace api_app::crypto::shared {

using api_core::model::environment::Environment;
using api_crypto::data_key::DataKey;
using api_crypto::key_pair::KeyPair;
using client::CommandError;
using client::Outcome;
using client::Uuid;
using client::RemoteWorkspace;

inline constexpr std::string_view kNotApproved =
    "This device has not been approved for this workspace's shared secrets yet. Approve it from "
    "a device that has them, or enter your recovery key.";

// One secret variable of a shared environment whose value the secret store holds, as the sync
// loop hands it over.
struct ShareEntry {
  std::string name;
  std::string handle;
  std::string value;
  Uuid environment;
};

// This device's key pair (`Identity::of` on the blocking pool).
Outcome<identity::Identity> device_identity(const App& app);

// "This device cannot open the workspace's shared secrets: {}." (kind invalid).
CommandError cannot_open(std::string_view why);

std::expected<api_crypto::Bytes, CommandError> seal(const DataKey& key, const Uuid& workspace,
                                                    const Uuid& environment, std::string_view name,
                                                    std::string_view plaintext);
std::expected<std::string, CommandError> unseal(const DataKey& key, const Uuid& workspace,
                                                const client::Sealed& sealed);
std::expected<DataKey, CommandError> unwrap(const KeyPair& device, const Uuid& workspace,
                                            const client::Wrapped& wrapped);
// Whether the server lacks the entry: no copy under its environment and name, or one whose
// handle differs. A copy that does not open counts as present.
bool lacks(const DataKey& key, const Uuid& workspace, const client::Values& values,
           const ShareEntry& entry);

// The key of `version` wrapped for this device; the not-approved message (kind denied) without.
Outcome<DataKey> owned(const App& app, RemoteWorkspace where, client::Keys keys,
                       std::int64_t version);
// Writes into the secret store the copies of the environment's values whose handle matches a
// secret variable's own handle.
Outcome<std::monostate> open_values(const App& app, Uuid workspace, Environment environment,
                                    DataKey key, std::vector<client::Sealed> items);
// The workspace's current data key and its values: made first when there is none, rotated first
// when the server marks it retiring.
Outcome<std::pair<DataKey, client::Values>> data_key(const App& app, RemoteWorkspace where);
Outcome<DataKey> first_key(const App& app, RemoteWorkspace where);
// From `version` to version + 1, wrapped for `holders` (or the holders the rotation work names).
Outcome<std::monostate> rotate(const App& app, RemoteWorkspace where, std::uint32_t version,
                               std::vector<client::Holder> holders);
// The rotations waiting for this device in the current workspace; at most once every 30 seconds
// per workspace unless forced. 0 for a local workspace.
Outcome<std::uint32_t> rotate_waiting(const App& app, bool forced);
// After an update of a shared environment: its own values sealed, those gone withdrawn.
Outcome<std::monostate> share_values(const App& app, RemoteWorkspace where, Environment environment);
// Seals what the server lacks; false when an environment was not on the server yet.
Outcome<bool> deliver_lacking(const App& app, RemoteWorkspace where, std::vector<ShareEntry> entries);
// Before a shared environment is used: fetches and opens its values when one is missing here.
Outcome<std::monostate> fetch_missing(const App& app, Environment environment);
// Withdraws every secret value of the environment from the server; never fails.
api_runtime::Future<void> withdraw_values(const App& app, Environment environment);

// The sync loop's side of shared secrets, over the App's held state.
std::shared_ptr<const sync::SharedSecrets> sync_secrets(std::shared_ptr<Held> held);

}  // namespace api_app::crypto::shared

namespace api_app::crypto {

using client::Uuid;

// The newest key version wrapped for this device in one workspace.
struct KeyVersion {
  Uuid workspace;
  std::int64_t version = 0;
  bool retiring = false;
  friend bool operator==(const KeyVersion&, const KeyVersion&) = default;
};

// This device's enrolment in the organisation's shared secrets.
struct DeviceStatus {
  Uuid workspace;
  std::string code;
  bool enrolled = false;
  bool recovery = false;
  std::vector<KeyVersion> workspaces;
};

client::Outcome<DeviceStatus> status(const App& app);
// Folds the keys wrapped for `holder` by workspace, in order of first appearance.
std::vector<KeyVersion> key_versions(const client::Keys& keys);

}  // namespace api_app::crypto
