// One HTTP/1.1 exchange over a connection: against a scripted in-memory peer (whose reads and
// writes can answer, fail, end or stall) and over real loopback sockets, with the time limits on
// the test clock, the size limit, the flags left for the exchange loop, the capture, the
// stopwatch marks and the timeline phases.

#include "api_engine/transport/tcp/exchange.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include "api_engine/transport/asio_stream.hpp"
#include "api_engine/transport/spool.hpp"
#include "api_runtime/channel.hpp"
#include "api_runtime/runtime.hpp"
#include "api_runtime/time.hpp"

namespace api_engine::transport::tcp {
namespace QUENLADE_FILE_ID {

namespace rt = api_runtime;
namespace tl = api_engine::timeline;
namespace fs = std::filesystem;
using api_core::http::message::Response;
using api_core::http::timeline::FactKey;
using api_core::http::timeline::FactValue;
using api_core::http::timeline::PhaseFact;
using api_core::http::timeline::PhaseKind;

// Set once from one thread, awaited (with a bound) from another.
class Signal {
 public:
  // The flag is set under the mutex and stays set, so a notify that comes before the wait is not
  // lost and a second one does no harm. LoopbackServer counts on the latter: a test may release it
  // and its destructor notifies again.
  void notify() {
    {
      std::lock_guard lock(mutex_);
      set_ = true;
    }
    changed_.notify_all();
  }
  // Returns true once the flag is set and false after ten seconds without it, so a test whose
  // other thread got stuck fails instead of hanging. The predicate covers spurious wakeups and a
  // flag that was already set.
  bool wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

// A peer that answers each read with the next step of its script and treats writes as told.
class ScriptedPeer final : public ByteStream {
 public:
  // One Data step may feed several reads, but a read does not run on into the next step. That
  // makes the step borders the places where the response is split. An empty string here would read
  // as zero bytes, just as an end does.
  struct Data {
    std::string bytes;
  };
  // This step stays at the front of the script when read, so later reads see the end again and
  // steps placed behind it are not reached.
  struct End {};
  struct Fail {
    IoError error;
  };
  // Waits until cancelled.
  struct Stall {};
  using Step = std::variant<Data, End, Fail, Stall>;

  // The values differ in what write_some returns: the full count, at most three bytes, a broken
  // pipe error, a count of zero, or nothing until the stall is cancelled. Only the first two add
  // to `written`.
  enum class Writes { accept, three_at_a_time, fail, accept_nothing, stall };

  // A cancellable peer ends a stalled operation when cancelled, as a socket does, and gets its
  // deadlines that way; any other has them raced against a sleep.
  explicit ScriptedPeer(std::vector<Step> steps, Writes writes = Writes::accept,
                        bool cancellable = false)
      : steps_(steps.begin(), steps.end()), writes_(writes), cancellable_(cancellable) {}

  // A script that has run out reads as an end of stream. A test that lists no End after its data
  // therefore still sees the connection close if the exchange asks for more.
  Result<std::size_t> read_some(std::span<std::uint8_t> into) override {
    if (steps_.empty()) co_return std::size_t{0};
    Step& step = steps_.front();
    if (auto* data = std::get_if<Data>(&step)) {
      // The smaller of buffer and step is copied, and the rest stays for the next read. With a
      // 4-byte buffer and 10 bytes of data, reads give 4, 4 and 2, and the step is removed after
      // the third.
      const std::size_t n = std::min(into.size(), data->bytes.size());
      std::copy_n(data->bytes.begin(), n, into.begin());
      data->bytes.erase(0, n);
      if (data->bytes.empty()) steps_.pop_front();
      co_return n;
    }
    if (std::holds_alternative<End>(step)) co_return std::size_t{0};
    if (auto* fail = std::get_if<Fail>(&step)) {
      // The error is copied out before the step is popped, because `fail` points into the deque
      // element that pop_front destroys.
      IoError error = fail->error;
      steps_.pop_front();
      co_return std::unexpected(std::move(error));
    }
    // What remains is Stall, which is not popped, so a read after a cancelled one enters the stall
    // again.
    co_return co_await stall();
  }

  Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) override {
    switch (writes_) {
      case Writes::accept:
        written.append(bytes.begin(), bytes.end());
        co_return bytes.size();
      case Writes::three_at_a_time: {
        // The count returned can be less than what was offered, so the writer has to come back
        // with the rest. A 60-byte request takes twenty such writes.
        const std::size_t n = std::min<std::size_t>(3, bytes.size());
        written.append(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        co_return n;
      }
      case Writes::fail:
        co_return std::unexpected(IoError{IoError::Kind::broken_pipe, "Broken pipe"});
      case Writes::accept_nothing:
        // Zero bytes without an error is neither progress nor failure. A writer that simply looped
        // on it would spin for ever, which is why the exchange has to give this a message of its
        // own.
        co_return std::size_t{0};
      case Writes::stall:
        co_return co_await stall();
    }
    co_return std::size_t{0};
  }

  Result<void> flush() override { co_return std::expected<void, IoError>{}; }
  // Quiet means here that the script is used up. An End or Stall left at the front counts as
  // something still to come.
  bool quiet() override { return steps_.empty(); }
  void close() noexcept override {}
  // Chooses which of two deadline paths the exchange takes with this peer. The time limit tests
  // run both and expect the same outcome.
  bool can_cancel() const noexcept override { return cancellable_; }
  // Puts a value in the channel that a stalled operation waits on, which lets stall() return. The
  // result of the send is dropped because this function has no way to report it.
  void cancel() noexcept override { (void)never_.sender.try_send(1); }

  // Holds the bytes the peer accepted, in order. The exchange's task appends to it, so a test
  // reads it once exchange_with has returned and the task has been joined.
  std::string written;
  Signal stalled;

 private:
  // Never answers; a cancellation ends it as a socket's would.
  Result<std::size_t> stall() {
    // Notified before the wait begins, so a test can hold back its clock or its abort until the
    // exchange has really reached the stalled operation.
    stalled.notify();
    try {
      (void)co_await never_.receiver.receive();
    } catch (const boost::system::system_error&) {
    }
    // Reached both when cancel() sent a value and when the wait was ended by a system_error. The
    // caller sees the same cancelled error either way.
    co_return std::unexpected(IoError{IoError::Kind::cancelled, "Operation canceled"});
  }

  std::deque<Step> steps_;
  Writes writes_;
  bool cancellable_;
  rt::ChannelEnds<int> never_ = rt::channel<int>(1);
};

using Step = ScriptedPeer::Step;
using Data = ScriptedPeer::Data;
using End = ScriptedPeer::End;
using Fail = ScriptedPeer::Fail;
using Stall = ScriptedPeer::Stall;
using Writes = ScriptedPeer::Writes;

// The parse result is dereferenced without a check, so `url` must be a valid URL. Options are left
// at their defaults, and tests change the ones they need on the returned object.
Outbound get(std::string_view url = "http://example.com/a") {
  Outbound out;
  out.url = *api_core::url::Url::parse(url);
  out.method = "GET";
  return out;
}

// What one exchange left behind.
struct Exchanged {
  // Starts as an error, so a run that did not get as far as storing a result fails a has_value
  // check instead of passing on an empty response.
  std::expected<Response, api_core::error::Error> result =
      std::unexpected(api_core::error::Transport{"not run"});
  ExchangeFlags flags;
  Capture capture = Capture::for_send(true);
  // These are views copied from the stopwatch, which is a local of exchange_with. The names have
  // to refer to text that outlives it.
  std::vector<std::string_view> marks;
  tl::Timeline timeline;
};

using Kinds = std::vector<std::pair<PhaseKind, bool>>;  // (kind, failed)

// The top-level phases of a timeline, gap phases skipped.
std::vector<tl::TimelinePhase> phases(const tl::Timeline& t) {
  // Dropping the gap phases gives the tests fixed positions: after a full exchange, index 0 is the
  // write, 1 the wait and 2 the download, however many gaps were recorded between them.
  std::vector<tl::TimelinePhase> out;
  for (const auto& p : t.phases) {
    if (p.kind != PhaseKind::other) out.push_back(p);
  }
  return out;
}

// Reduces each phase to its kind and whether it failed, so that a whole timeline can be compared
// with one expected list without touching times or facts.
Kinds kinds(const tl::Timeline& t) {
  Kinds out;
  for (const auto& p : phases(t)) out.emplace_back(p.kind, p.failed);
  return out;
}

using ExchangeTask = rt::Task<std::expected<Response, api_core::error::Error>>;

// Runs the exchange as a task with a recorder and `clock` installed; `between` runs on this
// thread while the task is under way (to move the test clock, or to abort the task).
Exchanged exchange_with(ByteStream& peer, const Outbound& outbound, std::shared_ptr<rt::TestClock> clock,
                  const std::function<void(ExchangeTask&)>& between) {
  rt::Runtime runtime(2);
  auto recorder = std::make_shared<tl::Recorder>();
  timing::Stopwatch stopwatch;
  Exchanged run;
  rt::LocalsPtr locals;
  {
    // The clock is bound for this thread first, so that the recorder's bind, made inside that
    // scope, yields locals that carry both. The scope ends before the spawn, and the task gets its
    // clock through `locals` alone.
    rt::ThreadScope with_clock(rt::CLOCK.bind(std::move(clock)));
    locals = tl::CURRENT.bind(recorder);
  }
  // The task works on references to the peer, the stopwatch and `run`, which live in this frame or
  // the caller's. The blocking wait below must finish before this function returns.
  auto task = runtime.spawn(exchange(peer, outbound, stopwatch, run.capture, run.flags), locals);
  between(task);
  // A step that failed may have left the task waiting for ever.
  if (::testing::Test::HasFatalFailure()) task.abort();
  // An error here means that the task itself did not finish, for instance because it was aborted.
  // An exchange that failed in the ordinary way still joins, with its error inside the joined
  // value.
  auto joined = task.wait_blocking();
  if (joined) {
    run.result = std::move(*joined);
  } else {
    // Turns a task that did not finish into a transport error, so tests check one kind of result.
    // An abort comes out as "transport failure: aborted".
    run.result = std::unexpected(api_core::error::Transport{
        joined.error().aborted() ? std::string("aborted") : joined.error().message});
  }
  for (const auto& m : stopwatch.marks()) run.marks.push_back(m.name);
  // Read after the task has ended, when phases cut off by an abort have been closed too.
  run.timeline = recorder->timeline();
  return run;
}

// The test clock made here is not moved by anyone, so time limits cannot expire in tests that use
// this overload.
Exchanged exchange_with(ByteStream& peer, const Outbound& outbound) {
  return exchange_with(peer, outbound, std::make_shared<rt::TestClock>(), [](ExchangeTask&) {});
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Works for a body held in memory. For one that was spooled to a file std::get throws, and the
// test fails on the exception.
std::string body_text(const Response& r) {
  return text_of(std::get<api_core::http::body::Bytes>(r.body).bytes);
}

// --- a complete exchange -------------------------------------------------------------------

TEST(Http1Exchange, WritesTheRequestAndReadsAResponseThatComesInPieces) {
  // The first split falls inside the header name Transfer-Encoding and the second between two
  // chunks. The first chunk also carries an extension, so neither the head parser nor the chunk
  // parser gets its input in convenient units.
  ScriptedPeer peer({Data{"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-"},
                     Data{"Encoding: chunked\r\n\r\n3;x=1\r\nabc\r\n"}, Data{"2\r\nde\r\n0\r\n\r\n"}},
                    Writes::three_at_a_time);
  // Method and body are set here, while the Host and Content-Length lines expected below are added
  // by the exchange. The peer takes three bytes at a time, so the exact match also shows that no
  // part was skipped or sent twice.
  Outbound request = get();
  request.method = "POST";
  request.body = {'h', 'i'};
  const Exchanged run = exchange_with(peer, request);

  ASSERT_TRUE(run.result.has_value()) << run.result.error().message();
  EXPECT_EQ(peer.written, "POST /a HTTP/1.1\r\nHost: example.com\r\nContent-Length: 2\r\n\r\nhi");
  EXPECT_EQ(run.result->status, 200);
  EXPECT_EQ(run.result->status_text, "OK");
  // Chunks of 3 and 2 bytes join to "abcde". The text is not gzip data although the header says
  // so: the exchange removes the chunk framing and leaves the content encoding as it came.
  EXPECT_EQ(body_text(*run.result), "abcde");
  EXPECT_EQ(run.result->protocol, api_core::http::message::WireProtocol::http1);
  // Flags that an initializer does not name are false, and the comparison covers the whole struct.
  // An unexpected flag fails the test as much as a missing one.
  EXPECT_EQ(run.flags, (ExchangeFlags{.received = true, .keep_alive = true}));
  EXPECT_EQ(run.marks, (std::vector<std::string_view>{"request_sent", "first_byte", "transfer"}));

  const std::string wire =
      "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3;x=1\r\nabc\r\n2\r\nde\r\n0\r\n\r\n";
  const auto seen = phases(run.timeline);
  // An ASSERT, since the lines below index into `seen` and would read past its end if a phase were
  // missing.
  ASSERT_EQ(kinds(run.timeline), (Kinds{{PhaseKind::request_write, false},
                                        {PhaseKind::server_wait, false},
                                        {PhaseKind::download, false}}));
  // The request is 60 bytes long, of which 2 are the body, so header_bytes is 58 and includes the
  // blank line that ends the head.
  EXPECT_EQ(seen[0].facts, (std::vector<PhaseFact>{
                               {FactKey::protocol, FactValue::text("HTTP/1.1")},
                               {FactKey::header_bytes, FactValue::bytes(peer.written.size() - 2)},
                               {FactKey::body_bytes, FactValue::bytes(2)}}));
  // The wire count takes in head and chunk framing: 71 + 24 = 95 bytes for 5 decoded ones. The
  // closing zero-length chunk is not counted, which leaves 2 chunks.
  EXPECT_EQ(seen[2].facts, (std::vector<PhaseFact>{
                               {FactKey::wire_bytes, FactValue::bytes(wire.size())},
                               {FactKey::decoded_bytes, FactValue::bytes(5)},
                               {FactKey::chunks, FactValue::count(2)},
                               {FactKey::encoding, FactValue::text("gzip")},
                               {FactKey::spooled, FactValue::flag(false)}}));

  // The capture keeps the raw bytes in both directions, so the response side still has its chunk
  // sizes, extension and final chunk.
  EXPECT_EQ(text_of(run.capture.request.bytes), peer.written);
  EXPECT_EQ(text_of(run.capture.response.bytes), wire);
}

struct FlagCase {
  std::string_view name;
  std::vector<Step> script;
  ExchangeFlags flags;
};

// The flag keep_alive follows what the answer itself allows, while surplus is reported beside it
// and does not clear it. Looking at keep_alive alone would therefore miss bytes left over after
// the answer.
TEST(Http1Exchange, LeavesFlagsThatSayWhetherTheConnectionCanBeKept) {
  const FlagCase cases[] = {
      {"a complete HTTP/1.1 answer",
       {Data{"HTTP/1.1 204 No Content\r\n\r\n"}},
       {.received = true, .keep_alive = true}},
      {"bytes beyond the answer",
       {Data{"HTTP/1.1 204 No Content\r\n\r\nHTTP/1.1 200"}},
       {.received = true, .keep_alive = true, .surplus = true}},
      {"the server says close",
       {Data{"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"}},
       {.received = true}},
      {"HTTP/1.0 without keep-alive",
       {Data{"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"}},
       {.received = true}},
      {"a body that ends at the close",
       {Data{"HTTP/1.1 200 OK\r\n\r\nrest"}, End{}},
       {.received = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The peer consumes its own copy of the script, so the table of cases stays constant.
    ScriptedPeer peer(c.script);
    const Exchanged run = exchange_with(peer, get());
    ASSERT_TRUE(run.result.has_value()) << run.result.error().message();
    EXPECT_EQ(run.flags, c.flags);
  }
}

// --- failures ------------------------------------------------------------------------------

struct FailureCase {
  std::string_view name;
  std::vector<Step> script;
  std::string_view message;
  ExchangeFlags flags;
  Kinds phases;
};

// The flag closed_early needs two things: no byte of an answer, and an end, a reset or a truncated
// stream. One received byte sets received instead, even if the answer is malformed or half done.
// Another kind of read error before the first byte sets neither.
TEST(Http1Exchange, FailuresNameWhatWentWrongAndTellAStaleConnectionFromABadAnswer) {
  const std::pair written{PhaseKind::request_write, false};
  const std::pair wait_failed{PhaseKind::server_wait, true};
  const std::pair waited{PhaseKind::server_wait, false};
  const std::pair download_failed{PhaseKind::download, true};
  // Used both before the first byte and after the head. The message is the same in both cases, so
  // the flags and phases are what tell them apart.
  const IoError reset{IoError::Kind::reset, "Connection reset by peer"};
  const FailureCase cases[] = {
      {"closed before any byte",
       {End{}},
       "transport failure: the connection closed before the response was complete",
       {.closed_early = true},
       {written, wait_failed}},
      {"closed after half a body",
       {Data{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf"}, End{}},
       "transport failure: the connection closed before the response was complete",
       {.received = true},
       {written, waited, download_failed}},
      {"reset before any byte",
       {Fail{reset}},
       "transport failure: the response could not be read: Connection reset by peer",
       {.closed_early = true},
       {written, wait_failed}},
      {"a TLS stream cut short before any byte",
       {Fail{{IoError::Kind::unexpected_eof, "stream truncated"}}},
       "transport failure: the response could not be read: stream truncated",
       {.closed_early = true},
       {written, wait_failed}},
      {"reset after the head",
       {Data{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"}, Fail{reset}},
       "transport failure: the response could not be read: Connection reset by peer",
       {.received = true},
       {written, waited, download_failed}},
      {"another read error before any byte",
       {Fail{{IoError::Kind::other, "Bad address"}}},
       "transport failure: the response could not be read: Bad address",
       {},
       {written, wait_failed}},
      {"a malformed answer",
       {Data{"HTTP/1.1 200 OK\r\nno colon\r\n\r\n"}},
       "transport failure: malformed header line no colon",
       {.received = true},
       {written, waited, download_failed}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.script);
    const Exchanged run = exchange_with(peer, get());
    // Must stop the test here, because error() may not be called on a result that holds a value.
    ASSERT_FALSE(run.result.has_value());
    EXPECT_EQ(run.result.error().message(), c.message);
    EXPECT_EQ(run.flags, c.flags);
    EXPECT_EQ(kinds(run.timeline), c.phases);
  }
}

// The limit counts the head as well as the body: 40 + 110 = 150 bytes. The first piece of 60 stays
// under the limit of 100 and the second takes the total past it. With a limit of 150 the same
// response passes, so a size equal to the limit is accepted.
TEST(Http1Exchange, FailsWhenTheResponseGrowsPastTheLimitEvenIfTheBodyWouldFit) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 110\r\n\r\n";  // 40 bytes
  // Pads to 150 bytes in total, which gives exactly the 110 body bytes the head declares. A
  // different head length would shift both numbers.
  const std::string response = head + std::string(150 - head.size(), 'x');
  Outbound request = get();
  request.options.max_response_bytes = 100;
  ScriptedPeer peer({Data{response.substr(0, 60)}, Data{response.substr(60)}});
  const Exchanged run = exchange_with(peer, request);
  ASSERT_FALSE(run.result.has_value());
  EXPECT_EQ(run.result.error().message(), "transport failure: the response is larger than 100 bytes");

  request.options.max_response_bytes = 150;
  ScriptedPeer fits({Data{response}});
  EXPECT_TRUE(exchange_with(fits, request).result.has_value());
}

struct WriteCase {
  std::string_view name;
  Writes writes;
  std::vector<Step> script;
  std::string_view message;
  Kinds phases;
};

// After a broken pipe the exchange still tries to read an answer, hence the server_wait phase. If
// no complete answer comes, the write error is the one reported, not the read error that followed.
// A connection that accepts zero bytes gets no such read, although its script holds an answer.
TEST(Http1Exchange, AWriteThatFailsMarksTheRequestAsNotSent) {
  const std::pair write_failed{PhaseKind::request_write, true};
  const IoError reset{IoError::Kind::reset, "Connection reset by peer"};
  const WriteCase cases[] = {
      // The peer went away: whatever it said first is looked for, and there is nothing.
      {"a broken pipe, then the end", Writes::fail, {End{}},
       "transport failure: could not write the request: Broken pipe",
       {write_failed, {PhaseKind::server_wait, true}}},
      {"a broken pipe, then a reset", Writes::fail, {Fail{reset}},
       "transport failure: could not write the request: Broken pipe",
       {write_failed, {PhaseKind::server_wait, true}}},
      {"a broken pipe, then half an answer", Writes::fail,
       {Data{"HTTP/1.1 413 Too Large\r\nContent-Length: 9\r\n\r\nhal"}, Fail{reset}},
       "transport failure: could not write the request: Broken pipe",
       {write_failed, {PhaseKind::server_wait, false}, {PhaseKind::download, true}}},
      {"no bytes taken", Writes::accept_nothing, {Data{"HTTP/1.1 200 OK\r\n\r\n"}},
       "transport failure: could not write the request: the connection accepted no more bytes",
       {write_failed}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.script, c.writes);
    const Exchanged run = exchange_with(peer, get());
    ASSERT_FALSE(run.result.has_value());
    EXPECT_EQ(run.result.error().message(), c.message);
    EXPECT_TRUE(run.flags.write_failed);
    // Stays false even where the peer ended or reset without sending a byte. The failed write is
    // reported through write_failed alone.
    EXPECT_FALSE(run.flags.closed_early);
    EXPECT_FALSE(run.flags.keep_alive);
    EXPECT_EQ(kinds(run.timeline), c.phases);
    // Builds a list of one or zero entries: "first_byte" for the case that got half an answer,
    // nothing for the others. A "request_sent" mark would be wrong here, as the request did not go
    // out whole.
    EXPECT_EQ(run.marks, (std::vector<std::string_view>(
                             run.flags.received ? 1 : 0, std::string_view("first_byte"))));
  }
}

TEST(Http1Exchange, AnAnswerTheServerSentBeforeTheWriteBrokeIsReturned) {
  ScriptedPeer peer({Data{"HTTP/1.1 413 Content Too Large\r\nContent-Length: 8\r\n\r\ntoo big!"}},
                    Writes::fail);
  // The peer fails the first write, so none of the request's head or 1000-byte body is accepted.
  // The complete 413 in the script is nevertheless what the caller gets.
  Outbound request = get();
  request.method = "POST";
  request.body.assign(1000, 'x');
  const Exchanged run = exchange_with(peer, request);
  ASSERT_TRUE(run.result.has_value()) << run.result.error().message();
  EXPECT_EQ(run.result->status, 413);
  EXPECT_EQ(body_text(*run.result), "too big!");
  // The answer allowed keeping the connection, but the peer broke it off.
  EXPECT_EQ(run.flags, (ExchangeFlags{.write_failed = true, .received = true}));
  // A failed phase does not imply a failed exchange: the write phase is marked failed while the
  // result holds a response.
  EXPECT_EQ(kinds(run.timeline), (Kinds{{PhaseKind::request_write, true},
                                        {PhaseKind::server_wait, false},
                                        {PhaseKind::download, false}}));
  EXPECT_EQ(run.marks, (std::vector<std::string_view>{"first_byte", "transfer"}));
}

TEST(Http1Exchange, ARequestThatCannotBeWrittenSendsNothing) {
  ScriptedPeer peer({Data{"HTTP/1.1 200 OK\r\n\r\n"}});
  Outbound request = get();
  // The target contains spaces and line breaks. The space after "/a" comes first, and it is what
  // the message names.
  request.target = "/a HTTP/1.1\r\nX-Smuggled: 1\r\n\r\nGET /b";
  const Exchanged run = exchange_with(peer, request);
  ASSERT_FALSE(run.result.has_value());
  EXPECT_EQ(run.result.error().message(),
            "transport failure: the request target cannot be sent: it contains a space");
  EXPECT_EQ(peer.written, "");
  EXPECT_TRUE(run.capture.request.bytes.empty());
  // The request is refused before a write is tried, so write_failed stays false, and no phase is
  // opened or byte captured.
  EXPECT_EQ(run.flags, ExchangeFlags{});
  EXPECT_TRUE(phases(run.timeline).empty());
}

// --- time limits on the test clock ---------------------------------------------------------

struct StallCase {
  std::string_view name;
  std::vector<Step> script;
  Writes writes;
  // Given as seconds and nanoseconds: {1, 500'000'000} is the 1.5s that appears in the message.
  api_core::time::Duration timeout;
  std::string_view message;
  ExchangeFlags flags;
  Kinds phases;
};

// A stalled write ends the exchange without looking for an answer, unlike a broken pipe: its third
// case lists no server_wait phase even though the script has a response ready.
TEST(Http1Exchange, APeerThatStallsFailsTheExchangeAtItsTimeLimit) {
  const StallCase cases[] = {
      {"no answer at all",
       {Stall{}},
       Writes::accept,
       {30, 0},
       "transport failure: the response did not arrive within 30s",
       {},
       {{PhaseKind::request_write, false}, {PhaseKind::server_wait, true}}},
      {"half an answer",
       {Data{"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc"}, Stall{}},
       Writes::accept,
       {1, 500'000'000},
       "transport failure: the response did not arrive within 1.5s",
       {.received = true},
       {{PhaseKind::request_write, false},
        {PhaseKind::server_wait, false},
        {PhaseKind::download, true}}},
      {"a peer that reads nothing",
       {Data{"HTTP/1.1 200 OK\r\n\r\n"}},
       Writes::stall,
       {0, 200'000'000},
       "transport failure: could not write the request: the write did not finish within 200ms",
       {.write_failed = true},
       {{PhaseKind::request_write, true}}},
  };
  // Runs each case twice, once per deadline path. Message, flags and phases have to be the same,
  // so a caller cannot tell from them which path was taken.
  for (const auto& c : cases) for (const bool cancellable : {false, true}) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(cancellable ? "the deadline cancels the peer" : "the deadline races the peer");
    ScriptedPeer peer(c.script, c.writes, cancellable);
    Outbound request = get();
    request.options.timeout = c.timeout;
    auto clock = std::make_shared<rt::TestClock>();
    const auto limit =
        std::chrono::seconds(c.timeout.secs) + std::chrono::nanoseconds(c.timeout.nanos);
    const Exchanged run = exchange_with(peer, request, clock, [&](ExchangeTask&) {
      // The order matters: the peer must be stalled and the deadline asleep on the clock before
      // time moves, or the advance could come before there is a deadline to wake. A failed ASSERT
      // leaves just this lambda, and exchange_with then aborts the task.
      ASSERT_TRUE(peer.stalled.wait());
      ASSERT_TRUE(clock->wait_for_sleepers(1));
      // The clock wakes every sleeper when it moves: a wake short of the limit must leave the
      // deadline armed, so the exchange sleeps on the clock again.
      clock->advance(limit - std::chrono::nanoseconds(1));
      ASSERT_TRUE(clock->wait_for_sleepers(1));
      // Completes the limit exactly. For 200ms the first step was 199,999,999ns and this one adds
      // the last, so the deadline has to fire at the limit and not after it.
      clock->advance(std::chrono::nanoseconds(1));
    });
    ASSERT_FALSE(run.result.has_value());
    EXPECT_EQ(run.result.error().message(), c.message);
    EXPECT_EQ(run.flags, c.flags);
    EXPECT_EQ(kinds(run.timeline), c.phases);
  }
}

// Answers its first read only when released, then a 204.
class LatePeer final : public ByteStream {
 public:
  Result<std::size_t> read_some(std::span<std::uint8_t> into) override {
    if (!answered_) {
      // Set before the wait, so a later read skips it and returns the same answer at once.
      answered_ = true;
      waiting.notify();
      (void)co_await go_.receiver.receive();
    }
    const std::string_view answer = "HTTP/1.1 204 No Content\r\n\r\n";
    // The copy is not cut to the buffer's size, so `into` must have room for the 27 bytes of the
    // answer.
    std::copy(answer.begin(), answer.end(), into.begin());
    co_return answer.size();
  }
  Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) override {
    co_return bytes.size();
  }
  Result<void> flush() override { co_return std::expected<void, IoError>{}; }
  bool quiet() override { return true; }
  void close() noexcept override {}

  // Lets the waiting read go on. The test calls it after `waiting` was notified, which happens
  // just before the read starts to wait on the channel.
  void release() { (void)go_.sender.try_send(1); }
  Signal waiting;

 private:
  bool answered_ = false;
  rt::ChannelEnds<int> go_ = rt::channel<int>(1);
};

TEST(Http1Exchange, AnAnswerJustShortOfTheLimitStillCounts) {
  LatePeer peer;
  auto clock = std::make_shared<rt::TestClock>();
  const Exchanged run = exchange_with(peer, get(), clock, [&](ExchangeTask&) {
    ASSERT_TRUE(peer.waiting.wait());
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    // The request leaves the timeout at its default, which this test takes to be 30 seconds. The
    // clock stops one nanosecond short of that before the answer is released, so a deadline that
    // fired early would turn the 204 into an error.
    clock->advance(std::chrono::seconds(30) - std::chrono::nanoseconds(1));
    peer.release();
  });
  ASSERT_TRUE(run.result.has_value()) << run.result.error().message();
  EXPECT_EQ(run.result->status, 204);
}

TEST(Http1Exchange, AnAbortedExchangeUnwindsAndClosesItsPhasesAsFailed) {
  ScriptedPeer peer({Data{"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n"}, Stall{}});
  const Exchanged run =
      exchange_with(peer, get(), std::make_shared<rt::TestClock>(), [&](ExchangeTask& task) {
        // Waiting for the stall puts the abort in the body read, after the head has arrived. An
        // earlier abort would leave a different list of phases.
        ASSERT_TRUE(peer.stalled.wait());
        task.abort();
      });
  ASSERT_FALSE(run.result.has_value());
  EXPECT_EQ(run.result.error().message(), "transport failure: aborted");
  EXPECT_EQ(kinds(run.timeline), (Kinds{{PhaseKind::request_write, false},
                                        {PhaseKind::server_wait, false},
                                        {PhaseKind::download, true}}));
}

// --- bodies on disk ------------------------------------------------------------------------

class SpooledExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and root_ is
    // taken from the string after the call.
    std::string name = (fs::temp_directory_path() / "exchange-spool-XXXXXX").native();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    root_ = name;
  }
  void TearDown() override {
    (void)spool::clear(root_ / "spool");
    // The overload with an error code does not throw, so a directory that cannot be removed does
    // not fail the test.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  Outbound spooling_request() const {
    Outbound out = get();
    out.options.spool_dir = root_ / "spool";
    // A low threshold, so bodies of tens of thousands of bytes go to disk while the tests stay
    // small.
    out.options.spool_threshold = 1024;
    return out;
  }
  fs::path root_;
};

TEST_F(SpooledExchange, ALargeBodyGoesToAFileAndTheDownloadSaysSo) {
  const std::string body(100'000, 'b');
  ScriptedPeer peer({Data{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"}, Data{body}});
  const Exchanged run = exchange_with(peer, spooling_request());
  ASSERT_TRUE(run.result.has_value()) << run.result.error().message();
  // std::get throws if the body was kept in memory, which fails the test at this point.
  const auto& spool = std::get<api_core::http::body::Spool>(run.result->body);
  EXPECT_EQ(spool.len, body.size());
  const auto all = run.result->body.read_all();
  ASSERT_TRUE(all.has_value()) << all.error().message();
  EXPECT_EQ(text_of(*all), body);
  const auto seen = phases(run.timeline);
  ASSERT_EQ(seen.size(), 3u);
  // The spooled fact comes last among the download facts, as in the in-memory exchange above,
  // where it is false.
  EXPECT_EQ(seen[2].facts.back(), (PhaseFact{FactKey::spooled, FactValue::flag(true)}));
  // The capture keeps only its limit of a large response.
  EXPECT_EQ(run.capture.response.bytes.size(), 65'536u);
  EXPECT_TRUE(run.capture.response.truncated);
}

// The first 20,000 body bytes are past the spool threshold of 1024 but within the limit of 50,000.
// The 80,000 that follow cross the limit, so the failure comes after spooling was due to begin.
TEST_F(SpooledExchange, AFailedExchangeLeavesNoSpoolFileBehind) {
  Outbound request = spooling_request();
  request.options.max_response_bytes = 50'000;
  ScriptedPeer peer({Data{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"},
                     Data{std::string(20'000, 'b')}, Data{std::string(80'000, 'b')}});
  const Exchanged run = exchange_with(peer, request);
  ASSERT_FALSE(run.result.has_value());
  EXPECT_EQ(run.result.error().message(),
            "transport failure: the response is larger than 50000 bytes");
  // The directory is obtained through the spool's own function, given the same spool_dir as the
  // request, so the emptiness check looks at the right place.
  const auto dir = spool::private_directory(request.options.spool_dir);
  ASSERT_TRUE(dir.has_value());
  EXPECT_TRUE(fs::is_empty(*dir));
}

// --- over loopback sockets -----------------------------------------------------------------

using boost::asio::ip::tcp;

// A one-connection server on 127.0.0.1 that reads the request head and then does what the test
// says, on a thread of its own.
class LoopbackServer {
 public:
  using Behaviour = std::function<void(tcp::socket&)>;

  // Port 0 lets the system pick a free port, which endpoint() then reports. The acceptor is
  // already listening when the constructor returns, so a client may connect before the thread
  // reaches accept.
  explicit LoopbackServer(Behaviour behaviour)
      : acceptor_(context_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this, behaviour = std::move(behaviour)] {
      boost::system::error_code ec;
      // The socket belongs to the thread's function and closes when that returns. After the
      // behaviour has run, the thread waits for `done_`, which keeps the connection open until the
      // server is released or destroyed, or the ten-second bound passes.
      tcp::socket socket(context_);
      acceptor_.accept(socket, ec);
      if (ec) return;
      boost::asio::streambuf request;
      // May take in bytes beyond the head. They stay in `request`, out of reach of the behaviour,
      // which is handed just the socket.
      boost::asio::read_until(socket, request, "\r\n\r\n", ec);
      if (!ec) behaviour(socket);
      (void)done_.wait();
    });
  }
  // The notify has to come before the join, or the join would sit out the thread's full wait. The
  // thread is in accept until a client connects, so a test connects before the server goes out of
  // scope.
  ~LoopbackServer() {
    done_.notify();
    thread_.join();
  }

  tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }
  // Lets the server thread end, closing its socket.
  void release() { done_.notify(); }

 private:
  // The acceptor is built on the context and must be declared after it. The thread uses both and
  // is joined in the destructor's body, before members are destroyed.
  boost::asio::io_context context_;
  tcp::acceptor acceptor_;
  Signal done_;
  std::thread thread_;
};

// boost::asio::write repeats until the whole text is sent or an error occurs. The error is
// dropped: a client that has gone away shows in the test's own checks.
void answer(tcp::socket& socket, std::string_view bytes) {
  boost::system::error_code ec;
  boost::asio::write(socket, boost::asio::buffer(bytes.data(), bytes.size()), ec);
}

using Look = std::function<void(ByteStream&)>;

// Apart from the endpoint, the arguments are references held across suspensions, so the caller
// must keep them alive until the coroutine ends. The callers here do so by blocking on it.
rt::Future<std::expected<Response, api_core::error::Error>> connect_and_exchange(
    tcp::endpoint at, const Outbound& out, timing::Stopwatch& stopwatch, Exchanged& run,
    const Look& look) {
  tcp::socket socket(co_await boost::asio::this_coro::executor);
  // A failed connect throws, which leaves the coroutine by exception and reaches the caller as an
  // error from block_on.
  co_await socket.async_connect(at, boost::asio::use_awaitable);
  AsioStream<tcp::socket> stream(std::move(socket));
  auto result = co_await exchange(stream, out, stopwatch, run.capture, run.flags);
  // Called while the stream still exists, so `look` can examine the connection after the exchange
  // and before it closes.
  look(stream);
  co_return result;
}

// Exchanges one request with `server` over a real socket wrapped as a `ByteStream`; `look` sees
// the stream once the exchange has ended.
Exchanged over_socket(LoopbackServer& server, const Look& look, const Outbound& request = get()) {
  rt::Runtime runtime(2);
  Exchanged run;
  timing::Stopwatch stopwatch;
  auto joined =
      runtime.block_on(connect_and_exchange(server.endpoint(), request, stopwatch, run, look));
  if (joined) {
    run.result = std::move(*joined);
  } else {
    run.result = std::unexpected(api_core::error::Transport{joined.error().message});
  }
  return run;
}

TEST(Http1ExchangeOverSockets, ReadsAnAnswerAndLeavesAQuietConnectionThatCanBeKept) {
  LoopbackServer server([](tcp::socket& socket) {
    answer(socket, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
  });
  // Both start at the value that fails the checks below, so the test cannot pass if `look` is not
  // called.
  bool quiet_while_open = false;
  bool quiet_after_close = true;
  const Exchanged run = over_socket(server, [&](ByteStream& stream) {
    // Taken before the release, while the server thread still holds its socket open.
    quiet_while_open = stream.quiet();
    server.release();
    // The end of stream reaches this side soon after the server closes; the wait is bounded.
    for (int i = 0; i < 5000 && quiet_after_close; ++i) {
      quiet_after_close = stream.quiet();
      if (quiet_after_close) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  ASSERT_TRUE(run.result.has_value()) << run.result.error().message();
  EXPECT_EQ(body_text(*run.result), "hello");
  EXPECT_EQ(run.flags, (ExchangeFlags{.received = true, .keep_alive = true}));
  EXPECT_TRUE(quiet_while_open);
  EXPECT_FALSE(quiet_after_close);
}

struct SocketCase {
  std::string_view name;
  LoopbackServer::Behaviour behaviour;
  // Compared as a prefix, because the reset case ends in the system's own wording for the error.
  std::string_view message_start;
  ExchangeFlags flags;
};

// The server has read the whole head and a GET has no body, so no unread bytes are left at the
// close. Plain closes therefore arrive as an orderly end, and a reset has to be asked for.
TEST(Http1ExchangeOverSockets, AServerThatClosesOrResetsEarlyIsToldApartFromOneThatStopsHalfway) {
  const SocketCase cases[] = {
      {"closes right after the request", [](tcp::socket& s) { s.close(); },
       "transport failure: the connection closed before the response was complete",
       {.closed_early = true}},
      {"resets right after the request",
       [](tcp::socket& s) {
         // Lingering switched on with a time of zero makes the close drop the connection with a
         // reset instead of the normal shutdown.
         s.set_option(boost::asio::socket_base::linger(true, 0));
         s.close();
       },
       "transport failure: the response could not be read: ",
       {.closed_early = true}},
      {"closes after half the body",
       [](tcp::socket& s) {
         answer(s, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf");
         s.close();
       },
       "transport failure: the connection closed before the response was complete",
       {.received = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(c.behaviour);
    const Exchanged run = over_socket(server, [](ByteStream&) {});
    ASSERT_FALSE(run.result.has_value());
    EXPECT_TRUE(run.result.error().message().starts_with(c.message_start))
        << run.result.error().message();
    EXPECT_EQ(run.flags, c.flags);
  }
}

// Over a socket the deadline cancels the socket's own operation instead of racing it; what the
// exchange then reports is what it reports for the scripted peer that stalls.
TEST(Http1ExchangeOverSockets, AServerThatStallsFailsTheExchangeAtItsTimeLimit) {
  struct Case {
    std::string_view name;
    LoopbackServer::Behaviour behaviour;
    // When above zero, the request becomes a POST with that many bytes. The last case uses 64 <<
    // 20 = 67,108,864, while the others send a plain GET.
    std::size_t body_bytes;
    std::string_view message;
    ExchangeFlags flags;
  };
  const Case cases[] = {
      {"no answer at all", [](tcp::socket&) {}, 0,
       "transport failure: the response did not arrive within 200ms", {}},
      {"half an answer",
       [](tcp::socket& s) { answer(s, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc"); }, 0,
       "transport failure: the response did not arrive within 200ms", {.received = true}},
      // More body than the two sockets' buffers hold, to a server that reads only the head.
      {"a server that reads nothing", [](tcp::socket&) {}, 64u << 20,
       "transport failure: could not write the request: the write did not finish within 200ms",
       {.write_failed = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A behaviour that returns does not close the connection. The server keeps it open until it is
    // destroyed at the end of the iteration, so what the client meets is silence and not an end of
    // stream.
    LoopbackServer server(c.behaviour);
    Outbound request = get();
    request.method = c.body_bytes > 0 ? "POST" : "GET";
    request.body.assign(c.body_bytes, 'x');
    request.options.timeout = {0, 200'000'000};
    const Exchanged run = over_socket(server, [](ByteStream&) {}, request);
    ASSERT_FALSE(run.result.has_value());
    EXPECT_EQ(run.result.error().message(), c.message);
    EXPECT_EQ(run.flags, c.flags);
  }
}

// A kept connection's timer outlives its exchange; the next exchange's deadline still holds,
// whether it lies before the time the timer was armed for or after it. The longer first limit is
// a day: a timer left at it would keep this test from ending at all, which the test runner's own
// limit reports with every thread's stack, so no clock of the test's is needed to tell.
TEST(Http1ExchangeOverSockets, AKeptConnectionsNextExchangeStillEndsAtItsTimeLimit) {
  struct Case {
    std::string_view name;
    api_core::time::Duration first_limit;
  };
  const Case cases[] = {{"the first exchange had a longer limit", {86'400, 0}},
                        {"the first exchange had the same limit", {0, 200'000'000}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Answers the first request, then reads the second and never answers it.
    LoopbackServer server([](tcp::socket& s) {
      answer(s, "HTTP/1.1 204 No Content\r\n\r\n");
      boost::asio::streambuf second;
      boost::system::error_code ec;
      // Waits for the second request's head, which shows that it did arrive. The behaviour then
      // returns without a word and the connection stays open.
      boost::asio::read_until(s, second, "\r\n\r\n", ec);
    });
    Outbound first = get();
    first.options.timeout = c.first_limit;
    Outbound second = get();
    second.options.timeout = {0, 200'000'000};
    rt::Runtime runtime(2);
    Exchanged one;
    Exchanged two;
    // The coroutine reaches its captures through the closure, so the lambda is kept in a named
    // variable that outlives block_on. Calling a temporary and running the result later would
    // leave those references dangling.
    auto both = [&]() -> rt::Future<std::expected<Response, api_core::error::Error>> {
      tcp::socket socket(co_await boost::asio::this_coro::executor);
      co_await socket.async_connect(server.endpoint(), boost::asio::use_awaitable);
      AsioStream<tcp::socket> stream(std::move(socket));
      timing::Stopwatch watch;
      one.result = co_await exchange(stream, first, watch, one.capture, one.flags);
      // Ends here if the first exchange failed, so the second is not tried on a connection in an
      // unknown state.
      if (!one.result) co_return std::move(one.result);
      timing::Stopwatch again;
      co_return co_await exchange(stream, second, again, two.capture, two.flags);
    };
    auto joined = runtime.block_on(both());
    ASSERT_TRUE(joined.has_value()) << joined.error().message;
    ASSERT_TRUE(one.result.has_value()) << one.result.error().message();
    EXPECT_EQ(one.result->status, 204);
    // There are two levels: `joined` says whether the coroutine ran to its end, and the value
    // inside it is the second exchange's own result, which must be an error.
    ASSERT_FALSE(joined->has_value());
    EXPECT_EQ(joined->error().message(),
              "transport failure: the response did not arrive within 200ms");
    // The second request was written whole, no byte came back and the peer did not close, so no
    // flag is set.
    EXPECT_EQ(two.flags, ExchangeFlags{});
  }
}

// A body far past what the connection's buffers hold: the writes the socket takes at once fill
// them, the rest wait for the server to read. The server answers with the length and a digest of
// the body it got, so a byte lost, repeated or moved between the two kinds of write shows.
TEST(Http1ExchangeOverSockets, SendsABodyFarLargerThanTheConnectionBuffersWhole) {
  constexpr std::size_t kBody = 32 << 20;
  // Folds in one byte at a time, with the product wrapping at 64 bits. The state is passed in and
  // returned, so hashing two pieces in turn gives the same value as hashing them joined, and the
  // order of the bytes matters.
  const auto digest = [](std::uint64_t h, std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ULL;
    return h;
  };
  constexpr std::uint64_t kSeed = 14695981039346656037ULL;
  // The server is written out here because it needs the body bytes that the head's read may have
  // taken in, which LoopbackServer does not pass on.
  boost::asio::io_context context;
  tcp::acceptor acceptor(context, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  std::thread server([&] {
    boost::system::error_code ec;
    tcp::socket socket(context);
    acceptor.accept(socket, ec);
    if (ec) return;
    boost::asio::streambuf head;
    const std::size_t head_len = boost::asio::read_until(socket, head, "\r\n\r\n", ec);
    if (ec) return;
    // What the head's read took past the head is the body's start.
    const auto* early = static_cast<const std::uint8_t*>(head.data().data());
    // read_until returns the length up to and including the blank line, and the buffer may hold
    // more. If it holds 512 bytes and the head takes 70, the remaining 442 are hashed and counted
    // as body.
    std::uint64_t h = digest(kSeed, std::span(early + head_len, head.size() - head_len));
    std::size_t got = head.size() - head_len;
    std::vector<std::uint8_t> chunk(1 << 16);
    while (got < kBody) {
      // The read asks for no more than the body still lacks, so `got` cannot pass kBody and the
      // loop ends exactly at the last byte.
      const std::size_t n = socket.read_some(
          boost::asio::buffer(chunk.data(), std::min(chunk.size(), kBody - got)), ec);
      // An early end or an error leaves the loop with the count reached so far. The answer then
      // carries a smaller number, and the comparison at the end shows how much arrived.
      if (ec) break;
      h = digest(h, std::span(chunk.data(), n));
      got += n;
    }
    const std::string text = std::to_string(got) + " " + std::to_string(h);
    answer(socket, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(text.size()) +
                       "\r\n\r\n" + text);
  });
  Outbound request = get();
  request.method = "POST";
  request.body.resize(kBody);
  // The pattern repeats after 251 bytes, a prime. A block moved by a power of two thus meets
  // different values, and the digest changes. The remainder is at most 250 and fits in a byte.
  for (std::size_t i = 0; i < kBody; ++i) request.body[i] = static_cast<std::uint8_t>(i * 31 % 251);
  Exchanged run;
  {
    rt::Runtime runtime(2);
    timing::Stopwatch stopwatch;
    auto joined = runtime.block_on(connect_and_exchange(acceptor.local_endpoint(), request,
                                                        stopwatch, run, [](ByteStream&) {}));
    // If the coroutine ended by an exception, the result keeps its initial "not run" error and the
    // assertion below reports it.
    if (joined) run.result = std::move(*joined);
  }
  // Joined before the first ASSERT, since leaving the test with a joinable std::thread would end
  // the whole process. The thread also uses locals of this function by reference.
  server.join();
  ASSERT_TRUE(run.result.has_value()) << run.result.error().message();
  EXPECT_EQ(run.result->status, 200);
  // The expected text is computed from the request as it was built, so count and digest both have
  // to match what the server saw.
  EXPECT_EQ(body_text(*run.result),
            std::to_string(kBody) + " " + std::to_string(digest(kSeed, request.body)));
}

}  // namespace
}  // namespace api_engine::transport::tcp
