/*
 * Keeps small Python servers as embedded scripts and runs each as a child process on 127.0.0.1.
 * The constructors hand their script to start_script, which writes it into the given folder, picks
 * a port and waits until the child listens there; start_python does the same for scripts that
 * callers supply. The port is the first script argument and any others follow it. What a script
 * prints ends up in a log file in that folder, which the log methods read back, so the scripts
 * flush each line. When no attempt succeeds the child pointer is null, although the port still
 * holds the last number tried.
 */
#include "python_servers.hpp"

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

namespace api_engine::loopback {

namespace {

constexpr std::string_view kPython = "/usr/bin/python3";

// One thread per connection; the answer goes out as soon as the request head is in.
constexpr std::string_view kH2EarlyAnswer = R"PY(
import socket, ssl, sys, threading
import h2.config, h2.connection, h2.errors, h2.events

port = int(sys.argv[1])
context = None
if len(sys.argv) > 3:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    context.set_alpn_protocols(["h2"])

def serve(sock):
    try:
        if context:
            sock = context.wrap_socket(sock, server_side=True)
        conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False))
        conn.initiate_connection()
        sock.sendall(conn.data_to_send())
        while True:
            data = sock.recv(65536)
            if not data:
                break
            for event in conn.receive_data(data):
                if isinstance(event, h2.events.RequestReceived):
                    body = b"too large"
                    conn.send_headers(event.stream_id, [(":status", "413"),
                                                        ("content-type", "text/plain"),
                                                        ("content-length", str(len(body)))])
                    conn.send_data(event.stream_id, body, end_stream=True)
                    if not event.stream_ended:
                        conn.reset_stream(event.stream_id, h2.errors.ErrorCodes.NO_ERROR)
                    print("answered stream", event.stream_id, flush=True)
            out = conn.data_to_send()
            if out:
                sock.sendall(out)
    except Exception as e:
        print("connection ended:", repr(e), flush=True)
    finally:
        sock.close()

server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", port))
server.listen(16)
while True:
    accepted, _ = server.accept()
    threading.Thread(target=serve, args=(accepted,), daemon=True).start()
)PY";

// One thread per connection, and one loop relaying both ways within it: a TLS session must not be
// read and written from two threads at once.
constexpr std::string_view kTlsConnectProxy = R"PY(
import select, socket, ssl, sys, threading

port = int(sys.argv[1])
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[2], sys.argv[3])

def relay(client, upstream):
    while True:
        ready = [client] if client.pending() else select.select([client, upstream], [], [], 120)[0]
        if not ready:
            return
        for source in ready:
            target = upstream if source is client else client
            try:
                data = source.recv(65536)
                if not data:
                    return
                target.sendall(data)
            except OSError:
                return

def serve(raw):
    try:
        client = context.wrap_socket(raw, server_side=True)
    except (OSError, ssl.SSLError) as e:
        print("handshake failed:", e, flush=True)
        raw.close()
        return
    try:
        head = b""
        while not head.endswith(b"\r\n\r\n"):
            byte = client.recv(1)
            if not byte:
                return
            head += byte
        line = head.split(b"\r\n")[0].decode("latin-1")
        print(line, flush=True)
        parts = line.split(" ")
        if len(parts) != 3 or parts[0] != "CONNECT":
            client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        host, _, target_port = parts[1].rpartition(":")
        try:
            upstream = socket.create_connection((host.strip("[]"), int(target_port)), timeout=10)
            upstream.settimeout(None)
        except (OSError, ValueError):
            client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        try:
            relay(client, upstream)
        finally:
            upstream.close()
    except (OSError, ssl.SSLError) as e:
        print("connection ended:", e, flush=True)
    finally:
        client.close()

server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", port))
server.listen(32)
while True:
    accepted, _ = server.accept()
    threading.Thread(target=serve, args=(accepted,), daemon=True).start()
)PY";

// Serves the files under `site` and prints one line per request, such as "GET /a.bin". A file
// named like the target plus ".head" overrides the answer to HEAD alone: if its first word is 405
// the method is refused, otherwise its second word becomes the announced length. So "200 5000" in
// a.bin.head makes HEAD report 5000 bytes while GET still sends a.bin at its real size.
// Connections persist under HTTP/1.1, so every answer carries a Content-Length, even an empty one.
constexpr std::string_view kUpdateServer = R"PY(
import http.server, os, sys

port, site = int(sys.argv[1]), sys.argv[2]

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def file(self):
        return os.path.join(site, self.path.lstrip("/"))

    def answer(self, status, length, body=b""):
        self.send_response(status)
        self.send_header("Content-Length", str(length))
        self.end_headers()
        self.wfile.write(body)

    def do_HEAD(self):
        print("HEAD", self.path, flush=True)
        rule = self.file() + ".head"
        if os.path.exists(rule):
            words = open(rule).read().split()
            if words[0] == "405":
                return self.answer(405, 0)
            return self.answer(200, int(words[1]))
        path = self.file()
        self.answer(200 if os.path.isfile(path) else 404, os.path.getsize(path) if os.path.isfile(path) else 0)

    def do_GET(self):
        print("GET", self.path, flush=True)
        path = self.file()
        if not os.path.isfile(path):
            return self.answer(404, 0)
        body = open(path, "rb").read()
        self.answer(200, len(body), body)

http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
)PY";

// The 50 ms are slept per request without holding up the other connections.
constexpr std::string_view kDelayedAnswer = R"PY(
import asyncio, sys

async def serve(reader, writer):
    try:
        while True:
            head = await reader.readuntil(b"\r\n\r\n")
            lines = head.decode("latin-1").split("\r\n")
            target = lines[0].split(" ")[1] if len(lines[0].split(" ")) > 2 else "/"
            length = 0
            for line in lines[1:]:
                name, _, value = line.partition(":")
                if name.strip().lower() == "content-length":
                    length = int(value.strip())
            if length:
                await reader.readexactly(length)
            await asyncio.sleep(0.05)
            status, body = 200, b"ok"
            if target.startswith("/status/"):
                status, body = int(target[len("/status/"):]), b"failed"
            writer.write(b"HTTP/1.1 %d X\r\ncontent-length: %d\r\n\r\n%s" % (status, len(body), body))
            await writer.drain()
    except (asyncio.IncompleteReadError, ConnectionError, ValueError, IndexError):
        pass
    finally:
        writer.close()

async def main():
    server = await asyncio.start_server(serve, "127.0.0.1", int(sys.argv[1]), backlog=512)
    async with server:
        await server.serve_forever()

asyncio.run(main())
)PY";

// Runs `script` (written to `dir/name`) with `args` after the port, on a free port.
std::unique_ptr<Child> start_script(const TempDir& dir, std::string_view name,
                                    std::string_view script, const std::vector<std::string>& args,
                                    std::uint16_t& port) {
  write_file(dir / name, script);
  for (int tries = 0; tries < 5; ++tries) {
    // Another process can take the port between this look and the script's own bind, so each try
    // picks a fresh one.
    port = free_port();
    std::vector<std::string> argv = {std::string(kPython), (dir / name).string(),
                                     std::to_string(port)};
    argv.insert(argv.end(), args.begin(), args.end());
    // The log name keeps the whole script name: "update_server.py" logs to "update_server.py.log",
    // the name the log methods open.
    auto child = std::make_unique<Child>(argv, dir / fmt::format("{}.log", name));
    if (wait_until_listening(*child, port)) return child;
  }
  return nullptr;
}

}  // namespace

bool have_python_websockets() {
  // Looks for the distribution's package folder without starting Python, so a copy installed
  // elsewhere does not count.
  return std::filesystem::exists(kPython) && std::filesystem::exists("/usr/lib/python3/dist-packages/websockets");
}

// Unlike start_script, takes `name` without its extension: "org_server" gives org_server.py and
// org_server.log. `port` is overwritten on each attempt and is only meaningful when the result is
// not null.
std::unique_ptr<Child> start_python(const TempDir& dir, std::string_view name, std::string_view script,
                                    std::uint16_t& port, const std::vector<std::string>& extra) {
  write_file(dir / fmt::format("{}.py", name), script);
  for (int attempt = 0; attempt < 3; ++attempt) {
    port = free_port();
    std::vector<std::string> argv{std::string(kPython), (dir / fmt::format("{}.py", name)).string(),
                                  std::to_string(port)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto child = std::make_unique<Child>(argv, dir / fmt::format("{}.log", name));
    if (wait_until_listening(*child, port)) return child;
  }
  return nullptr;
}

bool H2EarlyAnswer::installed() {
  // A missing interpreter and a failed import both make the shell return a non-zero status, so
  // both count as not installed.
  return std::system("/usr/bin/python3 -c 'import h2' >/dev/null 2>&1") == 0;
}

// The script answers 413 on the request head alone. If the body is still on its way, it then
// resets the stream with NO_ERROR, which in HTTP/2 asks the client to stop uploading while the
// complete answer stays valid. The connection itself stays open for further streams.
H2EarlyAnswer::H2EarlyAnswer(const TempDir& dir, const Certificates* certs) : tls_(certs) {
  std::vector<std::string> args;
  // The script turns to TLS, offering only h2 through ALPN, when it finds these two extra
  // arguments. With null `certs` it expects HTTP/2 in the clear from the first byte, with no
  // upgrade from HTTP/1.1.
  if (certs) args = {certs->path("server.pem"), certs->path("server.key")};
  child_ = start_script(dir, "h2_early_answer.py", kH2EarlyAnswer, args, port_);
}

std::string H2EarlyAnswer::url(std::string_view path) const {
  // `path` is appended as it stands, so it needs its own leading slash.
  return fmt::format("{}://127.0.0.1:{}{}", tls_ ? "https" : "http", port_, path);
}

// The script reads the CONNECT head one byte at a time, so that nothing after the blank line,
// which belongs to the tunnel, is swallowed. Its relay asks client.pending() before select,
// because bytes already decrypted inside the TLS layer do not make the socket readable and would
// otherwise wait there. A target such as [::1]:443 is split at its last colon and loses its
// brackets. The tunnel ends when either side closes or after 120 seconds without traffic.
TlsConnectProxy::TlsConnectProxy(const TempDir& dir, const Certificates& certs) : dir_(dir) {
  child_ = start_script(dir, "tls_connect_proxy.py", kTlsConnectProxy,
                        {certs.path("server.pem"), certs.path("server.key")}, port_);
}

std::string TlsConnectProxy::url() const {
  // https because the client's connection to the proxy is itself encrypted, whatever the tunnel
  // carries.
  return fmt::format("https://127.0.0.1:{}", port_);
}

std::string TlsConnectProxy::log() const {
  return read_file(dir_ / "tls_connect_proxy.py.log");
}

// The delay applies to each request in turn on one connection: two requests sent over the same
// connection take at least 100 ms, while over two connections they overlap and take about 50. A
// target of /status/503 is answered with status 503 and the body "failed", other targets with 200
// and "ok". A request body is read to its Content-Length first, so that the next head starts at
// the right byte.
DelayedAnswer::DelayedAnswer(const TempDir& dir) {
  child_ = start_script(dir, "delayed_answer.py", kDelayedAnswer, {}, port_);
}

std::string DelayedAnswer::url(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

UpdateServer::UpdateServer(const TempDir& dir, const std::filesystem::path& site) : dir_(dir) {
  child_ = start_script(dir, "update_server.py", kUpdateServer, {site.string()}, port_);
}

// Has no trailing slash; a request for /a/b.bin below this address maps to a/b.bin under the site
// folder.
std::string UpdateServer::base() const { return fmt::format("http://127.0.0.1:{}", port_); }

std::string UpdateServer::log() const { return read_file(dir_ / "update_server.py.log"); }

}  // namespace api_engine::loopback
