/*
 * Runs real nginx, openssl s_server and tinyproxy processes for tests, along with the folders,
 * certificates and shell helpers they need. A server constructor picks a free port, writes any
 * configuration, spawns a Child and polls the port; it keeps the Child only once connections are
 * accepted, so an empty child_ means the server did not come up. Configuration, keys and logs live
 * in the test's TempDir, which therefore has to outlive the servers using it. Certificates come
 * from the openssl command line and are read back through the transport's own parsers.
 */
#include "loopback_servers.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

// Passed to posix_spawn so that children inherit the test program's environment.
extern char** environ;

namespace api_engine::loopback {

using namespace std::chrono_literals;

TempDir::TempDir() {
  // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string;
  // afterwards it holds the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "q-loop-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    // The test is marked failed but goes on with an empty path_, which the destructor takes as
    // nothing to remove.
    ADD_FAILURE() << "no temporary directory: " << pattern;
    return;
  }
  path_ = pattern;
  // nginx's worker may run as another user: it must read what is here.
  std::filesystem::permissions(path_, std::filesystem::perms(0755));
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // The error_code overload reports a failed removal here instead of throwing out of a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the command through the shell and returns its standard output only; the exit status is
// dropped, and a pipe that cannot be opened gives an empty string.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// argv is taken by value because posix_spawn wants writable char pointers, and these point into
// its strings. No PATH search is done, so argv[0] has to be the program's path. If the spawn
// fails, pid_ is not set here.
Child::Child(std::vector<std::string> argv, const std::filesystem::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // O_TRUNC means a retry with the same log path keeps only the last attempt's output. This open
  // has to come before the dup2 below, which sends standard error to the same file.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() {
  // A child that running() has already reaped must not be signalled: its process id may belong to
  // another process by now.
  if (pid_ <= 0 || exited_) return;
  ::kill(pid_, SIGTERM);
  // Up to 500 waits of 10 ms give the child about five seconds to end on SIGTERM; after that it is
  // killed and reaped, so no zombie is left.
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

bool Child::running() {
  if (pid_ <= 0 || exited_) return false;
  // waitpid hands over an exit only once, so the result is kept in exited_ for later calls and for
  // the destructor.
  if (::waitpid(pid_, nullptr, WNOHANG) == pid_) exited_ = true;
  return !exited_;
}

// Binds to port 0 so the kernel chooses, reads the number back and closes the socket. The port is
// not reserved after that: another process can take it before the server binds, which is why the
// constructors try several times.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Makes a full connection and closes it at once, so the probed server sees a client that sends
// nothing.
bool accepts_connections(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

bool wait_until_listening(Child& child, std::uint16_t port) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    // Checked before the port: a child that lost its port to another process exits, and a
    // connection to that other process must not count as success. It also ends the wait early when
    // the server rejects its configuration.
    if (!child.running()) return false;
    if (accepts_connections(port)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// nginx writes the access log after it has answered, so a client can hold the response before its
// line exists. The file is reread from the start every 10 ms until it has count lines; after two
// seconds whatever is there is returned, possibly fewer.
std::vector<std::string> Nginx::recorded_lines(std::size_t count) const {
  std::vector<std::string> lines;
  const auto until = std::chrono::steady_clock::now() + 2s;
  for (;;) {
    lines.clear();
    std::ifstream log(recorded_);
    for (std::string line; std::getline(log, line);)
      if (!line.empty()) lines.push_back(std::move(line));
    if (lines.size() >= count || std::chrono::steady_clock::now() >= until) return lines;
    std::this_thread::sleep_for(10ms);
  }
}

Nginx::Nginx(const TempDir& dir, std::optional<NginxTls> tls, bool http2)
    : recorded_(dir / "recorded.log") {
  const std::string_view h2 = http2 ? " http2" : "";
  std::filesystem::create_directories(dir / "www/chunked");
  write_file(dir / "www/chunked/text.txt", std::string(20000, 'a'));
  write_file(dir / "www/slow.txt", std::string(65536, 's'));
  // Each try takes new ports and rewrites the configuration. A child that did not come up is
  // stopped at the end of its iteration, before the next one starts.
  for (int tries = 0; tries < 5 && !child_; ++tries) {
    port_ = free_port();
    std::string server_extra;
    if (tls) {
      tls_port_ = free_port();
      // The TLS listener joins the same server block as the plain one, so both ports serve the
      // same locations.
      server_extra =
          fmt::format("listen 127.0.0.1:{} ssl{}; ssl_certificate {}; ssl_certificate_key {};",
                      tls_port_, h2, tls->certificate, tls->key);
    }
    // Doubled braces are literal ones for fmt. The /recorded/ location proxies to this same server
    // because nginx fills $request_body only when the body is read for something like proxy_pass,
    // not for a plain return; $request_uri still logs the original path after the rewrite.
    // sub_filter alters the 20000-byte file, turning 5000 runs of "aaaa" into "bbbb", so its
    // length is not announced and HTTP/1.1 sends it chunked. slow.txt, 65536 bytes at 2048 a
    // second, takes about 32 seconds.
    const std::string conf = fmt::format(R"(
worker_processes 1;
error_log {dir}/error.log;
pid {dir}/nginx.pid;
events {{ worker_connections 64; }}
http {{
access_log off;
log_format recorded escape=json '$request_method $request_uri|$http_authorization|$http_x_token|$content_type|$request_body';
client_body_temp_path {dir}/body;
proxy_temp_path {dir}/proxy;
fastcgi_temp_path {dir}/fastcgi;
uwsgi_temp_path {dir}/uwsgi;
scgi_temp_path {dir}/scgi;
keepalive_requests 100000;
keepalive_timeout 120s;
server {{
  listen 127.0.0.1:{port}{h2};
  root {dir}/www;
  location = /hello {{ default_type text/plain; return 200 "hello"; }}
  location = /conn {{ default_type text/plain; return 200 "$connection $connection_requests"; }}
  location = /a {{ return 301 /b; }}
  location = /b {{ default_type text/plain; return 200 "b"; }}
  location = /loop {{ return 302 /loop; }}
  location = /limited {{ client_max_body_size 1k; default_type text/plain; return 200 "taken"; }}
  location = /json {{ default_type application/json; return 200 '{{"ok":true,"n":1}}'; }}
  location = /status/500 {{ default_type text/plain; return 500 "broken"; }}
  location = /cookie {{ add_header Set-Cookie "run=1; Path=/"; default_type text/plain; return 200 "set"; }}
  location = /echo {{ default_type text/plain; return 200 "$request_uri $http_x_token"; }}
  location /recorded/ {{
    access_log {dir}/recorded.log recorded;
    rewrite ^ /hello break;
    proxy_pass http://127.0.0.1:{port};
  }}
  location = /slow.txt {{ default_type text/plain; limit_rate 2k; }}
  location = /login {{ default_type application/json; return 200 '{{"token":"t-123","user":{{"id":7}}}}'; }}
  location = /whoami {{ default_type application/json; return 200 '{{"authorization":"$http_authorization"}}'; }}
  location = /list {{ default_type application/json; return 200 '{{"items":["a",1,{{"k":true}}]}}'; }}
  location /chunked/ {{
    default_type text/plain;
    chunked_transfer_encoding on;
    sub_filter_types text/plain;
    sub_filter 'aaaa' 'bbbb';
    sub_filter_once off;
  }}
  {extra}
}}
}}
)",
                                         fmt::arg("dir", dir.path().string()),
                                         fmt::arg("port", port_), fmt::arg("h2", h2),
                                         fmt::arg("extra", server_extra));
    write_file(dir / "nginx.conf", conf);
    // With "daemon off;" nginx stays in the foreground, so the process id that Child holds is the
    // master's, and SIGTERM reaches it.
    auto child = std::make_unique<Child>(
        std::vector<std::string>{"/usr/sbin/nginx", "-p", dir.path().string(), "-c",
                                 (dir / "nginx.conf").string(), "-g", "daemon off;"},
        dir / "nginx.log");
    if (wait_until_listening(*child, port_) && (!tls || wait_until_listening(*child, tls_port_)))
      child_ = std::move(child);
  }
}

// Makes a private CA first, since its key signs the server and client certificates in the loop.
Certificates::Certificates(const TempDir& dir) : dir_(dir) {
  const std::string d = dir.path().string();
  write_file(dir / "server.ext", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
  write_file(dir / "client.ext", "extendedKeyUsage=clientAuth\n");
  const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
  run(
      fmt::format("cd {d} && openssl req -x509 {key} -keyout ca.key -out ca.pem -days 2 "
                  "-subj /CN=Quenlade-Test-CA 2>/dev/null",
                  fmt::arg("d", d), fmt::arg("key", key)));
  for (const std::string_view name : {"server", "client"}) {
    run(
        fmt::format("cd {d} && openssl req {key} -keyout {n}.key -out {n}.csr -subj /CN={n} "
                    "2>/dev/null && openssl x509 -req -in {n}.csr -CA ca.pem -CAkey ca.key "
                    "-CAcreateserial -out {n}.pem -days 2 -extfile {n}.ext 2>/dev/null",
                    fmt::arg("d", d), fmt::arg("key", key), fmt::arg("n", name)));
  }
  // Self-signed with the right address: a client that trusts only ca.pem refuses it for its
  // issuer, not for its name.
  run(
      fmt::format("cd {d} && openssl req -x509 {key} -keyout untrusted.key -out untrusted.pem "
                  "-days 2 -subj /CN=untrusted -addext subjectAltName=IP:127.0.0.1 2>/dev/null",
                  fmt::arg("d", d), fmt::arg("key", key)));
}

std::string Certificates::path(std::string_view name) const {
  return (dir_ / name).string();
}

// A parse failure is recorded against the test and gives an empty list, so the caller carries on.
std::vector<transport::DerCertificate> Certificates::pem_certificates(std::string_view name) const {
  auto parsed = transport::certificates::parse_certificates(read_file(dir_ / name));
  EXPECT_TRUE(parsed.has_value()) << name;
  return parsed ? *parsed : std::vector<transport::DerCertificate>{};
}

transport::ClientIdentity Certificates::client() const {
  auto key = transport::certificates::parse_private_key(read_file(dir_ / "client.key"));
  EXPECT_TRUE(key.has_value());
  return transport::ClientIdentity{pem_certificates("client.pem"), *key};
}

// Hashes the DER form of the public key, not the whole certificate, so a certificate reissued for
// the same key keeps its pin.
std::string Certificates::pin(std::string_view name) const {
  std::string out =
      run(fmt::format("openssl x509 -in {} -pubkey -noout | openssl pkey -pubin -outform der | "
                      "openssl dgst -sha256 -hex",
                      path(name)));
  // The digest follows the last space of openssl's output, as in "SHA2-256(stdin)= ab12...", which
  // leaves "ab12..." and a newline to trim. With no space, npos + 1 wraps to 0 and the text is
  // kept whole.
  out = out.substr(out.rfind(' ') + 1);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

SServer::SServer(const TempDir& dir, std::vector<std::string> extra) {
  for (int tries = 0; tries < 5 && !child_; ++tries) {
    port_ = free_port();
    std::vector<std::string> argv = {"/usr/bin/openssl",
                                     "s_server",
                                     "-accept",
                                     fmt::format("127.0.0.1:{}", port_),
                                     "-www",
                                     "-quiet"};
    // The caller's options, such as certificate and key, follow the fixed ones.
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto child = std::make_unique<Child>(argv, dir / "s_server.log");
    if (wait_until_listening(*child, port_)) child_ = std::move(child);
  }
}

namespace {
constexpr std::string_view kTinyproxy = "/usr/bin/tinyproxy";
}  // namespace

bool Tinyproxy::installed() {
  return std::filesystem::exists(kTinyproxy);
}

// Without the program no child is started, so the test can check installed() and skip. The extra
// text is appended to the configuration as further lines.
Tinyproxy::Tinyproxy(const TempDir& dir, std::string_view extra) {
  if (!installed()) return;
  for (int tries = 0; tries < 3 && !child_; ++tries) {
    port_ = free_port();
    write_file(
        dir / "tinyproxy.conf",
        fmt::format("Port {}\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n{}", port_, extra));
    // The -d flag keeps tinyproxy in the foreground; if it detached, the spawned process would
    // exit and the wait would report failure.
    auto child =
        std::make_unique<Child>(std::vector<std::string>{std::string(kTinyproxy), "-d", "-c",
                                                         (dir / "tinyproxy.conf").string()},
                                dir / "tinyproxy.log");
    if (wait_until_listening(*child, port_)) child_ = std::move(child);
  }
}

std::string Tinyproxy::url() const {
  return fmt::format("http://127.0.0.1:{}", port_);
}

std::string Nginx::url(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

std::string Nginx::tls_url(std::string_view path) const {
  return fmt::format("https://127.0.0.1:{}{}", tls_port_, path);
}

}  // namespace api_engine::loopback
