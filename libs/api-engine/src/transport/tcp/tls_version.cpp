#include "api_engine/transport/tcp/tls_version.hpp"

#include <openssl/prov_ssl.h>

namespace api_engine::transport::tcp {

std::string tls_version_text(int version) {
  switch (version) {
    case TLS1_3_VERSION:
      return "TLS 1.3";
    case TLS1_2_VERSION:
      return "TLS 1.2";
    // The library reads these names off a connection only (SSL_get_version), so the older
    // versions carry its table here; a connection that negotiated one of them is rare enough
    // that the name only has to be recognisable.
    case TLS1_1_VERSION:
      return "TLSv1.1";
    case TLS1_VERSION:
      return "TLSv1";
    case SSL3_VERSION:
      return "SSLv3";
    case DTLS1_BAD_VER:
      return "DTLSv0.9";
    case DTLS1_VERSION:
      return "DTLSv1";
    case DTLS1_2_VERSION:
      return "DTLSv1.2";
    default:
      return "unknown";
  }
}

}  // namespace api_engine::transport::tcp
