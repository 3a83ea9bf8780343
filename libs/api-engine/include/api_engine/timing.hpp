#pragma once
// The flat timing of one exchange: a stopwatch that the connection and exchange code marks at the
// end of each step (name resolution, connect, handshake, write, first byte, body), and the
// `Timing` record made from those marks when the response is complete.
//
// Invariants:
// - Marks tile the time from the start without gaps or overlaps: the first mark begins at zero,
//   and each later one begins exactly where the previous one ended.
// - No interval is negative: a reading earlier than the latest mark gives a zero-length mark
//   and leaves the end of the marked time where it was.
// - Mark names are texts of static storage; the check is made at compile time, so a mark never
//   outlives the text it names.
//
// A stopwatch belongs to one exchange and is used from one task at a time: it has no lock.

#include <chrono>
#include <string_view>
#include <vector>

#include "api_core/http/response.hpp"
#include "api_core/time.hpp"

namespace api_engine::timing {

// The name of a mark: only a constant text (a string literal, or a `constexpr` pointer or view
// of one) converts, so the name cannot be a buffer that goes away.
class MarkName {
 public:
  // Implicit, so that a mark reads `stopwatch.mark("dns")`.
  consteval MarkName(const char* text) : text_(text) {}
  consteval MarkName(std::string_view text) : text_(text) {}

  constexpr std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

class Stopwatch {
 public:
  using Clock = std::chrono::steady_clock;

  // One marked interval: where it began and how long it lasted, both measured on the
  // stopwatch's clock from its start.
  struct Mark {
    std::string_view name;
    api_core::time::Duration at;
    api_core::time::Duration length;
    friend bool operator==(const Mark&, const Mark&) = default;
  };

  // Started now.
  Stopwatch() : Stopwatch(Clock::now()) {}
  // Started at a given instant, so that code (and tests) can time against readings of its own.
  explicit Stopwatch(Clock::time_point start) : start_(start), last_(start) {}

  // Closes the interval that began at the latest mark (or the start) and ends now.
  void mark(MarkName name) { mark(name, Clock::now()); }
  // The same, ending at the given reading.
  void mark(MarkName name, Clock::time_point now);

  // From the start to now (zero when the clock reads earlier than the start): what callers pass
  // as the total of `timing`.
  api_core::time::Duration elapsed() const { return elapsed_at(Clock::now()); }
  api_core::time::Duration elapsed_at(Clock::time_point now) const;

  // The marks as made, in order.
  const std::vector<Mark>& marks() const { return marks_; }

  // Every mark as a `TimingMark`; each of dns, connect, tls, request_sent, first_byte and
  // transfer set from the length of the last mark of exactly that name (absent when there is
  // none); `total` as given; no timeline (the pipeline adds it).
  api_core::http::message::Timing timing(const api_core::time::Duration& total) const;

 private:
  Clock::time_point start_;
  Clock::time_point last_;
  std::vector<Mark> marks_;
};

}  // namespace api_engine::timing
