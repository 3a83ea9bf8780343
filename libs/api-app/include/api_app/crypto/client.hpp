#pragma once
// The client of the organisation server's shared-secrets API: the only code that speaks it.
//
// The server keeps, per organisation, the key holders (devices and recovery keys, each known by
// its X25519 public key), each workspace's data keys wrapped for each holder, the workspace's
// secret values sealed under its key, the approvals holders wait for and the key rotations it
// wants done. It only ever holds Base64 text that holders alone can open; nothing here unwraps,
// seals or opens anything.
//
// Every operation makes one call through `account::call_server`, whose failures (not signed in,
// signed out, unreachable, too old) come back unchanged; an unexpected status becomes `refused`.
// Routes name the organisation and the workspace's id on the server, never the local id; bodies
// are written with their members in name order. No lock is held across a call; the only state
// touched is `Held::asked`, after a successful fetch of the rotation work.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api_app/error.hpp"
#include "api_app/json_keys.hpp"
#include "api_app/store/workspaces.hpp"
#include "api_crypto/primitives.hpp"
#include "api_runtime/task.hpp"

namespace api_app {
class App;
}
namespace api_app::commands::account {
struct Reply;
}

namespace api_app::crypto::client {

using error::CommandError;
using RemoteWorkspace = store::workspaces::WorkspaceRemote;
template <class T>
using Outcome = api_runtime::Future<std::expected<T, CommandError>>;

inline constexpr std::string_view kNotServerWorkspace =
    "Shared secrets live in a workspace on a Quenlade server. Sign in, and open one of the "
    "server's workspaces, to use them.";

// One wrap of a published key: the holder and the 81 wrapped bytes.
struct HolderWrap {
  Uuid holder;
  api_crypto::Bytes wrapped;
};
// One wrap of an approval: a workspace's key of one version, wrapped for the approved holder.
struct WorkspaceWrap {
  Uuid workspace;
  std::int64_t version = 0;
  api_crypto::Bytes wrapped;
};
// One value sent: the sealed bytes, or none to withdraw it.
struct SealedValue {
  Uuid environment;
  std::string name;
  std::optional<api_crypto::Bytes> ciphertext;
};

// The current workspace's server identity; kind invalid (kNotServerWorkspace) for a local one.
Outcome<RemoteWorkspace> remote_workspace(const App& app);

Outcome<Keys> keys(const App& app, RemoteWorkspace where);
Outcome<Values> values(const App& app, RemoteWorkspace where);
Outcome<std::vector<Approval>> approvals(const App& app, RemoteWorkspace where);
// Records `Held::asked` for the workspace on success.
Outcome<std::vector<Rotation>> rotations(const App& app, RemoteWorkspace where);
Outcome<std::monostate> publish_keys(const App& app, RemoteWorkspace where, std::int64_t version,
                                     std::vector<HolderWrap> wraps, std::vector<SealedValue> values);
Outcome<Uuid> add_holder(const App& app, RemoteWorkspace where, api_crypto::Key32 public_key,
                         bool recovery);
// Nothing to send makes no request.
Outcome<std::monostate> put_values(const App& app, RemoteWorkspace where,
                                   std::vector<SealedValue> values);
// The count the server reports approved (0 when it names none); no wraps make no request.
Outcome<std::uint64_t> approve(const App& app, RemoteWorkspace where, Uuid holder,
                               std::vector<WorkspaceWrap> wraps);

// The failure of an answer with an unexpected status: its kind from the status, its message the
// server's "detail" as a sentence, else the operation's description with the status.
CommandError refused(std::uint16_t status, std::string_view body, std::string_view description,
                     bool writing);

// The 32-byte public key of a holder the server sent; kind engine when it is not Base64 of 32
// bytes (white space around it is ignored).
std::expected<api_crypto::Key32, CommandError> holder_key(const Holder& holder);

}  // namespace api_app::crypto::client
