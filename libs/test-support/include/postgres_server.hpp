#pragma once
// A PostgreSQL 15 server of the test's own, for the tests of the organisation database: a fresh
// cluster made with initdb in a temporary folder, listening on a socket in that folder and on a
// loopback port it picked, with trust authentication for local users, stopped (fast shutdown) and
// removed when the object goes.
//
// PostgreSQL refuses to run as root: a test program running as root runs initdb and the server
// as the unprivileged user "nobody" (through setpriv), owner of the folder.
//
// Every line the server logs starts with "{database}|{application name}|{process id}|", so a test
// that turns statement logging on for its own database can pick out its own statements.
//
// The shared server trades durability for speed (no fsync, asynchronous commits, no full-page
// writes): most tests never crash it. Tests about what survives a crash use `durable()`, a second
// server with PostgreSQL's own durable defaults, and `crash()` it.
//
// When the server cannot start (PostgreSQL not installed, initdb failing), `running()` is false
// and `why()` says what happened: the tests skip with that message.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace quenlade_test {

class PostgresServer {
 public:
  // Where Debian's PostgreSQL 15 keeps its programs.
  static constexpr std::string_view kBin = "/usr/lib/postgresql/15/bin";

  enum class Durability { fast, durable };
  explicit PostgresServer(Durability durability = Durability::fast);
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // One server for the whole test program, started on first use.
  static PostgresServer& shared();
  // One server with the durable defaults for the whole test program, started on first use.
  static PostgresServer& durable();

  // Ends the server as a power cut would (SIGKILL to it and to every process it started, none
  // given the chance to write anything more), then starts it again on the same cluster, which
  // recovers from its log. False when it doesn't come back; `why()` says why.
  bool crash_and_restart();

  [[nodiscard]] bool running() const { return pid_ > 0; }
  [[nodiscard]] const std::string& why() const { return why_; }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] const std::filesystem::path& socket_dir() const { return dir_; }
  [[nodiscard]] std::filesystem::path log_path() const { return dir_ / "server.log"; }
  // A libpq connection string over the socket for `user` on `database` (the superuser is
  // "postgres"); with `application` as the application name when given.
  [[nodiscard]] std::string conninfo(std::string_view database, std::string_view user,
                                     std::string_view application = {}) const;
  // The same over TCP to 127.0.0.1.
  [[nodiscard]] std::string tcp_conninfo(std::string_view database, std::string_view user) const;

 private:
  bool start(std::string& log);
  Durability durability_;
  std::filesystem::path dir_;
  std::string why_;
  std::uint16_t port_ = 0;
  int pid_ = -1;
};

}  // namespace quenlade_test
