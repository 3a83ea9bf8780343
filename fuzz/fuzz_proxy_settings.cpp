// Feeds arbitrary text to the readers of the system proxy settings (scutil text, gsettings
// output, the environment's variables), to the proxy auto-config answer reader, and to the
// bypass rules with the settings' own entries, and checks what must hold whatever the text:
// - nothing fails or reads outside its input (the sanitizers watch);
// - every route list has at least one route, and every proxy text the readers keep is a
//   "{scheme}://{rest}" text;
// - the loopback names always bypass, whatever the list.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "api_core/text.hpp"
#include "api_engine/system_proxy/routes.hpp"
#include "api_engine/system_proxy/settings.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace {

void check_proxy_text(const std::optional<std::string>& text) {
  if (text && text->find("://") == std::string::npos) std::abort();
}

void check_settings(const api_core::model::settings::SystemProxy& s, std::string_view host) {
  namespace sp = api_engine::system_proxy;
  check_proxy_text(s.http);
  check_proxy_text(s.https);
  check_proxy_text(s.all);
  if (!sp::bypass::bypasses(s.bypass, "LocalHost.", 80)) std::abort();
  if (!sp::bypass::bypasses(s.bypass, "[::1]", 443)) std::abort();
  (void)sp::bypass::bypasses(s.bypass, host, 8080);
  for (const std::string_view url : {"http://api.example/", "https://10.0.0.1:8443/"})
    if (sp::explicit_routes(s, *api_core::url::Url::parse(url)).size() != 1) std::abort();
}

}  // namespace

QUENLADE_FUZZ_TARGET(fuzz_proxy_settings)(const std::uint8_t* data, std::size_t size) {
  namespace sp = api_engine::system_proxy;
  const std::string text =
      api_core::text::decode_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string_view host = std::string_view(text).substr(0, text.find('\n'));

  check_settings(sp::macos::parse_scutil(text), host);
  check_settings(sp::linux_desktop::parse_gsettings(text), host);
  const auto env = sp::linux_desktop::from_environment(
      [&](const std::string& name) -> std::optional<std::string> {
        if (name == "http_proxy" || name == "NO_PROXY") return std::string(host);
        if (name == "all_proxy") return text;
        return std::nullopt;
      });
  if (env) check_settings(*env, host);
  if (sp::parse_pac_answer(text).empty()) std::abort();
  check_proxy_text(sp::proxy_url(text, "http"));
  check_proxy_text(sp::host_port(host, text, "socks5"));
  return 0;
}

}  // namespace QUENLADE_FILE_ID
