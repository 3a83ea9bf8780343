// The TCP transport from end to end: connecting (routes, resolution within the budget, each
// address in turn, the TLS handshake), the kept connection, hops, redirects and retries, against
// real servers on loopback that the tests start themselves: nginx, `openssl s_server`, and
// servers scripted here whose every connection follows the test's script.
//
// Every wait is bounded; every server is stopped when its test ends. Waits of the transport run
// on a test clock where a test checks them, so no test depends on real time passing.

#include "api_engine/transport/tcp/transport.hpp"

// g++ 12 pairs asio's coroutine-frame operator new with its sized operator delete wrongly once
// the frame allocation is inlined (seen at -O1), and reports a mismatch that is not there.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "api_core/base64.hpp"
#include "api_engine/auth/digest.hpp"
#include "api_engine/transport/ntlm.hpp"
#include "api_engine/dump.hpp"
#include "api_engine/system_proxy.hpp"
#include "api_engine/timeline.hpp"
#include "api_engine/transport/certificates.hpp"
#include "api_engine/transport/tcp/connect.hpp"
#include "api_engine/transport/tcp/kept.hpp"
#include "api_runtime/runtime.hpp"
#include "api_runtime/time.hpp"
#include "loopback_servers.hpp"
#include "scripted_server.hpp"

namespace api_engine::transport::tcp {
namespace QUENLADE_FILE_ID {

using api_core::http::message::Response;
using api_core::http::timeline::FactKey;
using api_core::http::timeline::PhaseKind;
using api_core::http::timeline::TimelinePhase;
using namespace std::chrono_literals;

using SendResult = std::expected<Response, api_core::error::Error>;

using loopback::Certificates;
using loopback::free_port;
using loopback::Nginx;
using loopback::NginxTls;
using loopback::read_file;
using loopback::SServer;
using loopback::TempDir;

// --- small helpers ---------------------------------------------------------------------------------

Outbound outbound_to(const std::string& url, std::string method = "GET") {
  // A function that returns a value cannot use ASSERT. A URL that does not parse is therefore
  // recorded as a failure, and the request goes on with a default URL instead of dereferencing an
  // empty result.
  Outbound out;
  auto parsed = api_core::url::Url::parse(url);
  EXPECT_TRUE(parsed.has_value()) << url;
  if (parsed) out.url = *parsed;
  out.method = std::move(method);
  return out;
}

std::string body_text(const Response& r) { return r.body.to_text(); }

// Finds the first header with this name. Only the received name is lowered, so callers have to
// pass `name` in lower case; "Transfer-Encoding" would find nothing.
std::optional<std::string> header(const Response& r, std::string_view name) {
  for (const auto& h : r.headers) {
    std::string n(h.name.as_str());
    for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (n == name) return h.value.to_text();
  }
  return std::nullopt;
}

// A listener that never accepts by itself, whose queue one waiting connection fills: the kernel
// drops every later handshake, so a connect to it neither succeeds nor fails until `take_filler`
// makes room.
class FullListener {
 public:
  // The port is left at 0, so the kernel picks a free one and getsockname reads it back before the
  // filler connects to it. The sockets are created by the member initialisers, which run before
  // this body. A failed step does not throw but leaves ready_ false, so tests must check ready()
  // first.
  FullListener() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    const bool listening =
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::listen(listener_, 0) == 0 &&
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    port_ = ntohs(addr.sin_port);
    // This blocking connect returns although nobody accepts, because the kernel completes the
    // handshake for a connection in the queue. With a backlog of 0, that one connection uses up
    // the room.
    ready_ = listening && ::connect(filler_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~FullListener() {
    // Without a call to take_filler there is no accepted descriptor, and -1 must not be closed.
    if (taken_ >= 0) ::close(taken_);
    ::close(filler_);
    ::close(listener_);
  }
  // The object owns three descriptors, and a copy would close them a second time.
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;

  bool ready() const { return ready_; }
  std::uint16_t port() const { return port_; }
  // The filler is already queued, so accept returns at once. Call it at most once: a second call
  // would block with no connection waiting, or overwrite the descriptor that the destructor has to
  // close.
  void take_filler() { taken_ = ::accept(listener_, nullptr, nullptr); }

 private:
  int listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int taken_ = -1;
  std::uint16_t port_ = 0;
  bool ready_ = false;
};

// Walks the phase tree depth first and lists a parent before its children. The pointers refer into
// `phases`, so they are valid only as long as that vector lives unchanged.
void collect(const std::vector<TimelinePhase>& phases, PhaseKind kind,
             std::vector<const TimelinePhase*>& out) {
  for (const auto& p : phases) {
    if (p.kind == kind) out.push_back(&p);
    collect(p.children, kind, out);
  }
}

// Copies the phases that were found, because most callers pass the temporary returned by
// recorder->timeline(); pointers into it would dangle after the full expression.
std::vector<TimelinePhase> phases_of(const api_core::http::timeline::Timeline& t, PhaseKind kind) {
  std::vector<const TimelinePhase*> found;
  collect(t.phases, kind, found);
  std::vector<TimelinePhase> out;
  for (const auto* p : found) out.push_back(*p);
  return out;
}

// An absent fact gives nullopt, which tests use to tell "no error recorded" from an error with
// some value.
std::optional<api_core::http::timeline::FactValue> fact_of(const TimelinePhase& p, FactKey key) {
  for (const auto& f : p.facts)
    if (f.key == key) return f.value;
  return std::nullopt;
}

// One send on a runtime, with the scope's kept slot and a timeline recorder installed.
struct Sender {
  // Declared first and therefore destroyed last, after the slot and the transport, which may still
  // hold things that belong to its context.
  api_runtime::Runtime runtime{2};
  std::shared_ptr<KeptSlot> slot = std::make_shared<KeptSlot>();
  TcpTransport transport;

  // Runs one request to its end on the calling thread. The recorder is bound for this send only,
  // so each send of a test can have its own timeline. With `kept` false no slot is bound and the
  // connection has nowhere to be kept.
  SendResult send(Outbound o, const std::shared_ptr<timeline::Recorder>& recorder = nullptr,
                  bool kept = true) {
    // Optional because the binding ends with the object: it has to outlive the if statement and
    // last until block_on returns.
    std::optional<api_runtime::ThreadScope> scope;
    if (kept) scope.emplace(KEPT.bind(slot));
    const auto locals = timeline::CURRENT.bind(recorder);
    auto joined = runtime.block_on(transport.send(std::move(o)), locals);
    // Two layers of failure are folded into one here. The outer one means that the task gave no
    // result; the inner one is the error of the request itself and is passed on unchanged.
    if (!joined) return std::unexpected(api_core::error::Transport{"the send task did not finish"});
    return std::move(*joined);
  }

  ~Sender() {
    // The kept socket belongs to the runtime's context: close it while the context is alive.
    std::lock_guard guard(slot->lock);
    // Done under the lock of the slot, as the slot is shared with tasks on the runtime's threads.
    slot->idle.reset();
  }
};

using loopback::Peer;
using loopback::ScriptedServer;

constexpr std::string_view kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Answers every request on every connection with `kOk`, recording it.
ScriptedServer::Script serve_ok(ScriptedServer*& self) {
  // The script is needed to construct the server, but it also needs the server to record into. It
  // therefore captures the caller's pointer variable by reference, and the caller fills it in
  // right after construction and before the first request. That variable must be declared before
  // the server so that it outlives the connections. The loop ends when the peer sends no further
  // request.
  return [&self](Peer& peer, int) {
    while (auto request = peer.read_request()) {
      self->record(*request);
      peer.send(kOk);
    }
  };
}

// ================================================================================================
// Values derived from the URL, origins, keys and the wire dump: no network.
// ================================================================================================

struct DestinationCase {
  // What a URL must yield for connecting. The two hosts differ only for IPv6 literals: the display
  // form keeps the brackets, and the bare form, which name resolution and TLS work with, drops
  // them.
  std::string_view url;
  bool tls;
  std::uint16_t port;
  std::string_view display_host;
  std::string_view bare_host;
  std::string_view origin;
};

const DestinationCase kDestinationCases[] = {
    {"https://[::1]:8443/x", true, 8443, "[::1]", "::1", "https://[::1]:8443"},
    {"mqtts://broker", true, 443, "broker", "broker", "mqtts://broker"},
    {"wss://example.com/chat", true, 443, "example.com", "example.com", "wss://example.com:443"},
    {"tcp://device", false, 80, "device", "device", "tcp://device"},
    {"tls://device:7000", true, 7000, "device", "device", "tls://device:7000"},
    {"http://example.com", false, 80, "example.com", "example.com", "http://example.com:80"},
    {"ftp://files.example", false, 21, "files.example", "files.example", "ftp://files.example:21"},
    {"ssl://[2001:db8::1]", true, 443, "[2001:db8::1]", "2001:db8::1", "ssl://[2001:db8::1]"},
};

TEST(Destination, PortHostsAndTlsComeFromTheSchemeAndTheUrl) {
  for (const auto& c : kDestinationCases) {
    SCOPED_TRACE(c.url);
    const auto url = api_core::url::Url::parse(c.url);
    ASSERT_TRUE(url.has_value());
    const auto d = destination(*url);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->tls, c.tls);
    EXPECT_EQ(d->port, c.port);
    EXPECT_EQ(d->display_host, c.display_host);
    EXPECT_EQ(d->bare_host, c.bare_host);
    EXPECT_EQ(origin(*url), c.origin);
  }
}

TEST(Destination, AUrlWithoutAHostIsRefused) {
  // A mailto URL parses, so the refusal has to come from destination() and its check for a host
  // and not from the parser.
  const auto url = api_core::url::Url::parse("mailto:someone@example.com");
  ASSERT_TRUE(url.has_value());
  const auto d = destination(*url);
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().message(), "\"mailto:someone@example.com\" is not a valid URL: no host");
}

TEST(AddressList, KeepsTheFirstOfEachAddressWithoutPortsOrBrackets) {
  const std::vector<SocketAddress> addresses = {
      *SocketAddress::parse("127.0.0.1:80"), *SocketAddress::parse("[::1]:80"),
      *SocketAddress::parse("127.0.0.1:443"), *SocketAddress::parse("[2001:db8::1]:80")};
  EXPECT_EQ(address_list(addresses), "127.0.0.1, ::1, 2001:db8::1");
}

// The text always carries a port, so a scheme without a known one shows 0 instead of leaving it
// out. Here that is socks5; http falls back to 80.
TEST(ProxyAddress, UsesTheExplicitPortThenTheWellKnownOneThenZero) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://proxy.local", "http://proxy.local:80"},
      {"socks5://proxy.local", "socks5://proxy.local:0"},
      {"http://proxy.local:3128", "http://proxy.local:3128"},
  };
  for (const auto& [url, text] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(proxy_address(*api_core::url::Url::parse(url)), text);
  }
}

// One change to a common request, and whether a kept connection may still serve it. Each change is
// applied to a fresh copy of the base request, so the cases do not add up.
struct KeyCase {
  std::string_view name;
  std::function<void(Outbound&)> change;
  bool same_key;
};

TEST(ConnectionKey, DiffersExactlyWhenTheDestinationRoutesOrTlsPolicyDiffer) {
  const auto base = [] {
    Outbound o = outbound_to("https://api.example.com/a");
    return o;
  };
  // Builds a two-byte certificate whose last byte tells one from another, which is enough for a
  // key that has to react to a different certificate.
  const auto der = [](std::uint8_t b) { return DerCertificate::owned({0x30, b}); };
  const KeyCase cases[] = {
      {"another path and method", [](Outbound& o) {
         o.url = *api_core::url::Url::parse("https://api.example.com/b?x=1");
         o.method = "POST";
       }, true},
      {"the explicit default port", [](Outbound& o) {
         o.url = *api_core::url::Url::parse("https://api.example.com:443/a");
       }, true},
      {"another port", [](Outbound& o) {
         o.url = *api_core::url::Url::parse("https://api.example.com:8443/a");
       }, false},
      {"another host", [](Outbound& o) {
         o.url = *api_core::url::Url::parse("https://www.example.com/a");
       }, false},
      {"verification off", [](Outbound& o) { o.options.tls.accept_invalid = true; }, false},
      {"a pin", [](Outbound& o) { o.options.tls.pins = {std::string(64, 'a')}; }, false},
      {"a server name", [](Outbound& o) { o.options.tls.server_name = "other"; }, false},
      {"a CA certificate", [&](Outbound& o) { o.options.tls.ca = {der(1)}; }, false},
      {"a client certificate", [&](Outbound& o) {
         o.options.tls.client = ClientIdentity{{der(2)}, PrivateKey(PrivateKeyKind::pkcs8, {1})};
       }, false},
      {"a client certificate bound to another host", [&](Outbound& o) {
         // This certificate is bound to other.example.com while the request goes to
         // api.example.com. It would not be presented on this connection, so it must not split the
         // key.
         o.options.tls.host_certificates = {certificates::HostCertificate{
             "c", "other.example.com", {}, ClientIdentity{{der(2)}, PrivateKey(PrivateKeyKind::pkcs8, {1})}}};
       }, true},
      {"fixed addresses", [](Outbound& o) {
         // Fixed addresses change where the connection really goes although the URL stays the
         // same, so they have to be part of the key.
         o.options.addresses = std::vector{*SocketAddress::parse("127.0.0.1:443")};
       }, false},
      {"a longer timeout", [](Outbound& o) { o.options.timeout = {60, 0}; }, true},
  };
  const Outbound reference = base();
  const std::string reference_key = connection_key(reference, Routes{Direct{}});
  EXPECT_EQ(reference_key.size(), 64u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outbound changed = base();
    c.change(changed);
    // Comparing the equality with same_key tests both directions: a key that is too coarse would
    // share a connection between different TLS policies, and one that is too fine would give up
    // reuse for no reason.
    EXPECT_EQ(connection_key(changed, Routes{Direct{}}) == reference_key, c.same_key);
  }

  // Two pins that concatenate to the same text still give different keys.
  Outbound one = base(), two = base();
  one.options.tls.pins = {"ab", "c"};
  two.options.tls.pins = {"a", "bc"};
  EXPECT_NE(connection_key(one, Routes{Direct{}}), connection_key(two, Routes{Direct{}}));

  // Through a proxy and then directly: different routes, different keys.
  const ProxySettings proxy{*api_core::url::Url::parse("http://proxy.local:3128"), std::nullopt};
  EXPECT_NE(connection_key(reference, Routes{proxy}), reference_key);
  ProxySettings with_auth = proxy;
  // The proxy address is the same in both routes, so the credentials alone have to make the
  // difference. Without that, one user's proxy connection could carry another user's request.
  with_auth.auth = ProxyAuth::Basic{"u", "p"};
  EXPECT_NE(connection_key(reference, Routes{with_auth}), connection_key(reference, Routes{proxy}));
}

TEST(Printable, EscapesControlBytesAndMarksTruncation) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    bool truncated;
    std::string_view text;
  };
  const Case cases[] = {
      {{0x00, 0x41, 0x0A, 0xFF}, false, " \\x00A\\n \\xff"},
      {{0x00, 0x41, 0x0A, 0xFF}, true, " \\x00A\\n \\xff\n... truncated"},
      {{'G', 'E', 'T', '\r', '\n', '\t', 0x01}, false, "GET\\r\\n\\t\\x01"},
      {{0x7F, 0x80}, false, " \\x7f\\x80"},
      {{}, true, "\n... truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The doubled backslashes in the expected texts are escapes written out as characters, so the
    // dump itself has no raw control bytes from the input. The one real newline stands before the
    // truncation mark, which is added even when there are no bytes at all.
    EXPECT_EQ(dump::printable(c.bytes, c.truncated), c.text);
  }
}

TEST(TcpTransport, DescribesItselfAsTcp) { EXPECT_EQ(TcpTransport().describe(), "tcp"); }

// The exact message shows that the refusal comes before any connect: had the transport tried the
// address, the error would speak of a host that could not be reached.
TEST(TcpTransport, RefusesProtocolsThisBuildDoesNotHave) {
  struct Case {
    std::string_view name;
    std::function<void(Outbound&)> change;
    std::string_view message;
  };
  const Case cases[] = {
      {"HTTP/3", [](Outbound& o) { o.options.http_version = HttpVersion::Http3; },
       "protocol \"HTTP/3\" is not supported here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sender sender;
    Outbound o = outbound_to("http://127.0.0.1:9/");
    c.change(o);
    const auto result = sender.send(std::move(o));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.message);
  }
}

// ================================================================================================
// Connecting: resolution, addresses, deadlines.
// ================================================================================================

TEST(Connect, AFixedAddressListReplacesResolutionAndEmptyOneIsIgnored) {
  ScriptedServer* self = nullptr;
  ScriptedServer server(serve_ok(self));
  self = &server;
  Sender sender;

  // A name that would never resolve, reached through the fixed list.
  Outbound fixed = outbound_to(fmt::format("http://unresolvable.invalid:{}/", server.port()));
  fixed.options.addresses = std::vector{
      *SocketAddress::parse(fmt::format("127.0.0.1:{}", server.port()))};
  const auto reached = sender.send(std::move(fixed));
  ASSERT_TRUE(reached.has_value()) << reached.error().message();
  EXPECT_EQ(reached->status, 200);

  // Present but empty: the name is resolved, and fails.
  Outbound empty = outbound_to("http://unresolvable.invalid/");
  // An optional that holds an empty list differs from no list, but it must not mean "no addresses
  // to try".
  empty.options.addresses = std::vector<SocketAddress>{};
  const auto failed = sender.send(std::move(empty));
  ASSERT_FALSE(failed.has_value());
  // Only the start is compared, because the reason at the end comes from the system's resolver and
  // its wording varies.
  EXPECT_TRUE(failed.error().message().starts_with(
      "transport failure: unresolvable.invalid could not be resolved: "))
      << failed.error().message();
}

TEST(Connect, TriesEachAddressInTurnAndRecordsTheFailedOnes) {
  ScriptedServer* self = nullptr;
  ScriptedServer server(serve_ok(self));
  self = &server;
  // A port on which nothing listens refuses the connect at once, so the first address fails
  // without using up its budget.
  const std::uint16_t closed = free_port();
  Sender sender;

  Outbound o = outbound_to(fmt::format("http://two.addresses:{}/", server.port()));
  o.options.addresses = std::vector{*SocketAddress::parse(fmt::format("127.0.0.1:{}", closed)),
                                    *SocketAddress::parse(fmt::format("127.0.0.1:{}", server.port()))};
  auto recorder = std::make_shared<timeline::Recorder>();
  const auto result = sender.send(std::move(o), recorder);
  ASSERT_TRUE(result.has_value()) << result.error().message();

  // Each address tried gets a connect phase of its own, in the order of the list. The failed one
  // carries the error fact, and the one that succeeded must not inherit it.
  const auto connects = phases_of(recorder->timeline(), PhaseKind::connect);
  ASSERT_EQ(connects.size(), 2u);
  EXPECT_TRUE(connects[0].failed);
  EXPECT_TRUE(fact_of(connects[0], FactKey::error).has_value());
  EXPECT_FALSE(connects[1].failed);
  EXPECT_FALSE(fact_of(connects[1], FactKey::error).has_value());
  EXPECT_TRUE(phases_of(recorder->timeline(), PhaseKind::dns).empty());
  std::vector<std::string> marks;
  for (const auto& m : result->timing.marks) marks.push_back(m.name);
  // The marks summarise the request and not its addresses, so there is one "connect" in spite of
  // two tries. There is also one "dns", although the fixed list made a lookup, and with it a dns
  // phase, unnecessary.
  EXPECT_EQ(std::count(marks.begin(), marks.end(), "dns"), 1);
  EXPECT_EQ(std::count(marks.begin(), marks.end(), "connect"), 1);
}

TEST(Connect, EveryAddressRefusedNamesTheHostAndPort) {
  const std::uint16_t closed = free_port();
  Sender sender;
  const auto result = sender.send(outbound_to(fmt::format("http://127.0.0.1:{}/", closed)));
  ASSERT_FALSE(result.has_value());
  // The operating system's text for a refused connect follows the colon and is left out of the
  // comparison.
  EXPECT_TRUE(result.error().message().starts_with(
      fmt::format("transport failure: 127.0.0.1:{} could not be reached: ", closed)))
      << result.error().message();
}

TEST(Connect, EveryAddressTimingOutGetsOneBudgetEach) {
  // Connects to this listener hang without an error, so nothing but the budget can end them.
  const FullListener full;
  ASSERT_TRUE(full.ready());
  const std::uint16_t port = full.port();

  api_runtime::Runtime runtime(2);
  auto clock = std::make_shared<api_runtime::TestClock>();
  auto recorder = std::make_shared<timeline::Recorder>();
  TcpTransport transport;
  Outbound o = outbound_to(fmt::format("http://stalled.example:{}/", port));
  const auto stalled = *SocketAddress::parse(fmt::format("127.0.0.1:{}", port));
  // The same stalled address twice: the request must spend 3 seconds on each, so the clock has to
  // move by 6 in all.
  o.options.addresses = std::vector{stalled, stalled};
  o.options.connect_budget = {3, 0};
  api_runtime::ThreadScope scope(timeline::CURRENT.bind(recorder));
  // The clock is handed to the task, while the recorder comes from the binding on this thread.
  // From here on time stands still for the task unless the test moves it.
  auto task = runtime.spawn(transport.send(std::move(o)), api_runtime::CLOCK.bind(clock));
  // One budget releases one address: the second connect waits for a budget of its own.
  for (int address = 0; address < 2; ++address) {
    // The clock may only move once the task is asleep. Moved earlier, the 3 seconds would pass
    // before the alarm is set; the alarm would then lie another 3 seconds ahead and the task would
    // not wake.
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    clock->advance(3s);
  }
  const auto result = task.wait_blocking();
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error().message(),
            fmt::format("transport failure: stalled.example:{} could not be reached: the connect "
                        "did not complete within the budget",
                        port));
  const auto connects = phases_of(recorder->timeline(), PhaseKind::connect);
  ASSERT_EQ(connects.size(), 2u);
  for (const auto& phase : connects) {
    EXPECT_TRUE(phase.failed);
    const auto error = fact_of(phase, FactKey::error);
    ASSERT_TRUE(error.has_value());
    // Each phase holds the bare reason. The message of the whole request puts the host and port in
    // front of it and names the reason once, although both addresses failed.
    EXPECT_EQ(std::get<api_core::http::timeline::FactText>(*error).value,
              "the connect did not complete within the budget");
  }
}

TEST(Connect, AConnectStillUnderWayIsWaitedForUntilItCompletes) {
  // The connect is still under way when connect() returns, so it is waited for; once the queue
  // has room again, the kernel's next try of the handshake gets through.
  FullListener full;
  ASSERT_TRUE(full.ready());
  api_runtime::Runtime runtime(2);
  auto clock = std::make_shared<api_runtime::TestClock>();
  auto recorder = std::make_shared<timeline::Recorder>();
  const std::vector<SocketAddress> stalled{
      *SocketAddress::parse(fmt::format("127.0.0.1:{}", full.port()))};
  api_runtime::ThreadScope scope(timeline::CURRENT.bind(recorder));
  // Calls the connecting step directly, without a request around it. The budget of 30 seconds runs
  // on the test clock, which this test does not move, so the connect cannot time out however long
  // the kernel takes to retry.
  auto task = runtime.spawn(connect_any(stalled, {30, 0}), api_runtime::CLOCK.bind(clock));
  // The budget's alarm is set only for a connect that has to be waited for.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  // Must come after the sleeper was seen. With room in the queue from the start, the connect could
  // finish at once, and the path that waits would not be tested.
  full.take_filler();
  const auto result = task.wait_blocking();
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->has_value()) << result->error().text;
  const auto connects = phases_of(recorder->timeline(), PhaseKind::connect);
  ASSERT_EQ(connects.size(), 1u);
  // A connect that had to be waited for is still one phase and not a failed try followed by a good
  // one.
  EXPECT_FALSE(connects.front().failed);
}

TEST(Connect, AResolutionThatOutlivesTheBudgetIsAbandoned) {
  api_runtime::Runtime runtime(2);
  auto clock = std::make_shared<api_runtime::TestClock>();
  // The lookup hangs until the test lets it go, long after the deadline. It runs on the shared
  // blocking pool and so outlives the test: what it waits on is shared with it, not borrowed
  // from the test's stack, and is released however the test ends.
  struct Gate {
    std::mutex mutex;
    std::condition_variable released_cv;
    bool released = false;
    void release() {
      {
        // The flag is set under the mutex, so a lookup that is just about to wait cannot miss both
        // the flag and the notification.
        std::lock_guard lock(mutex);
        released = true;
      }
      released_cv.notify_all();
    }
  };
  auto gate = std::make_shared<Gate>();
  // Opens the gate from a destructor, so the lookup is let go also when a fatal assertion returns
  // early. It holds its own share of the gate.
  struct Release {
    std::shared_ptr<Gate> gate;
    ~Release() { gate->release(); }
  } release_on_exit{gate};
  Lookup hanging = [gate](const std::string&, std::uint16_t)
      -> std::expected<std::vector<SocketAddress>, std::string> {
    std::unique_lock lock(gate->mutex);
    // The predicate covers a release that came before the wait as well as spurious wake-ups. The
    // 10 seconds are real time and keep a blocked pool thread from hanging for ever should the
    // release not come.
    gate->released_cv.wait_for(lock, 10s, [&] { return gate->released; });
    return std::vector{*SocketAddress::parse("127.0.0.1:1")};
  };
  const auto url = *api_core::url::Url::parse("http://slow.example:8080/");
  auto task = runtime.spawn(resolve(url, {5, 0}, hanging), api_runtime::CLOCK.bind(clock));
  // The sleeper is the alarm of the resolution budget. Once it is set, 5 seconds on the test clock
  // are exactly enough to end the wait while the lookup is still blocked.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(5s);
  const auto result = task.wait_blocking();
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  // The lookup would have returned a usable address, so this message shows that its late answer
  // was dropped and not awaited.
  EXPECT_EQ(result->error().message(),
            "transport failure: slow.example did not resolve within the budget");
}

TEST(Connect, ARuntimeThatEndsDuringALookupKeepsItsContextUntilTheLookupAnswered) {
  // The lookup answers into the runtime's context from the blocking pool: a runtime that went
  // away meanwhile took that context with it, and the answer woke a waiter on freed memory.
  struct State {
    // Everything the lookup and the test share sits behind this one mutex, held by shared_ptr
    // because the lookup runs on a pool thread and may still be using it when the test returns.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool runtime_gone = false;
    bool answered = false;
    bool answered_after_the_runtime = false;
  };
  auto state = std::make_shared<State>();
  Lookup slow = [state](const std::string&, std::uint16_t)
      -> std::expected<std::vector<SocketAddress>, std::string> {
    std::unique_lock lock(state->mutex);
    state->entered = true;
    state->changed.notify_all();
    // A runtime that keeps its context never lets this see it gone: it waits here out its bound.
    state->changed.wait_for(lock, 1s, [&] { return state->runtime_gone; });
    // Noted under the same lock as the flag it copies, so the test reads exactly what the lookup
    // saw at the moment of its answer.
    state->answered_after_the_runtime = state->runtime_gone;
    state->answered = true;
    state->changed.notify_all();
    return std::vector{*SocketAddress::parse("127.0.0.1:1")};
  };
  // Held by pointer so that the test can end the runtime in the middle of the lookup, before the
  // scope ends.
  auto runtime = std::make_unique<api_runtime::Runtime>(1);
  const auto url = *api_core::url::Url::parse("http://slow.example:8080/");
  // Detached: the resolve is still waiting when its runtime goes.
  (void)runtime->spawn(resolve(url, {30, 0}, slow));
  {
    std::unique_lock lock(state->mutex);
    // Ending the runtime is only of interest once the lookup runs. Without this wait, the reset
    // could come before the lookup had begun.
    ASSERT_TRUE(state->changed.wait_for(lock, 30s, [&] { return state->entered; }));
  }
  // The lock has to be free here. The lookup needs the mutex to finish its wait, and a runtime
  // that waits for the lookup could otherwise not come to an end.
  runtime.reset();
  {
    std::lock_guard lock(state->mutex);
    // Set only after reset() has returned. If the runtime waited for the lookup, the answer was
    // given earlier and saw false; if it did not, the lookup wakes up, sees true and the last
    // check fails.
    state->runtime_gone = true;
  }
  state->changed.notify_all();
  std::unique_lock lock(state->mutex);
  ASSERT_TRUE(state->changed.wait_for(lock, 30s, [&] { return state->answered; }));
  EXPECT_FALSE(state->answered_after_the_runtime);
}

TEST(Connect, AHandshakeThatOutlivesTheBudgetFails) {
  // Set on a thread of the server and polled by the test, hence atomic.
  std::atomic<bool> hello{false};
  ScriptedServer server([&](Peer& peer, int) {
    // Takes the ClientHello and never answers it.
    if (peer.read_some()) hello = true;
    // Keeps the connection open without an answer. Closing it would end the handshake with an
    // end-of-stream error, and the budget would not be tested.
    peer.wait_eof();
  });
  api_runtime::Runtime runtime(2);
  auto clock = std::make_shared<api_runtime::TestClock>();
  TcpTransport transport;
  Outbound o = outbound_to(fmt::format("https://127.0.0.1:{}/", server.port()));
  o.options.connect_budget = {5, 0};
  auto task = runtime.spawn(transport.send(std::move(o)), api_runtime::CLOCK.bind(clock));
  // Polls in real time for at most 1000 * 10 ms = 10 seconds. Once the ClientHello has arrived the
  // connect is over, so the sleeper awaited next belongs to the handshake and not to the connect.
  for (int i = 0; i < 1000 && !hello; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(hello);
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(5s);
  const auto result = task.wait_blocking();
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error().message(),
            "TLS failure: the handshake did not complete within the budget");
}

// ================================================================================================
// The kept connection.
// ================================================================================================

TEST(KeptConnection, CarriesTheNextRequestOfTheScopeAndIsReportedAsReused) {
  ScriptedServer* self = nullptr;
  ScriptedServer server(serve_ok(self));
  self = &server;
  Sender sender;

  // Sent without a recorder: only the second request is of interest, and its timeline must not
  // contain the phases of the first.
  ASSERT_TRUE(sender.send(outbound_to(server.url("/one"))).has_value());
  auto recorder = std::make_shared<timeline::Recorder>();
  const auto second = sender.send(outbound_to(server.url("/two")), recorder);
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_EQ(server.accepted(), 1);
  EXPECT_EQ(server.requests().size(), 2u);

  const auto timeline = recorder->timeline();
  // Reuse does not drop the dns and connect phases but marks them as reused. The count of requests
  // served is taken before the present one, so the second request reports 1.
  for (const PhaseKind kind : {PhaseKind::dns, PhaseKind::connect}) {
    const auto phases = phases_of(timeline, kind);
    ASSERT_EQ(phases.size(), 1u);
    EXPECT_TRUE(phases[0].reused);
    const auto served = fact_of(phases[0], FactKey::requests_served);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(std::get<api_core::http::timeline::FactCount>(*served).value, 1u);
  }
  EXPECT_TRUE(phases_of(timeline, PhaseKind::tls).empty());
}

// Two ways to end up without a kept connection: no slot is bound to hold it, or the request itself
// asks for the close. In both, two requests need two connections.
TEST(KeptConnection, NothingIsKeptOutsideAScopeOrWhenTheRequestAsksToClose) {
  struct Case {
    std::string_view name;
    bool scope;
    bool ask_close;
  };
  const Case cases[] = {{"no scope", false, false}, {"Connection: close", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer* self = nullptr;
    ScriptedServer server(serve_ok(self));
    self = &server;
    Sender sender;
    for (int i = 0; i < 2; ++i) {
      Outbound o = outbound_to(server.url());
      if (c.ask_close) o.headers.emplace_back("Connection", "close");
      ASSERT_TRUE(sender.send(std::move(o), nullptr, c.scope).has_value());
    }
    EXPECT_EQ(server.accepted(), 2);
  }
}

// The connection lives in the slot, so dropping the last reference to the slot has to close the
// socket. The server is the witness: after its answer it waits for the end of the stream.
TEST(KeptConnection, EndingTheScopeClosesTheConnectionItKept) {
  std::atomic<bool> closed{false};
  ScriptedServer* self = nullptr;
  ScriptedServer server([&](Peer& peer, int) {
    if (auto request = peer.read_request()) {
      self->record(*request);
      peer.send(kOk);
      closed = peer.sees_end_of_stream();
    }
  });
  self = &server;
  api_runtime::Runtime runtime(2);
  auto slot = std::make_shared<KeptSlot>();
  TcpTransport transport;
  {
    // The slot is bound for this one call only, so no binding on the test's thread keeps it alive
    // afterwards.
    const auto sent = runtime.block_on(transport.send(outbound_to(server.url())), KEPT.bind(slot));
    ASSERT_TRUE(sent.has_value());
    ASSERT_TRUE(sent->has_value()) << (*sent).error().message();
  }
  {
    std::lock_guard guard(slot->lock);
    // Shows that there is something to close. Without a kept connection the server would see the
    // end of the stream anyway, and the test would pass for the wrong reason.
    ASSERT_TRUE(slot->idle.has_value());
  }
  // Watches the slot without owning it; a shared_ptr here would prevent the very destruction being
  // tested.
  const std::weak_ptr<KeptSlot> watched = slot;
  slot.reset();
  // A runtime thread may drop the task's last values a moment after the send returned; the
  // slot goes then, and its connection with it.
  ASSERT_TRUE(server.wait_finished(1));
  EXPECT_TRUE(closed);
  EXPECT_TRUE(watched.expired());
  if (auto left = watched.lock()) {
    // Closed while the runtime lives, whatever the outcome above.
    std::lock_guard guard(left->lock);
    left->idle.reset();
  }
}

// The slot has room for one connection. The request to b replaces the one to a, so the third
// request has to connect to a again: 2 connections at a, 1 at b.
TEST(KeptConnection, AnotherDestinationInBetweenClosesIt) {
  ScriptedServer* a_self = nullptr;
  ScriptedServer a(serve_ok(a_self));
  a_self = &a;
  ScriptedServer* b_self = nullptr;
  ScriptedServer b(serve_ok(b_self));
  b_self = &b;
  Sender sender;
  ASSERT_TRUE(sender.send(outbound_to(a.url())).has_value());
  ASSERT_TRUE(sender.send(outbound_to(b.url())).has_value());
  ASSERT_TRUE(sender.send(outbound_to(a.url())).has_value());
  EXPECT_EQ(a.accepted(), 2);
  EXPECT_EQ(b.accepted(), 1);
}

TEST(KeptConnection, IdleForThirtySecondsIsNotReused) {
  ScriptedServer* self = nullptr;
  ScriptedServer server(serve_ok(self));
  self = &server;
  api_runtime::Runtime runtime(2);
  auto slot = std::make_shared<KeptSlot>();
  auto clock = std::make_shared<api_runtime::TestClock>();
  TcpTransport transport;
  // Each call uses the same slot and the same test clock, so the idle time between two requests is
  // exactly what the test advances.
  const auto send = [&] {
    api_runtime::ThreadScope scope(KEPT.bind(slot));
    return runtime.block_on(transport.send(outbound_to(server.url())),
                            api_runtime::CLOCK.bind(clock));
  };
  ASSERT_TRUE(send().has_value());
  // 29 seconds are still within the limit and the connection is used again. The later 30 seconds
  // count from that second use and show that the limit itself is already too old.
  clock->advance(29s);
  ASSERT_TRUE(send().has_value());
  EXPECT_EQ(server.accepted(), 1);
  clock->advance(30s);
  ASSERT_TRUE(send().has_value());
  EXPECT_EQ(server.accepted(), 2);
  // Closes the socket while the runtime is alive. The guard is declared last and so unlocks before
  // the slot that holds the mutex is destroyed.
  std::lock_guard guard(slot->lock);
  slot->idle.reset();
}

TEST(KeptConnection, OneTheServerClosedIsReplacedWithoutAnError) {
  ScriptedServer* self = nullptr;
  ScriptedServer server([&](Peer& peer, int) {
    if (auto request = peer.read_request()) {
      self->record(*request);
      peer.send(kOk);
    }
    // Closes the connection although the response allowed keeping it.
  });
  self = &server;
  Sender sender;
  ASSERT_TRUE(sender.send(outbound_to(server.url())).has_value());
  // Waits until the server side is done with the first connection, so the second request meets a
  // connection that is already closed and not one that closes under it.
  ASSERT_TRUE(server.wait_finished(1));
  auto recorder = std::make_shared<timeline::Recorder>();
  const auto second = sender.send(outbound_to(server.url()), recorder);
  ASSERT_TRUE(second.has_value()) << second.error().message();
  // The dead connection was noticed before use, so replacing it does not count as an attempt.
  EXPECT_EQ(second->attempts, 1u);
  EXPECT_EQ(server.accepted(), 2);
  // The probe found the end of stream before anything was sent on the dead connection.
  const auto connects = phases_of(recorder->timeline(), PhaseKind::connect);
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_FALSE(connects[0].reused);
}

// A connection can pass the check for an end of stream and still fail once the request is on it.
// The server may or may not have acted on that request by then, so only methods that may be
// repeated without further effect, GET and PUT here, are sent again; POST reports the error.
TEST(KeptConnection, AStaleOneIsRepeatedOnANewConnectionOnlyWhenThatIsSafe) {
  struct Case {
    std::string_view method;
    bool repeated;
  };
  const Case cases[] = {{"GET", true}, {"PUT", true}, {"POST", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    ScriptedServer* self = nullptr;
    ScriptedServer server([&](Peer& peer, int connection) {
      // Counted per connection, so only the second request on the first connection meets the
      // reset. The repeated request arrives on connection 1 and is answered.
      int served = 0;
      while (auto request = peer.read_request()) {
        self->record(*request);
        // The first connection passes the liveness probe, then resets on its second request.
        if (connection == 0 && served == 1) return peer.reset();
        peer.send(kOk);
        ++served;
      }
    });
    self = &server;
    Sender sender;
    ASSERT_TRUE(sender.send(outbound_to(server.url())).has_value());
    Outbound second = outbound_to(server.url(), std::string(c.method));
    // GET carries a body too, so the decision rests on the method and not on whether there is a
    // body.
    second.body = {'x'};
    const auto result = sender.send(std::move(second));
    if (c.repeated) {
      ASSERT_TRUE(result.has_value()) << result.error().message();
      // The repetition is not a retry: no retry was configured, and the count of attempts stays at
      // 1 although the server saw two connections.
      EXPECT_EQ(result->attempts, 1u);
      EXPECT_EQ(server.accepted(), 2);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_TRUE(result.error().message().starts_with("transport failure: the response could not be read"))
          << result.error().message();
      // No second connection was opened, so the POST cannot have reached the server twice.
      EXPECT_EQ(server.accepted(), 1);
    }
  }
}

// A server may refuse an upload by its head alone. The client then gets a write error while the
// answer is already waiting to be read, and it must report the answer. Only when there is none
// does the write error become the result.
TEST(EarlyAnswer, AServerThatAnswersAndClosesWhileTheBodyIsWrittenIsHeard) {
  struct Case {
    std::string_view name;
    bool answers;
  };
  const Case cases[] = {{"an answer before the close", true}, {"a close without answer", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&](Peer& peer, int) {
      // The head has begun to arrive; the body is refused without being read, and the close
      // with unread bytes resets the connection under the writing client.
      if (!peer.read_some()) return;
      if (c.answers) {
        peer.send("HTTP/1.1 413 Content Too Large\r\nConnection: close\r\nContent-Length: 8\r\n\r\n"
                  "too big!");
      }
      peer.close();
    });
    Sender sender;
    Outbound o = outbound_to(server.url("/upload"), "POST");
    // 32 MiB are far more than the socket buffers take, so the client is still writing when the
    // server closes.
    o.body.assign(32 * 1024 * 1024, 'x');
    const auto result = sender.send(std::move(o));
    if (c.answers) {
      ASSERT_TRUE(result.has_value()) << result.error().message();
      EXPECT_EQ(result->status, 413);
      EXPECT_EQ(body_text(*result), "too big!");
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_TRUE(result.error().message().starts_with("transport failure: could not write the request: "))
          << result.error().message();
    }
    // A connection the server broke off is never kept.
    std::lock_guard guard(sender.slot->lock);
    // The framing of the answer was complete, but the request was not fully sent, so the
    // connection has no defined state for another request.
    EXPECT_FALSE(sender.slot->idle.has_value());
  }
}

// ================================================================================================
// Retries and redirects.
// ================================================================================================

TEST(Retry, ServerErrorsAreRetriedAfterGrowingWaitsOnlyForRepeatableMethods) {
  struct Case {
    std::string_view method;
    std::uint32_t attempts;
  };
  const Case cases[] = {{"GET", 3}, {"POST", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    ScriptedServer* self = nullptr;
    ScriptedServer server([&](Peer& peer, int) {
      // Answers a single request per connection and then waits for the client to close. A
      // connection counts as finished only after that, which lets the test follow the attempts one
      // by one.
      if (auto request = peer.read_request()) {
        self->record(*request);
        peer.send("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
      }
      peer.wait_eof();
    });
    self = &server;
    api_runtime::Runtime runtime(2);
    auto clock = std::make_shared<api_runtime::TestClock>();
    TcpTransport transport;
    Outbound o = outbound_to(server.url(), std::string(c.method));
    // Three attempts in all, the first one included. With a base of 1 second the waits double: 1
    // second after the first, 2 seconds after the second.
    o.options.retry.attempts = 3;
    o.options.retry.base = {1, 0};
    auto task = runtime.spawn(transport.send(std::move(o)), api_runtime::CLOCK.bind(clock));

    // Each wait is asked for only once the previous attempt's connection is closed; a waiting
    // sender has sent nothing more, and moving the clock by exactly the wait releases it.
    const std::chrono::seconds waits[] = {1s, 2s};
    // For POST the expected count is 1, so the loop does not run: nothing moves the clock, and a
    // sender that waited for a retry would not finish.
    for (std::uint32_t attempt = 1; attempt < c.attempts; ++attempt) {
      ASSERT_TRUE(server.wait_finished(static_cast<int>(attempt)));
      ASSERT_TRUE(clock->wait_for_sleepers(1));
      // Read while the sender sleeps, so it shows that the next request has not gone out early.
      EXPECT_EQ(server.requests().size(), attempt);
      clock->advance(waits[attempt - 1]);
    }
    const auto result = task.wait_blocking();
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->has_value()) << result->error().message();
    // When the attempts run out, the last 503 is returned as an ordinary response and not turned
    // into an error.
    EXPECT_EQ((*result)->status, 503);
    EXPECT_EQ((*result)->attempts, c.attempts);
    EXPECT_EQ(server.requests().size(), c.attempts);
  }
}

TEST(Retry, ARefusedConnectionIsRetriedOnceAfterTheBaseDelay) {
  // Nothing listens there, so each attempt fails while connecting, before a request is written.
  const std::uint16_t closed = free_port();
  api_runtime::Runtime runtime(2);
  auto clock = std::make_shared<api_runtime::TestClock>();
  auto recorder = std::make_shared<timeline::Recorder>();
  TcpTransport transport;
  Outbound o = outbound_to(fmt::format("http://127.0.0.1:{}/", closed));
  o.options.retry.attempts = 2;
  o.options.retry.base = {1, 0};
  api_runtime::ThreadScope scope(timeline::CURRENT.bind(recorder));
  auto task = runtime.spawn(transport.send(std::move(o)), api_runtime::CLOCK.bind(clock));
  // The connect has no wait of its own that could be mistaken for the retry wait once the first
  // attempt has closed as failed.
  for (int i = 0; i < 1000 && phases_of(recorder->timeline(), PhaseKind::retry_wait).empty(); ++i)
    std::this_thread::sleep_for(10ms);
  // The wait phase is already on the timeline here, but the alarm may not be set yet. Advancing
  // before it is would leave the task asleep.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(1s);
  const auto result = task.wait_blocking();
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_TRUE(result->error().message().starts_with(
      fmt::format("transport failure: 127.0.0.1:{} could not be reached: ", closed)));
  const auto attempts = phases_of(recorder->timeline(), PhaseKind::attempt);
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_TRUE(attempts[0].failed);
  EXPECT_TRUE(attempts[1].failed);
  // Two attempts have one wait between them; no wait follows the last attempt.
  EXPECT_EQ(phases_of(recorder->timeline(), PhaseKind::retry_wait).size(), 1u);
}

// Errors in the request itself cannot be cured by trying again. They have to be found before a
// connection is opened and must not be treated like the failures of a network.
TEST(Retry, ARequestRefusedBeforeAnythingIsSentIsTriedOnceAndConnectsNowhere) {
  struct Case {
    std::string_view name;
    std::string method;
    std::optional<std::string> target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string_view message;
  };
  const Case cases[] = {
      {"a space in the target", "GET", "/a b", {},
       "transport failure: the request target cannot be sent: it contains a space"},
      {"a method that is not a token", "GE T", std::nullopt, {},
       "transport failure: the method \"GE T\" cannot be sent: it is not a token"},
      {"a header name that is not a token", "GET", std::nullopt, {{"X Y", "1"}},
       "\"X Y\" is not a valid header name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer* self = nullptr;
    ScriptedServer server(serve_ok(self));
    self = &server;
    Sender sender;
    auto recorder = std::make_shared<timeline::Recorder>();
    Outbound o = outbound_to(server.url(), c.method);
    o.target = c.target;
    o.headers = c.headers;
    // Three attempts are allowed on purpose. The single attempt on the timeline then shows a
    // decision not to retry, and not a missing permission.
    o.options.retry.attempts = 3;
    o.options.retry.base = {0, 1'000'000};
    const auto result = sender.send(std::move(o), recorder);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.message);
    const auto attempts = phases_of(recorder->timeline(), PhaseKind::attempt);
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_TRUE(attempts[0].failed);
    EXPECT_TRUE(phases_of(recorder->timeline(), PhaseKind::retry_wait).empty());
    // No connect phase and no accepted connection together show that the check runs ahead of the
    // connect, seen from both sides.
    EXPECT_TRUE(phases_of(recorder->timeline(), PhaseKind::connect).empty());
    EXPECT_EQ(server.accepted(), 0);
  }
}

TEST(Redirect, ARedirectStatusWithoutLocationIsTheFinalResponse) {
  // Without a Location there is nowhere to go, so the response is handed to the caller with its
  // body, and it does not count as a hop.
  for (const int status : {300, 302, 307}) {
    SCOPED_TRACE(status);
    ScriptedServer* self = nullptr;
    ScriptedServer server([&](Peer& peer, int) {
      while (auto request = peer.read_request()) {
        self->record(*request);
        peer.send(fmt::format("HTTP/1.1 {} Choices\r\nContent-Length: 7\r\n\r\nchoices", status));
      }
    });
    self = &server;
    Sender sender;
    const auto result = sender.send(outbound_to(server.url("/start")));
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->status, status);
    EXPECT_EQ(body_text(*result), "choices");
    EXPECT_TRUE(result->redirect_chain.empty());
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST(Redirect, CredentialsStayWithTheirOriginAndBodiesFollowTheStatusRules) {
  // One redirect of a POST: where it leads, and which method and body the next request must have.
  struct Case {
    std::string_view name;
    int status;
    bool other_origin;
    std::string_view next_method;
    bool body_kept;
  };
  // 302 after POST and 303 continue with GET and no body, while 307 repeats the method and the
  // body. The origin is varied along with the status, because the rules for credentials do not
  // depend on the status.
  const Case cases[] = {
      {"302 after POST, same origin", 302, false, "GET", false},
      {"307 to another origin", 307, true, "POST", true},
      {"303 to another origin", 303, true, "GET", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer* target_self = nullptr;
    ScriptedServer target([&](Peer& peer, int) {
      while (auto request = peer.read_request()) {
        target_self->record(*request);
        peer.send(kOk);
      }
    });
    target_self = &target;
    // "localhost" is another origin than 127.0.0.1 on the same machine.
    const std::string location =
        c.other_origin ? fmt::format("http://localhost:{}/next", target.port()) : "/next";
    ScriptedServer* first_self = nullptr;
    ScriptedServer first([&](Peer& peer, int) {
      while (auto request = peer.read_request()) {
        first_self->record(*request);
        // With a relative location the redirect comes back to this same server, which then has to
        // play the target as well.
        if (request->starts_with("GET /next") || request->starts_with("POST /next")) {
          peer.send(kOk);
          continue;
        }
        peer.send(fmt::format("HTTP/1.1 {} Moved\r\nLocation: {}\r\nContent-Length: 0\r\n\r\n",
                              c.status, location));
      }
    });
    first_self = &first;

    Sender sender;
    Outbound o = outbound_to(first.url("/start"), "POST");
    // Three kinds of headers: credentials known by their name, ordinary ones such as X-Other, and
    // those the authentication wrote, which are listed in auth_headers. X-Api-Key and Cookie are
    // not on that list, yet they must be dropped too when the origin changes.
    o.headers = {{"Authorization", "Bearer secret"}, {"X-Api-Key", "k"}, {"Cookie", "a=b"},
                 {"Content-Type", "text/plain"}, {"X-Other", "kept"},
                 // Written by the authentication: a key under a name of the user's choosing and
                 // the signature headers.
                 {"X-Secret-Key", "s"}, {"X-Amz-Date", "20150830T123600Z"},
                 {"X-Amz-Security-Token", "t"}, {"X-Amz-Content-Sha256", "e3b0"}};
    o.options.auth_headers = {"X-Secret-Key", "Authorization", "X-Amz-Date",
                              "X-Amz-Security-Token", "X-Amz-Content-Sha256"};
    o.body = {'h', 'i'};
    // Switched off so that a Cookie header in the next request can only be the one set above.
    o.options.cookies = false;
    const auto result = sender.send(std::move(o));
    ASSERT_TRUE(result.has_value()) << result.error().message();
    ASSERT_EQ(result->redirect_chain.size(), 1u);
    EXPECT_EQ(result->redirect_chain[0].status, c.status);
    EXPECT_EQ(result->redirect_chain[0].method, "POST");
    // The chain records the location as the server sent it, so the relative "/next" is not
    // expanded to a full URL.
    EXPECT_EQ(result->redirect_chain[0].location, location);

    // The request after the redirect is the last one received by whichever server the location
    // named.
    const auto requests = c.other_origin ? target.requests() : first.requests();
    ASSERT_FALSE(requests.empty());
    const std::string& next = requests.back();
    EXPECT_TRUE(next.starts_with(fmt::format("{} /next HTTP/1.1\r\n", c.next_method))) << next;
    EXPECT_EQ(next.ends_with("\r\n\r\nhi"), c.body_kept) << next;
    // Content-Type describes the body, so it stays and goes with it. A GET that still announced
    // text/plain would describe nothing.
    EXPECT_EQ(next.find("Content-Type:") != std::string::npos, c.body_kept) << next;
    EXPECT_EQ(next.find("Authorization: Bearer secret") != std::string::npos, !c.other_origin);
    EXPECT_EQ(next.find("X-Api-Key:") != std::string::npos, !c.other_origin);
    EXPECT_EQ(next.find("Cookie:") != std::string::npos, !c.other_origin);
    for (const char* written : {"X-Secret-Key:", "X-Amz-Date:", "X-Amz-Security-Token:",
                                "X-Amz-Content-Sha256:"})
      EXPECT_EQ(next.find(written) != std::string::npos, !c.other_origin) << written;
    // Headers that carry no credentials go along to any origin; dropping all of them would be just
    // as wrong.
    EXPECT_NE(next.find("X-Other: kept"), std::string::npos);
  }
}

// ================================================================================================
// nginx: keep-alive, chunked bodies, redirects.
// ================================================================================================

TEST(Nginx, KeepsTheConnectionFramesChunkedBodiesAndFollowsRedirects) {
  TempDir dir;
  Nginx nginx(dir);
  ASSERT_TRUE(nginx.running()) << read_file(dir / "nginx.log") << read_file(dir / "error.log");
  Sender sender;

  // Keep-alive: the second request rides the first one's connection.
  const auto first = sender.send(outbound_to(nginx.url("/conn")));
  const auto second = sender.send(outbound_to(nginx.url("/conn")));
  ASSERT_TRUE(first.has_value() && second.has_value());
  // The page answers with a connection number, a space and the number of the request on that
  // connection. The same number followed by " 2" proves that the second request used the first
  // connection.
  const std::string connection = body_text(*first).substr(0, body_text(*first).find(' '));
  EXPECT_EQ(body_text(*second), connection + " 2");

  // One request to nginx. Without a status the request has to fail with exactly `error`; an empty
  // `change` leaves the default options.
  struct Case {
    std::string_view name;
    std::string_view path;
    std::function<void(Outbound&)> change;
    std::optional<std::uint16_t> status;
    std::size_t hops;
    std::string_view body_start;
    std::string_view error;
  };
  // Switching redirects off and allowing 0 hops are different things: the first returns the 301 as
  // the result, the second fails at the first redirect. The loop shows that the default limit is
  // 10 hops.
  const Case cases[] = {
      {"chunked", "/chunked/text.txt", {}, 200, 0, "bbbbbbbb", {}},
      {"redirect followed", "/a", {}, 200, 1, "b", {}},
      {"redirects off", "/a", [](Outbound& o) { o.options.redirects = redirect::Off{}; }, 301, 0,
       "", {}},
      {"limit of zero", "/a", [](Outbound& o) { o.options.redirects = redirect::Follow{0}; },
       std::nullopt, 0, "", "transport failure: the redirect chain exceeded 0 hops"},
      {"a loop", "/loop", {}, std::nullopt, 0, "",
       "transport failure: the redirect chain exceeded 10 hops"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outbound o = outbound_to(nginx.url(c.path));
    // An empty std::function converts to false; calling it would throw.
    if (c.change) c.change(o);
    const auto result = sender.send(std::move(o));
    if (!c.status) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->status, *c.status);
    EXPECT_EQ(result->redirect_chain.size(), c.hops);
    EXPECT_TRUE(body_text(*result).starts_with(c.body_start));
  }

  const auto chunked = sender.send(outbound_to(nginx.url("/chunked/text.txt")));
  ASSERT_TRUE(chunked.has_value());
  EXPECT_EQ(header(*chunked, "transfer-encoding"), "chunked");
  // Exactly 20,000 letters: sizes of chunks left in the body or a lost piece would change the
  // text.
  EXPECT_EQ(body_text(*chunked), std::string(20000, 'b'));
}

TEST(Nginx, CapturesTheWireBytesOfEveryHop) {
  TempDir dir;
  Nginx nginx(dir);
  ASSERT_TRUE(nginx.running()) << read_file(dir / "error.log");
  Sender sender;
  Outbound o = outbound_to(nginx.url("/a"));
  // Capturing has to be asked for. The dump covers the whole request with its redirects, so the
  // messages of both hops stand in one text.
  o.options.capture_wire = true;
  const auto result = sender.send(std::move(o));
  ASSERT_TRUE(result.has_value()) << result.error().message();
  ASSERT_TRUE(result->wire.has_value());
  const std::string requests = result->wire->request_bytes.value_or("");
  // The dump writes CR and LF as visible escapes, so the search is for backslashes and letters and
  // not for control characters. A missing capture becomes an empty text, in which nothing is
  // found.
  EXPECT_NE(requests.find("GET /a HTTP/1.1\\r\\n"), std::string::npos) << requests;
  EXPECT_NE(requests.find("GET /b HTTP/1.1\\r\\n"), std::string::npos) << requests;
  const std::string responses = result->wire->response_bytes.value_or("");
  EXPECT_NE(responses.find("HTTP/1.1 301"), std::string::npos);
  EXPECT_NE(responses.find("HTTP/1.1 200"), std::string::npos);
}

// ================================================================================================
// openssl s_server: versions, client certificates, pins, invalid certificates.
// ================================================================================================

TEST(Tls, HandshakesFollowTheTlsPolicyOfTheRequest) {
  TempDir dir;
  const Certificates certs(dir);
  const auto trusted_ca = certs.pem_certificates("ca.pem");
  ASSERT_FALSE(trusted_ca.empty());

  // A mismatched pin is kept apart from other failures because it has an error type of its own
  // that callers can test for.
  enum class Expect { ok, pin_mismatch, fails };
  // One server setup together with one client policy. The last three fields are compared only when
  // the handshake is expected to succeed.
  struct Case {
    std::string_view name;
    std::vector<std::string> server;
    std::function<void(TlsOptions&)> client;
    Expect expect;
    std::string_view protocol;
    bool verified;
    bool client_certificate;
  };
  const std::vector<std::string> valid = {"-cert", certs.path("server.pem"), "-key",
                                          certs.path("server.key")};
  const std::vector<std::string> untrusted = {"-cert", certs.path("untrusted.pem"), "-key",
                                              certs.path("untrusted.key")};
  const auto with = [](std::vector<std::string> a, std::vector<std::string> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const auto trust = [&](TlsOptions& t) { t.ca = trusted_ca; };
  // Trust and acceptance are separate results: a matching pin or accept_invalid lets an untrusted
  // certificate through, but `verified` stays false. In the other direction, a trusted certificate
  // does not help when the pin differs. The option -Verify makes the server demand a client
  // certificate; with TLS 1.2 it is checked before the handshake ends, so a missing one fails
  // there.
  const Case cases[] = {
      {"TLS 1.3, verified", with(valid, {"-tls1_3"}), trust, Expect::ok, "TLS 1.3", true, false},
      {"TLS 1.2, verified", with(valid, {"-tls1_2"}), trust, Expect::ok, "TLS 1.2", true, false},
      {"a client certificate the server requires", with(valid, {"-tls1_2", "-Verify", "1",
                                                                "-CAfile", certs.path("ca.pem")}),
       [&](TlsOptions& t) {
         t.ca = trusted_ca;
         t.client = certs.client();
       },
       Expect::ok, "TLS 1.2", true, true},
      {"a required client certificate missing", with(valid, {"-tls1_2", "-Verify", "1", "-CAfile",
                                                             certs.path("ca.pem")}),
       trust, Expect::fails, "", false, false},
      {"a matching pin on an untrusted certificate", with(untrusted, {"-tls1_3"}),
       [&](TlsOptions& t) { t.pins = {certs.pin("untrusted.pem")}; }, Expect::ok, "TLS 1.3",
       false, false},
      {"a pin that does not match", with(valid, {"-tls1_3"}),
       [&](TlsOptions& t) {
         t.ca = trusted_ca;
         t.pins = {certs.pin("untrusted.pem")};
       },
       Expect::pin_mismatch, "", false, false},
      {"an untrusted certificate refused", with(untrusted, {"-tls1_3"}), {}, Expect::fails, "",
       false, false},
      {"an untrusted certificate accepted when allowed", with(untrusted, {"-tls1_3"}),
       [](TlsOptions& t) { t.accept_invalid = true; }, Expect::ok, "TLS 1.3", false, false},
  };
  // Makes sure that the helper computes a full pin. With empty pins, the cases about matching and
  // mismatching would say little.
  ASSERT_EQ(certs.pin("server.pem").size(), 64u);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SServer server(dir, c.server);
    ASSERT_TRUE(server.running()) << read_file(dir / "s_server.log");
    Sender sender;
    Outbound o = outbound_to(fmt::format("https://127.0.0.1:{}/", server.port()));
    if (c.client) c.client(o.options.tls);
    // Retries are allowed, so a refusal that is retried would show more than one attempt.
    o.options.retry.attempts = 3;
    o.options.retry.base = {0, 1'000'000};
    auto recorder = std::make_shared<timeline::Recorder>();
    const auto result = sender.send(std::move(o), recorder, /*kept=*/false);
    switch (c.expect) {
      case Expect::ok: {
        ASSERT_TRUE(result.has_value()) << result.error().message();
        EXPECT_EQ(result->status, 200);
        ASSERT_TRUE(result->tls.has_value());
        EXPECT_EQ(result->tls->protocol, c.protocol);
        EXPECT_TRUE(result->tls->cipher_suite.has_value());
        EXPECT_EQ(result->tls->server_name, "127.0.0.1");
        EXPECT_EQ(result->tls->verified, c.verified);
        // Reports whether a certificate was really sent. Only the case in which the server asks
        // and the client has one expects true.
        EXPECT_EQ(result->tls->client_certificate_sent, c.client_certificate);
        EXPECT_FALSE(result->tls->chain.empty());
        const auto tls = phases_of(recorder->timeline(), PhaseKind::tls);
        ASSERT_EQ(tls.size(), 1u);
        EXPECT_TRUE(fact_of(tls[0], FactKey::cipher).has_value());
        break;
      }
      case Expect::pin_mismatch: {
        ASSERT_FALSE(result.has_value());
        // Looks at the type of the error and not just its text, since this is how a caller tells a
        // changed certificate from a network problem.
        EXPECT_NE(result.error().get_if<api_core::error::PinMismatch>(), nullptr)
            << result.error().message();
        // Three attempts were allowed, but another try would meet the same certificate, so there
        // has to be just one.
        EXPECT_EQ(phases_of(recorder->timeline(), PhaseKind::attempt).size(), 1u);
        break;
      }
      case Expect::fails: {
        ASSERT_FALSE(result.has_value());
        break;
      }
    }
  }
}

// The server accepts both protocols, so the result depends on what the client offers. Without a
// list of its own the request ends up with http/1.1; a list with only h2 replaces the default and
// is not merged into it.
TEST(Tls, ACallersAlpnListReplacesTheDefaultOne) {
  TempDir dir;
  const Certificates certs(dir);
  SServer server(dir, {"-cert", certs.path("server.pem"), "-key", certs.path("server.key"),
                       "-alpn", "h2,http/1.1"});
  ASSERT_TRUE(server.running()) << read_file(dir / "s_server.log");
  struct Case {
    std::optional<std::vector<std::string>> alpn;
    std::string_view negotiated;
  };
  const Case cases[] = {{std::nullopt, "http/1.1"}, {std::vector<std::string>{"h2"}, "h2"}};
  api_runtime::Runtime runtime(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.negotiated);
    Outbound o = outbound_to(fmt::format("https://127.0.0.1:{}/", server.port()));
    o.options.tls.ca = certs.pem_certificates("ca.pem");
    // Uses the connecting function directly, because the subject is the negotiated protocol and no
    // request needs to follow.
    auto connected = runtime.block_on(transport::connect(o, c.alpn));
    ASSERT_TRUE(connected.has_value());
    ASSERT_TRUE(connected->has_value()) << connected->error().message();
    ASSERT_TRUE((*connected)->tls.has_value());
    EXPECT_EQ((*connected)->tls->alpn, c.negotiated);
  }
}

TEST(Tls, APlainSchemeNeverShakesHands) {
  ScriptedServer* self = nullptr;
  ScriptedServer server(serve_ok(self));
  self = &server;
  Sender sender;
  Outbound o = outbound_to(server.url());
  // A TLS option on a plain URL must have no effect; the scheme alone decides whether there is a
  // handshake.
  o.options.tls.accept_invalid = true;
  auto recorder = std::make_shared<timeline::Recorder>();
  const auto result = sender.send(std::move(o), recorder);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_FALSE(result->tls.has_value());
  EXPECT_TRUE(phases_of(recorder->timeline(), PhaseKind::tls).empty());
}

TEST(Tls, AKeptTlsConnectionReportsTheSameTlsFactsAndSkipsTheHandshake) {
  TempDir dir;
  const Certificates certs(dir);
  Nginx nginx(dir, NginxTls{certs.path("server.pem"), certs.path("server.key")});
  ASSERT_TRUE(nginx.running()) << read_file(dir / "error.log");
  Sender sender;
  // Both requests have the same options and therefore the same connection key, which is the
  // condition for reuse.
  const auto send = [&](const std::shared_ptr<timeline::Recorder>& recorder) {
    Outbound o = outbound_to(nginx.tls_url("/conn"));
    o.options.tls.ca = certs.pem_certificates("ca.pem");
    return sender.send(std::move(o), recorder);
  };
  const auto first = send(nullptr);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  auto recorder = std::make_shared<timeline::Recorder>();
  const auto second = send(recorder);
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_TRUE(body_text(*second).ends_with(" 2")) << body_text(*second);
  // No handshake took place the second time, so the facts must have been kept with the connection.
  // They have to be the same in full, not only the protocol.
  EXPECT_EQ(first->tls, second->tls);
  ASSERT_TRUE(second->tls.has_value());
  EXPECT_TRUE(second->tls->verified);
  const auto tls = phases_of(recorder->timeline(), PhaseKind::tls);
  ASSERT_EQ(tls.size(), 1u);
  // The tls phase is still there and marked as reused, just like dns and connect on a kept
  // connection.
  EXPECT_TRUE(tls[0].reused);

  // Turning verification off changes the key: a new connection, handshake and all.
  Outbound relaxed = outbound_to(nginx.tls_url("/conn"));
  // Reusing the verified connection would do no harm here, but the opposite order would: a request
  // that demands verification could get a connection opened without it. The policy is therefore
  // part of the key.
  relaxed.options.tls.accept_invalid = true;
  const auto third = sender.send(std::move(relaxed));
  ASSERT_TRUE(third.has_value()) << third.error().message();
  // The count of requests is back at 1, so this is another connection.
  EXPECT_TRUE(body_text(*third).ends_with(" 1")) << body_text(*third);
  EXPECT_FALSE(third->tls->verified);
}

// ================================================================================================
// Digest challenges answered by the exchange loop.
// ================================================================================================

// The value of one parameter of an Authorization header written by this client.
std::string digest_param(std::string_view header, std::string_view name) {
  // The space in front keeps a name from matching the end of a longer one: "nonce=" would also be
  // found inside "cnonce=". In ` nc=00000001, cnonce="ab"`, nc gives 00000001, read up to the
  // comma, and cnonce gives ab, read up to the closing quote.
  const std::string key = fmt::format(" {}=", name);
  const auto at = header.find(key);
  if (at == std::string_view::npos) return {};
  std::string_view rest = header.substr(at + key.size());
  if (!rest.empty() && rest.front() == '"') {
    rest.remove_prefix(1);
    return std::string(rest.substr(0, rest.find('"')));
  }
  return std::string(rest.substr(0, rest.find(',')));
}

// The value of the Authorization header in a raw request, or an empty string if there is none. The
// leading line break ties the match to the start of a line, so Proxy-Authorization is not found.
// The 17 skipped characters are the line break (2), the name with its colon (14) and the space
// (1).
std::string authorization_of(const std::string& request) {
  const auto at = request.find("\r\nAuthorization: ");
  if (at == std::string::npos) return {};
  const auto start = at + 17;
  return request.substr(start, request.find("\r\n", start) - start);
}

TEST(DigestChallenge, TheStrongestOfferedChallengeIsAnsweredOnANewConnection) {
  ScriptedServer* self = nullptr;
  ScriptedServer server([&self](Peer& peer, int connection) {
    auto request = peer.read_request();
    if (!request) return;
    self->record(*request);
    // Three offers in one response: a Digest without an algorithm, which means MD5, a Basic, and a
    // Digest with SHA-256 under a lower-case header name. The client must gather them from all the
    // headers and choose SHA-256 although it comes last.
    if (connection == 0) {
      peer.send(
          "HTTP/1.1 401 Unauthorized\r\n"
          "WWW-Authenticate: Digest realm=\"r\", nonce=\"md5-nonce\", qop=\"auth\"\r\n"
          "WWW-Authenticate: Basic realm=\"r\"\r\n"
          "www-authenticate: Digest realm=\"r\", nonce=\"sha-nonce\", qop=\"auth\", "
          "algorithm=SHA-256, opaque=\"op\"\r\n"
          "Set-Cookie: session=1\r\n"
          "Content-Length: 6\r\n\r\ndenied");
      peer.wait_eof();
      return;
    }
    // Checks the answer the way a server would, from the client's nonce and count.
    const std::string header = authorization_of(*request);
    auth::DigestChallenge offered;
    offered.realm = "r";
    offered.nonce = "sha-nonce";
    offered.qop = "auth";
    offered.opaque = "op";
    offered.algorithm = auth::DigestAlgorithm::sha256;
    const std::string expected = auth::digest_authorization(auth::DigestInputs{
        "user", "pa:ss", "POST", "/guarded?x=1", {}, offered, digest_param(header, "cnonce"),
        static_cast<std::uint32_t>(std::stoul(digest_param(header, "nc"), nullptr, 16))});
    // The whole header is compared, so a wrong parameter order or a missing opaque also ends in
    // 403.
    peer.send(header == expected ? kOk : "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
  });
  self = &server;

  Sender sender;
  Outbound out = outbound_to(server.url("/guarded?x=1"), "POST");
  out.options.digest = DigestCredentials{"user", "pa:ss"};
  out.headers = {{"Content-Length", "0"}};
  auto recorder = std::make_shared<timeline::Recorder>();
  const SendResult result = sender.send(out, recorder);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(server.accepted(), 2);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The credentials are not offered unasked: the first request goes out without them and only the
  // challenge brings them in.
  EXPECT_EQ(authorization_of(requests[0]), "");
  EXPECT_EQ(digest_param(authorization_of(requests[1]), "algorithm"), "SHA-256");
  // The cookie set by the 401 already belongs to the session, so the answer to the challenge has
  // to bring it back.
  EXPECT_NE(requests[1].find("Cookie: session=1"), std::string::npos) << requests[1];

  const auto timeline = recorder->timeline();
  const auto challenges = phases_of(timeline, PhaseKind::challenge);
  ASSERT_EQ(challenges.size(), 1u);
  EXPECT_EQ(fact_of(challenges[0], FactKey::scheme),
            api_core::http::timeline::FactValue::text("Digest"));
  // One attempt (elided on the timeline as the lone successful one): the answer is not a retry.
  EXPECT_EQ(result->attempts, 1u);
}

TEST(DigestChallenge, NoCredentialsOrNoUsableChallengeReturnsThe401) {
  ScriptedServer* self = nullptr;
  ScriptedServer server([&self](Peer& peer, int) {
    while (auto request = peer.read_request()) {
      self->record(*request);
      peer.send("HTTP/1.1 401 Unauthorized\r\n"
                "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", algorithm=SHA-1\r\n"
                "Content-Length: 0\r\n\r\n");
    }
  });
  self = &server;
  Sender sender;
  // First there are no credentials, then there are some but the only challenge names an algorithm
  // that the client does not answer. Both times the 401 is returned as a normal response.
  for (const bool credentials : {false, true}) {
    Outbound out = outbound_to(server.url("/"));
    if (credentials) out.options.digest = DigestCredentials{"u", "p"};
    const SendResult result = sender.send(out);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->status, 401);
  }
  // One request per run: neither was followed by a second try.
  EXPECT_EQ(server.requests().size(), 2u);
}

// ================================================================================================
// The NTLM handshake with a server.
// ================================================================================================

using loopback::ntlm_challenge_token;
using loopback::proves;

// NTLM authenticates a connection and not a single request, so the answer to the challenge must
// travel on the connection that received it. The cases vary what the server says to the first
// message; only the full handshake goes on to a second request.
TEST(NtlmHandshake, AnswersTheServersChallengeOnTheSameConnection) {
  struct Case {
    const char* what;
    std::string challenge_reply;  // the answer to NEGOTIATE; empty: the full challenge
    int expected_status;          // 0: an error
    std::string expected_error;
  };
  const Case cases[] = {
      {"200 after negotiate", std::string(kOk), 200, ""},
      {"full handshake", "", 200, ""},
      {"challenge with Connection: close",
       "HTTP/1.1 401 Unauthorized\r\nConnection: Close\r\nWWW-Authenticate: NTLM " +
           ntlm_challenge_token() + "\r\nContent-Length: 0\r\n\r\n",
       0,
       "transport failure: the server closed the connection after its NTLM challenge, so the "
       "answer could not be sent"},
      {"challenge not base64",
       "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM ab$c\r\nContent-Length: 0\r\n\r\n", 0,
       "transport failure: the NTLM challenge was not base64: invalid symbol $ at offset 2"},
      {"401 without an NTLM token",
       "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n", 401, ""},
  };
  for (const Case& c : cases) {
    ScriptedServer* self = nullptr;
    ScriptedServer server([&self, &c](Peer& peer, int) {
      auto negotiate = peer.read_request();
      if (!negotiate) return;
      self->record(*negotiate);
      if (!c.challenge_reply.empty()) {
        peer.send(c.challenge_reply);
        // The server leaves the connection open even in the case that announces a close. The
        // client therefore has to act on the header and cannot rely on seeing the end of the
        // stream.
        peer.wait_eof();
        return;
      }
      // The token stands in the second header, behind a Negotiate offer that has to be passed
      // over. The four bytes of the body must be read before the answer is sent, or they would be
      // taken for the start of the next response.
      peer.send("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Negotiate\r\n"
                "WWW-Authenticate: NTLM " + ntlm_challenge_token() +
                "\r\nContent-Length: 4\r\n\r\nnope");
      auto answer = peer.read_request();
      if (!answer) return;
      self->record(*answer);
      const std::string header = authorization_of(*answer);
      // Drops the five characters "NTLM " and checks that the rest proves knowledge of the
      // password. The password has a letter outside ASCII, so its encoding is tested as well.
      const bool ok = header.starts_with("NTLM ") && proves(header.substr(5), "alice", "p\u00e4ss");
      peer.send(ok ? kOk : "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    });
    self = &server;
    Sender sender;
    Outbound out = outbound_to(server.url("/ntlm"));
    out.options.ntlm = NtlmCredentials{"alice", "p\u00e4ss", "", "WS"};
    auto recorder = std::make_shared<timeline::Recorder>();
    const SendResult result = sender.send(out, recorder);
    if (c.expected_status == 0) {
      ASSERT_FALSE(result.has_value()) << c.what;
      EXPECT_EQ(result.error().message(), c.expected_error) << c.what;
    } else {
      ASSERT_TRUE(result.has_value()) << c.what << ": " << result.error().message();
      EXPECT_EQ(result->status, c.expected_status) << c.what;
    }
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty()) << c.what;
    // The first message is the same in every case, because it is sent before the server has said
    // anything.
    EXPECT_EQ(authorization_of(requests[0]), "NTLM TlRMTVNTUAABAAAABYKIoAAAAAAgAAAAAAAAACAAAAA=")
        << c.what;
    // One connection in each case, including those that fail: the client must not open another one
    // to deliver its answer.
    EXPECT_EQ(server.accepted(), 1) << c.what;
    const bool full = c.challenge_reply.empty();
    EXPECT_EQ(requests.size(), full ? 2u : 1u) << c.what;
    // The challenge phase stands for a challenge that was answered. A token that cannot be
    // decoded, or an announced close, ends the exchange before that, and so does a response
    // without a token.
    EXPECT_EQ(phases_of(recorder->timeline(), PhaseKind::challenge).size(), full ? 1u : 0u)
        << c.what;
  }
}

}  // namespace
}  // namespace api_engine::transport::tcp
