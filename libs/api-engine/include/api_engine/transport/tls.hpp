#pragma once
// The TLS policy of one connection turned into the TLS library's client configuration: which
// anchors are trusted, which public keys are pinned, whether a certificate that fails
// verification is accepted, which client certificate is offered, which protocols and suites are
// spoken. The connect code takes the options for its host (`TlsOptions::for_host`), builds a
// configuration here and runs the handshake of tls/stream.hpp with it.
//
// Configurations are built afresh for every connection and are immutable once built, so one may
// be used from any thread. The only long-lived state is the system's trusted certificates, read
// once per process. The TLS library itself stays behind this header: its types appear only as
// forward declarations.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api_core/error.hpp"
#include "api_engine/transport/certificates.hpp"
#include "api_engine/transport/options.hpp"

struct ssl_ctx_st;
struct x509_store_st;

namespace api_engine::transport::tls {

// The certificates this system trusts for TLS, read on first use and kept for the life of the
// process: on this platform the distribution's bundle of trusted certificates
// (/etc/ssl/certs/ca-certificates.crt). A bundle that cannot be read gives no certificates; a
// section of it that cannot be read ends the list there. A change to the bundle takes effect at
// the next start.
std::span<const DerCertificate> system_certificates();

// The anchors one connection trusts: the system's certificates, then the request's extra ones.
class TrustStore {
 public:
  TrustStore(TrustStore&&) noexcept;
  TrustStore& operator=(TrustStore&&) noexcept;
  ~TrustStore();

  // The number of distinct certificates held.
  std::size_t size() const;
  // The library's store, still owned by this object.
  x509_store_st* native_handle() const;

 private:
  struct Impl;
  explicit TrustStore(std::unique_ptr<Impl> impl);
  friend std::expected<TrustStore, api_core::error::Error> root_store(
      std::span<const DerCertificate> extra);

  std::unique_ptr<Impl> impl_;
};

// A system certificate the store will not take is skipped silently; the first extra certificate
// it refuses fails the call with "a supplied root certificate was rejected: {}".
std::expected<TrustStore, api_core::error::Error> root_store(std::span<const DerCertificate> extra);

// True when there are no pins, or when the SHA-256 of the certificate's SubjectPublicKeyInfo,
// as 64 hexadecimal digits, equals one of them ignoring ASCII case. Only the certificate given is
// hashed (never its issuers), and a certificate that is not X.509 matches nothing.
bool pin_matches(std::span<const std::uint8_t> certificate, std::span<const std::string> pins);

// The server-certificate policy a configuration carries whenever pins are set or invalid
// certificates are accepted. With pins the end-entity key decides alone: chain, name and dates
// are not looked at, and accepting invalid certificates never waives a pin. Without pins the
// standard verification runs and its refusal is waived. The signature of the handshake is
// checked in every case: a server that does not hold the certificate's key never passes.
class PolicyVerifier {
 public:
  enum class Verdict : std::uint8_t { accepted, refused, pin_mismatch };

  // The pins are kept with ASCII letters lower-cased.
  PolicyVerifier(std::span<const std::string> pins, bool accept_invalid);

  std::span<const std::string> pins() const { return pins_; }
  bool accept_invalid() const { return accept_invalid_; }

  // `inner` runs the standard verification of the chain and the name and says whether it
  // passed; it is called only when there are no pins.
  template <typename Inner>
  Verdict verify_server_cert(std::span<const std::uint8_t> end_entity, Inner&& inner) const {
    if (!pins_.empty()) {
      return pin_matches(end_entity, pins_) ? Verdict::accepted : Verdict::pin_mismatch;
    }
    return inner() || accept_invalid_ ? Verdict::accepted : Verdict::refused;
  }

  // The signature schemes the handshake accepts from servers, in order of preference, by their
  // TLS names ("ecdsa_secp256r1_sha256", ...). The same list is offered with or without this
  // verifier.
  static std::span<const std::string_view> supported_verify_schemes();

 private:
  std::vector<std::string> pins_;
  bool accept_invalid_ = false;
};

// A client configuration for one host: TLS 1.3 and 1.2 only, the trust store, the client
// identity when one is offered, the policy verifier when the options call for one, and the
// ALPN list "http/1.1" (the handshake may be given another).
class ClientConfig {
 public:
  ClientConfig(const ClientConfig&) = delete;
  ClientConfig& operator=(const ClientConfig&) = delete;
  ~ClientConfig();

  std::span<const std::string> alpn() const;
  // True when the server's chain and name are checked against the trust store, that is when
  // the options neither pin keys nor accept invalid certificates.
  bool verifies_chain() const;
  // True when a client certificate is offered.
  bool offers_client_certificate() const;
  // The installed policy, or null when the standard verification applies unchanged.
  const PolicyVerifier* policy() const;

  // The library's context, still owned by this object; connections take their own reference.
  ssl_ctx_st* native_handle() const;

 private:
  struct Impl;
  explicit ClientConfig(std::unique_ptr<Impl> impl);
  friend std::expected<std::shared_ptr<const ClientConfig>, api_core::error::Error>
  build_client_config(const TlsOptions& options);

  std::unique_ptr<Impl> impl_;
};

// Builds a new configuration from options already narrowed to one host (`for_host`); nothing is
// cached. Fails with the TLS failures "a supplied root certificate was rejected: {}" and "the
// client certificate was rejected: {}".
std::expected<std::shared_ptr<const ClientConfig>, api_core::error::Error> build_client_config(
    const TlsOptions& options);

// The configuration for these options, shared with earlier connections that had equal options
// (the few most recent are kept), so that a new connection does not build a TLS context again.
std::expected<std::shared_ptr<const ClientConfig>, api_core::error::Error> client_config_for(
    const TlsOptions& options);

}  // namespace api_engine::transport::tls
