// HTTP/2 through the TCP transport: byte-level peers scripted here frame by frame (the preface,
// settings, flow control both ways, resets, GOAWAY, heads that never come or are too large,
// trickled bodies, a Digest challenge answered on the same connection), nghttpd over TLS and in
// the clear, and an HTTP/1.1-only TLS server that refuses the protocol.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api_engine/timeline.hpp"
#include "api_engine/transport/http2/prepare.hpp"
#include "api_engine/transport/http2/send.hpp"
#include "api_engine/transport/tcp/transport.hpp"
#include "api_runtime/notify.hpp"
#include "api_runtime/runtime.hpp"
#include "api_runtime/task.hpp"
#include "api_runtime/time.hpp"
#include "loopback_servers.hpp"
#include "python_servers.hpp"

namespace api_engine::transport::http2 {
namespace QUENLADE_FILE_ID {

using api_core::http::message::Response;
using api_core::http::timeline::FactKey;
using api_core::http::timeline::FactValue;
using api_core::http::timeline::PhaseKind;
using api_core::http::timeline::TimelinePhase;
using namespace std::chrono_literals;
using SendResult = std::expected<Response, api_core::error::Error>;

// The 24 octets every HTTP/2 client sends first. They are not a frame, so `read_preface` takes
// exactly this many bytes before it parses any frame header.
constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
// Frame types as they stand on the wire. `frames_written` relies on DATA and HEADERS being 0 and
// 1, the lowest two, when it decides with one comparison whether a frame can carry END_STREAM.
constexpr std::uint8_t DATA = 0, HEADERS = 1, RST_STREAM = 3, SETTINGS = 4, GOAWAY = 7,
                       WINDOW_UPDATE = 8, CONTINUATION = 9;
// END_STREAM and ACK are the same bit. The frame type decides the meaning: on DATA and HEADERS it
// ends the stream, on SETTINGS it acknowledges the other side's settings.
constexpr std::uint8_t END_STREAM = 0x1, END_HEADERS = 0x4, ACK = 0x1;

using Fields = std::vector<std::pair<std::string, std::string>>;

// --- frames, as a server writes and reads them ------------------------------------------------

std::string be32(std::uint32_t v) {
  // Most significant byte first, as the protocol wants. Each cast keeps the low eight bits of its
  // shifted value, so 1,048,576 (0x00100000) becomes the bytes 00 10 00 00.
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// Puts the nine-byte header before the payload: 24 bits of length, type, flags, then 32 bits of
// stream. The length counts the payload alone, so an RST_STREAM with its four-byte code starts 00
// 00 04 03. The size is not checked here, so callers keep each payload within 16,384 bytes, the
// largest a peer must take by default.
std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                  std::string_view payload) {
  std::string out;
  const auto n = static_cast<std::uint32_t>(payload.size());
  out += static_cast<char>(n >> 16);
  out += static_cast<char>(n >> 8);
  out += static_cast<char>(n);
  out += static_cast<char>(type);
  out += static_cast<char>(flags);
  out += be32(stream);
  out += payload;
  return out;
}

// An HPACK integer with a 7-bit prefix (no Huffman bit).
void hpack_length(std::string& out, std::size_t n) {
  // 127 itself does not fit, because a prefix of all ones means that more bytes follow: 126 is
  // written as 7E, but 127 as 7F 00.
  if (n < 127) {
    out += static_cast<char>(n);
    return;
  }
  out += static_cast<char>(127);
  n -= 127;
  // The rest goes out seven bits at a time, lowest first, with the high bit set on each byte that
  // has a successor. For 44,000 the rest is 43,873, which gives 97 + 128 = 225, then 86 + 128 =
  // 214, then 2, so the whole length is the bytes 127, 225, 214, 2.
  while (n >= 128) {
    out += static_cast<char>((n % 128) + 128);
    n /= 128;
  }
  out += static_cast<char>(n);
}

// Literal fields without indexing: what any decoder reads, with no table state to keep.
std::string hpack(const Fields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // The zero byte says a literal field, not indexed, whose name is spelled out as well. It must
    // be appended as a character: as a C string it would be empty and add nothing.
    out += '\0';
    hpack_length(out, name.size());
    out += name;
    hpack_length(out, value.size());
    out += value;
  }
  return out;
}

// HEADERS, split into CONTINUATION frames past the default frame size.
std::string head_frames(std::uint32_t stream, const Fields& fields, bool end_stream) {
  // The whole list is encoded first and then cut by byte count, so a cut may fall inside a name or
  // a value. The receiver has to join the fragments before it decodes them.
  const std::string block = hpack(fields);
  std::string out;
  std::size_t at = 0;
  // The body runs at least once, so an empty field list still gives one HEADERS frame with
  // END_HEADERS rather than no frame at all.
  do {
    const std::size_t n = std::min<std::size_t>(16'384, block.size() - at);
    const bool last = at + n == block.size();
    // END_HEADERS goes on the last fragment alone. Until the receiver sees it, the only frame
    // allowed on the connection is a CONTINUATION of the same stream.
    std::uint8_t flags = last ? END_HEADERS : 0;
    // END_STREAM belongs to the HEADERS frame even when CONTINUATION frames follow, since
    // CONTINUATION has no such flag. It is therefore set on the first fragment, not on the last.
    if (at == 0 && end_stream) flags |= END_STREAM;
    out += frame(at == 0 ? HEADERS : CONTINUATION, flags, stream, block.substr(at, n));
    at += n;
  } while (at < block.size());
  return out;
}

// Each entry takes six bytes, a 16-bit identifier and a 32-bit value: identifier 3 with value 1 is
// 00 03 00 00 00 01. No entries give an empty payload, which is still a valid SETTINGS frame.
// SETTINGS concern the connection, hence stream 0.
std::string settings(std::vector<std::pair<std::uint16_t, std::uint32_t>> entries = {}) {
  std::string payload;
  for (const auto& [id, value] : entries) {
    payload += static_cast<char>(id >> 8);
    payload += static_cast<char>(id);
    payload += be32(value);
  }
  return frame(SETTINGS, 0, 0, payload);
}

// One frame as read from the wire. The payload is kept raw: a header block stays compressed, and
// an error code stays four bytes that tests compare with `be32`.
struct Frame {
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::uint32_t stream = 0;
  std::string payload;
};

// A request put together from its frames. `fields` holds the decoded head in wire order,
// pseudo-headers such as ":method" included, and `ended_on_headers` tells a request without a body
// from one whose DATA happened to be empty.
struct Request {
  std::uint32_t stream = 0;
  Fields fields;
  std::string body;
  bool ended_on_headers = false;

  // Compares names exactly and returns a copy of the first match. HTTP/2 field names travel in
  // lower case, so a header given to the client as "X-Custom" must be asked for as "x-custom".
  std::optional<std::string> field(std::string_view name) const {
    for (const auto& [n, v] : fields)
      if (n == name) return v;
    return std::nullopt;
  }
};

// One accepted connection, read and written with blocking calls that give up after ten seconds.
class Peer {
 public:
  // Takes ownership of the descriptor. The inflater lives as long as the connection, because the
  // HPACK table built by one request's head is needed to decode the next one.
  explicit Peer(int fd) : fd_(fd) { nghttp2_hd_inflate_new(&inflater_); }
  // The end of a script closes its connection through this destructor. A script that wants the
  // client to finish first must therefore end in `drain`, or the client could see the close, or a
  // reset if bytes are still unread, instead of the last frames.
  ~Peer() {
    nghttp2_hd_inflate_del(inflater_);
    ::close(fd_);
  }
  // A copy would free the inflater and close the descriptor a second time.
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Takes exactly `n` bytes off the front of the buffer and leaves the surplus for the next call,
  // since one receive can bring several frames. On failure `into` is untouched and the partial
  // bytes stay buffered. Zero bytes succeed without touching the socket, which is how an empty
  // payload is read.
  bool read_exact(std::string& into, std::size_t n) {
    while (buffer_.size() < n)
      if (!fill()) return false;
    into = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return true;
  }

  std::optional<Frame> read_frame() {
    std::string header;
    // No frame is the answer both for a closed connection and for ten silent seconds; callers
    // cannot tell the two apart.
    if (!read_exact(header, 9)) return std::nullopt;
    // The conversion to unsigned comes before any shift: where `char` is signed, a byte such as
    // 0x80 would otherwise widen to a negative number and spoil the length and the stream.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(header[i]); };
    Frame f;
    // Three bytes, high first: 00 40 00 is 16,384.
    const std::size_t length = (std::size_t{byte(0)} << 16) | (std::size_t{byte(1)} << 8) | byte(2);
    f.type = byte(3);
    f.flags = byte(4);
    // The top bit of the stream field is reserved and must be ignored, so it is masked off before
    // the four bytes are joined.
    f.stream = ((std::uint32_t{byte(5)} & 0x7F) << 24) | (std::uint32_t{byte(6)} << 16) |
               (std::uint32_t{byte(7)} << 8) | byte(8);
    // The payload has to be read whole even for a frame nobody wants; otherwise the next header
    // would be read from the middle of it.
    if (!read_exact(f.payload, length)) return std::nullopt;
    return f;
  }

  // The client's preface and its first SETTINGS frame, as they came.
  bool read_preface(std::string& preface, Frame& first_settings) {
    // The bytes are handed out without being compared, and the first frame without a look at its
    // type, so that a test can check both itself. A failed read leaves the script nothing to do
    // but return.
    if (!read_exact(preface, kPreface.size())) return false;
    auto f = read_frame();
    if (!f) return false;
    first_settings = *f;
    return true;
  }

  // The next request, head and body; other frames on the way are passed over. With
  // `window_back`, every DATA payload is given back to the client's window at once.
  std::optional<Request> read_request(bool window_back = false) {
    Request request;
    // Gathers the compressed fragments of a head. They can only be decoded together, as a fragment
    // may stop in the middle of a field.
    std::string block;
    for (;;) {
      auto f = read_frame();
      if (!f) return std::nullopt;
      if (f->type == HEADERS || f->type == CONTINUATION) {
        request.stream = f->stream;
        // Taken from HEADERS alone. Reading the bit from a CONTINUATION frame as well would wipe
        // out what HEADERS had said, because the bit is not defined there.
        if (f->type == HEADERS) request.ended_on_headers = (f->flags & END_STREAM) != 0;
        block += f->payload;
        if ((f->flags & END_HEADERS) == 0) continue;
        // Decoded once the block is complete, and in order of arrival, which keeps the inflater's
        // table in step with the client's encoder.
        request.fields = inflate(block);
        if (request.ended_on_headers) return request;
      } else if (f->type == DATA) {
        // The stream of the DATA frame is not looked at, so this serves scripts in which the
        // client has one request under way at a time.
        request.body += f->payload;
        // A DATA frame that only carries END_STREAM has no bytes to give back, and a WINDOW_UPDATE
        // with an increment of zero is a protocol error.
        if (window_back && !f->payload.empty()) {
          // The connection and the stream have separate windows, and a DATA frame is charged to
          // both. Giving back only one of them would stop a large body as soon as the other ran
          // out.
          send(frame(WINDOW_UPDATE, 0, 0, be32(static_cast<std::uint32_t>(f->payload.size()))) +
               frame(WINDOW_UPDATE, 0, f->stream, be32(static_cast<std::uint32_t>(f->payload.size()))));
        }
        if ((f->flags & END_STREAM) != 0) return request;
      }
    }
  }

  // Frames until one of `type` on `stream` arrives.
  std::optional<Frame> wait_for(std::uint8_t type, std::uint32_t stream) {
    // Frames passed over here are dropped undecoded, heads included. After a HEADERS frame has
    // gone by this way the inflater may lack table entries, so a script should not go on to decode
    // later heads with `read_request`.
    for (;;) {
      auto f = read_frame();
      if (!f) return std::nullopt;
      if (f->type == type && f->stream == stream) return f;
    }
  }

  // Until the client closes the connection (or ten seconds pass).
  void drain() {
    while (fill()) buffer_.clear();
  }

  // An orderly close: the client's late frames (its SETTINGS acknowledgement) are read until it
  // closes too, so the kernel never answers them with a reset.
  void close_gracefully() {
    ::shutdown(fd_, SHUT_WR);
    // With the writing side shut, the client sees the end of the stream and closes in turn, which
    // ends this loop; only then does the destructor close the descriptor.
    drain();
  }

  // Goes on after a short write until every byte is out. A failure ends it quietly, because a
  // client that has already given up is expected in several tests, which judge by the client's
  // result.
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error result. Without it SIGPIPE
      // would end the whole test process, for example when a script keeps trickling a body after
      // the client's deadline.
      const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Our SETTINGS and the acknowledgement of the client's.
  void greet(std::vector<std::pair<std::uint16_t, std::uint32_t>> entries = {}) {
    // An acknowledgement answers SETTINGS already received, so scripts call `read_preface` before
    // this. Both frames go out in one piece, ahead of any response.
    send(settings(std::move(entries)) + frame(SETTINGS, ACK, 0, ""));
  }

 private:
  // Adds whatever the socket has to the buffer. False stands for ten seconds without a byte, for
  // an error and for the end of the stream alike. The ten seconds start afresh with each call, so
  // they bound silence, not the length of a script.
  bool fill() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10'000) <= 0) return false;
    char chunk[16'384];
    const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  // Decodes one complete header block. An undecodable block ends the loop early and yields the
  // fields found so far, so the fault shows up as missing fields in the test's expectations.
  Fields inflate(const std::string& block) {
    Fields out;
    const auto* in = reinterpret_cast<const std::uint8_t*>(block.data());
    std::size_t left = block.size();
    for (;;) {
      nghttp2_nv nv;
      int flags = 0;
      // The last argument says that the input is the entire block, which is true because the
      // fragments were joined beforehand. The call stops after at most one field, hence the loop.
      const auto used = nghttp2_hd_inflate_hd2(inflater_, &nv, &flags, in, left, 1);
      if (used < 0) break;
      in += used;
      left -= static_cast<std::size_t>(used);
      // Name and value point into memory of the inflater that the next call may reuse, so they are
      // copied out at once.
      if ((flags & NGHTTP2_HD_INFLATE_EMIT) != 0) {
        out.emplace_back(std::string(reinterpret_cast<const char*>(nv.name), nv.namelen),
                         std::string(reinterpret_cast<const char*>(nv.value), nv.valuelen));
      }
      if ((flags & NGHTTP2_HD_INFLATE_FINAL) != 0) {
        // Tells the inflater that this block is done. It has to happen before the same inflater is
        // given the next request's head.
        nghttp2_hd_inflate_end_headers(inflater_);
        break;
      }
      // Nothing consumed and nothing left means that another call could make no progress; without
      // this exit the loop could spin.
      if (used == 0 && left == 0) break;
    }
    return out;
  }

  int fd_;
  std::string buffer_;
  nghttp2_hd_inflater* inflater_ = nullptr;
};

// A listener on 127.0.0.1 whose connections run the script, one after the other, on a thread.
class ScriptedH2 {
 public:
  using Script = std::function<void(Peer&)>;

  // The socket is listening and its port is known before the constructor returns, so a client may
  // connect at once; the kernel holds the connection in the backlog until the thread accepts it.
  // Scripts capture test variables by reference, so those must be declared before the server and
  // outlive it.
  explicit ScriptedH2(Script script) : script_(std::move(script)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // The port is left at zero, which makes the kernel choose a free one. Tests can then run side
    // by side without agreeing on numbers.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 8);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    // Reads back the port that the kernel chose, in network order, for `url` and `port`.
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      pollfd p{fd_, POLLIN, 0};
      // If no client comes within ten seconds the thread ends without running the script, so a
      // client that fails early cannot hang the test.
      if (::poll(&p, 1, 10'000) <= 0) return;
      const int client = ::accept(fd_, nullptr, nullptr);
      // This is also the way out when the destructor has shut the listener down while the thread
      // was waiting.
      if (client < 0) return;
      ++accepted_;
      // The peer lives on this thread's stack, so the connection closes when the script returns,
      // before the thread can be joined.
      Peer peer(client);
      script_(peer);
    });
  }
  // The order matters. Shutting the listener down wakes a thread still waiting for a client (on
  // Linux), joining it lets a running script end, and only then is the descriptor closed, so the
  // thread never polls a number that the system may have handed out again.
  ~ScriptedH2() {
    ::shutdown(fd_, SHUT_RDWR);
    finish();
    ::close(fd_);
  }

  // Waits for the script to end, so what it recorded can be read without racing it.
  void finish() {
    // The check lets a test call this itself and the destructor call it again, since a thread can
    // be joined only once.
    if (thread_.joinable()) thread_.join();
  }

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path) const {
    return fmt::format("http://127.0.0.1:{}{}", port_, path);
  }
  // Whether a connection is waiting to be accepted right now (after the script has finished).
  int accepted() const { return accepted_; }

 private:
  Script script_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  // Atomic because the test reads it from its own thread, possibly while the server thread is
  // still running.
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// --- sending -------------------------------------------------------------------------------------

Outbound outbound_to(const std::string& url, std::string method = "GET") {
  Outbound out;
  auto parsed = api_core::url::Url::parse(url);
  // Only records a failure and goes on with the default URL, since a function that returns a value
  // cannot use the ASSERT macros.
  EXPECT_TRUE(parsed.has_value()) << url;
  if (parsed) out.url = *parsed;
  out.method = std::move(method);
  // With this version an http URL is spoken to with the preface straight away, and an https URL
  // must agree on "h2" during the TLS handshake.
  out.options.http_version = HttpVersion::Http2;
  return out;
}

// Runs one send to its end on a runtime and a transport of its own. Nothing survives between two
// calls, so each call starts with a new connection and the peers here see exactly one client. A
// recorder, if given, is bound as the task's current timeline.
SendResult send(Outbound o, const std::shared_ptr<timeline::Recorder>& recorder = nullptr) {
  api_runtime::Runtime runtime{2};
  tcp::TcpTransport transport;
  auto joined = runtime.block_on(transport.send(std::move(o)), timeline::CURRENT.bind(recorder));
  // There are two layers of result: the outer says whether the task finished, the inner is what
  // the send itself returned. A task that did not finish is turned into an ordinary transport
  // error, so callers check one layer only.
  if (!joined) return std::unexpected(api_core::error::Transport{"the send task did not finish"});
  return std::move(*joined);
}

// Walks the tree depth first and puts a phase before its children, so that matches keep the order
// of the timeline. Tests rely on this when they take the first and the second connect by index.
void collect(const std::vector<TimelinePhase>& phases, PhaseKind kind,
             std::vector<TimelinePhase>& out) {
  for (const auto& p : phases) {
    if (p.kind == kind) out.push_back(p);
    collect(p.children, kind, out);
  }
}

std::vector<TimelinePhase> phases_of(const std::shared_ptr<timeline::Recorder>& recorder,
                                     PhaseKind kind) {
  std::vector<TimelinePhase> out;
  collect(recorder->timeline().phases, kind, out);
  return out;
}

// An absent fact gives no value rather than a zero, so a test can tell "not recorded" from
// "recorded as nothing".
std::optional<FactValue> fact_of(const TimelinePhase& p, FactKey key) {
  for (const auto& f : p.facts)
    if (f.key == key) return f.value;
  return std::nullopt;
}

// Each occurrence gives its own entry, in response order; repeated headers are not joined. Names
// are compared exactly, in lower case.
std::vector<std::string> values_of(const Response& r, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& h : r.headers)
    if (h.name.as_str() == name) out.push_back(h.value.to_text());
  return out;
}

// ================================================================================================

TEST(Http2Endpoint, TakesTheSchemeDefaultPortAndDropsIPv6Brackets) {
  struct Case {
    bool tls;
    std::string_view authority;
    std::string_view url;
    std::string_view host;
    std::uint16_t port;
  };
  // Without a port the scheme decides: 443 for https, 80 for http. The brackets of an IPv6 address
  // stay in the URL, where they separate it from the port, but are gone from the host, which has
  // to be a bare address to connect to.
  const Case cases[] = {
      {true, "example.com", "https://example.com/", "example.com", 443},
      {false, "example.com", "http://example.com/", "example.com", 80},
      {true, "example.com:8443", "https://example.com:8443/", "example.com", 8443},
      {false, "[::1]:8080", "http://[::1]:8080/", "::1", 8080},
      {true, "[::1]", "https://[::1]/", "::1", 443},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.authority);
    const auto e = endpoint(c.tls, c.authority);
    ASSERT_TRUE(e.has_value()) << e.error().message();
    EXPECT_EQ(e->url.href(), c.url);
    EXPECT_EQ(e->host, c.host);
    EXPECT_EQ(e->port, c.port);
  }
  // A port has 16 bits, so 99999 is above the largest possible, 65,535. The reason after the colon
  // is left open by comparing only the start of the message.
  const auto bad = endpoint(false, "host:99999");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message().starts_with("transport failure: host:99999 is not an authority: "))
      << bad.error().message();
}

TEST(Http2Scripted, OpensWithThePrefaceAndOneSettingAndReadsTheAnswer) {
  std::string preface;
  Frame first_settings;
  Request request;
  ScriptedH2 server([&](Peer& peer) {
    if (!peer.read_preface(preface, first_settings)) return;
    peer.greet();
    auto r = peer.read_request();
    if (!r) return;
    // Recorded before the answer is sent, so by the time the client has its response the test's
    // copy is complete.
    request = *r;
    // Repeats "x-a" with other names in between to show the grouping. The body is plain "abc"
    // although the head claims gzip: the expectations below show that the transport notes the
    // coding but hands the bytes on as they came.
    peer.send(head_frames(r->stream,
                          {{":status", "200"}, {"x-a", "1"}, {"content-encoding", "gzip"},
                           {"x-b", "2"}, {"x-a", "3"}},
                          false) +
              frame(DATA, 0, r->stream, "ab") + frame(DATA, END_STREAM, r->stream, "c"));
    peer.drain();
  });

  Outbound o = outbound_to(server.url("/p/q?x=1"));
  // "Connection" describes a single HTTP/1.1 hop and is forbidden in HTTP/2, so it has to be
  // dropped, while the custom header goes out with its name in lower case.
  o.headers = {{"X-Custom", "yes"}, {"Connection", "keep-alive"}};
  auto recorder = std::make_shared<timeline::Recorder>();
  // Taken outside the send, so the interval also covers starting the runtime. That makes it an
  // upper bound for the total the response reports.
  const auto started = std::chrono::steady_clock::now();
  const auto result = send(std::move(o), recorder);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(result.has_value()) << result.error().message();

  EXPECT_EQ(preface, kPreface);
  EXPECT_EQ(first_settings.type, SETTINGS);
  // No flags means these are the client's own settings and not an acknowledgement.
  EXPECT_EQ(first_settings.flags, 0);
  // Only SETTINGS_INITIAL_WINDOW_SIZE = 1,048,576.
  EXPECT_EQ(first_settings.payload, std::string("\x00\x04", 2) + be32(1'048'576));

  // Streams opened by a client have odd numbers, starting at 1.
  EXPECT_EQ(request.stream, 1u);
  EXPECT_TRUE(request.ended_on_headers);
  EXPECT_EQ(request.field(":method"), "GET");
  EXPECT_EQ(request.field(":scheme"), "http");
  EXPECT_EQ(request.field(":authority"), fmt::format("127.0.0.1:{}", server.port()));
  EXPECT_EQ(request.field(":path"), "/p/q?x=1");
  EXPECT_EQ(request.field("x-custom"), "yes");
  EXPECT_FALSE(request.field("connection"));

  EXPECT_EQ(result->status, 200);
  // HTTP/2 sends no reason phrase, only the number, so this text is supplied on the client's side.
  EXPECT_EQ(result->status_text, "OK");
  EXPECT_TRUE(result->http2);
  EXPECT_EQ(result->body.to_text(), "abc");
  EXPECT_FALSE(result->tls.has_value());
  // Each name once, at its first place, with its values together.
  std::vector<std::string> names;
  for (const auto& h : result->headers) names.emplace_back(h.name.as_str());
  EXPECT_EQ(names, (std::vector<std::string>{"x-a", "x-a", "content-encoding", "x-b"}));
  EXPECT_EQ(values_of(*result, "x-a"), (std::vector<std::string>{"1", "3"}));

  const auto writes = phases_of(recorder, PhaseKind::request_write);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(fact_of(writes[0], FactKey::protocol), FactValue::text("HTTP/2"));
  EXPECT_EQ(fact_of(writes[0], FactKey::stream_id), FactValue::count(1));
  // False for the first stream of a connection; the Digest test below expects true for the second.
  EXPECT_EQ(fact_of(writes[0], FactKey::multiplexed), FactValue::flag(false));
  EXPECT_EQ(fact_of(writes[0], FactKey::body_bytes), FactValue::bytes(0));
  const auto downloads = phases_of(recorder, PhaseKind::download);
  ASSERT_EQ(downloads.size(), 1u);
  // The server sent "ab" and "c" as separate DATA frames: two frames, 2 + 1 = 3 bytes.
  EXPECT_EQ(fact_of(downloads[0], FactKey::frames), FactValue::count(2));
  EXPECT_EQ(fact_of(downloads[0], FactKey::decoded_bytes), FactValue::bytes(3));
  EXPECT_EQ(fact_of(downloads[0], FactKey::encoding), FactValue::text("gzip"));
  EXPECT_EQ(fact_of(downloads[0], FactKey::spooled), FactValue::flag(false));

  // The stopwatch marks as HTTP/1.1 does; the total is the real time of the send.
  const auto& timing = result->timing;
  EXPECT_TRUE(timing.connect && timing.request_sent && timing.first_byte && timing.transfer);
  EXPECT_GT(timing.total.as_millis_f64(), 0.0);
  const double took_ms = std::chrono::duration<double, std::milli>(took).count();
  EXPECT_LE(timing.total.as_millis_f64(), took_ms);
}

TEST(Http2Scripted, AnAnswerWithoutDataHasNoBodyAndSkipsInterimHeads) {
  ScriptedH2 server([&](Peer& peer) {
    std::string preface;
    Frame first;
    if (!peer.read_preface(preface, first)) return;
    peer.greet();
    auto r = peer.read_request();
    if (!r) return;
    // The 103 head leaves the stream open and only announces hints; the 299 head is the real
    // answer and ends the stream. If the first were taken for the answer, the status would be 103
    // and "link" would appear among the headers.
    peer.send(head_frames(r->stream, {{":status", "103"}, {"link", "</a>"}}, false) +
              head_frames(r->stream, {{":status", "299"}}, true));
    peer.drain();
  });
  auto recorder = std::make_shared<timeline::Recorder>();
  const auto result = send(outbound_to(server.url("/")), recorder);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->status, 299);
  // There is no standard phrase for 299, so the text stays empty rather than being made up.
  EXPECT_EQ(result->status_text, "");
  EXPECT_TRUE(result->headers.empty());
  // The body is the distinct "empty" alternative, not a text body of length zero.
  EXPECT_TRUE(std::holds_alternative<api_core::http::body::Empty>(result->body));
  const auto downloads = phases_of(recorder, PhaseKind::download);
  // The download phase is recorded even when nothing was downloaded, with counts of zero and no
  // encoding fact.
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(fact_of(downloads[0], FactKey::frames), FactValue::count(0));
  EXPECT_EQ(fact_of(downloads[0], FactKey::decoded_bytes), FactValue::bytes(0));
  EXPECT_FALSE(fact_of(downloads[0], FactKey::encoding).has_value());
}

TEST(Http2Scripted, ReleasesEachChunkSoTheServerMaySendPastTheConnectionWindow) {
  bool window_came = false;
  ScriptedH2 server([&](Peer& peer) {
    std::string preface;
    Frame first;
    if (!peer.read_preface(preface, first)) return;
    peer.greet();
    auto r = peer.read_request();
    if (!r) return;
    peer.send(head_frames(r->stream, {{":status", "200"}}, false));
    // The whole connection window (65,535), then nothing until the client gives some back.
    const std::string piece(16'384, 'x');
    // Three full frames make 49,152 bytes and the frame after them the remaining 16,383, so the
    // window is used up to the last byte while each frame stays within 16,384.
    for (int i = 0; i < 3; ++i) peer.send(frame(DATA, 0, r->stream, piece));
    peer.send(frame(DATA, 0, r->stream, std::string(65'535 - 3 * 16'384, 'x')));
    // Stream 0 means the window of the whole connection. The wait gives up if the client closes or
    // stays silent for ten seconds, and the flag then stays false and fails the test.
    window_came = peer.wait_for(WINDOW_UPDATE, 0).has_value();
    peer.send(frame(DATA, END_STREAM, r->stream, std::string(10'000, 'y')));
    peer.drain();
  });
  Outbound o = outbound_to(server.url("/"));
  // Bounds the send, so a client that never gave the window back would fail here instead of
  // waiting for the rest of the body without end.
  o.options.timeout = api_core::time::Duration{10, 0};
  const auto result = send(std::move(o));
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_TRUE(window_came);
  EXPECT_EQ(result->body.to_text(), std::string(65'535, 'x') + std::string(10'000, 'y'));
}

TEST(Http2Scripted, SendsTheBodyAsTheWindowAllowsWithEndStreamOnTheLastPiece) {
  Request request;
  ScriptedH2 server([&](Peer& peer) {
    std::string preface;
    Frame first;
    if (!peer.read_preface(preface, first)) return;
    peer.greet();
    // The window has to be given back: the body of 200,000 bytes is about three times the initial
    // 65,535, and without updates its end would never arrive.
    auto r = peer.read_request(true);
    if (!r) return;
    request = *r;
    peer.send(head_frames(r->stream, {{":status", "201"}}, false) +
              frame(DATA, END_STREAM, r->stream, std::to_string(r->body.size())));
    peer.drain();
  });
  std::string body(200'000, '\0');
  // The letters repeat every 26 bytes, and 16,384 leaves a remainder of 4 when divided by 26, so
  // neighbouring full frames begin with different letters. A piece lost, doubled or sent out of
  // order changes the text.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  Outbound o = outbound_to(server.url("/upload"), "POST");
  o.body.assign(body.begin(), body.end());
  // Deliberately wrong. The request must carry the real length of the body, 200000, in place of
  // the caller's value.
  o.headers = {{"Content-Length", "1"}};
  const auto result = send(std::move(o));
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->status, 201);
  EXPECT_EQ(result->status_text, "Created");
  EXPECT_FALSE(request.ended_on_headers);
  EXPECT_EQ(request.field("content-length"), "200000");
  // Compared as a plain condition so that a mismatch does not print two bodies of 200,000 bytes.
  EXPECT_TRUE(request.body == body);
  EXPECT_EQ(result->body.to_text(), "200000");
}

TEST(Http2Scripted, FailuresOfTheStreamOrConnectionEndTheSendWithTheirOwnText) {
  using Script = std::function<void(Peer&, const Request&)>;
  // One row per way to fail. `timeout` is seconds and nanoseconds, so {0, 300'000'000} is 300 ms,
  // and the message is compared whole, prefix included.
  struct Case {
    std::string_view name;
    std::string method;
    api_core::time::Duration timeout;
    Script script;
    std::string message;
  };
  // Code 2 is INTERNAL_ERROR, the name that the expected messages carry.
  const auto reset = [](std::uint32_t stream) { return frame(RST_STREAM, 0, stream, be32(2)); };
  const Case cases[] = {
      {"reset before the head", "GET", {5, 0},
       [&](Peer& p, const Request& r) { p.send(reset(r.stream)); },
       "transport failure: the response did not arrive: the stream was reset (INTERNAL_ERROR)"},
      {"GOAWAY before the head", "GET", {5, 0},
       [](Peer& p, const Request&) { p.send(frame(GOAWAY, 0, 0, be32(0) + be32(0))); },
       "transport failure: the response did not arrive: the server sent GOAWAY (NO_ERROR)"},
      {"connection closed before the head", "GET", {5, 0},
       [](Peer& p, const Request&) { p.close_gracefully(); },
       "transport failure: the response did not arrive: the server closed the connection"},
      {"a head that never comes", "GET", {0, 300'000'000},
       [](Peer& p, const Request&) { p.drain(); }, "transport failure: the request timed out"},
      {"a body trickled past the deadline counted from the head", "GET", {0, 600'000'000},
       [](Peer& p, const Request& r) {
         p.send(head_frames(r.stream, {{":status", "200"}}, false));
         // The trickle would last 30 times 50 ms, about 1.5 seconds, well past the limit of 600
         // ms. No single gap comes near the limit, so a deadline that started again with each
         // piece would never fire.
         for (int i = 0; i < 30; ++i) {
           p.send(frame(DATA, 0, r.stream, "."));
           std::this_thread::sleep_for(50ms);
         }
       },
       "transport failure: the response body did not arrive within 600ms"},
      {"a reset in the middle of the body", "GET", {5, 0},
       [&](Peer& p, const Request& r) {
         // Two bytes of the body do arrive, yet the send must fail instead of returning them as a
         // short but successful body.
         p.send(head_frames(r.stream, {{":status", "200"}}, false) +
                frame(DATA, 0, r.stream, "ab") + reset(r.stream));
         // Keeps the connection open after the reset. If it closed at once, the client might
         // report the lost connection rather than the reset stream.
         p.drain();
       },
       "transport failure: the response body failed: the stream was reset (INTERNAL_ERROR)"},
      // Only a complete answer followed by NO_ERROR stops the body without a failure.
      {"a complete answer, then a reset other than NO_ERROR, while the body goes", "POST", {5, 0},
       [&](Peer& p, const Request& r) {
         // The answer is complete, as its head ends the stream, but the reset carries code 2, so
         // the body that was cut off still counts as a failure.
         p.send(head_frames(r.stream, {{":status", "413"}}, true) + reset(r.stream));
         p.drain();
       },
       "transport failure: the stream closed before the body was sent"},
      {"a NO_ERROR reset before the answer is complete, while the body goes", "POST", {5, 0},
       [&](Peer& p, const Request& r) {
         // The reverse of the case above: the code is NO_ERROR, but the head does not end the
         // stream, so there is no complete answer to return.
         p.send(head_frames(r.stream, {{":status", "413"}}, false) +
                frame(RST_STREAM, 0, r.stream, be32(0)));
         p.drain();
       },
       "transport failure: the stream closed before the body was sent"},
      {"a peer that grants no window", "POST", {0, 300'000'000},
       [](Peer& p, const Request&) { p.drain(); },
       "transport failure: the request body was not accepted within 300ms"},
      {"a head above 128 KiB", "GET", {5, 0},
       [](Peer& p, const Request& r) {
         // Nine frames: more CONTINUATION than nghttp2 takes is a failure of its own.
         const std::string big(44'000, 'v');
         // Each of the three fields takes 44,007 bytes (marker, name, two lengths, value) and the
         // status 13, together 132,034. That is 962 bytes over the limit of 131,072, and as eight
         // full frames hold exactly 131,072 the rest falls into a ninth.
         p.send(head_frames(r.stream, {{":status", "200"}, {"a", big}, {"b", big}, {"c", big}},
                            true));
         p.drain();
       },
       "transport failure: the response did not arrive: the response head is larger than 131072 "
       "bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedH2 server([&](Peer& peer) {
      std::string preface;
      Frame first;
      if (!peer.read_preface(preface, first)) return;
      peer.greet();
      // Without a window the body never ends, so only the head is waited for.
      Request r;
      if (c.method == "POST") {
        for (;;) {
          auto f = peer.read_frame();
          if (!f) return;
          if (f->type == HEADERS) {
            // The stream number is all that the POST scripts need, so the head is left undecoded
            // and the other members keep their defaults.
            r.stream = f->stream;
            break;
          }
        }
      } else {
        auto read = peer.read_request();
        if (!read) return;
        r = *read;
      }
      c.script(peer, r);
    });
    Outbound o = outbound_to(server.url("/"), c.method);
    // More than the connection window of 65,535 that the server never opens further.
    if (c.method == "POST") o.body.assign(100'000, 'p');
    o.options.timeout = c.timeout;
    const auto result = send(std::move(o));
    ASSERT_FALSE(result.has_value());
    // The exact text is compared because it tells apart failures at different stages: before the
    // head, in the response body, or while the request body is going out.
    EXPECT_EQ(result.error().message(), c.message);
  }
}

// Both requests are read by one `Peer`, so the second can only be seen if the client reuses the
// connection. The order of the script matters too: the challenge is answered completely, body
// included, before the next head is read.
TEST(Http2Scripted, AnswersADigestChallengeOnStreamThreeOfTheSameConnection) {
  std::vector<Request> requests;
  ScriptedH2 server([&](Peer& peer) {
    std::string preface;
    Frame first;
    if (!peer.read_preface(preface, first)) return;
    peer.greet();
    auto challenged = peer.read_request();
    if (!challenged) return;
    requests.push_back(*challenged);
    peer.send(head_frames(challenged->stream,
                          {{":status", "401"},
                           {"www-authenticate", R"(Digest realm="r", nonce="abc", qop="auth")"}},
                          false) +
              frame(DATA, END_STREAM, challenged->stream, "no"));
    // Decoded with the same inflater as the first request, whose head may have left entries in the
    // table that this one refers to.
    auto answered = peer.read_request();
    if (!answered) return;
    requests.push_back(*answered);
    peer.send(head_frames(answered->stream, {{":status", "200"}}, false) +
              frame(DATA, END_STREAM, answered->stream, "yes"));
    peer.drain();
  });
  Outbound o = outbound_to(server.url("/secret"));
  o.options.digest = DigestCredentials{"user", "pass"};
  auto recorder = std::make_shared<timeline::Recorder>();
  const auto result = send(std::move(o), recorder);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body.to_text(), "yes");
  EXPECT_EQ(server.accepted(), 1);
  ASSERT_EQ(requests.size(), 2u);
  // Stream numbers are never used twice on a connection, and the client's are odd, so the one
  // after 1 is 3.
  EXPECT_EQ(requests[1].stream, 3u);
  EXPECT_TRUE(requests[1].field("authorization").value_or("").starts_with("Digest username=\"user\""));

  const auto writes = phases_of(recorder, PhaseKind::request_write);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(fact_of(writes[1], FactKey::stream_id), FactValue::count(3));
  EXPECT_EQ(fact_of(writes[1], FactKey::multiplexed), FactValue::flag(true));
  EXPECT_EQ(phases_of(recorder, PhaseKind::challenge).size(), 1u);
  // One real connect; the answer rides it, recorded as a reuse of a connection that served one.
  std::vector<TimelinePhase> connects = phases_of(recorder, PhaseKind::connect);
  ASSERT_EQ(connects.size(), 2u);
  EXPECT_FALSE(connects[0].reused);
  EXPECT_TRUE(connects[1].reused);
  EXPECT_EQ(fact_of(connects[1], FactKey::requests_served), FactValue::count(1));
}

TEST(Http2Prepare, MoreHeaderEntriesThanTheLimitFailBeforeAnyConnection) {
  ScriptedH2 server([](Peer&) {});
  Outbound o = outbound_to(server.url("/"));
  // Runs up to and including the limit, so one entry more than allowed is added. The entries share
  // a name, which shows that occurrences are counted, not distinct names.
  for (std::size_t i = 0; i <= MAX_HEADER_ENTRIES; ++i) o.headers.emplace_back("x", "1");
  const auto result = send(std::move(o));
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message().find("more than 32768 header entries"), std::string::npos)
      << result.error().message();
  // The failure came before any connection, so the script never ran, and the server's destructor
  // has to wake a thread that is still waiting for a client.
  EXPECT_EQ(server.accepted(), 0);
}

// ================================================================================================
// The framing layer by itself, as the gRPC calls use it: request bodies queued piece by piece,
// trailers, resets with their codes, and the wait for room under the peer's stream limit.
// ================================================================================================

using h2::Failure;
using h2::HeaderList;

// The request head shared by the tests of the framing layer. "trailers" is the one value that
// HTTP/2 allows for "te".
h2::RequestHead post_head(std::uint16_t port) {
  return h2::RequestHead{"POST", "http", fmt::format("127.0.0.1:{}", port), "/s/M", {{"te", "trailers"}}};
}

// Runs `body` with a fresh connection to `server` (its driver already running).
template <class T, class Body>
T with_connection(const ScriptedH2& server, Body body) {
  api_runtime::Runtime runtime{2};
  // Port and body are parameters, not captures: a coroutine copies its parameters into its own
  // frame, while captures stay in the lambda object and would be lost with it.
  auto run = [](std::uint16_t port, Body body) -> api_runtime::Future<T> {
    timing::Stopwatch stopwatch;
    const Outbound o = outbound_to(fmt::format("http://127.0.0.1:{}/", port), "POST");
    const std::string authority = fmt::format("127.0.0.1:{}", port);
    // Kept in the coroutine's frame for the whole run of the body, so the connection is still held
    // while the streams are in use.
    auto opened = co_await connect(o, authority, false, stopwatch);
    // The result type belongs to the caller and has no general place for an error, so a failed
    // connect is thrown.
    if (!opened) throw std::runtime_error(opened.error().message());
    co_return co_await body(opened->handle, port);
  };
  auto joined = runtime.block_on(run(server.port(), std::move(body)));
  if (!joined) throw std::runtime_error("the client task did not finish");
  return std::move(*joined);
}

// A point in time on the runtime's clock, not a length of time. It is worked out when called, so
// each wait needs a new one; a deadline kept from an earlier wait would already be partly used up.
h2::Deadline in_ms(int ms) {
  return api_runtime::clock()->now() + std::chrono::milliseconds(ms);
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST(H2Client, QueuedPiecesGoOutInOrderWhileTheResponseIsRead) {
  std::string first_piece, rest;
  bool ended = false;
  ScriptedH2 server([&](Peer& peer) {
    std::string preface;
    Frame first;
    if (!peer.read_preface(preface, first)) return;
    peer.greet();
    auto head = peer.wait_for(HEADERS, 1);
    // A head that ended the stream would mean that the client had closed the request although it
    // was opened for a body.
    if (!head || (head->flags & END_STREAM) != 0) return;
    auto data = peer.wait_for(DATA, 1);
    if (!data) return;
    first_piece = data->payload;
    // The answer starts before the request has ended, as a bidirectional stream does.
    peer.send(head_frames(1, {{":status", "200"}}, false) + frame(DATA, 0, 1, "x"));
    // The remaining pieces are joined instead of being matched frame by frame, because "cd" and
    // "ef" may travel in one DATA frame or in two. The loop ends on the frame that ends the
    // stream, whatever it carries.
    for (;;) {
      auto more = peer.wait_for(DATA, 1);
      if (!more) return;
      rest += more->payload;
      if ((more->flags & END_STREAM) != 0) break;
    }
    ended = true;
    // Sent only once the request has ended, so a client that has received "y" must have got its
    // end of stream out first.
    peer.send(frame(DATA, END_STREAM, 1, "y"));
    peer.drain();
  });
  // What the client saw leaves the coroutine as a value and is checked outside: the ASSERT macros
  // use a plain `return`, which a coroutine cannot contain.
  struct Seen {
    std::string replies, late_queue;
  };
  const auto seen = with_connection<Seen>(server, [](h2::Handle handle, std::uint16_t port) -> api_runtime::Future<Seen> {
    Seen out;
    // The false leaves the request open, so that pieces can be queued on the stream later.
    auto opened = handle.open(post_head(port), false);
    if (!opened) co_return out;
    h2::Stream stream = std::move(*opened);
    (void)stream.queue(bytes_of("ab"), false);
    auto head = co_await stream.head(in_ms(5000));
    if (!head || head->end_stream) co_return out;
    std::vector<std::uint8_t> chunk;
    auto got = co_await stream.chunk(chunk, in_ms(5000));
    if (!got || !*got) co_return out;
    out.replies += text_of(chunk);
    // Gives the bytes back to the receive window once they have been used. A reader that left this
    // out would in time stop the server from sending.
    stream.release(chunk.size());
    (void)stream.queue(bytes_of("cd"), false);
    (void)stream.queue(bytes_of("ef"), false);
    (void)stream.queue({}, true);
    // The stream has just been given its end, so this piece must be refused at once; the server's
    // `rest` confirms that "zz" never goes out.
    auto late = stream.queue(bytes_of("zz"), false);
    out.late_queue = late ? "queued" : late.error().text;
    for (;;) {
      got = co_await stream.chunk(chunk, in_ms(5000));
      // Two ways out: a failure, or a successful answer of "no more", which means that the
      // response has ended.
      if (!got || !*got) break;
      out.replies += text_of(chunk);
      stream.release(chunk.size());
    }
    co_return out;
  });
  EXPECT_EQ(first_piece, "ab");
  EXPECT_EQ(rest, "cdef");
  EXPECT_TRUE(ended);
  EXPECT_EQ(seen.replies, "xy");
  EXPECT_EQ(seen.late_queue, "the request body has already ended");
}

TEST(H2Client, TellsHowTheResponseEnded) {
  struct Case {
    std::string_view name;
    std::string frames;
    bool head_ends;
    std::string data;
    std::optional<HeaderList> trailers;
  };
  // The three shapes a response can take. In the first, "grpc-status" is part of a head that also
  // ends the stream, so it counts as a header and there are no trailers; in the third, the same
  // field in a second block after the data is a trailer. Percent-encoded text must come through
  // undecoded.
  const Case cases[] = {
      {"headers alone", head_frames(1, {{":status", "200"}, {"grpc-status", "0"}}, true), true, "",
       std::nullopt},
      {"data without trailers", head_frames(1, {{":status", "200"}}, false) + frame(DATA, END_STREAM, 1, "d"),
       false, "d", std::nullopt},
      {"data and trailers",
       head_frames(1, {{":status", "200"}}, false) + frame(DATA, 0, 1, "d") +
           head_frames(1, {{"grpc-status", "5"}, {"grpc-message", "a%20b"}}, true),
       false, "d", HeaderList{{"grpc-status", "5"}, {"grpc-message", "a%20b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedH2 server([&](Peer& peer) {
      std::string preface;
      Frame first;
      if (!peer.read_preface(preface, first)) return;
      peer.greet();
      // The request was opened with its end already set, so this returns on the head alone.
      if (!peer.read_request()) return;
      peer.send(c.frames);
      peer.drain();
    });
    struct Seen {
      bool head_ends = false;
      std::string data;
      std::optional<HeaderList> trailers;
      std::string failure;
    };
    const auto seen = with_connection<Seen>(server, [](h2::Handle handle, std::uint16_t port) -> api_runtime::Future<Seen> {
      Seen out;
      auto opened = handle.open(post_head(port), true);
      if (!opened) co_return out;
      auto head = co_await opened->head(in_ms(5000));
      if (!head) {
        out.failure = head.error().text;
        co_return out;
      }
      out.head_ends = head->end_stream;
      std::vector<std::uint8_t> chunk;
      for (;;) {
        auto got = co_await opened->chunk(chunk, in_ms(5000));
        // Failure and normal end both leave the loop, but only a failure leaves a text behind,
        // which the test expects to be empty.
        if (!got) out.failure = got.error().text;
        if (!got || !*got) break;
        out.data += text_of(chunk);
        opened->release(chunk.size());
      }
      // Asked for only after the last chunk, because trailers come behind the data and are not
      // known before the stream has ended.
      out.trailers = opened->trailers();
      co_return out;
    });
    EXPECT_EQ(seen.failure, "");
    EXPECT_EQ(seen.head_ends, c.head_ends);
    EXPECT_EQ(seen.data, c.data);
    // An absent list and an empty one are different values here, so a response without trailers
    // must not report an empty set of them.
    EXPECT_EQ(seen.trailers, c.trailers);
  }
}

TEST(H2Client, ResetsCarryTheirErrorCodeBothWays) {
  // The client cancels: the server sees RST_STREAM with CANCEL (8).
  std::string code_seen;
  ScriptedH2 cancelled([&](Peer& peer) {
    std::string preface;
    Frame first;
    if (!peer.read_preface(preface, first)) return;
    peer.greet();
    if (!peer.wait_for(HEADERS, 1)) return;
    peer.send(head_frames(1, {{":status", "200"}}, false));
    // Closing once the reset is read tells the client it has arrived.
    if (auto rst = peer.wait_for(RST_STREAM, 1)) code_seen = rst->payload;
  });
  const auto after_cancel = with_connection<Failure>(cancelled, [](h2::Handle handle, std::uint16_t port) -> api_runtime::Future<Failure> {
    auto opened = handle.open(post_head(port), false);
    if (!opened) co_return opened.error();
    (void)co_await opened->head(in_ms(5000));
    // After this the client's own wait for a chunk must fail too, with the code it sent itself,
    // instead of waiting for data that will not come.
    opened->reset(NGHTTP2_CANCEL);
    std::vector<std::uint8_t> chunk;
    auto got = co_await opened->chunk(chunk, in_ms(5000));
    // The reset is written by the connection's driver; ending the runtime before the server
    // has read it could drop it unsent.
    const auto until = api_runtime::clock()->now() + std::chrono::seconds(5);
    // The handle stops being usable when the server closes, and the server closes only after it
    // has read the reset. The five seconds keep the loop finite if that never happens.
    while (handle.usable() && api_runtime::clock()->now() < until)
      co_await api_runtime::sleep_for(std::chrono::milliseconds(5));
    co_return got ? Failure{"no failure"} : got.error();
  });
  // Joins the server thread before `code_seen` is read, as that thread writes it.
  cancelled.finish();
  EXPECT_EQ(code_seen, be32(NGHTTP2_CANCEL));
  EXPECT_TRUE(after_cancel.closed);
  EXPECT_EQ(after_cancel.code, std::optional<std::uint32_t>(NGHTTP2_CANCEL));

  // The server refuses: the wait for the head fails with REFUSED_STREAM (7) as its code.
  ScriptedH2 refusing([&](Peer& peer) {
    std::string preface;
    Frame first;
    if (!peer.read_preface(preface, first)) return;
    peer.greet();
    if (!peer.wait_for(HEADERS, 1)) return;
    peer.send(frame(RST_STREAM, 0, 1, be32(NGHTTP2_REFUSED_STREAM)));
    peer.drain();
  });
  const auto refused = with_connection<Failure>(refusing, [](h2::Handle handle, std::uint16_t port) -> api_runtime::Future<Failure> {
    auto opened = handle.open(post_head(port), false);
    if (!opened) co_return opened.error();
    auto head = co_await opened->head(in_ms(5000));
    co_return head ? Failure{"no failure"} : head.error();
  });
  EXPECT_EQ(refused.text, "the stream was reset (REFUSED_STREAM)");
  EXPECT_EQ(refused.code, std::optional<std::uint32_t>(NGHTTP2_REFUSED_STREAM));
  // A reset by the server is an answer in the protocol, so it must not be marked as an
  // input/output failure of the connection.
  EXPECT_FALSE(refused.io);
}

TEST(H2Client, ReadinessWaitsForRoomUnderThePeersStreamLimit) {
  ScriptedH2 server([&](Peer& peer) {
    std::string preface;
    Frame first;
    if (!peer.read_preface(preface, first)) return;
    // Room for a single stream: once stream 1 is open, the next one has to wait.
    peer.greet({{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 1}});
    if (!peer.wait_for(HEADERS, 1)) return;
    peer.send(head_frames(1, {{":status", "200"}}, false));
    // The client's DATA says it has seen the limit hold; the end of stream 1 makes room.
    if (!peer.wait_for(DATA, 1)) return;
    peer.send(frame(DATA, END_STREAM, 1, ""));
    peer.drain();
  });
  struct Seen {
    std::string before, full, after;
  };
  const auto seen = with_connection<Seen>(server, [](h2::Handle handle, std::uint16_t port) -> api_runtime::Future<Seen> {
    Seen out;
    const auto outcome = [](const std::expected<void, Failure>& r) {
      // Tells three outcomes apart. "elapsed" is checked before the text, so the test does not
      // depend on how a missed deadline is worded.
      return r ? std::string("ready") : r.error().elapsed ? std::string("elapsed") : r.error().text;
    };
    out.before = outcome(co_await handle.ready(in_ms(5000)));
    auto opened = handle.open(post_head(port), false);
    if (!opened) co_return out;
    (void)co_await opened->head(in_ms(5000));
    // The server's SETTINGS were sent before the head that has just been read, so the limit of one
    // is known by now. Stream 1 still holds the only place, and the wait has to run out after 200
    // ms.
    out.full = outcome(co_await handle.ready(in_ms(200)));
    (void)opened->queue(bytes_of("go"), true);
    // Queuing "go" with the end of the request makes the server end stream 1 as well. Finished on
    // both sides, it no longer counts against the limit, and this wait ends long before its five
    // seconds.
    out.after = outcome(co_await handle.ready(in_ms(5000)));
    co_return out;
  });
  EXPECT_EQ(seen.before, "ready");
  EXPECT_EQ(seen.full, "elapsed");
  EXPECT_EQ(seen.after, "ready");
}

// The streams of a connection share one alarm: the one at the earliest deadline rings for every
// wait, and a wait with a later deadline must look at its own and wait on.
TEST(H2Client, OneStreamsDeadlineEndsOnlyItsOwnWait) {
  ScriptedH2 server([&](Peer& peer) {
    std::string preface;
    Frame first;
    if (!peer.read_preface(preface, first)) return;
    peer.greet();
    // Both requests must be in before anything happens, so that the two waits really overlap. The
    // waits for the heads follow the order in which the streams were opened.
    if (!peer.wait_for(HEADERS, 1) || !peer.wait_for(HEADERS, 3)) return;
    // Stream 3 gives up at its deadline; only then does stream 1 get its answer.
    if (!peer.wait_for(RST_STREAM, 3)) return;
    peer.send(head_frames(1, {{":status", "200"}}, true));
    peer.drain();
  });
  struct Seen {
    std::string short_wait, long_wait;
  };
  const auto seen = with_connection<Seen>(
      server, [](h2::Handle handle, std::uint16_t port) -> api_runtime::Future<Seen> {
        Seen out;
        // Opened first, so this is stream 1 and the other is stream 3, the numbers that the
        // server's script waits for.
        auto opened_long = handle.open(post_head(port), true);
        auto opened_short = handle.open(post_head(port), true);
        if (!opened_long || !opened_short) co_return out;
        const auto outcome = [](const auto& r) {
          return r                   ? std::string("answered")
                 : r.error().elapsed ? std::string("elapsed")
                                     : r.error().text;
        };
        // Takes the stream by value, so the coroutine's frame owns it for as long as the wait
        // lasts, independently of the code that spawned it.
        auto waiting = [](h2::Stream stream) -> api_runtime::Future<std::string> {
          auto head = co_await stream.head(in_ms(10'000));
          co_return head         ? std::string("answered")
          : head.error().elapsed ? std::string("elapsed")
                                 : head.error().text;
        };
        const auto executor = co_await boost::asio::this_coro::executor;
        // Spawned rather than awaited: both waits have to be pending at the same time for the
        // earlier deadline to be able to disturb the later one.
        auto long_task = api_runtime::spawn(executor, waiting(std::move(*opened_long)));
        {
          // The stream goes away at the end of this block, before the join below. The server holds
          // back the answer to stream 1 until it has seen stream 3 reset, so this order keeps the
          // join from waiting on a stream that is still held here.
          std::optional<h2::Stream> short_stream(std::move(*opened_short));
          out.short_wait = outcome(co_await short_stream->head(in_ms(200)));
        }
        auto joined = co_await long_task.join();
        out.long_wait = joined ? *joined : std::string("not joined");
        co_return out;
      });
  EXPECT_EQ(seen.short_wait, "elapsed");
  EXPECT_EQ(seen.long_wait, "answered");
}

// A server's bytes all here from the start, in the pieces a TLS session hands over as records:
// each read gives the next piece, and every read up to the end counts as one that completes at
// once, so the reader takes it in before it runs the streams it woke. After the last piece the
// stream ends.
class RecordedPeer final : public ByteStream {
 public:
  // Takes the server's side of the conversation, one entry per read. A piece is handed over once,
  // so it should be no longer than the buffer of the reader.
  explicit RecordedPeer(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}

  Result<std::size_t> read_some(std::span<std::uint8_t> into) override {
    // As from a socket, a read completes only after what its caller runs now: the request that
    // opened the stream goes out before the answer comes in.
    const auto executor = co_await boost::asio::this_coro::executor;
    co_await boost::asio::post(executor, boost::asio::use_awaitable);
    // With the pieces used up, a read of zero bytes reports the end of the stream, and from then
    // on nothing counts as readable at once.
    if (next_ == pieces_.size()) {
      ended_ = true;
      co_return std::size_t{0};
    }
    const std::string& piece = pieces_[next_++];
    const std::size_t n = std::min(piece.size(), into.size());
    std::copy_n(piece.begin(), n, into.begin());
    co_return n;
  }
  // The client's bytes are accepted and dropped: the answers are fixed beforehand and do not
  // depend on the request.
  Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) override {
    co_return bytes.size();
  }
  Result<void> flush() override { co_return std::expected<void, IoError>{}; }
  bool quiet() override { return next_ == pieces_.size(); }
  // Stays true after the last piece until the end itself has been read. That is what makes the
  // reader take in the head and the end of the connection in one go.
  bool readable_at_once() const override { return !ended_; }
  void close() noexcept override {}

 private:
  std::vector<std::string> pieces_;
  std::size_t next_ = 0;
  bool ended_ = false;
};

// The head arrives in one record and the connection ends with the next, which the reader takes
// in before it runs the waiting stream: the stream still gets its head, then the end's reason.
TEST(H2Client, AStreamWokenBeforeTheConnectionEndsInTheSameReadsStillHearsOfIt) {
  struct Seen {
    std::string head, body;
  };
  api_runtime::Runtime runtime{2};
  auto run = []() -> api_runtime::Future<Seen> {
    Seen out;
    std::unique_ptr<ByteStream> peer = std::make_unique<RecordedPeer>(std::vector<std::string>{
        settings() + head_frames(1, {{":status", "200"}}, false), frame(SETTINGS, ACK, 0, "")});
    const h2::Config config{};
    auto shaken = co_await h2::handshake(std::move(peer), config);
    if (!shaken) co_return out;
    // Opened before the driver runs, so that the stream exists when the first piece is read.
    auto opened = shaken->handle.open(post_head(80), true);
    if (!opened) co_return out;
    // The driver runs on the same executor as this coroutine and does the reading and writing, so
    // the waits below can only finish if it was started first.
    boost::asio::co_spawn(co_await boost::asio::this_coro::executor, std::move(shaken->driver),
                          boost::asio::detached);
    auto head = co_await opened->head(in_ms(10'000));
    out.head = head                   ? fmt::format("{}", head->status)
               : head.error().elapsed ? "elapsed"
                                      : head.error().text;
    std::vector<std::uint8_t> chunk;
    // The head left the stream open, so the end of the connection has to surface here as a failure
    // with its reason, not as a quiet end of the body.
    auto body = co_await opened->chunk(chunk, in_ms(10'000));
    out.body = body ? "a chunk" : body.error().elapsed ? "elapsed" : body.error().text;
    co_return out;
  };
  // A stream nobody wakes would wait on past its own deadline: the bound turns that into a failure.
  auto bounded = [&]() -> api_runtime::Future<std::optional<Seen>> {
    auto running = run();
    // Thirty seconds is more than the two waits of ten seconds together, so a wait that honours
    // its own deadline is reported as "elapsed" and never reaches this bound.
    auto ran = co_await api_runtime::timeout(30s, std::move(running));
    if (!ran) co_return std::nullopt;
    co_return *ran;
  };
  auto seen = runtime.block_on(bounded());
  // Two layers: the outer is empty if the task did not finish, the inner if the bound ran out.
  ASSERT_TRUE(seen.has_value() && seen->has_value()) << "the stream was never woken";
  EXPECT_EQ((*seen)->head, "200");
  EXPECT_EQ((*seen)->body, "the server closed the connection");
}

// A server that keeps each of the client's writes as it came and answers nothing: its reads wait
// until the connection is closed. With `refusing`, every write fails as to a peer that has gone.
// The client's task and its driver share one strand, and so do the reads and writes here.
class WriteRecorder final : public ByteStream {
 public:
  // Shared with the test, because the recorder itself is moved into the connection and cannot be
  // reached afterwards.
  struct Seen {
    std::vector<std::string> writes;
    api_runtime::Notify wrote;
  };

  WriteRecorder(std::shared_ptr<Seen> seen, bool refusing)
      : seen_(std::move(seen)), refusing_(refusing) {}

  Result<std::size_t> read_some(std::span<std::uint8_t>) override {
    // A read that starts after the close returns zero at once; one that is already waiting is
    // released by `close`. Without either, the connection's reader would never end and the driver
    // would not finish.
    if (!closed_) co_await closing_.notified();
    co_return std::size_t{0};
  }
  Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) override {
    if (refusing_) co_return std::unexpected(IoError{IoError::Kind::broken_pipe, "Broken pipe"});
    // One entry per call, which is the point of this class: the first entry shows exactly which
    // frames left together.
    seen_->writes.emplace_back(bytes.begin(), bytes.end());
    // Signals only after the bytes are stored, so whoever wakes finds at least one write to look
    // at.
    seen_->wrote.notify_one();
    // The whole span counts as written. A smaller number would make the client send the rest in
    // another call and blur what one write was.
    co_return bytes.size();
  }
  Result<void> flush() override { co_return std::expected<void, IoError>{}; }
  bool quiet() override { return !closed_; }
  void close() noexcept override {
    // The flag is set before the signal, so a read that wakes or begins now finds the connection
    // closed.
    closed_ = true;
    closing_.notify_one();
  }

 private:
  std::shared_ptr<Seen> seen_;
  bool refusing_;
  bool closed_ = false;
  api_runtime::Notify closing_;
};

// A write's frames after the preface (when it leads), each as "TYPE stream" with " end" for
// END_STREAM; "no preface" first when a write that should lead with it does not.
std::vector<std::string> frames_written(std::string_view bytes, bool preface) {
  std::vector<std::string> out;
  // The preface is not a frame and has to be removed first, or its letters would be read as a
  // frame header.
  if (preface) {
    if (!bytes.starts_with(kPreface)) return {"no preface"};
    bytes.remove_prefix(kPreface.size());
  }
  // Nine bytes are the smallest frame there is, a header without a payload. Anything shorter that
  // remains is reported as partial after the loop.
  while (bytes.size() >= 9) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::size_t length = (std::size_t{byte(0)} << 16) | (std::size_t{byte(1)} << 8) | byte(2);
    const std::uint32_t stream = ((std::uint32_t{byte(5)} & 0x7F) << 24) |
                                 (std::uint32_t{byte(6)} << 16) | (std::uint32_t{byte(7)} << 8) |
                                 byte(8);
    const char* type = byte(3) == DATA            ? "DATA"
                       : byte(3) == HEADERS       ? "HEADERS"
                       : byte(3) == SETTINGS      ? "SETTINGS"
                       : byte(3) == WINDOW_UPDATE ? "WINDOW_UPDATE"
                                                  : "OTHER";
    // Only types 0 and 1, DATA and HEADERS, use this bit for the end of the stream. On SETTINGS it
    // would be an acknowledgement and must not be shown as " end".
    const bool end = byte(3) <= HEADERS && (byte(4) & END_STREAM) != 0;
    out.push_back(fmt::format("{} {}{}", type, stream, end ? " end" : ""));
    // The header is complete but the payload is cut off. The frame has been listed, its bytes stay
    // in place, and the check below adds "a partial frame" after it.
    if (bytes.size() < 9 + length) break;
    bytes.remove_prefix(9 + length);
  }
  if (!bytes.empty()) out.push_back("a partial frame");
  return out;
}

// A fresh connection's preface and SETTINGS go out with what the task that spawned its driver
// opens before it next waits, in one write: the HEADERS of a request without a body, or a
// one-shot call's HEADERS and its whole body with the end of the stream. With no stream opened
// they still go out at once, alone, and a failure to write them fails the stream with its own
// words.
TEST(H2Client, TheFirstWriteCarriesThePrefaceWithTheFirstStream) {
  // What the client does before it first waits: nothing, a request that ends with its head, or a
  // call whose whole body is queued right after opening.
  enum class Opens { nothing, a_request_without_body, a_one_shot_call };
  struct Case {
    const char* name;
    Opens opens;
    bool refusing;
    std::vector<std::string> first_write;
    std::string failure;
  };
  // The expected first write per case. The frames that belong to the connection, on stream 0, come
  // before those of the stream. The refusing peer records nothing, so its list is empty and the
  // failure text is checked instead.
  const Case cases[] = {
      {"no stream", Opens::nothing, false, {"SETTINGS 0", "WINDOW_UPDATE 0"}, ""},
      {"a request without a body", Opens::a_request_without_body, false,
       {"SETTINGS 0", "WINDOW_UPDATE 0", "HEADERS 1 end"}, ""},
      {"a one-shot call", Opens::a_one_shot_call, false,
       {"SETTINGS 0", "WINDOW_UPDATE 0", "HEADERS 1", "DATA 1 end"}, ""},
      {"a peer that takes no bytes", Opens::a_one_shot_call, true, {},
       "the preface could not be written: Broken pipe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Seen {
      std::size_t writes = 0;
      std::vector<std::string> first_write;
      std::string body;
      std::string failure;
      bool io = false;
    };
    // What the client does on the connection, and what reached the server.
    auto use = [](h2::Handle handle, std::shared_ptr<WriteRecorder::Seen> seen, Opens opens,
                  bool refusing) -> api_runtime::Future<Seen> {
      Seen out;
      // Optional because one case opens no stream. Declared out here, the stream lives until the
      // function returns, so that it is not dropped before its write has been seen.
      std::optional<h2::Stream> stream;
      if (opens != Opens::nothing) {
        // The end of the request is set on the head only when there is no body; a one-shot call
        // ends with the pieces queued after it.
        auto opened = handle.open(post_head(80), opens == Opens::a_request_without_body);
        if (!opened) co_return out;
        stream.emplace(std::move(*opened));
        if (opens == Opens::a_one_shot_call) {
          (void)stream->queue(bytes_of("message"), false);
          (void)stream->queue({}, true);
        }
      }
      // A refused write leaves nothing recorded, so the failure is looked for on the stream. This
      // relies on the refusing case opening one: with no stream there would be nothing to wait on.
      if (refusing) {
        auto head = co_await stream->head(in_ms(10'000));
        if (!head) {
          out.failure = head.error().text;
          out.io = head.error().io;
        }
        co_return out;
      }
      co_await seen->wrote.notified();
      // Counted right after the first write was signalled. One is expected, which shows that head
      // and body did not go out in separate writes before it.
      out.writes = seen->writes.size();
      out.first_write = frames_written(seen->writes.front(), true);
      // DATA comes last in the write and its payload last in the frame, so the body can be
      // recognised at the very end of the bytes.
      if (opens == Opens::a_one_shot_call && seen->writes.front().ends_with("message"))
        out.body = "message";
      co_return out;
    };
    auto run = [&use](Opens opens, bool refusing) -> api_runtime::Future<Seen> {
      auto seen = std::make_shared<WriteRecorder::Seen>();
      std::unique_ptr<ByteStream> peer = std::make_unique<WriteRecorder>(seen, refusing);
      auto shaken = co_await h2::handshake(std::move(peer), h2::Config{65'535, 1'048'576});
      if (!shaken) co_return Seen{};
      // As a send's connect spawns it: on the task's own strand, without its values.
      const auto executor = co_await boost::asio::this_coro::executor;
      const auto* task = executor.target<api_runtime::TaskExecutor>();
      // The pointer is null if the coroutine runs on another type of executor. The default result
      // then fails the comparisons instead of a null pointer being followed.
      if (!task) co_return Seen{};
      api_runtime::Notify driver_ended;
      boost::asio::co_spawn(api_runtime::TaskExecutor(task->inner(), nullptr),
                            std::move(shaken->driver),
                            [driver_ended](std::exception_ptr) { driver_ended.notify_one(); });
      // The handle is moved into the coroutine, so that once it has ended neither a handle nor a
      // stream remains here to hold the connection open.
      auto using_it = use(std::move(shaken->handle), seen, opens, refusing);
      Seen out = co_await std::move(using_it);
      // With the stream and the handle gone the connection winds down; its driver closes the
      // peer, whose read holds the connection until then.
      co_await driver_ended.notified();
      co_return out;
    };
    // A first write that never comes would leave the task waiting: the bound fails the case.
    auto bounded = [&]() -> api_runtime::Future<std::optional<Seen>> {
      auto running = run(c.opens, c.refusing);
      auto ran = co_await api_runtime::timeout(30s, std::move(running));
      if (!ran) co_return std::nullopt;
      co_return *ran;
    };
    api_runtime::Runtime runtime{2};
    auto seen = runtime.block_on(bounded());
    ASSERT_TRUE(seen.has_value() && seen->has_value()) << "the client's task did not end";
    const Seen& got = **seen;
    EXPECT_EQ(got.first_write, c.first_write);
    EXPECT_EQ(got.failure, c.failure);
    if (c.refusing) {
      EXPECT_TRUE(got.io);
    } else {
      // Everything that was ready went out in the one write that was recorded.
      EXPECT_EQ(got.writes, 1u);
    }
    if (c.opens == Opens::a_one_shot_call && !c.refusing) {
      EXPECT_EQ(got.body, "message");
    }
  }
}

// ================================================================================================
// Real peers: nghttpd over TLS and in the clear, and a TLS server without HTTP/2.
// ================================================================================================

class Nghttpd {
 public:
  Nghttpd(const loopback::TempDir& dir, const loopback::Certificates* certs) {
    // A free port is only known to be free at the moment it was found, and another process may
    // take it before the server binds. Each of up to five tries therefore asks for a new one.
    for (int tries = 0; tries < 5 && !child_; ++tries) {
      port_ = loopback::free_port();
      std::vector<std::string> argv = {"/usr/sbin/nghttpd", "--address=127.0.0.1",
                                       fmt::format("--htdocs={}", (dir / "htdocs").string()),
                                       "--echo-upload"};
      // With certificates the arguments are port, key and certificate in that order; without them
      // TLS has to be switched off by an option.
      if (certs) {
        argv.push_back(std::to_string(port_));
        argv.push_back(certs->path("server.key"));
        argv.push_back(certs->path("server.pem"));
      } else {
        argv.push_back("--no-tls");
        argv.push_back(std::to_string(port_));
      }
      auto child = std::make_unique<loopback::Child>(argv, dir / "nghttpd.log");
      // Kept only if it is really listening. Otherwise the child is dropped and the next try
      // begins, and if none succeeds `running` stays false, which tests check before they connect.
      if (loopback::wait_until_listening(*child, port_)) child_ = std::move(child);
    }
  }
  bool running() const { return child_ != nullptr; }
  std::uint16_t port() const { return port_; }

 private:
  std::unique_ptr<loopback::Child> child_;
  std::uint16_t port_ = 0;
};

TEST(Http2Nghttpd, ServesFilesAndEchoesLargeBodiesOverTlsAndInTheClear) {
  loopback::TempDir dir;
  const loopback::Certificates certs(dir);
  std::filesystem::create_directories(dir / "htdocs");
  loopback::write_file(dir / "htdocs" / "hello.txt", "hello over h2\n");
  for (const bool tls : {true, false}) {
    SCOPED_TRACE(tls ? "TLS" : "prior knowledge");
    Nghttpd server(dir, tls ? &certs : nullptr);
    ASSERT_TRUE(server.running()) << loopback::read_file(dir / "nghttpd.log");
    const std::string base =
        fmt::format("{}://127.0.0.1:{}", tls ? "https" : "http", server.port());

    Outbound get = outbound_to(base + "/hello.txt");
    // Set for both passes. It matters only for TLS, where the server's certificate is signed by
    // the test's own authority and would otherwise be refused.
    get.options.tls.ca = certs.pem_certificates("ca.pem");
    auto recorder = std::make_shared<timeline::Recorder>();
    const auto got = send(get, recorder);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body.to_text(), "hello over h2\n");
    // Exactly one handshake for https and none for http, and the stopwatch must agree.
    EXPECT_EQ(phases_of(recorder, PhaseKind::tls).size(), tls ? 1u : 0u);
    EXPECT_EQ(got->timing.tls.has_value(), tls);
    if (tls) {
      ASSERT_TRUE(got->tls.has_value());
      EXPECT_EQ(got->tls->alpn, "h2");
    }

    // Past the 1 MiB stream window both ways, spooled on the way back.
    std::string body(2 * 1024 * 1024 + 17, '\0');
    // The pattern repeats every 251 bytes, which does not divide the frame size of 16,384 (the
    // remainder is 69), so a piece that is missing or misplaced shows up in the comparison.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 % 251);
    Outbound post = outbound_to(base + "/hello.txt", "POST");
    post.options.tls.ca = certs.pem_certificates("ca.pem");
    post.options.spool_dir = dir / "spool";
    // The echoed body has 2,097,169 bytes, about twice this threshold of 1,048,576, so it must end
    // up in a file and not in memory.
    post.options.spool_threshold = 1024 * 1024;
    post.body.assign(body.begin(), body.end());
    auto recorder2 = std::make_shared<timeline::Recorder>();
    auto echoed = send(std::move(post), recorder2);
    ASSERT_TRUE(echoed.has_value()) << echoed.error().message();
    EXPECT_EQ(echoed->status, 200);
    // The pointer is null if the body is of another kind, so the assertion after it must come
    // before any use of the file's length or path.
    const auto* spool = std::get_if<api_core::http::body::Spool>(&echoed->body);
    ASSERT_NE(spool, nullptr);
    EXPECT_EQ(spool->len, body.size());
    EXPECT_EQ(loopback::read_file(spool->path), body);
    const auto downloads = phases_of(recorder2, PhaseKind::download);
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(fact_of(downloads[0], FactKey::spooled), FactValue::flag(true));
    // Done at the end of each pass, since the next one spools into the same directory.
    echoed->body.discard_spool();
  }
}

// TLS and the ALPN check run inside the tunnel, for the destination's name, never the proxy's.
TEST(Http2Proxy, ReachesNghttpdOverTlsThroughTinyproxyByConnect) {
  // Skipped, not failed, where the proxy is not installed.
  if (!loopback::Tinyproxy::installed()) GTEST_SKIP() << "tinyproxy is missing";
  loopback::TempDir dir;
  const loopback::Certificates certs(dir);
  std::filesystem::create_directories(dir / "htdocs");
  loopback::write_file(dir / "htdocs" / "hello.txt", "through the tunnel");
  Nghttpd server(dir, &certs);
  ASSERT_TRUE(server.running()) << loopback::read_file(dir / "nghttpd.log");
  const loopback::Tinyproxy tinyproxy(dir);
  ASSERT_TRUE(tinyproxy.running()) << loopback::read_file(dir / "tinyproxy.log");

  Outbound o = outbound_to(fmt::format("https://127.0.0.1:{}/hello.txt", server.port()));
  o.options.tls.ca = certs.pem_certificates("ca.pem");
  o.options.proxy = ProxySettings{*api_core::url::Url::parse(tinyproxy.url()),
                                  std::nullopt};
  auto recorder = std::make_shared<timeline::Recorder>();
  const auto result = send(std::move(o), recorder);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->body.to_text(), "through the tunnel");
  ASSERT_TRUE(result->tls.has_value());
  EXPECT_EQ(result->tls->alpn, "h2");
  EXPECT_EQ(result->tls->server_name, "127.0.0.1");
}

// A server may answer before the request body is in and then reset the stream with NO_ERROR
// (RFC 9113 section 8.1): the answer is the response, not a failure, over TLS, in the clear and
// through a tunnel. nginx does this for a body past its limit; the Python server does it for any
// body, without ever opening the window past its first 65,535 bytes.
TEST(Http2EarlyAnswer, AResponseBeforeTheWholeBodyThenANoErrorResetIsTheResponse) {
  loopback::TempDir dir;
  const loopback::Certificates certs(dir);
  const loopback::Nginx nginx(dir, loopback::NginxTls{certs.path("server.pem"),
                                                      certs.path("server.key")},
                              true);
  ASSERT_TRUE(nginx.running()) << loopback::read_file(dir / "error.log");
  const bool python = loopback::H2EarlyAnswer::installed();
  // These stay unset where their programs are missing, and the cases that need them are then not
  // added, so the nginx cases run in any event.
  std::optional<loopback::H2EarlyAnswer> python_tls, python_clear;
  if (python) {
    python_tls.emplace(dir, &certs);
    python_clear.emplace(dir, nullptr);
    ASSERT_TRUE(python_tls->running() && python_clear->running())
        << loopback::read_file(dir / "h2_early_answer.py.log");
  }
  std::optional<loopback::Tinyproxy> tinyproxy;
  if (loopback::Tinyproxy::installed()) {
    tinyproxy.emplace(dir);
    ASSERT_TRUE(tinyproxy->running()) << loopback::read_file(dir / "tinyproxy.log");
  }

  struct Case {
    std::string what;
    std::string url;
    bool tunnel;
    std::string body;  // of the answer
  };
  std::vector<Case> cases = {
      {"nginx over TLS", nginx.tls_url("/limited"), false, ""},
      {"nginx in the clear", nginx.url("/limited"), false, ""},
  };
  // Tunnel cases reuse the same server by way of the proxy, so a difference in the outcome comes
  // from the route alone.
  if (tinyproxy) cases.push_back({"nginx through a tunnel", nginx.tls_url("/limited"), true, ""});
  if (python) {
    cases.push_back({"python3-h2 over TLS", python_tls->url("/upload"), false, "too large"});
    cases.push_back({"python3-h2 in the clear", python_clear->url("/upload"), false, "too large"});
    if (tinyproxy)
      cases.push_back(
          {"python3-h2 through a tunnel", python_tls->url("/upload"), true, "too large"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Well past every window either server opens, so the body is still going out when the
    // answer comes.
    Outbound post = outbound_to(c.url, "POST");
    post.options.tls.ca = certs.pem_certificates("ca.pem");
    // 4,194,304 bytes, 64 times the initial window of 65,535 and a little more.
    post.body.assign(4 * 1024 * 1024, 'x');
    if (c.tunnel)
      post.options.proxy = ProxySettings{*api_core::url::Url::parse(tinyproxy->url()),
                                         std::nullopt};
    auto recorder = std::make_shared<timeline::Recorder>();
    const auto answered = send(std::move(post), recorder);
    // The point of the test: a request cut short by the server still yields a response, with its
    // status, not an error.
    ASSERT_TRUE(answered.has_value()) << answered.error().message();
    EXPECT_EQ(answered->status, 413);
    EXPECT_TRUE(answered->http2);
    if (!c.body.empty()) {
      EXPECT_EQ(answered->body.to_text(), c.body);
    }
    // One CONNECT for the tunnel cases and none for the others, which proves that the proxy was
    // really used or left out.
    EXPECT_EQ(phases_of(recorder, PhaseKind::proxy_connect).size(), c.tunnel ? 1u : 0u);

    // The connection is still good for a request the server takes.
    if (c.body.empty()) {
      // The same URL with 100 bytes, which is within the limit, is accepted. The refusal above
      // therefore came from the size and not from the path or the method.
      Outbound small = outbound_to(c.url, "POST");
      small.options.tls.ca = certs.pem_certificates("ca.pem");
      small.body.assign(100, 'x');
      const auto taken = send(std::move(small));
      ASSERT_TRUE(taken.has_value()) << taken.error().message();
      EXPECT_EQ(taken->status, 200);
      EXPECT_EQ(taken->body.to_text(), "taken");
    }
  }
}

TEST(Http2Tls, AServerOfferingOnlyHttp11IsNotSpokenTo) {
  loopback::TempDir dir;
  const loopback::Certificates certs(dir);
  // Offers only "http/1.1" in the handshake, so the two sides have no protocol in common when the
  // client asks for HTTP/2.
  loopback::SServer server(dir, {"-cert", certs.path("server.pem"), "-key",
                                 certs.path("server.key"), "-alpn", "http/1.1"});
  ASSERT_TRUE(server.running());
  Outbound o = outbound_to(fmt::format("https://127.0.0.1:{}/", server.port()));
  // The certificate is trusted here so that the handshake does not fail for that reason; what
  // remains is the disagreement over the protocol.
  o.options.tls.ca = certs.pem_certificates("ca.pem");
  const auto result = send(std::move(o));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            fmt::format("transport failure: 127.0.0.1:{} did not agree to HTTP/2 during the TLS "
                        "handshake",
                        server.port()));
}

TEST(Http2Connect, FailuresToConnectNameTheAuthority) {
  loopback::TempDir dir;
  const loopback::Certificates certs(dir);
  // Offers "h2", so the protocol is not in question and the only thing left to fail is trust in
  // the certificate.
  loopback::SServer untrusted(dir, {"-cert", certs.path("server.pem"), "-key",
                                    certs.path("server.key"), "-alpn", "h2"});
  ASSERT_TRUE(untrusted.running());
  // Found to be free and then left without a listener, so that a connection to it is refused.
  const std::uint16_t closed = loopback::free_port();
  struct Case {
    std::string url;
    std::string starts_with;
  };
  const Case cases[] = {
      {fmt::format("http://127.0.0.1:{}/", closed),
       fmt::format("transport failure: could not reach 127.0.0.1:{}: ", closed)},
      // The authority's certificate is not trusted without the test authority.
      {fmt::format("https://127.0.0.1:{}/", untrusted.port()),
       "TLS failure: the TLS handshake failed: certificate verify failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // No authority is set on this request, unlike in the other TLS tests, and that is what makes
    // the certificate untrusted.
    const auto result = send(outbound_to(c.url));
    ASSERT_FALSE(result.has_value());
    // Only the beginning is compared, because the rest of a connect failure is wording that comes
    // from further down.
    EXPECT_TRUE(result.error().message().starts_with(c.starts_with)) << result.error().message();
  }
}

}  // namespace QUENLADE_FILE_ID
}  // namespace api_engine::transport::http2
