#pragma once
// The App's reporting state: the report sink chosen at start-up, the usage report of the running
// session and the lock that keeps two deliveries from sending one report twice.
//
// Usage counting is off until the user's choice turns it on. Turning it on opens a session
// report (a fresh id, the moment counting started, two empty tallies); turning it off drops that
// report with its counts, unsent. A tally never fails and costs nothing while counting is off.
// Safe to use from any thread: one lock, held for one map or slot operation.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "api_app/reporting/report.hpp"
#include "api_app/reporting/sink.hpp"
#include "api_runtime/sync.hpp"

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
  explicit Reporting(std::shared_ptr<const sink::ReportSink> sink = std::make_shared<sink::NoIntake>())
      : sink_(std::move(sink)) {}

  const std::shared_ptr<const sink::ReportSink>& sink() const { return sink_; }
  // Held by every delivery pass and by an explicit send, from listing the queue to the last send.
  const api_runtime::Mutex& upload_lock() const { return upload_lock_; }

  // On: opens a session report unless one is open (an open one keeps its counts). Off: drops it.
  void count_usage(bool on);
  bool counting() const { return counting_.load(std::memory_order_acquire); }

  // Adds one to `name` in "screens" or "commands", saturating at 4294967295.
  void tally(bool screen, std::string_view name);

  // The open session's counts, none when no session is open.
  std::optional<Session> snapshot() const;
  // The session's usage report when it counted anything, after `build::fit`; none otherwise.
  std::optional<Report> session() const;
  // Puts counts into the open session (when there is one), as if they had been counted.
  void resume_session(Session session);

 private:
  const std::shared_ptr<const sink::ReportSink> sink_;
  api_runtime::Mutex upload_lock_;
  mutable std::mutex mutex_;
  // Written under the mutex, read without it.
  std::atomic<bool> counting_ = false;
  struct Open {
    api_core::uuid::Uuid id;
    api_core::time::OffsetDateTime started;
    Session counts;
  };
  std::optional<Open> session_;
};

}  // namespace api_app::reporting::usage
