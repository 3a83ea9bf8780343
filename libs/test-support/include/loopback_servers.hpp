#pragma once
// Real servers on loopback for the network tests, started by the test itself: nginx (plain and
// TLS listeners over a small fixed site) and `openssl s_server`, with the certificates they need
// made at test time, the temporary directory that holds their files, and the child processes
// that run them.
//
// Every server picks a free port of 127.0.0.1, waits (ten seconds at most) until it accepts
// connections, and is stopped and reaped when its object goes. A server that does not come up
// reports `running() == false` instead of failing, so the test can show its log.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_engine/transport/certificates.hpp"

namespace api_engine::loopback {

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view content);
// Empty when the file cannot be read.
std::string read_file(const std::filesystem::path& path);

// Runs a shell command to completion; its standard output.
std::string run(const std::string& command);

// A child process with its output in `log`, stopped (and reaped) when the object goes.
class Child {
 public:
  Child(std::vector<std::string> argv, const std::filesystem::path& log);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool running();

 private:
  int pid_ = -1;
  bool exited_ = false;
};

// A port nothing listens on right now (another process may take it before we do: callers that
// hand it to a server retry with another when the server fails to start).
std::uint16_t free_port();

// Whether a TCP connection to 127.0.0.1:`port` succeeds now.
bool accepts_connections(std::uint16_t port);

// Until the child listens on `port` (true), exits, or ten seconds pass.
bool wait_until_listening(Child& child, std::uint16_t port);

// A TLS listener's certificate and key files.
struct NginxTls {
  std::string certificate;
  std::string key;
};

// nginx serving, under `dir`:
//   /hello              200 "hello"
//   /conn               200 "{connection number} {requests on it so far}"
//   /a                  301 to /b;  /b 200 "b"
//   /loop               302 to itself
//   /chunked/text.txt   20000 bytes of "b", chunked
//   /limited            200 "taken", for a request body of at most 1 KiB; 413 past that
//   /json               200 {"ok":true,"n":1} as application/json
//   /status/500         500 "broken"
//   /cookie             200 "set" with Set-Cookie run=1
//   /echo               200 "{request target} {X-Token header}"
//   /recorded/...       200 "hello", each request a line of recorded_log():
//                       "{method} {target}|{Authorization}|{X-Token}|{Content-Type}|{body}"
//   /slow.txt           64 KiB sent at 2 KiB/s (about half a minute)
//   /login              200 {"token":"t-123","user":{"id":7}} as application/json
//   /whoami             200 {"authorization":"{Authorization header}"} as application/json
//   /list               200 {"items":["a",1,{"k":true}]} as application/json
class Nginx {
 public:
  // Starts on free ports: plain, and TLS as well when given the files. With `http2` both
  // listeners speak HTTP/2 only: by ALPN over TLS, by prior knowledge in the clear.
  explicit Nginx(const TempDir& dir, std::optional<NginxTls> tls = std::nullopt,
                 bool http2 = false);

  bool running() const { return child_ != nullptr; }
  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path) const;
  std::string tls_url(std::string_view path) const;
  const std::filesystem::path& recorded_log() const { return recorded_; }
  // The non-empty lines of recorded_log() once it holds at least `count` of them, or what it
  // holds after two seconds: nginx writes a request's line after it has answered, so a client
  // that has its answer can read the log before the line is there.
  std::vector<std::string> recorded_lines(std::size_t count) const;

 private:
  std::filesystem::path recorded_;
  std::unique_ptr<Child> child_;
  std::uint16_t port_ = 0;
  std::uint16_t tls_port_ = 0;
};

// Certificates made for this run in `dir`: a CA (ca.pem, ca.key), a server certificate it signed
// for 127.0.0.1 and localhost (server.pem, server.key), a client certificate it signed
// (client.pem, client.key), and a self-signed server certificate for 127.0.0.1 nobody trusts
// (untrusted.pem, untrusted.key).
class Certificates {
 public:
  explicit Certificates(const TempDir& dir);

  std::string path(std::string_view name) const;
  // The PEM text of a file of the set.
  std::string pem(std::string_view name) const { return read_file(dir_ / name); }
  std::vector<transport::DerCertificate> pem_certificates(std::string_view name) const;
  // client.pem with client.key.
  transport::ClientIdentity client() const;
  // SHA-256 of the certificate's SubjectPublicKeyInfo, in hex.
  std::string pin(std::string_view name) const;

 private:
  const TempDir& dir_;
};

// `openssl s_server -accept 127.0.0.1:{port} -www -quiet` with `extra` arguments after those.
class SServer {
 public:
  SServer(const TempDir& dir, std::vector<std::string> extra);

  bool running() const { return child_ != nullptr; }
  std::uint16_t port() const { return port_; }

 private:
  std::unique_ptr<Child> child_;
  std::uint16_t port_ = 0;
};

// tinyproxy from Debian on a free port, its configuration ending with `extra` lines.
class Tinyproxy {
 public:
  static bool installed();
  Tinyproxy(const TempDir& dir, std::string_view extra = {});

  bool running() const { return child_ != nullptr; }
  std::uint16_t port() const { return port_; }
  std::string url() const;

 private:
  std::unique_ptr<Child> child_;
  std::uint16_t port_ = 0;
};

}  // namespace api_engine::loopback
