#include "api_engine/timing.hpp"

#include <cstdint>
#include <string>

namespace api_engine::timing {
namespace {

// A steady clock can still hand two readings in either order across threads or after a
// suspend; an interval that would be negative is reported as empty.
api_core::time::Duration span(Stopwatch::Clock::time_point from, Stopwatch::Clock::time_point to) {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
  if (nanos <= 0) return {};
  return api_core::time::Duration::from_nanos(static_cast<std::uint64_t>(nanos));
}

}  // namespace

void Stopwatch::mark(MarkName name, Clock::time_point now) {
  // An exchange makes up to six marks (three on a kept connection); one allocation holds them
  // instead of one for each doubling.
  if (marks_.capacity() == 0) marks_.reserve(8);
  marks_.push_back(Mark{name.text(), span(start_, last_), span(last_, now)});
  // An earlier reading leaves the end where it was, so the next mark still begins where this
  // zero-length one ended and the marks keep tiling.
  if (now > last_) last_ = now;
}

api_core::time::Duration Stopwatch::elapsed_at(Clock::time_point now) const {
  return span(start_, now);
}

api_core::http::message::Timing Stopwatch::timing(const api_core::time::Duration& total) const {
  api_core::http::message::Timing out;
  out.marks.reserve(marks_.size());
  for (const Mark& m : marks_) {
    out.marks.push_back(
        api_core::http::message::TimingMark::between(std::string(m.name), m.at, m.length));
    // The fields keep the exact durations; only the marks are in milliseconds.
    if (m.name == "dns") {
      out.dns = m.length;
    } else if (m.name == "connect") {
      out.connect = m.length;
    } else if (m.name == "tls") {
      out.tls = m.length;
    } else if (m.name == "request_sent") {
      out.request_sent = m.length;
    } else if (m.name == "first_byte") {
      out.first_byte = m.length;
    } else if (m.name == "transfer") {
      out.transfer = m.length;
    }
  }
  out.total = total;
  return out;
}

}  // namespace api_engine::timing
