/*
 * Turns the text of an API description into a Document. The text first becomes a JSON value, tried
 * as JSON and then as YAML, and that value is walked to fill in servers, operations, parameters,
 * bodies and responses. The spec version is settled before the walk because the readers branch on
 * it, yet Swagger 2 and OpenAPI 3 layouts end in the same model. References are looked up from the
 * root, which is why it is handed down to the readers. Mistyped optional parts are left empty or
 * noted as warnings; unreadable text, a top level that is no object or a missing required paths
 * object fails the parse.
 */
#include "api_openapi/parse.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_core/detail/stable_sort.hpp"
#include "api_core/json/document.hpp"
#include "api_core/json/error.hpp"
#include "api_core/json/readers.hpp"
#include "api_core/text.hpp"
#include "api_format/yaml.hpp"

namespace api_openapi::parse {

using nlohmann::json;
using namespace api_openapi::model;

namespace {

// The methods that make an operation, lower case only, in the order a path item's keys sort.
constexpr std::array<std::string_view, 8> kOperationMethods = {
    "delete", "get", "head", "options", "patch", "post", "put", "trace"};

// Case matters: "GET" is not a method here. Other path item keys, such as "parameters" or
// "summary", are filtered out by this test.
bool is_operation_method(std::string_view key) {
  return std::find(kOperationMethods.begin(), kOperationMethods.end(), key) !=
         kOperationMethods.end();
}

// The first character that is not Unicode white space, decoding UTF-8 as it goes; 0 when none.
char32_t first_non_blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    char32_t c = b;
    std::size_t len = 1;
    // The lead byte tells the length and keeps its low bits, and each later byte adds six more.
    // For E3 80 80 the value goes 0x3, 0xC0, 0x3000.
    if (b >= 0xF0 && b < 0xF8) {
      c = b & 0x07, len = 4;
    } else if (b >= 0xE0) {
      c = b & 0x0F, len = 3;
    } else if (b >= 0xC0) {
      c = b & 0x1F, len = 2;
    }
    // A sequence cut off by the end of the text counts as non-blank, so the loop below never reads
    // past the end.
    if (i + len > text.size()) return c;
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (!api_core::text::is_white_space(c)) return c;
    i += len;
  }
  return 0;
}

// Gives null both for a missing name and for a value that is no object, so callers can chain
// lookups without checking types first. The pointer is into the object and lives only as long as
// it does.
const json* member(const json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const json& object, std::string_view name) {
  const json* v = member(object, name);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

const std::string* ref_text(const json& value) {
  const json* r = member(value, "$ref");
  return r != nullptr && r->is_string() ? &r->get_ref<const std::string&>() : nullptr;
}

// A string is given as it is, without JSON quotes; other values become compact JSON text.
std::string example_text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  return api_core::json::compact(value);
}

// Copies the schema into a shared value of its own. Only a reference at its top is followed, so
// any nested inside it stay as written. No schema gives null.
JsonPtr schema_of(const json& root, const json* schema) {
  if (schema == nullptr) return nullptr;
  return std::make_shared<const json>(follow(root, *schema));
}

std::vector<MediaContent> read_content(const json& root, const json& holder) {
  std::vector<MediaContent> out;
  const json* content = member(holder, "content");
  if (content == nullptr || !content->is_object()) return out;
  for (const auto& [type, entry] : content->items()) {
    MediaContent media{.content_type = type, .example = std::nullopt, .schema = nullptr};
    if (const json* ex = member(entry, "example")) media.example = example_text(*ex);
    if (const json* named = member(entry, "examples"); named != nullptr && named->is_object()) {
      for (const auto& [name, item] : named->items()) {
        // A named example may itself be a reference, so it is followed before its value is read.
        const json* value = member(follow(root, item), "value");
        // The first named example with a value fills in for a missing "example"; the rest are only
        // counted. Three usable names and no "example" give one example and two others, while with
        // an "example" all three are counted.
        if (!media.example && value != nullptr) {
          media.example = example_text(*value);
        } else {
          ++media.other_examples;
        }
      }
    }
    media.schema = schema_of(root, member(entry, "schema"));
    out.push_back(std::move(media));
  }
  return out;
}

// Anything not listed gives nothing, and the parameter is then dropped. Swagger 2's "body" is
// among these because read_swagger_body turns it into a request body.
std::optional<ParameterLocation> location_of(std::string_view in, SpecVersion spec) {
  if (in == "path") return ParameterLocation::Path;
  if (in == "query") return ParameterLocation::Query;
  if (in == "header") return ParameterLocation::Header;
  if (in == "cookie" && spec != SpecVersion::Swagger2) return ParameterLocation::Cookie;
  return std::nullopt;
}

std::optional<std::string> type_name(const json& holder) {
  const json* type = member(holder, "type");
  if (type == nullptr) return std::nullopt;
  if (type->is_string()) return type->get<std::string>();
  // A type list gives its first entry other than "null", so ["null", "string"] reads as "string".
  if (type->is_array()) {
    for (const auto& t : *type) {
      if (t.is_string() && t.get_ref<const std::string&>() != "null") return t.get<std::string>();
    }
  }
  return std::nullopt;
}

// Gives nothing when the name or a known location is missing, and the caller skips the entry. The
// reference is recorded as written on the entry, even if following it takes several hops.
std::optional<Parameter> read_parameter(const json& root, const json& entry, SpecVersion spec) {
  Parameter p;
  if (const std::string* r = ref_text(entry)) p.reference = *r;
  const json& target = follow(root, entry);
  const auto name = string_member(target, "name");
  const auto in = string_member(target, "in");
  if (!name || !in) return std::nullopt;
  const auto location = location_of(*in, spec);
  if (!location) return std::nullopt;
  p.name = *name;
  p.location = *location;
  const json* required = member(target, "required");
  // Without a boolean "required", a path parameter counts as required and the others as optional.
  // An explicit value wins, even for a path parameter.
  p.required = required != nullptr && required->is_boolean() ? required->get<bool>()
                                                              : *location == ParameterLocation::Path;
  // OpenAPI 3.1 lets a description sit beside "$ref" and override the target's, so the entry is
  // asked before the target.
  if (spec == SpecVersion::OpenApi31) {
    p.description = string_member(entry, "description");
    if (!p.description) p.description = string_member(target, "description");
  } else {
    p.description = string_member(target, "description");
  }
  if (const json* schema = member(target, "schema")) {
    // A schema that is itself a reference names no type here; its chain is not followed.
    if (ref_text(*schema) == nullptr) p.schema_type = type_name(*schema);
  } else {
    p.schema_type = type_name(target);
  }
  return p;
}

// Remembers which level a parameter came from, which merge_parameters needs once both levels share
// one list.
struct Levelled {
  Parameter parameter;
  bool operation_level = false;
};

void read_parameter_list(const json& root, const json* list, SpecVersion spec, bool operation_level,
                         std::vector<Levelled>& out) {
  if (list == nullptr || !list->is_array()) return;
  for (const auto& entry : *list) {
    if (auto p = read_parameter(root, entry, spec)) out.push_back({std::move(*p), operation_level});
  }
}

// Leaves one parameter per name and location, ordered by name and then by the location's text, so
// a header precedes a query parameter of the same name.
std::vector<Parameter> merge_parameters(std::vector<Levelled> all) {
  // The sort brings duplicates together and must be stable: the choice below relies on entries of
  // one level keeping their document order.
  api_core::detail::stable_sort(all, [](const Levelled& a, const Levelled& b) {
    if (a.parameter.name != b.parameter.name) return a.parameter.name < b.parameter.name;
    return to_string(a.parameter.location) < to_string(b.parameter.location);
  });
  std::vector<Parameter> out;
  for (std::size_t i = 0; i < all.size();) {
    std::size_t j = i;
    std::size_t chosen = i;
    bool have_operation = false;
    while (j < all.size() && all[j].parameter.name == all[i].parameter.name &&
           all[j].parameter.location == all[i].parameter.location) {
      // An operation-level entry replaces the path level; of one level the first stays.
      if (all[j].operation_level && !have_operation) chosen = j, have_operation = true;
      ++j;
    }
    // Moved only after the inner loop, which still compares against all[i], possibly the very
    // entry chosen.
    out.push_back(std::move(all[chosen].parameter));
    i = j;
  }
  return out;
}

std::optional<RequestBody> read_swagger_body(const json& root, const json& op) {
  const json* params = member(op, "parameters");
  if (params == nullptr || !params->is_array()) return std::nullopt;
  for (const auto& entry : *params) {
    const auto in = string_member(entry, "in");
    // The first body parameter found settles the result; later ones are not read.
    if (!in || *in != "body") continue;
    const json& body = follow(root, entry);
    RequestBody out;
    const json* required = member(body, "required");
    out.required = required != nullptr && required->is_boolean() && required->get<bool>();
    const json* consumes = member(op, "consumes");
    // The operation's own list replaces the root's rather than adding to it, so an empty list on
    // the operation leaves the body with no content.
    if (consumes == nullptr) consumes = member(root, "consumes");
    // JSON is what a document that names no media type consumes (the format's default), so its
    // body parameter is a JSON body rather than none.
    static const json kDefaultConsumes = json::array({"application/json"});
    if (consumes == nullptr) consumes = &kDefaultConsumes;
    if (consumes->is_array()) {
      const json* schema = member(body, "schema");
      // Each media type gets its own entry with the same schema and example, since Swagger 2
      // describes the body once for all of them.
      for (const auto& type : *consumes) {
        if (!type.is_string()) continue;
        MediaContent media{.content_type = type.get<std::string>(), .example = std::nullopt,
                           .schema = schema_of(root, schema)};
        if (schema != nullptr) {
          if (const json* ex = member(*schema, "example")) media.example = example_text(*ex);
        }
        out.content.push_back(std::move(media));
      }
    }
    return out;
  }
  return std::nullopt;
}

std::vector<OperationResponse> read_responses(const json& root, const json& op, SpecVersion spec) {
  std::vector<OperationResponse> out;
  const json* responses = member(op, "responses");
  if (responses == nullptr || !responses->is_object()) return out;
  for (const auto& [status, value] : responses->items()) {
    OperationResponse response{.status = status, .description = std::nullopt, .content = {}};
    const json& target = follow(root, value);
    // A response that is no object is still listed, with its status alone.
    if (target.is_object()) {
      response.description = string_member(target, "description");
      if (spec != SpecVersion::Swagger2) {
        // OpenAPI 3 keeps schemas under each media type. Swagger 2 has one schema per response, so
        // below it is repeated for each produced type, and a response without a schema gets no
        // content.
        response.content = read_content(root, target);
      } else if (const json* schema = member(target, "schema")) {
        const json* produces = member(op, "produces");
        // As with "consumes", the operation's list takes the place of the root's; when neither
        // exists, the type is taken to be JSON.
        if (produces == nullptr) produces = member(root, "produces");
        if (produces == nullptr) {
          response.content.push_back({.content_type = "application/json", .example = std::nullopt,
                                      .schema = schema_of(root, schema)});
        } else if (produces->is_array()) {
          for (const auto& type : *produces) {
            if (!type.is_string()) continue;
            response.content.push_back({.content_type = type.get<std::string>(),
                                        .example = std::nullopt,
                                        .schema = schema_of(root, schema)});
          }
        }
      }
    }
    out.push_back(std::move(response));
  }
  return out;
}

// Reads path-level parameters first and the operation's own second, then merges them. A value that
// is no object still yields an operation with its method, path and path-level parameters.
Operation read_operation(const json& root, SpecVersion spec, const std::string& path,
                         const std::string& method, const json& value) {
  Operation op;
  op.method = method;
  op.path = path;
  std::vector<Levelled> parameters;
  // The path level as written in the root, so a path item reached through "$ref" adds none.
  const json* paths = member(root, "paths");
  const json* item = paths != nullptr ? member(*paths, path) : nullptr;
  read_parameter_list(root, item != nullptr ? member(*item, "parameters") : nullptr, spec, false,
                      parameters);
  const json& target = follow(root, value);
  if (target.is_object()) {
    op.operation_id = string_member(target, "operationId");
    op.summary = string_member(target, "summary");
    op.description = string_member(target, "description");
    if (const json* tags = member(target, "tags"); tags != nullptr && tags->is_array()) {
      for (const auto& tag : *tags) {
        if (tag.is_string()) op.tags.push_back(tag.get<std::string>());
      }
    }
    const json* deprecated = member(target, "deprecated");
    op.deprecated = deprecated != nullptr && deprecated->is_boolean() && deprecated->get<bool>();
    read_parameter_list(root, member(target, "parameters"), spec, true, parameters);
    if (spec == SpecVersion::Swagger2) {
      op.request_body = read_swagger_body(root, target);
    } else if (const json* body = member(target, "requestBody")) {
      RequestBody rb;
      const json& end = follow(root, *body);
      if (end.is_object()) {
        const json* required = member(end, "required");
        rb.required = required != nullptr && required->is_boolean() && required->get<bool>();
        rb.content = read_content(root, end);
      }
      // Set whenever "requestBody" is present, so one that leads to no object becomes an empty,
      // optional body rather than none.
      op.request_body = std::move(rb);
    }
    op.responses = read_responses(root, target, spec);
  }
  op.parameters = merge_parameters(std::move(parameters));
  return op;
}

// Tells whether a followed reference really ended at a path item. A remaining "$ref" means the
// chain broke or ran out of hops, and an object with neither parameters nor a method is something
// else.
bool looks_like_path_item(const json& value) {
  if (!value.is_object() || value.empty() || value.contains("$ref")) return false;
  if (value.contains("parameters")) return true;
  return std::any_of(kOperationMethods.begin(), kOperationMethods.end(),
                     [&](std::string_view m) { return value.contains(m); });
}

}  // namespace

// JSON is tried first, and YAML only if that fails.
std::expected<json, ParseError> parse_text(std::string_view text) {
  auto parsed = api_core::json::parse_value(text);
  if (parsed) return std::move(*parsed);
  const char32_t first = first_non_blank(text);
  // Text opening with a brace or bracket was surely meant as JSON, so its JSON error is reported
  // instead of a less helpful YAML one. A YAML flow mapping that is not valid JSON is therefore
  // refused.
  if (first == U'{' || first == U'[') {
    const auto& error = parsed.error();
    if (error.text() == api_core::json::syntax_text(api_core::json::Syntax::recursion_limit_exceeded)) {
      return std::unexpected(ParseError(fmt::format(
          "the file is not valid JSON: its objects and arrays nest more than {} levels deep (at line {}, column {})",
          api_core::json::kMaxTextDepth, error.line(), error.column())));
    }
    return std::unexpected(ParseError(fmt::format("the file is not valid JSON: {}", error.message())));
  }
  auto yaml = api_format::yaml::to_json(text);
  if (!yaml) {
    return std::unexpected(ParseError(fmt::format("the file is not valid JSON or YAML: {}", yaml.error())));
  }
  return std::move(*yaml);
}

// Only references within the document, starting with "#", are resolved; others give null, as does
// a step that leads nowhere. A bare "#" is the root itself. The result points into root.
const json* resolve_pointer(const json& root, std::string_view reference) {
  if (reference.empty() || reference.front() != '#') return nullptr;
  std::string_view rest = reference.substr(1);
  const json* cur = &root;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    std::string_view raw_piece = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    // The slash after "#" leaves an empty first piece, which is stepped over here: "#/info" splits
    // into "" and "info".
    if (raw_piece.empty()) continue;
    std::string piece;
    // One pass, so that "~01" reads as "~1" and never as "/".
    for (std::size_t i = 0; i < raw_piece.size(); ++i) {
      if (raw_piece[i] == '~' && i + 1 < raw_piece.size() &&
          (raw_piece[i + 1] == '1' || raw_piece[i + 1] == '0')) {
        piece.push_back(raw_piece[i + 1] == '1' ? '/' : '~');
        ++i;
      } else {
        piece.push_back(raw_piece[i]);
      }
    }
    if (cur->is_object()) {
      const auto it = cur->find(piece);
      if (it == cur->end()) return nullptr;
      cur = &*it;
    } else if (cur->is_array()) {
      std::string_view digits = piece;
      // A leading plus is accepted, so "+1" reads as 1, but a plus alone has no digits and fails.
      if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
      if (digits.empty()) return nullptr;
      std::size_t index = 0;
      for (const char c : digits) {
        if (c < '0' || c > '9') return nullptr;
        // Checked before each multiplication: with three elements, "123" stops at its last digit
        // because 12 already exceeds 3.
        if (index > cur->size()) return nullptr;  // already beyond the end; no overflow
        index = index * 10 + static_cast<std::size_t>(c - '0');
      }
      if (index >= cur->size()) return nullptr;
      cur = &(*cur)[index];
    } else {
      return nullptr;
    }
  }
  return cur;
}

// Returns the last value reached, never a failure: if a target is missing, or a cycle uses up the
// hop limit, the result still carries its "$ref". Callers that care must check for that. The
// reference points into root or at value itself, so both must outlive it.
const json& follow(const json& root, const json& value) {
  const json* cur = &value;
  for (std::size_t hops = 0; hops < MAX_REF_HOPS; ++hops) {
    const std::string* r = ref_text(*cur);
    if (r == nullptr) break;
    const json* target = resolve_pointer(root, *r);
    if (target == nullptr) break;
    cur = target;
  }
  return *cur;
}

// The reverse of the decoding in resolve_pointer: "/pets/{id}" becomes "~1pets~1{id}". Going
// character by character keeps the added "~" from being escaped again.
std::string escape_segment(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (const char c : segment) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string base_path(const json& root) {
  std::string path = string_member(root, "basePath").value_or("");
  // Written as the document's own directory, it names the root: joined to the host as written
  // it would run into the host's name or port.
  if (path == "." || path == "./") path = "/";
  return path;
}

std::expected<Document, ParseError> parse_value(json value) {
  if (!value.is_object()) return std::unexpected(ParseError("the document is not a JSON object"));
  Document doc;
  // Moved to its final, shared place before anything is read, so that root stays valid through the
  // walk and after the pointer is handed to the document.
  auto raw = std::make_shared<const json>(std::move(value));
  const json& root = *raw;
  // The key alone decides, whatever its value. If neither test matches, the document keeps its
  // default version.
  if (root.contains("swagger")) {
    doc.spec = SpecVersion::Swagger2;
  } else if (const auto v = string_member(root, "openapi"); v && v->starts_with("3.1")) {
    doc.spec = SpecVersion::OpenApi31;
  }
  if (const json* info = member(root, "info"); info != nullptr && info->is_object()) {
    doc.title = string_member(*info, "title").value_or("");
    doc.version = string_member(*info, "version").value_or("");
    doc.description = string_member(*info, "description");
  }
  if (doc.spec == SpecVersion::Swagger2) {
    const auto host = string_member(root, "host");
    if (host && !host->empty()) {
      std::string scheme = "https";
      // Only the first scheme is used, so a Swagger 2 document names at most one server; https
      // stands in when no scheme is listed. Without a host there is no server at all.
      if (const json* schemes = member(root, "schemes");
          schemes != nullptr && schemes->is_array() && !schemes->empty() && (*schemes)[0].is_string()) {
        scheme = (*schemes)[0].get<std::string>();
      }
      doc.servers.push_back({fmt::format("{}://{}{}", scheme, *host, base_path(root)), std::nullopt});
    }
  } else if (const json* servers = member(root, "servers"); servers != nullptr && servers->is_array()) {
    for (const auto& s : *servers) {
      if (auto url = string_member(s, "url")) doc.servers.push_back({*url, string_member(s, "description")});
    }
  }
  const json* paths = member(root, "paths");
  if (paths == nullptr || !paths->is_object()) {
    // OpenAPI 3.1 lets a document leave out its paths, so only the earlier versions fail here.
    if (doc.spec != SpecVersion::OpenApi31) {
      return std::unexpected(ParseError("the document has no paths object"));
    }
  } else {
    for (const auto& [key, item] : paths->items()) {
      // Keys starting with "x-" are extensions, not paths.
      if (key.size() >= 2 && key.starts_with("x-")) continue;
      if (!item.is_object()) {
        doc.warnings.push_back(fmt::format("paths/{} is not an object", key));
        continue;
      }
      if (item.empty()) continue;
      const json* path_item = &item;
      if (const std::string* r = ref_text(item)) {
        const json& end = follow(root, item);
        // An unusable reference costs only its own path: it is noted with the text as written, and
        // the rest are still read.
        if (!looks_like_path_item(end)) {
          doc.warnings.push_back(
              fmt::format("paths/{} is a reference that could not be resolved: {}", key, *r));
          continue;
        }
        path_item = &end;
      }
      for (const auto& [method, op] : path_item->items()) {
        if (!is_operation_method(method)) continue;
        // The key under "paths" is passed on even when the item came from a reference, so the
        // operation carries the path that clients call.
        doc.operations.push_back(read_operation(root, doc.spec, key, method, op));
      }
    }
  }
  // Orders operations by path and then by method name, so "delete" comes before "get" on one path.
  api_core::detail::stable_sort(doc.operations,
                   [](const Operation& a, const Operation& b) {
                     if (a.path != b.path) return a.path < b.path;
                     return a.method < b.method;
                   });
  doc.raw = std::move(raw);
  return doc;
}

}  // namespace api_openapi::parse
