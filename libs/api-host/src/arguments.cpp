#include "api_host/arguments.hpp"

#include <cstdint>
#include <string>

#include <simdjson.h>
#include <nlohmann/json.hpp>

namespace api_host {

namespace {

// Nearly every call's arguments are far smaller and keep the plain parse; the faster reader is
// for an import's or a body's megabytes.
constexpr std::size_t kFastFrom = 64 * 1024;

// Whether `text` may hold the integer "-0", which nlohmann keeps as a signed integer where the
// faster reader gives the same 0 as for "0". A match inside a string only costs the plain parse.
bool may_hold_negative_zero(std::string_view text) {
  for (std::size_t at = text.find('-'); at != std::string_view::npos; at = text.find('-', at + 1)) {
    if (at + 1 >= text.size() || text[at + 1] != '0') continue;
    const char next = at + 2 < text.size() ? text[at + 2] : ' ';
    if (next != '.' && next != 'e' && next != 'E') return true;
  }
  return false;
}

// The element as nlohmann builds it: a later duplicate key wins, an integer that is not negative
// is unsigned. `saw_zero` is set on a zero integer, which may have been "-0".
void build(simdjson::dom::element element, nlohmann::json& out, bool& saw_zero) {
  using Type = simdjson::dom::element_type;
  switch (element.type()) {
    case Type::OBJECT: {
      out = nlohmann::json::object();
      for (simdjson::dom::key_value_pair field : simdjson::dom::object(element)) {
        build(field.value, out[std::string(field.key)], saw_zero);
      }
      return;
    }
    case Type::ARRAY: {
      out = nlohmann::json::array();
      for (simdjson::dom::element item : simdjson::dom::array(element)) {
        out.push_back(nullptr);
        build(item, out.back(), saw_zero);
      }
      return;
    }
    case Type::STRING:
      out = std::string(std::string_view(element));
      return;
    case Type::INT64: {
      const std::int64_t n = std::int64_t(element);
      if (n == 0) saw_zero = true;
      if (n >= 0)
        out = static_cast<std::uint64_t>(n);
      else
        out = n;
      return;
    }
    case Type::UINT64:
      out = std::uint64_t(element);
      return;
    case Type::DOUBLE:
      out = double(element);
      return;
    case Type::BOOL:
      out = bool(element);
      return;
    case Type::NULL_VALUE:
      out = nullptr;
      return;
  }
}

}  // namespace

nlohmann::json read_arguments(std::string_view text) {
  if (text.size() >= kFastFrom) {
    // Whatever the faster reader refuses (a byte-order mark, an integer past 64 bits, nesting
    // past its depth, as well as text that is not JSON) is left to the plain parse, so the
    // refusals are nlohmann's own.
    simdjson::dom::parser parser;
    const simdjson::padded_string padded(text);
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) == simdjson::SUCCESS) {
      nlohmann::json value;
      bool saw_zero = false;
      build(root, value, saw_zero);
      if (!saw_zero || !may_hold_negative_zero(text)) return value;
    }
  }
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace api_host
