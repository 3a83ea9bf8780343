#pragma once
// The rule every importer's target checks beside "no crash": an import that succeeds never hands
// back an empty result for a source that carries something. Either something arrived, or the
// report names why nothing did. What "carries something" means is decided per format by the
// target, from the source itself.

#include <cstdlib>

#include "api_core/model/tree.hpp"
#include "api_format/report.hpp"

namespace fuzz_checks {

inline bool holds_requests(const api_core::model::tree::Folder& folder) {
  if (!folder.requests.empty()) return true;
  for (const auto& sub : folder.folders)
    if (holds_requests(sub)) return true;
  return false;
}

inline bool holds_requests(const api_core::model::tree::Collection& collection) {
  if (!collection.requests.empty()) return true;
  for (const auto& folder : collection.folders)
    if (holds_requests(folder)) return true;
  return false;
}

// Aborts when the source carries items but no request arrived and no note says why.
inline void require_arrived_or_named(bool source_carries, const api_core::model::tree::Collection& collection,
                                     const api_format::report::Report& report) {
  if (source_carries && !holds_requests(collection) && report.empty()) std::abort();
}

}  // namespace fuzz_checks
