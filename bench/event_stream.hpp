#pragma once
// The page's side of the development host's "/events": one connection read on a thread of its
// own, its text read as a standard event-stream reader (EventSource) reads it. A line ends in
// CR LF, CR or LF; a line starting with ":" is a comment; a field's value loses one leading
// space; an event's data lines are joined with line feeds; a blank line dispatches the event
// (type "message" when it names none). Each dispatched event goes to the callback, on the
// reader's thread, with its type and data; what the benchmark makes of the data (one JSON text
// each) is its own check. With `core`, the reader's thread runs on that core alone, as a page
// runs beside the host rather than on its cores.

#include <arpa/inet.h>
#include <sched.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace bench {

class EventStreamReader {
 public:
  using OnEvent = std::function<void(std::string_view type, std::string_view data)>;

  EventStreamReader(std::uint16_t port, const std::string& secret, OnEvent on_event, int core = -1)
      : on_event_(std::move(on_event)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    const std::string request =
        fmt::format("GET /events?k={} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAccept: text/event-stream\r\n\r\n",
                    secret, port);
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return;
    reader_ = std::thread([this, core] {
      if (core >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(core, &set);
        (void)::sched_setaffinity(0, sizeof set, &set);
      }
      read();
    });
  }
  ~EventStreamReader() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  EventStreamReader(const EventStreamReader&) = delete;
  EventStreamReader& operator=(const EventStreamReader&) = delete;

  // The CPU time of the reader's thread so far, for a benchmark that counts its process's time
  // as the host's.
  double cpu_seconds() {
    clockid_t clock{};
    timespec t{};
    if (!reader_.joinable() || ::pthread_getcpuclockid(reader_.native_handle(), &clock) != 0 ||
        ::clock_gettime(clock, &t) != 0)
      return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  }

  // Whether the stream's opening comment came within five seconds: from then on every event of
  // the host reaches this reader.
  bool wait_open() const {
    for (int i = 0; i < 5000 && !opened_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return opened_;
  }

 private:
  void read() {
    char buffer[65536];
    bool in_body = false;
    bool after_cr = false;
    std::string line;
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      std::string_view got(buffer, static_cast<std::size_t>(n));
      if (!in_body) {
        // The answer's head ends at its blank line; the event stream is what follows.
        head_ += got;
        const std::size_t end = head_.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        in_body = true;
        const std::string rest = head_.substr(end + 4);
        head_.clear();
        for (const char c : rest) take(c, line, after_cr);
        continue;
      }
      for (const char c : got) take(c, line, after_cr);
    }
  }

  void take(char c, std::string& line, bool& after_cr) {
    if (c == '\n' && after_cr) {
      after_cr = false;
      return;
    }
    after_cr = c == '\r';
    if (c != '\n' && c != '\r') {
      line += c;
      return;
    }
    field(line);
    line.clear();
  }

  void field(std::string_view line) {
    if (line.empty()) {
      if (has_data_) on_event_(type_.empty() ? "message" : type_, data_);
      type_.clear();
      data_.clear();
      has_data_ = false;
      return;
    }
    if (line.front() == ':') {
      opened_ = true;
      return;
    }
    const std::size_t colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    if (name == "event") {
      type_ = value;
    } else if (name == "data") {
      if (has_data_) data_ += '\n';
      data_ += value;
      has_data_ = true;
    }
  }

  OnEvent on_event_;
  int fd_ = -1;
  std::thread reader_;
  std::atomic<bool> opened_{false};
  std::string head_;
  std::string type_;
  std::string data_;
  bool has_data_ = false;
};

}  // namespace bench
