#pragma once
// The certificate material a connection may carry: DER certificates, private keys, client
// identities (a chain with its key), and the entries of the certificate store that bind them to
// hosts.
//
// Every type here is an immutable value that is cheap to copy: TLS options are cloned for each
// send and each hop, so certificate bytes and keys are shared, never copied. A private key's
// bytes are wiped when the last holder lets go of them and never appear in any text.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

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

}  // namespace api_engine::transport::certificates
