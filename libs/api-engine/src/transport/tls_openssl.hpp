#pragma once
// The OpenSSL helpers that the certificate readers, the TLS configuration and the TLS stream
// share: owning pointers, the error queue turned into a reason text, PEM sections, certificate
// and key decoding, the display form of names and dates, and installing a client identity.
//
// Reason texts come from the library's error queue by reason only, never with the "data" the
// library may attach, so no text built here can carry key material.

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api_core/time.hpp"
#include "api_engine/transport/certificates.hpp"

namespace api_engine::transport::detail {

template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};

using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using X509StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX_free>>;

// The reason of the oldest error in this thread's queue (the cause; later entries only add
// context), or `fallback` when the queue is empty. Empties the queue either way.
std::string take_error_reason(std::string_view fallback);

// One PEM section as the walker hands it over. `data` is wiped once the visitor returns.
struct PemSection {
  std::string_view label;
  // Headers such as "Proc-Type: 4,ENCRYPTED" in front of the Base64 lines; empty for most.
  std::string_view headers;
  std::span<const std::uint8_t> data;
};

enum class Visit : std::uint8_t { next, stop };

// Hands the sections of `pem` to `visit` in order until it says stop or the text ends. Text
// around sections is skipped. A malformed section ends the walk with the reader's reason;
// sections before it have been visited.
std::expected<void, std::string> walk_pem(std::string_view pem,
                                          const std::function<Visit(const PemSection&)>& visit);

// The certificate when the bytes are one whole DER certificate; the reason otherwise.
std::expected<X509Ptr, std::string> parse_x509(std::span<const std::uint8_t> der);

// The key as its kind says it is encoded; the reason of the failure otherwise.
std::expected<EvpPkeyPtr, std::string> load_private_key(const PrivateKey& key);

// Makes `identity` the client certificate of `ctx`: the leaf, the rest of the chain, the key;
// the library's reason when it refuses one of them (a key that is not the leaf's among them).
std::expected<void, std::string> install_identity(SSL_CTX* ctx, const ClientIdentity& identity);

// A distinguished name most significant part first, "C=NL, O=Example, CN=api".
std::string name_text(const X509_NAME* name);

// A certificate time at UTC; none when the library cannot read it.
std::optional<api_core::time::OffsetDateTime> time_of(const ASN1_TIME* time);

// One suite this client offers: its name in the library and the name shown for it.
struct CipherSuite {
  std::string_view library_name;
  std::string_view name;
  bool tls13;
};

// The suites offered, in order of preference, of one protocol generation as the library's
// colon-separated list. Only the suites of the table are offered, so every suite a server can
// choose has a name there.
std::string cipher_list(bool tls13);

// The name shown for a negotiated suite: the table's, or "unknown" for a suite it lacks.
std::string cipher_suite_name(const SSL_CIPHER* cipher);

}  // namespace api_engine::transport::detail
