// Reading the PEM texts users store (certificates and private keys), checking that a key belongs
// to its certificate, the facts the certificate list shows, and the PEM written back.

#include <fmt/format.h>

#include <string>
#include <vector>

#include "api_engine/transport/certificates.hpp"
#include "tls_openssl.hpp"

namespace api_engine::transport::certificates {
namespace {

using api_core::error::Invalid;

std::optional<PrivateKeyKind> key_kind(std::string_view label) {
  if (label == "PRIVATE KEY") return PrivateKeyKind::pkcs8;
  if (label == "RSA PRIVATE KEY") return PrivateKeyKind::pkcs1_rsa;
  if (label == "EC PRIVATE KEY") return PrivateKeyKind::sec1_ec;
  return std::nullopt;
}

// The older key format encrypts under the same label and says so in a header
// ("Proc-Type: 4,ENCRYPTED"); its body is no key until decrypted.
bool is_encrypted(const detail::PemSection& section) {
  return section.headers.find("ENCRYPTED") != std::string_view::npos;
}

}  // namespace

std::expected<std::vector<DerCertificate>, api_core::error::Error> parse_certificates(
    std::string_view pem) {
  std::vector<DerCertificate> found;
  const auto walked = detail::walk_pem(pem, [&](const detail::PemSection& section) {
    if (section.label == "CERTIFICATE") {
      found.push_back(DerCertificate::owned({section.data.begin(), section.data.end()}));
    }
    return detail::Visit::next;
  });
  if (!walked) {
    return std::unexpected(
        Invalid{"certificate", fmt::format("the PEM could not be read: {}", walked.error())});
  }
  if (found.empty()) {
    return std::unexpected(Invalid{"certificate", "the file holds no PEM certificate"});
  }
  return found;
}

std::expected<PrivateKey, api_core::error::Error> parse_private_key(std::string_view pem) {
  std::optional<PrivateKey> found;
  const auto walked = detail::walk_pem(pem, [&](const detail::PemSection& section) {
    const auto kind = key_kind(section.label);
    if (!kind || is_encrypted(section)) return detail::Visit::next;
    found.emplace(*kind, std::vector<std::uint8_t>(section.data.begin(), section.data.end()));
    return detail::Visit::stop;
  });
  if (found) return std::move(*found);
  const std::string reason = walked ? "the text holds no key section" : walked.error();
  return std::unexpected(
      Invalid{"key", fmt::format("no unencrypted private key could be read: {}", reason)});
}

std::expected<void, api_core::error::Error> check_identity(std::span<const DerCertificate> chain,
                                                           const PrivateKey& key) {
  // The same installation a connection makes, on a context that trusts nothing and is never
  // used, so that a stored identity is one the handshake will take.
  const detail::SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  std::expected<void, std::string> installed =
      ctx ? detail::install_identity(ctx.get(), ClientIdentity{{chain.begin(), chain.end()}, key})
          : std::unexpected(detail::take_error_reason("no TLS context could be made"));
  if (!installed) {
    return std::unexpected(
        Invalid{"key", fmt::format("the key does not fit the certificate: {}", installed.error())});
  }
  return {};
}

std::expected<Facts, api_core::error::Error> facts(const DerCertificate& certificate) {
  const auto not_x509 = [](std::string_view reason) {
    return std::unexpected(
        Invalid{"certificate", fmt::format("it is not an X.509 certificate: {}", reason)});
  };
  const auto cert = detail::parse_x509(certificate.bytes());
  if (!cert) return not_x509(cert.error());
  const auto expires = detail::time_of(X509_get0_notAfter(cert->get()));
  if (!expires) return not_x509("its validity period cannot be read");
  return Facts{detail::name_text(X509_get_subject_name(cert->get())), *expires};
}

std::string to_pem(std::span<const DerCertificate> certificates) {
  std::string out;
  std::string base64;
  for (const auto& certificate : certificates) {
    const auto der = certificate.bytes();
    base64.assign(4 * ((der.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), der.data(),
                                        static_cast<int>(der.size()));
    base64.resize(written > 0 ? static_cast<std::size_t>(written) : 0);

    out += "-----BEGIN CERTIFICATE-----\n";
    for (std::size_t at = 0; at < base64.size(); at += 64) {
      out.append(base64, at, 64);
      out += '\n';
    }
    out += "-----END CERTIFICATE-----\n";
  }
  return out;
}

}  // namespace api_engine::transport::certificates
