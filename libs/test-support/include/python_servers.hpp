#pragma once
// Servers the network tests need where no Debian program behaves the way a test must show: short
// scripts for Debian's /usr/bin/python3, written into the test's directory and run on a free port
// of 127.0.0.1. Like the servers of loopback_servers.hpp, each waits (ten seconds at most) until
// it accepts connections, reports `running() == false` when it does not come up, and is stopped
// when its object goes; what it saw goes to a log in the directory.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "loopback_servers.hpp"

namespace api_engine::loopback {

// Whether Debian's python3-websockets is there for /usr/bin/python3.
bool have_python_websockets();

// `/usr/bin/python3 dir/name.py port extra...` on a free port until it listens (a few ports are
// tried), its output in `dir/name.log`; null when it does not come up.
std::unique_ptr<Child> start_python(const TempDir& dir, std::string_view name, std::string_view script,
                                    std::uint16_t& port, const std::vector<std::string>& extra = {});

// HTTP/2 with the python3-h2 module: every request is answered at once, before its body is read,
// with 413 and the body "too large", and a request whose body is still coming then has its stream
// reset with NO_ERROR, as RFC 9113 section 8.1 lets a server that needs no more of it do. The
// window for the request body is never opened past the protocol's initial 65,535 bytes.
// Over TLS (ALPN "h2", server.pem of `certs`) when given certificates, else by prior knowledge.
class H2EarlyAnswer {
 public:
  // Whether /usr/bin/python3 has the h2 module (Debian's python3-h2).
  static bool installed();
  H2EarlyAnswer(const TempDir& dir, const Certificates* certs);

  bool running() const { return child_ != nullptr; }
  std::uint16_t port() const { return port_; }
  // "https://127.0.0.1:{port}{path}", or http:// in the clear.
  std::string url(std::string_view path) const;

 private:
  std::unique_ptr<Child> child_;
  std::uint16_t port_ = 0;
  bool tls_ = false;
};

// An HTTP proxy spoken to over TLS (server.pem and server.key of `certs`, issued by their private
// CA for 127.0.0.1 and localhost): it answers CONNECT with 200 and relays bytes both ways, and
// refuses every other method with 405. Each request line it took, and each handshake that failed
// with its reason, is a line of `log()`.
class TlsConnectProxy {
 public:
  TlsConnectProxy(const TempDir& dir, const Certificates& certs);

  bool running() const { return child_ != nullptr; }
  std::uint16_t port() const { return port_; }
  // "https://127.0.0.1:{port}"
  std::string url() const;
  std::string log() const;

 private:
  const TempDir& dir_;
  std::unique_ptr<Child> child_;
  std::uint16_t port_ = 0;
};

// HTTP/1.1 with asyncio: every request is answered after 50 ms on a connection kept open, with
// 200 and the body "ok", or with the status of its path when the path is /status/{code} (and the
// body "failed"), so a test chooses which requests fail.
class DelayedAnswer {
 public:
  explicit DelayedAnswer(const TempDir& dir);

  bool running() const { return child_ != nullptr; }
  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}{path}"
  std::string url(std::string_view path) const;

 private:
  std::unique_ptr<Child> child_;
  std::uint16_t port_ = 0;
};

// A static update server over HTTP/1.1: GET answers the file of that path in `site` (404 when
// there is none). HEAD answers 200 with the file's length, unless a file beside it named
// "{path}.head" says otherwise: "405" answers 405, "length N" announces N bytes. Every request
// is a line "{method} {path}" of `log()`.
class UpdateServer {
 public:
  UpdateServer(const TempDir& dir, const std::filesystem::path& site);

  bool running() const { return child_ != nullptr; }
  // "http://127.0.0.1:{port}"
  std::string base() const;
  std::string log() const;

 private:
  const TempDir& dir_;
  std::unique_ptr<Child> child_;
  std::uint16_t port_ = 0;
};

}  // namespace api_engine::loopback
