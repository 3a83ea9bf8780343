#include "api_app/crypto/shared.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "api_app/app.hpp"
#include "api_app/crypto/held.hpp"
#include "api_app/crypto/identity.hpp"
#include "api_app/secrets.hpp"
#include "api_app/storage.hpp"
#include "api_app/store/outbox.hpp"
#include "api_app/sync/shared_secrets.hpp"
#include "api_core/base64.hpp"
#include "api_core/vars/value.hpp"
#include "api_runtime/runtime.hpp"

namespace api_app::crypto::shared {

namespace {

using error::CommandErrorKind;
using api_core::vars::value::VariableValue;
using std::monostate;

constexpr std::uint32_t kMostVersion = std::numeric_limits<std::uint32_t>::max();

CommandError not_approved() { return CommandError(CommandErrorKind::denied, std::string(kNotApproved)); }

CommandError server_sent(std::string_view what) {
  return CommandError(CommandErrorKind::engine, fmt::format("The server sent {} the app can't read.", what));
}

void wipe_text(std::string& text) { api_crypto::wipe(std::span<char>(text.data(), text.size())); }

const VariableValue::Secret* secret_of(const api_core::model::environment::EnvironmentVariable& v) {
  return std::get_if<VariableValue::Secret>(&v.value);
}

bool is_own(const Uuid& environment, const std::string& handle) {
  return store::environments::is_own_handle(environment, handle);
}

bool not_server_workspace(const CommandError& e) {
  return e.kind() == CommandErrorKind::invalid && e.message() == client::kNotServerWorkspace;
}

std::optional<std::uint32_t> version_of(std::int64_t version) {
  if (version < 0 || version > static_cast<std::int64_t>(kMostVersion)) return std::nullopt;
  return static_cast<std::uint32_t>(version);
}

std::string share_plaintext(std::string_view handle, std::string_view value) {
  std::string out;
  out.reserve(handle.size() + 1 + value.size());
  out.append(handle).push_back('\n');
  out.append(value);
  return out;
}

RemoteWorkspace other_workspace(const RemoteWorkspace& where, const Uuid& remote) {
  RemoteWorkspace out = where;
  out.remote = remote;
  return out;
}

}  // namespace

Outcome<identity::Identity> device_identity(const App& app) {
  // `Identity::of` reads and writes the secret store, so it runs on the blocking pool; only the
  // secret comes back from there (wiped once the key pair is rebuilt from it).
  auto finding = api_runtime::spawn_blocking(
      [secrets = app.secrets, held = app.held]() -> std::expected<api_crypto::Key32, CommandError> {
        auto found = identity::Identity::of(*secrets, *held);
        if (!found) return std::unexpected(std::move(found.error()));
        return found->pair.secret();
      });
  auto secret = co_await std::move(finding);
  if (!secret) co_return std::unexpected(std::move(secret.error()));
  identity::Identity out{KeyPair::from_secret(*secret)};
  api_crypto::wipe(*secret);
  co_return out;
}

CommandError cannot_open(std::string_view why) {
  return CommandError(CommandErrorKind::invalid,
                      fmt::format("This device cannot open the workspace's shared secrets: {}.", why));
}

std::expected<api_crypto::Bytes, CommandError> seal(const DataKey& key, const Uuid& workspace,
                                                    const Uuid& environment, std::string_view name,
                                                    std::string_view plaintext) {
  const std::string ws = workspace.to_string();
  const std::string env = environment.to_string();
  auto sealed = key.encrypt({ws, env, name}, plaintext);
  if (!sealed) return std::unexpected(cannot_open(sealed.error().message()));
  return std::move(*sealed);
}

std::expected<std::string, CommandError> unseal(const DataKey& key, const Uuid& workspace,
                                                const client::Sealed& sealed) {
  auto bytes = api_core::base64::decode(sealed.ciphertext);
  if (!bytes) return std::unexpected(server_sent("a shared secret"));
  const std::string ws = workspace.to_string();
  const std::string env = sealed.environment.to_string();
  auto opened = key.decrypt(
      {ws, env, sealed.name},
      api_crypto::ByteView(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  if (!opened) return std::unexpected(cannot_open(opened.error().message()));
  return std::move(*opened);
}

std::expected<DataKey, CommandError> unwrap(const KeyPair& device, const Uuid& workspace,
                                            const client::Wrapped& wrapped) {
  const auto version = version_of(wrapped.version);
  if (!version) return std::unexpected(not_approved());
  auto bytes = api_core::base64::decode(wrapped.wrapped);
  if (!bytes) return std::unexpected(server_sent("a wrapped key"));
  auto key = device.unwrap_data_key(
      workspace.to_string(), *version,
      api_crypto::ByteView(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  if (!key) return std::unexpected(cannot_open(key.error().message()));
  return std::move(*key);
}

bool lacks(const DataKey& key, const Uuid& workspace, const client::Values& values,
           const ShareEntry& entry) {
  const auto found = std::find_if(values.items.begin(), values.items.end(), [&](const auto& item) {
    return item.environment == entry.environment && item.name == entry.name;
  });
  if (found == values.items.end()) return true;
  auto opened = unseal(key, workspace, *found);
  if (!opened) return false;
  const auto line = opened->find('\n');
  const bool same = line != std::string::npos && std::string_view(*opened).substr(0, line) == entry.handle;
  wipe_text(*opened);
  return !same;
}

Outcome<DataKey> owned(const App& app, RemoteWorkspace where, client::Keys keys,
                       std::int64_t version) {
  if (!keys.holder) co_return std::unexpected(not_approved());
  const auto found = std::find_if(keys.items.begin(), keys.items.end(), [&](const auto& item) {
    return item.workspace == where.remote && item.version == version && item.holder == *keys.holder;
  });
  if (found == keys.items.end()) co_return std::unexpected(not_approved());
  auto finding = device_identity(app);
  auto device = co_await std::move(finding);
  if (!device) co_return std::unexpected(std::move(device.error()));
  co_return unwrap(device->pair, where.remote, *found);
}

Outcome<monostate> open_values(const App& app, Uuid workspace, Environment environment,
                               DataKey key, std::vector<client::Sealed> items) {
  if (environment.variables.empty()) co_return monostate{};
  auto opening = api_runtime::spawn_blocking(
      [secrets = app.secrets, workspace, environment = std::move(environment), key = std::move(key),
       items = std::move(items)]() -> std::expected<monostate, CommandError> {
        for (const auto& item : items) {
          if (item.environment != environment.id) continue;
          const auto variable = std::find_if(environment.variables.begin(), environment.variables.end(),
                                             [&](const auto& v) { return v.name == item.name; });
          if (variable == environment.variables.end()) continue;
          const auto* secret = secret_of(*variable);
          if (!secret || !is_own(environment.id, secret->key)) continue;
          auto opened = unseal(key, workspace, item);
          if (!opened) return std::unexpected(std::move(opened.error()));
          const auto line = opened->find('\n');
          if (line != std::string::npos && std::string_view(*opened).substr(0, line) == secret->key) {
            auto written = secrets->set(secret->key, std::string_view(*opened).substr(line + 1));
            wipe_text(*opened);
            if (!written) return std::unexpected(error::storage_failure(written.error()));
          } else {
            wipe_text(*opened);
          }
        }
        return monostate{};
      });
  auto opened = co_await std::move(opening);
  co_return opened;
}

Outcome<DataKey> first_key(const App& app, RemoteWorkspace where) {
  auto finding = device_identity(app);
  auto device = co_await std::move(finding);
  if (!device) co_return std::unexpected(std::move(device.error()));
  auto adding = client::add_holder(app, where, device->pair.public_key(), false);
  auto holder = co_await std::move(adding);
  if (!holder) co_return std::unexpected(std::move(holder.error()));
  DataKey key = DataKey::generate(1);
  auto wrapped = key.wrap_for(where.remote.to_string(), device->pair.public_key());
  if (!wrapped) co_return std::unexpected(cannot_open(wrapped.error().message()));
  std::vector<client::HolderWrap> wraps{{*holder, std::move(*wrapped)}};
  auto publishing = client::publish_keys(app, where, 1, std::move(wraps), {});
  auto published = co_await std::move(publishing);
  if (!published) {
    // Another device made the first key meanwhile: this one has to be approved for it.
    if (published.error().kind() == CommandErrorKind::conflict) co_return std::unexpected(not_approved());
    co_return std::unexpected(std::move(published.error()));
  }
  co_return key;
}

Outcome<monostate> rotate(const App& app, RemoteWorkspace where, std::uint32_t version,
                          std::vector<client::Holder> holders) {
  auto finding = device_identity(app);
  auto device = co_await std::move(finding);
  if (!device) co_return std::unexpected(std::move(device.error()));
  auto asking = client::keys(app, where);
  auto keys = co_await std::move(asking);
  if (!keys) co_return std::unexpected(std::move(keys.error()));
  if (!keys->holder) co_return std::unexpected(not_approved());
  const auto mine = std::find_if(keys->items.begin(), keys->items.end(), [&](const auto& item) {
    return item.workspace == where.remote && item.version == std::int64_t{version} &&
           item.holder == *keys->holder;
  });
  if (mine == keys->items.end()) {
    const bool newer = std::any_of(keys->items.begin(), keys->items.end(), [&](const auto& item) {
      return item.workspace == where.remote && item.version > std::int64_t{version};
    });
    // Another device has rotated already.
    if (newer) co_return monostate{};
    co_return std::unexpected(not_approved());
  }
  auto old_key = unwrap(device->pair, where.remote, *mine);
  if (!old_key) co_return std::unexpected(std::move(old_key.error()));
  if (version == kMostVersion) {
    co_return std::unexpected(CommandError(
        CommandErrorKind::engine, "The workspace's key has reached a version this app cannot make."));
  }
  const DataKey next = DataKey::generate(version + 1);
  if (holders.empty()) {
    auto listing = client::rotations(app, where);
    auto listed = co_await std::move(listing);
    if (!listed) co_return std::unexpected(std::move(listed.error()));
    for (auto& entry : *listed) {
      if (entry.workspace == where.remote && entry.version == std::int64_t{version}) {
        holders = std::move(entry.holders);
        break;
      }
    }
  }
  // A new version wrapped for nobody would leave the re-sealed values readable by no device, so
  // a rotation without recipients publishes nothing and waits for the server's list.
  if (holders.empty()) co_return monostate{};
  std::vector<client::HolderWrap> wraps;
  for (const auto& holder : holders) {
    auto public_key = client::holder_key(holder);
    if (!public_key) co_return std::unexpected(std::move(public_key.error()));
    auto wrapped = next.wrap_for(where.remote.to_string(), *public_key);
    if (!wrapped) co_return std::unexpected(cannot_open(wrapped.error().message()));
    wraps.push_back({holder.holder, std::move(*wrapped)});
  }
  auto reading = client::values(app, where);
  auto values = co_await std::move(reading);
  if (!values) co_return std::unexpected(std::move(values.error()));
  std::vector<client::SealedValue> resealed;
  for (const auto& item : values->items) {
    auto plaintext = unseal(*old_key, where.remote, item);
    if (!plaintext) co_return std::unexpected(std::move(plaintext.error()));
    auto sealed = seal(next, where.remote, item.environment, item.name, *plaintext);
    wipe_text(*plaintext);
    if (!sealed) co_return std::unexpected(std::move(sealed.error()));
    resealed.push_back({item.environment, item.name, std::move(*sealed)});
  }
  auto publishing = client::publish_keys(app, where, std::int64_t{version} + 1, std::move(wraps),
                                         std::move(resealed));
  auto published = co_await std::move(publishing);
  // A conflict means another device published this version first, which is just as good.
  if (!published && published.error().kind() != CommandErrorKind::conflict)
    co_return std::unexpected(std::move(published.error()));
  co_return monostate{};
}

Outcome<std::pair<DataKey, client::Values>> data_key(const App& app, RemoteWorkspace where) {
  auto reading = client::values(app, where);
  auto values = co_await std::move(reading);
  if (!values) co_return std::unexpected(std::move(values.error()));
  if (!values->version) {
    auto making = first_key(app, where);
    auto made = co_await std::move(making);
    if (!made) co_return std::unexpected(std::move(made.error()));
    auto again = client::values(app, where);
    auto fresh = co_await std::move(again);
    if (!fresh) co_return std::unexpected(std::move(fresh.error()));
    co_return std::pair<DataKey, client::Values>(std::move(*made), std::move(*fresh));
  }
  if (values->retiring) {
    if (const auto current = version_of(*values->version)) {
      auto rotating = rotate(app, where, *current, {});
      auto rotated = co_await std::move(rotating);
      if (!rotated) co_return std::unexpected(std::move(rotated.error()));
    }
    auto again = client::values(app, where);
    auto fresh = co_await std::move(again);
    if (!fresh) co_return std::unexpected(std::move(fresh.error()));
    if (!fresh->version) co_return std::unexpected(not_approved());
    values = std::move(fresh);
  }
  auto asking = client::keys(app, where);
  auto keys = co_await std::move(asking);
  if (!keys) co_return std::unexpected(std::move(keys.error()));
  auto opening = owned(app, where, std::move(*keys), *values->version);
  auto key = co_await std::move(opening);
  if (!key) co_return std::unexpected(std::move(key.error()));
  co_return std::pair<DataKey, client::Values>(std::move(*key), std::move(*values));
}

Outcome<std::uint32_t> rotate_waiting(const App& app, bool forced) {
  auto finding = client::remote_workspace(app);
  auto where = co_await std::move(finding);
  if (!where) {
    if (not_server_workspace(where.error())) co_return std::uint32_t{0};
    co_return std::unexpected(std::move(where.error()));
  }
  if (!forced && app.held && !app.held->may_ask(where->remote)) co_return std::uint32_t{0};
  auto listing = client::rotations(app, *where);
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  std::uint32_t done = 0;
  for (auto& entry : *listed) {
    const auto version = version_of(entry.version);
    if (!version) co_return std::unexpected(not_approved());
    // The list is the organisation's: each entry names the workspace whose key it replaces.
    auto rotating = rotate(app, other_workspace(*where, entry.workspace), *version, std::move(entry.holders));
    auto rotated = co_await std::move(rotating);
    if (!rotated) co_return std::unexpected(std::move(rotated.error()));
    if (done < kMostVersion) ++done;
  }
  co_return done;
}

Outcome<monostate> share_values(const App& app, RemoteWorkspace where, Environment environment) {
  auto finding = data_key(app, where);
  auto found = co_await std::move(finding);
  if (!found) co_return std::unexpected(std::move(found.error()));
  auto sealing = api_runtime::spawn_blocking(
      [secrets = app.secrets, remote = where.remote, environment, key = std::move(found->first),
       items = std::move(found->second.items)]() -> std::expected<std::vector<client::SealedValue>, CommandError> {
        std::vector<client::SealedValue> out;
        for (const auto& v : environment.variables) {
          const auto* secret = secret_of(v);
          if (!secret || !is_own(environment.id, secret->key)) continue;
          auto read = secrets->read_secret(secret->key);
          if (!read) return std::unexpected(error::storage_failure(read.error()));
          if (!*read) continue;
          std::string plaintext = share_plaintext(secret->key, **read);
          wipe_text(**read);
          auto sealed = seal(key, remote, environment.id, v.name, plaintext);
          wipe_text(plaintext);
          if (!sealed) return std::unexpected(std::move(sealed.error()));
          out.push_back({environment.id, v.name, std::move(*sealed)});
        }
        for (const auto& item : items) {
          if (item.environment != environment.id) continue;
          const bool kept = std::any_of(environment.variables.begin(), environment.variables.end(),
                                        [&](const auto& v) { return secret_of(v) && v.name == item.name; });
          if (!kept) out.push_back({environment.id, item.name, std::nullopt});
        }
        return out;
      });
  auto sealed = co_await std::move(sealing);
  if (!sealed) co_return std::unexpected(std::move(sealed.error()));
  auto putting = client::put_values(app, where, std::move(*sealed));
  auto put = co_await std::move(putting);
  co_return put;
}

Outcome<bool> deliver_lacking(const App& app, RemoteWorkspace where, std::vector<ShareEntry> entries) {
  auto finding = data_key(app, where);
  auto found = co_await std::move(finding);
  if (!found) co_return std::unexpected(std::move(found.error()));
  std::map<Uuid, std::vector<client::SealedValue>> groups;
  for (auto& entry : entries) {
    if (lacks(found->first, where.remote, found->second, entry)) {
      std::string plaintext = share_plaintext(entry.handle, entry.value);
      auto sealed = seal(found->first, where.remote, entry.environment, entry.name, plaintext);
      wipe_text(plaintext);
      if (!sealed) co_return std::unexpected(std::move(sealed.error()));
      groups[entry.environment].push_back({entry.environment, entry.name, std::move(*sealed)});
    }
    wipe_text(entry.value);
  }
  bool whole = true;
  for (auto& [environment, group] : groups) {
    auto putting = client::put_values(app, where, std::move(group));
    auto put = co_await std::move(putting);
    if (put) continue;
    // The environment is not on the server yet: the next round tries again.
    if (put.error().kind() == CommandErrorKind::not_found) {
      whole = false;
      continue;
    }
    co_return std::unexpected(std::move(put.error()));
  }
  co_return whole;
}

Outcome<monostate> fetch_missing(const App& app, Environment environment) {
  if (!environment.shared) co_return monostate{};
  auto finding = client::remote_workspace(app);
  auto where = co_await std::move(finding);
  if (!where) {
    if (not_server_workspace(where.error())) co_return monostate{};
    co_return std::unexpected(std::move(where.error()));
  }
  auto checking = api_runtime::spawn_blocking([secrets = app.secrets, environment] {
    for (const auto& v : environment.variables) {
      const auto* secret = secret_of(v);
      if (!secret) continue;
      if (!is_own(environment.id, secret->key)) return true;
      auto read = secrets->read_secret(secret->key);
      if (!read || !*read) return true;
      wipe_text(**read);
    }
    return false;
  });
  const bool missing = co_await std::move(checking);
  if (!missing) co_return monostate{};
  auto keying = data_key(app, *where);
  auto keyed = co_await std::move(keying);
  if (!keyed) co_return std::unexpected(std::move(keyed.error()));
  auto opening = open_values(app, where->remote, std::move(environment), std::move(keyed->first),
                             std::move(keyed->second.items));
  auto opened = co_await std::move(opening);
  co_return opened;
}

api_runtime::Future<void> withdraw_values(const App& app, Environment environment) {
  auto finding = client::remote_workspace(app);
  auto where = co_await std::move(finding);
  if (!where) co_return;
  std::vector<client::SealedValue> gone;
  for (const auto& v : environment.variables) {
    if (secret_of(v)) gone.push_back({environment.id, v.name, std::nullopt});
  }
  auto putting = client::put_values(app, *where, std::move(gone));
  (void)co_await std::move(putting);
}

namespace {

// The sync loop's side: after each cycle, the values of the workspace's shared environments
// that the server lacks are sealed and sent, once per change of a shared environment.
class DeviceSharedSecrets final : public sync::SharedSecrets {
 public:
  explicit DeviceSharedSecrets(std::shared_ptr<Held> held) : held_(std::move(held)) {}

  void forget() const override { held_->forget(); }

  api_runtime::Future<void> rotate_waiting(const App& app, Uuid) const override {
    auto rotating = shared::rotate_waiting(app, false);
    (void)co_await std::move(rotating);
  }

  api_runtime::Future<std::optional<std::string>> settle(const App& app, Uuid workspace) const override {
    auto finding = client::remote_workspace(app);
    auto where = co_await std::move(finding);
    if (!where) co_return std::nullopt;
    const auto [unsettled, generation] = held_->unsettled(workspace);
    if (!unsettled) co_return std::nullopt;
    auto listing = storage::environments(app.storage);
    auto listed = co_await std::move(listing);
    if (!listed) co_return listed.error().message();
    auto reading = api_runtime::spawn_blocking(
        [secrets = app.secrets, environments = std::move(*listed)]()
            -> std::expected<std::vector<ShareEntry>, std::string> {
          std::vector<ShareEntry> out;
          for (const auto& e : environments) {
            if (!e.shared) continue;
            for (const auto& v : e.variables) {
              const auto* secret = secret_of(v);
              if (!secret || !is_own(e.id, secret->key)) continue;
              auto read = secrets->read_secret(secret->key);
              if (!read) return std::unexpected(error::storage_failure(read.error()).message());
              if (!*read) continue;
              out.push_back({v.name, secret->key, std::move(**read), e.id});
            }
          }
          return out;
        });
    auto entries = co_await std::move(reading);
    if (!entries) co_return std::move(entries.error());
    if (!entries->empty()) {
      auto delivering = shared::deliver_lacking(app, *where, std::move(*entries));
      auto delivered = co_await std::move(delivering);
      if (!delivered) co_return delivered.error().message();
      if (!*delivered) co_return std::nullopt;
    }
    held_->settle(workspace, generation);
    co_return std::nullopt;
  }

  api_runtime::Future<void> deliver_lacking(const App& app, Uuid workspace) const override {
    auto settling = settle(app, workspace);
    (void)co_await std::move(settling);
  }

 private:
  std::shared_ptr<Held> held_;
};

}  // namespace

std::shared_ptr<const sync::SharedSecrets> sync_secrets(std::shared_ptr<Held> held) {
  return std::make_shared<const DeviceSharedSecrets>(std::move(held));
}

}  // namespace api_app::crypto::shared

namespace api_app::crypto {

std::vector<KeyVersion> key_versions(const client::Keys& keys) {
  std::vector<KeyVersion> out;
  if (!keys.holder) return out;
  for (const auto& item : keys.items) {
    if (item.holder != *keys.holder) continue;
    auto entry = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.workspace == item.workspace; });
    if (entry == out.end()) {
      out.push_back({item.workspace, item.version, item.retiring});
    } else if (item.version > entry->version) {
      entry->version = item.version;
      entry->retiring = item.retiring;
    } else if (item.retiring) {
      entry->retiring = true;
    }
  }
  return out;
}

client::Outcome<DeviceStatus> status(const App& app) {
  auto finding = client::remote_workspace(app);
  auto where = co_await std::move(finding);
  if (!where) co_return std::unexpected(std::move(where.error()));
  auto identifying = shared::device_identity(app);
  auto device = co_await std::move(identifying);
  if (!device) co_return std::unexpected(std::move(device.error()));
  auto asking = client::keys(app, *where);
  auto keys = co_await std::move(asking);
  if (!keys) co_return std::unexpected(std::move(keys.error()));
  DeviceStatus out;
  out.workspace = where->remote;
  out.code = identity::code(device->pair.public_key());
  out.enrolled = keys->holder.has_value();
  out.recovery = keys->recovery.has_value();
  out.workspaces = key_versions(*keys);
  co_return out;
}

}  // namespace api_app::crypto
