// The records the account and sync commands read from the organisation server and the local sync
// records: access lists, the service status, the stored conflicts of a sync conflict, and the
// lookup of a listed object by its id. None may crash, and what a reader accepts writes back.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api_app/commands/sharing.hpp"
#include "api_app/commands/status.hpp"
#include "api_app/json_lookup.hpp"
#include "api_app/sync/conflicts.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

QUENLADE_FUZZ_TARGET(fuzz_sync_records)(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto list = api_app::commands::sharing::read_access_list(text)) {
    if (!api_app::commands::sharing::to_value(*list).is_object()) __builtin_trap();
  }
  if (auto status = api_app::commands::status::read_service_status(text)) {
    (void)api_app::commands::status::to_value(*status);
    if (auto page = api_app::commands::status::status_page(*status);
        page && !page->starts_with("http://") && !page->starts_with("https://"))
      __builtin_trap();
  }
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;
  for (const auto& field : api_app::sync::conflicts::stored_fields(value)) {
    if (field.place.kind.empty()) __builtin_trap();
  }
  if (value.is_array()) {
    const auto id = *api_core::uuid::Uuid::parse("6f1c2a3e-0000-4000-8000-00000000abcd");
    const nlohmann::json wanted = id.to_string();
    auto cursor = api_app::json::ObjectCursor::over(value.get_ref<const nlohmann::json::array_t&>());
    std::size_t found = 0;
    while (const nlohmann::json* hit = api_app::json::next_object_id(cursor, id)) {
      if (!hit->is_object() || hit->at("id") != wanted || ++found > value.size()) __builtin_trap();
    }
    if (cursor.at != cursor.end) __builtin_trap();
  }
  return 0;
}

}  // namespace QUENLADE_FILE_ID
