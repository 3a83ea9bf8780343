#pragma once
// The application's time source. Tests give a fixed clock; the default reads the system clock.

#include "api_core/time.hpp"

namespace api_app {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current date and time in UTC, for records the application keeps.
  virtual api_core::time::OffsetDateTime now() const = 0;
  // The same instant, for deciding whether something has expired (cookies, tokens, codes).
  virtual api_core::time::OffsetDateTime now_for_expiry() const = 0;
  // The same instant, for what is shown to the user or written into reports.
  virtual api_core::time::OffsetDateTime now_for_display() const = 0;
};

class SystemClock final : public Clock {
 public:
  api_core::time::OffsetDateTime now() const override;
  api_core::time::OffsetDateTime now_for_expiry() const override { return now(); }
  api_core::time::OffsetDateTime now_for_display() const override { return now(); }
};

}  // namespace api_app
