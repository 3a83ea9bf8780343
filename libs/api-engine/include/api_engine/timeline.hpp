#pragma once
// The recorder of one send's timeline: the tree of phases (DNS, connect, TLS, scripts, stages …)
// that the pipeline, the transport and the protocol clients open and close while the send runs,
// turned into a `Timeline` record on request.
//
// Nobody hands the recorder down. The send installs it in the task-local slot `CURRENT`; `begin`,
// `fact` and `reused_connection` find it there, and do nothing at all where no recorder is
// current (another task, a plain thread, a script's own request), so the same code runs
// unchanged inside and outside a recorded send.
//
// Guarantees:
// - No operation fails. A clock reading earlier than the recorder's start counts as 0 ms, and
//   every millisecond count is a finite, non-negative `Millis`.
// - A `Span` closes its phase at most once. One that goes out of scope without `end` or `fail`
//   closes as failed, so an early return or a cancelled coroutine marks its phase failed with no
//   extra code.
// - A span addresses its phase by its depth in the stack of open phases: closing it also closes,
//   as failed, every phase begun inside it and still open, and a span whose phase was already
//   closed that way changes nothing.
// - Each recorder has one lock, held briefly by every operation and never while calling out, so
//   spans may be closed and facts added from any thread.
// - A send's own work is what records on its recorder, one step after another, so the lock is
//   almost never contended: it is a spin on one atomic flag, which yields the thread while
//   another holds it, and costs a fraction of a mutex's lock and unlock.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api_core/http/timeline.hpp"
#include "api_runtime/task_local.hpp"

namespace api_engine::timeline {

using api_core::http::timeline::FactKey;
using api_core::http::timeline::FactValue;
using api_core::http::timeline::PhaseKind;
using api_core::http::timeline::Timeline;
using api_core::http::timeline::TimelinePhase;

using Clock = std::chrono::steady_clock;

class Span;

namespace detail {

// The recorder's lock (see the guarantees above); it meets the standard's Lockable requirements.
class SpinLock {
 public:
  void lock() noexcept {
    while (held_.exchange(true, std::memory_order_acquire)) {
      while (held_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  bool try_lock() noexcept { return !held_.exchange(true, std::memory_order_acquire); }
  void unlock() noexcept { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

}  // namespace detail

// Opens a phase of `kind` in the current recorder, inside the innermost open phase. Without a
// current recorder the span is inert. Keep the span: discarding it closes the phase at once.
[[nodiscard]] Span begin(PhaseKind kind);

// Adds a fact to the innermost open phase of the current recorder, for code that holds no span;
// discarded when there is no recorder or no open phase.
void fact(FactKey key, FactValue value);

// Notes that the request rides a kept connection instead of opening one: zero-length `dns` and
// `connect` phases, and `tls` when `tls` is set, each marked reused and carrying the
// connection's age (from `established` to now) and the number of requests it has `served`,
// placed inside the innermost open phase or at the top level.
void reused_connection(bool tls, Clock::time_point established, std::uint32_t served);

// The phases of one send, shared by the slot, every live span and the code that takes the
// timeline at the end.
class Recorder {
 public:
  // Starts now, with no phases.
  Recorder();
  // Starts at the given instant instead; times measured before it count as 0.
  explicit Recorder(Clock::time_point start);

  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // A recorder that keeps nothing: every span begun under it is inert, facts are dropped, and
  // its timeline has a total and no phases. For callers that never show the timeline of what
  // they send (a performance run measures latency on the stopwatch, not on the timeline), so
  // that their sends do not build one.
  static std::shared_ptr<Recorder> discarding();
  bool discards() const { return discards_; }

  // A recorder that a task binds once for the sends it makes one after another (a collection
  // run's requests, a virtual user's): each send that finds it free takes it for itself, started
  // afresh, and gives it back when it ends, so that the task's sends share one recorder, and its
  // room, instead of each binding a recorder of its own. Outside a send it records nothing, as
  // if no recorder were current; a span left open by an earlier send never reaches a later one.
  static std::shared_ptr<Recorder> lending();
  bool lends() const { return lends_; }
  // For a send: true when this is a lending recorder that no other send holds; it is then the
  // caller's, emptied and started now, until `give_back`.
  bool lend();
  // Ends the lending send's hold: what it recorded is dropped and its spans turn inert.
  void give_back();

  // The timeline as of now: phases still open appear with their duration so far, nested in the
  // phase open below them, and stay open. Top-level lists and every list of children come out
  // ordered by start, with the elided `hop`/`attempt` levels and the gap-filling `other` phases
  // of `settle`. Leaves the recorder unchanged, so it can be taken any number of times.
  Timeline timeline() const;
  // As `timeline`, for the recorder's last reader: the recorder is left without its closed
  // phases.
  Timeline take();

 private:
  friend class Span;
  friend Span begin(PhaseKind kind);
  friend void fact(FactKey key, FactValue value);
  friend void reused_connection(bool tls, Clock::time_point established, std::uint32_t served);

  static constexpr std::uint32_t kNone = UINT32_MAX;

  // One phase as recorded. Phases and facts live in two flat lists made room for once, linked by
  // index, so that recording a send allocates nothing per phase or fact; the `TimelinePhase`
  // tree is only built when the timeline is read.
  struct Node {
    PhaseKind kind = PhaseKind::other;
    bool open = true;
    bool failed = false;
    bool reused = false;
    double start_ms = 0;
    double duration_ms = 0;
    std::uint32_t parent = kNone;      // the phase open below it when it began
    std::uint32_t open_child = kNone;  // while open: the phase open above it
    std::uint32_t first_child = kNone;  // closed phases inside it, in closing order
    std::uint32_t last_child = kNone;
    std::uint32_t next = kNone;         // the next phase of the same list
    std::uint32_t first_fact = kNone;
    std::uint32_t last_fact = kNone;
    std::uint32_t facts = 0;
  };
  // A fact as recorded: its value in one word (a count, a number of bytes, a flag or a level as
  // itself, milliseconds as the bits of the double, a text as where it lies in `texts_`), so
  // that a send's facts fit a few cache lines and are dropped without a destructor each.
  struct Fact {
    FactKey key = FactKey::name;
    api_core::http::timeline::FactType type = api_core::http::timeline::FactType::count;
    std::uint32_t next = kNone;
    std::uint64_t payload = 0;
  };
  // A list of closed phases: the top level's, or a phase's children.
  struct Chain {
    std::uint32_t first = kNone;
    std::uint32_t last = kNone;
  };

  double elapsed_ms(Clock::time_point at) const;
  // Whether spans begun now record: not for a discarding recorder, nor for a lending one that no
  // send holds.
  bool records() const { return !discards_ && (!lends_ || lent_); }
  // Under the lock, all of them.
  void restart(Clock::time_point start);
  std::uint32_t push_node(PhaseKind kind, double start_ms);
  void add_fact(std::uint32_t node, FactKey key, FactValue&& value);
  FactValue fact_value(const Fact& fact) const;
  void append(std::uint32_t parent, std::uint32_t node);
  std::uint32_t open_at(std::size_t depth) const;
  void close_to(std::size_t depth, double now_ms, bool failed);
  template <class F>
  void each_child(std::uint32_t parent, F&& f) const;
  template <class F>
  void each_settled(std::uint32_t parent, F&& f) const;
  static api_core::http::timeline::Millis duration(const Node& node, double total);
  std::vector<TimelinePhase> settled_list(std::uint32_t parent, double from, double to,
                                          double total) const;
  Timeline read(bool move);

  mutable detail::SpinLock lock_;
  std::vector<Node> nodes_;
  std::vector<Fact> facts_;
  // The texts of the facts, one after another.
  std::string texts_;
  Chain top_;                      // closed top-level phases, in closing order
  std::uint32_t outermost_ = kNone;  // the open phase at depth 0
  std::uint32_t innermost_ = kNone;  // the innermost open phase
  std::size_t open_count_ = 0;
  Clock::time_point start_;
  bool discards_ = false;
  bool lends_ = false;
  bool lent_ = false;
  // Counts the lending recorder's sends, so that a span of an earlier one is told apart.
  std::uint32_t generation_ = 0;
};

// The recorder of the running send, if any.
inline api_runtime::TaskLocal<Recorder> CURRENT;

// The handle of one open phase. Move-only; an inert span (no recorder) ignores everything.
class Span {
 public:
  // An inert span.
  Span() = default;
  Span(Span&& other) noexcept;
  // Closes this span's phase as failed first, as dropping it would.
  Span& operator=(Span&& other) noexcept;
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
  ~Span();

  // Adds a fact to this span's phase while it is open; otherwise the value is discarded.
  void fact(FactKey key, FactValue value);
  // Whether the span's phase is open: the facts of an inert span need not be worked out.
  bool open() const { return recorder_ != nullptr; }
  // Close the phase as succeeded or failed; the span is inert afterwards.
  void end() { close(false); }
  void fail() { close(true); }
  // Closes this span's phase, and as failed every phase still open inside it.
  void close(bool failed);

 private:
  friend Span begin(PhaseKind kind);
  Span(std::shared_ptr<Recorder> recorder, std::size_t depth, std::uint32_t generation) noexcept
      : recorder_(std::move(recorder)), depth_(depth), generation_(generation) {}

  std::shared_ptr<Recorder> recorder_;  // taken out on closing
  std::size_t depth_ = 0;               // the index of its phase in the open stack
  std::uint32_t generation_ = 0;        // the recorder's, when the span began
};

// Orders one list of phases that belong to the interval [from_ms, to_ms] and fills its gaps:
// a lone `hop`, and a lone `attempt` that did not fail, give way to their children; the list is
// sorted by start, equal starts keeping their order; every gap of at least 0.1 ms before a
// phase or before `to_ms` gets an `other` phase; children are settled within their parent.
std::vector<TimelinePhase> settle(std::vector<TimelinePhase> phases, double from_ms, double to_ms);

}  // namespace api_engine::timeline
