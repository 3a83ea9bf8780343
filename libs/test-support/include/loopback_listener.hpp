#pragma once
// A listening socket on a port of 127.0.0.1 that the system picks, for tests that play the peer
// in their own process: they accept from a thread of their own and answer as the case needs, so
// they can hold an answer back, count connections or read what was sent.

#include <cstdint>
#include <string>

namespace api_engine::loopback {

class Listener {
 public:
  // Throws std::runtime_error when the socket cannot be bound or listened on.
  explicit Listener(int backlog = 1);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::uint16_t port() const { return port_; }
  // The next connection, or -1 once `stop` was called.
  int accept();
  // Wakes a thread blocked in `accept`. The socket stays bound until the object goes, so no other
  // test takes its port while a case still reports it.
  void stop();

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Reads from `fd` onto `got` until `got` holds the blank line that ends a request's head, the
// peer closes or a read fails.
void read_head(int fd, std::string& got);

}  // namespace api_engine::loopback
