#pragma once
// Which workspace the App's cookie jar holds. Read and changed only under the jar's own lock, so
// the jar and this mark never disagree.

#include <optional>

#include "api_core/uuid.hpp"

namespace api_app {

struct JarLoaded {
  // None until a send first loads the jar from the store.
  std::optional<api_core::uuid::Uuid> workspace;
};

}  // namespace api_app
