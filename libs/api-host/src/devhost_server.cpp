// The development host's sockets: Beast reads each request, `handle` answers it, and an event
// stream stays open writing the hub's events until either side ends it.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/core.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "api_app/app.hpp"
#include "api_app/error.hpp"
#include "api_host/devhost.hpp"
#include "api_runtime/memory.hpp"
#include "api_runtime/runtime.hpp"
#include "api_runtime/task.hpp"
#include "api_runtime/time.hpp"

namespace api_host::devhost {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kIdleLimit = std::chrono::seconds(60);
// After a refusal the connection closes; what the client already sent is read into a small
// buffer and dropped for a short while, so that closing with unread input does not reset the
// connection before the client read the answer. Nothing of it is kept.
constexpr auto kLingerLimit = std::chrono::milliseconds(500);
constexpr std::size_t kLingerBytes = 1024 * 1024;
constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
// A call that took or gave this much (an import's text, a collection's document, a large
// body's answer) left its pages with the allocator's arenas; they go back to the system once
// such calls have stopped coming for `kLargeCallsQuiet`. Given back after each one, the next
// large send took every page of its body, entry and answer fresh from the system, each one
// faulted in and cleared: about 5 ms of a 1 MiB send's 20.
constexpr std::size_t kLargeCall = 1024 * 1024;
constexpr auto kLargeCallsQuiet = std::chrono::seconds(1);
// Beast reads only into the room its buffer has, and a body parsed into its string never grows
// the buffer: left at its first 512 bytes, an import's text would come in that many a read.
constexpr std::size_t kBodyReadPiece = 64 * 1024;

}  // namespace

namespace {

// The idle limit of one connection: one timer, looked at only when it passes. Each read or write
// moves the deadline with a store, where a stream with a timeout of its own arms and cancels a
// timer for every operation, and each cancel queues a completion that wakes another runtime
// thread: two of a call's seven thread wake-ups. Runs on the connection's strand, as its reads and
// writes do; `stop` lets go of the socket before it goes.
class IdleWatch : public std::enable_shared_from_this<IdleWatch> {
 public:
  explicit IdleWatch(tcp::socket& socket) : socket_(&socket), timer_(socket.get_executor()) {}

  // The next operation must end within the idle limit.
  void start() {
    due_ = std::chrono::steady_clock::now() + kIdleLimit;
    if (!armed_) arm(*due_);
  }
  // No limit until the next `start`: a call takes what time it takes.
  void never() { due_.reset(); }
  void stop() {
    socket_ = nullptr;
    due_.reset();
    timer_.cancel();
  }

 private:
  void arm(std::chrono::steady_clock::time_point when) {
    armed_ = true;
    timer_.expires_at(when);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) { self->passed(ec); });
  }
  void passed(beast::error_code ec) {
    armed_ = false;
    if (ec || socket_ == nullptr || !due_) return;
    // Moved on since it was armed: looked at again when the new deadline passes.
    if (std::chrono::steady_clock::now() < *due_) {
      arm(*due_);
      return;
    }
    beast::error_code ignored;
    socket_->cancel(ignored);
  }

  tcp::socket* socket_;
  asio::steady_timer timer_;
  std::optional<std::chrono::steady_clock::time_point> due_;
  bool armed_ = false;
};

// Lets the watch go however the connection ends.
struct WatchStop {
  std::shared_ptr<IdleWatch> watch;
  ~WatchStop() { watch->stop(); }
};

}  // namespace

struct Server::Impl {
  Impl(api_runtime::Runtime& rt, std::shared_ptr<const api_app::App> a, Config c)
      : runtime(rt), app(std::move(a)), config(std::move(c)), acceptor(rt.executor()) {}

  api_runtime::Runtime& runtime;
  std::shared_ptr<const api_app::App> app;
  Config config;
  std::shared_ptr<const Hub> hub = std::make_shared<const Hub>();
  tcp::acceptor acceptor;

  std::mutex mutex;
  bool stopped = false;
  std::list<api_runtime::Task<void>> tasks;
  // When the last large call's answer went out, and whether a give-back waits for the quiet
  // after it. A mutex of their own: a task spawned under `mutex` may start before the spawn
  // returns.
  std::mutex large_calls;
  api_runtime::Clock_time large_call_at{};
  bool giving_back = false;

  void spawn(api_runtime::Future<void> body) {
    std::lock_guard lock(mutex);
    if (stopped) return;
    // Finished connections leave the list as new ones come.
    tasks.remove_if([](const api_runtime::Task<void>& t) { return t.finished(); });
    tasks.push_back(runtime.spawn(std::move(body)));
  }

  // Ends every connection and waits for it, so the last handle on the App goes while the
  // runtime still runs the wake-ups its streams send when they close.
  void stop() {
    std::list<api_runtime::Task<void>> running;
    {
      std::lock_guard lock(mutex);
      stopped = true;
      running.swap(tasks);
    }
    hub->close();
    for (const auto& t : running) t.abort();
    for (const auto& t : running) (void)t.wait_blocking();
  }
};

namespace {

// The request as far as its head tells: method, target and headers, no body.
Request head_of(const http::request<http::string_body>& in) {
  Request r;
  r.method = std::string(in.method_string());
  r.target = std::string(in.target());
  for (const auto& field : in) {
    r.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  return r;
}

Request request_of(http::request<http::string_body>& in) {
  Request r;
  r.method = std::string(in.method_string());
  r.target = std::string(in.target());
  for (const auto& field : in) {
    r.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  r.body = std::move(in.body());
  return r;
}

http::response<http::string_body> response_of(Response& answer, unsigned version, bool keep_alive,
                                              bool head) {
  http::response<http::string_body> out(static_cast<http::status>(answer.status), version);
  for (const Header& h : answer.headers) out.insert(h.name, h.value);
  out.keep_alive(keep_alive);
  const std::size_t size = answer.body.size();
  if (!head) out.body() = std::move(answer.body);
  out.prepare_payload();
  if (head) out.content_length(size);
  return out;
}

api_runtime::Future<void> write_refusal(beast::tcp_stream& stream, unsigned status,
                                        std::string message) {
  http::response<http::string_body> out(static_cast<http::status>(status), 11);
  out.set(http::field::content_type, "application/json");
  out.body() =
      api_app::error::CommandError(api_app::error::CommandErrorKind::invalid, std::move(message))
          .wire();
  out.keep_alive(false);
  out.prepare_payload();
  (void)co_await http::async_write(stream, out, kAsTuple);
}

// Ends a connection whose request was refused: no more answers go out, and input still arriving
// is dropped within a byte and time budget.
api_runtime::Future<void> close_refused(beast::tcp_stream& stream) {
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

// Answers a request the parser refused with `status`, then closes the connection.
api_runtime::Future<void> refuse(beast::tcp_stream& stream, unsigned status, std::string message) {
  auto refusing = write_refusal(stream, status, std::move(message));
  co_await std::move(refusing);
  auto closing = close_refused(stream);
  co_await std::move(closing);
}

std::string too_large() {
  return fmt::format("The arguments are over {} bytes, more than any command takes.", body_limit);
}

// The most one write of the event stream takes of the events waiting.
constexpr std::size_t kEventBatchBytes = 256 * 1024;
// The least time between two writes of the event stream while events keep coming. A burst that
// the host keeps pace with (an MQTT feed at the broker's pace) otherwise went out in thousands of
// writes of a few events each, every one a wake-up of the page's network process and a task of
// its main thread, which took the cores from the broker whose feed it was. The first event after
// a quiet spell goes at once; what comes meanwhile waits in the stream's own backlog.
constexpr auto kEventPace = std::chrono::milliseconds(8);

api_runtime::Future<void> stream_events(beast::tcp_stream& stream, const Response& answer,
                                        std::unique_ptr<EventQueue> events) {
  // The body ends when the connection closes, so the header says so.
  std::string head = "HTTP/1.1 200 OK\r\n";
  for (const Header& h : answer.headers) head += h.name + ": " + h.value + "\r\n";
  head += "Connection: close\r\n\r\n";
  // A first comment lets the page see the stream open before any event.
  head += ": open\n\n";
  auto [written, n] = co_await asio::async_write(stream.socket(), asio::buffer(head), kAsTuple);
  if (written) co_return;
  std::optional<api_runtime::Clock_time> wrote_at;
  for (;;) {
    auto waiting = events->ready();
    co_await std::move(waiting);
    if (wrote_at) {
      const api_runtime::Clock_time due = *wrote_at + kEventPace;
      if (api_runtime::clock()->now() < due) {
        auto pacing = api_runtime::sleep_until(due);
        co_await std::move(pacing);
      }
    }
    // Whatever is waiting goes out in the same write, a whole batch of events: a burst costs
    // the host one write per batch, not one per event.
    EventBatch batch;
    const bool open = events->take(batch, kEventBatchBytes);
    const std::string text = batch.take();
    if (!text.empty()) {
      auto [failed, sent] = co_await asio::async_write(stream.socket(), asio::buffer(text), kAsTuple);
      if (failed) co_return;
      wrote_at = api_runtime::clock()->now();
    }
    if (!open) co_return;
  }
}

// Gives the arenas' free pages back once no large call came for `kLargeCallsQuiet`; the walk of
// the arenas runs aside, so no connection's next request waits for it.
api_runtime::Future<void> give_back_when_quiet(std::shared_ptr<Server::Impl> impl) {
  for (;;) {
    api_runtime::Clock_time due;
    {
      std::lock_guard lock(impl->large_calls);
      due = impl->large_call_at + kLargeCallsQuiet;
      if (api_runtime::clock()->now() >= due) {
        impl->giving_back = false;
        break;
      }
    }
    auto pausing = api_runtime::sleep_until(due);
    co_await std::move(pausing);
  }
  auto trimming = api_runtime::give_back_free_memory_aside();
  co_await std::move(trimming);
}

void large_call_done(const std::shared_ptr<Server::Impl>& impl) {
  {
    std::lock_guard lock(impl->large_calls);
    impl->large_call_at = api_runtime::clock()->now();
    if (impl->giving_back) return;
    impl->giving_back = true;
  }
  impl->spawn(give_back_when_quiet(impl));
}

// Refuses the request with `status` on a connection that closes after it; the linger takes its
// own time limit, so the connection's idle watch lets go of the socket first.
api_runtime::Future<void> refuse_on(tcp::socket& socket, IdleWatch& watch, unsigned status,
                                    std::string message) {
  watch.stop();
  beast::tcp_stream stream(std::move(socket));
  auto refusing = refuse(stream, status, std::move(message));
  co_await std::move(refusing);
}

// Writes what `sr` has left as far as the socket takes it now, then waits for room for the rest.
// An answer the socket takes whole (every small one) costs no completion through the runtime, and
// so no thread wake-up of its own.
template <class Serializer>
api_runtime::Future<beast::error_code> write_answer(tcp::socket& socket, IdleWatch& watch,
                                                    Serializer& sr) {
  beast::error_code ec;
  http::write(socket, sr, ec);
  if (ec != asio::error::would_block) co_return ec;
  watch.start();
  auto [wrote, n] = co_await http::async_write(socket, sr, kAsTuple);
  co_return wrote;
}

api_runtime::Future<void> serve_connection(std::shared_ptr<Server::Impl> impl,
                                           tcp::socket accepted) {
  // The socket and the idle watch's timer must share the task's strand, so the socket moves onto it.
  tcp::socket socket(co_await asio::this_coro::executor);
  beast::error_code moved;
  const tcp::socket::native_handle_type native = accepted.release(moved);
  if (!moved) socket.assign(tcp::v4(), native, moved);
  if (moved) co_return;
  // Each answer and event goes out in writes of its own; none waits on the page's
  // acknowledgement of the one before.
  socket.set_option(tcp::no_delay(true), moved);
  // What is already there is read, and what fits is written, without a wait: only what must
  // wait goes through the runtime.
  socket.non_blocking(true, moved);
  if (moved) co_return;
  const auto watch = std::make_shared<IdleWatch>(socket);
  const WatchStop unwatch{watch};
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(body_limit);
    watch->start();
    // The head first: whatever is refused is answered from it, before any of the body is read.
    // A request that is there already (the page sends its next call as soon as it has read an
    // answer) is read at once: one that completes the wait as it starts is handed to another
    // runtime thread, with a wake-up of its own.
    beast::error_code head_read;
    http::read_header(socket, buffer, parser, head_read);
    if (head_read == asio::error::would_block) {
      auto [waited, h] = co_await http::async_read_header(socket, buffer, parser, kAsTuple);
      head_read = waited;
    }
    if (head_read == http::error::body_limit) {
      auto refusing = refuse_on(socket, *watch, 413, too_large());
      co_await std::move(refusing);
      co_return;
    }
    if (head_read == http::error::header_limit) {
      auto refusing = refuse_on(socket, *watch, 431, "The request's header is too large.");
      co_await std::move(refusing);
      co_return;
    }
    if (head_read) break;
    Request asked = head_of(parser.get());
    if (refusal(impl->config, asked)) {
      // `handle` answers the refusal with the headers every answer carries, and runs nothing.
      const bool head = parser.get().method() == http::verb::head;
      watch->never();
      auto answering = handle(impl->app, impl->config, std::move(asked));
      Response answer = co_await std::move(answering);
      http::response<http::string_body> out =
          response_of(answer, parser.get().version(), false, head);
      http::serializer<false, http::string_body> sr(out);
      auto writing = write_answer(socket, *watch, sr);
      (void)co_await std::move(writing);
      watch->stop();
      beast::tcp_stream stream(std::move(socket));
      auto closing = close_refused(stream);
      co_await std::move(closing);
      co_return;
    }
    if (const auto length = parser.content_length();
        length && *length > buffer.capacity() - buffer.size())
      buffer.reserve(buffer.size() +
                     static_cast<std::size_t>(std::min<std::uint64_t>(*length, kBodyReadPiece)));
    // A body that came with its head is taken from the buffer here; only one still on its way
    // is waited for.
    beast::error_code read;
    http::read(socket, buffer, parser, read);
    if (read == asio::error::would_block) {
      auto [rest, n] = co_await http::async_read(socket, buffer, parser, kAsTuple);
      read = rest;
    }
    // A chunked body has no length to refuse in its head; it is stopped at the limit.
    if (read == http::error::body_limit) {
      auto refusing = refuse_on(socket, *watch, 413, too_large());
      co_await std::move(refusing);
      co_return;
    }
    if (read) break;
    watch->never();

    http::request<http::string_body> in = parser.release();
    const bool head = in.method() == http::verb::head;
    const unsigned version = in.version();
    const bool keep_alive = in.keep_alive();
    const std::size_t asked_bytes = in.body().size();
    auto answering = handle(impl->app, impl->config, request_of(in));
    Response answer = co_await std::move(answering);
    if (answer.event_stream) {
      watch->stop();
      // Subscribed before the header goes out, so every event after it is seen.
      beast::tcp_stream stream(std::move(socket));
      auto streaming = stream_events(stream, answer, impl->hub->subscribe());
      co_await std::move(streaming);
      beast::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
    const bool large = asked_bytes >= kLargeCall || answer.body.size() >= kLargeCall;
    http::response<http::string_body> out = response_of(answer, version, keep_alive, head);
    bool more = false;
    {
      http::serializer<false, http::string_body> sr(out);
      auto writing = write_answer(socket, *watch, sr);
      const beast::error_code wrote = co_await std::move(writing);
      more = !wrote && out.keep_alive();
    }
    if (large) {
      api_runtime::keep_text(std::move(out.body()));
      out = {};
      // Bytes of a next request already read stay where they are.
      if (buffer.size() == 0) buffer = beast::flat_buffer();
      large_call_done(impl);
    }
    if (!more) break;
  }
  beast::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
}

api_runtime::Future<void> accept_loop(std::shared_ptr<Server::Impl> impl) {
  for (;;) {
    const auto executor = impl->runtime.executor();
    auto [failed, socket] = co_await impl->acceptor.async_accept(executor, kAsTuple);
    if (failed) {
      if (failed == asio::error::operation_aborted || !impl->acceptor.is_open()) co_return;
      continue;
    }
    impl->spawn(serve_connection(impl, std::move(socket)));
  }
}

}  // namespace

std::expected<std::unique_ptr<Server>, std::string> Server::start(
    api_runtime::Runtime& runtime, std::shared_ptr<const api_app::App> app, Options options) {
  if (options.secret.empty()) options.secret = fresh_secret();
  auto impl = std::make_shared<Impl>(
      runtime, std::move(app), Config{0, std::move(options.ui_dir), std::move(options.secret)});
  beast::error_code ec;
  // The loopback address only: nothing off this machine can reach the App.
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), options.port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return std::unexpected(
        fmt::format("127.0.0.1:{} could not be bound: {}", options.port, ec.message()));
  }
  impl->config.port = impl->acceptor.local_endpoint().port();
  forward_streams(*impl->app, runtime, impl->hub);
  impl->spawn(accept_loop(impl));
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  impl_->stop();
}

std::uint16_t Server::port() const {
  return impl_->config.port;
}

const std::string& Server::secret() const {
  return impl_->config.secret;
}

std::string Server::page_address() const {
  return fmt::format("http://127.0.0.1:{}/#{}={}", impl_->config.port, secret_query,
                     impl_->config.secret);
}

}  // namespace api_host::devhost
