// The agent's sockets: Beast reads each request's head, the guard and the routes answer from
// plain data, and an events socket becomes a WebSocket that writes its browser's events.
#include "server.hpp"

#include <atomic>
#include <chrono>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <type_traits>
#include <variant>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "api_agent/guard.hpp"
#include "api_app/app.hpp"
#include "api_app/sessions.hpp"
#include "api_app/sessions/registry.hpp"
#include "api_runtime/select.hpp"
#include "api_runtime/task.hpp"
#include "api_runtime/time.hpp"

namespace api_agent::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using api_app::sessions::SessionEvent;

namespace {

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
constexpr auto kIdleLimit = std::chrono::seconds(60);
constexpr auto kLingerLimit = std::chrono::milliseconds(500);
constexpr std::size_t kLingerBytes = 1024 * 1024;
constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr auto kCloseWriteLimit = std::chrono::seconds(2);

// The connections of one listener. Dropping the set cancels every one still running.
struct Connections {
  struct Entry {
    api_runtime::Task<void> task;
    std::shared_ptr<std::atomic<bool>> idle;
  };
  std::mutex mutex;
  std::list<Entry> entries;

  ~Connections() {
    for (const Entry& e : entries) e.task.abort();
  }
  void add(api_runtime::Task<void> task, std::shared_ptr<std::atomic<bool>> idle) {
    std::lock_guard lock(mutex);
    entries.remove_if([](const Entry& e) { return e.task.finished(); });
    entries.push_back({std::move(task), std::move(idle)});
  }
  // Connections waiting for their next request close now; the others after their exchange.
  void close_idle() {
    std::lock_guard lock(mutex);
    for (const Entry& e : entries) {
      if (e.idle->load()) e.task.abort();
    }
  }
  api_runtime::Future<void> join_all() {
    std::vector<api_runtime::Task<void>> tasks;
    {
      std::lock_guard lock(mutex);
      for (const Entry& e : entries) tasks.push_back(e.task);
    }
    for (const auto& t : tasks) {
      auto joining = t.join();
      (void)co_await std::move(joining);
    }
  }
};

guard::Head head_of(const http::request<http::string_body>& in) {
  guard::Head head;
  head.method = std::string(in.method_string());
  head.target = std::string(in.target());
  for (const auto& field : in) {
    head.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  return head;
}

http::response<http::string_body> response_of(guard::Reply reply, unsigned version,
                                              bool keep_alive) {
  http::response<http::string_body> out(static_cast<http::status>(reply.status), version);
  for (const guard::Header& h : reply.headers) out.insert(h.name, h.value);
  out.keep_alive(keep_alive);
  out.body() = std::move(reply.body);
  out.prepare_payload();
  return out;
}

guard::Reply too_large() {
  guard::Reply reply;
  reply.status = 413;
  reply.headers.push_back({"content-type", "text/plain; charset=utf-8"});
  reply.body = fmt::format("The request body is larger than {} bytes.", routes::kBodyLimit);
  return reply;
}

// After a reply that ends the connection, what the client still sends is read and dropped for a
// short while, so that closing with unread input does not reset the connection before the client
// read the reply.
api_runtime::Future<void> linger_close(beast::tcp_stream& stream) {
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.expires_after(kLingerLimit);
  std::array<char, 16 * 1024> sink{};
  for (std::size_t dropped = 0; dropped < kLingerBytes;) {
    auto [failed, n] = co_await stream.async_read_some(asio::buffer(sink), kAsTuple);
    if (failed) break;
    dropped += n;
  }
  stream.socket().close(ignored);
}

api_runtime::Future<bool> write_reply(beast::tcp_stream& stream, guard::Reply reply,
                                      unsigned version, bool keep_alive) {
  http::response<http::string_body> out = response_of(std::move(reply), version, keep_alive);
  stream.expires_after(kIdleLimit);
  auto [failed, n] = co_await http::async_write(stream, out, kAsTuple);
  co_return !failed;
}

using Socket = websocket::stream<beast::tcp_stream>;

// `ending` is set on the same strand before the reader is cancelled: a read that completed just
// before the cancel is not followed by another.
api_runtime::Future<void> read_until_end(Socket& ws, api_runtime::Watch<bool>& over,
                                         const bool& ending) {
  // Whatever the browser sends is read and dropped; Beast answers pings on its own.
  while (!ending) {
    beast::flat_buffer buffer;
    auto [failed, n] = co_await ws.async_read(buffer, kAsTuple);
    if (failed) break;
  }
  over.set(true);
}

// The text is the frame's own: the coroutine runs after its caller's expression has ended.
api_runtime::Future<bool> write_text(Socket& ws, std::string text) {
  ws.text(true);
  auto [failed, n] = co_await ws.async_write(asio::buffer(text), kAsTuple);
  co_return !failed;
}

api_runtime::Future<bool> deliver_events(routes::Served& served, std::vector<SessionEvent>& pending,
                                         Socket& ws, const routes::Uuid& browser) {
  // Sorted under the Served lock; written after it is released.
  std::vector<SessionEvent> out = served.sort_pending(browser, pending);
  for (const SessionEvent& event : out) {
    auto writing = write_text(ws, routes::event_message(event));
    if (!co_await std::move(writing)) co_return false;
  }
  co_return true;
}

// What an event weighs in a socket's backlog: its texts, and a share for the rest of it.
std::size_t event_bytes(const SessionEvent& event) {
  constexpr std::size_t kRest = 128;
  return kRest + std::visit(
                     [](const auto& kind) -> std::size_t {
                       using K = std::decay_t<decltype(kind)>;
                       if constexpr (std::is_same_v<K, api_app::sessions::Opened>) {
                         return kind.target.size();
                       } else if constexpr (std::is_same_v<K, api_app::sessions::Note>) {
                         return kind.text.size();
                       } else if constexpr (std::is_same_v<K, api_app::sessions::SessionClosed>) {
                         return kind.reason.size();
                       } else {
                         const api_app::sessions::Message& m = kind.message;
                         std::size_t size = m.kind.size() + (m.text ? m.text->size() : 0) +
                                            (m.hex ? m.hex->size() : 0);
                         for (const auto& [name, value] : m.meta) size += name.size() + value.size();
                         return size;
                       }
                     },
                     event.event);
}

// What one events socket has taken from the App's stream and not written yet: the events in the
// order they came and, wherever its backlog was full, how many of each session's it lost there.
// The socket's task and its drain use it on the task's strand, one at a time.
struct Backlog {
  struct Missed {
    std::map<routes::Uuid, std::uint64_t> sessions;  // events lost to a full backlog
    std::uint64_t unknown = 0;  // events the App's stream overwrote before the drain took them
  };
  using Item = std::variant<SessionEvent, Missed>;

  explicit Backlog(std::size_t limit) : limit(limit) {}

  // The counts at the backlog's end, where the next loss belongs.
  Missed& missed() {
    if (items.empty() || !std::holds_alternative<Missed>(items.back())) items.emplace_back(Missed{});
    return std::get<Missed>(items.back());
  }
  // Past the limit the event is lost and counted; an empty backlog takes any one event.
  void keep(SessionEvent event) {
    const std::size_t size = event_bytes(event);
    if (bytes + size > limit && bytes > 0) {
      ++missed().sessions[event.session_id];
      return;
    }
    bytes += size;
    items.emplace_back(std::move(event));
  }

  std::deque<Item> items;
  std::size_t bytes = 0;  // of the events in `items`
  std::size_t limit;
  bool ended = false;  // the App's stream closed: nothing comes after what `items` holds
};

// Takes the App's session events into the socket's backlog as they come, beside the socket's
// writes: a browser slow to read holds up its writes, never this, so the App's stream does not
// overwrite what the socket has yet to send. Raises `filled` after each run of events taken and
// ends when `stop` changes or the stream closes, setting `drained`.
api_runtime::Future<void> drain_events(api_runtime::BroadcastReceiver<SessionEvent> events,
                                       Backlog& backlog, api_runtime::Watch<std::uint64_t>& filled,
                                       api_runtime::WatchReceiver<bool> stop,
                                       api_runtime::Watch<bool>& drained) {
  std::uint64_t runs = 0;
  // Gives false once the stream has closed.
  const auto take = [&backlog](api_runtime::BroadcastReceiver<SessionEvent>::Item item) {
    if (item) {
      backlog.keep(std::move(*item));
    } else if (const auto* lag = std::get_if<api_runtime::Lagged>(&item.error())) {
      backlog.missed().unknown += lag->missed;
    } else {
      backlog.ended = true;
      return false;
    }
    return true;
  };
  for (;;) {
    auto next = api_runtime::select(events, stop);
    auto item = co_await std::move(next);
    if (item.index() == 1) break;
    bool open = take(std::move(std::get<0>(item)));
    // What else is there already goes in the same run, which wakes the writer once.
    while (open) {
      auto more = events.poll(nullptr);
      if (!more) break;
      open = take(std::move(*more));
    }
    filled.set(++runs);
    if (!open) break;
  }
  drained.set(true);
}

// Writes what the backlog holds, in order, until it is empty (events that come meanwhile too):
// the events through `deliver_events`, and where the backlog lost some, a missed message for each
// of this browser's sessions it lost events of, and one for the events of sessions not known.
api_runtime::Future<bool> deliver_backlog(routes::Served& served, Backlog& backlog,
                                          std::vector<SessionEvent>& pending, Socket& ws,
                                          const routes::Uuid& browser) {
  while (!backlog.items.empty()) {
    Backlog::Item item = std::move(backlog.items.front());
    backlog.items.pop_front();
    if (auto* event = std::get_if<SessionEvent>(&item)) {
      backlog.bytes -= event_bytes(*event);
      pending.push_back(std::move(*event));
      // A run of events goes out together, once the backlog has no more of them.
      if (!backlog.items.empty() && std::holds_alternative<SessionEvent>(backlog.items.front())) continue;
      auto delivering = deliver_events(served, pending, ws, browser);
      if (!co_await std::move(delivering)) co_return false;
      continue;
    }
    const Backlog::Missed& missed = std::get<Backlog::Missed>(item);
    for (const auto& [session, count] : missed.sessions) {
      if (!served.delivers_to(browser, session)) continue;
      auto writing = write_text(ws, routes::missed_message(session, count));
      if (!co_await std::move(writing)) co_return false;
    }
    if (missed.unknown > 0) {
      auto writing = write_text(ws, routes::missed_message(std::nullopt, missed.unknown));
      if (!co_await std::move(writing)) co_return false;
    }
  }
  co_return true;
}

api_runtime::Future<void> session_task(Socket& ws, std::shared_ptr<routes::Served> served,
                                       routes::Uuid browser,
                                       api_runtime::BroadcastReceiver<SessionEvent> events,
                                       api_runtime::WatchReceiver<std::uint64_t> changes) {
  api_runtime::Watch<bool> over(false);
  auto over_seen = over.subscribe();
  const api_runtime::Executor ex = co_await asio::this_coro::executor;
  // The reader runs on this task's strand beside the loop; it ends when the socket does, or
  // once `ending` is set and its read cancelled.
  bool ending = false;
  asio::co_spawn(ex, read_until_end(ws, over, ending), asio::detached);
  // The drain too, until `stop` is raised.
  Backlog backlog(served->event_backlog());
  api_runtime::Watch<std::uint64_t> filled(0);
  auto filled_seen = filled.subscribe();
  api_runtime::Watch<bool> stop(false);
  api_runtime::Watch<bool> drained(false);
  auto drained_seen = drained.subscribe();
  asio::co_spawn(ex, drain_events(std::move(events), backlog, filled, stop.subscribe(), drained),
                 asio::detached);

  std::vector<SessionEvent> pending;
  bool send_close = false;
  for (;;) {
    auto next = api_runtime::select(filled_seen, changes, over_seen);
    auto item = co_await std::move(next);
    if (item.index() == 0) {
      auto delivering = deliver_backlog(*served, backlog, pending, ws, browser);
      if (!co_await std::move(delivering)) break;
      if (backlog.ended) {
        send_close = true;
        break;
      }
    } else if (item.index() == 1) {
      if (!std::get<1>(item) || served->stopping() || !served->pairing()->is_paired(browser)) {
        send_close = true;
        break;
      }
      auto delivering = deliver_events(*served, pending, ws, browser);
      if (!co_await std::move(delivering)) break;
    } else {
      break;
    }
  }
  stop.set(true);
  while (!drained.get()) {
    auto changed = drained_seen.changed();
    (void)co_await std::move(changed);
  }

  auto& stream = beast::get_lowest_layer(ws);
  // The reader ends before the close frame goes out beneath the WebSocket layer: reading the
  // browser's answering close frame, Beast would write its own reply while that raw write is
  // still pending on the stream. The reader also refers to the socket, which outlives it.
  ending = true;
  stream.cancel();
  while (!over.get()) {
    auto changed = over_seen.changed();
    (void)co_await std::move(changed);
  }
  if (send_close) {
    // A close frame without a status: the agent does not wait for the browser's answer.
    static constexpr unsigned char kClose[] = {0x88, 0x00};
    stream.expires_after(kCloseWriteLimit);
    (void)co_await asio::async_write(stream, asio::buffer(kClose), kAsTuple);
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream.socket().close(ignored);
}

api_runtime::Future<void> run_events(beast::tcp_stream stream,
                                     http::request<http::string_body> request,
                                     std::shared_ptr<routes::Served> served, routes::Uuid browser,
                                     std::string origin) {
  const std::shared_ptr<const api_app::App>& app = served->app();
  if (!app->sessions) co_return;
  // Both receivers see everything after this point, before the handshake is answered.
  auto events = app->sessions->subscribe();
  auto changes = served->subscribe_changes();
  stream.expires_never();
  Socket ws(std::move(stream));
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws.set_option(websocket::stream_base::decorator([origin](websocket::response_type& res) {
    res.set(http::field::sec_websocket_protocol, routes::kSubprotocol);
    res.set(http::field::access_control_allow_origin, origin);
    res.insert(http::field::vary, "origin");
  }));
  auto [failed] = co_await ws.async_accept(request, kAsTuple);
  if (failed) co_return;
  auto serving = session_task(ws, std::move(served), browser, std::move(events), std::move(changes));
  co_await std::move(serving);
}

api_runtime::Future<void> connection(tcp::socket accepted, std::shared_ptr<routes::Served> served,
                                     std::shared_ptr<std::atomic<bool>> idle) {
  // The stream's timer and its reads share this task's strand, so the socket moves onto it.
  tcp::socket socket(co_await asio::this_coro::executor);
  beast::error_code moved;
  const auto protocol = accepted.local_endpoint(moved).protocol();
  const tcp::socket::native_handle_type native = accepted.release(moved);
  if (!moved) socket.assign(protocol, native, moved);
  if (moved) co_return;
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    // Marked before the stop is looked at: a stop either finds this connection idle and closes
    // it, or this connection finds the stop.
    idle->store(true);
    if (served->stopping()) break;
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    // The body's limit is applied once the guard has let the request through.
    parser.body_limit(boost::none);
    stream.expires_after(kIdleLimit);
    auto [head_read, h] = co_await http::async_read_header(stream, buffer, parser, kAsTuple);
    idle->store(false);
    if (head_read) break;
    const unsigned version = parser.get().version();
    // An HTTP/2 client opens with "PRI * HTTP/2.0": the agent speaks HTTP/1.1 only.
    if ((version != 10 && version != 11) || parser.get().method_string() == "PRI") {
      guard::Reply reply;
      reply.status = 505;
      auto writing = write_reply(stream, std::move(reply), 11, false);
      (void)co_await std::move(writing);
      auto closing = linger_close(stream);
      co_await std::move(closing);
      co_return;
    }
    guard::Head head = head_of(parser.get());
    const bool has_body = parser.chunked() || parser.content_length().value_or(0) > 0;
    guard::Decision decision =
        guard::check(head, served->stopping(), served->port(), served->origins());
    if (auto* answer = std::get_if<guard::Reply>(&decision)) {
      // A body left unread cannot be followed by another request.
      const bool keep = !has_body && parser.get().keep_alive() && answer->status == 204;
      auto writing = write_reply(stream, std::move(*answer), version, keep);
      const bool wrote = co_await std::move(writing);
      if (wrote && keep) continue;
      auto closing = linger_close(stream);
      co_await std::move(closing);
      co_return;
    }
    const std::string origin = std::get<guard::Passed>(decision).origin;
    const routes::Matched matched = routes::match(head.method, head.target);

    guard::Reply reply;
    bool keep = parser.get().keep_alive();
    if (parser.content_length() && *parser.content_length() > routes::kBodyLimit) {
      reply = too_large();
      keep = false;
    } else if (matched.route == routes::Route::events) {
      auto checked = routes::events_check(*served, origin, head);
      if (checked) {
        http::request<http::string_body> request = parser.release();
        auto running = run_events(std::move(stream), std::move(request), served, *checked, origin);
        co_await std::move(running);
        co_return;
      }
      reply = std::move(checked.error());
      keep = keep && !has_body;
    } else {
      parser.body_limit(routes::kBodyLimit);
      auto [body_read, n] = co_await http::async_read(stream, buffer, parser, kAsTuple);
      if (body_read == http::error::body_limit) {
        reply = too_large();
        keep = false;
      } else if (body_read) {
        break;
      } else {
        // A command may run for long: the idle limit applies again once its reply is written.
        stream.expires_never();
        auto handling = routes::dispatch(served, origin, matched, std::move(head),
                                         std::move(parser.get().body()));
        reply = co_await std::move(handling);
      }
    }
    guard::add_cors(reply, origin);
    keep = keep && !served->stopping();
    auto writing = write_reply(stream, std::move(reply), version, keep);
    const bool wrote = co_await std::move(writing);
    if (!wrote) co_return;
    if (!keep) {
      auto closing = linger_close(stream);
      co_await std::move(closing);
      co_return;
    }
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

api_runtime::Future<void> accept_loop(tcp::acceptor& acceptor,
                                      std::shared_ptr<routes::Served> served,
                                      std::shared_ptr<Connections> connections) {
  const api_runtime::Executor base =
      api_runtime::base_executor(co_await asio::this_coro::executor);
  for (;;) {
    auto [failed, socket] = co_await acceptor.async_accept(base, kAsTuple);
    if (failed) {
      if (failed == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      // Out of descriptors, say: a short pause instead of spinning.
      auto pause = api_runtime::sleep_for(std::chrono::milliseconds(50));
      co_await std::move(pause);
      continue;
    }
    auto idle = std::make_shared<std::atomic<bool>>(false);
    connections->add(api_runtime::spawn(base, connection(std::move(socket), served, idle)), idle);
  }
}

api_runtime::Future<void> until_stopping(std::shared_ptr<routes::Served> served) {
  auto changes = served->subscribe_changes();
  while (!served->stopping()) {
    auto changed = changes.changed();
    if (!co_await std::move(changed)) co_return;
  }
}

}  // namespace

std::expected<Listeners, std::string> listen(const api_runtime::Executor& executor,
                                             std::span<const std::uint16_t> ports) {
  std::string failure = "No port is set to listen on.";
  for (const std::uint16_t wanted : ports) {
    beast::error_code ec;
    tcp::acceptor v4(executor);
    const tcp::endpoint at4(asio::ip::address_v4::loopback(), wanted);
    v4.open(at4.protocol(), ec);
    if (!ec) v4.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) v4.bind(at4, ec);
    if (!ec) v4.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      failure = fmt::format("Couldn't listen on 127.0.0.1:{}: {}.", wanted, ec.message());
      continue;
    }
    const tcp::endpoint bound = v4.local_endpoint(ec);
    if (ec) {
      failure = fmt::format("Couldn't read the port 127.0.0.1 took: {}.", ec.message());
      continue;
    }
    const std::uint16_t port = bound.port();
    tcp::acceptor v6(executor);
    const tcp::endpoint at6(asio::ip::address_v6::loopback(), port);
    v6.open(at6.protocol(), ec);
    if (!ec) v6.set_option(asio::ip::v6_only(true), ec);
    if (!ec) v6.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) v6.bind(at6, ec);
    if (!ec) v6.listen(asio::socket_base::max_listen_connections, ec);
    Listeners out;
    out.port = port;
    if (ec == boost::system::errc::address_not_available ||
        ec == boost::system::errc::address_family_not_supported) {
      // No IPv6 loopback on this computer: 127.0.0.1 alone.
      out.acceptors.push_back(std::move(v4));
      return out;
    }
    if (ec) {
      failure = fmt::format("Couldn't listen on [::1]:{}: {}.", port, ec.message());
      continue;
    }
    out.acceptors.push_back(std::move(v4));
    out.acceptors.push_back(std::move(v6));
    return out;
  }
  return std::unexpected(failure);
}

api_runtime::Future<void> serve(tcp::acceptor acceptor, std::shared_ptr<routes::Served> served) {
  using namespace asio::experimental::awaitable_operators;
  auto connections = std::make_shared<Connections>();
  auto accepting = accept_loop(acceptor, served, connections);
  auto waiting = until_stopping(served);
  auto either = std::move(accepting) || std::move(waiting);
  (void)co_await std::move(either);
  beast::error_code ignored;
  acceptor.close(ignored);
  connections->close_idle();
  auto joining = connections->join_all();
  co_await std::move(joining);
}

}  // namespace api_agent::server
