#pragma once
// The certificate material a connection may carry: DER certificates, private keys, client
// identities (a chain with its key), and the entries of the certificate store that bind them to
// hosts.
//
// Every type here is an immutable value that is cheap to copy: TLS options are cloned for each
// send and each hop, so certificate bytes and keys are shared, never copied. A private key's
// bytes are wiped when the last holder lets go of them and never appear in any text.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api_core/error.hpp"
#include "api_core/time.hpp"

namespace api_engine::transport {

// One certificate in DER. Either borrowed from data of static storage (the built-in trust
// anchors, compiled into the program) or owning its bytes; both read the same.
class DerCertificate {
 public:
  // The bytes must outlive every copy: give only data of static storage.
  static DerCertificate borrowed(std::span<const std::uint8_t> static_der);
  static DerCertificate owned(std::vector<std::uint8_t> der);

  std::span<const std::uint8_t> bytes() const;
  bool is_borrowed() const { return std::holds_alternative<Borrowed>(der_); }

  // By content: a borrowed and an owned certificate with the same bytes are equal.
  friend bool operator==(const DerCertificate& a, const DerCertificate& b);

 private:
  using Borrowed = std::span<const std::uint8_t>;
  using Owned = std::shared_ptr<const std::vector<std::uint8_t>>;
  explicit DerCertificate(std::variant<Borrowed, Owned> der) : der_(std::move(der)) {}

  std::variant<Borrowed, Owned> der_;
};

// The encodings a stored private key may have (their PEM labels: "PRIVATE KEY", "RSA PRIVATE
// KEY", "EC PRIVATE KEY").
enum class PrivateKeyKind : std::uint8_t { pkcs8, pkcs1_rsa, sec1_ec };

// One DER private key, shared by every copy. Constructing does not check that the bytes are a key
// of the kind given; the certificate checks of the store do that before a key is kept.
class PrivateKey {
 public:
  PrivateKey(PrivateKeyKind kind, std::vector<std::uint8_t> der);

  PrivateKeyKind kind() const { return material_->kind; }
  std::span<const std::uint8_t> der() const { return material_->der; }

  // True when both hold the very same key material (not merely equal bytes).
  bool shares_with(const PrivateKey& other) const { return material_ == other.material_; }

  // By kind and content.
  friend bool operator==(const PrivateKey& a, const PrivateKey& b);

 private:
  struct Material {
    Material(PrivateKeyKind k, std::vector<std::uint8_t> d) : kind(k), der(std::move(d)) {}
    Material(const Material&) = delete;
    Material& operator=(const Material&) = delete;
    ~Material();

    PrivateKeyKind kind;
    std::vector<std::uint8_t> der;
  };
  std::shared_ptr<const Material> material_;
};

// A client certificate as offered in a handshake: the chain, leaf first, and the leaf's key.
struct ClientIdentity {
  std::vector<DerCertificate> chain;
  PrivateKey key;
  friend bool operator==(const ClientIdentity&, const ClientIdentity&) = default;
};

}  // namespace api_engine::transport

namespace api_engine::transport::certificates {

// One entry of the certificate store: a stored certificate (named by `id`) bound to a host
// pattern, contributing CA certificates, a client identity, or both.
struct HostCertificate {
  std::string id;
  std::string host;
  std::vector<DerCertificate> ca;
  std::optional<ClientIdentity> client;
  friend bool operator==(const HostCertificate&, const HostCertificate&) = default;
};

// --- reading and checking what users store -------------------------------------------------------
//
// The certificate commands run these when a certificate is stored (pattern, certificates, key,
// identity, facts, then the PEM that is kept); the send path reads the kept PEM again with
// `parse_certificates` and `parse_private_key`. All are synchronous and pure. Failures are the
// invalid-value error with the subject "certificate" or "key"; no failure text ever holds key
// material, only the reason the reader or the TLS library gives.

// Every "CERTIFICATE" section of PEM text, decoded, in file order; sections of other labels
// (keys among them) are skipped. Line feeds and carriage-return line feeds read alike. A
// malformed section fails the whole text, and so does a text without any certificate.
std::expected<std::vector<DerCertificate>, api_core::error::Error> parse_certificates(
    std::string_view pem);

// The first unencrypted private key of PEM text: a "PRIVATE KEY", "RSA PRIVATE KEY" or "EC
// PRIVATE KEY" section. Encrypted keys (an "ENCRYPTED PRIVATE KEY" section, or a key section with
// encryption headers) are skipped like any other label, so a text holding only those fails. The
// key's bytes are not checked here: `check_identity` does that.
std::expected<PrivateKey, api_core::error::Error> parse_private_key(std::string_view pem);

// Succeeds when the chain (leaf first) and the key can be offered together in a handshake: the
// key parses as its kind and belongs to the leaf.
std::expected<void, api_core::error::Error> check_identity(std::span<const DerCertificate> chain,
                                                           const PrivateKey& key);

// What the certificate list shows of one certificate.
struct Facts {
  // The subject's distinguished name, most significant part first ("C=NL, O=Example, CN=api").
  std::string subject;
  // The end of the validity period.
  api_core::time::OffsetDateTime expires;
  friend bool operator==(const Facts&, const Facts&) = default;
};
std::expected<Facts, api_core::error::Error> facts(const DerCertificate& certificate);

// The certificates as PEM: each between its marker lines, Base64 with padding in lines of 64
// characters, every line ended by a line feed alone. Empty for an empty list.
std::string to_pem(std::span<const DerCertificate> certificates);

// --- host patterns -------------------------------------------------------------------------------
//
// A stored certificate is bound to hosts by a pattern: name, name:port, *.name, *.name:port,
// [IPv6], [IPv6]:port, a bare IPv6 address, or an IPv4 address with or without a port. A wildcard
// stands for one or more whole labels in front of the name.

// False for a pattern no host could be meant by: an empty name, white space, any of / * ? # @ [ ]
// in the name (apart from a leading "*."), or a colon in a name that is no IPv6 address.
bool host_pattern_is_valid(std::string_view pattern);

// True when `host` (brackets around it ignored) on `port` is one the pattern names: the names
// equal ignoring ASCII case, or the host ends in ".{name}" for a pattern "*.{name}"; a port in
// the pattern must equal `port`.
bool host_matches(std::string_view pattern, std::string_view host, std::uint16_t port);

}  // namespace api_engine::transport::certificates
