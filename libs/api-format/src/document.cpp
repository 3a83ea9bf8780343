#include "document.hpp"

#include <fmt/core.h>

namespace api_format::detail {

namespace {

// Builds the value as the plain reader does and stops at the first level past the limit. The
// library's filtering reader (a parse callback) would do the same, but it looks for the values it
// dropped by walking every array it closes, which makes a long array quadratic.
class DepthLimitedBuilder {
 public:
  explicit DepthLimitedBuilder(nlohmann::json& result) : dom_(result) {}
  bool too_deep() const { return too_deep_; }

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(nlohmann::json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(nlohmann::json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(nlohmann::json::number_float_t v, const std::string& s) { return dom_.number_float(v, s); }
  bool string(std::string& v) { return dom_.string(v); }
  bool binary(nlohmann::json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  bool key(std::string& v) { return dom_.key(v); }
  bool end_object() { --depth_; return dom_.end_object(); }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() { --depth_; return dom_.end_array(); }
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::json::exception& e) {
    return dom_.parse_error(position, token, e);
  }

 private:
  bool enter() {
    // Nothing more is kept once the limit is passed, so memory does not grow with it.
    if (++depth_ > kMaxDocumentDepth) too_deep_ = true;
    return !too_deep_;
  }

  nlohmann::detail::json_sax_dom_parser<nlohmann::json> dom_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace

std::expected<nlohmann::json, std::string> parse_document(std::string_view text) {
  try {
    nlohmann::json value;
    DepthLimitedBuilder builder(value);
    nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                              true, false);
    if (builder.too_deep())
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
