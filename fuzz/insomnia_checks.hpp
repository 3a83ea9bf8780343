#pragma once
// What an Insomnia export carries, for the two Insomnia targets (JSON and YAML): a request
// resource ("_type": "request") of the top-level resource list, or a request item
// ("meta"."id" starting "req_") of the version 5 document's collection at any depth of its
// children.

#include <string_view>

#include <nlohmann/json.hpp>

#include "api_format/insomnia.hpp"
#include "api_format/yaml.hpp"
#include "import_checks.hpp"

namespace insomnia_checks {

// A request item of the version 5 collection, or of its folders' children.
inline bool has_v5_request(const nlohmann::json& items, int depth) {
  if (depth > 80 || !items.is_array()) return false;
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    // A request item is one whose identity starts with "req_"; any other leaf is no request.
    const auto meta = item.find("meta");
    if (meta != item.end() && meta->is_object() && !item.contains("children")) {
      const auto id = meta->find("id");
      if (id != meta->end() && id->is_string() && id->get<std::string>().starts_with("req_")) return true;
    }
    if (const auto children = item.find("children"); children != item.end() && has_v5_request(*children, depth + 1))
      return true;
  }
  return false;
}

inline bool has_request(const nlohmann::json& document) {
  if (!document.is_object()) return false;
  // A collection document is read from its collection alone; a resources list beside it is not
  // part of that format.
  const auto type = document.find("type");
  const bool collection_document = type != document.end() && type->is_string() &&
                                   type->get<std::string>().starts_with("collection.insomnia.rest/");
  const auto resources = document.find("resources");
  if (!collection_document && resources != document.end() && resources->is_array()) {
    for (const auto& resource : *resources) {
      if (!resource.is_object()) continue;
      // A request resource without its method is not imported, but named in the report.
      const auto kind = resource.find("_type");
      if (kind != resource.end() && kind->is_string() && *kind == "request") return true;
    }
  }
  // Only the collection document of the type the import reads; another type is not this format.
  if (type == document.end() || !type->is_string() || *type != "collection.insomnia.rest/5.0") return false;
  const auto collection = document.find("collection");
  return collection != document.end() && has_v5_request(*collection, 0);
}

inline void require_requests_arrive(std::string_view text, const api_format::insomnia::Result& result) {
  auto document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded()) {
    auto converted = api_format::yaml::to_json(text);
    if (!converted) return;
    document = std::move(*converted);
  }
  fuzz_checks::require_arrived_or_named(has_request(document), result.imported.collection,
                                        result.imported.report);
}

}  // namespace insomnia_checks
