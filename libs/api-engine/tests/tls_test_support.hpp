#pragma once
// Certificates made at test time and a small TLS server on loopback, for the tests of the
// certificate readers, the TLS configuration and the handshake. Nothing here is committed key
// material: every key is generated when the test binary first asks for one, and the PEM files
// live in a temporary directory removed when the binary exits.

#include <openssl/prov_ssl.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api_engine/transport/certificates.hpp"

namespace api_engine::test_tls {

// One generated certificate with its key, in every form the tests feed to the readers.
struct Issued {
  std::vector<std::uint8_t> der;
  std::string cert_pem;
  // The key as PKCS#8 ("PRIVATE KEY") and in its type's own format ("RSA PRIVATE KEY" or "EC
  // PRIVATE KEY").
  std::vector<std::uint8_t> pkcs8_der;
  std::string pkcs8_pem;
  std::vector<std::uint8_t> traditional_der;
  std::string traditional_pem;
  // The key encrypted under a passphrase, as PKCS#8 and in the older format with headers.
  std::string encrypted_pkcs8_pem;
  std::string encrypted_traditional_pem;
  bool rsa = false;
  // SHA-256 of the SubjectPublicKeyInfo, 64 lower-case hex digits: what a pin for it says.
  std::string spki_sha256;
  std::filesystem::path cert_file;
  std::filesystem::path key_file;

  transport::DerCertificate certificate() const;
  transport::PrivateKey key() const;  // PKCS#8
  transport::ClientIdentity identity() const;
};

// The test authority and what it issued. Subjects are "C=NL, O=Quenlade Tests, CN={name}".
struct Pki {
  Issued ca;            // self-signed authority (EC P-256)
  Issued intermediate;  // issued by `ca`, issues `chained`
  Issued server;        // RSA 2048, for localhost, 127.0.0.1 and ::1, valid now
  Issued expired;       // EC, same names, validity ended yesterday
  Issued stray;         // self-signed and expired, for localhost: only a pin can make it pass
  Issued chained;       // EC leaf under `intermediate`, for localhost and 127.0.0.1
  Issued client;        // EC, for client authentication, valid until 2099-12-31T23:59:59Z
  Issued other_client;  // a second client identity
  Issued far_future;    // valid until 9999-12-31T23:59:59Z
  std::filesystem::path dir;

  // Made once per test binary.
  static const Pki& shared();
};

struct ServerSettings {
  const Issued* certificate = nullptr;
  // Sent after the leaf.
  std::vector<const Issued*> chain;
  int min_version = TLS1_2_VERSION;
  int max_version = TLS1_3_VERSION;
  // Refuse a client without a certificate issued by the test authority.
  bool require_client_certificate = false;
  // Protocols the server accepts, in its order of preference; none answers no ALPN at all.
  std::vector<std::string> alpn;
  // The library's suite lists; empty keeps its defaults.
  std::string cipher_list;
  std::string ciphersuites;
};

// What the server saw of one connection's handshake.
struct Seen {
  bool handshake_ok = false;
  std::string error;
  std::optional<std::string> server_name;
  std::optional<std::string> client_common_name;
  std::optional<std::string> alpn;
};

// A TLS server on 127.0.0.1 at a port of the system's choosing, on its own thread. Each
// connection is handshaken, then every byte read is written back until the client closes.
class TlsServer {
 public:
  explicit TlsServer(ServerSettings settings);
  ~TlsServer();  // stops at once, whatever is pending
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  std::uint16_t port() const;
  // The next connection's handshake as the server saw it; none when none ended within 10 s.
  std::optional<Seen> next_seen();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace api_engine::test_tls
