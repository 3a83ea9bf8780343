/*
 * Builds a sample JSON value from a schema by walking it recursively. example_of() is the entry
 * for every nested schema: it follows references, takes a value the schema states itself, or
 * combines the parts of a composition, and leaves the rest to own_example(), which builds from
 * type, properties and items. The helpers call back into example_of(), so the whole walk shares
 * one budget and one stack of open references.
 */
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
  // Each property costs at least one unit of the shared budget; once it is spent, the remaining
  // names are still written, with null values.
  for (const auto& [name, value] : props->items()) out[name] = example_of(root, value, references, budget);
  return out;
}

json array_from(const json& root, const json& schema, std::vector<std::string>& references,
                std::size_t& budget) {
  json out = json::array();
  const auto items = schema.find("items");
  // One element is enough to show the shape; without "items" the array stays empty.
  if (items != schema.end()) out.push_back(example_of(root, *items, references, budget));
  return out;
}

// A schema's value from its own type, properties and items, leaving composition aside.
json own_example(const json& root, const json& schema, std::vector<std::string>& references, std::size_t& budget) {
  if (const auto type = schema.find("type"); type != schema.end()) {
    std::optional<std::string> name;
    bool decided = false;
    if (type->is_string()) {
      name = type->get<std::string>();
      decided = true;
    } else if (type->is_array()) {
      decided = true;
      for (const auto& t : *type) {
        // A nullable type list shows its real type: ["null","string"] gives "string". A list
        // holding nothing but "null" gives null.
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
  // Without a type the shape is inferred from the members present, properties before items.
  if (schema.contains("properties")) return object_from(root, schema, references, budget);
  if (schema.contains("items")) return array_from(root, schema, references, budget);
  return nullptr;
}

// Members of a composed part fill what the value does not have yet; a non-object part only
// fills a value that is still null.
void merge_into(json& value, json part) {
  if (value.is_null()) {
    value = std::move(part);
  } else if (value.is_object() && part.is_object()) {
    for (auto& [key, member] : part.items()) {
      // Existing members win, so the order of the calls decides: of two allOf parts that both give
      // "id", the first one's value stays.
      if (!value.contains(key)) value[key] = std::move(member);
    }
  }
}

}  // namespace

json example_of(const json& root, const json& schema, std::vector<std::string>& references,
                std::size_t& budget) {
  // Checked before the decrement because the counter is unsigned and would wrap around at 0.
  if (budget == 0) return nullptr;
  --budget;
  if (!schema.is_object()) return nullptr;
  if (const auto ref = schema.find("$ref"); ref != schema.end() && ref->is_string()) {
    const auto& text = ref->get_ref<const std::string&>();
    if (std::find(references.begin(), references.end(), text) != references.end()) return nullptr;
    if (references.size() >= parse::MAX_REF_HOPS) return nullptr;
    const json* target = parse::resolve_pointer(root, text);
    if (target == nullptr) return nullptr;
    // The stack holds only the references open on the way to this schema. Popping afterwards lets
    // two sibling properties both use the same definition; only a reference inside itself is cut.
    references.push_back(text);
    json out = example_of(root, *target, references, budget);
    references.pop_back();
    return out;
  }
  // A stated example is taken as it is, even if it does not fit the declared type, and its
  // presence alone decides, so an explicit null counts.
  if (const auto it = schema.find("example"); it != schema.end()) return *it;
  if (const auto it = schema.find("default"); it != schema.end()) return *it;
  if (const auto it = schema.find("enum"); it != schema.end() && it->is_array() && !it->empty()) {
    return it->front();
  }
  json composed = nullptr;
  bool is_composed = false;
  if (const auto all = schema.find("allOf"); all != schema.end() && all->is_array()) {
    for (const auto& part : *all) merge_into(composed, example_of(root, part, references, budget));
    is_composed = true;
  }
  // Of alternatives the first is the one shown, as a user reading the document would pick.
  for (const char* choice : {"oneOf", "anyOf"}) {
    // At most one of the two keywords contributes, oneOf first; it adds to what allOf already
    // gave.
    const auto alternatives = schema.find(choice);
    if (alternatives == schema.end() || !alternatives->is_array() || alternatives->empty()) continue;
    merge_into(composed, example_of(root, alternatives->front(), references, budget));
    is_composed = true;
    break;
  }
  if (!is_composed) return own_example(root, schema, references, budget);
  const bool has_own = schema.contains("type") || schema.contains("properties") || schema.contains("items");
  if (!has_own) return composed;
  // The schema's own members win over composed ones: own {"id":0} with composed
  // {"id":5,"name":"string"} gives {"id":0,"name":"string"}.
  json own = own_example(root, schema, references, budget);
  merge_into(own, std::move(composed));
  return own;
}

}  // namespace api_openapi::import
