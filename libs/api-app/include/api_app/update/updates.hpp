#pragma once
// The App's one update state: where manifests come from (none in a build without an update
// server, and then nothing is ever fetched), the offer the last check kept, the installer, and the
// permit that lets one installation run at a time. The offer sits behind a mutex held only to
// copy or replace it, so the last check to finish decides it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api_app/update/manifest.hpp"
#include "api_runtime/executor.hpp"
#include "api_runtime/sync.hpp"

namespace api_app::update {

// Bytes received so far and the size announced, from the installer's task; must not wait.
using Progress = std::function<void(std::uint64_t, std::optional<std::uint64_t>)>;

// Puts an offered version in place. Gives the user's sentence on failure, none on success.
class Installer {
 public:
  virtual ~Installer() = default;
  virtual api_runtime::Future<std::optional<std::string>> install(Offer offer,
                                                                  Progress progress) const = 0;
};

// The installer of a build that cannot install.
class NoInstaller final : public Installer {
 public:
  api_runtime::Future<std::optional<std::string>> install(Offer, Progress) const override {
    co_return std::string("This build can't install updates.");
  }
};

class Updates {
 public:
  explicit Updates(std::optional<Source> source = std::nullopt,
                   std::shared_ptr<const Installer> installer = std::make_shared<NoInstaller>())
      : source_(std::move(source)), installer_(std::move(installer)) {}

  const std::optional<Source>& source() const { return source_; }
  const Installer& installer() const { return *installer_; }
  // One permit: taken without waiting by an installation, for as long as it runs.
  const api_runtime::Semaphore& permit() const { return permit_; }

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
  const std::shared_ptr<const Installer> installer_;
  api_runtime::Semaphore permit_{1};
  mutable std::mutex mutex_;
  std::optional<Offer> offer_;
};

}  // namespace api_app::update
