/*
 * Works from a JSON schema in two directions: build_example makes a sample value the schema
 * describes, and validate collects the places where a given value departs from it. Both follow
 * "$ref" through referenced, which needs the whole definition as root, and both stop after a fixed
 * number of hops. The builder recurses over the schema, which may refer to itself, so it carries a
 * depth and a shared node count. The validator recurses over the value and appends to one error
 * list, extending the path text as it descends.
 */
#include "api_mock/schema.hpp"

#include <cmath>
#include <optional>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "api_core/json/document.hpp"
#include "api_core/text.hpp"
#include "api_openapi/parse.hpp"

namespace api_mock::schema {

namespace {

using nlohmann::json;

// An unknown type name gets an empty object, the same as "object".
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
      // The JSON parser stores whole numbers that are not negative as unsigned, so 5 arrives here
      // as well. Values from 2^63 up do not fit a signed 64-bit integer and are called "number".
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

bool contains_equal(const json& array, const json& value) {
  for (const json& element : array)
    if (api_core::json::strict_equal(element, value)) return true;
  return false;
}

}  // namespace

// Accepts a single type name or several joined by "|", such as "string | null", where one fitting
// piece is enough. A name not listed below accepts any value, so an unfamiliar type never causes
// an error.
bool type_fits(std::string_view type, const json& value) {
  if (type.find('|') != std::string_view::npos) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t bar = type.find('|', start);
      // Without a further bar the length is npos, which takes the rest of the text as the last
      // piece.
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
  // This asks how the number is stored, not what it is worth: 1 passes, while 1.0 is parsed as
  // floating point and does not.
  if (type == "integer") return value.is_number_integer();
  return true;
}

namespace {

// The schema a "$ref" names in the definition; none when it does not resolve or there is no
// definition to resolve it in.
const json* referenced(const json& schema, const json* root) {
  // On a value that is not an object find gives end(), so any JSON value may be passed in.
  const auto ref = schema.find("$ref");
  if (ref == schema.end() || !ref->is_string() || root == nullptr) return nullptr;
  return api_openapi::parse::resolve_pointer(*root, ref->get_ref<const std::string&>());
}

// The type a value is built as: the schema's "type", or of a list of types the first that is
// not "null" ("null" alone when that is all).
std::optional<std::string> type_of(const json& schema) {
  const auto type = schema.find("type");
  if (type == schema.end()) return std::nullopt;
  if (type->is_string()) return type->get<std::string>();
  if (!type->is_array()) return std::nullopt;
  // Holds "null" only as a fallback: ["null", "integer"] gives "integer", ["null"] gives "null"
  // and an empty list gives none.
  std::optional<std::string> out;
  for (const json& t : *type) {
    if (!t.is_string()) continue;
    if (t != "null") return t.get<std::string>();
    out = "null";
  }
  return out;
}

// Values pass through double, so whole numbers beyond 2^53 may be rounded.
std::optional<double> number_member(const json& schema, const char* name) {
  const auto it = schema.find(name);
  if (it == schema.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// 0, or the value nearest to it that the bounds allow. "exclusiveMinimum" is a flag beside
// "minimum" in older definitions and a bound of its own in newer ones; both are read.
json bounded_number(const json& schema, bool integer) {
  std::optional<double> low = number_member(schema, "minimum");
  std::optional<double> high = number_member(schema, "maximum");
  bool low_open = false;
  bool high_open = false;
  if (const auto e = schema.find("exclusiveMinimum"); e != schema.end()) {
    if (e->is_boolean()) {
      // The flag form only changes how an existing minimum is read; without a minimum it has no
      // effect.
      low_open = e->get<bool>();
    } else if (e->is_number() && (!low || e->get<double>() >= *low)) {
      // The tighter bound wins, and on a tie the exclusive one: minimum 3 with exclusiveMinimum 3
      // leaves 3 itself out.
      low = e->get<double>();
      low_open = true;
    }
  }
  if (const auto e = schema.find("exclusiveMaximum"); e != schema.end()) {
    if (e->is_boolean()) {
      high_open = e->get<bool>();
    } else if (e->is_number() && (!high || e->get<double>() <= *high)) {
      high = e->get<double>();
      high_open = true;
    }
  }
  // A missing bound allows everything on its side.
  const auto fits = [&](double v) {
    return (!low || (low_open ? v > *low : v >= *low)) && (!high || (high_open ? v < *high : v <= *high));
  };
  double value = 0;
  if (!fits(value)) {
    // The low end is used when there is one, unless the two bounds meet or cross and the upper one
    // is exclusive. With 5 to 10 the result is 5.
    if (low && (!high || *low < *high || !high_open)) {
      if (integer) {
        // floor plus 1 steps past an exclusive bound even when it is whole: both 2 and 2.5 give 3.
        // An inclusive 2.5 is rounded up to 3.
        value = low_open ? std::floor(*low) + 1 : std::ceil(*low);
      } else {
        // An exclusive low bound takes the midpoint, which stays inside however narrow the range
        // is: above 1 and up to 2 gives 1.5. Without an upper bound, 1 is added.
        value = !low_open ? *low : high ? (*low + *high) / 2 : *low + 1;
      }
    } else if (high) {
      if (integer) {
        // The mirror of the low side: below -1 gives -2, and at most -1.5 gives -2 as well.
        value = high_open ? std::ceil(*high) - 1 : std::floor(*high);
      } else {
        value = high_open ? *high - 1 : *high;
      }
    }
  }
  // Converting a double outside the range of int64 is undefined behaviour, so only values well
  // within it are cast; larger ones stay floating point. The cast also makes an integer print as 0
  // and not 0.0.
  if (integer && value >= -9.0e18 && value <= 9.0e18) return static_cast<std::int64_t>(value);
  return value;
}

// A count the schema gives ("minLength", "maxItems"): a whole number not below 0.
std::optional<std::uint64_t> count_member(const json& schema, const char* name) {
  // The signed reading catches negative counts. A count of 2^63 or more turns negative in it and
  // is ignored too.
  const auto it = schema.find(name);
  if (it == schema.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0) return std::nullopt;
  return it->get<std::uint64_t>();
}

// minLength is applied first and maxLength last, so the maximum wins when they conflict. A
// minLength of 8 gives "stringss" and a maxLength of 3 gives "str".
json bounded_string(const json& schema) {
  std::string out = "string";
  if (const auto n = count_member(schema, "minLength")) {
    // The cap keeps a huge minLength from producing a huge text; the sample is then shorter than
    // the schema asks.
    const auto want = std::min<std::uint64_t>(*n, 4096);
    if (out.size() < want) out.append(want - out.size(), 's');
  }
  if (const auto n = count_member(schema, "maxLength"); n && out.size() > *n) out.resize(*n);
  return out;
}

// Past the last level a value that needs no further levels is still given: a number, text or
// truth value the schema allows; anything else is null.
json past_the_last_level(const json& schema, const json* root) {
  const json* at = &schema;
  for (std::size_t hops = 0; at->is_object(); ++hops) {
    const json* target = referenced(*at, root);
    // At the hop limit the loop leaves a schema that is still a reference, and whatever "enum" or
    // "type" stands beside it is read below.
    if (target == nullptr || hops == api_openapi::parse::MAX_REF_HOPS) break;
    at = target;
  }
  if (!at->is_object()) return nullptr;
  if (auto e = at->find("enum"); e != at->end() && e->is_array() && !e->empty()) return e->front();
  const auto type = type_of(*at);
  if (!type) return nullptr;
  if (*type == "integer" || *type == "number") return bounded_number(*at, *type == "integer");
  if (*type == "string") return bounded_string(*at);
  if (*type == "boolean") return false;
  return nullptr;
}

}  // namespace

// The order of the tests is the order of preference: reference, enum, example, allOf, the first
// alternative, items, properties and last the bare type. The count is shared by the whole
// recursion, so it limits the total size of a wide schema while the depth limits a deep one. Once
// the count is used up, the remaining calls return null.
json build_example(const json& schema, std::size_t depth, std::uint64_t& count, const json* root) {
  ++count;
  if (count > kMaxNodes) return nullptr;
  if (depth > kMaxDepth) return past_the_last_level(schema, root);
  if (!schema.is_object() || schema.empty()) return json::object();
  // A reference adds no level of its own; a chain that never reaches a schema ends after as
  // many hops as the reader follows.
  const json* at = &schema;
  for (std::size_t hops = 0; const json* target = referenced(*at, root); ++hops) {
    // References that lead in a circle end here with null.
    if (hops == api_openapi::parse::MAX_REF_HOPS) return nullptr;
    at = target;
  }
  // The loop ended because this target is not a resolvable reference, so the call cannot come back
  // to this line for the same chain. It keeps the depth but adds one to the count.
  if (at != &schema) return build_example(*at, depth, count, root);
  if (auto e = schema.find("enum"); e != schema.end() && e->is_array() && !e->empty())
    return e->front();
  if (auto e = schema.find("example"); e != schema.end()) return *e;
  if (auto all = schema.find("allOf"); all != schema.end() && all->is_array() && !all->empty()) {
    // The parts of an object are laid together; a part that is no object stands alone.
    json out = nullptr;
    for (const json& part : *all) {
      json value = build_example(part, depth + 1, count, root);
      // Null results are passed over, so the first part that yields something sets the kind of the
      // whole.
      if (out.is_null()) {
        out = std::move(value);
      } else if (out.is_object() && value.is_object()) {
        // The earlier part wins for a shared key: {"id":0} followed by {"id":"string","n":0} gives
        // {"id":0,"n":0}.
        for (auto& [key, member] : value.items())
          if (!out.contains(key)) out[key] = std::move(member);
      }
    }
    return out;
  }
  // Only the first alternative is built, and "oneOf" is looked at before "anyOf".
  for (const char* choice : {"oneOf", "anyOf"}) {
    if (auto alternatives = schema.find(choice); alternatives != schema.end() && alternatives->is_array() &&
                                                 !alternatives->empty())
      return build_example(alternatives->front(), depth + 1, count, root);
  }
  const std::optional<std::string> type = type_of(schema);
  // At the last level only what the schema requires is built, so a recursive schema ends in an
  // empty list or an object without its optional members instead of nulls.
  const bool last = depth >= kMaxDepth;
  // "items" alone is enough to make an array, whatever the type says.
  if (auto items = schema.find("items"); items != schema.end()) {
    std::uint64_t length = last ? 0 : 2;
    // minItems raises the length to at most 64, then maxItems lowers it and so has the last word.
    // Above the last level, minItems 3 gives 3 elements, minItems 100 gives 64 and maxItems 1
    // gives 1.
    if (const auto n = count_member(schema, "minItems")) length = std::max<std::uint64_t>(length, std::min<std::uint64_t>(*n, 64));
    if (const auto n = count_member(schema, "maxItems")) length = std::min<std::uint64_t>(length, *n);
    json out = json::array();
    for (std::uint64_t i = 0; i < length; ++i) out.push_back(build_example(*items, depth + 1, count, root));
    return out;
  }
  if (auto props = schema.find("properties"); props != schema.end() && props->is_object()) {
    json out = json::object();
    // When any required member is built, the optional ones are left out: with "name" required and
    // "age" optional only "name" appears. If none was built, all properties are, except at the
    // last level, where the object stays empty.
    if (auto required = schema.find("required"); required != schema.end() && required->is_array()) {
      for (const json& name : *required) {
        if (!name.is_string()) continue;
        const std::string& key = name.get_ref<const std::string&>();
        // A required name without a property schema is skipped, and a repeated name is built once
        // so it does not use up the count.
        if (auto p = props->find(key); p != props->end() && !out.contains(key))
          out[key] = build_example(*p, depth + 1, count, root);
      }
    }
    if (out.empty() && !last) {
      for (const auto& [key, property] : props->items())
        out[key] = build_example(property, depth + 1, count, root);
    }
    return out;
  }
  if (type) {
    if (*type == "integer" || *type == "number") return bounded_number(schema, *type == "integer");
    if (*type == "string") return bounded_string(schema);
    if (*type == "null") return nullptr;
    return default_for(*type);
  }
  return default_for("object");
}

namespace {

// A bound as the schema writes it (1 stays 1, not 1.0).
std::string bound_text(const json& schema, const char* name) { return api_core::json::compact(schema.at(name)); }

// The bounds a number must keep, each broken one named as the schema states it.
void check_bounds(const json& schema, const json& value, const std::string& path, std::vector<SchemaError>& errors) {
  // Bounds say nothing about other kinds of value; those are left to the type check.
  if (!value.is_number()) return;
  const double v = value.get<double>();
  // Reads the older flag form, where exclusiveMinimum is true or false and changes the meaning of
  // "minimum". With minimum 1 and the flag set, the value 1 is reported as "expected more than 1,
  // got 1".
  const auto flag = [&](const char* name) {
    const auto it = schema.find(name);
    return it != schema.end() && it->is_boolean() && it->get<bool>();
  };
  const std::string got = api_core::json::compact(value);
  if (const auto low = number_member(schema, "minimum")) {
    if (flag("exclusiveMinimum") ? v <= *low : v < *low)
      errors.push_back({path, fmt::format("expected {} {}, got {}", flag("exclusiveMinimum") ? "more than" : "at least",
                                          bound_text(schema, "minimum"), got)});
  }
  if (const auto high = number_member(schema, "maximum")) {
    if (flag("exclusiveMaximum") ? v >= *high : v > *high)
      errors.push_back({path, fmt::format("expected {} {}, got {}", flag("exclusiveMaximum") ? "less than" : "at most",
                                          bound_text(schema, "maximum"), got)});
  }
  // The newer numeric form is a separate bound. number_member gives none for a boolean, so the
  // flag form is not checked a second time here, but a value can break both "minimum" and this
  // bound and get two errors.
  if (const auto low = number_member(schema, "exclusiveMinimum"); low && v <= *low)
    errors.push_back({path, fmt::format("expected more than {}, got {}", bound_text(schema, "exclusiveMinimum"), got)});
  if (const auto high = number_member(schema, "exclusiveMaximum"); high && v >= *high)
    errors.push_back({path, fmt::format("expected less than {}, got {}", bound_text(schema, "exclusiveMaximum"), got)});
}

// The value is finite, so descending into it always ends; only a chain of references that never
// reaches a schema could run on, and it ends after as many hops as the reader follows.
void validate_at(const json& given, const json& value, const std::string& path, std::vector<SchemaError>& errors,
                 const json* root) {
  const json* at = &given;
  for (std::size_t hops = 0; const json* target = at->is_object() ? referenced(*at, root) : nullptr; ++hops) {
    // A chain that is still a reference at the hop limit is dropped without an error.
    if (hops == api_openapi::parse::MAX_REF_HOPS) return;
    at = target;
  }
  const json& schema = *at;
  // An empty schema, or a plain true or false in its place, accepts any value.
  if (!schema.is_object() || schema.empty()) return;
  if (auto type = schema.find("type"); type != schema.end() && type->is_string()) {
    const std::string& name = type->get_ref<const std::string&>();
    if (!type_fits(name, value)) {
      errors.push_back({path, fmt::format("expected {}, got {}", name, kind_of(value))});
      // With the wrong type the remaining checks would only add errors that follow from this one.
      return;
    }
  }
  // A mismatch here does not end the check, so bounds and members are still reported. An empty
  // list admits no value and gets its own wording.
  if (auto e = schema.find("enum"); e != schema.end() && e->is_array() && !contains_equal(*e, value)) {
    std::string listed;
    for (const json& element : *e) {
      if (!listed.empty()) listed += ", ";
      listed += api_core::json::compact(element);
    }
    errors.push_back({path, e->empty() ? fmt::format("expected no value at all, got {}", api_core::json::compact(value))
                                       : fmt::format("expected one of {}, got {}", listed, api_core::json::compact(value))});
  }
  check_bounds(schema, value, path, errors);
  if (value.is_object()) {
    if (auto required = schema.find("required"); required != schema.end() && required->is_array()) {
      for (const json& name : *required) {
        // The path names the absent member, such as "$.name". These errors come before those of
        // members that are present.
        if (name.is_string() && !value.contains(name.get_ref<const std::string&>()))
          errors.push_back({fmt::format("{}.{}", path, name.get_ref<const std::string&>()),
                            "required and missing"});
      }
    }
    auto props = schema.find("properties");
    const bool has_props = props != schema.end() && props->is_object();
    if (has_props) {
      for (const auto& [key, property] : props->items()) {
        // Members the value lacks are skipped, since absence is an error only for required names.
        if (auto member = value.find(key); member != value.end())
          validate_at(property, *member, fmt::format("{}.{}", path, key), errors, root);
      }
    }
    // has_props has to be tested first: without it props may be end(), which must not be
    // dereferenced in the loop below.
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
      // Elements are addressed by index from 0, as in "$.tags[0]".
      for (std::size_t i = 0; i < value.size(); ++i)
        validate_at(*items, value[i], fmt::format("{}[{}]", path, i), errors, root);
    }
  }
}

}  // namespace

// Errors are appended and the list is never cleared, so the caller should start with an empty one
// to read "no errors" as valid. Without a root, references stay unresolved.
void validate(const json& schema, const json& value, const std::string& path, std::vector<SchemaError>& errors,
              const json* root) {
  validate_at(schema, value, path, errors, root);
}

}  // namespace api_mock::schema
