#pragma once
// Three-way merge of collections and environments. Each side is flattened, the flat documents are
// merged entry by entry and member by member against base, parent links are checked, every
// parent's list of children is arranged again, and the merged entries are rebuilt into a
// document. What cannot be decided is recorded as a conflict instead of guessed; with
// `prefer_mine` (the merge behind `keep_mine`) every disagreement is decided for mine and nothing
// is recorded.
//
// Every map and set here is ordered by `Node`; nothing is hashed, so results and the order of
// conflicts depend only on the three inputs. All functions are pure and run on the caller's
// thread; base, mine and theirs are never changed.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_sync/fault.hpp"
#include "api_sync/flat.hpp"
#include "api_sync/log.hpp"

namespace api_sync::merge {

using Node = api_core::model::document::Node;
using flat::Children;
using flat::Entries;
using flat::Flat;
using flat::parent_of;

// One disagreement: where (`node`, and the member or list name in `field`, none for a whole
// entry, group or document) and what each side holds there (none where it holds nothing).
struct Conflict {
  Node node;
  std::optional<std::string> field;
  std::optional<nlohmann::json> base;
  std::optional<nlohmann::json> mine;
  std::optional<nlohmann::json> theirs;

  // Values by strict equality.
  friend bool operator==(const Conflict& a, const Conflict& b);
};

// Both absent, or both present and strictly equal (an integer never equals a float).
bool same_value(const std::optional<nlohmann::json>& a, const std::optional<nlohmann::json>& b);

struct ConflictSides {
  std::optional<nlohmann::json> base;
  std::optional<nlohmann::json> mine;
  std::optional<nlohmann::json> theirs;
};
// Keyed by node, then no field before a field, then fields byte by byte.
using ConflictKey = std::pair<Node, std::optional<std::string>>;
using ConflictMap = std::map<ConflictKey, ConflictSides>;

// Keeps the first finding for a key; a later one for the same key is dropped.
void record_conflict(ConflictMap& map, Conflict conflict);
// The conflicts in key order.
std::vector<Conflict> conflicts_of(const ConflictMap& map);

// --- the merge of flat documents -----------------------------------------------------------------

// Groups of same-named variables or headers of one owner: the key without occurrence, the
// entries in occurrence order.
std::map<Node, std::vector<const nlohmann::json*>> occurrence_groups(const Flat& flat);
// False only for a variable or header with an occurrence whose group is contested.
bool outside_contested(const std::set<Node>& contested, const Node& node);

Flat merge_flat(const Flat& base, const Flat& mine, const Flat& theirs, bool prefer_mine,
                ConflictMap& conflicts);
// The merged flat document, or the conflicts (never empty) when the merge recorded any.
std::variant<Flat, std::vector<Conflict>> merge_or_conflicts(const Flat& base, const Flat& mine,
                                                             const Flat& theirs);

// --- parent links --------------------------------------------------------------------------------

// Nodes whose recorded conflict is on "parent", in key order.
std::vector<Node> parent_conflict_nodes(const ConflictMap& map);
// Nodes on a loop of parent links.
std::set<Node> cycle_members(const Entries& entries);
// Reports (or, with `prefer_mine`, repairs from mine) parents that are referred to but missing,
// and entries caught in loops of parent links.
void reconcile_parents(const Entries& base, const Entries& mine, const Entries& theirs,
                       Entries& merged, bool prefer_mine, ConflictMap& conflicts);

// --- sibling lists -------------------------------------------------------------------------------

// The lists of one parent, in the order a parent's merged list is built.
inline constexpr std::array<std::string_view, 5> LISTS = {"variables", "folders", "requests",
                                                          "examples", "headers"};
// "folders", "requests", "examples", "variables", "headers"; empty for `Document`.
std::string_view list_name(const Node& node);
// The entry's "order" when it is an integer within the signed 64-bit range.
std::optional<std::int64_t> order_of(const Entries& entries, const Node& node);
std::vector<Node> list_members(const std::vector<Node>* list, std::string_view name);
// Sorts the same-named variables or headers of the list into occurrence order in the positions
// they hold.
void renumber_occurrences(std::vector<Node>& list);

std::vector<Node> kept_order(const std::set<Node>& present, const std::vector<Node>& base_kept,
                             const std::vector<Node>& side);
std::map<std::optional<Node>, std::vector<Node>> insertions(const std::set<Node>& present,
                                                            const std::vector<Node>& base_kept,
                                                            const std::vector<Node>& side);
// Appends the merged list of one parent's variables, examples or headers to `out`; records an
// ordering conflict when both sides reordered the common nodes differently.
void merge_sequence(const Node& parent, std::string_view list, const std::set<Node>& present,
                    const std::vector<Node>& base, const std::vector<Node>& mine,
                    const std::vector<Node>& theirs, bool prefer_mine, ConflictMap& conflicts,
                    std::vector<Node>& out);
// The merged children of every parent that has a child among the merged entries.
Children arrange(const Children& base, const Children& mine, const Children& theirs,
                 const Entries& merged, bool prefer_mine, ConflictMap& conflicts);

// --- whole documents -----------------------------------------------------------------------------

// A finished merge: the merged document, or none when the merge ends in a deletion.
struct Merged {
  std::optional<log::Document> document;
};
using Outcome = std::variant<Merged, std::vector<Conflict>>;

// Base, mine and theirs may each be absent (null). Gives the merged document (or none), or the
// conflicts in key order. A fault (a value without a JSON form, or merged fields that do not read
// back) fails the whole merge; no partial document is given.
std::expected<Outcome, Fault> merge_document(const log::Document* base, const log::Document* mine,
                                             const log::Document* theirs);
// Decides every disagreement for mine; never reports conflicts.
std::expected<std::optional<log::Document>, Fault> keep_mine(const log::Document* base,
                                                             const log::Document* mine,
                                                             const log::Document* theirs);
// The conflict on the document as a whole: each side's whole document.
std::expected<Conflict, Fault> document_conflict(const log::Document* base,
                                                 const log::Document* mine,
                                                 const log::Document* theirs);

}  // namespace api_sync::merge
