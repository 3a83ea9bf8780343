#include "api_engine/system_proxy.hpp"

namespace api_engine::system_proxy {

SystemProxyResolver::SystemProxyResolver() = default;
SystemProxyResolver::~SystemProxyResolver() = default;

std::shared_ptr<SystemProxyResolver> SystemProxyResolver::platform() {
  // A function-local static is made once even when the first callers race. Holders share it,
  // so one that outlives static destruction at exit still holds a live resolver.
  static const std::shared_ptr<SystemProxyResolver> instance(new SystemProxyResolver());
  return instance;
}

}  // namespace api_engine::system_proxy
