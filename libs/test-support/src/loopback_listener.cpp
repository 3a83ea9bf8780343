/*
 * Gives a test a bare TCP socket listening on a loopback port the kernel picks, and a reader that
 * collects a request head from an accepted connection.
 */
#include "loopback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace api_engine::loopback {

Listener::Listener(int backlog) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(fd_, backlog) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Taken before the close, which may overwrite errno.
    const std::string why = std::strerror(errno);
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("no loopback listener: " + why);
  }
  port_ = ntohs(addr.sin_port);
}

Listener::~Listener() {
  ::close(fd_);
}

int Listener::accept() {
  return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

// On Linux this wakes a thread blocked in accept, which then returns -1; the descriptor stays open
// until the destructor, so its number can't be reused meanwhile.
void Listener::stop() {
  ::shutdown(fd_, SHUT_RDWR);
}

// Bytes past the blank line stay in got; end of stream or an error returns early with the head
// incomplete.
void read_head(int fd, std::string& got) {
  char buf[4096];
  while (got.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    got.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace api_engine::loopback
