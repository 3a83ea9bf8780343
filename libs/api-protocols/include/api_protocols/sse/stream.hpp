#pragma once
// The event-stream parser (the HTML standard's EventSource rules): decoded body bytes are cut
// into lines at CR, LF or CR LF, however the reads split them, and lines into fields and
// events. What survives a dropped connection (the last event ID, the retry time, whether the
// first line was already looked at, the queued events) lives here too, so a reopened stream
// goes on where the last one stopped.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "api_core/protocol/transcript.hpp"

namespace api_protocols::sse {

struct Event {
  std::string event;  // "message" when the stream named no type
  std::string data;
  std::optional<std::string> id;  // the last event ID when it was dispatched
  friend bool operator==(const Event&, const Event&) = default;
};

class Stream {
 public:
  explicit Stream(api_core::protocol::Transcript transcript) : transcript_(std::move(transcript)) {}

  // Runs decoded body bytes through the line splitter and the field rules.
  void feed(std::string_view bytes);
  // One line, without its line end.
  void field(std::string_view line);
  // What a drop discards: the unfinished line, the half-received event and the line-end state.
  void drop();

  // The unfinished line plus the pending event data, checked against the limit before reads.
  std::size_t pending_bytes() const noexcept { return line_.size() + data_.size(); }
  std::optional<Event> take_event();
  // Appends the event's transcript entry.
  void record(const Event& event);

  const std::optional<std::string>& last_event_id() const noexcept { return last_event_id_; }
  const std::optional<std::uint64_t>& retry_ms() const noexcept { return retry_ms_; }
  api_core::protocol::Transcript& transcript() noexcept { return transcript_; }

 private:
  std::string line_;
  bool after_cr_ = false;
  bool first_line_seen_ = false;
  std::string data_;
  bool data_seen_ = false;
  std::string type_;
  std::optional<std::string> last_event_id_;
  std::optional<std::uint64_t> retry_ms_;
  std::deque<Event> queue_;
  api_core::protocol::Transcript transcript_;
};

}  // namespace api_protocols::sse
