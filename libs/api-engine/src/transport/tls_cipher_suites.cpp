// The one table of cipher suites: what the client offers, and the standard names that the
// connection's facts show for them in place of the library's own names.

#include <array>

#include "tls_openssl.hpp"

namespace api_engine::transport::detail {
namespace {

// AEAD suites with forward secrecy only; TLS 1.3 first, as the library offers those apart.
constexpr std::array<CipherSuite, 9> kSuites{{
    {"TLS_AES_256_GCM_SHA384", "TLS13_AES_256_GCM_SHA384", true},
    {"TLS_AES_128_GCM_SHA256", "TLS13_AES_128_GCM_SHA256", true},
    {"TLS_CHACHA20_POLY1305_SHA256", "TLS13_CHACHA20_POLY1305_SHA256", true},
    {"ECDHE-ECDSA-AES256-GCM-SHA384", "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", false},
    {"ECDHE-ECDSA-AES128-GCM-SHA256", "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", false},
    {"ECDHE-ECDSA-CHACHA20-POLY1305", "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", false},
    {"ECDHE-RSA-AES256-GCM-SHA384", "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", false},
    {"ECDHE-RSA-AES128-GCM-SHA256", "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", false},
    {"ECDHE-RSA-CHACHA20-POLY1305", "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", false},
}};

}  // namespace

std::string cipher_list(bool tls13) {
  std::string list;
  for (const auto& suite : kSuites) {
    if (suite.tls13 != tls13) continue;
    if (!list.empty()) list += ':';
    list += suite.library_name;
  }
  return list;
}

std::string cipher_suite_name(const SSL_CIPHER* cipher) {
  if (const char* library_name = cipher ? SSL_CIPHER_get_name(cipher) : nullptr) {
    for (const auto& suite : kSuites) {
      if (suite.library_name == library_name) return std::string(suite.name);
    }
  }
  return "unknown";
}

}  // namespace api_engine::transport::detail
