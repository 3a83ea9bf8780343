// Bringing this device into the organisation's shared secrets, approving others, rotating keys,
// and making and using a recovery key. Every wrapping here is bound to the workspace's server id
// and the key's version; key material is wiped when a command is done with it.

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/commands/devices.hpp"
#include "api_app/crypto/held.hpp"
#include "api_app/crypto/identity.hpp"
#include "api_app/storage.hpp"
#include "api_core/base64.hpp"
#include "api_runtime/runtime.hpp"
#include "commands.hpp"

namespace api_app::commands {

// Turns ids into text and keeps one entry per workspace and version record as the status gives
// them, so a retiring key is listed with its flag and not dropped. With no workspaces the list is
// an empty array, not null.
CommandOutcome encode_device_keys_result(const crypto::DeviceStatus& status) {
  nlohmann::json workspaces = nlohmann::json::array();
  for (const auto& w : status.workspaces) {
    workspaces.push_back(
        {{"workspace", w.workspace.to_string()}, {"version", w.version}, {"retiring", w.retiring}});
  }
  return nlohmann::json{{"workspace", status.workspace.to_string()},
                        {"code", status.code},
                        {"enrolled", status.enrolled},
                        {"recovery", status.recovery},
                        {"workspaces", std::move(workspaces)}};
}

}  // namespace api_app::commands

namespace api_app::commands::bodies {

namespace {

namespace client = crypto::client;
namespace shared = crypto::shared;
using error::CommandError;
using error::CommandErrorKind;
using api_crypto::key_pair::KeyPair;

// For refusals the user can act on; failures from the client and shared layers are passed on as
// they come.
CommandError device_invalid(std::string message) {
  return CommandError(CommandErrorKind::invalid, std::move(message));
}

// Shared by device_status and device_enrol, so that enrolling answers with the status as it stands
// after the device was added.
Body answer_status(const App& app) {
  auto asking = crypto::status(app);
  auto status = co_await std::move(asking);
  if (!status) co_return std::unexpected(std::move(status.error()));
  co_return encode_device_keys_result(*status);
}

// The recovery key text as typed, wiped whatever the command's end.
struct WipedText {
  std::string text;
  // Runs when the owning coroutine's frame is destroyed, so early error returns are covered
  // without a wipe at each one.
  ~WipedText() { api_crypto::wipe(std::span<char>(text.data(), text.size())); }
};

}  // namespace

Body device_status(const App& app) {
  auto answering = answer_status(app);
  auto answer = co_await std::move(answering);
  co_return answer;
}

// Registers this device's public key as a holder and then reports the fresh status. The final
// false marks an ordinary device; device_recovery_create passes true there for a recovery key.
// Being a holder does not by itself give access to a key: wraps still have to be supplied through
// an approval.
Body device_enrol(const App& app) {
  auto finding = client::remote_workspace(app);
  auto where = co_await std::move(finding);
  if (!where) co_return std::unexpected(std::move(where.error()));
  auto identifying = shared::device_identity(app);
  auto device = co_await std::move(identifying);
  if (!device) co_return std::unexpected(std::move(device.error()));
  auto adding = client::add_holder(app, *where, device->pair.public_key(), false);
  auto added = co_await std::move(adding);
  if (!added) co_return std::unexpected(std::move(added.error()));
  auto answering = answer_status(app);
  auto answer = co_await std::move(answering);
  co_return answer;
}

Body device_rotate(const App& app) {
  auto rotating = shared::rotate_waiting(app, true);
  auto rotated = co_await std::move(rotating);
  if (!rotated) co_return std::unexpected(std::move(rotated.error()));
  co_return nlohmann::json(*rotated);
}

// The listing has one approval for each holder and workspace, while the answer has one entry for
// each holder. Approvals (A, w1), (B, w2), (A, w3) become A with w1 and w3, then B with w2.
// Nothing waiting gives an empty array.
Body device_pending(const App& app) {
  auto finding = client::remote_workspace(app);
  auto where = co_await std::move(finding);
  if (!where) co_return std::unexpected(std::move(where.error()));
  auto listing = client::approvals(app, *where);
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  nlohmann::json out = nlohmann::json::array();
  // Runs parallel to the output: the holder at index i here owns entry i there. Both must grow
  // together, since a repeated holder is found here and its workspace appended at the same index
  // there.
  std::vector<client::Uuid> holders;
  for (const auto& approval : *listed) {
    const auto at = std::find(holders.begin(), holders.end(), approval.holder.holder);
    if (at != holders.end()) {
      out[static_cast<std::size_t>(at - holders.begin())]["workspaces"].push_back(
          approval.workspace.to_string());
      continue;
    }
    // Decoded only the first time a holder is seen. A key that cannot be read fails the whole
    // listing, as no code could be shown for that device.
    auto key = client::holder_key(approval.holder);
    if (!key) co_return std::unexpected(std::move(key.error()));
    holders.push_back(approval.holder.holder);
    out.push_back({{"holder", approval.holder.holder.to_string()},
                   {"code", crypto::identity::code(*key)},
                   {"recovery", approval.holder.recovery},
                   {"workspaces", nlohmann::json::array({approval.workspace.to_string()})}});
  }
  co_return out;
}

// Approves one holder for every workspace it is waiting on. The steps are ordered so that the
// typed code is compared before keys are fetched, and all wraps are ready before the single
// approve call; if one wrap fails, none is submitted.
Body device_approve(const App& app, devices::ApproveArgs args) {
  auto finding = client::remote_workspace(app);
  auto where = co_await std::move(finding);
  if (!where) co_return std::unexpected(std::move(where.error()));
  auto listing = client::approvals(app, *where);
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  std::vector<client::Approval> kept;
  for (auto& approval : *listed) {
    // The listing is fetched again here, not taken from an earlier device_pending answer, so an
    // approval settled in the meantime is simply absent.
    if (approval.holder.holder == args.holder) kept.push_back(std::move(approval));
  }
  // This check also guards the call to front below, which needs at least one element.
  if (kept.empty()) {
    co_return std::unexpected(device_invalid(
        "That device is not waiting to be approved here, or it has been approved already."));
  }
  // All the kept approvals belong to one holder, so the key is taken from the first and used both
  // for the code comparison and for every wrap.
  auto public_key = client::holder_key(kept.front().holder);
  if (!public_key) co_return std::unexpected(std::move(public_key.error()));
  // The typed code is checked before any key is unwrapped or anything is sent.
  if (!crypto::identity::same_code(args.code, crypto::identity::code(*public_key))) {
    co_return std::unexpected(device_invalid(
        "The codes do not match. Type the code the device you are approving shows, then try again."));
  }
  auto asking = client::keys(app, *where);
  auto keys = co_await std::move(asking);
  if (!keys) co_return std::unexpected(std::move(keys.error()));
  std::vector<client::WorkspaceWrap> wraps;
  // Each approval names its own workspace and version, which need not be the workspace this device
  // is working in. The server, account and organisation come from the current one, and only the
  // workspace id is swapped.
  for (const auto& approval : kept) {
    auto opening = shared::owned(app, crypto::shared::RemoteWorkspace{where->server, where->account,
                                                                      where->organisation, approval.workspace},
                                 *keys, approval.version);
    auto key = co_await std::move(opening);
    if (!key) co_return std::unexpected(std::move(key.error()));
    // The workspace id is the context of the wrapping. Unwrapping must pass the same text, as
    // device_recovery_use does, or the key will not open.
    auto wrapped = key->wrap_for(approval.workspace.to_string(), *public_key);
    if (!wrapped) {
      co_return std::unexpected(device_invalid(
          fmt::format("That device's key cannot be wrapped: {}.", wrapped.error().message())));
    }
    wraps.push_back({approval.workspace, approval.version, std::move(*wrapped)});
  }
  auto approving = client::approve(app, *where, args.holder, std::move(wraps));
  auto approved = co_await std::move(approving);
  if (!approved) co_return std::unexpected(std::move(approved.error()));
  // A server's count past 32 bits is reported as the most a 32-bit count holds.
  const std::uint64_t count = std::min<std::uint64_t>(*approved, std::numeric_limits<std::uint32_t>::max());
  // A count of 5,000,000,000 would be answered as 4,294,967,295.
  co_return nlohmann::json(count);
}

// Makes a fresh key pair, wraps this workspace's current keys for it, registers it as the recovery
// holder and only then returns its text. The pair is not stored by this function, so the answer is
// where the user gets to see the key.
Body device_recovery_create(const App& app) {
  auto finding = client::remote_workspace(app);
  auto where = co_await std::move(finding);
  if (!where) co_return std::unexpected(std::move(where.error()));
  auto reading = client::values(app, *where);
  auto values = co_await std::move(reading);
  if (!values) co_return std::unexpected(std::move(values.error()));
  // No version means the workspace has no key yet, so a first one is made. This has to happen
  // before the keys are listed below, because the recovery key needs something to wrap.
  if (!values->version) {
    auto making = shared::first_key(app, *where);
    auto made = co_await std::move(making);
    if (!made) co_return std::unexpected(std::move(made.error()));
  }
  auto asking = client::keys(app, *where);
  auto keys = co_await std::move(asking);
  if (!keys) co_return std::unexpected(std::move(keys.error()));
  // The holder is dereferenced in the filter that follows, so its absence must be ruled out first.
  if (!keys->holder) {
    co_return std::unexpected(device_invalid(
        "This device is not enrolled in the organisation yet, so it has no keys to wrap for a "
        "recovery key."));
  }
  std::vector<client::Wrapped> current;
  for (const auto& item : keys->items) {
    // Keeps the wraps made for this device, in this workspace, that are not being retired. Wraps
    // for other holders could not be opened with this device's pair.
    if (item.holder == *keys->holder && item.workspace == where->remote && !item.retiring)
      current.push_back(item);
  }
  if (current.empty()) {
    co_return std::unexpected(device_invalid(
        "This device holds no current key for this workspace, so there is nothing for a recovery "
        "key to open. Have a device that holds it approve this one first."));
  }
  auto identifying = shared::device_identity(app);
  auto device = co_await std::move(identifying);
  if (!device) co_return std::unexpected(std::move(device.error()));
  const KeyPair recovery = KeyPair::generate();
  std::vector<client::WorkspaceWrap> wraps;
  // Each key is opened with the device's pair and wrapped again for the recovery key under the
  // same version. This is done before the holder is added, so a failure here leaves no recovery
  // holder registered without keys.
  for (const auto& item : current) {
    auto key = shared::unwrap(device->pair, where->remote, item);
    if (!key) co_return std::unexpected(std::move(key.error()));
    auto wrapped = key->wrap_for(where->remote.to_string(), recovery.public_key());
    if (!wrapped) {
      co_return std::unexpected(device_invalid(
          fmt::format("The recovery key cannot be wrapped: {}.", wrapped.error().message())));
    }
    wraps.push_back({where->remote, item.version, std::move(*wrapped)});
  }
  // From this point the server knows the recovery key. The id it returns is what the approve call
  // attaches the wraps to.
  auto adding = client::add_holder(app, *where, recovery.public_key(), true);
  auto holder = co_await std::move(adding);
  if (!holder) co_return std::unexpected(std::move(holder.error()));
  auto approving = client::approve(app, *where, *holder, std::move(wraps));
  auto approved = co_await std::move(approving);
  // The holder has already been added when this fails, so the error says more than the plain
  // cause: the user is told that the half-finished recovery key now stands in the way of another.
  if (!approved) {
    co_return std::unexpected(device_invalid(fmt::format(
        "{} The recovery key is now this account's only one in this organisation, and the server "
        "cannot remove it: ask someone who can to take it away before creating another.",
        approved.error().message())));
  }
  // The text is produced only after the approval has succeeded, so a key that opens nothing is not
  // handed out.
  WipedText text{recovery.to_recovery_key()};
  nlohmann::json out{{"key", text.text}, {"code", crypto::identity::code(recovery.public_key())}};
  co_return out;
}

// Rebuilds the recovery pair from the typed text, enrols this device, opens the workspace's keys
// with the recovery pair and wraps them for the device, which in effect approves itself. It then
// opens the shared environments' values and answers with how many were opened.
Body device_recovery_use(const App& app, devices::RecoveryArgs args) {
  // Taken over before the first wait, so that each return below, including a failed workspace
  // lookup, wipes the text.
  WipedText typed{std::move(args.key)};
  auto finding = client::remote_workspace(app);
  auto where = co_await std::move(finding);
  if (!where) co_return std::unexpected(std::move(where.error()));
  // Parsed before the device is added, so mistyped text changes nothing on the server. A wrong
  // length, anything but 14 groups of 4, gets its own message because it usually means characters
  // were missed; other errors ask for a check of each character.
  auto rebuilt = KeyPair::from_recovery_key(typed.text);
  if (!rebuilt) {
    if (rebuilt.error().get_if<api_crypto::errors::RecoveryKeyLength>()) {
      co_return std::unexpected(device_invalid(
          "A recovery key has 56 letters and digits, in fourteen groups of four. Check what you "
          "entered."));
    }
    co_return std::unexpected(device_invalid(
        "That recovery key cannot be read. Check every character against the one you wrote down."));
  }
  auto identifying = shared::device_identity(app);
  auto device = co_await std::move(identifying);
  if (!device) co_return std::unexpected(std::move(device.error()));
  // Adds the device itself as an ordinary holder; the returned id receives the wraps further down.
  // The recovery holder is a different one, found through the key listing.
  auto adding = client::add_holder(app, *where, device->pair.public_key(), false);
  auto holder = co_await std::move(adding);
  if (!holder) co_return std::unexpected(std::move(holder.error()));
  auto asking = client::keys(app, *where);
  auto keys = co_await std::move(asking);
  if (!keys) co_return std::unexpected(std::move(keys.error()));
  // Needed before the loop, which compares each item's holder with this value.
  if (!keys->recovery) {
    co_return std::unexpected(device_invalid(
        "This account has no recovery key in this organisation, so there is nothing to restore from."));
  }
  std::vector<client::WorkspaceWrap> wraps;
  std::vector<shared::DataKey> opened;
  const std::string context = where->remote.to_string();
  for (const auto& item : keys->items) {
    // The opposite choice to device_recovery_create: here the wraps made for the recovery holder
    // are wanted, not those of this device. Retiring keys are left out in both.
    if (item.holder != *keys->recovery || item.workspace != where->remote || item.retiring) continue;
    // The version is narrowed to 32 bits for the unwrap, so the range is checked first;
    // 4,294,967,296 would otherwise turn into 0 and name the wrong version.
    if (item.version < 0 || item.version > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
      co_return std::unexpected(device_invalid("The workspace's key has reached a version this app cannot open."));
    }
    auto bytes = api_core::base64::decode(item.wrapped);
    if (!bytes) co_return std::unexpected(device_invalid("The server sent a wrapped key the app can't read."));
    // The version and workspace id must match those used when the key was wrapped, since the
    // wrapping is bound to both.
    auto key = rebuilt->unwrap_data_key(
        context, static_cast<std::uint32_t>(item.version),
        api_crypto::ByteView(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (!key) {
      co_return std::unexpected(device_invalid(
          fmt::format("That recovery key does not open this workspace: {}.", key.error().message())));
    }
    auto wrapped = key->wrap_for(context, device->pair.public_key());
    if (!wrapped) {
      co_return std::unexpected(device_invalid(
          fmt::format("This device's key cannot be wrapped: {}.", wrapped.error().message())));
    }
    wraps.push_back({where->remote, item.version, std::move(*wrapped)});
    // Moved only after the wrap for the device has been made. The opened keys are kept because the
    // values are decrypted with one of them after the approval.
    opened.push_back(std::move(*key));
  }
  // Stops before approving with an empty list. The usual reason is that the remaining wraps are
  // all retiring while a new key has not yet been wrapped for the recovery holder.
  if (opened.empty()) {
    co_return std::unexpected(device_invalid(
        "That recovery key has no keys to open in this workspace yet. If the workspace's key is "
        "being replaced, try again in a moment."));
  }
  auto approving = client::approve(app, *where, *holder, std::move(wraps));
  auto approved = co_await std::move(approving);
  if (!approved) co_return std::unexpected(std::move(approved.error()));
  auto reading = client::values(app, *where);
  auto values = co_await std::move(reading);
  if (!values) co_return std::unexpected(std::move(values.error()));
  // The values are sealed under the workspace's current version: open them with that key, not
  // merely the first one the recovery key holds.
  const shared::DataKey* key = &opened.front();
  // With versions 3 and 4 opened and the values at 4, the second key is chosen. If the values have
  // no version, the highest one wins, again 4.
  for (const auto& k : opened) {
    if (values->version && std::int64_t{k.version()} == *values->version) key = &k;
    else if (!values->version && k.version() > key->version()) key = &k;
  }
  auto listing = storage::environments(app.storage);
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(CommandError::from_store(listed.error()));
  std::uint64_t count = 0;
  for (auto& environment : *listed) {
    // Environments that are not shared hold nothing sealed under the workspace key; they are
    // skipped and not counted.
    if (!environment.shared) continue;
    auto opening = shared::open_values(app, where->remote, std::move(environment), *key, values->items);
    auto done = co_await std::move(opening);
    if (!done) co_return std::unexpected(std::move(done.error()));
    ++count;
  }
  co_return nlohmann::json(count);
}

}  // namespace api_app::commands::bodies
