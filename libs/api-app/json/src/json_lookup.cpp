/*
 * Steps a cursor through JSON elements up to the next object whose "id" equals the given UUID's
 * text.
 */
#include "api_app/json_lookup.hpp"

namespace api_app::json {

const nlohmann::json* next_object_id(ObjectCursor& cursor, const api_core::uuid::Uuid& id) {
  const nlohmann::json wanted = id.to_string();
  while (cursor.at != cursor.end) {
    // The cursor moves before the tests, so a later call resumes after the match and can find
    // duplicates.
    const nlohmann::json* element = cursor.at++;
    if (!element->is_object()) continue;
    const auto found = element->find("id");
    if (found != element->end() && *found == wanted) return element;
  }
  return nullptr;
}

}  // namespace api_app::json
