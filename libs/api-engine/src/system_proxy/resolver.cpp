#include "api_engine/system_proxy.hpp"

#include "api_engine/system_proxy/pac.hpp"
#include "api_engine/system_proxy/routes.hpp"
#include "api_engine/system_proxy/settings.hpp"

namespace api_engine::system_proxy {

std::shared_ptr<SystemProxyResolver::PacCache> make_pac_cache();

SystemProxyResolver::SystemProxyResolver(Source source)
    : source_(std::move(source)), pac_cache_(make_pac_cache()) {}
SystemProxyResolver::~SystemProxyResolver() = default;

std::shared_ptr<SystemProxyResolver> SystemProxyResolver::platform() {
  // A function-local static is made once even when the first callers race. Holders share it,
  // so one that outlives static destruction at exit still holds a live resolver.
  static const std::shared_ptr<SystemProxyResolver> instance(
      new SystemProxyResolver(cached(&linux_desktop::read_settings)));
  return instance;
}

std::shared_ptr<SystemProxyResolver> SystemProxyResolver::with_source(Source source) {
  return std::shared_ptr<SystemProxyResolver>(new SystemProxyResolver(std::move(source)));
}

api_core::model::settings::SystemProxy SystemProxyResolver::settings() const {
  try {
    return source_ ? source_() : api_core::model::settings::SystemProxy{};
  } catch (...) {
    // Not knowing the settings means no proxy, never a failed send.
    return {};
  }
}


}  // namespace api_engine::system_proxy
