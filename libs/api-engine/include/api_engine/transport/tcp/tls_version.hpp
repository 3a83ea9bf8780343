#pragma once
// The name of a negotiated TLS protocol version, as the `protocol` fact and the response's TLS
// facts show it.

#include <string>

namespace api_engine::transport::tcp {

// "TLS 1.2" and "TLS 1.3"; any other version by the TLS library's own debug name ("TLSv1",
// "TLSv1.1", "SSLv3", ..., "unknown"). `version` is the protocol version number of the wire
// (0x0303 for TLS 1.2), as the TLS library reports it for a connection.
std::string tls_version_text(int version);

}  // namespace api_engine::transport::tcp
