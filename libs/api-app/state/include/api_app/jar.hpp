#pragma once
// Which workspace the App's cookie jar holds, and what this process last wrote of it to the
// store. Read and changed only under the jar's own lock, so the jar and these marks never
// disagree.

#include <cstdint>
#include <optional>
#include <vector>

#include "api_core/uuid.hpp"
#include "api_engine/cookie.hpp"
#include "api_runtime/sync.hpp"

namespace api_app {

struct JarLoaded {
  // None until a send first loads the jar from the store.
  std::optional<api_core::uuid::Uuid> workspace;

  // The cookies the store holds for `stored_workspace`, as far as this process can be sure: set
  // only by a cookie write that ran alone and succeeded. A send whose jar equals them has
  // nothing to write. None: unknown, and the next send writes.
  std::optional<std::vector<api_engine::cookie::Cookie>> stored;
  std::optional<api_core::uuid::Uuid> stored_workspace;
  // Moves on whenever writes overlap or the stored rows change behind the jar's back; a write
  // that sees it move cannot tell which copy the store kept, so it leaves `stored` unknown.
  std::uint64_t epoch = 0;
  std::uint32_t writing = 0;
  // Held by a send from its copy of the jar through that copy's write, apart from the jar's
  // lock: two sends' writes reach the store in the order of their copies, so an older copy never
  // lands after a newer one and deletes the cookie the newer one added.
  api_runtime::Mutex saving;

  // The stored rows were changed by someone else (the cookie commands): nothing is known.
  void forget_stored() {
    stored.reset();
    ++epoch;
  }
};

}  // namespace api_app
