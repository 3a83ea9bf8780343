#pragma once
// Finding a listed object by its id in a run of JSON values, such as the "items" of a server's
// list, without copying any of them.

#include <span>

#include <nlohmann/json.hpp>

#include "api_core/uuid.hpp"

namespace api_app::json {

// The position and the end of a run of JSON values.
struct ObjectCursor {
  const nlohmann::json* at = nullptr;
  const nlohmann::json* end = nullptr;

  static ObjectCursor over(std::span<const nlohmann::json> values) {
    return {values.data(), values.data() + values.size()};
  }
};

// The first value under the cursor that is an object whose member "id" is the string of `id`'s
// hyphenated lower-case text, exactly; none at the end. The cursor stands behind what it returns,
// so the next call goes on from there.
const nlohmann::json* next_object_id(ObjectCursor& cursor, const api_core::uuid::Uuid& id);

}  // namespace api_app::json
