// The trust store, pins, the policy verifier and the client configuration of one connection.

#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <fmt/format.h>

#include <array>
#include <deque>
#include <mutex>
#include <optional>

#include "api_core/limits.hpp"
#include "api_core/protocol/transcript.hpp"
#include "api_engine/transport/tls.hpp"
#include "tls_openssl.hpp"

namespace api_engine::transport::tls {
namespace {

using api_core::error::Tls;

// Where the distribution keeps the certificates it trusts, as one PEM bundle.
constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";
// Far above any real bundle (a few hundred kilobytes); only guards against reading a wrong file
// whole.
constexpr std::uint64_t kSystemBundleCap = 64ull << 20;

struct SystemTrust {
  std::vector<DerCertificate> der;
  // The same certificates decoded once, so that each connection's store only takes references.
  std::vector<detail::X509Ptr> decoded;
};

SystemTrust read_system_trust() {
  SystemTrust trust;
  const auto bytes = api_core::limits::read_capped(kSystemBundle, kSystemBundleCap);
  if (!bytes) return trust;
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // A section that cannot be read ends the walk and keeps what came before it: a damaged bundle
  // should cost the certificates after the damage, not all of them.
  (void)detail::walk_pem(text, [&](const detail::PemSection& section) {
    if (section.label != "CERTIFICATE") return detail::Visit::next;
    auto decoded = detail::parse_x509(section.data);
    if (!decoded) return detail::Visit::next;
    trust.der.push_back(DerCertificate::owned({section.data.begin(), section.data.end()}));
    trust.decoded.push_back(std::move(*decoded));
    return detail::Visit::next;
  });
  ERR_clear_error();
  return trust;
}

const SystemTrust& system_trust() {
  // A function-local static is initialised once even when first users race: they wait for the
  // single reading and then share it read-only.
  static const SystemTrust trust = read_system_trust();
  return trust;
}

// SHA-256 of the certificate's SubjectPublicKeyInfo as 64 lower-case hex digits; none when the
// key cannot be encoded.
std::optional<std::string> spki_digest(X509* cert) {
  unsigned char* spki = nullptr;
  const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &spki);
  if (length <= 0) {
    ERR_clear_error();
    return std::nullopt;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  const int ok = EVP_Digest(spki, static_cast<std::size_t>(length), digest, &digest_length,
                            EVP_sha256(), nullptr);
  OPENSSL_free(spki);
  if (ok != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  return api_core::protocol::hex_bytes::encode(
      std::span<const std::uint8_t>(digest, digest_length));
}

constexpr std::array<std::string_view, 10> kVerifySchemes{
    "ecdsa_secp384r1_sha384", "ecdsa_secp256r1_sha256",
    "ecdsa_secp521r1_sha512", "ed25519",
    "rsa_pss_rsae_sha512",    "rsa_pss_rsae_sha384",
    "rsa_pss_rsae_sha256",    "rsa_pkcs1_sha512",
    "rsa_pkcs1_sha384",       "rsa_pkcs1_sha256",
};

// Called by the library in place of its own chain verification when a policy is installed.
// Returning 0 ends the handshake with a certificate alert; the error recorded in the store
// context becomes the connection's verify result, which is how the handshake tells a pin
// mismatch from every other refusal.
int verify_with_policy(X509_STORE_CTX* store_ctx, void* arg) {
  const auto* policy = static_cast<const PolicyVerifier*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(store_ctx);
  unsigned char* der = nullptr;
  const int length = leaf ? i2d_X509(leaf, &der) : -1;
  if (length <= 0) {
    X509_STORE_CTX_set_error(store_ctx, X509_V_ERR_UNSPECIFIED);
    return 0;
  }
  const auto verdict = policy->verify_server_cert(
      std::span<const std::uint8_t>(der, static_cast<std::size_t>(length)),
      [&] { return X509_verify_cert(store_ctx) == 1; });
  OPENSSL_free(der);
  switch (verdict) {
    case PolicyVerifier::Verdict::accepted:
      return 1;
    case PolicyVerifier::Verdict::pin_mismatch:
      X509_STORE_CTX_set_error(store_ctx, X509_V_ERR_APPLICATION_VERIFICATION);
      return 0;
    case PolicyVerifier::Verdict::refused:
      break;
  }
  return 0;
}

}  // namespace

std::span<const DerCertificate> system_certificates() {
  return system_trust().der;
}

// --- trust store ---------------------------------------------------------------------------------

struct TrustStore::Impl {
  detail::X509StorePtr store;
};

TrustStore::TrustStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TrustStore::TrustStore(TrustStore&&) noexcept = default;
TrustStore& TrustStore::operator=(TrustStore&&) noexcept = default;
TrustStore::~TrustStore() = default;

std::size_t TrustStore::size() const {
  const auto* objects = X509_STORE_get0_objects(impl_->store.get());
  return objects ? static_cast<std::size_t>(sk_X509_OBJECT_num(objects)) : 0;
}

x509_store_st* TrustStore::native_handle() const {
  return impl_->store.get();
}

std::expected<TrustStore, api_core::error::Error> root_store(
    std::span<const DerCertificate> extra) {
  const auto rejected = [](std::string_view reason) {
    return std::unexpected(
        Tls{fmt::format("a supplied root certificate was rejected: {}", reason)});
  };
  ERR_clear_error();
  auto impl = std::make_unique<TrustStore::Impl>();
  if (extra.empty()) {
    // Without extra anchors every connection trusts the same set: one store, built once and
    // shared (the library locks it while chains are checked), instead of copying the system
    // bundle into a new store for each handshake.
    static X509_STORE* const shared = [] {
      X509_STORE* store = X509_STORE_new();
      if (store) {
        for (const auto& cert : system_trust().decoded)
          if (X509_STORE_add_cert(store, cert.get()) != 1) ERR_clear_error();
      }
      return store;
    }();
    if (shared && X509_STORE_up_ref(shared) == 1) {
      impl->store.reset(shared);
      return TrustStore(std::move(impl));
    }
    ERR_clear_error();
  }
  impl->store.reset(X509_STORE_new());
  if (!impl->store) return rejected(detail::take_error_reason("no store could be made"));

  for (const auto& cert : system_trust().decoded) {
    if (X509_STORE_add_cert(impl->store.get(), cert.get()) != 1) ERR_clear_error();
  }
  for (const auto& cert : extra) {
    const auto decoded = detail::parse_x509(cert.bytes());
    if (!decoded) return rejected(decoded.error());
    if (X509_STORE_add_cert(impl->store.get(), decoded->get()) != 1) {
      return rejected(detail::take_error_reason("the store refused it"));
    }
  }
  return TrustStore(std::move(impl));
}

// --- pins ----------------------------------------------------------------------------------------

bool pin_matches(std::span<const std::uint8_t> certificate, std::span<const std::string> pins) {
  if (pins.empty()) return true;
  const auto cert = detail::parse_x509(certificate);
  if (!cert) return false;
  const auto digest = spki_digest(cert->get());
  if (!digest) return false;
  for (const auto& pin : pins) {
    if (api_core::text::equals_ignoring_ascii_case(pin, *digest)) return true;
  }
  return false;
}

PolicyVerifier::PolicyVerifier(std::span<const std::string> pins, bool accept_invalid)
    : accept_invalid_(accept_invalid) {
  pins_.reserve(pins.size());
  for (const auto& pin : pins) pins_.push_back(api_core::text::ascii_lower(pin));
}

std::span<const std::string_view> PolicyVerifier::supported_verify_schemes() {
  return kVerifySchemes;
}

// --- client configuration ------------------------------------------------------------------------

struct ClientConfig::Impl {
  // Declared before the context, so that it outlives the context that points at it.
  std::optional<PolicyVerifier> policy;
  detail::SslCtxPtr ctx;
  std::vector<std::string> alpn;
  bool client_certificate = false;
};

ClientConfig::ClientConfig(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ClientConfig::~ClientConfig() = default;

std::span<const std::string> ClientConfig::alpn() const {
  return impl_->alpn;
}
bool ClientConfig::verifies_chain() const {
  return !impl_->policy;
}
bool ClientConfig::offers_client_certificate() const {
  return impl_->client_certificate;
}
const PolicyVerifier* ClientConfig::policy() const {
  return impl_->policy ? &*impl_->policy : nullptr;
}
ssl_ctx_st* ClientConfig::native_handle() const {
  return impl_->ctx.get();
}

std::expected<std::shared_ptr<const ClientConfig>, api_core::error::Error> build_client_config(
    const TlsOptions& options) {
  auto store = root_store(options.ca);
  if (!store) return std::unexpected(std::move(store.error()));

  ERR_clear_error();
  auto impl = std::make_unique<ClientConfig::Impl>();
  impl->ctx.reset(SSL_CTX_new(TLS_client_method()));
  SSL_CTX* ctx = impl->ctx.get();
  // Only the library itself can fail to take these constant settings, never the options.
  const auto broken = [] {
    return std::unexpected(Tls{fmt::format("the TLS library could not be set up: {}",
                                           detail::take_error_reason("no TLS context"))});
  };
  if (!ctx) return broken();

  const std::string suites13 = detail::cipher_list(true);
  const std::string suites12 = detail::cipher_list(false);
  std::string schemes;
  for (const auto scheme : kVerifySchemes) {
    if (!schemes.empty()) schemes += ':';
    schemes += scheme;
  }
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_ciphersuites(ctx, suites13.c_str()) != 1 ||
      SSL_CTX_set_cipher_list(ctx, suites12.c_str()) != 1 ||
      SSL_CTX_set1_sigalgs_list(ctx, schemes.c_str()) != 1) {
    return broken();
  }
  // Renegotiation would let a server swap certificates after they were checked.
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);

  SSL_CTX_set1_cert_store(ctx, store->native_handle());
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
  // Every certificate in the store is an anchor, as users expect of a CA they add, even one
  // that is not self-signed. Names are checked against the subject alternative names only, and a
  // wildcard stands for one whole label.
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
  X509_VERIFY_PARAM_set_hostflags(
      param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);

  if (options.client) {
    const auto installed = detail::install_identity(ctx, *options.client);
    if (!installed) {
      return std::unexpected(
          Tls{fmt::format("the client certificate was rejected: {}", installed.error())});
    }
    impl->client_certificate = true;
  }

  impl->alpn = {"http/1.1"};
  static constexpr unsigned char kHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  if (SSL_CTX_set_alpn_protos(ctx, kHttp11, sizeof kHttp11) != 0) return broken();

  if (options.accept_invalid || !options.pins.empty()) {
    impl->policy.emplace(options.pins, options.accept_invalid);
    SSL_CTX_set_cert_verify_callback(ctx, verify_with_policy, &*impl->policy);
  }
  return std::shared_ptr<const ClientConfig>(new ClientConfig(std::move(impl)));
}

std::expected<std::shared_ptr<const ClientConfig>, api_core::error::Error> client_config_for(
    const TlsOptions& options) {
  // A configuration is immutable once built and the library lets many connections use one
  // context at once. The options are compared whole, keys and pins included.
  constexpr std::size_t kKept = 8;
  static std::mutex mutex;
  static std::deque<std::pair<TlsOptions, std::shared_ptr<const ClientConfig>>> kept;
  {
    std::lock_guard lock(mutex);
    for (const auto& [key, config] : kept)
      if (key == options) return config;
  }
  auto built = build_client_config(options);
  if (!built) return built;
  std::lock_guard lock(mutex);
  kept.emplace_front(options, *built);
  if (kept.size() > kKept) kept.pop_back();
  return built;
}

}  // namespace api_engine::transport::tls
