#include "document.hpp"

#include <fmt/core.h>

namespace api_format::detail {

std::expected<nlohmann::json, std::string> parse_document(std::string_view text) {
  bool too_deep = false;
  nlohmann::json::parser_callback_t guard = [&](int depth, nlohmann::json::parse_event_t,
                                                nlohmann::json&) {
    if (static_cast<std::size_t>(depth) > kMaxDocumentDepth) too_deep = true;
    // Nothing more is kept once the limit is passed, so memory does not grow with it.
    return !too_deep;
  };
  try {
    auto value = nlohmann::json::parse(text.begin(), text.end(), guard, true, false);
    if (too_deep)
      return std::unexpected(fmt::format("the document nests deeper than {} levels", kMaxDocumentDepth));
    return value;
  } catch (const nlohmann::json::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." without the tag;
    // a number too large for a double ("number overflow parsing '1e999'") ends up here too.
    std::string_view what = e.what();
    if (const auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
    return std::unexpected(std::string(what));
  }
}

const nlohmann::json* find(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

const std::string* find_string(const nlohmann::json& object, std::string_view name) {
  const auto* v = find(object, name);
  return v != nullptr && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

const nlohmann::json* find_array(const nlohmann::json& object, std::string_view name) {
  const auto* v = find(object, name);
  return v != nullptr && v->is_array() ? v : nullptr;
}

bool is_true(const nlohmann::json& object, std::string_view name) {
  const auto* v = find(object, name);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

std::string string_or_empty(const nlohmann::json& object, std::string_view name) {
  const auto* s = find_string(object, name);
  return s != nullptr ? *s : std::string();
}

std::string joined_parts(const nlohmann::json* value, char separator) {
  if (value == nullptr) return {};
  if (value->is_string()) return value->get<std::string>();
  std::string out;
  if (!value->is_array()) return out;
  bool first = true;
  for (const auto& entry : *value) {
    if (!entry.is_string()) continue;
    if (!first) out += separator;
    first = false;
    out += entry.get<std::string>();
  }
  return out;
}

}  // namespace api_format::detail
