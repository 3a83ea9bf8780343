#pragma once
// The shared-secret state held for the signed-in account while the process runs: a copy of this
// device's secret key, when each workspace's rotation work was last fetched, and which
// workspaces have had their shared values delivered since the last change of a shared
// environment. Nothing in it is persisted.
//
// Each of the three slots has its own mutex, held only for the slot operation itself: no
// operation holds two, and none is held across a secret-store or server call. The generation is
// an atomic counter, read before the settled map is locked, so a caller can settle a workspace
// at exactly the generation it saw even when the counter has moved on since. A fourth mutex,
// `creating`, serialises the first creation of the device key (see identity.hpp) and nothing
// else.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "api_core/uuid.hpp"
#include "api_crypto/primitives.hpp"

namespace api_app::crypto {

class Held {
 public:
  using Clock = std::chrono::steady_clock;
  // How long automatic fetches of a workspace's rotation work wait after the last one.
  static constexpr std::chrono::seconds kAskEvery{30};

  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held();

  // Records that the workspace's rotation work was just fetched (after a successful answer only).
  void asked(const api_core::uuid::Uuid& workspace, Clock::time_point now = Clock::now());
  // True for a workspace never asked, or asked 30 whole seconds or more ago.
  bool may_ask(const api_core::uuid::Uuid& workspace, Clock::time_point now = Clock::now()) const;

  // Records that the workspace's shared values were delivered at `generation`.
  void settle(const api_core::uuid::Uuid& workspace, std::uint64_t generation);
  // Whether the workspace needs a delivery, and the generation read for it (pass it to `settle`).
  std::pair<bool, std::uint64_t> unsettled(const api_core::uuid::Uuid& workspace) const;
  // A shared environment changed.
  void bump_generation() { generation_.fetch_add(1); }
  std::uint64_t generation() const { return generation_.load(); }

  // Empties the cached device key (wiping it): at sign-in, at sign-out, and when the server signs
  // this device out. The stored key stays, so the next identity reads the same key again.
  void forget();
  std::optional<api_crypto::Key32> device_key() const;
  // Keeps a copy of `key`, wiping any earlier one.
  void keep_device_key(const api_crypto::Key32& key);

  // Held while the device key is first read or created, so that two first calls cannot store two
  // different keys.
  std::mutex creating;

 private:
  mutable std::mutex settled_mutex_;
  std::map<api_core::uuid::Uuid, std::uint64_t> settled_;
  mutable std::mutex asked_mutex_;
  std::map<api_core::uuid::Uuid, Clock::time_point> asked_;
  mutable std::mutex key_mutex_;
  std::optional<api_crypto::Key32> device_key_;
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace api_app::crypto
