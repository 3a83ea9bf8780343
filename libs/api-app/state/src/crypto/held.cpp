/*
 * Remembers the device key, when each workspace was last asked about, and the generation at which
 * each was settled. Each of the three has its own mutex, so work on one does not hold up the
 * others.
 */
#include "api_app/crypto/held.hpp"

namespace api_app::crypto {

Held::~Held() { forget(); }

void Held::asked(const api_core::uuid::Uuid& workspace, Clock::time_point now) {
  std::lock_guard lock(asked_mutex_);
  asked_.insert_or_assign(workspace, now);
}

bool Held::may_ask(const api_core::uuid::Uuid& workspace, Clock::time_point now) const {
  std::lock_guard lock(asked_mutex_);
  const auto it = asked_.find(workspace);
  if (it == asked_.end()) return true;
  const auto since = now - it->second;
  // A time before the recorded one gives a negative span and the answer no.
  return since >= Clock::duration::zero() &&
         std::chrono::duration_cast<std::chrono::seconds>(since) >= kAskEvery;
}

void Held::settle(const api_core::uuid::Uuid& workspace, std::uint64_t generation) {
  std::lock_guard lock(settled_mutex_);
  settled_.insert_or_assign(workspace, generation);
}

std::pair<bool, std::uint64_t> Held::unsettled(const api_core::uuid::Uuid& workspace) const {
  // Returned with the verdict so that the caller can settle exactly this generation; if the
  // counter moves on meanwhile, the workspace still counts as unsettled.
  const std::uint64_t now = generation_.load();
  std::lock_guard lock(settled_mutex_);
  const auto it = settled_.find(workspace);
  return {it == settled_.end() || it->second != now, now};
}

void Held::forget() {
  std::lock_guard lock(key_mutex_);
  if (device_key_) api_crypto::wipe(*device_key_);
  device_key_.reset();
}

std::optional<api_crypto::Key32> Held::device_key() const {
  std::lock_guard lock(key_mutex_);
  return device_key_;
}

void Held::keep_device_key(const api_crypto::Key32& key) {
  std::lock_guard lock(key_mutex_);
  if (device_key_) api_crypto::wipe(*device_key_);
  device_key_ = key;
}

}  // namespace api_app::crypto
