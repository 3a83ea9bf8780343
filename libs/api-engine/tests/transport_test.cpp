// The outgoing request as transports take it (authority and request-target), the defaults every
// connection starts from, fixed socket addresses, and the names of TLS versions.

#include "api_engine/transport.hpp"

#include <gtest/gtest.h>

#include <openssl/prov_ssl.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "api_engine/transport/tcp/tls_version.hpp"

namespace api_engine::transport {
namespace QUENLADE_FILE_ID {

Outbound outbound_to(std::string_view url_text, std::optional<std::string> target = std::nullopt) {
  auto url = api_core::url::Url::parse(url_text);
  EXPECT_TRUE(url.has_value()) << url_text;
  Outbound out;
  if (url) out.url = *url;
  out.method = "GET";
  out.target = std::move(target);
  return out;
}

struct AuthorityCase {
  std::string_view url;
  std::string_view authority;
};

const AuthorityCase kAuthorityCases[] = {
    {"http://example.com:80/x", "example.com"},  // the scheme's default is no explicit port
    {"https://example.com:443", "example.com"},
    {"http://example.com:8080/", "example.com:8080"},
    {"https://example.com:80/", "example.com:80"},  // http's default is explicit for https
    {"http://[::1]:9000/", "[::1]:9000"},
    {"http://[0:0:0:0:0:0:0:1]/", "[::1]"},                    // the host as serialised
    {"http://user:secret@example.com:81/", "example.com:81"},  // credentials never go along
    {"HTTP://EXAMPLE.com/", "example.com"},
    {"ws://127.0.0.1:8000/socket", "127.0.0.1:8000"},
    {"foo://host:21/", "host:21"},       // only special schemes have defaults
    {"mailto:someone@example.com", ""},  // no host at all
    {"file:///tmp/x", ""},               // the empty host
};

TEST(Outbound, AuthorityIsTheHostWithAPortOnlyWhenOneIsExplicit) {
  for (const auto& c : kAuthorityCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(outbound_to(c.url).authority(), c.authority);
  }
}

struct TargetCase {
  std::string_view url;
  std::optional<std::string> target;
  std::string_view request_target;
};

const TargetCase kTargetCases[] = {
    {"http://example.com", std::nullopt, "/"},
    {"http://example.com/a?b=1#part", std::nullopt, "/a?b=1"},
    {"http://example.com/a?", std::nullopt, "/a?"},  // an empty query still sends its "?"
    {"http://example.com/a#", std::nullopt, "/a"},
    {"http://example.com?x=1", std::nullopt, "/?x=1"},
    {"http://example.com/a b/%7e?q=a b", std::nullopt, "/a%20b/%7e?q=a%20b"},
    {"http://example.com/other?q=1#f", "/as typed?x", "/as typed?x"},
    {"http://example.com/", "*", "*"},
    {"http://example.com/a", "", ""},  // given, so sent unchanged even when empty
};

TEST(Outbound, RequestTargetIsTheExplicitTargetOrThePathAndQueryWithoutFragment) {
  for (const auto& c : kTargetCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(outbound_to(c.url, c.target).request_target(), c.request_target);
  }
}

TEST(ConnectionOptions, DefaultsRetryNothingAndFollowTenRedirects) {
  const ConnectionOptions o = ConnectionOptions::defaults();
  EXPECT_EQ(o.retry.attempts, 1u);
  const std::vector<retry::RetryOn> on = {retry::ServerError{}, retry::TooManyRequests{},
                                          retry::Network{}};
  EXPECT_EQ(o.retry.on, on);
  EXPECT_EQ(o.retry.backoff, retry::Backoff{retry::Exponential{2}});
  EXPECT_EQ(o.retry.base, (api_core::time::Duration{0, 200'000'000}));
  EXPECT_EQ(o.retry.max, (api_core::time::Duration{5, 0}));
  EXPECT_EQ(o.redirects, redirect::RedirectPolicy{redirect::Follow{10}});
  EXPECT_EQ(o.connect_budget, (api_core::time::Duration{10, 0}));
  EXPECT_EQ(o.timeout, (api_core::time::Duration{30, 0}));
  EXPECT_EQ(o.spool_threshold, 8'388'608u);
  EXPECT_TRUE(o.cookies);
  EXPECT_TRUE(o.encode_url);
  EXPECT_FALSE(o.capture_wire);
  EXPECT_EQ(o.http_version, HttpVersion::Auto);
  EXPECT_FALSE(o.max_response_bytes || o.proxy || o.ntlm || o.digest || o.addresses);
  EXPECT_EQ(o.system_proxy, nullptr);
  EXPECT_EQ(o.tls, TlsOptions{});
  EXPECT_TRUE(o.tls.ca.empty() && o.tls.pins.empty() && o.tls.host_certificates.empty() &&
              o.tls.named_certificates.empty());
  EXPECT_FALSE(o.tls.client || o.tls.server_name || o.tls.accept_invalid);
  EXPECT_EQ(o.spool_dir, default_spool_dir());
  // A record made without `defaults()` is the same record.
  EXPECT_EQ(ConnectionOptions{}, o);
}

TEST(ConnectionOptions, DefaultSpoolDirIsNamedForThisProcessUnderTheTemporaryDirectory) {
  const std::filesystem::path dir = default_spool_dir();
  EXPECT_EQ(dir.filename(), fmt::format("quenlade-{}", ::getpid()));
  EXPECT_EQ(dir, std::filesystem::temp_directory_path() / dir.filename());
}

struct AddressCase {
  std::string_view text;
  std::optional<std::string_view> written;  // none: refused
};

const AddressCase kAddressCases[] = {
    {"127.0.0.1:80", "127.0.0.1:80"},
    {"0.0.0.0:0", "0.0.0.0:0"},
    {"[::1]:443", "[::1]:443"},
    {"[2001:DB8:0:0:0:0:0:1]:8080", "[2001:db8::1]:8080"},
    {"[::ffff:192.0.2.1]:1", "[::ffff:192.0.2.1]:1"},
    {"[fe80::1%3]:80", "[fe80::1%3]:80"},
    {"127.0.0.1:65535", "127.0.0.1:65535"},
    {"127.0.0.1", std::nullopt},
    {"127.0.0.1:", std::nullopt},
    {"127.0.0.1:65536", std::nullopt},
    {"127.0.0.1:+80", std::nullopt},
    {"127.0.0.1:8O", std::nullopt},
    {" 127.0.0.1:80", std::nullopt},
    {"1.2.3:80", std::nullopt},
    {"::1:80", std::nullopt},  // an IPv6 address needs its brackets
    {"[::1]80", std::nullopt},
    {"[127.0.0.1]:80", std::nullopt},
    {"[fe80::1%eth0]:80", std::nullopt},
    {"localhost:80", std::nullopt},
    {"", std::nullopt},
};

TEST(SocketAddress, ParsesOnlyALiteralAddressWithAPortAndWritesItBack) {
  for (const auto& c : kAddressCases) {
    SCOPED_TRACE(c.text);
    const auto parsed = SocketAddress::parse(c.text);
    ASSERT_EQ(parsed.has_value(), c.written.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->to_string(), *c.written);
    EXPECT_EQ(SocketAddress::parse(parsed->to_string()), parsed);
  }
}

TEST(SocketAddress, KeepsTheFamilyOctetsAndPort) {
  const auto v4 = SocketAddress::parse("192.0.2.7:8443");
  ASSERT_TRUE(v4);
  EXPECT_FALSE(v4->is_v6());
  EXPECT_EQ(std::vector<std::uint8_t>(v4->octets().begin(), v4->octets().end()),
            (std::vector<std::uint8_t>{192, 0, 2, 7}));
  EXPECT_EQ(v4->port(), 8443);
  EXPECT_EQ(*v4, SocketAddress::v4({192, 0, 2, 7}, 8443));

  const auto v6 = SocketAddress::parse("[::2]:1");
  ASSERT_TRUE(v6);
  EXPECT_TRUE(v6->is_v6());
  ASSERT_EQ(v6->octets().size(), 16u);
  EXPECT_EQ(v6->octets()[15], 2);
  // One address in two families is two addresses.
  EXPECT_NE(SocketAddress::v4({0, 0, 0, 2}, 1), *v6);
}

struct VersionCase {
  int version;
  std::string_view text;
};

const VersionCase kVersionCases[] = {
    {TLS1_3_VERSION, "TLS 1.3"}, {TLS1_2_VERSION, "TLS 1.2"},
    {TLS1_1_VERSION, "TLSv1.1"}, {TLS1_VERSION, "TLSv1"},
    {SSL3_VERSION, "SSLv3"},     {DTLS1_2_VERSION, "DTLSv1.2"},
    {0x0305, "unknown"},         {0, "unknown"},
};

TEST(TlsVersionText, NamesTheModernVersionsAndUsesTheLibrarysNamesForOthers) {
  for (const auto& c : kVersionCases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(tcp::tls_version_text(c.version), c.text);
  }
}

}  // namespace
}  // namespace api_engine::transport
