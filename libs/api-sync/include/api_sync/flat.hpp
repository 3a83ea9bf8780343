#pragma once
// The flat form of a collection or environment: one JSON object, the entry, per folder, request
// node, saved example, variable and header, plus the `Document` entry for the document's own
// members, and for every parent the list of its children in document order.
//
// Invariants of a `Flat` made by flattening:
// - Every entry but `Document` is listed exactly once, in its parent's list; `Document` is in no
//   list. A parent's list holds its variables, then folders, then request nodes; a request's
//   holds its headers, then its examples.
// - Folder, request and example entries carry "parent", the JSON of their parent's key; variables
//   and headers carry none, their key names their parent.
// - A request entry holds the members of its inner request as "request.<name>" (all but the
//   headers) and those of its protocol request as "protocol" (the tag) and "protocol.<name>".
// - Every value is written by the model's own JSON forms into a value tree (members in name
//   order); entries are compared with strict equality, where an integer never equals a float.
//
// Flattening and rebuilding are pure functions of their inputs. Folder walks stop at the depth the
// collection reader accepts, so no input recurses deeper than that.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_core/model/document_key.hpp"
#include "api_core/model/environment.hpp"
#include "api_core/model/tree.hpp"
#include "api_core/uuid.hpp"
#include "api_sync/fault.hpp"

namespace api_sync::flat {

using Node = api_core::model::document::Node;
using Entries = std::map<Node, nlohmann::json>;
using Children = std::map<Node, std::vector<Node>>;

struct Flat {
  Entries entries;
  Children children;

  // Appends `node` to the list of `parent` (creating it) and stores `entry` under `node`,
  // replacing an entry of an equal key. Without a parent only the entry is stored.
  void add(const Node& node, const std::optional<Node>& parent, nlohmann::json entry);

  // Entries by strict equality, lists element by element.
  friend bool operator==(const Flat& a, const Flat& b);
};

// The parent of an entry: from the key for variables and headers, from the "parent" member for
// folders, requests and examples (none when it is missing or unreadable), none for `Document`.
std::optional<Node> parent_of(const Node& node, const nlohmann::json& entry);

std::expected<Flat, Fault> flatten_collection(const api_core::model::tree::Collection& collection);
std::expected<Flat, Fault> flatten_environment(
    const api_core::model::environment::Environment& environment);

// Spreads an entry's "protocol" object into "protocol" (its tag) and "protocol.<name>" members;
// an entry whose "protocol" is missing or not an object is left as it is.
void flatten_protocol(nlohmann::json& entry);
// The inverse: gathers "protocol" and the "protocol.<name>" members into one "protocol" object.
// Without a "protocol" member the prefixed members are dropped and no protocol remains.
nlohmann::json rebuild_protocol(nlohmann::json entry);
// Removes the members whose names start with `prefix` and gives them without the prefix.
nlohmann::json take_prefixed(nlohmann::json& object, std::string_view prefix);
// [name, the entry's "value" or null].
nlohmann::json named_value(std::string_view name, const nlohmann::json& entry);

// Rebuilds from the lists below `Document`: children without an entry, and entries in no list
// reached from `Document`, are left out. The result is read with the collection's or the
// environment's own reader; a refusal gives the rebuilding fault.
std::expected<api_core::model::tree::Collection, Fault> rebuild_collection(
    const Flat& flat, const api_core::uuid::Uuid& id, std::uint64_t revision,
    const std::string& origin);
std::expected<api_core::model::environment::Environment, Fault> rebuild_environment(
    const Flat& flat, const api_core::uuid::Uuid& id);

}  // namespace api_sync::flat
