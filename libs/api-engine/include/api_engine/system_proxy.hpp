#pragma once
// The process-wide resolver of the system's proxy configuration. Requests whose proxy setting is
// "system" carry a shared reference to it in their connection options; routing reads the
// system's settings through it. It does its own locking, so one instance serves every send at
// once.

#include <functional>
#include <memory>

#include "api_core/model/settings.hpp"

namespace api_engine::system_proxy {

class SystemProxyResolver {
 public:
  // Where the settings come from: thread-safe, may block for a short bounded time.
  using Source = std::function<api_core::model::settings::SystemProxy()>;

  // The resolver of the running platform: one per process, made on first use (safely, from any
  // thread) and kept for the life of the process. Its source is the platform's settings reader
  // behind a 5-second cache.
  static std::shared_ptr<SystemProxyResolver> platform();
  // A resolver over another source (tests, other platforms).
  static std::shared_ptr<SystemProxyResolver> with_source(Source source);

  SystemProxyResolver(const SystemProxyResolver&) = delete;
  SystemProxyResolver& operator=(const SystemProxyResolver&) = delete;
  ~SystemProxyResolver();

  // The settings as the source gives them; a source that throws gives the empty settings.
  api_core::model::settings::SystemProxy settings() const;

  // The PAC files fetched so far and their answers (system_proxy/pac.hpp); its own locking.
  struct PacCache;
  PacCache& pac_cache() const { return *pac_cache_; }

 private:
  explicit SystemProxyResolver(Source source);

  Source source_;
  std::shared_ptr<PacCache> pac_cache_;
};

}  // namespace api_engine::system_proxy
