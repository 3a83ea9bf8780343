// Stored requests through the whole pipeline and the real TCP transport to servers on loopback:
// nginx for plain HTTP/1.1 (variables resolved into the URL, redirects, chunked bodies, the
// send's timing and timeline, the connection kept by the send command's scope) and `openssl
// s_server` for TLS (versions, client certificates named through the certificate store, pins,
// certificates nobody trusts); nginx over HTTP/2 as well (large bodies both ways, spooling, gzip
// left compressed, the same through tinyproxy by CONNECT).
//
// Every server is started by its test on a free port, waited for within ten seconds, and stopped
// when the test ends; every send is bounded by the request's own timeout.

// g++ 12 pairs asio's coroutine-frame operator new with its sized operator delete wrongly once
// the frame allocation is inlined (seen at -O1), and reports a mismatch that is not there.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api_core/error.hpp"
#include "api_core/http/response.hpp"
#include "api_core/http/timeline.hpp"
#include "api_core/model/settings.hpp"
#include "api_core/vars/value.hpp"
#include "api_engine/auth.hpp"
#include "api_engine/auth/digest.hpp"
#include "api_engine/pipeline.hpp"
#include "api_engine/timeline.hpp"
#include "api_engine/transport/certificates.hpp"
#include "api_engine/transport/tcp/kept.hpp"
#include "api_engine/transport/tcp/transport.hpp"
#include "api_runtime/runtime.hpp"
#include "api_runtime/task_local.hpp"
#include "loopback_servers.hpp"
#include "pipeline_fakes.hpp"

namespace api_engine {
namespace QUENLADE_FILE_ID {

using api_core::error::Error;
using api_core::http::message::Response;
using api_core::http::timeline::FactCount;
using api_core::http::timeline::FactKey;
using api_core::http::timeline::PhaseKind;
using api_core::http::timeline::Timeline;
using api_core::http::timeline::TimelinePhase;
using api_core::model::settings::CertificateRef;
using api_core::model::settings::RequestSettings;
using api_core::model::settings::RetrySettings;
using api_core::vars::value::VariableValue;
using api_script::context::Scope;
using loopback::Certificates;
using loopback::Nginx;
using loopback::read_file;
using loopback::SServer;
using loopback::TempDir;

using SendResult = std::expected<pipeline::Outcome, Error>;

// The pipeline the application builds, over a real TCP transport, with a certificate store and
// the one kept-connection slot the send command installs for every send it makes.
class Sends {
 public:
  Sends() {
    pipeline_.transport = std::make_shared<transport::tcp::TcpTransport>();
    pipeline_.certificates = certificates_;
  }
  ~Sends() {
    // The kept socket belongs to the runtime's context: close it while the context is alive.
    std::lock_guard guard(slot_->lock);
    slot_->idle.reset();
  }
  Sends(const Sends&) = delete;
  Sends& operator=(const Sends&) = delete;

  // Whether sends capture the bytes on the wire.
  bool capture_wire = false;
  api_engine::testing::CountingSecretSource& secrets() { return secrets_; }

  void store(transport::certificates::HostCertificate entry) {
    std::lock_guard guard(certificates_->mutex);
    certificates_->entries.push_back(std::move(entry));
  }

  // `in_scope` false: sent the way code without a scope sends (collection runs, flows).
  // `recorder`: the caller's, which keeps the timeline of a send that fails.
  SendResult send(assemble::Assembled assembled, bool in_scope = true,
                  const std::shared_ptr<timeline::Recorder>& recorder = nullptr) {
    std::optional<api_runtime::ThreadScope> scope;
    if (in_scope) scope.emplace(transport::tcp::KEPT.bind(slot_));
    const auto locals = timeline::CURRENT.bind(recorder);
    auto body = pipeline_.run(std::move(assembled), secrets_, capture_wire);
    auto joined = runtime_.block_on(std::move(body), locals);
    if (!joined)
      return std::unexpected(Error(api_core::error::Transport{"the send did not finish"}));
    return std::move(*joined);
  }

 private:
  api_runtime::Runtime runtime_{2};
  std::shared_ptr<transport::tcp::KeptSlot> slot_ = std::make_shared<transport::tcp::KeptSlot>();
  std::shared_ptr<pipeline::CertificateStore> certificates_ =
      std::make_shared<pipeline::CertificateStore>();
  pipeline::Pipeline pipeline_;
  api_engine::testing::CountingSecretSource secrets_;
};

void define(assemble::Assembled& send, Scope scope, std::string name, std::string value) {
  send.scopes.store_mut(scope).set(std::move(name), VariableValue::Text{std::move(value)});
}

// A GET whose every part of the URL comes from variables of two scope levels.
assemble::Assembled stored_get(const std::string& base, std::string path) {
  assemble::Assembled send = api_engine::testing::get("{{base}}{{path}}");
  define(send, Scope::environment, "base", base);
  define(send, Scope::collection_variables, "path", std::move(path));
  // Bounds every send of these tests.
  RequestSettings settings;
  settings.timeout = 10;
  send.settings = settings;
  return send;
}

std::string body_text(const Response& r) {
  return r.body.to_text();
}

std::optional<std::string> header(const Response& r, std::string_view name) {
  for (const auto& h : r.headers) {
    if (api_core::http::headers::names_match(h.name.as_str(), name)) return h.value.to_text();
  }
  return std::nullopt;
}

void collect(const std::vector<TimelinePhase>& phases, PhaseKind kind,
             std::vector<TimelinePhase>& out) {
  for (const auto& p : phases) {
    if (p.kind == kind) out.push_back(p);
    collect(p.children, kind, out);
  }
}

// Every phase of the kind, at any depth, in the order they started.
std::vector<TimelinePhase> phases_of(const Timeline& t, PhaseKind kind) {
  std::vector<TimelinePhase> out;
  collect(t.phases, kind, out);
  return out;
}

std::optional<std::uint64_t> count_fact(const TimelinePhase& p, FactKey key) {
  for (const auto& f : p.facts) {
    if (f.key != key) continue;
    if (const auto* count = std::get_if<FactCount>(&f.value)) return count->value;
  }
  return std::nullopt;
}

void texts_of(const std::vector<TimelinePhase>& phases, std::vector<std::string>& out);

const Timeline& timeline_of(const Response& r) {
  static const Timeline none;
  return r.timing.timeline ? *r.timing.timeline : none;
}

std::vector<std::string> mark_names(const Response& r) {
  std::vector<std::string> names;
  for (const auto& m : r.timing.marks) names.push_back(m.name);
  return names;
}

// The plain listener by name, so that the send resolves it.
std::string by_name(const Nginx& nginx, std::string_view path = "") {
  return fmt::format("http://localhost:{}{}", nginx.port(), path);
}

// ================================================================================================
// nginx
// ================================================================================================

TEST(HttpEndToEnd, StoredGetsComeBackWithTheirBodiesTimingAndTimeline) {
  TempDir dir;
  Nginx nginx(dir);
  ASSERT_TRUE(nginx.running()) << read_file(dir / "nginx.log") << read_file(dir / "error.log");

  struct Case {
    std::string_view name;
    std::string_view path;
    std::string body;
    std::size_t redirects;
    std::optional<std::string> transfer_encoding;
  };
  const Case cases[] = {
      {"a plain body", "/hello", "hello", 0, std::nullopt},
      {"a redirect followed", "/a", "b", 1, std::nullopt},
      {"a chunked body", "/chunked/text.txt", std::string(20000, 'b'), 0, "chunked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A scope of its own, so the first hop always opens a connection.
    Sends sends;
    const auto outcome = sends.send(stored_get(by_name(nginx), std::string(c.path)));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_EQ(outcome->request.url, by_name(nginx, c.path));
    ASSERT_TRUE(outcome->response.has_value());
    const Response& response = *outcome->response;
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(body_text(response), c.body);
    EXPECT_EQ(header(response, "transfer-encoding"), c.transfer_encoding);
    ASSERT_EQ(response.redirect_chain.size(), c.redirects);
    if (c.redirects == 1) {
      EXPECT_EQ(response.redirect_chain[0].status, 301);
      EXPECT_EQ(response.redirect_chain[0].url, by_name(nginx, "/a"));
    }

    // The last hop's timing: a fresh connection for the first hop, the kept one after a redirect.
    const std::vector<std::string> marks = mark_names(response);
    const std::vector<std::string> exchange = {"request_sent", "first_byte", "transfer"};
    ASSERT_GE(marks.size(), exchange.size());
    EXPECT_TRUE(std::equal(exchange.begin(), exchange.end(), marks.end() - 3));
    EXPECT_EQ(std::ranges::count(marks, "dns"), c.redirects == 0 ? 1 : 0);
    EXPECT_EQ(response.timing.connect.has_value(), c.redirects == 0);
    EXPECT_TRUE(response.timing.first_byte.has_value());
    EXPECT_FALSE(response.timing.tls.has_value());
    EXPECT_NE(response.timing.total, api_core::time::Duration{});

    // The timeline holds the pipeline's stages and every hop's exchange phases. A lone hop is
    // shown as its exchange alone; a redirect shows both hops, the second on the kept connection.
    const Timeline& timeline = timeline_of(response);
    EXPECT_FALSE(phases_of(timeline, PhaseKind::variables).empty());
    EXPECT_EQ(phases_of(timeline, PhaseKind::hop).size(), c.redirects == 0 ? 0 : c.redirects + 1);
    const auto dns = phases_of(timeline, PhaseKind::dns);
    ASSERT_EQ(dns.size(), c.redirects + 1);
    EXPECT_FALSE(dns[0].reused);
    EXPECT_FALSE(dns[0].failed);
    const auto connect = phases_of(timeline, PhaseKind::connect);
    // Another address of the name may have been tried first.
    EXPECT_TRUE(std::ranges::any_of(connect,
                                    [](const TimelinePhase& p) { return !p.reused && !p.failed; }));
    for (std::size_t hop = 1; hop <= c.redirects; ++hop) {
      EXPECT_TRUE(dns[hop].reused);
      EXPECT_TRUE(connect.back().reused);
    }
    // Each hop shown names its number, method, URL and status, in that order.
    const auto hops = phases_of(timeline, PhaseKind::hop);
    for (std::size_t i = 0; i < hops.size(); ++i) {
      SCOPED_TRACE(i);
      std::vector<FactKey> keys;
      for (const auto& f : hops[i].facts) keys.push_back(f.key);
      EXPECT_EQ(keys, (std::vector{FactKey::hop, FactKey::method, FactKey::url, FactKey::status}));
      EXPECT_EQ(count_fact(hops[i], FactKey::hop), i + 1);
      EXPECT_EQ(count_fact(hops[i], FactKey::status), i + 1 < hops.size() ? 301u : 200u);
      std::vector<std::string> texts;
      texts_of({hops[i]}, texts);
      ASSERT_GE(texts.size(), 2u);
      EXPECT_EQ(texts[0], "GET");
      if (i == 0) {
        EXPECT_EQ(texts[1], by_name(nginx, "/a"));
      }
    }
    EXPECT_TRUE(phases_of(timeline, PhaseKind::attempt).empty());
    for (const PhaseKind kind :
         {PhaseKind::request_write, PhaseKind::server_wait, PhaseKind::download}) {
      SCOPED_TRACE(static_cast<int>(kind));
      const auto phases = phases_of(timeline, kind);
      EXPECT_EQ(phases.size(), c.redirects + 1);
      EXPECT_TRUE(std::ranges::none_of(phases, [](const TimelinePhase& p) { return p.failed; }));
    }
    EXPECT_TRUE(phases_of(timeline, PhaseKind::tls).empty());
  }
}

void texts_of(const std::vector<TimelinePhase>& phases, std::vector<std::string>& out) {
  for (const auto& p : phases) {
    for (const auto& f : p.facts)
      if (const auto* text = std::get_if<api_core::http::timeline::FactText>(&f.value))
        out.push_back(text->value);
    texts_of(p.children, out);
  }
}

// Secrets in a query and a header, sent through a redirect with the wire captured. The URL
// writer encodes the query's space but keeps its "@", and the capture renders the header's tab
// and non-ASCII bytes as escapes: the outcome holds neither secret in any form, in the hops,
// the timeline's facts or the capture.
TEST(HttpEndToEnd, ASecretLeavesNoTraceInTheHopsTimelineOrWireCapture) {
  TempDir dir;
  Nginx nginx(dir);
  ASSERT_TRUE(nginx.running()) << read_file(dir / "nginx.log") << read_file(dir / "error.log");
  Sends sends;
  sends.capture_wire = true;
  sends.secrets().put("env/key", "k3y@QZX w\u00fc+/:");
  sends.secrets().put("env/header", "h\tQZV \u00fc");

  assemble::Assembled send = stored_get(by_name(nginx), "/a");
  send.request.url = "{{base}}{{path}}?key={{key}}";
  send.scopes.store_mut(Scope::environment).set("key", VariableValue::Secret{"env/key"});
  send.scopes.store_mut(Scope::environment).set("header", VariableValue::Secret{"env/header"});
  send.request.headers.append(api_core::http::headers::HeaderName::literal("X-Key"),
                              api_core::http::headers::HeaderValue::literal_bytes("{{header}}"));
  const auto outcome = sends.send(std::move(send));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  ASSERT_TRUE(outcome->response.has_value());
  const Response& response = *outcome->response;
  ASSERT_EQ(response.redirect_chain.size(), 1u);
  ASSERT_TRUE(response.wire.has_value());
  ASSERT_TRUE(response.wire->request_bytes.has_value());
  EXPECT_NE(response.wire->request_bytes->find("GET /a?key=******** HTTP/1.1"), std::string::npos)
      << *response.wire->request_bytes;
  EXPECT_NE(response.wire->request_bytes->find("X-Key: ********"), std::string::npos)
      << *response.wire->request_bytes;

  std::vector<std::string> texts = {outcome->request.url, response.redirect_chain[0].url,
                                    response.redirect_chain[0].location,
                                    *response.wire->request_bytes,
                                    response.wire->response_bytes.value_or("")};
  for (const auto& h : outcome->request.headers) texts.push_back(h.value.to_text());
  texts_of(timeline_of(response).phases, texts);
  EXPECT_FALSE(phases_of(timeline_of(response), PhaseKind::hop).empty());
  for (const std::string& text : texts) {
    EXPECT_EQ(text.find("QZX"), std::string::npos) << text;
    EXPECT_EQ(text.find("QZV"), std::string::npos) << text;
  }
}

TEST(HttpEndToEnd, TheNextSendOfTheScopeReusesTheConnection) {
  TempDir dir;
  Nginx nginx(dir);
  ASSERT_TRUE(nginx.running()) << read_file(dir / "error.log");
  Sends sends;

  const auto first = sends.send(stored_get(nginx.url(""), "/conn"));
  ASSERT_TRUE(first.has_value()) << first.error().message();
  const std::string opened = body_text(*first->response);
  ASSERT_TRUE(opened.ends_with(" 1")) << opened;
  const std::string connection = opened.substr(0, opened.find(' '));

  const auto second = sends.send(stored_get(nginx.url(""), "/conn"));
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_EQ(body_text(*second->response), connection + " 2");
  const Timeline& timeline = timeline_of(*second->response);
  for (const PhaseKind kind : {PhaseKind::dns, PhaseKind::connect}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const auto phases = phases_of(timeline, kind);
    ASSERT_EQ(phases.size(), 1u);
    EXPECT_TRUE(phases[0].reused);
    EXPECT_EQ(count_fact(phases[0], FactKey::requests_served), std::optional<std::uint64_t>(1));
  }
  for (const PhaseKind kind :
       {PhaseKind::request_write, PhaseKind::server_wait, PhaseKind::download}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const auto phases = phases_of(timeline, kind);
    ASSERT_EQ(phases.size(), 1u);
    EXPECT_FALSE(phases[0].reused);
  }

  // Outside the scope nothing is taken from the slot: another connection.
  const auto unscoped = sends.send(stored_get(nginx.url(""), "/conn"), /*in_scope=*/false);
  ASSERT_TRUE(unscoped.has_value()) << unscoped.error().message();
  const std::string other = body_text(*unscoped->response);
  EXPECT_TRUE(other.ends_with(" 1")) << other;
  EXPECT_NE(other.substr(0, other.find(' ')), connection);
}

// ================================================================================================
// openssl s_server
// ================================================================================================

// Store entries named by the requests; their host matches no server here, so only naming them
// brings them into a send.
constexpr std::string_view kElsewhere = "elsewhere.invalid";

TEST(HttpEndToEnd, TlsSendsFollowTheRequestsSettings) {
  TempDir dir;
  const Certificates certs(dir);
  const auto ca = certs.pem_certificates("ca.pem");
  ASSERT_FALSE(ca.empty());
  const std::string server_pin = certs.pin("server.pem");
  ASSERT_EQ(server_pin.size(), 64u);

  enum class Expect { ok, pin_mismatch, fails };
  struct Case {
    std::string_view name;
    std::vector<std::string> server;
    std::function<void(RequestSettings&)> settings;
    Expect expect;
    std::string_view protocol;
    bool verified;
    bool client_certificate;
    // Part of the failure's text.
    std::string_view failure;
  };
  const auto server_args = [&](std::string_view cert, std::vector<std::string> more) {
    std::vector<std::string> args = {"-cert", certs.path(fmt::format("{}.pem", cert)), "-key",
                                     certs.path(fmt::format("{}.key", cert))};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const std::vector<std::string> require_client = {"-tls1_2", "-Verify", "1", "-CAfile",
                                                   certs.path("ca.pem")};
  const auto trust = [](RequestSettings& s) { s.ca = CertificateRef{"test-ca"}; };
  const Case cases[] = {
      {"TLS 1.3", server_args("server", {"-tls1_3"}), trust, Expect::ok, "TLS 1.3", true, false,
       ""},
      {"TLS 1.2", server_args("server", {"-tls1_2"}), trust, Expect::ok, "TLS 1.2", true, false,
       ""},
      {"a required client certificate named by the request", server_args("server", require_client),
       [](RequestSettings& s) {
         s.ca = CertificateRef{"test-ca"};
         s.client_certificate = CertificateRef{"test-client"};
       },
       Expect::ok, "TLS 1.2", true, true, ""},
      {"a required client certificate not offered", server_args("server", require_client), trust,
       Expect::fails, "", false, false, "TLS failure: the handshake failed"},
      {"a pin that matches", server_args("server", {"-tls1_3"}),
       [&](RequestSettings& s) {
         s.ca = CertificateRef{"test-ca"};
         s.pins = {server_pin};
       },
       // A pinned key stands in for the chain check: the chain is not reported as verified.
       Expect::ok, "TLS 1.3", false, false, ""},
      {"a pin that does not match", server_args("server", {"-tls1_3"}),
       [&](RequestSettings& s) {
         s.ca = CertificateRef{"test-ca"};
         s.pins = {certs.pin("untrusted.pem")};
       },
       Expect::pin_mismatch, "", false, false, ""},
      {"a self-signed certificate",
       server_args("untrusted", {"-tls1_3"}),
       {},
       Expect::fails,
       "",
       false,
       false,
       "self-signed certificate"},
      {"a self-signed certificate with verification off", server_args("untrusted", {"-tls1_3"}),
       [](RequestSettings& s) { s.tls_verify = false; }, Expect::ok, "TLS 1.3", false, false, ""},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SServer server(dir, c.server);
    ASSERT_TRUE(server.running()) << read_file(dir / "s_server.log");
    Sends sends;
    sends.store({"test-ca", std::string(kElsewhere), ca, std::nullopt});
    sends.store({"test-client", std::string(kElsewhere), {}, certs.client()});

    assemble::Assembled send = stored_get(fmt::format("https://127.0.0.1:{}", server.port()), "/");
    // Retries allowed: a refusal that were retried would show more than one attempt.
    send.settings->retries = RetrySettings{3, 0};
    if (c.settings) c.settings(*send.settings);
    auto recorder = std::make_shared<timeline::Recorder>();
    const auto outcome = sends.send(std::move(send), /*in_scope=*/false, recorder);

    switch (c.expect) {
      case Expect::ok: {
        ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
        ASSERT_TRUE(outcome->response.has_value());
        const Response& response = *outcome->response;
        EXPECT_EQ(response.status, 200);
        // -www answers with a page about the session.
        EXPECT_NE(body_text(response).find("Ciphers"), std::string::npos);
        ASSERT_TRUE(response.tls.has_value());
        EXPECT_EQ(response.tls->protocol, std::string(c.protocol));
        EXPECT_TRUE(response.tls->cipher_suite.has_value());
        EXPECT_EQ(response.tls->server_name, "127.0.0.1");
        EXPECT_EQ(response.tls->verified, c.verified);
        EXPECT_EQ(response.tls->client_certificate_sent, c.client_certificate);
        EXPECT_FALSE(response.tls->chain.empty());
        EXPECT_TRUE(response.timing.tls.has_value());
        EXPECT_EQ(phases_of(timeline_of(response), PhaseKind::tls).size(), 1u);
        break;
      }
      case Expect::pin_mismatch: {
        ASSERT_FALSE(outcome.has_value());
        EXPECT_NE(outcome.error().get_if<api_core::error::PinMismatch>(), nullptr)
            << outcome.error().message();
        const auto attempts = phases_of(recorder->timeline(), PhaseKind::attempt);
        ASSERT_EQ(attempts.size(), 1u);
        EXPECT_TRUE(attempts[0].failed);
        EXPECT_EQ(count_fact(attempts[0], FactKey::attempt), 1u);
        break;
      }
      case Expect::fails: {
        ASSERT_FALSE(outcome.has_value());
        EXPECT_NE(outcome.error().message().find(c.failure), std::string::npos)
            << outcome.error().message();
        break;
      }
    }
  }
}

// --- Digest against apache2 --------------------------------------------------------------------

// apache2 with mod_auth_digest guarding its whole site, realm "quenlade", one user in an
// htdigest file written here. Not running when apache2 is absent or does not come up.
class DigestApache {
 public:
  static constexpr std::string_view kBinary = "/usr/sbin/apache2";
  static constexpr std::string_view kModules = "/usr/lib/apache2/modules";

  DigestApache(const TempDir& dir, std::string_view user, std::string_view password) {
    namespace fs = std::filesystem;
    fs::create_directories(dir / "www");
    loopback::write_file(dir / "www" / "index.html", "guarded");
    loopback::write_file(
        dir / "htdigest",
        fmt::format("{}:quenlade:{}\n", user,
                    auth::digest_hash(auth::DigestAlgorithm::md5,
                                      fmt::format("{}:quenlade:{}", user, password))));
    // apache2 started as root serves as nobody, who must read the site and the password file.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
      fs::permissions(entry.path(), fs::perms::others_read | fs::perms::group_read |
                                        (entry.is_directory() ? fs::perms::others_exec |
                                                                    fs::perms::group_exec
                                                              : fs::perms::none),
                      fs::perm_options::add);
    fs::permissions(dir.path(), fs::perms::others_exec | fs::perms::others_read,
                    fs::perm_options::add);
    for (int tries = 0; tries < 3 && !child_; ++tries) {
      port_ = loopback::free_port();
      const std::string d = dir.path().string();
      std::string modules;
      for (const char* m : {"mpm_event", "authn_core", "authn_file", "authz_core", "authz_user",
                            "auth_digest"})
        modules += fmt::format("LoadModule {}_module {}/mod_{}.so\n", m, kModules, m);
      loopback::write_file(dir / "httpd.conf", fmt::format(R"(ServerRoot "{0}"
ServerName 127.0.0.1
Listen 127.0.0.1:{1}
PidFile "{0}/httpd.pid"
DefaultRuntimeDir "{0}"
ErrorLog "{0}/error.log"
User nobody
Group nogroup
{2}DocumentRoot "{0}/www"
<Location />
  AuthType Digest
  AuthName "quenlade"
  AuthDigestProvider file
  AuthUserFile "{0}/htdigest"
  Require valid-user
</Location>
)", d, port_, modules));
      auto child = std::make_unique<loopback::Child>(
          std::vector<std::string>{std::string(kBinary), "-X", "-f", d + "/httpd.conf"},
          dir / "apache.log");
      if (loopback::wait_until_listening(*child, port_)) child_ = std::move(child);
    }
  }

  bool running() const { return child_ != nullptr; }
  std::string url(std::string_view path) const {
    return fmt::format("http://127.0.0.1:{}{}", port_, path);
  }

 private:
  std::unique_ptr<loopback::Child> child_;
  std::uint16_t port_ = 0;
};

TEST(HttpEndToEnd, ApacheAcceptsTheDigestAnswerToItsChallenge) {
  if (!std::filesystem::exists(DigestApache::kBinary)) GTEST_SKIP() << "apache2 is not installed";
  TempDir dir;
  DigestApache apache(dir, "alice", "s3cr\u00e9t QZW");
  ASSERT_TRUE(apache.running()) << read_file(dir / "apache.log") << read_file(dir / "error.log");
  Sends sends;
  sends.capture_wire = true;
  sends.secrets().put("env/password", "s3cr\u00e9t QZW");

  auto send_with = [&](std::string password) {
    assemble::Assembled send = stored_get(apache.url(""), "/index.html");
    send.scopes.store_mut(Scope::environment).set("password", VariableValue::Secret{"env/password"});
    send.auth = assemble::AuthState{true, auth::Auth::Digest{"alice", std::move(password), {}}};
    return sends.send(std::move(send));
  };

  const auto outcome = send_with("{{password}}");
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  ASSERT_TRUE(outcome->response.has_value());
  const Response& response = *outcome->response;
  EXPECT_EQ(response.status, 200) << read_file(dir / "error.log");
  EXPECT_EQ(body_text(response), "guarded");
  ASSERT_EQ(phases_of(timeline_of(response), PhaseKind::challenge).size(), 1u);

  // The first request went out without any Authorization; the second carried the answer.
  ASSERT_TRUE(response.wire && response.wire->request_bytes);
  const std::string& wire = *response.wire->request_bytes;
  const auto second = wire.find("GET /index.html HTTP/1.1", 1);
  ASSERT_NE(second, std::string::npos) << wire;
  EXPECT_EQ(wire.substr(0, second).find("Authorization"), std::string::npos) << wire;
  EXPECT_NE(wire.find("Authorization: Digest username=\"alice\", realm=\"quenlade\"", second),
            std::string::npos)
      << wire;
  std::vector<std::string> texts = {wire, response.wire->response_bytes.value_or("")};
  texts_of(timeline_of(response).phases, texts);
  for (const std::string& text : texts) EXPECT_EQ(text.find("QZW"), std::string::npos) << text;

  // A wrong password gets apache's refusal back as the response, after one answer.
  const auto refused = send_with("wrong");
  ASSERT_TRUE(refused.has_value()) << refused.error().message();
  ASSERT_TRUE(refused->response.has_value());
  EXPECT_EQ(refused->response->status, 401);
}

// ================================================================================================
// nginx over HTTP/2
// ================================================================================================

// nginx speaking HTTP/2 over TLS (by ALPN) and in the clear (by prior knowledge). PUT writes into
// /put/, so that an upload can be compared with what arrived and read back; /gz/ is gzipped for
// clients that accept it.
class Http2Nginx {
 public:
  Http2Nginx(const TempDir& dir, const Certificates& certs) {
    std::filesystem::create_directories(dir / "www/put");
    // The worker may run as another user, and PUT writes as that user.
    std::filesystem::permissions(dir / "www/put", std::filesystem::perms::all);
    for (int tries = 0; tries < 5 && !child_; ++tries) {
      tls_port_ = loopback::free_port();
      plain_port_ = loopback::free_port();
      const std::string conf =
          fmt::format(R"(
worker_processes 1;
error_log {dir}/error.log;
pid {dir}/nginx.pid;
events {{ worker_connections 64; }}
http {{
access_log off;
client_body_temp_path {dir}/body;
proxy_temp_path {dir}/proxy;
fastcgi_temp_path {dir}/fastcgi;
uwsgi_temp_path {dir}/uwsgi;
scgi_temp_path {dir}/scgi;
server {{
  listen 127.0.0.1:{tls} ssl http2;
  listen 127.0.0.1:{plain} http2;
  ssl_certificate {cert};
  ssl_certificate_key {key};
  root {dir}/www;
  client_max_body_size 64m;
  location /put/ {{ dav_methods PUT; }}
  location /gz/ {{ default_type text/plain; gzip on; gzip_types text/plain; gzip_min_length 1; }}
}}
}}
)",
                      fmt::arg("dir", dir.path().string()), fmt::arg("tls", tls_port_),
                      fmt::arg("plain", plain_port_), fmt::arg("cert", certs.path("server.pem")),
                      fmt::arg("key", certs.path("server.key")));
      loopback::write_file(dir / "nginx.conf", conf);
      auto child = std::make_unique<loopback::Child>(
          std::vector<std::string>{"/usr/sbin/nginx", "-p", dir.path().string(), "-c",
                                   (dir / "nginx.conf").string(), "-g", "daemon off;"},
          dir / "nginx.log");
      if (loopback::wait_until_listening(*child, tls_port_) &&
          loopback::wait_until_listening(*child, plain_port_))
        child_ = std::move(child);
    }
  }
  bool running() const { return child_ != nullptr; }
  std::uint16_t tls_port() const { return tls_port_; }
  std::uint16_t plain_port() const { return plain_port_; }

 private:
  std::unique_ptr<loopback::Child> child_;
  std::uint16_t tls_port_ = 0;
  std::uint16_t plain_port_ = 0;
};

using api_core::http::timeline::FactValue;

std::optional<FactValue> fact(const TimelinePhase& p, FactKey key) {
  for (const auto& f : p.facts)
    if (f.key == key) return f.value;
  return std::nullopt;
}

std::uint64_t millis(const api_core::time::Duration& d) {
  return d.secs * 1000 + d.nanos / 1'000'000;
}

// Several MiB each way through the 1 MiB stream window: an upload nginx writes to disk, the same
// bytes read back past the sink's in-memory limit (so spooled), and a gzipped text kept as it came.
// Over TLS, in the clear, and over TLS through tinyproxy by CONNECT.
TEST(HttpEndToEnd, Http2ToNginxCarriesLargeBodiesBothWaysAndKeepsGzipCompressed) {
  TempDir dir;
  const Certificates certs(dir);
  std::filesystem::create_directories(dir / "www/gz");
  std::string text;
  for (int i = 0; i < 2000; ++i) text += fmt::format("line {} of a text that compresses well\n", i);
  loopback::write_file(dir / "www/gz/text.txt", text);
  Http2Nginx nginx(dir, certs);
  ASSERT_TRUE(nginx.running()) << read_file(dir / "nginx.log") << read_file(dir / "error.log");
  const loopback::Tinyproxy tinyproxy(dir);

  // Three times the stream window up; past 8 MiB, the sink's in-memory limit, down.
  std::vector<std::uint8_t> upload(3 * 1024 * 1024 + 17);
  for (std::size_t i = 0; i < upload.size(); ++i)
    upload[i] = static_cast<std::uint8_t>(i * 7 % 251);
  std::string large(9 * 1024 * 1024 + 5, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 13 % 241);
  loopback::write_file(dir / "www/large.bin", large);

  struct Route {
    std::string_view name;
    std::string base;
    std::optional<std::string> proxy;
  };
  std::vector<Route> routes = {
      {"TLS by ALPN", fmt::format("https://127.0.0.1:{}", nginx.tls_port()), std::nullopt},
      {"prior knowledge", fmt::format("http://127.0.0.1:{}", nginx.plain_port()), std::nullopt},
  };
  if (tinyproxy.running()) {
    routes.push_back({"TLS through tinyproxy by CONNECT",
                      fmt::format("https://127.0.0.1:{}", nginx.tls_port()), tinyproxy.url()});
  } else {
    ADD_FAILURE() << "tinyproxy did not start: " << read_file(dir / "tinyproxy.log");
  }

  int n = 0;
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    const std::string name = fmt::format("/put/{}.bin", n++);
    Sends sends;
    sends.store(
        {"test-ca", std::string(kElsewhere), certs.pem_certificates("ca.pem"), std::nullopt});
    const auto over_h2 = [&](assemble::Assembled send) {
      send.settings->http_version = api_core::model::settings::HttpVersion::http2;
      send.settings->ca = CertificateRef{"test-ca"};
      send.settings->timeout = 60;
      if (route.proxy) send.settings->proxy = *route.proxy;
      return send;
    };

    assemble::Assembled put = over_h2(stored_get(route.base, name));
    put.request.method = api_core::http::method::Method::from("PUT");
    put.request.body = api_core::http::body::Bytes{upload};
    const auto stored = sends.send(std::move(put), false);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
    ASSERT_TRUE(stored->response.has_value());
    EXPECT_EQ(stored->response->status, 201) << read_file(dir / "error.log");
    EXPECT_TRUE(stored->response->http2);
    const std::string on_disk = read_file(dir / ("www" + name));
    EXPECT_TRUE(
        on_disk.size() == upload.size() &&
        std::equal(on_disk.begin(), on_disk.end(), upload.begin(),
                   [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
        << on_disk.size();

    const auto before = std::chrono::steady_clock::now();
    auto fetched = sends.send(over_h2(stored_get(route.base, "/large.bin")), false);
    const auto wall = std::chrono::steady_clock::now() - before;
    ASSERT_TRUE(fetched.has_value()) << fetched.error().message();
    ASSERT_TRUE(fetched->response.has_value());
    Response& response = *fetched->response;
    EXPECT_EQ(response.status, 200);
    const auto* spool = std::get_if<api_core::http::body::Spool>(&response.body);
    ASSERT_NE(spool, nullptr);
    EXPECT_EQ(spool->len, large.size());
    EXPECT_TRUE(read_file(spool->path) == large);
    const auto downloads = phases_of(timeline_of(response), PhaseKind::download);
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(fact(downloads[0], FactKey::decoded_bytes), FactValue::bytes(large.size()));
    EXPECT_EQ(fact(downloads[0], FactKey::spooled), FactValue::flag(true));
    // The response time is the exchange as it happened: more than nothing, no more than the wall
    // clock saw, and made of the marked phases.
    const std::uint64_t total = millis(response.timing.total);
    EXPECT_GT(response.timing.total.secs * 1'000'000'000 + response.timing.total.nanos, 0u);
    EXPECT_LE(total, static_cast<std::uint64_t>(
                         std::chrono::duration_cast<std::chrono::milliseconds>(wall).count()));
    ASSERT_TRUE(response.timing.transfer.has_value());
    ASSERT_TRUE(response.timing.first_byte.has_value());
    EXPECT_LE(millis(*response.timing.transfer), total);
    EXPECT_EQ(response.timing.tls.has_value(), route.base.starts_with("https"));
    response.body.discard_spool();

    // No content decoding on HTTP/2: the gzip bytes come as they were sent, with their fact.
    assemble::Assembled gz = over_h2(stored_get(route.base, "/gz/text.txt"));
    gz.request.headers.append(api_core::http::headers::HeaderName::literal("Accept-Encoding"),
                              api_core::http::headers::HeaderValue::literal_bytes("gzip"));
    const auto zipped = sends.send(std::move(gz), false);
    ASSERT_TRUE(zipped.has_value()) << zipped.error().message();
    ASSERT_TRUE(zipped->response.has_value());
    const Response& compressed = *zipped->response;
    EXPECT_EQ(compressed.status, 200);
    EXPECT_EQ(header(compressed, "content-encoding"), std::optional<std::string>("gzip"));
    const auto* raw = std::get_if<api_core::http::body::Bytes>(&compressed.body);
    ASSERT_NE(raw, nullptr);
    const std::vector<std::uint8_t>& bytes = raw->bytes;
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0x1f);
    EXPECT_EQ(bytes[1], 0x8b);
    EXPECT_LT(bytes.size(), text.size());
    const auto unzip = phases_of(timeline_of(compressed), PhaseKind::download);
    ASSERT_EQ(unzip.size(), 1u);
    EXPECT_EQ(fact(unzip[0], FactKey::decoded_bytes), FactValue::bytes(bytes.size()));
    EXPECT_EQ(fact(unzip[0], FactKey::encoding), FactValue::text("gzip"));
  }
}

}  // namespace
}  // namespace api_engine
