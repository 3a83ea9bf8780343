/*
 * Calls a process-wide hook at named points, doing nothing while no hook is set.
 */
#include "api_app/store/probe.hpp"

#include <atomic>

namespace api_app::store {

namespace {
std::atomic<Probe> installed{nullptr};
}

void set_probe(Probe p) { installed.store(p); }

void probe(std::string_view point) {
  if (auto p = installed.load()) p(point);
}

}  // namespace api_app::store
