#include "api_engine/transport/h2/client.hpp"

// g++ 12 pairs asio's coroutine-frame operator new with its sized operator delete wrongly once
// the frame allocation is inlined (seen at -O1), and reports a mismatch that is not there.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "api_runtime/executor.hpp"
#include "api_runtime/time.hpp"
#include "api_runtime/wait.hpp"

namespace api_engine::transport::h2 {

// One task's wait for the next change of its stream. A wake from the connection's reader resumes
// the task right there when its strand is idle (`wake_inline`), so that one read's responses are
// all taken on the reader's thread; every other wake, and a cancellation, is posted.
using Parked = api_runtime::detail::Waiter;
using ParkedPtr = std::shared_ptr<Parked>;

// Everything the driver and the streams share of one stream. Guarded by the core's mutex.
struct StreamState {
  std::int32_t id = 0;
  // The reader's, while it waits for a change of this state.
  ParkedPtr waiter;

  // The request body still to be framed; `body_open` while `send_body` has handed some over.
  const std::uint8_t* body = nullptr;
  std::size_t body_left = 0;
  bool body_open = false;
  bool body_done = false;
  // Pieces given to `queue`, owned until framed; `queued_at` bytes of the first are out already.
  std::deque<std::vector<std::uint8_t>> queued;
  std::size_t queued_at = 0;
  bool queue_end = false;

  ResponseHead building;
  std::size_t head_bytes = 0;
  std::optional<ResponseHead> head;
  std::optional<HeaderList> trailers;
  std::size_t trailer_bytes = 0;
  // DATA not taken yet, as one buffer: a reader that wakes once takes every frame that came.
  std::vector<std::uint8_t> received;
  std::uint64_t chunk_count = 0;
  bool ended = false;   // END_STREAM from the peer
  bool closed = false;  // the stream is over, one way or another
  // The peer gave its whole response, then reset the stream with NO_ERROR while the body was
  // still going out: it wants no more of the body, and the response stands.
  bool answered_early = false;
  std::optional<std::string> failure;
  std::optional<std::uint32_t> failure_code;  // of the RST_STREAM or GOAWAY behind `failure`
  bool failure_io = false;                    // the connection's reading or writing failed
  bool detached = false;                      // nobody reads it any more
};

class Core {
 public:
  Core(std::unique_ptr<ByteStream> stream) : stream_(std::move(stream)) {}
  ~Core() {
    if (session_) nghttp2_session_del(session_);
  }
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  std::mutex mutex;
  nghttp2_session* session_ = nullptr;
  std::unique_ptr<ByteStream> stream_;
  std::unordered_map<std::int32_t, std::shared_ptr<StreamState>> streams;
  // The driver, while it waits for something to write; a wake while it is not waiting is kept
  // as one permit.
  ParkedPtr writer_parked;
  bool writer_permit = false;
  std::optional<std::string> dead;
  bool dead_io = false;
  std::optional<std::string> goaway;
  std::uint32_t goaway_code = 0;
  // Tasks waiting in `Handle::ready` for room for a new stream.
  std::vector<ParkedPtr> ready_waiters;
  std::size_t handles = 0;
  bool terminating = false;
  // While the reader hands received frames to the framing library, wakes are collected here and
  // given after the lock is released.
  bool deferring = false;
  std::vector<ParkedPtr> deferred;
  // While the reader runs the streams it woke (they may open new ones), a wake of the writer is
  // owed here instead of given.
  bool reader_waking = false;
  bool writer_owed = false;
  // One alarm for the waits of every stream, at the earliest deadline any of them armed: it
  // wakes them all, and each looks at its own deadline and waits on. Requests give deadlines a
  // limit ahead, so one alarm serves many of them; a timer armed and cancelled for every wait
  // reprogrammed the runtime's timer and handed the cancellation to another thread each time.
  std::shared_ptr<void> alarm;
  Deadline alarm_at = kNoDeadline;  // kNoDeadline once it rang, or before the first
  // The preface and our first SETTINGS, framed by the handshake and written by the driver ahead
  // of everything else, in its first write: a server then reads a fresh connection's first
  // stream in the same record as the preface instead of in a read of its own.
  std::vector<std::uint8_t> first_flight;

  // Not under the lock: gives the driver work. `in_place` (`Waiter::wake_in_place`) only from a
  // caller in no framing-library call, which the driver may then run inside of.
  void wake_writer(bool in_place) {
    ParkedPtr parked;
    {
      std::lock_guard lock(mutex);
      if (reader_waking) {
        // The reader wakes the writer once it is through: every stream it woke, and every
        // request those opened, then leaves in one write.
        writer_owed = true;
        return;
      }
      if (writer_parked)
        parked = std::move(writer_parked);
      else
        writer_permit = true;
    }
    if (!parked) return;
    if (in_place)
      parked->wake_in_place();
    else
      parked->wake();
  }

  // Under the lock: wakes the task waiting on `state`, now or, while deferring, once the reader
  // lets go of the lock.
  void wake(StreamState& state) {
    if (!state.waiter) return;
    wake(std::move(state.waiter));
    state.waiter.reset();
  }
  void wake(ParkedPtr parked) {
    if (deferring)
      deferred.push_back(std::move(parked));
    else
      parked->wake();
  }
  // Under the lock: something changed the room for new streams (a close, SETTINGS, the end).
  void wake_ready_locked() {
    for (auto& parked : ready_waiters) wake(std::move(parked));
    ready_waiters.clear();
  }

  // Whether the session has frames queued, or must wind down, so that the writer has work.
  bool wants_write_locked() const {
    return nghttp2_session_want_write(session_) != 0 ||
           (!terminating && !dead && handles == 0 && streams.empty());
  }

  std::shared_ptr<StreamState> find(std::int32_t id) {
    const auto it = streams.find(id);
    return it == streams.end() ? nullptr : it->second;
  }

  // Ends every open stream with `reason`; the connection takes no more. Under the lock.
  // `io`: reading or writing the connection failed.
  void fail_locked(std::string reason, bool io = false) {
    if (!dead) {
      dead = std::move(reason);
      dead_io = io;
    }
    for (auto& [id, state] : streams) {
      if (state->closed) continue;
      state->closed = true;
      if (!state->ended) {
        state->failure = *dead;
        state->failure_io = dead_io;
      }
      wake(*state);
    }
    streams.clear();
    wake_ready_locked();
  }

  // Once nobody can open or read a stream, a GOAWAY of ours lets the session wind down.
  void maybe_terminate_locked() {
    if (terminating || dead || handles != 0 || !streams.empty()) return;
    terminating = true;
    nghttp2_session_terminate_session(session_, NGHTTP2_NO_ERROR);
  }
};

namespace {

Failure library_failure(std::string_view what, int code) {
  return Failure{fmt::format("{}: {}", what, nghttp2_strerror(code)), false};
}

Core& core_of(void* user_data) {
  return *static_cast<Core*>(user_data);
}

int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  if (frame->hd.type != NGHTTP2_HEADERS) return 0;
  if (auto state = core_of(user_data).find(frame->hd.stream_id); state && !state->head) {
    state->building = ResponseHead{};
  } else if (state && !state->detached && frame->headers.cat == NGHTTP2_HCAT_HEADERS) {
    state->trailers.emplace();
  }
  return 0;
}

int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
              std::size_t namelen, const std::uint8_t* value, std::size_t valuelen, std::uint8_t,
              void* user_data) {
  if (frame->hd.type != NGHTTP2_HEADERS) return 0;
  auto state = core_of(user_data).find(frame->hd.stream_id);
  // Heads of streams nobody waits for are not kept.
  if (!state || state->detached) return 0;
  if (state->head) {
    if (!state->trailers) return 0;
    state->trailer_bytes += namelen + valuelen + 4;
    if (state->trailer_bytes > kMaxHeadBytes) {
      state->failure = fmt::format("the trailers are larger than {} bytes", kMaxHeadBytes);
      return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
    state->trailers->emplace_back(std::string(reinterpret_cast<const char*>(name), namelen),
                                  std::string(reinterpret_cast<const char*>(value), valuelen));
    return 0;
  }
  // Counted as an HTTP/1.1 header line would be: name, ": ", value, CRLF.
  state->head_bytes += namelen + valuelen + 4;
  if (state->head_bytes > kMaxHeadBytes) {
    state->failure = fmt::format("the response head is larger than {} bytes", kMaxHeadBytes);
    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  }
  const std::string_view n(reinterpret_cast<const char*>(name), namelen);
  const std::string_view v(reinterpret_cast<const char*>(value), valuelen);
  if (n == ":status") {
    unsigned status = 0;
    const auto parsed = std::from_chars(v.data(), v.data() + v.size(), status);
    if (parsed.ec != std::errc{} || parsed.ptr != v.data() + v.size() || v.size() != 3) {
      state->failure = "the response carried an invalid :status";
      return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
    state->building.status = static_cast<std::uint16_t>(status);
    return 0;
  }
  if (n.starts_with(':')) return 0;
  state->building.headers.emplace_back(std::string(n), std::string(v));
  return 0;
}

int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  Core& core = core_of(user_data);
  if (frame->hd.type == NGHTTP2_GOAWAY) {
    core.goaway = fmt::format("the server sent GOAWAY ({})",
                              nghttp2_http2_strerror(frame->goaway.error_code));
    core.goaway_code = frame->goaway.error_code;
    core.wake_ready_locked();
    return 0;
  }
  if (frame->hd.type == NGHTTP2_SETTINGS) {
    core.wake_ready_locked();
    return 0;
  }
  if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
  auto state = core.find(frame->hd.stream_id);
  if (!state) return 0;
  if (frame->hd.type == NGHTTP2_HEADERS && !state->head) {
    const std::uint16_t status = state->building.status;
    if (status >= 100 && status < 200 && status != 101) {
      // An interim answer: the final head follows.
      state->building = ResponseHead{};
      state->head_bytes = 0;
    } else {
      state->head = std::move(state->building);
      state->head->end_stream = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
      core.wake(*state);
    }
  }
  if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) {
    state->ended = true;
    core.wake(*state);
  }
  return 0;
}

int on_data_chunk(nghttp2_session* session, std::uint8_t, std::int32_t stream_id,
                  const std::uint8_t* data, std::size_t len, void* user_data) {
  auto state = core_of(user_data).find(stream_id);
  if (!state || state->detached) {
    // Nobody will ever release it: give the window back now.
    nghttp2_session_consume(session, stream_id, len);
    return 0;
  }
  state->received.insert(state->received.end(), data, data + len);
  ++state->chunk_count;
  core_of(user_data).wake(*state);
  return 0;
}

int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t error_code,
                    void* user_data) {
  Core& core = core_of(user_data);
  auto state = core.find(stream_id);
  if (!state) return 0;
  core.streams.erase(stream_id);
  core.wake_ready_locked();
  state->closed = true;
  state->queued.clear();
  if (state->ended && !state->body_done && error_code == NGHTTP2_NO_ERROR) {
    state->answered_early = true;
    state->body = nullptr;
    state->body_left = 0;
  }
  if (!state->ended && !state->failure) {
    if (error_code != NGHTTP2_NO_ERROR) state->failure_code = error_code;
    if (error_code == NGHTTP2_REFUSED_STREAM && core.goaway) {
      state->failure = *core.goaway;
    } else if (error_code != NGHTTP2_NO_ERROR) {
      state->failure = fmt::format("the stream was reset ({})", nghttp2_http2_strerror(error_code));
    } else {
      state->failure = "the stream closed before the response was complete";
    }
  }
  core.wake(*state);
  return 0;
}

int on_frame_not_send(nghttp2_session*, const nghttp2_frame* frame, int lib_error_code,
                      void* user_data) {
  if (frame->hd.type != NGHTTP2_HEADERS) return 0;
  if (auto state = core_of(user_data).find(frame->hd.stream_id); state && !state->failure) {
    state->failure =
        fmt::format("the request head could not be sent: {}", nghttp2_strerror(lib_error_code));
  }
  return 0;
}

// Frames from the pieces of `Stream::queue`, as many as fit into one frame's grant.
ssize_t read_queued(StreamState& state, std::uint8_t* buf, std::size_t length,
                    std::uint32_t* data_flags) {
  std::size_t n = 0;
  while (n < length && !state.queued.empty()) {
    auto& front = state.queued.front();
    const std::size_t take = std::min(length - n, front.size() - state.queued_at);
    std::memcpy(buf + n, front.data() + state.queued_at, take);
    n += take;
    state.queued_at += take;
    if (state.queued_at == front.size()) {
      state.queued.pop_front();
      state.queued_at = 0;
    }
  }
  if (state.queued.empty() && state.queue_end) {
    *data_flags |= NGHTTP2_DATA_FLAG_EOF;
    state.body_done = true;
  } else if (n == 0) {
    return NGHTTP2_ERR_DEFERRED;
  }
  return static_cast<ssize_t>(n);
}

ssize_t read_body(nghttp2_session*, std::int32_t stream_id, std::uint8_t* buf, std::size_t length,
                  std::uint32_t* data_flags, nghttp2_data_source*, void* user_data) {
  auto state = core_of(user_data).find(stream_id);
  if (!state || state->detached) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  if (!state->body_open) return read_queued(*state, buf, length, data_flags);
  if (state->body_left == 0) return NGHTTP2_ERR_DEFERRED;
  // As much as the peer's window grants; nghttp2 offers no more than that.
  const std::size_t n = std::min(length, state->body_left);
  std::memcpy(buf, state->body, n);
  state->body += n;
  state->body_left -= n;
  if (state->body_left == 0) {
    *data_flags |= NGHTTP2_DATA_FLAG_EOF;
    state->body_done = true;
    state->body = nullptr;
  }
  core_of(user_data).wake(*state);
  return static_cast<ssize_t>(n);
}

struct SessionParts {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_option* option = nullptr;
  ~SessionParts() {
    if (callbacks) nghttp2_session_callbacks_del(callbacks);
    if (option) nghttp2_option_del(option);
  }
};

// Every byte, then a flush.
api_runtime::Future<std::expected<void, IoError>> write_all(ByteStream& stream,
                                                            std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const auto written = co_await stream.write_some(bytes);
    if (!written) co_return std::unexpected(written.error());
    if (*written == 0)
      co_return std::unexpected(
          IoError{IoError::Kind::other, "the connection accepted no more bytes"});
    bytes = bytes.subspan(*written);
  }
  co_return co_await stream.flush();
}

// Under the lock: what the session has queued for the wire, or its failure.
std::expected<void, std::string> collect_locked(Core& core, std::vector<std::uint8_t>& out) {
  for (;;) {
    const std::uint8_t* data = nullptr;
    const ssize_t n = nghttp2_session_mem_send(core.session_, &data);
    if (n < 0) return std::unexpected(std::string(nghttp2_strerror(static_cast<int>(n))));
    if (n == 0) return {};
    out.insert(out.end(), data, data + n);
    // Bounded so that a large body goes out while later frames are still being made.
    if (out.size() >= 262'144) return {};
  }
}

// What one pass of the reader takes in, at most, before it runs the streams it woke.
constexpr std::size_t kReadBatchBytes = 16'384;

api_runtime::Future<void> read_loop(std::shared_ptr<Core> core) {
  std::vector<std::uint8_t> buffer(16'384);
  // Streams woken by the reads of this pass, and whether those reads left frames to answer.
  std::vector<ParkedPtr> woken;
  bool write = false;
  std::size_t batched = 0;
  for (;;) {
    auto got = co_await core->stream_->read_some(buffer);
    {
      std::lock_guard lock(core->mutex);
      if (core->dead) break;
      if (!got) {
        core->fail_locked(fmt::format("the connection failed: {}", got.error().text), true);
        break;
      }
      if (*got == 0) {
        core->fail_locked(core->goaway ? *core->goaway : "the server closed the connection");
        break;
      }
      core->deferring = true;
      const ssize_t rv = nghttp2_session_mem_recv(core->session_, buffer.data(), *got);
      core->deferring = false;
      woken.insert(woken.end(), std::make_move_iterator(core->deferred.begin()),
                   std::make_move_iterator(core->deferred.end()));
      core->deferred.clear();
      if (rv < 0) {
        core->fail_locked(
            fmt::format("the connection failed: {}", nghttp2_strerror(static_cast<int>(rv))));
        break;
      }
      // Most reads (a response's frames) leave nothing to answer: the writer sleeps on.
      write = write || core->wants_write_locked();
    }
    // A peer's answers come as many small records: while whole ones are already here, they are
    // taken in first, so that the streams they wake run once and what those open and release
    // leaves in one write rather than one per record. The limit keeps a pass to about one full
    // record: a body coming in full records still reaches its reader, and its window goes back,
    // after each.
    batched += *got;
    if (batched < kReadBatchBytes && core->stream_->readable_at_once()) continue;
    batched = 0;
    if (!woken.empty()) {
      // Each woken stream's task runs here, one after the other, until its next wait, before
      // this loop reads again. The writer waits for all but the last: what the last queues goes
      // out at once, with everything the others queued and the reads must answer, while that
      // task goes on to its next wait.
      ParkedPtr last = std::move(woken.back());
      woken.pop_back();
      if (!woken.empty()) {
        {
          std::lock_guard lock(core->mutex);
          core->reader_waking = true;
        }
        for (auto& parked : woken) parked->wake_inline();
        woken.clear();
        std::lock_guard lock(core->mutex);
        core->reader_waking = false;
      }
      last->wake_inline();
      std::lock_guard lock(core->mutex);
      // A wake held back while the streams ran is given now, whatever it was for.
      write = std::exchange(core->writer_owed, false) || core->wants_write_locked();
    }
    if (std::exchange(write, false)) core->wake_writer(true);
  }
  // Streams woken by this pass are no longer in the connection's list for its failure to reach.
  for (auto& parked : woken) parked->wake();
  core->wake_writer(false);
}

api_runtime::Future<void> drive(std::shared_ptr<Core> core) {
  const auto executor = co_await boost::asio::this_coro::executor;
  // The reader shares the driver's strand, so the stream sees one read and one write at a time
  // from one strand, and closing it below cannot race the read.
  boost::asio::co_spawn(executor, read_loop(core), boost::asio::detached);
  std::vector<std::uint8_t> out;
  bool opened = false;
  {
    std::lock_guard lock(core->mutex);
    out.swap(core->first_flight);
    opened = !core->streams.empty();
  }
  // The task that made the connection usually spawns the driver on its own strand and opens the
  // first stream, queueing its body, before it next waits: letting that task run first puts the
  // preface, the HEADERS and a one-shot call's whole body into one write. Without a stream the
  // preface still goes out then, once that task waits.
  if (!opened) co_await boost::asio::post(executor, boost::asio::use_awaitable);
  // Whether `out` begins with the preface: a failure to write it is told as the preface's.
  bool preface = !out.empty();
  for (;;) {
    bool finished = false;
    {
      std::lock_guard lock(core->mutex);
      if (core->dead) break;
      core->maybe_terminate_locked();
      if (auto collected = collect_locked(*core, out); !collected) {
        core->fail_locked(fmt::format("the connection failed: {}", collected.error()));
        break;
      }
      finished = out.empty() && nghttp2_session_want_read(core->session_) == 0 &&
                 nghttp2_session_want_write(core->session_) == 0;
    }
    if (finished) break;
    if (out.empty()) {
      ParkedPtr parked;
      {
        std::lock_guard lock(core->mutex);
        if (core->writer_permit) {
          core->writer_permit = false;
          continue;
        }
        parked = core->writer_parked = std::make_shared<Parked>();
      }
      co_await parked->async_wait(boost::asio::use_awaitable);
      continue;
    }
    if (auto written = co_await write_all(*core->stream_, out); !written) {
      std::lock_guard lock(core->mutex);
      core->fail_locked(fmt::format("{}: {}",
                                    preface ? "the preface could not be written"
                                            : "the connection could not be written",
                                    written.error().text),
                        true);
      break;
    }
    preface = false;
    out.clear();
  }
  {
    std::lock_guard lock(core->mutex);
    core->fail_locked("the connection is closed");
  }
  core->stream_->close();
}

}  // namespace

// --- Stream
// ----------------------------------------------------------------------------------------

namespace {

Failure elapsed_failure() {
  return Failure{"the wait reached its deadline", false, true};
}

// Suspends until the state's next change (the driver wakes `waiter`) or `until`. The waiter was
// put into the state under the lock, so no change after the caller's last look is missed.
api_runtime::Future<void> park(ParkedPtr waiter, Deadline until) {
  std::shared_ptr<void> armed;
  if (until != kNoDeadline) {
    // The clock wakes a runtime waiter; that wake is passed on (posted) to this one.
    const auto executor = co_await boost::asio::this_coro::executor;
    auto alarm = std::make_shared<api_runtime::detail::Waiter>();
    armed = api_runtime::clock()->arm(until, alarm, executor);
    alarm->async_wait(boost::asio::bind_executor(
        executor, [parked = std::weak_ptr<Parked>(waiter)](boost::system::error_code ec) {
          if (auto p = parked.lock(); p && !ec) p->wake();
        }));
  }
  co_await waiter->async_wait(boost::asio::use_awaitable);
}

// As `park`, for a wait on a stream's state: the connection's alarm wakes the wait no later than
// `until` (perhaps earlier, for another stream's deadline; the caller then looks and waits again).
api_runtime::Future<void> park_stream(std::shared_ptr<Core> core, ParkedPtr waiter,
                                      Deadline until) {
  if (until != kNoDeadline) {
    const auto executor = co_await boost::asio::this_coro::executor;
    std::weak_ptr<Core> weak = core;
    std::lock_guard lock(core->mutex);
    if (until < core->alarm_at) {
      auto alarm = std::make_shared<api_runtime::detail::Waiter>();
      core->alarm = api_runtime::clock()->arm(until, alarm, executor);
      core->alarm_at = until;
      alarm->async_wait(
          boost::asio::bind_executor(executor, [weak, until](boost::system::error_code ec) {
            if (ec) return;
            auto owner = weak.lock();
            if (!owner) return;
            std::lock_guard rung(owner->mutex);
            if (owner->alarm_at == until) owner->alarm_at = kNoDeadline;
            for (auto& [id, state] : owner->streams) owner->wake(*state);
          }));
    }
  }
  co_await waiter->async_wait(boost::asio::use_awaitable);
}

// Under the lock: a fresh waiter for the state's next change.
ParkedPtr watch_locked(StreamState& state) {
  state.waiter = std::make_shared<Parked>();
  return state.waiter;
}

bool passed(Deadline until) {
  return until != kNoDeadline && api_runtime::clock()->now() >= until;
}

// Under the lock: why the stream is over, with `fallback` when it just closed.
Failure closed_failure(const StreamState& state, std::string_view fallback) {
  return Failure{state.failure.value_or(std::string(fallback)), true, false, state.failure_code,
                 state.failure_io};
}

Failure unsent_failure(const StreamState& state) {
  return Failure{"the stream closed before the body was sent", true, false, state.failure_code,
                 state.failure_io};
}

}  // namespace

Stream::Stream(std::shared_ptr<Core> core, std::shared_ptr<StreamState> state)
    : core_(std::move(core)), state_(std::move(state)) {}
Stream::Stream(Stream&& other) noexcept = default;
Stream& Stream::operator=(Stream&& other) noexcept {
  if (this != &other) {
    detach();
    core_ = std::move(other.core_);
    state_ = std::move(other.state_);
  }
  return *this;
}
Stream::~Stream() {
  detach();
}

void Stream::detach() noexcept {
  if (!core_ || !state_) return;
  bool write = false;
  {
    std::lock_guard lock(core_->mutex);
    state_->detached = true;
    state_->body = nullptr;
    state_->body_left = 0;
    state_->queued.clear();
    const std::size_t unread = state_->received.size();
    state_->received = {};
    state_->waiter.reset();
    if (!core_->dead) {
      if (unread > 0) nghttp2_session_consume(core_->session_, state_->id, unread);
      if (!state_->closed) {
        nghttp2_submit_rst_stream(core_->session_, NGHTTP2_FLAG_NONE, state_->id, NGHTTP2_CANCEL);
      }
      write = core_->wants_write_locked();
    }
  }
  if (write) core_->wake_writer(false);
  core_.reset();
  state_.reset();
}

std::int32_t Stream::id() const {
  return state_ ? state_->id : 0;
}

Async<void> Stream::send_body(std::span<const std::uint8_t> body, Deadline until) {
  auto core = core_;
  auto state = state_;
  {
    std::lock_guard lock(core->mutex);
    if (state->answered_early) co_return std::expected<void, Failure>{};
    if (state->closed)
      co_return std::unexpected(unsent_failure(*state));
    state->body = body.data();
    state->body_left = body.size();
    state->body_open = true;
    if (body.empty()) state->body_done = true;
    nghttp2_session_resume_data(core->session_, state->id);
  }
  core->wake_writer(true);
  for (;;) {
    ParkedPtr waiter;
    {
      std::lock_guard lock(core->mutex);
      if (state->body_done || state->answered_early) co_return std::expected<void, Failure>{};
      if (state->closed) co_return std::unexpected(unsent_failure(*state));
      if (passed(until)) co_return std::unexpected(elapsed_failure());
      waiter = watch_locked(*state);
    }
    co_await park_stream(core, std::move(waiter), until);
  }
}

Async<ResponseHead> Stream::head(Deadline until) {
  auto core = core_;
  auto state = state_;
  for (;;) {
    ParkedPtr waiter;
    {
      std::lock_guard lock(core->mutex);
      if (state->head) co_return *state->head;
      if (state->closed || state->failure)
        co_return std::unexpected(closed_failure(*state, "the stream closed before the response head"));
      if (passed(until)) co_return std::unexpected(elapsed_failure());
      waiter = watch_locked(*state);
    }
    co_await park_stream(core, std::move(waiter), until);
  }
}

Async<bool> Stream::chunk(std::vector<std::uint8_t>& into, Deadline until) {
  auto core = core_;
  auto state = state_;
  into.clear();
  for (;;) {
    ParkedPtr waiter;
    {
      std::lock_guard lock(core->mutex);
      if (!state->received.empty()) {
        // The buffers trade places, so neither side allocates again once both have grown.
        std::swap(into, state->received);
        co_return true;
      }
      if (state->ended) co_return false;
      if (state->closed || state->failure)
        co_return std::unexpected(closed_failure(*state, "the stream closed before the body was complete"));
      if (passed(until)) co_return std::unexpected(elapsed_failure());
      waiter = watch_locked(*state);
    }
    co_await park_stream(core, std::move(waiter), until);
  }
}

std::uint64_t Stream::chunks_received() const {
  if (!core_) return 0;
  std::lock_guard lock(core_->mutex);
  return state_->chunk_count;
}

void Stream::release(std::size_t bytes) {
  if (!core_ || bytes == 0) return;
  {
    std::lock_guard lock(core_->mutex);
    if (core_->dead) return;
    nghttp2_session_consume(core_->session_, state_->id, bytes);
    // A WINDOW_UPDATE is queued only once enough was consumed.
    if (!core_->wants_write_locked()) return;
  }
  // The reader usually shares the driver's strand: the update then goes out before this returns,
  // rather than by a hand-off to another thread while the peer waits for room.
  core_->wake_writer(true);
}

std::expected<void, Failure> Stream::queue(std::vector<std::uint8_t> bytes, bool end) {
  if (!core_) return std::unexpected(Failure{"there is no stream", true});
  {
    std::lock_guard lock(core_->mutex);
    if (state_->closed || core_->dead) return std::unexpected(unsent_failure(*state_));
    if (state_->queue_end || state_->body_open)
      return std::unexpected(Failure{"the request body has already ended", false});
    if (!bytes.empty()) state_->queued.push_back(std::move(bytes));
    state_->queue_end = end;
    nghttp2_session_resume_data(core_->session_, state_->id);
  }
  core_->wake_writer(true);
  return {};
}

std::optional<HeaderList> Stream::trailers() const {
  if (!core_) return std::nullopt;
  std::lock_guard lock(core_->mutex);
  if (!state_->ended) return std::nullopt;
  return state_->trailers;
}

void Stream::reset(std::uint32_t error_code) {
  if (!core_) return;
  {
    std::lock_guard lock(core_->mutex);
    state_->queued.clear();
    state_->body = nullptr;
    state_->body_left = 0;
    if (core_->dead || state_->closed) return;
    nghttp2_submit_rst_stream(core_->session_, NGHTTP2_FLAG_NONE, state_->id, error_code);
  }
  core_->wake_writer(false);
}

// --- Handle
// ----------------------------------------------------------------------------------------

Handle::Handle(std::shared_ptr<Core> core) : core_(std::move(core)) {
  if (!core_) return;
  std::lock_guard lock(core_->mutex);
  ++core_->handles;
}
Handle::Handle(const Handle& other) : Handle(other.core_) {}
Handle::Handle(Handle&& other) noexcept : core_(std::move(other.core_)) {}
Handle& Handle::operator=(const Handle& other) {
  if (this != &other) *this = Handle(other);
  return *this;
}
Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    drop();
    core_ = std::move(other.core_);
  }
  return *this;
}
Handle::~Handle() {
  drop();
}

void Handle::drop() noexcept {
  if (!core_) return;
  bool write = false;
  {
    std::lock_guard lock(core_->mutex);
    --core_->handles;
    // Only the last handle changes what the driver does (it may wind down); a copy of a send
    // going away leaves it asleep.
    write = core_->wants_write_locked();
  }
  if (write) core_->wake_writer(false);
  core_.reset();
}

bool Handle::usable() const {
  if (!core_) return false;
  std::lock_guard lock(core_->mutex);
  return !core_->dead && !core_->goaway && !core_->terminating;
}

Async<void> Handle::ready(Deadline until) const {
  auto core = core_;
  if (!core) co_return std::unexpected(Failure{"there is no connection", true});
  for (;;) {
    ParkedPtr waiter;
    {
      std::lock_guard lock(core->mutex);
      if (core->dead) co_return std::unexpected(Failure{*core->dead, true, false, std::nullopt, core->dead_io});
      if (core->goaway) co_return std::unexpected(Failure{*core->goaway, true, false, core->goaway_code});
      const std::uint32_t limit =
          nghttp2_session_get_remote_settings(core->session_, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS);
      if (core->streams.size() < limit) co_return std::expected<void, Failure>{};
      if (passed(until)) co_return std::unexpected(elapsed_failure());
      waiter = std::make_shared<Parked>();
      core->ready_waiters.push_back(waiter);
    }
    co_await park(std::move(waiter), until);
  }
}

std::expected<Stream, Failure> Handle::open(const RequestHead& head, bool end_stream) const {
  if (!core_) return std::unexpected(Failure{"there is no connection", true});
  std::vector<nghttp2_nv> fields;
  fields.reserve(head.headers.size() + 4);
  const auto add = [&](std::string_view name, std::string_view value) {
    fields.push_back(
        nghttp2_nv{const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(name.data())),
                   const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(value.data())),
                   name.size(), value.size(), NGHTTP2_NV_FLAG_NONE});
  };
  add(":method", head.method);
  add(":scheme", head.scheme);
  add(":authority", head.authority);
  add(":path", head.path);
  for (const auto& [name, value] : head.headers) add(name, value);

  auto state = std::make_shared<StreamState>();
  {
    std::lock_guard lock(core_->mutex);
    if (core_->dead) return std::unexpected(Failure{*core_->dead, true});
    if (core_->goaway) return std::unexpected(Failure{*core_->goaway, true});
    nghttp2_data_provider provider{};
    provider.read_callback = read_body;
    const std::int32_t id =
        nghttp2_submit_request(core_->session_, nullptr, fields.data(), fields.size(),
                               end_stream ? nullptr : &provider, nullptr);
    if (id < 0) return std::unexpected(Failure{nghttp2_strerror(id), false});
    state->id = id;
    if (end_stream) state->body_done = true;
    core_->streams.emplace(id, state);
  }
  // The opener usually shares the driver's strand: the HEADERS then go out before this returns
  // (on a fresh connection, with the preface, once the opener next waits: see `drive`).
  core_->wake_writer(true);
  return Stream(core_, std::move(state));
}

// --- handshake
// -------------------------------------------------------------------------------------

boost::asio::awaitable<std::expected<Handshake, Failure>> handshake(
    std::unique_ptr<ByteStream> stream, Config config) {
  auto core = std::make_shared<Core>(std::move(stream));
  {
    SessionParts parts;
    if (int rv = nghttp2_session_callbacks_new(&parts.callbacks); rv != 0)
      co_return std::unexpected(library_failure("no session could be made", rv));
    nghttp2_session_callbacks_set_on_begin_headers_callback(parts.callbacks, on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(parts.callbacks, on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(parts.callbacks, on_frame_recv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(parts.callbacks, on_data_chunk);
    nghttp2_session_callbacks_set_on_stream_close_callback(parts.callbacks, on_stream_close);
    nghttp2_session_callbacks_set_on_frame_not_send_callback(parts.callbacks, on_frame_not_send);
    if (int rv = nghttp2_option_new(&parts.option); rv != 0)
      co_return std::unexpected(library_failure("no session could be made", rv));
    // Windows go back to the peer only as readers release what they took.
    nghttp2_option_set_no_auto_window_update(parts.option, 1);
    if (int rv =
            nghttp2_session_client_new2(&core->session_, parts.callbacks, core.get(), parts.option);
        rv != 0) {
      co_return std::unexpected(library_failure("no session could be made", rv));
    }
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, config.initial_window}};
    if (int rv = nghttp2_submit_settings(core->session_, NGHTTP2_FLAG_NONE, settings, 1); rv != 0)
      co_return std::unexpected(library_failure("the settings were refused", rv));
    if (config.connection_window > NGHTTP2_INITIAL_CONNECTION_WINDOW_SIZE) {
      // Manual flow control still applies: the raised window only comes back as readers release.
      if (int rv = nghttp2_session_set_local_window_size(
              core->session_, NGHTTP2_FLAG_NONE, 0,
              static_cast<std::int32_t>(
                  std::min<std::uint32_t>(config.connection_window, NGHTTP2_MAX_WINDOW_SIZE)));
          rv != 0)
        co_return std::unexpected(library_failure("the connection window was refused", rv));
    }
    std::lock_guard lock(core->mutex);
    if (auto collected = collect_locked(*core, core->first_flight); !collected)
      co_return std::unexpected(Failure{collected.error(), false});
  }
  Handle handle(core);
  co_return Handshake{std::move(handle), drive(core)};
}

}  // namespace api_engine::transport::h2
