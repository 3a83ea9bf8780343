/*
 * Settles the order of the children under each parent once the merged entries are known. The
 * merged entries alone decide which nodes exist and where they hang; the child lists of base, mine
 * and theirs only say in what order they stand. Folders and requests are sorted by their "order"
 * member, while the other lists go through a three-way sequence merge that may record a conflict
 * in the caller's map. Repeated names are then put in occurrence order, so this step needs the
 * parent's finished list.
 */
#include <algorithm>
#include <limits>

#include "api_sync/merge.hpp"

namespace api_sync::merge {

namespace document = api_core::model::document;

namespace {

// One overload per node type and no catch-all, so std::visit stops compiling if the variant gains
// a type that has no list name here.
struct ListNameOf {
  std::string_view operator()(const document::DocumentEntry&) const { return ""; }
  std::string_view operator()(const document::FolderEntry&) const { return "folders"; }
  std::string_view operator()(const document::RequestEntry&) const { return "requests"; }
  std::string_view operator()(const document::ExampleEntry&) const { return "examples"; }
  std::string_view operator()(const document::VariableEntry&) const { return "variables"; }
  std::string_view operator()(const document::HeaderEntry&) const { return "headers"; }
};

// The node with its occurrence cleared, so that repeated names under one owner share a key:
// headers ("Accept", 0) and ("Accept", 1) of one request both give ("Accept", none). Nodes without
// an occurrence give nothing and are left out of the renumbering.
std::optional<Node> group_key(const Node& node) {
  if (const auto* v = std::get_if<document::VariableEntry>(&node); v && v->occurrence) {
    return Node(document::VariableEntry{v->owner, v->name, std::nullopt});
  }
  if (const auto* h = std::get_if<document::HeaderEntry>(&node); h && h->occurrence) {
    return Node(document::HeaderEntry{h->request, h->name, std::nullopt});
  }
  return std::nullopt;
}

nlohmann::json nodes_json(const std::vector<Node>& nodes) {
  // Starts as an array, so an empty list is written as [] and not as null.
  nlohmann::json out = nlohmann::json::array();
  for (const Node& n : nodes) out.push_back(n.to_json());
  return out;
}

// Where each node stands in a side's list of one parent.
std::map<Node, std::size_t> positions(const Children& children, const Node& parent) {
  std::map<Node, std::size_t> out;
  const auto list = children.find(parent);
  if (list == children.end()) return out;
  // try_emplace keeps the first position should a node stand twice in the list.
  for (std::size_t i = 0; i < list->second.size(); ++i) out.try_emplace(list->second[i], i);
  return out;
}

}  // namespace

std::string_view list_name(const Node& node) { return std::visit(ListNameOf{}, node); }

// Gives nothing for a missing entry, an entry that is no object, a missing or fractional order, or
// one past the signed 64-bit range. In arrange such a node sorts before the numbered ones, since
// an empty optional is less than any value.
std::optional<std::int64_t> order_of(const Entries& entries, const Node& node) {
  const auto at = entries.find(node);
  if (at == entries.end() || !at->second.is_object()) return std::nullopt;
  const auto order = at->second.find("order");
  if (order == at->second.end()) return std::nullopt;
  // Tested before the signed case because is_number_integer is true for unsigned numbers too;
  // there 9223372036854775808 would turn negative instead of giving nothing.
  if (order->is_number_unsigned()) {
    const auto v = order->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(v);
  }
  if (order->is_number_integer()) return order->get<std::int64_t>();
  return std::nullopt;
}

// A null list means that the side has no children under this parent, and counts as empty.
std::vector<Node> list_members(const std::vector<Node>* list, std::string_view name) {
  std::vector<Node> out;
  if (!list) return out;
  for (const Node& n : *list) {
    if (list_name(n) == name) out.push_back(n);
  }
  return out;
}

// Leaves the places of each group where they are and sorts the nodes within them: [A#1, B#0, A#0]
// becomes [A#0, B#0, A#1]. No number is rewritten, so a gap such as A#0, A#2 stays, and as entries
// are looked up by node, each value moves along with its node.
void renumber_occurrences(std::vector<Node>& list) {
  std::map<Node, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (auto key = group_key(list[i])) groups[std::move(*key)].push_back(i);
  }
  for (const auto& [key, at] : groups) {
    std::vector<Node> members;
    members.reserve(at.size());
    for (const std::size_t i : at) members.push_back(list[i]);
    std::sort(members.begin(), members.end());
    for (std::size_t k = 0; k < at.size(); ++k) list[at[k]] = std::move(members[k]);
  }
}

// The side's own order of the nodes that are both in base and in the merge. Nodes new to the side
// are left out, so any difference from base_kept means a reordering or a node the side lacks.
std::vector<Node> kept_order(const std::set<Node>& present, const std::vector<Node>& base_kept,
                             const std::vector<Node>& side) {
  const std::set<Node> in_base(base_kept.begin(), base_kept.end());
  std::vector<Node> out;
  for (const Node& n : side) {
    if (present.contains(n) && in_base.contains(n)) out.push_back(n);
  }
  return out;
}

// Groups the nodes base lacks by the base node they follow; those ahead of the first base node go
// under the empty key. With base [a, b] and side [x, a, y, z, b] this gives none: [x] and a: [y,
// z]. Nodes that did not survive the merge are skipped and do not end a run.
std::map<std::optional<Node>, std::vector<Node>> insertions(const std::set<Node>& present,
                                                            const std::vector<Node>& base_kept,
                                                            const std::vector<Node>& side) {
  const std::set<Node> in_base(base_kept.begin(), base_kept.end());
  std::map<std::optional<Node>, std::vector<Node>> out;
  std::optional<Node> anchor;
  for (const Node& n : side) {
    if (!present.contains(n)) continue;
    if (in_base.contains(n)) {
      anchor = n;
    } else {
      out[anchor].push_back(n);
    }
  }
  return out;
}

// Picks an order for the nodes known to base, then hangs each side's new nodes behind the node
// they followed. Base [a, b], mine [a, x, b] and theirs [b, a] give [b, a, x]: theirs moved the
// base nodes and mine added x after a. The result is appended to out, which may already hold the
// parent's other lists.
void merge_sequence(const Node& parent, std::string_view list, const std::set<Node>& present,
                    const std::vector<Node>& base, const std::vector<Node>& mine,
                    const std::vector<Node>& theirs, bool prefer_mine, ConflictMap& conflicts,
                    std::vector<Node>& out) {
  std::vector<Node> base_kept;
  for (const Node& n : base) {
    if (present.contains(n)) base_kept.push_back(n);
  }
  const std::vector<Node> mine_kept = kept_order(present, base_kept, mine);
  const std::vector<Node> theirs_kept = kept_order(present, base_kept, theirs);

  const std::vector<Node>* chosen = &base_kept;
  // A side that kept base's order yields to the other one. Only two different reorderings
  // conflict, and then base's order stays chosen so that out is still filled.
  if (mine_kept == base_kept) {
    chosen = &theirs_kept;
  } else if (theirs_kept == base_kept || mine_kept == theirs_kept || prefer_mine) {
    chosen = &mine_kept;
  } else {
    // The conflict shows the full lists of the sides, not the ones cut down to surviving nodes.
    record_conflict(conflicts, Conflict{parent, std::string(list), nodes_json(base),
                                        nodes_json(mine), nodes_json(theirs)});
  }

  const auto mine_runs = insertions(present, base_kept, mine);
  const auto theirs_runs = insertions(present, base_kept, theirs);
  // Membership of the output goes through an ordered set; the result is that of a scan.
  std::set<Node> emitted(out.begin(), out.end());
  // Both sides may have added the same node, perhaps behind different anchors; the first place
  // reached wins.
  const auto append = [&](const Node& n) {
    if (emitted.insert(n).second) out.push_back(n);
  };
  const std::vector<Node> none;
  const auto run_of = [&](const auto& runs, const std::optional<Node>& anchor) {
    const auto at = runs.find(anchor);
    return at == runs.end() ? &none : &at->second;
  };
  const auto visit = [&](const std::optional<Node>& anchor) {
    if (anchor) {
      // Needs no check against emitted: anchors come from base, and runs hold only nodes that base
      // lacks.
      out.push_back(*anchor);
      emitted.insert(*anchor);
    }
    // The runs are compared by content, so swapping the two sides does not change the order. With
    // mine [x, y] and theirs [x], theirs goes first and the output is x, y.
    const std::vector<Node>* first = run_of(mine_runs, anchor);
    const std::vector<Node>* second = run_of(theirs_runs, anchor);
    // The smaller run first, node by node; a prefix before the longer run; mine on a tie.
    if (std::lexicographical_compare(second->begin(), second->end(), first->begin(),
                                     first->end())) {
      std::swap(first, second);
    }
    for (const Node& n : *first) append(n);
    for (const Node& n : *second) append(n);
  };
  visit(std::nullopt);
  for (const Node& anchor : *chosen) visit(anchor);

  // The chosen order may be theirs and lack a node that theirs deleted and the merge kept. With
  // base and mine [a, b], theirs [b] and both nodes present, the anchors give [b] and this loop
  // adds a at the end.
  if (prefer_mine) {
    for (const Node& n : mine) {
      if (present.contains(n)) append(n);
    }
  }
}

Children arrange(const Children& base, const Children& mine, const Children& theirs,
                 const Entries& merged, bool prefer_mine, ConflictMap& conflicts) {
  std::map<Node, std::set<Node>> child_sets;
  for (const auto& [node, entry] : merged) {
    // A node without a parent, such as the document itself, enters no list.
    if (auto parent = parent_of(node, entry)) child_sets[std::move(*parent)].insert(node);
  }
  const auto list_of = [](const Children& children, const Node& parent) {
    const auto at = children.find(parent);
    return at == children.end() ? nullptr : &at->second;
  };

  Children result;
  for (const auto& [parent, present] : child_sets) {
    std::vector<Node> out;
    // The sequence of LISTS is also the sequence of the kinds within each parent's list.
    for (const std::string_view name : LISTS) {
      if (name == "folders" || name == "requests") {
        std::vector<Node> nodes;
        for (const Node& n : present) {
          if (list_name(n) == name) nodes.push_back(n);
        }
        if (nodes.empty()) continue;
        // Equal orders keep the order the sides list them in (mine's first, then theirs'), so
        // that siblings imported with equal orders do not change places after a merge.
        const auto in_mine = positions(mine, parent);
        const auto in_theirs = positions(theirs, parent);
        const auto place = [](const std::map<Node, std::size_t>& at, const Node& n) {
          const auto found = at.find(n);
          // A node the side does not list sorts behind those it does.
          return found == at.end() ? std::numeric_limits<std::size_t>::max() : found->second;
        };
        struct Key {
          std::optional<std::int64_t> order;
          std::size_t mine;
          std::size_t theirs;
          const Node* node;
        };
        std::vector<Key> keys;
        keys.reserve(nodes.size());
        for (const Node& n : nodes) {
          // The keys point into nodes, which must not change until the sorted keys have been read.
          keys.push_back(Key{order_of(merged, n), place(in_mine, n), place(in_theirs, n), &n});
        }
        // The key is total (it ends with the node), so a plain sort is as stable as need be.
        std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
          if (a.order != b.order) return a.order < b.order;
          if (a.mine != b.mine) return a.mine < b.mine;
          if (a.theirs != b.theirs) return a.theirs < b.theirs;
          return *a.node < *b.node;
        });
        for (const Key& k : keys) out.push_back(*k.node);
      } else {
        // present holds children of every kind, but the three lists are narrowed to one name, so
        // nodes of other kinds are not touched.
        merge_sequence(parent, name, present, list_members(list_of(base, parent), name),
                       list_members(list_of(mine, parent), name),
                       list_members(list_of(theirs, parent), name), prefer_mine, conflicts, out);
      }
    }
    if (!out.empty()) renumber_occurrences(out);
    result.emplace(parent, std::move(out));
  }
  return result;
}

}  // namespace api_sync::merge
