/*
 * Compares two read API descriptions and lists what changed between them, each change graded by
 * its effect on clients of the earlier one. Operations are matched by their key, and one found on
 * a single side becomes a single entry. Each matched pair gets its own OperationDiff, whose
 * operation() compares parameters, responses and the request body's required flag and hands
 * response schemas to the recursive schemas(). All steps append to one shared list that is sorted
 * at the end, so the order of the steps shows only between entries that tie.
 */
#include "api_openapi/diff.hpp"

#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_core/detail/stable_sort.hpp"
#include "api_core/json/document.hpp"
#include "api_openapi/parse.hpp"

namespace api_openapi::diff {

using model::Document;
using model::Operation;
using nlohmann::json;
using parse::escape_segment;

namespace {

constexpr std::size_t kMaxSchemaDepth = 256;

// Lives for one matched pair of operations, so `compared` and `depth` start fresh for each pair,
// while `out` is the caller's list and collects the entries of the whole run. The documents are
// held by reference and must outlive it.
struct OperationDiff {
  const Document& before_doc;
  const Document& head_doc;
  std::string key;
  std::vector<Difference>& out;
  // Pairs of reference texts, earlier side first, that were already entered for this operation.
  // All its responses share the set, so a definition reached by the same pair of references from
  // "200" and "404" is walked under "200" only.
  std::set<std::pair<std::string, std::string>> compared;
  // Inline nesting is bounded apart from references, for documents not built by the reader.
  std::size_t depth = 0;

  void add(std::string path, std::string message, Change change) {
    out.push_back({key, std::move(path), std::move(message), change});
  }

  // `bp` and `hp` are the JSON Pointers reported for the earlier and the later side: losses go
  // under `bp`, gains under `hp`. `followed` is passed by value, so it counts the reference hops
  // on the way down to this schema, not those of its siblings.
  void schemas(const json* b, const json* h, std::string bp, std::string hp, const std::string& subject,
               std::size_t followed) {
    // A boolean schema, as OpenAPI 3.1 allows, is not an object and ends the comparison here
    // without an entry.
    if (b == nullptr || h == nullptr || !b->is_object() || !h->is_object()) return;
    if (depth >= kMaxSchemaDepth) return;
    ++depth;
    // Gives the level back on every way out, early returns included; without it `depth` would
    // count visited schemas instead of nested ones, and a wide schema would run into the cap.
    struct Leave {
      std::size_t& depth;
      ~Leave() { --depth; }
    } leave{depth};
    // Both sides step through their references together, one hop each per turn, until at least one
    // of them is no longer a reference.
    while (true) {
      const auto br = b->find("$ref");
      const auto hr = h->find("$ref");
      if (br == b->end() || hr == h->end() || !br->is_string() || !hr->is_string()) break;
      if (followed >= parse::MAX_REF_HOPS) return;
      const auto& btext = br->get_ref<const std::string&>();
      const auto& htext = hr->get_ref<const std::string&>();
      // This is what ends recursive schemas: when the items of Node refer to Node on both sides,
      // the second arrival finds the pair in the set and returns.
      if (!compared.emplace(btext, htext).second) return;
      const json* bt = parse::resolve_pointer(before_doc.root(), btext);
      const json* ht = parse::resolve_pointer(head_doc.root(), htext);
      if (bt == nullptr || ht == nullptr) return;
      // After a hop the pointers restart at the definition: "#/components/schemas/User" gives
      // "/components/schemas/User". A change inside a shared definition is thus reported where it
      // is written, not where it is used.
      bp = btext.substr(1);
      hp = htext.substr(1);
      ++followed;
      b = bt;
      h = ht;
      if (!b->is_object() || !h->is_object()) return;
    }
    const auto bt = b->find("type");
    const auto ht = h->find("type");
    // Only two single type names are compared; a list of types, or a type given on one side alone,
    // produces no entry.
    if (bt != b->end() && ht != h->end() && bt->is_string() && ht->is_string() && *bt != *ht) {
      add(bp + "/type",
          fmt::format("{} changed type from {} to {}", subject, bt->get_ref<const std::string&>(),
                      ht->get_ref<const std::string&>()),
          Change::Breaking);
    }
    const auto object_member = [](const json& v, std::string_view name) -> const json* {
      const auto it = v.find(name);
      return it != v.end() && it->is_object() ? &*it : nullptr;
    };
    const json* bprops = object_member(*b, "properties");
    const json* hprops = object_member(*h, "properties");
    if (bprops != nullptr) {
      for (const auto& [name, value] : bprops->items()) {
        const std::string segment = "/properties/" + escape_segment(name);
        // Without later properties this is an empty iterator that must not be compared; the test
        // of `hprops` in the next condition comes first for that reason.
        const auto other = hprops != nullptr ? hprops->find(name) : json::const_iterator{};
        if (hprops != nullptr && other != hprops->end()) {
          // The subject names only the field itself, so a nested field reads "the response field
          // city" without its parents; the pointer tells where it sits.
          schemas(&value, &*other, bp + segment, hp + segment, fmt::format("the response field {}", name),
                  followed);
        } else {
          add(bp + segment, fmt::format("the response field {} was removed", name), Change::Breaking);
        }
      }
    }
    if (hprops != nullptr) {
      for (const auto& entry : hprops->items()) {
        const std::string& name = entry.key();
        if (bprops != nullptr && bprops->contains(name)) continue;
        add(hp + "/properties/" + escape_segment(name), fmt::format("the response field {} was added", name),
            Change::Additive);
      }
    }
    const auto array_member = [](const json& v, std::string_view name) -> const json* {
      const auto it = v.find(name);
      return it != v.end() && it->is_array() ? &*it : nullptr;
    };
    const auto holds = [](const json& array, const json& value) {
      for (const auto& v : array) {
        if (api_core::json::strict_equal(v, value)) return true;
      }
      return false;
    };
    const json* benum = array_member(*b, "enum");
    const json* henum = array_member(*h, "enum");
    if (benum != nullptr && henum != nullptr) {
      // The two lists are compared as sets, whatever their order: ["a","b"] against ["b","c"]
      // gives one breaking entry for "a" and one additive entry for "c".
      for (const auto& v : *benum) {
        if (holds(*henum, v)) continue;
        add(bp + "/enum",
            fmt::format("{} no longer accepts {}, so a client built against it sends what the server rejects",
                        subject, api_core::json::compact(v)),
            Change::Breaking);
      }
      for (const auto& v : *henum) {
        if (holds(*benum, v)) continue;
        add(hp + "/enum", fmt::format("{} now accepts {}", subject, api_core::json::compact(v)),
            Change::Additive);
      }
    }
    const json* breq = array_member(*b, "required");
    const json* hreq = array_member(*h, "required");
    // Only names that left the list are reported, since a client may have relied on the field
    // being present; a name that joined it promises more and gets no entry.
    if (breq != nullptr && hreq != nullptr) {
      for (const auto& v : *breq) {
        if (holds(*hreq, v)) continue;
        add(bp + "/required",
            fmt::format("the response field {} is no longer required", v.is_string() ? v.get<std::string>() : ""),
            Change::Breaking);
      }
    }
    const auto bi = b->find("items");
    const auto hi = h->find("items");
    // An array's elements keep the array's subject with "[]" added, as in "the 200
    // application/json body[]".
    if (bi != b->end() && hi != h->end()) {
      schemas(&*bi, &*hi, bp + "/items", hp + "/items", subject + "[]", followed);
    }
  }

  void operation(const Operation& b, const Operation& h) {
    // Each side uses its own path, because operations matched by operationId may have moved. The
    // path is one escaped segment: "/pets/{id}" with get gives "/paths/~1pets~1{id}/get".
    const std::string bp = "/paths/" + escape_segment(b.path) + "/" + b.method;
    const std::string hp = "/paths/" + escape_segment(h.path) + "/" + h.method;
    // Parameters are matched by name alone. Where one name occurs in several locations, the first
    // in the model's order, which sorts by location text, stands for all: "cookie" before "path".
    const auto first_named = [](const Operation& op, const std::string& name) -> const model::Parameter* {
      for (const auto& p : op.parameters) {
        if (p.name == name) return &p;
      }
      return nullptr;
    };
    std::set<std::string> bnames, hnames;
    for (const auto& p : b.parameters) bnames.insert(p.name);
    for (const auto& p : h.parameters) hnames.insert(p.name);
    for (const auto& name : hnames) {
      if (bnames.contains(name)) continue;
      // The names were collected from these same parameters, so the lookup cannot come back null;
      // the same holds for removed names below.
      if (first_named(h, name)->required) {
        add(hp + "/parameters", fmt::format("a required parameter named {} was added", name), Change::Breaking);
      } else {
        add(hp + "/parameters", fmt::format("an optional parameter named {} was added", name), Change::Additive);
      }
    }
    for (const auto& name : bnames) {
      if (hnames.contains(name)) continue;
      add(bp + "/parameters", fmt::format("the parameter named {} was removed", name),
          first_named(b, name)->required ? Change::Breaking : Change::PotentiallyBreaking);
    }
    for (const auto& p : h.parameters) {
      if (!p.required) continue;
      const auto* old = first_named(b, p.name);
      if (old != nullptr && old->required) continue;
      add(hp + "/parameters/" + escape_segment(p.name), fmt::format("the parameter {} became required", p.name),
          Change::Breaking);
    }

    // The maps give the responses a fixed order by status text; emplace keeps the first entry when
    // a status is repeated.
    std::map<std::string, const model::OperationResponse*> bres, hres;
    for (const auto& r : b.responses) bres.emplace(r.status, &r);
    for (const auto& r : h.responses) hres.emplace(r.status, &r);
    for (const auto& [status, response] : bres) {
      (void)response;
      if (!hres.contains(status)) {
        add(bp + "/responses/" + escape_segment(status), fmt::format("the {} response was removed", status),
            Change::Breaking);
      }
    }
    for (const auto& [status, response] : hres) {
      (void)response;
      if (!bres.contains(status)) {
        add(hp + "/responses/" + escape_segment(status), fmt::format("a {} response was added", status),
            Change::Additive);
      }
    }
    for (const auto& [status, br] : bres) {
      const auto it = hres.find(status);
      if (it == hres.end()) continue;
      const auto* hr = it->second;
      std::map<std::string, const model::MediaContent*> bm, hm;
      for (const auto& m : br->content) bm.emplace(m.content_type, &m);
      for (const auto& m : hr->content) hm.emplace(m.content_type, &m);
      const std::string base = hp + "/responses/" + escape_segment(status) + "/content/";
      for (const auto& [type, bc] : bm) {
        const auto other = hm.find(type);
        if (other == hm.end()) {
          add(base + escape_segment(type), fmt::format("the {} response no longer offers {}", status, type),
              Change::Breaking);
          continue;
        }
        if (bc->schema && other->second->schema) {
          const std::string pointer = base + escape_segment(type) + "/schema";
          // The model holds this schema after its own reference chain, so the hop count starts at
          // 0 and both sides begin at the same pointer, taken from the later document.
          schemas(bc->schema.get(), other->second->schema.get(), pointer, pointer,
                  fmt::format("the {} {} body", status, type), 0);
        }
      }
    }

    // A missing body counts as one that is not required, so adding a required body is reported
    // here as well.
    if (h.request_body && h.request_body->required && (!b.request_body || !b.request_body->required)) {
      add(hp + "/requestBody", "a request body became required", Change::Breaking);
    }
    if (b.deprecated && !h.deprecated) add(hp, "the operation is no longer deprecated", Change::Additive);
    if (h.deprecated && !b.deprecated) add(hp + "/deprecated", "the operation is now marked deprecated", Change::Cosmetic);
  }
};

// Sorting weight, most severe first. It is spelled out so that the order of the result does not
// depend on how the enumerators are declared.
int rank(Change change) {
  switch (change) {
    case Change::Breaking:
      return 0;
    case Change::PotentiallyBreaking:
      return 1;
    case Change::Additive:
      return 2;
    case Change::Cosmetic:
      return 3;
  }
  // Reached only by a value that is no enumerator. With no default label in the switch, compilers
  // can still warn when a new enumerator is not handled.
  return 3;
}

}  // namespace

std::string_view to_string(Change change) {
  switch (change) {
    case Change::Additive:
      return "additive";
    case Change::Breaking:
      return "breaking";
    case Change::PotentiallyBreaking:
      return "potentially-breaking";
    case Change::Cosmetic:
      return "cosmetic";
  }
  return "cosmetic";
}

// Since the key prefers the operationId, a path that moves under the same method and id stays one
// operation, while a changed id shows as a removal and a new operation. The indexes point into the
// two documents.
std::vector<Difference> diff(const Document& before, const Document& head) {
  std::vector<Difference> out;
  // Of two operations with one key, the later in the document's order is kept.
  std::unordered_map<std::string, const Operation*> bindex, hindex;
  // The hash maps have no stable order, so the keys are also kept in document order; otherwise
  // tied entries could change places between runs.
  std::vector<std::string> bkeys, hkeys;
  for (const auto& op : before.operations) {
    auto key = op.key();
    // The key is copied into the map before it is moved to the list. `second` is true only for a
    // new key, so a repeated one replaces the pointer without being listed twice.
    if (bindex.insert_or_assign(key, &op).second) bkeys.push_back(std::move(key));
  }
  for (const auto& op : head.operations) {
    auto key = op.key();
    if (hindex.insert_or_assign(key, &op).second) hkeys.push_back(std::move(key));
  }
  const auto pointer = [](const Operation& op) { return "/paths/" + escape_segment(op.path) + "/" + op.method; };
  for (const auto& key : hkeys) {
    if (!bindex.contains(key)) out.push_back({key, pointer(*hindex[key]), "a new operation", Change::Additive});
  }
  for (const auto& key : bkeys) {
    if (!hindex.contains(key)) {
      out.push_back({key, pointer(*bindex[key]), "the operation was removed", Change::Breaking});
    }
  }
  for (const auto& key : bkeys) {
    const auto it = hindex.find(key);
    if (it == hindex.end()) continue;
    OperationDiff one{before, head, key, out, {}};
    one.operation(*bindex[key], *it->second);
  }
  if (before.title != head.title) {
    // A change outside any operation carries "document" in place of an operation key.
    out.push_back({"document", "/info/title",
                   fmt::format("the title changed from {} to {}", before.title, head.title), Change::Cosmetic});
  }
  // Sorts by severity, then operation, then pointer. Stability matters for entries equal in all
  // three, such as two values lost from one enum, which keep the order in which they were found.
  api_core::detail::stable_sort(out, [](const Difference& a, const Difference& b) {
    if (rank(a.change) != rank(b.change)) return rank(a.change) < rank(b.change);
    if (a.operation != b.operation) return a.operation < b.operation;
    return a.path < b.path;
  });
  return out;
}

}  // namespace api_openapi::diff
