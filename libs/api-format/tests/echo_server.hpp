/*
 * The constructor writes a Python script and a shell launcher into a directory named after the
 * test and the process id, starts the script in the background and waits for its port file. A test
 * sends to port(), then calls next_request() once per request, which reads the recordings in
 * arrival order. The destructor kills the process by its saved pid and then deletes the directory.
 */
#pragma once
// A loopback HTTP server for the tests that run real clients: it records each raw request it
// receives as "<n>.req" in its own temporary directory and answers 200. It needs python3.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>

namespace format_test {

// The port is written under a temporary name and renamed, so once "port" exists its content is
// complete. Each recording is written before the answer goes out, so a client that has its 200 can
// read it.
inline const char* kEchoServer = R"(import os, socket, sys
d = sys.argv[1]
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(8)
open(os.path.join(d, "port.tmp"), "w").write(str(s.getsockname()[1]))
os.rename(os.path.join(d, "port.tmp"), os.path.join(d, "port"))
n = 0
while True:
    c, _ = s.accept(); data = b""
    while b"\r\n\r\n" not in data:
        chunk = c.recv(65536)
        if not chunk: break
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        k, _, v = line.partition(b":")
        if k.strip().lower() == b"content-length": length = int(v.strip())
    while len(rest) < length:
        chunk = c.recv(65536)
        if not chunk: break
        rest += chunk
    open(os.path.join(d, "%d.req" % n), "wb").write(head + b"\r\n\r\n" + rest)
    n += 1
    c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"); c.close()
)";

// A file that cannot be opened gives an empty string, not an error.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class EchoServer {
 public:
  explicit EchoServer(const std::string& name)
      : dir_(std::filesystem::temp_directory_path() / fmt::format("{}-{}", name, ::getpid())) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "server.py") << kEchoServer;
    std::ofstream(dir_ / "run.sh") << "python3 \"$1/server.py\" \"$1\" & echo $! > \"$1/pid\"\n";
    if (std::system(fmt::format("bash '{}/run.sh' '{}'", dir_.string(), dir_.string()).c_str()) != 0) return;
    // At most 200 waits of 0.05 seconds, so about ten seconds.
    for (int i = 0; i < 200 && !std::filesystem::exists(dir_ / "port"); ++i) std::system("sleep 0.05");
    if (std::filesystem::exists(dir_ / "port")) port_ = read_file(dir_ / "port");
  }
  ~EchoServer() {
    if (std::filesystem::exists(dir_ / "pid")) std::system(fmt::format("kill $(cat '{}/pid')", dir_.string()).c_str());
    std::filesystem::remove_all(dir_);
  }
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;

  // Empty when the server did not start.
  const std::string& port() const { return port_; }
  const std::filesystem::path& dir() const { return dir_; }
  // The next raw request recorded.
  std::string next_request() { return read_file(dir_ / fmt::format("{}.req", received_++)); }

 private:
  std::filesystem::path dir_;
  std::string port_;
  int received_ = 0;
};

}  // namespace format_test
