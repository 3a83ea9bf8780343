#pragma once
// Usage counting: how often each screen is shown and each command is called, gathered in the open
// usage session for the next usage report. Counting is off until the user turns it on; a tally
// never fails and never reports anything. Safe to use from any thread: one lock, held for one
// map update.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace api_app::reporting::usage {

using Counts = std::map<std::string, std::uint32_t, std::less<>>;

// The counts of one usage session.
struct Session {
  Counts screens;
  Counts commands;
  friend bool operator==(const Session&, const Session&) = default;
};

class Reporting {
 public:
  Reporting() = default;

  // On: opens a usage session with two empty tallies unless one is open. Off: stops counting;
  // the open session keeps what it gathered.
  void count_usage(bool on);
  bool counting() const;

  // Adds one to `name` in "screens" or "commands", saturating at 4294967295; only while counting
  // is on and a session is open.
  void tally(bool screen, std::string_view name);

  // A copy of the open session's counts, none without one.
  std::optional<Session> snapshot() const;
  // Takes the open session's counts for the usage report, leaving a new empty session open while
  // counting is on.
  std::optional<Session> take_session();
  // Continues a session saved earlier (its counts go on from where they were).
  void resume_session(Session session);

 private:
  mutable std::mutex mutex_;
  bool counting_ = false;
  std::optional<Session> session_;
};

}  // namespace api_app::reporting::usage
