#include <algorithm>

#include <nlohmann/json.hpp>

#include "api_openapi/import.hpp"
#include "api_openapi/parse.hpp"

namespace api_openapi::import {

using nlohmann::json;

namespace {

json object_from(const json& root, const json& schema, std::vector<std::string>& references,
                 std::size_t& budget) {
  json out = json::object();
  const auto props = schema.find("properties");
  if (props == schema.end() || !props->is_object()) return out;
  for (const auto& [name, value] : props->items()) out[name] = example_of(root, value, references, budget);
  return out;
}

json array_from(const json& root, const json& schema, std::vector<std::string>& references,
                std::size_t& budget) {
  json out = json::array();
  const auto items = schema.find("items");
  if (items != schema.end()) out.push_back(example_of(root, *items, references, budget));
  return out;
}

}  // namespace

json example_of(const json& root, const json& schema, std::vector<std::string>& references,
                std::size_t& budget) {
  if (budget == 0) return nullptr;
  --budget;
  if (!schema.is_object()) return nullptr;
  if (const auto ref = schema.find("$ref"); ref != schema.end() && ref->is_string()) {
    const auto& text = ref->get_ref<const std::string&>();
    if (std::find(references.begin(), references.end(), text) != references.end()) return nullptr;
    if (references.size() >= parse::MAX_REF_HOPS) return nullptr;
    const json* target = parse::resolve_pointer(root, text);
    if (target == nullptr) return nullptr;
    references.push_back(text);
    json out = example_of(root, *target, references, budget);
    references.pop_back();
    return out;
  }
  if (const auto it = schema.find("example"); it != schema.end()) return *it;
  if (const auto it = schema.find("default"); it != schema.end()) return *it;
  if (const auto it = schema.find("enum"); it != schema.end() && it->is_array() && !it->empty()) {
    return it->front();
  }
  if (const auto type = schema.find("type"); type != schema.end()) {
    std::optional<std::string> name;
    bool decided = false;
    if (type->is_string()) {
      name = type->get<std::string>();
      decided = true;
    } else if (type->is_array()) {
      decided = true;
      for (const auto& t : *type) {
        if (t.is_string() && t.get_ref<const std::string&>() != "null") {
          name = t.get<std::string>();
          break;
        }
      }
      if (!name) return nullptr;
    }
    if (decided) {
      if (*name == "object") return object_from(root, schema, references, budget);
      if (*name == "array") return array_from(root, schema, references, budget);
      if (*name == "string") return "string";
      if (*name == "number" || *name == "integer") return 0;
      if (*name == "boolean") return false;
      return nullptr;
    }
  }
  if (schema.contains("properties")) return object_from(root, schema, references, budget);
  if (schema.contains("items")) return array_from(root, schema, references, budget);
  return nullptr;
}

}  // namespace api_openapi::import
