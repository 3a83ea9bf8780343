/*
 * Reads the present UTC time afresh from api_core at each call.
 */
#include "api_app/clock.hpp"

namespace api_app {

api_core::time::OffsetDateTime SystemClock::now() const {
  return api_core::time::OffsetDateTime::now_utc();
}

}  // namespace api_app
