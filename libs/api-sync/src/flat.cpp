/*
 * Turns a collection or an environment into a Flat, a map of entries by node with an ordered child
 * list per parent, and builds the model back from it. Flattening works on the model's JSON: nested
 * items are moved out of their container into entries of their own, and ids and names go into the
 * node keys. Folder, request and example entries carry a "parent" member, so a move between
 * folders shows up as a changed field. Rebuilding walks the child lists down from the document
 * node, restores what the keys hold, and lets the model's own reader judge the result.
 */
#include "api_sync/flat.hpp"

#include <fmt/format.h>

#include <utility>

#include "api_core/json/document.hpp"

namespace api_sync::flat {

namespace json = api_core::json;
namespace document = api_core::model::document;
namespace tree = api_core::model::tree;
namespace environment = api_core::model::environment;
using api_core::uuid::Uuid;

// The list grows on each call while the entry is replaced, so a node added twice is listed twice
// with the last entry. A parent gets a list only with its first child.
void Flat::add(const Node& node, const std::optional<Node>& parent, nlohmann::json entry) {
  if (parent) children[*parent].push_back(node);
  entries.insert_or_assign(node, std::move(entry));
}

// The sizes must match before the walk, since the loop tests only the end of a and would otherwise
// run past the end of b.
bool operator==(const Flat& a, const Flat& b) {
  if (a.children != b.children || a.entries.size() != b.entries.size()) return false;
  for (auto ia = a.entries.begin(), ib = b.entries.begin(); ia != a.entries.end(); ++ia, ++ib) {
    if (ia->first != ib->first || !json::strict_equal(ia->second, ib->second)) return false;
  }
  return true;
}

// Variables and headers name their owner in the key itself, so their entry is not looked at; a
// variable without an owner belongs to the document. The other nodes are placed by the "parent"
// member of their entry.
std::optional<Node> parent_of(const Node& node, const nlohmann::json& entry) {
  if (const auto* v = std::get_if<document::VariableEntry>(&node)) {
    if (v->owner) return Node(document::FolderEntry{*v->owner});
    return Node(document::DocumentEntry{});
  }
  if (const auto* h = std::get_if<document::HeaderEntry>(&node)) {
    return Node(document::RequestEntry{h->request});
  }
  if (std::holds_alternative<document::DocumentEntry>(node) || !entry.is_object()) {
    return std::nullopt;
  }
  const auto member = entry.find("parent");
  if (member == entry.end()) return std::nullopt;
  // The parents the flattening writes, read without the general reader: every walk of the merge
  // asks for them. Anything else goes through the reader, which gives the same key.
  if (member->is_object()) {
    const auto kind = member->find("kind");
    if (kind != member->end() && kind->is_string()) {
      const auto& word = kind->get_ref<const std::string&>();
      if (word == "document") return Node(document::DocumentEntry{});
      const auto id = member->find("id");
      if ((word == "folder" || word == "request") && id != member->end() && id->is_string()) {
        if (auto parsed = Uuid::parse(id->get_ref<const std::string&>())) {
          if (word == "folder") return Node(document::FolderEntry{*parsed});
          return Node(document::RequestEntry{*parsed});
        }
      }
    }
  }
  // A parent that cannot be read counts as none, and arrange then puts the node in no list.
  auto read = Node::from_json(*member);
  if (!read) return std::nullopt;
  return std::move(*read);
}

namespace {

Fault rebuild_fault(std::string detail) { return Fault{kRebuildFault, std::move(detail)}; }

// Removes a member and gives its value, null when it is missing.
nlohmann::json take(nlohmann::json& object, std::string_view name) {
  const auto at = object.find(name);
  if (at == object.end()) return nullptr;
  nlohmann::json value = std::move(*at);
  object.erase(at);
  return value;
}

// A missing member or one of another type counts as an empty array; the member is removed from the
// object either way.
nlohmann::json take_array(nlohmann::json& object, std::string_view name) {
  nlohmann::json value = take(object, name);
  return value.is_array() ? std::move(value) : nlohmann::json::array();
}

nlohmann::json take_object(nlohmann::json& object, std::string_view name) {
  nlohmann::json value = take(object, name);
  return value.is_object() ? std::move(value) : nlohmann::json::object();
}

// The id leaves the entry because the node key holds it; rebuilding writes it back from there.
std::expected<Uuid, Fault> take_id(nlohmann::json& object) {
  const nlohmann::json id = take(object, "id");
  if (!id.is_string()) return std::unexpected(rebuild_fault("a node has no id"));
  auto parsed = Uuid::parse(id.get_ref<const std::string&>());
  if (!parsed) return std::unexpected(rebuild_fault(parsed.error().message()));
  return *parsed;
}

struct Lists {
  nlohmann::json variables;
  nlohmann::json folders;
  nlohmann::json requests;
};

// Takes "variables", "folders" and "requests" out of a document or folder object.
Lists take_lists(nlohmann::json& object) {
  Lists lists;
  lists.variables = take_array(object, "variables");
  lists.folders = take_array(object, "folders");
  lists.requests = take_array(object, "requests");
  return lists;
}

// Counts the items of each name met so far in one list.
class Occurrences {
 public:
  // A new name starts at 0, so the names a, b, a get 0, 0, 1. This gives repeated names in one
  // list distinct keys; without it the second a would overwrite the entry of the first.
  std::uint64_t next(const std::string& name) { return counts_[name]++; }

 private:
  std::map<std::string, std::uint64_t> counts_;
};

// A [name, value] item of a collection's variables or a request's headers.
std::expected<std::pair<std::string, nlohmann::json>, Fault> named_item(nlohmann::json& item) {
  if (!item.is_array() || item.size() != 2 || !item[0].is_string()) {
    return std::unexpected(rebuild_fault("a list item is not a [name, value] pair"));
  }
  // The value is moved out, so the item must not be read again.
  return std::pair{item[0].get<std::string>(), std::move(item[1])};
}

// Makes a bare value an object like the other entries; named_value unwraps it when rebuilding.
nlohmann::json value_entry(nlohmann::json value) {
  nlohmann::json entry = nlohmann::json::object();
  entry["value"] = std::move(value);
  return entry;
}

// The JSON of a parent key, as Node::to_json writes it, without the general writer: it goes into
// every folder, request and example entry.
nlohmann::json parent_json(const Node& parent) {
  if (std::holds_alternative<document::DocumentEntry>(parent)) return {{"kind", "document"}};
  if (const auto* f = std::get_if<document::FolderEntry>(&parent)) {
    return {{"kind", "folder"}, {"id", f->id.to_string()}};
  }
  if (const auto* r = std::get_if<document::RequestEntry>(&parent)) {
    return {{"kind", "request"}, {"id", r->id.to_string()}};
  }
  return parent.to_json();
}

// Splits a request into one entry for itself and one for each header and example. Members of the
// inner "request" object are lifted to the top under a prefix, so an inner "url" becomes
// "request.url" and can be merged as a field of its own. rebuild_request is the reverse and must
// follow any change made here.
std::expected<void, Fault> flatten_request(nlohmann::json node, Flat& flat, const Node& parent,
                                           const nlohmann::json& parent_member) {
  if (!node.is_object()) node = nlohmann::json::object();
  auto id = take_id(node);
  if (!id) return std::unexpected(std::move(id.error()));
  const Node key = document::RequestEntry{*id};
  // The headers and examples are taken out before the rest is stored, so that each lives only in
  // its own entry.
  nlohmann::json examples = take_array(node, "examples");
  nlohmann::json inner = take_object(node, "request");
  nlohmann::json headers = take_array(inner, "headers");
  for (auto& [name, value] : inner.items()) node["request." + name] = std::move(value);
  if (node.contains("protocol")) {
    nlohmann::json protocol = take(node, "protocol");
    // Anything but an object is replaced by an empty one. flatten_protocol would leave another
    // type in place, where it would pass for the tag.
    node["protocol"] = protocol.is_object() ? std::move(protocol) : nlohmann::json::object();
    flatten_protocol(node);
  }
  // Set after the members have been lifted, so it replaces any "parent" the JSON brought along.
  node["parent"] = parent_member;
  flat.add(key, parent, std::move(node));

  Occurrences seen;
  for (auto& item : headers) {
    auto pair = named_item(item);
    if (!pair) return std::unexpected(std::move(pair.error()));
    // Must come before the add, which moves the name out of the pair.
    const std::uint64_t occurrence = seen.next(pair->first);
    flat.add(document::HeaderEntry{*id, std::move(pair->first), occurrence}, key,
             value_entry(std::move(pair->second)));
  }
  // The parent JSON is the same for all examples of the request, so it is made once, and not at
  // all when there are none.
  const nlohmann::json example_parent = examples.empty() ? nlohmann::json() : parent_json(key);
  for (auto& example : examples) {
    if (!example.is_object()) return std::unexpected(rebuild_fault("an example is not an object"));
    auto example_id = take_id(example);
    if (!example_id) return std::unexpected(std::move(example_id.error()));
    example["parent"] = example_parent;
    flat.add(document::ExampleEntry{*example_id}, key, std::move(example));
  }
  return {};
}

// Adds the variables, then each folder with everything below it, then the requests. owner is the
// id of the enclosing folder, or none at the document, and goes into the variable keys so that
// equal names in different folders stay apart. On a fault flat is left half filled, and
// flatten_collection drops it.
std::expected<void, Fault> flatten_children(Lists lists, Flat& flat, const Node& parent,
                                            const std::optional<Uuid>& owner, std::size_t depth) {
  Occurrences seen;
  for (auto& item : lists.variables) {
    auto pair = named_item(item);
    if (!pair) return std::unexpected(std::move(pair.error()));
    const std::uint64_t occurrence = seen.next(pair->first);
    flat.add(document::VariableEntry{owner, std::move(pair->first), occurrence}, parent,
             value_entry(std::move(pair->second)));
  }
  const nlohmann::json parent_member = parent_json(parent);
  for (auto& folder : lists.folders) {
    // depth counts the folders around this list, starting at 0 for the document. With a limit of
    // 2, a folder inside a folder passes at depth 1, and a third level fails at depth 2.
    if (depth >= tree::kMaxFolderDepth) {
      return std::unexpected(rebuild_fault(
          fmt::format("folders nest deeper than {} levels", tree::kMaxFolderDepth)));
    }
    if (!folder.is_object()) folder = nlohmann::json::object();
    auto id = take_id(folder);
    if (!id) return std::unexpected(std::move(id.error()));
    const Node key = document::FolderEntry{*id};
    // Must come before the folder is moved into flat, or its entry would still hold the whole
    // subtree.
    Lists inner = take_lists(folder);
    folder["parent"] = parent_member;
    flat.add(key, parent, std::move(folder));
    if (auto done = flatten_children(std::move(inner), flat, key, *id, depth + 1); !done) {
      return done;
    }
  }
  for (auto& request : lists.requests) {
    if (auto done = flatten_request(std::move(request), flat, parent, parent_member); !done) {
      return done;
    }
  }
  return {};
}

// The entry of each child of `parent` that has one, in list order, without "parent".
template <class F>
void for_children(const Flat& flat, const Node& parent, F&& visit) {
  // A node without children may have no list at all, which is not an error.
  const auto list = flat.children.find(parent);
  if (list == flat.children.end()) return;
  for (const Node& child : list->second) {
    const auto entry = flat.entries.find(child);
    // A listed child without an entry is skipped, so the entries have the last word on what is
    // rebuilt.
    if (entry == flat.entries.end()) continue;
    // Works on a copy, as the visitors change and move what they get while flat stays as it is.
    // "parent" is dropped because the nesting expresses it again.
    nlohmann::json copy = entry->second;
    if (copy.is_object()) copy.erase("parent");
    visit(child, std::move(copy));
  }
}

// Undoes flatten_request: gathers the prefixed members into "protocol" and "request", then puts
// headers and examples back in child list order. It cannot fail; an entry of the wrong type
// becomes an empty object, and the model's reader decides later whether that will do.
nlohmann::json rebuild_request(const Flat& flat, const Node& key, const Uuid& id,
                               nlohmann::json entry) {
  if (!entry.is_object()) entry = nlohmann::json::object();
  entry = rebuild_protocol(std::move(entry));
  nlohmann::json inner = take_prefixed(entry, "request.");
  nlohmann::json examples = nlohmann::json::array();
  nlohmann::json headers = nlohmann::json::array();
  for_children(flat, key, [&](const Node& child, nlohmann::json child_entry) {
    if (const auto* e = std::get_if<document::ExampleEntry>(&child)) {
      if (!child_entry.is_object()) child_entry = nlohmann::json::object();
      child_entry["id"] = e->id.to_string();
      examples.push_back(std::move(child_entry));
    } else if (const auto* h = std::get_if<document::HeaderEntry>(&child)) {
      headers.push_back(named_value(h->name, child_entry));
    }
  });
  inner["headers"] = std::move(headers);
  entry["request"] = std::move(inner);
  entry["examples"] = std::move(examples);
  entry["id"] = id.to_string();
  return entry;
}

// Fills in the three lists of a document or folder object, going down into folders first so that
// each is complete when it is appended. The lists are written even when empty.
std::expected<void, Fault> rebuild_children(const Flat& flat, const Node& parent,
                                            nlohmann::json& object, std::size_t depth) {
  nlohmann::json variables = nlohmann::json::array();
  nlohmann::json folders = nlohmann::json::array();
  nlohmann::json requests = nlohmann::json::array();
  std::optional<Fault> fault;
  for_children(flat, parent, [&](const Node& child, nlohmann::json entry) {
    // The visitor cannot stop the walk, so after the first fault the remaining children are passed
    // over and that fault is returned.
    if (fault) return;
    if (const auto* v = std::get_if<document::VariableEntry>(&child)) {
      variables.push_back(named_value(v->name, entry));
    } else if (const auto* f = std::get_if<document::FolderEntry>(&child)) {
      // The reader refuses deeper folders; stopping here also ends a loop of lists.
      if (depth >= tree::kMaxFolderDepth) {
        fault = rebuild_fault(
            fmt::format("folders nest deeper than {} levels", tree::kMaxFolderDepth));
        return;
      }
      if (!entry.is_object()) entry = nlohmann::json::object();
      entry["id"] = f->id.to_string();
      if (auto done = rebuild_children(flat, child, entry, depth + 1); !done) {
        fault = std::move(done.error());
        return;
      }
      folders.push_back(std::move(entry));
    } else if (const auto* r = std::get_if<document::RequestEntry>(&child)) {
      requests.push_back(rebuild_request(flat, child, r->id, std::move(entry)));
    }
  });
  if (fault) return std::unexpected(std::move(*fault));
  // Set only once the walk has succeeded; on a fault the object keeps none of the lists gathered
  // here.
  object["variables"] = std::move(variables);
  object["folders"] = std::move(folders);
  object["requests"] = std::move(requests);
  return {};
}

// Without a usable document entry the rebuild starts from an empty object and leaves the complaint
// to the model's reader.
nlohmann::json document_object(const Flat& flat) {
  const auto at = flat.entries.find(Node(document::DocumentEntry{}));
  if (at == flat.entries.end() || !at->second.is_object()) return nlohmann::json::object();
  return at->second;
}

}  // namespace

std::expected<Flat, Fault> flatten_collection(const tree::Collection& collection) {
  auto value = json::to_value(tree::Document{collection});
  if (!value) return std::unexpected(Fault{kSerialiseFault, value.error().message()});
  nlohmann::json object = std::move(*value);
  // These members take no part in the merge. rebuild_collection writes them again, three from its
  // arguments and the format from the current constant.
  for (const char* gone : {"id", "format", "revision", "origin"}) object.erase(gone);
  Lists lists = take_lists(object);
  Flat flat;
  const Node root = document::DocumentEntry{};
  flat.add(root, std::nullopt, std::move(object));
  if (auto done = flatten_children(std::move(lists), flat, root, std::nullopt, 0); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return flat;
}

// An environment has a single level: the document node with its variables, none of which has an
// owner. Its variables are objects, so an entry keeps all members but the name, where a
// collection's variable has just "value".
std::expected<Flat, Fault> flatten_environment(const environment::Environment& env) {
  auto value = json::to_value(env);
  if (!value) return std::unexpected(Fault{kSerialiseFault, value.error().message()});
  nlohmann::json object = std::move(*value);
  object.erase("id");
  nlohmann::json variables = take_array(object, "variables");
  Flat flat;
  const Node root = document::DocumentEntry{};
  flat.add(root, std::nullopt, std::move(object));
  Occurrences seen;
  for (auto& variable : variables) {
    if (!variable.is_object()) variable = nlohmann::json::object();
    nlohmann::json name = take(variable, "name");
    if (!name.is_string()) return std::unexpected(rebuild_fault("a variable has no name"));
    std::string text = name.get<std::string>();
    // Read before the next statement moves the text into the key.
    const std::uint64_t occurrence = seen.next(text);
    flat.add(document::VariableEntry{std::nullopt, std::move(text), occurrence}, root,
             std::move(variable));
  }
  return flat;
}

// Spreads the "protocol" object over the entry so that its members merge one by one: {"protocol":
// {"protocol": "x", "a": 1}} becomes {"protocol": "x", "protocol.a": 1}. An entry whose "protocol"
// is already a plain tag is left alone.
void flatten_protocol(nlohmann::json& entry) {
  if (!entry.is_object()) return;
  const auto at = entry.find("protocol");
  if (at == entry.end() || !at->is_object()) return;
  // The object must be out of the entry before the loop, because its inner tag is written back
  // under the same name.
  nlohmann::json protocol = std::move(*at);
  entry.erase(at);
  for (auto& [name, value] : protocol.items()) {
    if (name == "protocol") {
      entry["protocol"] = std::move(value);
    } else {
      entry["protocol." + name] = std::move(value);
    }
  }
}

// The reverse of flatten_protocol. The tag decides: without it the gathered "protocol." members
// are dropped and the entry has no protocol.
nlohmann::json rebuild_protocol(nlohmann::json entry) {
  if (!entry.is_object()) return entry;
  // The dot in the prefix keeps the tag itself out of the gathered members.
  nlohmann::json gathered = take_prefixed(entry, "protocol.");
  const auto tag = entry.find("protocol");
  if (tag != entry.end()) {
    gathered["protocol"] = std::move(*tag);
    entry.erase(tag);
    entry["protocol"] = std::move(gathered);
  }
  return entry;
}

// Moves the members that start with the prefix into a new object under the rest of their name, so
// "request.url" comes back as "url" and is gone from the source. Gives an empty object when
// nothing matches or the source is no object.
nlohmann::json take_prefixed(nlohmann::json& object, std::string_view prefix) {
  nlohmann::json taken = nlohmann::json::object();
  if (!object.is_object()) return taken;
  auto& members = object.get_ref<nlohmann::json::object_t&>();
  // Members are sorted by name, so the prefixed ones sit together from the prefix on.
  auto at = members.lower_bound(std::string(prefix));
  while (at != members.end() && std::string_view(at->first).starts_with(prefix)) {
    taken[at->first.substr(prefix.size())] = std::move(at->second);
    // erase gives the iterator to the next member; the old one is no longer valid.
    at = members.erase(at);
  }
  return taken;
}

// Builds the [name, value] pair that named_item reads; an entry without "value" gives null.
nlohmann::json named_value(std::string_view name, const nlohmann::json& entry) {
  nlohmann::json value = nullptr;
  if (entry.is_object()) {
    const auto at = entry.find("value");
    if (at != entry.end()) value = *at;
  }
  return nlohmann::json::array({nlohmann::json(std::string(name)), std::move(value)});
}

// Writes the identity given by the caller over the document entry, hangs the tree below it and
// hands the whole to the collection's reader. A merged tree which that reader refuses therefore
// comes back as a rebuild fault.
std::expected<tree::Collection, Fault> rebuild_collection(const Flat& flat, const Uuid& id,
                                                          std::uint64_t revision,
                                                          const std::string& origin) {
  nlohmann::json object = document_object(flat);
  object["id"] = id.to_string();
  object["revision"] = revision;
  object["origin"] = origin;
  object["format"] = api_core::model::format::kCurrent;
  if (auto done = rebuild_children(flat, Node(document::DocumentEntry{}), object, 0); !done) {
    return std::unexpected(std::move(done.error()));
  }
  auto collection = tree::Collection::from_document(std::move(object));
  if (!collection) return std::unexpected(rebuild_fault(tree::message(collection.error())));
  return std::move(*collection);
}

// The counterpart of flatten_environment: children other than variables are passed over, and each
// name returns from the key to its object. The order of the list is the order of the variables.
std::expected<environment::Environment, Fault> rebuild_environment(const Flat& flat,
                                                                   const Uuid& id) {
  nlohmann::json object = document_object(flat);
  object["id"] = id.to_string();
  nlohmann::json variables = nlohmann::json::array();
  for_children(flat, Node(document::DocumentEntry{}), [&](const Node& child, nlohmann::json entry) {
    const auto* v = std::get_if<document::VariableEntry>(&child);
    if (!v) return;
    if (!entry.is_object()) entry = nlohmann::json::object();
    entry["name"] = v->name;
    variables.push_back(std::move(entry));
  });
  object["variables"] = std::move(variables);
  auto env = json::from_value<environment::Environment>(object);
  if (!env) return std::unexpected(rebuild_fault(env.error().message()));
  return std::move(*env);
}

}  // namespace api_sync::flat
