#include "api_engine/timeline.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

namespace api_engine::timeline {

namespace {

using api_core::http::timeline::Millis;
using api_core::http::timeline::PhaseFact;

// Gaps shorter than this are clock noise between adjacent phases, not time spent elsewhere.
constexpr double kGapMs = 0.1;

double ms_between(Clock::time_point from, Clock::time_point to) {
  if (to <= from) return 0;
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// A key whose integer order is the IEEE total order of the double.
std::int64_t total_order_key(double v) {
  auto bits = std::bit_cast<std::int64_t>(v);
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

// A phase has a few facts at most: room for four on the first spares the list's regrowth.
void add_fact(std::vector<PhaseFact>& facts, FactKey key, FactValue value) {
  if (facts.capacity() == 0) facts.reserve(4);
  facts.push_back(PhaseFact{key, std::move(value)});
}

TimelinePhase other_phase(double start, double duration) {
  return TimelinePhase::timed(PhaseKind::other, Millis(start), Millis(duration));
}

// Replaces a lone `hop`, and a lone `attempt` that succeeded, by their own (elided) children:
// a send with one hop and one attempt then reads as the exchange itself.
void elide_into(std::vector<TimelinePhase>&& list, std::vector<TimelinePhase>& out) {
  std::size_t hops = 0;
  std::size_t attempts = 0;
  for (const TimelinePhase& p : list) {
    if (p.kind == PhaseKind::hop) ++hops;
    if (p.kind == PhaseKind::attempt) ++attempts;
  }
  for (TimelinePhase& p : list) {
    const bool lone_hop = p.kind == PhaseKind::hop && hops == 1;
    const bool lone_attempt = p.kind == PhaseKind::attempt && attempts == 1 && !p.failed;
    if (lone_hop || lone_attempt) {
      elide_into(std::move(p.children), out);
    } else {
      out.push_back(std::move(p));
    }
  }
}

// Stable by start: ties are broken by the original position.
void sort_by_start(std::vector<TimelinePhase>& list) {
  // Phases are mostly recorded in the order they began: such a list is already in place.
  const auto by_start = [](const TimelinePhase& a, const TimelinePhase& b) {
    return total_order_key(a.start_ms.value()) < total_order_key(b.start_ms.value());
  };
  if (std::is_sorted(list.begin(), list.end(), by_start)) return;
  std::vector<std::pair<std::int64_t, std::size_t>> order;
  order.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i)
    order.emplace_back(total_order_key(list[i].start_ms.value()), i);
  std::sort(order.begin(), order.end());
  std::vector<TimelinePhase> sorted;
  sorted.reserve(list.size());
  for (const auto& [key, index] : order) sorted.push_back(std::move(list[index]));
  list = std::move(sorted);
}

}  // namespace

// --- Recorder ----------------------------------------------------------------------------------

Recorder::Recorder() : Recorder(Clock::now()) {}

Recorder::Recorder(Clock::time_point start) : start_(start) {
  // A send opens a handful of phases, nested a few deep: room for them from the start spares
  // the lists' regrowth, a few allocations a request.
  open_.reserve(4);
  finished_.reserve(16);
}

std::shared_ptr<Recorder> Recorder::discarding() {
  auto out = std::make_shared<Recorder>();
  out->discards_ = true;
  return out;
}

double Recorder::elapsed_ms(Clock::time_point at) const { return ms_between(start_, at); }

Timeline Recorder::timeline() const {
  const double total = elapsed_ms(Clock::now());
  if (discards_) return Timeline{Millis(total), {}};
  std::unique_lock guard(lock_);
  std::vector<TimelinePhase> phases = finished_;
  return settled(std::move(phases), total, guard);
}

Timeline Recorder::take() {
  const double total = elapsed_ms(Clock::now());
  if (discards_) return Timeline{Millis(total), {}};
  std::unique_lock guard(lock_);
  std::vector<TimelinePhase> phases = std::exchange(finished_, {});
  return settled(std::move(phases), total, guard);
}

Timeline Recorder::settled(std::vector<TimelinePhase> phases, double total,
                           std::unique_lock<std::mutex>& guard) const {
  // Each open phase, cut off at `total`, holds the next-inner one as its last child.
  std::optional<TimelinePhase> inner;
  for (std::size_t i = open_.size(); i-- > 0;) {
    TimelinePhase copy = open_[i];
    copy.duration_ms = Millis(total - copy.start_ms.value());
    if (inner) copy.children.push_back(std::move(*inner));
    inner = std::move(copy);
  }
  if (inner) phases.push_back(std::move(*inner));
  // The copies are ours alone: no need to hold the lock while ordering them.
  guard.unlock();
  return Timeline{Millis(total), settle(std::move(phases), 0, total)};
}

// --- Span --------------------------------------------------------------------------------------

Span::Span(Span&& other) noexcept
    : recorder_(std::move(other.recorder_)), depth_(std::exchange(other.depth_, 0)) {}

Span& Span::operator=(Span&& other) noexcept {
  if (this != &other) {
    close(true);
    recorder_ = std::move(other.recorder_);
    depth_ = std::exchange(other.depth_, 0);
  }
  return *this;
}

Span::~Span() { close(true); }

void Span::fact(FactKey key, FactValue value) {
  if (!recorder_) return;
  std::lock_guard guard(recorder_->lock_);
  if (depth_ < recorder_->open_.size())
    add_fact(recorder_->open_[depth_].facts, key, std::move(value));
}

void Span::close(bool failed) {
  const std::shared_ptr<Recorder> recorder = std::exchange(recorder_, nullptr);
  if (!recorder) return;
  const double now = recorder->elapsed_ms(Clock::now());
  std::lock_guard guard(recorder->lock_);
  std::vector<TimelinePhase>& open = recorder->open_;
  while (open.size() > depth_) {
    TimelinePhase phase = std::move(open.back());
    open.pop_back();
    phase.duration_ms = Millis(now - phase.start_ms.value());
    // Phases begun inside this one and left open did not get to finish.
    phase.failed = open.size() == depth_ ? failed : true;
    if (open.empty()) {
      recorder->finished_.push_back(std::move(phase));
    } else {
      open.back().children.push_back(std::move(phase));
    }
  }
}

// --- Free operations on the current recorder ---------------------------------------------------

Span begin(PhaseKind kind) {
  std::shared_ptr<Recorder> recorder = CURRENT.get();
  if (!recorder || recorder->discards_) return Span();
  const double now = recorder->elapsed_ms(Clock::now());
  std::size_t depth = 0;
  {
    std::lock_guard guard(recorder->lock_);
    depth = recorder->open_.size();
    TimelinePhase phase;
    phase.kind = kind;
    phase.start_ms = Millis(now);
    recorder->open_.push_back(std::move(phase));
  }
  return Span(std::move(recorder), depth);
}

void fact(FactKey key, FactValue value) {
  const std::shared_ptr<Recorder> recorder = CURRENT.get();
  if (!recorder || recorder->discards_) return;
  std::lock_guard guard(recorder->lock_);
  if (!recorder->open_.empty()) add_fact(recorder->open_.back().facts, key, std::move(value));
}

void reused_connection(bool tls, Clock::time_point established, std::uint32_t served) {
  const std::shared_ptr<Recorder> recorder = CURRENT.get();
  if (!recorder || recorder->discards_) return;
  const Clock::time_point at = Clock::now();
  const double now = recorder->elapsed_ms(at);
  const double age = ms_between(established, at);

  std::vector<PhaseFact> facts;
  facts.push_back(PhaseFact{FactKey::connection_age, FactValue::ms(age)});
  facts.push_back(PhaseFact{FactKey::requests_served, FactValue::count(served)});
  const PhaseKind kinds[] = {PhaseKind::dns, PhaseKind::connect, PhaseKind::tls};
  std::vector<TimelinePhase> reused;
  for (std::size_t i = 0; i < (tls ? 3u : 2u); ++i) {
    TimelinePhase phase = TimelinePhase::timed(kinds[i], Millis(now), Millis(0));
    phase.reused = true;
    phase.facts = facts;
    reused.push_back(std::move(phase));
  }

  std::lock_guard guard(recorder->lock_);
  std::vector<TimelinePhase>& into =
      recorder->open_.empty() ? recorder->finished_ : recorder->open_.back().children;
  for (TimelinePhase& phase : reused) into.push_back(std::move(phase));
}

// --- settle ------------------------------------------------------------------------------------

std::vector<TimelinePhase> settle(std::vector<TimelinePhase> phases, double from_ms,
                                  double to_ms) {
  std::vector<TimelinePhase> elided;
  elided.reserve(phases.size());
  elide_into(std::move(phases), elided);
  sort_by_start(elided);

  std::vector<TimelinePhase> out;
  out.reserve(elided.size() * 2 + 1);
  double cursor = from_ms;
  for (TimelinePhase& phase : elided) {
    const double start = phase.start_ms.value();
    const double end = start + phase.duration_ms.value();
    if (start - cursor >= kGapMs) out.push_back(other_phase(cursor, start - cursor));
    if (!phase.children.empty()) phase.children = settle(std::move(phase.children), start, end);
    out.push_back(std::move(phase));
    cursor = std::max(cursor, end);
  }
  if (to_ms - cursor >= kGapMs) out.push_back(other_phase(cursor, to_ms - cursor));
  return out;
}

}  // namespace api_engine::timeline
