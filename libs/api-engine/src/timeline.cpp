#include "api_engine/timeline.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <utility>

#include <boost/container/small_vector.hpp>

namespace api_engine::timeline {

namespace {

using api_core::http::timeline::FactType;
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

TimelinePhase other_phase(double start, double duration) {
  return TimelinePhase::timed(PhaseKind::other, Millis(start), Millis(duration));
}

// An `other_phase` made at the end of `list` itself.
void gap_into(std::vector<TimelinePhase>& list, double start, double duration) {
  TimelinePhase& gap = list.emplace_back();
  gap.kind = PhaseKind::other;
  gap.start_ms = Millis(start);
  gap.duration_ms = Millis(duration);
}

// Whether a phase gives way to its children in a list holding `hops` hops and `attempts`
// attempts: a lone `hop`, and a lone `attempt` that succeeded, so that a send with one hop and
// one attempt reads as the exchange itself.
bool elided(PhaseKind kind, bool failed, std::size_t hops, std::size_t attempts) {
  return (kind == PhaseKind::hop && hops == 1) ||
         (kind == PhaseKind::attempt && attempts == 1 && !failed);
}

// Replaces each phase of `list` that is elided by its own (elided) children.
void elide_into(std::vector<TimelinePhase>&& list, std::vector<TimelinePhase>& out) {
  std::size_t hops = 0;
  std::size_t attempts = 0;
  for (const TimelinePhase& p : list) {
    if (p.kind == PhaseKind::hop) ++hops;
    if (p.kind == PhaseKind::attempt) ++attempts;
  }
  for (TimelinePhase& p : list) {
    if (elided(p.kind, p.failed, hops, attempts)) {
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

// An elided list whose children are settled already: ordered by start, an `other` phase in every
// gap of at least 0.1 ms before a phase or before `to_ms`. The gaps go in where they fall, into the
// room the caller made when it made enough.
std::vector<TimelinePhase> ordered_with_gaps(std::vector<TimelinePhase> list, double from_ms,
                                             double to_ms) {
  sort_by_start(list);
  std::size_t gaps = 0;
  double cursor = from_ms;
  for (const TimelinePhase& phase : list) {
    if (phase.start_ms.value() - cursor >= kGapMs) ++gaps;
    cursor = std::max(cursor, phase.start_ms.value() + phase.duration_ms.value());
  }
  if (to_ms - cursor >= kGapMs) ++gaps;
  if (gaps == 0) return list;

  list.reserve(list.size() + gaps);
  cursor = from_ms;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const double start = list[i].start_ms.value();
    if (start - cursor >= kGapMs) {
      list.insert(list.begin() + static_cast<std::ptrdiff_t>(i), other_phase(cursor, start - cursor));
      ++i;
    }
    cursor = std::max(cursor, start + list[i].duration_ms.value());
  }
  if (to_ms - cursor >= kGapMs) list.push_back(other_phase(cursor, to_ms - cursor));
  return list;
}

}  // namespace

// --- Recorder ----------------------------------------------------------------------------------

Recorder::Recorder() : Recorder(Clock::now()) {}

Recorder::Recorder(Clock::time_point start) : start_(start) {
  // A send opens a dozen phases with a score of facts; a redirect or a retry adds a few. Room for
  // them from the start spares the lists' regrowth.
  // Both stay within the sizes the allocator keeps per thread (a freed larger block takes the
  // allocator's lock, which the runtime's threads then contend for).
  nodes_.reserve(16);
  facts_.reserve(20);
}

std::shared_ptr<Recorder> Recorder::discarding() {
  auto out = std::make_shared<Recorder>();
  out->discards_ = true;
  return out;
}

std::shared_ptr<Recorder> Recorder::lending() {
  auto out = std::make_shared<Recorder>();
  out->lends_ = true;
  return out;
}

bool Recorder::lend() {
  if (!lends_) return false;
  const Clock::time_point now = Clock::now();
  std::lock_guard guard(lock_);
  if (lent_) return false;
  lent_ = true;
  restart(now);
  return true;
}

void Recorder::give_back() {
  std::lock_guard guard(lock_);
  restart(start_);
  lent_ = false;
}

// Empties the recorder, keeping the room its lists made; spans of before turn inert.
void Recorder::restart(Clock::time_point start) {
  nodes_.clear();
  facts_.clear();
  texts_.clear();
  top_ = Chain{};
  outermost_ = kNone;
  innermost_ = kNone;
  open_count_ = 0;
  start_ = start;
  ++generation_;
}

double Recorder::elapsed_ms(Clock::time_point at) const { return ms_between(start_, at); }

std::uint32_t Recorder::push_node(PhaseKind kind, double start_ms) {
  const auto index = static_cast<std::uint32_t>(nodes_.size());
  Node& node = nodes_.emplace_back();
  node.kind = kind;
  node.start_ms = start_ms;
  return index;
}

void Recorder::add_fact(std::uint32_t node, FactKey key, FactValue&& value) {
  namespace t = api_core::http::timeline;
  const auto index = static_cast<std::uint32_t>(facts_.size());
  Fact& fact = facts_.emplace_back();
  fact.key = key;
  fact.type = value.type();
  switch (fact.type) {
    case FactType::text: {
      const std::string& text = std::get<t::FactText>(value).value;
      // Offset and length in one word each half: a send's facts never hold 4 GiB of text.
      fact.payload = (static_cast<std::uint64_t>(texts_.size()) << 32) | text.size();
      texts_ += text;
      break;
    }
    case FactType::count: fact.payload = std::get<t::FactCount>(value).value; break;
    case FactType::bytes: fact.payload = std::get<t::FactBytes>(value).value; break;
    case FactType::ms:
      fact.payload = std::bit_cast<std::uint64_t>(std::get<t::FactMs>(value).value.value());
      break;
    case FactType::flag: fact.payload = std::get<t::FactFlag>(value).value ? 1 : 0; break;
    case FactType::level:
      fact.payload = static_cast<std::uint64_t>(std::get<t::FactLevel>(value).value);
      break;
  }
  Node& owner = nodes_[node];
  if (owner.last_fact == kNone) {
    owner.first_fact = index;
  } else {
    facts_[owner.last_fact].next = index;
  }
  owner.last_fact = index;
  ++owner.facts;
}

FactValue Recorder::fact_value(const Fact& fact) const {
  namespace t = api_core::http::timeline;
  switch (fact.type) {
    case FactType::text:
      return t::FactText{texts_.substr(fact.payload >> 32, fact.payload & 0xffff'ffffu)};
    case FactType::count: return t::FactCount{fact.payload};
    case FactType::bytes: return t::FactBytes{fact.payload};
    case FactType::ms: return t::FactMs{Millis(std::bit_cast<double>(fact.payload))};
    case FactType::flag: return t::FactFlag{fact.payload != 0};
    case FactType::level: return t::FactLevel{static_cast<t::ScriptLevel>(fact.payload)};
  }
  return t::FactCount{fact.payload};
}

// Appends a closed phase to the children of `parent`, or to the top level for `kNone`.
void Recorder::append(std::uint32_t parent, std::uint32_t node) {
  std::uint32_t& first = parent == kNone ? top_.first : nodes_[parent].first_child;
  std::uint32_t& last = parent == kNone ? top_.last : nodes_[parent].last_child;
  if (last == kNone) {
    first = node;
  } else {
    nodes_[last].next = node;
  }
  last = node;
}

// The open phase at `depth` of the open stack; `depth` < `open_count_`.
std::uint32_t Recorder::open_at(std::size_t depth) const {
  std::uint32_t node = innermost_;
  for (std::size_t i = open_count_ - 1; i > depth; --i) node = nodes_[node].parent;
  return node;
}

void Recorder::close_to(std::size_t depth, double now_ms, bool failed) {
  while (open_count_ > depth) {
    const std::uint32_t index = innermost_;
    Node& node = nodes_[index];
    --open_count_;
    node.open = false;
    node.duration_ms = now_ms - node.start_ms;
    // Phases begun inside this one and left open did not get to finish.
    node.failed = open_count_ == depth ? failed : true;
    innermost_ = node.parent;
    if (innermost_ == kNone) {
      outermost_ = kNone;
    } else {
      nodes_[innermost_].open_child = kNone;
    }
    append(innermost_, index);
  }
}

// Calls `f` with each phase of the list under `parent` (`kNone`: the top level) as a timeline
// shows it: the closed ones in closing order, then the one still open inside it.
template <class F>
void Recorder::each_child(std::uint32_t parent, F&& f) const {
  const std::uint32_t first = parent == kNone ? top_.first : nodes_[parent].first_child;
  for (std::uint32_t i = first; i != kNone; i = nodes_[i].next) f(i);
  const std::uint32_t open = parent == kNone ? outermost_ : nodes_[parent].open_child;
  if (open != kNone) f(open);
}

// Calls `f` with each phase of the list under `parent` once its lone hop and attempt gave way to
// their children, in that order.
template <class F>
void Recorder::each_settled(std::uint32_t parent, F&& f) const {
  std::size_t hops = 0;
  std::size_t attempts = 0;
  each_child(parent, [&](std::uint32_t i) {
    hops += nodes_[i].kind == PhaseKind::hop;
    attempts += nodes_[i].kind == PhaseKind::attempt;
  });
  each_child(parent, [&](std::uint32_t i) {
    const Node& node = nodes_[i];
    if (elided(node.kind, node.failed, hops, attempts)) {
      each_settled(i, f);
    } else {
      f(i);
    }
  });
}

Millis Recorder::duration(const Node& node, double total) {
  return Millis(node.open ? total - node.start_ms : node.duration_ms);
}

// The list under `parent` as a timeline shows it, from `from` to `to`: elided, ordered, its gaps
// filled, each phase's own children settled within it. Open phases last until `total`.
std::vector<TimelinePhase> Recorder::settled_list(std::uint32_t parent, double from, double to,
                                                  double total) const {
  // The phases and the gaps between them are counted first, so that the list is made once and
  // no larger than it will be; phases that were not recorded in start order get room for the
  // most gaps there can be.
  // The list is walked once, into `settled`, which a send's few phases fit without allocating.
  boost::container::small_vector<std::uint32_t, 16> settled;
  each_settled(parent, [&](std::uint32_t i) { settled.push_back(i); });
  const std::size_t count = settled.size();
  std::size_t gaps = 0;
  bool in_order = true;
  double previous = 0;
  double cursor = from;
  for (std::size_t n = 0; n < count; ++n) {
    const Node& node = nodes_[settled[n]];
    const double start = Millis(node.start_ms).value();
    if (n > 0 && start < previous) in_order = false;
    previous = start;
    if (start - cursor >= kGapMs) ++gaps;
    cursor = std::max(cursor, start + duration(node, total).value());
  }
  if (to - cursor >= kGapMs) ++gaps;

  std::vector<TimelinePhase> list;
  list.reserve(count + (in_order ? gaps : count + 1));
  // In start order already, the list gets its gaps as its phases are made, just as
  // `ordered_with_gaps` would place them; otherwise it places them once the list is sorted.
  cursor = from;
  for (const std::uint32_t i : settled) {
    const Node& node = nodes_[i];
    const Millis start(node.start_ms);
    const Millis length = duration(node, total);
    if (in_order) {
      if (start.value() - cursor >= kGapMs) gap_into(list, cursor, start.value() - cursor);
      cursor = std::max(cursor, start.value() + length.value());
    }
    TimelinePhase& phase = list.emplace_back();
    phase.kind = node.kind;
    phase.start_ms = start;
    phase.duration_ms = length;
    phase.failed = node.failed;
    phase.reused = node.reused;
    phase.facts.reserve(node.facts);
    for (std::uint32_t f = node.first_fact; f != kNone; f = facts_[f].next)
      phase.facts.emplace_back(facts_[f].key, fact_value(facts_[f]));
    if (node.first_child != kNone || node.open_child != kNone) {
      const double from_child = start.value();
      phase.children =
          settled_list(i, from_child, from_child + length.value(), total);
    }
  }
  if (!in_order) return ordered_with_gaps(std::move(list), from, to);
  if (to - cursor >= kGapMs) gap_into(list, cursor, to - cursor);
  return list;
}

Timeline Recorder::read(bool move) {
  const Clock::time_point at = Clock::now();
  if (discards_) return Timeline{Millis(elapsed_ms(at)), {}};
  std::lock_guard guard(lock_);
  // A lending recorder's start moves when a send takes it, so it is read under the lock.
  const double total = elapsed_ms(at);
  Timeline out{Millis(total), settled_list(kNone, 0, total, total)};
  // The closed top-level phases went to the reader.
  if (move) top_ = Chain{};
  return out;
}

// Reading without `move` changes nothing.
Timeline Recorder::timeline() const { return const_cast<Recorder*>(this)->read(false); }

Timeline Recorder::take() { return read(true); }

// --- Span --------------------------------------------------------------------------------------

Span::Span(Span&& other) noexcept
    : recorder_(std::move(other.recorder_)),
      depth_(std::exchange(other.depth_, 0)),
      generation_(other.generation_) {}

Span& Span::operator=(Span&& other) noexcept {
  if (this != &other) {
    close(true);
    recorder_ = std::move(other.recorder_);
    depth_ = std::exchange(other.depth_, 0);
    generation_ = other.generation_;
  }
  return *this;
}

Span::~Span() { close(true); }

void Span::fact(FactKey key, FactValue value) {
  if (!recorder_) return;
  std::lock_guard guard(recorder_->lock_);
  if (generation_ == recorder_->generation_ && depth_ < recorder_->open_count_)
    recorder_->add_fact(recorder_->open_at(depth_), key, std::move(value));
}

void Span::close(bool failed) {
  const std::shared_ptr<Recorder> recorder = std::exchange(recorder_, nullptr);
  if (!recorder) return;
  const Clock::time_point at = Clock::now();
  std::lock_guard guard(recorder->lock_);
  if (generation_ == recorder->generation_)
    recorder->close_to(depth_, recorder->elapsed_ms(at), failed);
}

// --- Free operations on the current recorder ---------------------------------------------------

Span begin(PhaseKind kind) {
  // A recorder that keeps nothing is looked at without taking a share of it.
  if (const Recorder* current = CURRENT.peek(); current == nullptr || current->discards_)
    return Span();
  // The span keeps its own share of the recorder, for it may outlive the task's current set.
  std::shared_ptr<Recorder> recorder = CURRENT.get();
  const Clock::time_point at = Clock::now();
  std::size_t depth = 0;
  std::uint32_t generation = 0;
  {
    std::lock_guard guard(recorder->lock_);
    if (!recorder->records()) return Span();
    depth = recorder->open_count_;
    generation = recorder->generation_;
    const std::uint32_t index = recorder->push_node(kind, recorder->elapsed_ms(at));
    recorder->nodes_[index].parent = recorder->innermost_;
    if (recorder->innermost_ == Recorder::kNone) {
      recorder->outermost_ = index;
    } else {
      recorder->nodes_[recorder->innermost_].open_child = index;
    }
    recorder->innermost_ = index;
    ++recorder->open_count_;
  }
  return Span(std::move(recorder), depth, generation);
}

void fact(FactKey key, FactValue value) {
  Recorder* const recorder = CURRENT.peek();
  if (!recorder || recorder->discards_) return;
  std::lock_guard guard(recorder->lock_);
  if (recorder->records() && recorder->open_count_ > 0)
    recorder->add_fact(recorder->innermost_, key, std::move(value));
}

void reused_connection(bool tls, Clock::time_point established, std::uint32_t served) {
  Recorder* const recorder = CURRENT.peek();
  if (!recorder || recorder->discards_) return;
  const Clock::time_point at = Clock::now();
  const double age = ms_between(established, at);

  constexpr PhaseKind kinds[] = {PhaseKind::dns, PhaseKind::connect, PhaseKind::tls};
  std::lock_guard guard(recorder->lock_);
  if (!recorder->records()) return;
  const double now = recorder->elapsed_ms(at);
  for (std::size_t i = 0; i < (tls ? 3u : 2u); ++i) {
    const std::uint32_t index = recorder->push_node(kinds[i], now);
    Recorder::Node& node = recorder->nodes_[index];
    node.open = false;
    node.reused = true;
    recorder->add_fact(index, FactKey::connection_age, FactValue::ms(age));
    recorder->add_fact(index, FactKey::requests_served, FactValue::count(served));
    recorder->append(recorder->innermost_, index);
  }
}

// --- settle ------------------------------------------------------------------------------------

std::vector<TimelinePhase> settle(std::vector<TimelinePhase> phases, double from_ms,
                                  double to_ms) {
  std::vector<TimelinePhase> elided;
  elided.reserve(phases.size() * 2 + 1);
  elide_into(std::move(phases), elided);
  for (TimelinePhase& phase : elided) {
    if (phase.children.empty()) continue;
    const double start = phase.start_ms.value();
    phase.children = settle(std::move(phase.children), start, start + phase.duration_ms.value());
  }
  return ordered_with_gaps(std::move(elided), from_ms, to_ms);
}

}  // namespace api_engine::timeline
