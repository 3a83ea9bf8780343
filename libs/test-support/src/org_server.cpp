/*
 * Starts a Python HTTP server from a script file as a child process and talks to it over a plain
 * loopback socket. The constructor keeps the port that start_python picked, and url and control
 * build on it. http_exchange is a free function that returns the raw answer, head included;
 * control cuts that down to the body.
 */
#include "org_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "python_servers.hpp"

namespace api_engine::loopback {

bool OrgServer::installed() {
  return std::system("/usr/bin/python3 -c 'import aiohttp' >/dev/null 2>&1") == 0;
}

OrgServer::OrgServer(const TempDir& dir) {
  const std::string script = read_file(QUENLADE_ORG_SERVER_SCRIPT);
  if (script.empty()) return;
  child_ = start_python(dir, "org_server", script, port_);
}

std::string OrgServer::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

std::string http_exchange(std::uint16_t port, std::string_view method, std::string_view path,
                          std::string_view json_body) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval budget{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &budget, sizeof budget);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return {};
  }
  // Connection: close matters here: the read loop below parses no Content-Length and takes the
  // peer's close as the end of the answer.
  const std::string request = fmt::format(
      "{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: "
      "application/json\r\nContent-Length: {}\r\n\r\n{}",
      method, path, json_body.size(), json_body);
  std::size_t sent = 0;
  while (sent < request.size()) {
    // One send may take only part of the request, hence the offset. MSG_NOSIGNAL makes a closed
    // peer an error return instead of a SIGPIPE that would end the process.
    const auto n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buffer[4096];
  for (;;) {
    const auto n = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero is the peer's close, a negative count an error or ten seconds of silence; either way
    // the bytes so far are returned.
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

std::string OrgServer::control(std::string_view method, std::string_view path,
                               std::string_view json_body) const {
  const std::string answer = http_exchange(port_, method, path, json_body);
  const auto end_of_head = answer.find("\r\n\r\n");
  return end_of_head == std::string::npos ? std::string() : answer.substr(end_of_head + 4);
}

}  // namespace api_engine::loopback
