// Connections of a mock server. Each one carries one request: it is read within the reader's
// limits and 30 s, checked for a loopback Host, answered by the engine under the Live lock (which
// also numbers, logs and announces the hit), delayed outside the lock so slow answers hold no
// other connection back, written in one piece within 30 s, and closed.

#include "serve.hpp"

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>

#include "api_app/commands/mocks/http.hpp"
#include "api_runtime/runtime.hpp"
#include "api_runtime/sync.hpp"
#include "api_runtime/task.hpp"
#include "api_runtime/time.hpp"

namespace api_app::commands::mocks {

namespace {

using boost::asio::ip::tcp;
namespace body = api_core::http::body;
constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);
constexpr std::size_t kMostConnections = 256;
constexpr std::chrono::seconds kReadLimit{30};
constexpr std::chrono::seconds kWriteLimit{30};
constexpr std::chrono::seconds kRefusalLimit{1};
constexpr std::size_t kMostDrained = 1'048'576;

enum class ReadEnd : std::uint8_t { complete, refused, closed };

// The time limits of one connection: when the time of the current phase runs out, the socket is
// closed, which ends the read or write waiting on it. One timer re-armed per phase costs far less
// than racing every read against a sleep, whose cancellation unwinds as an exception. The timer
// runs on the connection task's strand, beside the socket's operations. A connection that never
// has to wait never sets it up.
class Watchdog {
 public:
  Watchdog(const api_runtime::Executor& executor, tcp::socket& socket)
      : executor_(executor), socket_(&socket) {}
  // A handler already queued when the connection ends finds no socket and does nothing.
  ~Watchdog() {
    if (!state_) return;
    state_->socket = nullptr;
    timer_->cancel();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void arm(std::chrono::steady_clock::duration limit) {
    if (!state_) {
      state_ = std::make_shared<State>(State{socket_});
      timer_.emplace(executor_);
    }
    const std::uint64_t generation = ++state_->generation;
    timer_->expires_after(limit);
    timer_->async_wait([state = state_, generation](const boost::system::error_code& ec) {
      if (ec || state->socket == nullptr || state->generation != generation) return;
      state->fired = true;
      boost::system::error_code ignored;
      state->socket->close(ignored);
    });
  }
  void disarm() {
    if (!state_) return;
    ++state_->generation;
    timer_->cancel();
  }
  [[nodiscard]] bool fired() const { return state_ && state_->fired; }

 private:
  struct State {
    tcp::socket* socket = nullptr;
    std::uint64_t generation = 0;
    bool fired = false;
  };
  api_runtime::Executor executor_;
  tcp::socket* socket_;
  std::optional<boost::asio::steady_timer> timer_;
  std::shared_ptr<State> state_;
};

bool would_block(const boost::system::error_code& ec) {
  return ec == boost::asio::error::would_block || ec == boost::asio::error::try_again;
}

// What the socket holds now, appended to `buffer` without waiting: a read that would have to
// wait gives would_block. Reading this way costs one system call and no trip through the
// runtime's queue, which an asynchronous read pays even when its data is already there.
void read_now(tcp::socket& socket, std::string& buffer, boost::system::error_code& ec) {
  const std::size_t old = buffer.size();
  buffer.resize_and_overwrite(old + http::kReadBuffer, [&](char* data, std::size_t) {
    return old + socket.read_some(boost::asio::buffer(data + old, http::kReadBuffer), ec);
  });
}

// Reads the request. The connection is served on its first pass without waiting whenever the
// bytes are already there; the read limit is armed only once the task has to wait, counted from
// the task's start.
api_runtime::Future<ReadEnd> read_request(tcp::socket& socket, http::RequestReader& reader,
                                          Watchdog& watchdog,
                                          std::chrono::steady_clock::time_point started) {
  std::string buffer;
  bool armed = false;
  for (;;) {
    switch (reader.advance(buffer)) {
      case http::RequestReader::Step::complete:
        co_return ReadEnd::complete;
      case http::RequestReader::Step::refused:
        co_return ReadEnd::refused;
      case http::RequestReader::Step::interim: {
        auto writing = boost::asio::async_write(socket, boost::asio::buffer(http::kContinue), kTuple);
        auto [ec, n] = co_await std::move(writing);
        if (ec) co_return ReadEnd::closed;
        continue;
      }
      case http::RequestReader::Step::more:
        break;
    }
    boost::system::error_code ec;
    read_now(socket, buffer, ec);
    if (!ec) continue;
    if (!would_block(ec)) co_return ReadEnd::closed;
    if (!armed) {
      armed = true;
      const auto spent = std::chrono::steady_clock::now() - started;
      watchdog.arm(spent < kReadLimit ? kReadLimit - spent : std::chrono::steady_clock::duration::zero());
    }
    auto waiting = socket.async_wait(tcp::socket::wait_read, kTuple);
    auto [waited] = co_await std::move(waiting);
    if (waited) co_return ReadEnd::closed;
  }
}

// Writes `bytes` within `limit`: as much as the socket takes now, then the rest while the
// watchdog runs. An answer the socket takes at once needs no timer at all.
api_runtime::Future<bool> write_within(tcp::socket& socket, Watchdog& watchdog, std::string bytes,
                                       std::chrono::steady_clock::duration limit) {
  boost::system::error_code ec;
  const std::size_t n = socket.write_some(boost::asio::buffer(bytes), ec);
  if (ec && !would_block(ec)) co_return false;
  if (n == bytes.size()) co_return true;
  watchdog.arm(limit);
  auto writing = boost::asio::async_write(socket, boost::asio::buffer(bytes.data() + n, bytes.size() - n), kTuple);
  auto [written, count] = co_await std::move(writing);
  co_return !written;
}

// Reads and drops what the client still sends, up to `most` bytes, until it closes or `limit`
// (armed once the drain has to wait) runs out; with `wait` false, only what has come already.
api_runtime::Future<void> drain(tcp::socket& socket, Watchdog& watchdog, std::size_t most,
                                std::chrono::steady_clock::duration limit, bool wait = true) {
  std::array<char, 2048> chunk;
  std::size_t seen = 0;
  bool armed = false;
  while (seen < most) {
    boost::system::error_code ec;
    const std::size_t n = socket.read_some(boost::asio::buffer(chunk), ec);
    seen += n;
    if (!ec) continue;
    if (!would_block(ec) || !wait) co_return;
    if (!armed) {
      armed = true;
      watchdog.arm(limit);
    }
    auto waiting = socket.async_wait(tcp::socket::wait_read, kTuple);
    auto [waited] = co_await std::move(waiting);
    if (waited) co_return;
  }
}

// The engine's refusal of a malformed, oversized or misaddressed request: a head without a body,
// then the rest of what the client sends is read away so that closing does not reset the answer.
api_runtime::Future<void> refuse(tcp::socket& socket, Watchdog& watchdog, std::uint16_t status) {
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"content-type", "text/plain; charset=utf-8"}, {"x-content-type-options", "nosniff"}};
  std::string bytes = http::head(status, lines, http::Framing{false, 0});
  auto writing = write_within(socket, watchdog, std::move(bytes), kRefusalLimit);
  if (!co_await std::move(writing)) co_return;
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  watchdog.disarm();
  auto draining = drain(socket, watchdog, kMostDrained, kRefusalLimit);
  co_await std::move(draining);
}

std::optional<std::uint32_t> route_number(const std::optional<std::string>& route) {
  if (!route) return std::nullopt;
  std::string_view text(*route);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// The engine's answer for the request; the hit is counted, logged and announced under the same
// lock, so the events of one server go out in the order of their numbers.
api_mock::Answer answer_and_log(Live& live, const Context& context, const http::RawRequest& raw) {
  const api_core::http::message::Request request = http::engine_request(raw, context.port);
  std::lock_guard lock(live.lock);
  api_mock::Answer answer = live.engine.handle(request);
  MockHit hit;
  hit.number = ++live.requests;
  hit.at = api_core::time::OffsetDateTime::now_utc();
  hit.method = raw.method;
  hit.target = redact_query(http::target_path(raw.target));
  hit.status = answer.response.status;
  if (std::optional<std::uint32_t> route = route_number(answer.route);
      route && *route < live.hits.size()) {
    ++live.hits[*route];
    hit.route = route;
  }
  hit.example = answer.example;
  hit.state = answer.state;
  hit.reason = answer.reason;
  if (answer.fault) hit.fault = answer.fault->kind;
  hit.delay_ms = static_cast<std::uint64_t>(context.latency.count());
  live.log.push_back(hit);
  if (live.log.size() > kKeptHits) live.log.pop_front();
  (void)context.events.send(MockEvent{context.mock_id, std::move(hit)});
  return answer;
}

// The bytes of a body that is not held as bytes; a spooled example is read from its file here,
// off the runtime's threads.
api_runtime::Future<std::string> body_bytes(const body::Body& b) {
  if (const auto* spool = std::get_if<body::Spool>(&b)) {
    body::Body copy = *spool;
    auto job = [copy = std::move(copy)]() -> std::string {
      auto all = copy.read_all();
      const std::vector<std::uint8_t>& bytes =
          all ? *all : std::get<body::Spool>(copy).preview;
      return std::string(bytes.begin(), bytes.end());
    };
    auto reading = api_runtime::spawn_blocking(std::move(job));
    co_return co_await std::move(reading);
  }
  co_return b.to_text();
}

api_runtime::Future<void> serve_connection(tcp::socket socket, std::shared_ptr<const Context> context,
                                           std::shared_ptr<Live> live,
                                           api_runtime::Semaphore::Permit permit) {
  (void)permit;  // held until the connection ends
  const auto executor = co_await boost::asio::this_coro::executor;
  const auto started = std::chrono::steady_clock::now();
  Watchdog watchdog(executor, socket);
  boost::system::error_code nonblocking;
  socket.non_blocking(true, nonblocking);
  if (nonblocking) co_return;
  http::RequestReader reader;
  auto reading = read_request(socket, reader, watchdog, started);
  const ReadEnd read = co_await std::move(reading);
  if (read == ReadEnd::closed || watchdog.fired()) co_return;
  if (read == ReadEnd::refused) {
    auto refusing = refuse(socket, watchdog, reader.refusal());
    co_await std::move(refusing);
    co_return;
  }
  const http::RawRequest raw = reader.take();
  const std::string* host = http::find_header(raw, "host");
  if (host == nullptr || !is_loopback_host(*host)) {
    auto refusing = refuse(socket, watchdog, 421);
    co_await std::move(refusing);
    co_return;
  }

  api_mock::Answer answer = answer_and_log(*live, *context, raw);
  // The delay is the mock's own: no limit runs while the answer waits.
  watchdog.disarm();
  if (context->latency.count() > 0) {
    auto sleeping = api_runtime::sleep_for(context->latency);
    co_await std::move(sleeping);
  }
  const bool dropped =
      answer.fault && std::holds_alternative<api_core::model::mock::DroppedConnection>(answer.fault->kind);
  if (dropped) co_return;

  const bool truncated =
      answer.fault && std::holds_alternative<api_core::model::mock::TruncatedBody>(answer.fault->kind);
  const std::uint16_t status = answer.response.status;
  // Bytes go out from the answer itself; any other body is read into `loaded` first.
  std::string loaded;
  std::string_view content;
  if (http::allows_body(status)) {
    if (const auto* bytes = std::get_if<body::Bytes>(&answer.response.body)) {
      content = std::string_view(reinterpret_cast<const char*>(bytes->bytes.data()), bytes->bytes.size());
    } else {
      auto loading = body_bytes(answer.response.body);
      loaded = co_await std::move(loading);
      content = loaded;
    }
  }
  const auto lines = http::answer_headers(answer.response.headers);
  std::string out;
  if (truncated && http::allows_body(status)) {
    out = http::head(status, lines, http::Framing{true, 0});
    if (!content.empty() && !raw.head) out += http::unfinished_chunk(content);
  } else {
    out = http::head(status, lines, http::Framing{false, content.size()});
    if (!raw.head) out += content;
  }
  auto writing = write_within(socket, watchdog, std::move(out), kWriteLimit);
  if (!co_await std::move(writing)) co_return;
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  // Closing with unread bytes would reset the connection and could cost the client its answer.
  // A client that asked to close sends nothing more than its own end, so what has come is read
  // and the connection closes without waiting for that end; any other may have written its next
  // request already, and the drain waits for it to close.
  watchdog.disarm();
  auto draining = drain(socket, watchdog, http::kHeadBudget, kRefusalLimit, !http::asks_to_close(raw));
  co_await std::move(draining);
}

// What the accept loops of one server share; touched only on the serving task's strand.
struct Serving {
  api_runtime::Semaphore permits{kMostConnections};
  std::vector<api_runtime::Task<void>> connections;
  api_runtime::Executor connection_executor;
};

api_runtime::Future<void> accept_loop(std::shared_ptr<tcp::acceptor> acceptor,
                                      std::shared_ptr<Serving> serving, std::shared_ptr<Live> live,
                                      std::shared_ptr<const Context> context) {
  for (;;) {
    auto accepting = acceptor->async_accept(kTuple);
    auto [ec, socket] = co_await std::move(accepting);
    if (!acceptor->is_open() || ec == boost::asio::error::operation_aborted) co_return;
    if (ec) {
      boost::asio::steady_timer pause(acceptor->get_executor());
      pause.expires_after(std::chrono::milliseconds(50));
      auto pausing = pause.async_wait(kTuple);
      (void)co_await std::move(pausing);
      continue;
    }
    // The permit is taken after the accept: the two listeners' loops share the permits, and one
    // waiting on a quiet listener must not hold a permit another connection could use. So each
    // loop holds at most one accepted connection beyond the 256 it waits to serve.
    auto acquiring = serving->permits.acquire();
    api_runtime::Semaphore::Permit permit = co_await std::move(acquiring);
    if (!acceptor->is_open()) co_return;
    std::erase_if(serving->connections, [](const auto& task) { return task.finished(); });
    auto connection = serve_connection(std::move(socket), context, live, std::move(permit));
    serving->connections.push_back(
        api_runtime::spawn(serving->connection_executor, std::move(connection)));
  }
}

}  // namespace

api_runtime::Future<void> serve(std::shared_ptr<tcp::acceptor> v4, std::shared_ptr<tcp::acceptor> v6,
                                std::shared_ptr<Live> live, std::shared_ptr<const Context> context) {
  const auto executor = co_await boost::asio::this_coro::executor;
  auto serving = std::make_shared<Serving>();
  serving->connection_executor = api_runtime::base_executor(executor);
  // Runs on this task's strand as it unwinds: the accept loops share the strand, so closing their
  // listeners here is safe, and it frees the port before the task counts as ended.
  struct Stop {
    std::shared_ptr<tcp::acceptor> v4;
    std::shared_ptr<tcp::acceptor> v6;
    std::shared_ptr<Serving> serving;
    ~Stop() {
      boost::system::error_code ignored;
      if (v4) v4->close(ignored);
      if (v6) v6->close(ignored);
      for (const auto& task : serving->connections) task.abort();
    }
  } stop{v4, v6, serving};
  boost::asio::co_spawn(executor, accept_loop(v4, serving, live, context), boost::asio::detached);
  if (v6) boost::asio::co_spawn(executor, accept_loop(v6, serving, live, context), boost::asio::detached);
  boost::asio::steady_timer forever(executor);
  forever.expires_at(boost::asio::steady_timer::time_point::max());
  auto waiting = forever.async_wait(boost::asio::use_awaitable);
  co_await std::move(waiting);
}

}  // namespace api_app::commands::mocks
