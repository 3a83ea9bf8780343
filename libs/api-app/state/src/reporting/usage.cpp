/*
 * Counts how often screens and commands are used while counting is on, and turns the counts into a
 * usage report. count_usage opens or discards the session, tally adds to it, and session() builds
 * the report. The mutex guards the session, and an atomic flag beside it lets tally leave early
 * without locking.
 */
#include "api_app/reporting/usage.hpp"

#include <limits>

#include "api_app/constants.hpp"

namespace api_app::reporting::usage {

// Turning it on twice keeps the running session with its id and counts; turning it off throws them
// away.
void Reporting::count_usage(bool on) {
  std::lock_guard lock(mutex_);
  if (!on) {
    session_.reset();
  } else if (!session_) {
    session_.emplace(Open{api_core::uuid::Uuid::new_v4(), api_core::time::OffsetDateTime::now_utc(), {}});
  }
  counting_.store(on, std::memory_order_release);
}

void Reporting::tally(bool screen, std::string_view name) {
  if (!counting()) return;
  std::lock_guard lock(mutex_);
  // Checked again under the lock, since counting may have been turned off after the flag was read.
  if (!session_) return;
  Counts& counts = screen ? session_->counts.screens : session_->counts.commands;
  auto it = counts.find(name);
  if (it == counts.end()) it = counts.emplace(std::string(name), 0).first;
  // Stops at the largest value and doesn't wrap to zero.
  if (it->second != std::numeric_limits<std::uint32_t>::max()) ++it->second;
}

std::optional<Session> Reporting::snapshot() const {
  std::lock_guard lock(mutex_);
  if (!session_) return std::nullopt;
  return session_->counts;
}

// Gives nothing when no session is open or nothing was counted.
std::optional<Report> Reporting::session() const {
  std::optional<Report> copy;
  {
    std::lock_guard lock(mutex_);
    if (!session_ || (session_->counts.screens.empty() && session_->counts.commands.empty())) {
      return std::nullopt;
    }
    Usage usage;
    usage.screens.insert(session_->counts.screens.begin(), session_->counts.screens.end());
    usage.commands.insert(session_->counts.commands.begin(), session_->counts.commands.end());
    copy.emplace(Report{session_->id, session_->started, std::string(constants::kAppVersion), Os::linux,
                        std::move(usage)});
  }
  // Runs after the lock is released, so checking the report doesn't hold up tally.
  return build::fit(std::move(*copy));
}

// Replaces the counts but keeps the open session's id and start; without an open session the
// counts are dropped.
void Reporting::resume_session(Session session) {
  std::lock_guard lock(mutex_);
  if (session_) session_->counts = std::move(session);
}

}  // namespace api_app::reporting::usage
