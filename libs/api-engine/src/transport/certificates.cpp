/*
 * Holds certificate and private key DER, certificates either viewed in place or kept in a shared
 * immutable buffer, and compares both by content.
 */
#include "api_engine/transport/certificates.hpp"

#include <algorithm>

#include <openssl/crypto.h>

namespace api_engine::transport {

// Nothing is copied here, so the bytes must outlive the certificate and any span taken from it.
DerCertificate DerCertificate::borrowed(std::span<const std::uint8_t> static_der) {
  return DerCertificate(static_der);
}

DerCertificate DerCertificate::owned(std::vector<std::uint8_t> der) {
  return DerCertificate(std::make_shared<const std::vector<std::uint8_t>>(std::move(der)));
}

std::span<const std::uint8_t> DerCertificate::bytes() const {
  if (const auto* borrowed = std::get_if<Borrowed>(&der_)) return *borrowed;
  return *std::get<Owned>(der_);
}

bool operator==(const DerCertificate& a, const DerCertificate& b) {
  return std::ranges::equal(a.bytes(), b.bytes());
}

PrivateKey::PrivateKey(PrivateKeyKind kind, std::vector<std::uint8_t> der)
    : material_(std::make_shared<const Material>(kind, std::move(der))) {}

// A key's bytes are not left behind in freed memory for a later allocation to expose.
PrivateKey::Material::~Material() {
  // A plain memset just before the free could be optimised away; OPENSSL_cleanse is not.
  if (!der.empty()) OPENSSL_cleanse(der.data(), der.size());
}

bool operator==(const PrivateKey& a, const PrivateKey& b) {
  // Equal bytes under different kinds are still different keys.
  return a.shares_with(b) || (a.kind() == b.kind() && std::ranges::equal(a.der(), b.der()));
}

}  // namespace api_engine::transport
