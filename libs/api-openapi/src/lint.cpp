/*
 * Checks a parsed document against a rule set and returns a list of findings, each with a JSON
 * Pointer to the place, a message, the rule's id and its severity. lint asks the rule set before
 * each check, so a rule that is switched off adds nothing. Checks on the whole document come
 * first, then those on each operation in document order. The rules on references and components
 * walk the raw JSON with walk_values, while the others read the typed model. The document is only
 * read, and no state outlives a call.
 */
#include "api_openapi/lint.hpp"

#include <set>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_core/url.hpp"

namespace api_openapi::lint {

using nlohmann::json;
using parse::escape_segment;

namespace {

// text is the "$ref" value as written; pointer leads to the object that holds it, not to the
// "$ref" member.
struct Reference {
  std::string text;
  std::string pointer;
};

// Visits every value of `root` depth first (members in key order, elements in index order) with
// its JSON Pointer. An explicit stack: the walk's depth does not depend on the call stack, whoever
// built the value.
template <class Visit>
void walk_values(const json& root, Visit&& visit) {
  // The root has the empty pointer. The stack holds addresses into root, so visit must not change
  // the tree.
  std::vector<std::pair<const json*, std::string>> pending{{&root, std::string()}};
  while (!pending.empty()) {
    // The entry is moved out before pop_back destroys it, and before new entries can make the
    // vector reallocate.
    auto [value, pointer] = std::move(pending.back());
    pending.pop_back();
    visit(*value, pointer);
    if (value->is_object()) {
      const auto& object = value->get_ref<const json::object_t&>();
      // Pushed in reverse because the last entry in is the first out: for members a and b, b goes
      // in first, then a comes out and its whole subtree is visited before b.
      for (auto it = object.rbegin(); it != object.rend(); ++it) {
        // A key can hold "/" itself, as the keys under "paths" do, and has to be escaped to remain
        // one segment of the pointer.
        pending.emplace_back(&it->second, pointer + "/" + escape_segment(it->first));
      }
    } else if (value->is_array()) {
      // Counts down without letting the unsigned index pass below zero inside the loop: three
      // elements give 2, 1, 0, and an empty array gives none.
      for (std::size_t i = value->size(); i-- > 0;) {
        pending.emplace_back(&(*value)[i], pointer + "/" + std::to_string(i));
      }
    }
  }
}

std::vector<Reference> unresolved_references(const json& root) {
  std::vector<Reference> out;
  walk_values(root, [&](const json& value, const std::string& pointer) {
    if (!value.is_object()) return;
    const auto it = value.find("$ref");
    // Only a string makes a reference. A schema may have a property that is itself called "$ref",
    // whose value is then an object.
    if (it == value.end() || !it->is_string()) return;
    const auto& text = it->get_ref<const std::string&>();
    // The empty test guards front(). Text that does not begin with "#" points outside this
    // document and is listed without a lookup.
    if (text.empty() || text.front() != '#' || parse::resolve_pointer(root, text) == nullptr) {
      out.push_back({text, pointer});
    }
  });
  return out;
}

// Keeps the texts exactly as written, each once, without resolving them; the unused-component rule
// compares them with the reference it builds.
std::set<std::string> collect_references(const json& root) {
  std::set<std::string> out;
  walk_values(root, [&](const json& value, const std::string&) {
    if (!value.is_object()) return;
    const auto it = value.find("$ref");
    if (it != value.end() && it->is_string()) out.insert(it->get<std::string>());
  });
  return out;
}

// The keys of each requirement are the scheme names and the values are their scopes, which do not
// matter here: [{"oauth": ["read"]}, {"key": []}] adds oauth and key. Null is accepted, so a
// failed lookup can be passed straight in.
void add_security_names(const json* security, std::set<std::string>& out) {
  if (security == nullptr || !security->is_array()) return;
  for (const auto& requirement : *security) {
    if (!requirement.is_object()) continue;
    for (const auto& member : requirement.items()) out.insert(member.key());
  }
}

// Requirements name a scheme directly instead of using "$ref", so collect_references cannot see
// them. This gathers the names from the root, the path items and their operations.
std::set<std::string> used_security_schemes(const json& root) {
  std::set<std::string> out;
  const auto find = [](const json& v, std::string_view name) -> const json* {
    if (!v.is_object()) return nullptr;
    const auto it = v.find(name);
    return it == v.end() ? nullptr : &*it;
  };
  add_security_names(find(root, "security"), out);
  if (const json* paths = find(root, "paths"); paths != nullptr && paths->is_object()) {
    for (const auto& item : *paths) {
      if (!item.is_object()) continue;
      add_security_names(find(item, "security"), out);
      // Goes through all members of the path item rather than a list of methods; arrays and
      // strings such as parameters or summary are skipped by the type test.
      for (const auto& op : item) {
        if (op.is_object()) add_security_names(find(op, "security"), out);
      }
    }
  }
  return out;
}

// "getPetById" and "get" pass; "GetPet", "get_pet" and the empty string do not. The plain ranges
// admit ASCII only, whatever the locale.
bool is_lower_camel(const std::string& id) {
  if (id.empty() || id.front() < 'a' || id.front() > 'z') return false;
  for (std::size_t i = 1; i < id.size(); ++i) {
    const char c = id[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

bool is_local_host(std::string_view host) {
  // The IPv6 address is compared in the bracketed form it has inside a URL.
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

}  // namespace

// "/a/{x}/b/{y}" gives x and y in that order, and a repeated name is listed again. An opening
// brace without a closing one ends the search with the names found so far.
std::vector<std::string> placeholders(std::string_view path) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (true) {
    const std::size_t open = path.find('{', at);
    if (open == std::string_view::npos) break;
    const std::size_t close = path.find('}', open + 1);
    if (close == std::string_view::npos) break;
    out.emplace_back(path.substr(open + 1, close - open - 1));
    at = close + 1;
  }
  return out;
}

std::vector<Finding> lint(const model::Document& document, const RuleSet& rules) {
  std::vector<Finding> out;
  const json& root = document.root();
  const auto add = [&](std::string_view id, std::string pointer, std::string message) {
    // The result is dereferenced at once, so each id used below must be one that rule() finds.
    const Rule* r = rule(id);
    out.push_back({std::move(pointer), std::move(message), r->id, rules.severity(id)});
  };

  if (rules.runs("unresolved-reference")) {
    const auto refs = unresolved_references(root);
    // The parser's warnings and the walk can report the same reference. A warning that quotes a
    // reference found by the walk is dropped, since that finding has an exact pointer; the rest
    // are reported with an empty pointer, which means the whole document.
    for (const auto& warning : document.warnings) {
      // An empty reference text is in every warning; it must not hide them all.
      const bool covered = std::any_of(refs.begin(), refs.end(), [&](const Reference& r) {
        return !r.text.empty() && warning.find(r.text) != std::string::npos;
      });
      if (!covered) add("unresolved-reference", "", warning);
    }
    for (const auto& r : refs) {
      add("unresolved-reference", r.pointer,
          !r.text.empty() && r.text.front() == '#'
              ? fmt::format("the reference {} could not be resolved", r.text)
              : fmt::format("the reference {} names another document, which is not read here", r.text));
    }
  }

  if (rules.runs("no-servers") && document.servers.empty()) {
    add("no-servers", "/servers", "the document names no server, so every request needs a base URL by hand");
  }

  if (rules.runs("server-not-https")) {
    for (std::size_t i = 0; i < document.servers.size(); ++i) {
      const auto& url = document.servers[i].url;
      const auto parsed = api_core::url::Url::parse(url);
      // Text that does not parse as a URL, such as a relative server path, is left alone, as is
      // any scheme but http.
      if (!parsed || parsed->scheme() != "http") continue;
      const auto host = parsed->host();
      // Traffic to the machine itself does not cross the network, so the message would not apply.
      if (host && is_local_host(*host)) continue;
      add("server-not-https", fmt::format("/servers/{}/url", i),
          fmt::format("the server {} is not https, so its credentials cross the network in the clear", url));
    }
  }

  if (rules.runs("unused-component")) {
    const auto it = root.is_object() ? root.find("components") : root.end();
    if (root.is_object() && it != root.end() && it->is_object()) {
      // Both sets are built once, before the loops, so the document is not walked again for each
      // component.
      const auto used = collect_references(root);
      const auto schemes = used_security_schemes(root);
      for (const auto& [kind, entries] : it->items()) {
        if (!entries.is_object()) continue;
        for (const auto& entry : entries.items()) {
          const std::string& name = entry.key();
          // Must have the form a "$ref" has in the document, such as "#/components/schemas/Pet",
          // because the lookup compares whole strings.
          const std::string ref =
              "#/components/" + escape_segment(kind) + "/" + escape_segment(name);
          if (used.contains(ref)) continue;
          // A security scheme is in use when a requirement names it, even if no "$ref" points at
          // it. Other kinds count only by reference.
          if (kind == "securitySchemes" && schemes.contains(name)) continue;
          add("unused-component", "/components/" + escape_segment(kind) + "/" + escape_segment(name),
              fmt::format("nothing in the document uses {} {}", kind, name));
        }
      }
    }
  }

  // For the path "/pets" and the method get this gives "/paths/~1pets/get".
  const auto op_pointer = [](const model::Operation& op) {
    return "/paths/" + escape_segment(op.path) + "/" + op.method;
  };

  if (rules.runs("operation-id-duplicate")) {
    std::unordered_set<std::string> seen;
    for (const auto& op : document.operations) {
      if (!op.operation_id) continue;
      // insert reports false once the id is known, so the first operation with it is not reported:
      // an id used three times gives two findings. Operations without an id are skipped and never
      // clash with each other.
      if (!seen.insert(*op.operation_id).second) {
        add("operation-id-duplicate", op_pointer(op) + "/operationId",
            fmt::format("{} is the operationId of more than one operation", *op.operation_id));
      }
    }
  }

  for (const auto& op : document.operations) {
    const std::string pointer = op_pointer(op);
    // Only an id that is present is judged for style; a missing one is left to
    // operation-id-required, so one operation does not get both.
    if (rules.runs("operation-id-style") && op.operation_id && !is_lower_camel(*op.operation_id)) {
      add("operation-id-style", pointer + "/operationId",
          fmt::format("the operationId {} is not lowerCamelCase, which is what a generated client "
                      "makes a method name of",
                      *op.operation_id));
    }
    if (rules.runs("operation-id-required") && !op.operation_id) {
      add("operation-id-required", pointer, fmt::format("{} has no operationId", op.path));
    }
    if (rules.runs("tag-required") && op.tags.empty()) {
      add("tag-required", pointer, fmt::format("{} has no tag, so it lands in the general folder", op.path));
    }
    if (rules.runs("summary-required") && !op.summary) {
      add("summary-required", pointer, fmt::format("{} has no summary", op.path));
    }
    if (rules.runs("deprecated-operation") && op.deprecated) {
      add("deprecated-operation", pointer, fmt::format("{} is marked deprecated", op.path));
    }
    if (rules.runs("response-description-required")) {
      for (const auto& response : op.responses) {
        if (response.description) continue;
        add("response-description-required", pointer + "/responses/" + escape_segment(response.status),
            fmt::format("the {} response has no description", response.status));
      }
    }
    if (rules.runs("response-schema-required")) {
      for (const auto& response : op.responses) {
        for (const auto& media : response.content) {
          // The substring test also takes in types such as application/problem+json. Other types
          // are passed over, with or without a schema.
          if (media.content_type.find("json") == std::string::npos || media.schema) continue;
          add("response-schema-required",
              pointer + "/responses/" + escape_segment(response.status) + "/content/" +
                  escape_segment(media.content_type),
              fmt::format("the {} response sends {} with no schema to check it against", response.status,
                          media.content_type));
        }
      }
    }
    if (rules.runs("path-parameter-not-declared")) {
      for (const auto& name : placeholders(op.path)) {
        const bool declared = std::any_of(op.parameters.begin(), op.parameters.end(),
                                          [&](const model::Parameter& p) { return p.name == name; });
        if (!declared) {
          // The finding points at the path, where the placeholder is written, not at the
          // operation. The message is joined with + because a format string would need its literal
          // braces doubled.
          add("path-parameter-not-declared", "/paths/" + escape_segment(op.path),
              "the path names {" + name + "} but no parameter declares it");
        }
      }
    }
  }
  return out;
}

}  // namespace api_openapi::lint
