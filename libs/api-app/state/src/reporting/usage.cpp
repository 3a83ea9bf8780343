#include "api_app/reporting/usage.hpp"

#include <limits>

namespace api_app::reporting::usage {

void Reporting::count_usage(bool on) {
  std::lock_guard lock(mutex_);
  counting_ = on;
  if (on && !session_) session_.emplace();
}

bool Reporting::counting() const {
  std::lock_guard lock(mutex_);
  return counting_;
}

void Reporting::tally(bool screen, std::string_view name) {
  std::lock_guard lock(mutex_);
  if (!counting_ || !session_) return;
  Counts& counts = screen ? session_->screens : session_->commands;
  auto it = counts.find(name);
  if (it == counts.end()) it = counts.emplace(std::string(name), 0).first;
  if (it->second != std::numeric_limits<std::uint32_t>::max()) ++it->second;
}

std::optional<Session> Reporting::snapshot() const {
  std::lock_guard lock(mutex_);
  return session_;
}

std::optional<Session> Reporting::take_session() {
  std::lock_guard lock(mutex_);
  std::optional<Session> taken = std::move(session_);
  session_.reset();
  if (counting_) session_.emplace();
  return taken;
}

void Reporting::resume_session(Session session) {
  std::lock_guard lock(mutex_);
  session_ = std::move(session);
}

}  // namespace api_app::reporting::usage
