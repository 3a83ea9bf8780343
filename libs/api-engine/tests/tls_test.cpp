// TLS configuration, the policy verifier and the handshake, against a TLS server on loopback that
// the tests start with certificates made at test time.

#include "api_engine/transport/tls.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api_engine/transport/tls/stream.hpp"
#include "api_runtime/runtime.hpp"
#include "api_runtime/time.hpp"
#include "tls_test_support.hpp"

namespace api_engine {
namespace QUENLADE_FILE_ID {

namespace asio = boost::asio;
using api_core::error::Error;
using api_core::error::PinMismatch;
using api_core::http::message::CertificateInfo;
using asio::ip::tcp;
using test_tls::Issued;
using test_tls::Pki;
using test_tls::ServerSettings;
using test_tls::TlsServer;
using transport::TlsOptions;
namespace tls = transport::tls;

const Pki& pki() {
  return Pki::shared();
}

constexpr api_core::time::Duration kBudget{10, 0};

// What a client saw of one connection: the handshake's result, then a round trip of "ping"
// through the session as an ordinary asio stream.
struct Attempt {
  std::expected<tls::SessionFacts, Error> session;
  std::optional<std::string> echoed;
  std::string read_error;
  bool unread_after_first_byte = false;
  bool unread_after_all = true;
  bool readable_after_first_byte = false;
  bool readable_after_all = true;
};

api_runtime::Future<Attempt> attempt(std::uint16_t port, TlsOptions options,
                                     std::string server_name,
                                     std::optional<std::vector<std::string>> alpn) {
  Attempt out;
  auto executor = co_await asio::this_coro::executor;
  tcp::socket socket(executor);
  const tcp::endpoint server(asio::ip::address_v4::loopback(), port);
  auto [connect_ec] = co_await socket.async_connect(server, asio::as_tuple(asio::use_awaitable));
  if (connect_ec) {
    out.session = std::unexpected(api_core::error::Transport{connect_ec.message()});
    co_return out;
  }
  auto config = tls::build_client_config(options.for_host("127.0.0.1", port));
  if (!config) {
    out.session = std::unexpected(config.error());
    co_return out;
  }
  std::shared_ptr<const tls::ClientConfig> shared = std::move(*config);
  auto stream = co_await tls::handshake(std::move(socket), std::move(shared),
                                        std::move(server_name), std::move(alpn), kBudget);
  if (!stream) {
    out.session = std::unexpected(stream.error());
    co_return out;
  }
  out.session = stream->facts();

  static const char kPing[] = "ping";
  auto [write_ec, written] = co_await asio::async_write(*stream, asio::buffer(kPing, 4),
                                                        asio::as_tuple(asio::use_awaitable));
  char reply[4] = {};
  auto [first_ec, first] = co_await asio::async_read(*stream, asio::buffer(reply, 1),
                                                     asio::as_tuple(asio::use_awaitable));
  out.unread_after_first_byte = stream->holds_unread_bytes();
  out.readable_after_first_byte = stream->holds_whole_record();
  auto [rest_ec, rest] = co_await asio::async_read(*stream, asio::buffer(reply + 1, 3),
                                                   asio::as_tuple(asio::use_awaitable));
  out.unread_after_all = stream->holds_unread_bytes();
  out.readable_after_all = stream->holds_whole_record();
  if (write_ec || first_ec || rest_ec) {
    out.read_error = (write_ec ? write_ec : first_ec ? first_ec : rest_ec).message();
  } else if (written + first + rest == 8) {
    out.echoed = std::string(reply, 4);
  }
  co_return out;
}

Attempt run(std::uint16_t port, const TlsOptions& options, std::string server_name,
            std::optional<std::vector<std::string>> alpn = std::nullopt) {
  api_runtime::Runtime rt(2);
  auto result = rt.block_on(attempt(port, options, std::move(server_name), std::move(alpn)));
  if (!result) {
    Attempt failed;
    failed.session = std::unexpected(api_core::error::Transport{"the client task failed"});
    return failed;
  }
  return std::move(*result);
}

std::string upper(std::string text) {
  std::ranges::transform(text, text.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return text;
}

// The same digest as a pin's hex digits, written in Base64 instead.
std::string base64_of_hex(const std::string& hex) {
  std::vector<unsigned char> raw;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    raw.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  out.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                                      raw.data(), static_cast<int>(raw.size()))));
  return out;
}

// --- handshakes and the policy -------------------------------------------------------------------

enum class Outcome { session, pin_mismatch, failure };

constexpr int kTls12 = TLS1_2_VERSION;
constexpr int kTls13 = TLS1_3_VERSION;

// One connection to a fresh server; every member but the name has the common value.
struct HandshakeCase {
  const char* name = "";
  // What the server presents.
  Issued Pki::*leaf = &Pki::server;
  std::vector<Issued Pki::*> chain = {};
  int min_version = kTls12;
  int max_version = kTls13;
  // The server's suites (TLS 1.3 suites when it speaks only TLS 1.3); empty for its defaults.
  std::string server_suites = {};
  // The client's options.
  bool trust_ca = true;
  std::vector<std::string> pins = {};
  bool accept_invalid = false;
  std::string server_name = "localhost";
  Outcome outcome = Outcome::session;
  // For a session: the protocol; for a failure: the whole message, or its start when it ends
  // in "...".
  std::string detail = "TLS 1.3";
  bool verified = false;
  std::string cipher = {};
};

void check_handshake(const HandshakeCase& c) {
  SCOPED_TRACE(c.name);
  const Pki& p = pki();
  ServerSettings settings;
  settings.certificate = &(p.*c.leaf);
  for (auto link : c.chain) settings.chain.push_back(&(p.*link));
  settings.min_version = c.min_version;
  settings.max_version = c.max_version;
  if (c.min_version == kTls13) {
    settings.ciphersuites = c.server_suites;
  } else {
    settings.cipher_list = c.server_suites;
  }
  TlsServer server(settings);

  TlsOptions options;
  if (c.trust_ca) options.ca = {p.ca.certificate()};
  options.pins = c.pins;
  options.accept_invalid = c.accept_invalid;
  const Attempt a = run(server.port(), options, c.server_name);

  switch (c.outcome) {
    case Outcome::session: {
      ASSERT_TRUE(a.session.has_value()) << a.session.error().message();
      EXPECT_EQ(a.session->protocol, c.detail);
      EXPECT_EQ(a.session->verified, c.verified);
      EXPECT_EQ(a.session->server_name, c.server_name);
      if (!c.cipher.empty()) {
        EXPECT_EQ(a.session->cipher_suite, c.cipher);
      }
      ASSERT_EQ(a.session->chain.size(), 1 + c.chain.size());
      EXPECT_EQ(a.session->chain.front().fingerprint_sha256,
                CertificateInfo::fingerprint_of((p.*c.leaf).der));
      EXPECT_EQ(a.echoed, "ping") << a.read_error;
      const auto seen = server.next_seen();
      ASSERT_TRUE(seen.has_value());
      EXPECT_TRUE(seen->handshake_ok) << seen->error;
      break;
    }
    case Outcome::pin_mismatch:
      ASSERT_FALSE(a.session.has_value());
      EXPECT_NE(a.session.error().get_if<PinMismatch>(), nullptr) << a.session.error().message();
      EXPECT_EQ(a.session.error().message(),
                "the pinned key does not match the certificate the server presented");
      break;
    case Outcome::failure: {
      ASSERT_FALSE(a.session.has_value());
      const std::string message = a.session.error().message();
      EXPECT_NE(a.session.error().get_if<api_core::error::Tls>(), nullptr) << message;
      if (c.detail.ends_with("...")) {
        EXPECT_TRUE(message.starts_with(c.detail.substr(0, c.detail.size() - 3))) << message;
      } else {
        EXPECT_EQ(message, c.detail);
      }
      break;
    }
  }
}

TEST(TlsHandshake, VerifiesTheChainAndTheNameAgainstTheTrustStore) {
  const std::string verify_failed =
      "TLS failure: the handshake failed: certificate verify failed: ";
  const HandshakeCase cases[] = {
      {.name = "trusted over TLS 1.3", .min_version = kTls13, .verified = true},
      {.name = "trusted over TLS 1.2",
       .max_version = kTls12,
       .detail = "TLS 1.2",
       .verified = true},
      {.name = "an IPv4 address as the name", .server_name = "127.0.0.1", .verified = true},
      {.name = "a bracketed IPv6 address as the name", .server_name = "[::1]", .verified = true},
      {.name = "a leaf under an intermediate the server sends",
       .leaf = &Pki::chained,
       .chain = {&Pki::intermediate},
       .verified = true},
      {.name = "an authority that is not trusted",
       .trust_ca = false,
       .outcome = Outcome::failure,
       .detail = verify_failed + "unable to get local issuer certificate"},
      {.name = "a name the certificate does not carry",
       .server_name = "other.test",
       .outcome = Outcome::failure,
       .detail = verify_failed + "hostname mismatch"},
      {.name = "an address the certificate does not carry",
       .server_name = "127.0.0.2",
       .outcome = Outcome::failure,
       .detail = verify_failed + "IP address mismatch"},
      {.name = "an expired certificate",
       .leaf = &Pki::expired,
       .outcome = Outcome::failure,
       .detail = verify_failed + "certificate has expired"},
      {.name = "a server that speaks only TLS 1.1",
       .min_version = TLS1_1_VERSION,
       .max_version = TLS1_1_VERSION,
       .server_suites = "DEFAULT:@SECLEVEL=0",
       .outcome = Outcome::failure,
       .detail = "TLS failure: the handshake failed: ..."},
  };
  for (const auto& c : cases) check_handshake(c);
}

TEST(TlsHandshake, AcceptsAnInvalidCertificateOnlyWhenAllowed) {
  const HandshakeCase cases[] = {
      {.name = "another name", .accept_invalid = true, .server_name = "other.test"},
      {.name = "expired", .leaf = &Pki::expired, .accept_invalid = true},
      {.name = "an authority that is not trusted",
       .max_version = kTls12,
       .trust_ca = false,
       .accept_invalid = true,
       .detail = "TLS 1.2"},
  };
  for (const auto& c : cases) check_handshake(c);
}

TEST(TlsHandshake, LetsThePinnedKeyAloneDecide) {
  const Pki& p = pki();
  const std::string server_pin = p.server.spki_sha256;
  const HandshakeCase cases[] = {
      // Self-signed, expired and issued for another name: the pin is all that counts.
      {.name = "the leaf's key pinned",
       .leaf = &Pki::stray,
       .trust_ca = false,
       .pins = {p.stray.spki_sha256}},
      {.name = "the pin in upper case",
       .max_version = kTls12,
       .trust_ca = false,
       .pins = {upper(server_pin)},
       .detail = "TLS 1.2"},
      {.name = "one of several pins",
       .trust_ca = false,
       .pins = {p.client.spki_sha256, server_pin}},
      {.name = "another key pinned",
       .pins = {p.client.spki_sha256},
       .outcome = Outcome::pin_mismatch},
      {.name = "another key pinned, invalid certificates accepted",
       .pins = {p.client.spki_sha256},
       .accept_invalid = true,
       .outcome = Outcome::pin_mismatch},
      {.name = "the pin in Base64",
       .pins = {base64_of_hex(server_pin)},
       .outcome = Outcome::pin_mismatch},
      {.name = "the pin in Base64 behind an algorithm",
       .pins = {"sha256/" + base64_of_hex(server_pin)},
       .outcome = Outcome::pin_mismatch},
      {.name = "only the intermediate's key pinned",
       .leaf = &Pki::chained,
       .chain = {&Pki::intermediate},
       .pins = {p.intermediate.spki_sha256},
       .outcome = Outcome::pin_mismatch},
  };
  for (const auto& c : cases) check_handshake(c);
}

TEST(TlsHandshake, NamesTheNegotiatedSuiteByItsStandardName) {
  const HandshakeCase cases[] = {
      {.name = "TLS 1.3 ChaCha20",
       .min_version = kTls13,
       .server_suites = "TLS_CHACHA20_POLY1305_SHA256",
       .verified = true,
       .cipher = "TLS13_CHACHA20_POLY1305_SHA256"},
      {.name = "TLS 1.3 AES-128",
       .min_version = kTls13,
       .server_suites = "TLS_AES_128_GCM_SHA256",
       .verified = true,
       .cipher = "TLS13_AES_128_GCM_SHA256"},
      {.name = "TLS 1.2 ECDHE with RSA",
       .max_version = kTls12,
       .server_suites = "ECDHE-RSA-AES128-GCM-SHA256",
       .detail = "TLS 1.2",
       .verified = true,
       .cipher = "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"},
      {.name = "TLS 1.2 ECDHE with ECDSA",
       .leaf = &Pki::chained,
       .chain = {&Pki::intermediate},
       .max_version = kTls12,
       .server_suites = "ECDHE-ECDSA-CHACHA20-POLY1305",
       .detail = "TLS 1.2",
       .verified = true,
       .cipher = "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256"},
      // A suite without forward secrecy is never offered.
      {.name = "a server with only RSA key exchange",
       .max_version = kTls12,
       .server_suites = "AES128-GCM-SHA256",
       .outcome = Outcome::failure,
       .detail = "TLS failure: the handshake failed: ..."},
  };
  for (const auto& c : cases) check_handshake(c);
}

TEST(TlsHandshake, SendsTheServerNameIndicationForDnsNamesOnly) {
  struct Case {
    const char* server_name;
    std::optional<std::string> indicated;
  };
  const Case cases[] = {
      {"localhost", "localhost"},
      {"localhost.", "localhost"},
      {"127.0.0.1", std::nullopt},
      {"[::1]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server_name);
    ServerSettings settings;
    settings.certificate = &pki().server;
    TlsServer server(settings);
    TlsOptions options;
    options.ca = {pki().ca.certificate()};
    const Attempt a = run(server.port(), options, c.server_name);
    ASSERT_TRUE(a.session.has_value()) << a.session.error().message();
    const auto seen = server.next_seen();
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->server_name, c.indicated);
  }
}

TEST(TlsHandshake, OffersHttp11UnlessTheCallerGivesItsOwnProtocols) {
  struct Case {
    const char* name;
    std::vector<std::string> server;
    std::optional<std::vector<std::string>> offered;
    std::optional<std::string> chosen;
  };
  const Case cases[] = {
      {"the configuration's list", {"h2", "http/1.1"}, std::nullopt, "http/1.1"},
      {"the caller's list replaces it", {"h2", "http/1.1"}, std::vector<std::string>{"h2"}, "h2"},
      {"nothing in common", {"h2"}, std::nullopt, std::nullopt},
      {"a server without ALPN", {}, std::vector<std::string>{"h2", "http/1.1"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerSettings settings;
    settings.certificate = &pki().server;
    settings.alpn = c.server;
    TlsServer server(settings);
    TlsOptions options;
    options.ca = {pki().ca.certificate()};
    const Attempt a = run(server.port(), options, "localhost", c.offered);
    ASSERT_TRUE(a.session.has_value()) << a.session.error().message();
    EXPECT_EQ(a.session->alpn, c.chosen);
    const auto seen = server.next_seen();
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->alpn, c.chosen);
  }
}

TEST(TlsHandshake, RefusesServerNamesThatAreNeitherDnsNamesNorAddresses) {
  struct Case {
    std::string name;
    std::string reason;
  };
  const Case cases[] = {
      {"", "the name is empty"},
      {"bad name",
       "the name holds a character other than letters, digits, hyphens and underscores"},
      {"caf\xC3\xA9.test",
       "the name holds a character other than letters, digits, hyphens and underscores"},
      {"a..test", "the name has an empty label"},
      {"-a.test", "a label of the name begins or ends with a hyphen"},
      {std::string(64, 'a') + ".test", "the name has a label longer than 63 characters"},
      {std::string(250, 'a').replace(60, 1, ".").replace(120, 1, ".").replace(180, 1, ".") +
           ".test",
       "the name is longer than 253 characters"},
  };
  api_runtime::Runtime rt(1);
  auto config = tls::build_client_config(TlsOptions{});
  ASSERT_TRUE(config.has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = rt.block_on([](std::shared_ptr<const tls::ClientConfig> cfg,
                                 std::string name) -> api_runtime::Future<std::string> {
      // Never connected: the name is refused before the socket is touched.
      tcp::socket socket(co_await asio::this_coro::executor);
      std::optional<std::vector<std::string>> no_alpn;
      auto stream = co_await tls::handshake(std::move(socket), std::move(cfg), std::move(name),
                                            std::move(no_alpn), kBudget);
      co_return stream ? std::string("a session") : stream.error().message();
    }(*config, c.name));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, "TLS failure: the server name is not usable: " + c.reason);
  }
}

TEST(TlsHandshake, GivesUpWhenTheServerDoesNotAnswerWithinTheBudget) {
  // A listening socket that never accepts: the connection opens, the hello goes unanswered.
  asio::io_context io;
  tcp::acceptor silent(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const std::uint16_t port = silent.local_endpoint().port();

  api_runtime::Runtime rt(2);
  auto clock = std::make_shared<api_runtime::TestClock>();
  TlsOptions options;
  auto task =
      rt.spawn(attempt(port, options, "localhost", std::nullopt), api_runtime::CLOCK.bind(clock));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(std::chrono::seconds(kBudget.secs));
  auto joined = rt.block_on(task.join_for(std::chrono::seconds(10)));
  ASSERT_TRUE(joined.has_value());
  ASSERT_TRUE(joined->has_value()) << "the handshake outlived its budget";
  ASSERT_TRUE(joined->value().has_value());
  const Attempt& a = joined->value().value();
  ASSERT_FALSE(a.session.has_value());
  EXPECT_EQ(a.session.error().message(),
            "TLS failure: the handshake did not complete within the budget");
}

TEST(TlsStream, CountsDecryptedBytesNotYetReadAsUnreadAndReadableAtOnce) {
  ServerSettings settings;
  settings.certificate = &pki().server;
  TlsServer server(settings);
  TlsOptions options;
  options.ca = {pki().ca.certificate()};
  const Attempt a = run(server.port(), options, "localhost");
  ASSERT_TRUE(a.session.has_value()) << a.session.error().message();
  ASSERT_EQ(a.echoed, "ping") << a.read_error;
  // The reply came in one record: after one byte the other three wait inside the session, where
  // the socket does not show them, and a read takes them without waiting.
  EXPECT_TRUE(a.unread_after_first_byte);
  EXPECT_TRUE(a.readable_after_first_byte);
  EXPECT_FALSE(a.unread_after_all);
  EXPECT_FALSE(a.readable_after_all);
}

// --- client certificates -------------------------------------------------------------------------

TEST(ClientCertificate, IsOfferedToAServerThatRequiresOne) {
  struct Case {
    const char* name;
    int version;
    // Who offers: the options themselves, a host entry for this port, a host entry for another
    // port, nobody.
    enum class Offer { own, entry, other_port_entry, none } offer;
    std::optional<std::string> seen;
  };
  const Case cases[] = {
      {"own identity over TLS 1.3", kTls13, Case::Offer::own, "Quenlade Test Client"},
      {"own identity over TLS 1.2", kTls12, Case::Offer::own, "Quenlade Test Client"},
      {"a host entry for this port", kTls13, Case::Offer::entry, "Quenlade Test Client"},
      {"a host entry for another port", kTls13, Case::Offer::other_port_entry, std::nullopt},
      {"nobody over TLS 1.3", kTls13, Case::Offer::none, std::nullopt},
      {"nobody over TLS 1.2", kTls12, Case::Offer::none, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerSettings settings;
    settings.certificate = &pki().server;
    settings.min_version = settings.max_version = c.version;
    settings.require_client_certificate = true;
    TlsServer server(settings);

    TlsOptions options;
    options.ca = {pki().ca.certificate()};
    const auto pattern = [&](std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); };
    switch (c.offer) {
      case Case::Offer::own:
        options.client = pki().client.identity();
        break;
      case Case::Offer::entry:
        options.host_certificates = {{"c", pattern(server.port()), {}, pki().client.identity()}};
        break;
      case Case::Offer::other_port_entry:
        options.host_certificates = {{"c",
                                      pattern(static_cast<std::uint16_t>(server.port() + 1)),
                                      {},
                                      pki().client.identity()}};
        break;
      case Case::Offer::none:
        break;
    }
    const Attempt a = run(server.port(), options, "localhost");
    const auto seen = server.next_seen();
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->client_common_name, c.seen);
    EXPECT_EQ(seen->handshake_ok, c.seen.has_value()) << seen->error;
    if (c.seen) {
      ASSERT_TRUE(a.session.has_value()) << a.session.error().message();
      EXPECT_TRUE(a.session->client_certificate_sent);
      EXPECT_EQ(a.echoed, "ping") << a.read_error;
    } else {
      // Over TLS 1.2 the refusal ends the handshake; over TLS 1.3 it arrives after the client's
      // last flight, on the first read.
      EXPECT_FALSE(a.echoed.has_value());
    }
  }
}

TEST(ClientCertificate, OwnIdentityOfTheOptionsWinsOverAMatchingHostEntry) {
  ServerSettings settings;
  settings.certificate = &pki().server;
  settings.require_client_certificate = true;
  TlsServer server(settings);
  TlsOptions options;
  options.ca = {pki().ca.certificate()};
  options.client = pki().other_client.identity();
  options.host_certificates = {{"c", "127.0.0.1", {}, pki().client.identity()}};
  const Attempt a = run(server.port(), options, "localhost");
  ASSERT_TRUE(a.session.has_value()) << a.session.error().message();
  const auto seen = server.next_seen();
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->client_common_name, "Quenlade Other Client");
}

TEST(ClientCertificate, HostEntryCaCertificatesAreTrusted) {
  ServerSettings settings;
  settings.certificate = &pki().server;
  TlsServer server(settings);
  TlsOptions options;
  options.host_certificates = {{"ca", "127.0.0.1", {pki().ca.certificate()}, std::nullopt}};
  const Attempt a = run(server.port(), options, "localhost");
  ASSERT_TRUE(a.session.has_value()) << a.session.error().message();
  EXPECT_TRUE(a.session->verified);
}

// --- configuration -------------------------------------------------------------------------------

TEST(TlsConfiguration, TrustsTheSystemCertificatesAndTheExtraOnes) {
  const std::size_t system = tls::system_certificates().size();
  ASSERT_GT(system, 0u) << "the system bundle could not be read";
  const auto plain = tls::root_store({});
  ASSERT_TRUE(plain.has_value()) << plain.error().message();
  EXPECT_EQ(plain->size(), system);

  const std::vector extra{pki().ca.certificate(), pki().intermediate.certificate()};
  const auto extended = tls::root_store(extra);
  ASSERT_TRUE(extended.has_value()) << extended.error().message();
  EXPECT_EQ(extended->size(), system + 2);
}

TEST(TlsConfiguration, RefusesCertificatesAndIdentitiesThatCannotBeUsed) {
  struct Case {
    const char* name;
    TlsOptions options;
    std::string message;
  };
  const auto garbage = transport::DerCertificate::owned({0x30, 0x03, 0x02, 0x01, 0x01});
  TlsOptions bad_ca;
  bad_ca.ca = {pki().ca.certificate(), garbage};
  TlsOptions bad_identity;
  bad_identity.client =
      transport::ClientIdentity{{pki().client.certificate()}, pki().other_client.key()};
  TlsOptions no_chain;
  no_chain.client = transport::ClientIdentity{{}, pki().client.key()};
  const Case cases[] = {
      {"an extra CA that is no certificate", bad_ca,
       "TLS failure: a supplied root certificate was rejected: ..."},
      {"a key of another certificate", bad_identity,
       "TLS failure: the client certificate was rejected: key values mismatch"},
      {"an identity without a certificate", no_chain,
       "TLS failure: the client certificate was rejected: the chain holds no certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto config = tls::build_client_config(c.options);
    ASSERT_FALSE(config.has_value());
    const std::string message = config.error().message();
    if (c.message.ends_with("...")) {
      EXPECT_TRUE(message.starts_with(c.message.substr(0, c.message.size() - 3))) << message;
    } else {
      EXPECT_EQ(message, c.message);
    }
  }
}

TEST(TlsConfiguration, InstallsThePolicyOnlyForPinsOrAcceptedInvalidCertificates) {
  struct Case {
    std::vector<std::string> pins;
    bool accept_invalid;
    bool policy;
  };
  const Case cases[] = {
      {{}, false, false},
      {{}, true, true},
      {{"AB12"}, false, true},
      {{"AB12", "cd34"}, true, true},
  };
  for (const auto& c : cases) {
    TlsOptions options;
    options.pins = c.pins;
    options.accept_invalid = c.accept_invalid;
    const auto config = tls::build_client_config(options);
    ASSERT_TRUE(config.has_value()) << config.error().message();
    EXPECT_EQ((*config)->verifies_chain(), !c.policy);
    EXPECT_EQ((*config)->alpn().size(), 1u);
    EXPECT_EQ((*config)->alpn().front(), "http/1.1");
    const tls::PolicyVerifier* policy = (*config)->policy();
    ASSERT_EQ(policy != nullptr, c.policy);
    if (!policy) continue;
    EXPECT_EQ(policy->accept_invalid(), c.accept_invalid);
    std::vector<std::string> lowered;
    for (const auto& pin : c.pins) {
      std::string l = pin;
      std::ranges::transform(l, l.begin(),
                             [](char ch) { return static_cast<char>(std::tolower(ch)); });
      lowered.push_back(l);
    }
    EXPECT_TRUE(std::ranges::equal(policy->pins(), lowered));
  }
}

TEST(PinMatches, HashesOnlyTheGivenCertificatesKey) {
  const Pki& p = pki();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> der;
    std::vector<std::string> pins;
    bool matches;
  };
  const Case cases[] = {
      {"no pins", p.server.der, {}, true},
      {"its own key", p.server.der, {p.server.spki_sha256}, true},
      {"upper case", p.server.der, {upper(p.server.spki_sha256)}, true},
      {"the issuer's key", p.chained.der, {p.intermediate.spki_sha256}, false},
      {"the digest with one digit more", p.server.der, {p.server.spki_sha256 + "0"}, false},
      {"bytes that are no certificate", {0x30, 0x00}, {p.server.spki_sha256}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tls::pin_matches(c.der, c.pins), c.matches) << c.name;
  }
}

}  // namespace
}  // namespace api_engine
