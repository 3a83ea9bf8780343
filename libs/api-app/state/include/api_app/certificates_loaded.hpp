#pragma once
// Whether the certificates the App's certificate store offers the TLS layer are still what the
// store and the secret store hold, so a send parses them once instead of on every send. The
// certificate commands move `generation` on once their change is complete (`Change`); a send
// loads them again when the workspace or the generation differs from what they were loaded for.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "api_core/uuid.hpp"

namespace api_app {

struct CertificatesLoaded {
  std::mutex mutex;
  std::uint64_t generation = 0;
  // None: nothing loaded yet, or the last load could not read every key and must be tried again.
  std::optional<api_core::uuid::Uuid> workspace;
  std::uint64_t loaded_generation = 0;

  // Held by a command for the length of a change to the certificates; the cached ones are given
  // up when it ends, whichever way it ends, so a send that loaded them meanwhile loads again.
  class Change {
   public:
    explicit Change(std::shared_ptr<CertificatesLoaded> loaded) : loaded_(std::move(loaded)) {}
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;
    ~Change() {
      if (!loaded_) return;
      const std::lock_guard hold(loaded_->mutex);
      ++loaded_->generation;
    }

   private:
    std::shared_ptr<CertificatesLoaded> loaded_;
  };
};

}  // namespace api_app
