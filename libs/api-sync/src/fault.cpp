/*
 * Joins a fault's invariant and, if there is one, its detail.
 */
#include "api_sync/fault.hpp"

namespace api_sync {

std::string Fault::message() const {
  std::string out(invariant);
  if (!detail.empty()) {
    out += ": ";
    out += detail;
  }
  return out;
}

}  // namespace api_sync
