#pragma once
// How one send connects: `ConnectionOptions`, with the TLS options, proxy and server credentials
// it carries. Every outgoing connection of the system (requests, protocol clients, the
// organisation server, update checks, PAC fetches) starts from `ConnectionOptions::defaults()`
// and changes a few members, so this record is their common vocabulary.
//
// All of these are plain values: a send owns its copy and changes it as hops and challenges go.
// The only shared member is the system proxy resolver, which does its own locking. Credentials
// and keys held here are never put into any text; code that reports on a connection names the
// host, never a password.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api_core/time.hpp"
#include "api_core/url.hpp"
#include "api_engine/redirect.hpp"
#include "api_engine/retry.hpp"
#include "api_engine/transport/certificates.hpp"

namespace api_engine::system_proxy {
class SystemProxyResolver;
}  // namespace api_engine::system_proxy

namespace api_engine::transport {

// The protocol choice of a send. `Auto` and `Http1` both take the HTTP/1.1 exchange loop (`Auto`
// negotiates nothing); `Http2` takes the HTTP/2 path; `Http3` is refused by the transport.
enum class HttpVersion : std::uint8_t { Auto, Http1, Http2, Http3 };

// Answers a Digest challenge of the server.
struct DigestCredentials {
  std::string username;
  std::string password;
  friend bool operator==(const DigestCredentials&, const DigestCredentials&) = default;
};

// Answers an NTLM challenge of the server.
struct NtlmCredentials {
  std::string username;
  std::string password;
  std::string domain;
  std::string workstation;
  friend bool operator==(const NtlmCredentials&, const NtlmCredentials&) = default;
};

// How the client proves itself to a proxy.
namespace proxy_auth {
struct Basic {
  std::string username;
  std::string password;
  friend bool operator==(const Basic&, const Basic&) = default;
};
struct Ntlm {
  std::string username;
  std::string password;
  std::string domain;
  std::string workstation;
  friend bool operator==(const Ntlm&, const Ntlm&) = default;
};
}  // namespace proxy_auth

class ProxyAuth : public std::variant<proxy_auth::Basic, proxy_auth::Ntlm> {
 public:
  using variant::variant;
  using Basic = proxy_auth::Basic;
  using Ntlm = proxy_auth::Ntlm;
  friend bool operator==(const ProxyAuth& a, const ProxyAuth& b) {
    return static_cast<const variant&>(a) == static_cast<const variant&>(b);
  }
};

// An explicit proxy: the scheme socks5 or socks5h of `url` asks for a SOCKS5 tunnel, any other
// scheme for an HTTP CONNECT tunnel; its host and port are the proxy's.
struct ProxySettings {
  api_core::url::Url url;
  std::optional<ProxyAuth> auth;
  friend bool operator==(const ProxySettings&, const ProxySettings&) = default;
};

// An IP address and port to connect to without resolving a name. A small value of our own, so
// that the options stay free of socket headers; the connect code turns it into an endpoint.
class SocketAddress {
 public:
  static SocketAddress v4(std::array<std::uint8_t, 4> octets, std::uint16_t port);
  static SocketAddress v6(std::array<std::uint8_t, 16> octets, std::uint16_t port,
                          std::uint32_t scope_id = 0);
  // "192.0.2.1:8080" or "[2001:db8::1]:8080" (the port is required); none for anything else.
  static std::optional<SocketAddress> parse(std::string_view text);

  bool is_v6() const { return v6_; }
  // 4 octets for IPv4, 16 for IPv6, in network order.
  std::span<const std::uint8_t> octets() const {
    return std::span<const std::uint8_t>(octets_).first(v6_ ? 16 : 4);
  }
  std::uint16_t port() const { return port_; }
  std::uint32_t scope_id() const { return scope_id_; }

  // The address in its usual form, then a colon and the port; an IPv6 address in brackets.
  std::string to_string() const;

  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;

 private:
  SocketAddress() = default;

  std::array<std::uint8_t, 16> octets_{};
  bool v6_ = false;
  std::uint16_t port_ = 0;
  std::uint32_t scope_id_ = 0;
};

// The TLS policy of a send. Cloned freely: certificate bytes and keys are shared.
struct TlsOptions {
  // Extra trust anchors, beside the built-in and system ones.
  std::vector<DerCertificate> ca;
  // SHA-256 digests of accepted SubjectPublicKeyInfos, 64 hex digits each; one flat list for
  // every host of the send.
  std::vector<std::string> pins;
  // Certificate entries bound to host patterns; earlier entries win.
  std::vector<certificates::HostCertificate> host_certificates;
  // The request's own entries, not yet bound to a host (see `pin_named`).
  std::vector<certificates::HostCertificate> named_certificates;
  // Offered to every host, ahead of any host entry.
  std::optional<ClientIdentity> client;
  // Used in the handshake instead of the URL's host.
  std::optional<std::string> server_name;
  // Accept a server certificate that fails verification.
  bool accept_invalid = false;

  // Binds the named certificates to the URL's host and port ("{host}:{port}", an IPv6 host in
  // brackets, the port explicit or the scheme's well-known one) and puts them in front of
  // `host_certificates`, so that they win there; `named_certificates` is left empty. A URL
  // without a host or without a port binds nothing and leaves the named entries where they are,
  // so they take part in no connection.
  void pin_named(const api_core::url::Url& url);

  // The options one connection to `host` (no brackets) on `port` uses: these options without any
  // certificate entries, plus the CA certificates of every host entry whose pattern matches, and
  // the identity of the first matching entry that has one when the options carry none of their
  // own. So the options' own identity wins, then the entries `pin_named` placed in front, then
  // the stored entries in order; CA certificates of all matching entries are trusted.
  TlsOptions for_host(std::string_view host, std::uint16_t port) const;

  friend bool operator==(const TlsOptions&, const TlsOptions&) = default;
};

// The system's temporary directory joined with "quenlade-{process id}": where this process
// spools large response bodies unless told otherwise. Never fails: when the temporary directory
// cannot be found, "/tmp" stands in for it. Read once, when first asked for.
const std::filesystem::path& default_spool_dir();

// How one send connects. A default-constructed record is `defaults()`.
struct ConnectionOptions {
  // Most bytes read from the connection for one response, head and body together.
  std::optional<std::uint64_t> max_response_bytes;
  TlsOptions tls;
  retry::RetryPolicy retry;
  // Where a response body above `spool_threshold` is written.
  std::filesystem::path spool_dir = default_spool_dir();
  // An explicit proxy for this send; it wins over `system_proxy`.
  std::optional<ProxySettings> proxy;
  std::optional<NtlmCredentials> ntlm;
  std::optional<DigestCredentials> digest;
  // Names of the headers the request's authentication wrote (an API key's own name, the
  // signature headers ...): like the credentials, they do not follow a redirect to another
  // origin.
  std::vector<std::string> auth_headers;
  // When present and not empty, connected to instead of resolving the host.
  std::optional<std::vector<SocketAddress>> addresses;
  redirect::RedirectPolicy redirects = redirect::Follow{10};
  // Budget of the name resolution, of each address's connect and of the TLS handshake, each.
  api_core::time::Duration connect_budget{10, 0};
  // From the end of the request write to the complete response.
  api_core::time::Duration timeout{30, 0};
  // When present (and `proxy` absent), routes come from the system's proxy settings.
  std::shared_ptr<system_proxy::SystemProxyResolver> system_proxy;
  // Bytes of a response body kept in memory before it moves to a file; 0 never spools.
  std::uint64_t spool_threshold = 8'388'608;
  // Keep the first 65,536 bytes of the raw request and response for display.
  bool capture_wire = false;
  // Attach cookies from the transport's jar and store the cookies of each response in it.
  bool cookies = true;
  // False: the pipeline sends the request-target exactly as typed.
  bool encode_url = true;
  HttpVersion http_version = HttpVersion::Auto;

  // Reads the process id once, through `default_spool_dir`.
  static ConnectionOptions defaults() { return ConnectionOptions{}; }

  // The system proxy compares by identity: the one process-wide resolver equals itself.
  friend bool operator==(const ConnectionOptions&, const ConnectionOptions&) = default;
};

}  // namespace api_engine::transport
