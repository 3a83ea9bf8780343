#include "api_mock/schema.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "api_core/json/document.hpp"
#include "api_core/text.hpp"

namespace api_mock::schema {

namespace {

using nlohmann::json;

json default_for(std::string_view type) {
  if (type == "integer" || type == "number") return 0;
  if (type == "boolean") return false;
  if (type == "string") return "string";
  if (type == "array") return json::array();
  return json::object();
}

std::string_view kind_of(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean";
    case json::value_t::number_integer:
      return "integer";
    case json::value_t::number_unsigned:
      return value.get<std::uint64_t>() < (std::uint64_t{1} << 63U) ? "integer" : "number";
    case json::value_t::number_float:
      return "number";
    case json::value_t::string:
      return "string";
    case json::value_t::array:
      return "array";
    default:
      return "object";
  }
}

// The debug notation the enum message shows its array in.
void notation(const json& value, std::string& out) {
  switch (value.type()) {
    case json::value_t::null:
      out += "Null";
      return;
    case json::value_t::boolean:
      out += value.get<bool>() ? "Bool(true)" : "Bool(false)";
      return;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      out += "Number(" + api_core::json::compact(value) + ")";
      return;
    case json::value_t::string:
      out += "String(" + api_core::json::compact(value) + ")";
      return;
    case json::value_t::array: {
      out += "Array [";
      bool first = true;
      for (const json& element : value) {
        if (!first) out += ", ";
        first = false;
        notation(element, out);
      }
      out += "]";
      return;
    }
    default: {
      out += "Object {";
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += api_core::json::compact(json(key)) + ": ";
        notation(member, out);
      }
      out += "}";
      return;
    }
  }
}

bool contains_equal(const json& array, const json& value) {
  for (const json& element : array)
    if (api_core::json::strict_equal(element, value)) return true;
  return false;
}

}  // namespace

bool type_fits(std::string_view type, const json& value) {
  if (type.find('|') != std::string_view::npos) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t bar = type.find('|', start);
      std::string_view piece = type.substr(start, bar == std::string_view::npos ? bar : bar - start);
      if (api_core::text::is_valid_utf8(piece)) piece = api_core::text::trim_white_space(piece);
      if (piece.find('|') == std::string_view::npos && type_fits(piece, value)) return true;
      if (bar == std::string_view::npos) return false;
      start = bar + 1;
    }
  }
  if (type == "null") return value.is_null();
  if (type == "boolean") return value.is_boolean();
  if (type == "string") return value.is_string();
  if (type == "array") return value.is_array();
  if (type == "object") return value.is_object();
  if (type == "number") return value.is_number();
  if (type == "integer") return value.is_number_integer();
  return true;
}

json build_example(const json& schema, std::size_t depth, std::uint64_t& count) {
  ++count;
  if (depth > kMaxDepth || count > kMaxNodes) return nullptr;
  if (!schema.is_object() || schema.empty()) return json::object();
  if (auto e = schema.find("enum"); e != schema.end() && e->is_array() && !e->empty())
    return e->front();
  if (auto e = schema.find("example"); e != schema.end()) return *e;
  if (auto items = schema.find("items"); items != schema.end()) {
    json out = json::array();
    out.push_back(build_example(*items, depth + 1, count));
    out.push_back(build_example(*items, depth + 1, count));
    return out;
  }
  if (auto props = schema.find("properties"); props != schema.end() && props->is_object()) {
    json out = json::object();
    if (auto required = schema.find("required"); required != schema.end() && required->is_array()) {
      for (const json& name : *required) {
        if (!name.is_string()) continue;
        const std::string& key = name.get_ref<const std::string&>();
        if (auto p = props->find(key); p != props->end() && !out.contains(key))
          out[key] = build_example(*p, depth + 1, count);
      }
    }
    if (out.empty()) {
      for (const auto& [key, property] : props->items())
        out[key] = build_example(property, depth + 1, count);
    }
    return out;
  }
  if (auto type = schema.find("type"); type != schema.end() && type->is_string())
    return default_for(type->get_ref<const std::string&>());
  return default_for("object");
}

void validate(const json& schema, const json& value, const std::string& path,
              std::vector<SchemaError>& errors) {
  if (!schema.is_object() || schema.empty()) return;
  if (auto type = schema.find("type"); type != schema.end() && type->is_string()) {
    const std::string& name = type->get_ref<const std::string&>();
    if (!type_fits(name, value)) {
      errors.push_back({path, fmt::format("expected {}, got {}", name, kind_of(value))});
      return;
    }
  }
  if (auto e = schema.find("enum"); e != schema.end() && e->is_array() && !contains_equal(*e, value)) {
    std::string listed = "[";
    bool first = true;
    for (const json& element : *e) {
      if (!first) listed += ", ";
      first = false;
      notation(element, listed);
    }
    listed += "]";
    errors.push_back(
        {path, fmt::format("expected one of {}, got {}", listed, api_core::json::compact(value))});
  }
  if (value.is_object()) {
    if (auto required = schema.find("required"); required != schema.end() && required->is_array()) {
      for (const json& name : *required) {
        if (name.is_string() && !value.contains(name.get_ref<const std::string&>()))
          errors.push_back({fmt::format("{}.{}", path, name.get_ref<const std::string&>()),
                            "required and missing"});
      }
    }
    auto props = schema.find("properties");
    const bool has_props = props != schema.end() && props->is_object();
    if (has_props) {
      for (const auto& [key, property] : props->items()) {
        if (auto member = value.find(key); member != value.end())
          validate(property, *member, fmt::format("{}.{}", path, key), errors);
      }
    }
    if (auto extra = schema.find("additionalProperties");
        has_props && extra != schema.end() && extra->is_boolean() && !extra->get<bool>()) {
      for (const auto& [key, member] : value.items()) {
        if (!props->contains(key))
          errors.push_back({fmt::format("{}.{}", path, key),
                            "not declared and additional properties are not allowed"});
      }
    }
  }
  if (value.is_array()) {
    if (auto items = schema.find("items"); items != schema.end()) {
      for (std::size_t i = 0; i < value.size(); ++i)
        validate(*items, value[i], fmt::format("{}[{}]", path, i), errors);
    }
  }
}

}  // namespace api_mock::schema
