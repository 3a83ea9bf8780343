#pragma once
// The stand-in organisation server (peers/org_server.py, python3-aiohttp under /usr/bin/python3)
// on a free port of 127.0.0.1, for the account and sync tests. It checks the client's headers and
// bearer tokens, records every request, and answers from scripts the test puts in; see the
// script's own text for its routes. Stopped when the object goes.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "loopback_servers.hpp"

namespace api_engine::loopback {

// One blocking HTTP/1.1 request with "Connection: close" to 127.0.0.1:port, as a browser or a
// control client sends it: the whole answer, head and body; empty when nothing answered.
std::string http_exchange(std::uint16_t port, std::string_view method, std::string_view target,
                          std::string_view json_body = "");

class OrgServer {
 public:
  // Whether /usr/bin/python3 has the aiohttp module (Debian's python3-aiohttp).
  static bool installed();
  explicit OrgServer(const TempDir& dir);

  bool running() const { return child_ != nullptr; }
  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}"
  std::string url() const;

  // One blocking request to the server's control routes ("/_control/..."): the answer's body,
  // empty when the server cannot be reached.
  std::string control(std::string_view method, std::string_view path,
                      std::string_view json_body = "") const;

 private:
  std::unique_ptr<Child> child_;
  std::uint16_t port_ = 0;
};

}  // namespace api_engine::loopback
