#pragma once
// The App's one update state: where manifests come from (none in a build without an update
// server, and then nothing is ever fetched) and the offer the last check kept. The offer sits
// behind a mutex held only to copy or replace it, so the last check to finish decides it.

#include <mutex>
#include <optional>

#include "api_app/update/manifest.hpp"

namespace api_app::update {

class Updates {
 public:
  explicit Updates(std::optional<Source> source = std::nullopt) : source_(std::move(source)) {}

  const std::optional<Source>& source() const { return source_; }

  // Replaces the kept offer; none clears it.
  void offer(std::optional<Offer> offer) {
    const std::lock_guard hold(mutex_);
    offer_ = std::move(offer);
  }
  std::optional<Offer> offered() const {
    const std::lock_guard hold(mutex_);
    return offer_;
  }

 private:
  const std::optional<Source> source_;
  mutable std::mutex mutex_;
  std::optional<Offer> offer_;
};

}  // namespace api_app::update
