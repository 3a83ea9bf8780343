#include "api_engine/assemble/connection_options.hpp"

#include "api_engine/system_proxy.hpp"

namespace api_engine::assemble {

using api_core::model::settings::HttpVersion;
using api_core::model::settings::RequestSettings;

transport::ConnectionOptions connection_options(const RequestSettings& settings) {
  transport::ConnectionOptions options = transport::ConnectionOptions::defaults();
  apply_settings(settings, options);
  return options;
}

void apply_settings(const RequestSettings& settings, transport::ConnectionOptions& options) {
  if (settings.timeout) options.timeout = api_core::time::Duration{*settings.timeout, 0};

  // A maximum counts only where following was switched on by the same settings; on its own it
  // leaves the default of 10.
  if (settings.follow_redirects == false) {
    options.redirects = redirect::Off{};
  } else if (settings.follow_redirects == true) {
    options.redirects = redirect::Follow{settings.max_redirects.value_or(10)};
  }

  if (settings.tls_verify == false) options.tls.accept_invalid = true;
  options.tls.pins = settings.pins;

  if (settings.proxy && *settings.proxy != "none") {
    if (*settings.proxy == "system") {
      options.system_proxy = system_proxy::SystemProxyResolver::platform();
    } else if (auto url = api_core::url::Url::parse(*settings.proxy)) {
      // Proxy credentials never come from the settings text; a caller that has them adds them.
      options.proxy = transport::ProxySettings{std::move(*url), std::nullopt};
    }
    // A proxy text that is not a URL is ignored: the send goes direct rather than failing.
  }

  options.cookies = settings.cookies.value_or(true);
  options.encode_url = settings.encode_url.value_or(true);

  if (settings.http_version == HttpVersion::http1) {
    options.http_version = transport::HttpVersion::Http1;
  } else if (settings.http_version == HttpVersion::http2) {
    options.http_version = transport::HttpVersion::Http2;
  }

  // Only the start of the back-off and the number of attempts are the user's; what is retried,
  // how the wait grows and its ceiling stay the defaults.
  if (settings.retries && settings.retries->attempts != 0) {
    options.retry.base = api_core::time::Duration{settings.retries->backoff_seconds, 0};
    options.retry.attempts = settings.retries->attempts;
  }
}

}  // namespace api_engine::assemble
