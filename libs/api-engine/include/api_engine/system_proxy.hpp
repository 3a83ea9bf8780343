#pragma once
// The process-wide resolver of the system's proxy configuration. Requests whose proxy setting is
// "system" carry a shared reference to it in their connection options; routing reads the
// system's settings (and proxy auto-config files) through it. It does its own locking, so one
// instance serves every send at once.

#include <memory>

namespace api_engine::system_proxy {

class SystemProxyResolver {
 public:
  // The resolver of the running platform: one per process, made on first use (safely, from any
  // thread) and kept for the life of the process.
  static std::shared_ptr<SystemProxyResolver> platform();

  SystemProxyResolver(const SystemProxyResolver&) = delete;
  SystemProxyResolver& operator=(const SystemProxyResolver&) = delete;
  ~SystemProxyResolver();

 private:
  SystemProxyResolver();
};

}  // namespace api_engine::system_proxy
