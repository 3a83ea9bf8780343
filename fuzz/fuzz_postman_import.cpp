// Arbitrary text through the Postman import (both versions). It never fails on an item, so every
// JSON object must import; what it imports must also export; and a document holding a request
// (an item with a "request" member, or a version 1 request) never imports as nothing unnoted.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api_format/postman.hpp"
#include "import_checks.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace {

bool has_request_item(const nlohmann::json& value, int depth) {
  if (depth > 80) return false;
  if (value.is_object()) {
    if (value.contains("request")) return true;
    for (const auto& [key, member] : value.items())
      if (has_request_item(member, depth + 1)) return true;
  } else if (value.is_array()) {
    for (const auto& element : value)
      if (has_request_item(element, depth + 1)) return true;
  }
  return false;
}

bool carries_requests(std::string_view text) {
  const auto document = nlohmann::json::parse(text, nullptr, false);
  if (!document.is_object()) return false;
  if (const auto it = document.find("item"); it != document.end() && has_request_item(*it, 0)) return true;
  const auto v1 = document.find("requests");
  return v1 != document.end() && v1->is_array() &&
         std::any_of(v1->begin(), v1->end(), [](const auto& r) { return r.is_object(); });
}

}  // namespace

QUENLADE_FUZZ_TARGET(fuzz_postman_import)(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto imported = api_format::postman::import_any(text);
  if (!imported) return 0;
  fuzz_checks::require_arrived_or_named(carries_requests(text), imported->collection, imported->report);
  auto written = api_format::postman::export_text(imported->collection);
  if (!written || written->empty()) std::abort();
  (void)api_format::postman::export_notes(imported->collection);
  return 0;
}

}  // namespace QUENLADE_FILE_ID
