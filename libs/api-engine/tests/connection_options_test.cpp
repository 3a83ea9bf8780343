// A request's settings as connection options. Each case compares the whole record with the
// defaults changed only where the case says, so a setting that leaks into another member fails.

#include "api_engine/assemble/connection_options.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "api_engine/system_proxy.hpp"

namespace api_engine::assemble {
namespace QUENLADE_FILE_ID {

using api_core::model::settings::CertificateRef;
using api_core::model::settings::HttpVersion;
using api_core::model::settings::RequestSettings;
using api_core::model::settings::RetrySettings;
using api_core::time::Duration;
using transport::ConnectionOptions;

// The text must be a URL that parses, because the result is dereferenced without a check. The
// broken proxy texts in the table go straight into the settings instead.
api_core::url::Url url(std::string_view text) {
  return *api_core::url::Url::parse(text);
}

// Both members are plain function pointers, which lambdas without captures convert to, so a case
// holds no state and spells its values out in both bodies.
struct MappingCase {
  std::string_view what;
  void (*set)(RequestSettings&);
  void (*expect)(ConnectionOptions&);  // from the defaults
};

// An empty second lambda is a claim too: the setting must leave the defaults as they are. That is
// how the unusable proxy texts, the zero attempts and the lone maximum are pinned down.
const MappingCase kMappingCases[] = {
    {"nothing set", [](RequestSettings&) {}, [](ConnectionOptions&) {}},
    {"a timeout in whole seconds", [](RequestSettings& s) { s.timeout = 5; },
     [](ConnectionOptions& o) {
       // Seconds go into the first member and the second stays zero. The next case shows that a
       // timeout of 0 is carried over as a zero duration, not read as unset.
       o.timeout = Duration{5, 0};
     }},
    {"a timeout of zero", [](RequestSettings& s) { s.timeout = 0; },
     [](ConnectionOptions& o) { o.timeout = Duration{}; }},
    {"a maximum without following set is not consulted",
     [](RequestSettings& s) { s.max_redirects = 3; }, [](ConnectionOptions&) {}},
    {"following with a maximum",
     [](RequestSettings& s) {
       s.follow_redirects = true;
       s.max_redirects = 3;
     },
     [](ConnectionOptions& o) { o.redirects = redirect::Follow{3}; }},
    {"following with a maximum of zero",
     [](RequestSettings& s) {
       // Zero is a maximum of its own and comes out as Follow{0}. It is neither Off nor the 10
       // that stands in when no maximum is given.
       s.follow_redirects = true;
       s.max_redirects = 0;
     },
     [](ConnectionOptions& o) { o.redirects = redirect::Follow{0}; }},
    {"following without a maximum", [](RequestSettings& s) { s.follow_redirects = true; },
     [](ConnectionOptions& o) { o.redirects = redirect::Follow{10}; }},
    {"not following, whatever the maximum",
     [](RequestSettings& s) {
       // An explicit false gives Off and drops the 3. Leaving the switch unset, as in the earlier
       // case, keeps the default instead.
       s.follow_redirects = false;
       s.max_redirects = 3;
     },
     [](ConnectionOptions& o) { o.redirects = redirect::Off{}; }},
    {"verification off", [](RequestSettings& s) { s.tls_verify = false; },
     [](ConnectionOptions& o) { o.tls.accept_invalid = true; }},
    {"verification on", [](RequestSettings& s) { s.tls_verify = true; }, [](ConnectionOptions&) {}},
    {"pins",
     [](RequestSettings& s) {
       s.pins = {std::string(64, 'a'), std::string(64, 'b')};
     },
     [](ConnectionOptions& o) {
       o.tls.pins = {std::string(64, 'a'), std::string(64, 'b')};
     }},
    {"proxy none", [](RequestSettings& s) { s.proxy = "none"; }, [](ConnectionOptions&) {}},
    {"an HTTP proxy", [](RequestSettings& s) { s.proxy = "http://proxy.test:3128"; },
     [](ConnectionOptions& o) {
       o.proxy = transport::ProxySettings{url("http://proxy.test:3128"), std::nullopt};
     }},
    {"a SOCKS proxy keeps its credentials in the URL but gets no proxy authentication",
     [](RequestSettings& s) { s.proxy = "socks5h://user:pw@127.0.0.1:1080"; },
     [](ConnectionOptions& o) {
       // The user and password stay inside the URL, and the second member, the proxy
       // authentication, stays empty.
       o.proxy = transport::ProxySettings{url("socks5h://user:pw@127.0.0.1:1080"), std::nullopt};
     }},
    {"a proxy that is not a URL goes direct", [](RequestSettings& s) { s.proxy = "not a url"; },
     [](ConnectionOptions&) {}},
    {"an empty proxy goes direct", [](RequestSettings& s) { s.proxy = ""; },
     [](ConnectionOptions&) {}},
    {"a proxy with a bad port goes direct",
     [](RequestSettings& s) { s.proxy = "http://proxy.test:99999"; }, [](ConnectionOptions&) {}},
    {"the system proxy", [](RequestSettings& s) { s.proxy = "system"; },
     [](ConnectionOptions& o) { o.system_proxy = system_proxy::SystemProxyResolver::platform(); }},
    {"cookies off", [](RequestSettings& s) { s.cookies = false; },
     [](ConnectionOptions& o) { o.cookies = false; }},
    {"cookies on", [](RequestSettings& s) { s.cookies = true; }, [](ConnectionOptions&) {}},
    {"URL encoding off", [](RequestSettings& s) { s.encode_url = false; },
     [](ConnectionOptions& o) { o.encode_url = false; }},
    {"HTTP/1.1", [](RequestSettings& s) { s.http_version = HttpVersion::http1; },
     [](ConnectionOptions& o) { o.http_version = transport::HttpVersion::Http1; }},
    {"HTTP/2", [](RequestSettings& s) { s.http_version = HttpVersion::http2; },
     [](ConnectionOptions& o) { o.http_version = transport::HttpVersion::Http2; }},
    {"automatic", [](RequestSettings& s) { s.http_version = HttpVersion::automatic; },
     [](ConnectionOptions&) {}},
    {"retries with zero attempts keep the default policy",
     [](RequestSettings& s) {
       // Zero attempts discard the whole setting, so the wait of 7 must not reach the policy
       // either.
       s.retries = RetrySettings{0, 7};
     },
     [](ConnectionOptions&) {}},
    {"retries set the first wait and the attempts only",
     [](RequestSettings& s) {
       // Attempts come first and the wait second, so {3, 2} means 3 attempts and a first wait of 2
       // seconds. Unequal numbers make a swap visible.
       s.retries = RetrySettings{3, 2};
     },
     [](ConnectionOptions& o) {
       o.retry.base = Duration{2, 0};
       o.retry.attempts = 3;
     }},
    {"retries without a wait",
     [](RequestSettings& s) {
       // A wait of zero is applied as given, unlike zero attempts: the base becomes an empty
       // duration while attempts becomes 2.
       s.retries = RetrySettings{2, 0};
     },
     [](ConnectionOptions& o) {
       o.retry.base = Duration{};
       o.retry.attempts = 2;
     }},
    {"named certificates are not looked up here",
     [](RequestSettings& s) {
       // Only names are given here, and the expected record stays at the defaults, so the mapping
       // must neither resolve them nor fail on them.
       s.client_certificate = CertificateRef{"client"};
       s.ca = CertificateRef{"root"};
     },
     [](ConnectionOptions&) {}},
};

TEST(ConnectionOptionsFromSettings, EachSettingChangesOnlyItsOwnMembers) {
  for (const auto& c : kMappingCases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, so nothing set by an earlier case carries over.
    RequestSettings settings;
    c.set(settings);
    ConnectionOptions expected = ConnectionOptions::defaults();
    c.expect(expected);
    EXPECT_EQ(connection_options(settings), expected);
  }
}

TEST(SystemProxyResolver, EverySystemProxySettingSharesTheOneResolver) {
  RequestSettings settings;
  settings.proxy = "system";
  const auto first = connection_options(settings).system_proxy;
  // Checked first because two null resolvers would also compare equal below.
  ASSERT_NE(first, nullptr);
  // A second, separate mapping must hand back the same resolver, not an equal-looking new one.
  EXPECT_EQ(connection_options(settings).system_proxy, first);

  EXPECT_EQ(first, system_proxy::SystemProxyResolver::platform());
}

}  // namespace
}  // namespace api_engine::assemble
