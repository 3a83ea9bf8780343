
/*
 * Merges two edited forms of a flat document, mine and theirs, against their base. It first sets
 * apart the groups of same-named items whose occurrences cannot be paired, then decides entry by
 * entry and, where both sides differ from the base and each other, member by member. Parents are
 * reconciled and children arranged last, on the merged entries. With prefer_mine a clash goes to
 * mine; without it the clash goes into the conflict map and the entry or member stays out of the
 * result, which merge_or_conflicts then drops in favour of the conflict list.
 */
#include "api_core/json/document.hpp"
#include "api_sync/merge.hpp"

namespace api_sync::merge {

namespace document = api_core::model::document;
using api_core::json::strict_equal;

namespace {

using Value = const nlohmann::json*;  // a member or entry of one side, null when absent

// Two absent sides do not count as equal here, so callers handle absence before they compare.
bool equal(Value a, Value b) { return a && b && strict_equal(*a, *b); }

std::optional<nlohmann::json> copy(Value v) {
  if (!v) return std::nullopt;
  return *v;
}

// The pointer leads into the map, so the entries must outlive it.
Value find(const Entries& entries, const Node& node) {
  const auto at = entries.find(node);
  return at == entries.end() ? nullptr : &at->second;
}

Value member(const nlohmann::json& object, const std::string& name) {
  if (!object.is_object()) return nullptr;
  const auto at = object.find(name);
  return at == object.end() ? nullptr : &*at;
}

// The key of the group a variable or header with an occurrence belongs to.
std::optional<Node> group_of(const Node& node) {
  if (const auto* v = std::get_if<document::VariableEntry>(&node); v && v->occurrence) {
    return Node(document::VariableEntry{v->owner, v->name, std::nullopt});
  }
  if (const auto* h = std::get_if<document::HeaderEntry>(&node); h && h->occurrence) {
    return Node(document::HeaderEntry{h->request, h->name, std::nullopt});
  }
  return std::nullopt;
}

using Groups = std::map<Node, std::vector<const nlohmann::json*>>;

const std::vector<const nlohmann::json*>* group(const Groups& groups, const Node& key) {
  const auto at = groups.find(key);
  return at == groups.end() ? nullptr : &at->second;
}

// Compares item by item in list order, so the same items in another order are a difference. An
// absent group equals an empty one.
bool groups_equal(const std::vector<const nlohmann::json*>* a,
                  const std::vector<const nlohmann::json*>* b) {
  const std::size_t na = a ? a->size() : 0, nb = b ? b->size() : 0;
  if (na != nb) return false;
  for (std::size_t i = 0; i < na; ++i) {
    if (!strict_equal(*(*a)[i], *(*b)[i])) return false;
  }
  return true;
}

std::optional<nlohmann::json> group_json(const std::vector<const nlohmann::json*>* g) {
  if (!g) return std::nullopt;
  nlohmann::json out = nlohmann::json::array();
  for (const auto* entry : *g) out.push_back(*entry);
  return out;
}

// The ascending, de-duplicated keys of up to three sorted maps, walked side by side.
template <class Map>
std::vector<const typename Map::key_type*> union_of(std::initializer_list<const Map*> maps) {
  using Iter = typename Map::const_iterator;
  // One cursor and end for each map that has keys; null and empty maps are dropped here.
  std::vector<std::pair<Iter, Iter>> at;
  std::size_t total = 0;
  for (const Map* m : maps) {
    if (m && !m->empty()) {
      at.emplace_back(m->begin(), m->end());
      total += m->size();
    }
  }
  std::vector<const typename Map::key_type*> keys;
  // The sum of the sizes is an upper bound, since shared keys are counted more than once.
  keys.reserve(total);
  for (;;) {
    // With keys {a, c} and {b, c} the rounds give a, b, c: in the third round both cursors stand
    // on c and both step past it, so c is listed once.
    const typename Map::key_type* smallest = nullptr;
    for (const auto& [it, end] : at) {
      if (it != end && (!smallest || it->first < *smallest)) smallest = &it->first;
    }
    if (!smallest) break;
    keys.push_back(smallest);
    // Map nodes stay where they are, so the key outlives the step past it.
    for (auto& [it, end] : at) {
      // No key is below the smallest, so "not greater" means equal.
      if (it != end && !(*smallest < it->first)) ++it;
    }
  }
  // The result points at keys inside the maps, which must stay alive and keep those nodes while it
  // is used.
  return keys;
}

void set_conflict(ConflictMap& conflicts, const Node& node, std::optional<std::string> field,
                  Value b, Value m, Value t) {
  record_conflict(conflicts, Conflict{node, std::move(field), copy(b), copy(m), copy(t)});
}

// Three sides of one entry merged member by member; an absent base is an empty object.
nlohmann::json merge_members(const Node& node, const nlohmann::json& base_in,
                             const nlohmann::json& mine_in, const nlohmann::json& theirs_in,
                             bool prefer_mine, ConflictMap& conflicts) {
  const nlohmann::json* b = &base_in;
  const nlohmann::json* m = &mine_in;
  const nlohmann::json* t = &theirs_in;
  // A change of protocol kind takes the other side's protocol object whole: merging the members
  // of two protocols of different kinds would mix them.
  nlohmann::json gathered_b, gathered_m, gathered_t;
  const Value pb = member(*b, "protocol"), pm = member(*m, "protocol"),
              pt = member(*t, "protocol");
  // Absent on both sides counts as the same kind, which equal alone would deny. A protocol member
  // that was added or removed counts as a change of kind.
  const auto same_kind = [](Value x, Value y) { return (!x && !y) || equal(x, y); };
  if (!same_kind(pm, pb) || !same_kind(pt, pb)) {
    // The three sides are gathered together, so that the loop below compares members of the same
    // shape. flatten_protocol at the end is run on the merged object in either case.
    gathered_b = flat::rebuild_protocol(*b);
    gathered_m = flat::rebuild_protocol(*m);
    gathered_t = flat::rebuild_protocol(*t);
    b = &gathered_b;
    m = &gathered_m;
    t = &gathered_t;
  }

  using Object = nlohmann::json::object_t;
  // Needs a name that lives through the loop, because members_of hands out its address for a side
  // that is not an object.
  const Object empty;
  const auto members_of = [&](const nlohmann::json& j) {
    return j.is_object() ? &j.get_ref<const Object&>() : &empty;
  };
  nlohmann::json merged = nlohmann::json::object();
  for (const std::string* name : union_of<Object>({members_of(*b), members_of(*m), members_of(*t)})) {
    const Value vb = member(*b, *name), vm = member(*m, *name), vt = member(*t, *name);
    Value chosen = nullptr;
    // Gone from both sides, so the member stays out even if the base had it.
    if (!vm && !vt) {
      chosen = nullptr;
    } else if (!vm) {
      if (!vb) {
        // Added by theirs alone. If the base had it instead, mine deleted it: the deletion stands
        // when theirs left the member as it was or mine is preferred, and is a conflict otherwise.
        chosen = vt;
      } else if (!equal(vb, vt) && !prefer_mine) {
        set_conflict(conflicts, node, *name, vb, nullptr, vt);
      }
    } else if (!vt) {
      if (!vb) {
        // The mirror case: theirs lacks the member. An unchanged member goes with the deletion,
        // while one that mine changed is kept under prefer_mine or becomes a conflict.
        chosen = vm;
      } else if (!equal(vb, vm)) {
        if (prefer_mine) {
          chosen = vm;
        } else {
          set_conflict(conflicts, node, *name, vb, vm, nullptr);
        }
      }
    } else if (equal(vm, vt)) {
      chosen = vm;
    } else if (vb && equal(vb, vt)) {
      // One side still has the base value, so the other side's change wins. With base 1, mine 2
      // and theirs 1 the result is 2.
      chosen = vm;
    } else if (vb && equal(vb, vm)) {
      chosen = vt;
    } else if (prefer_mine) {
      chosen = vm;
    } else {
      // Both sides changed the member differently, or both added it with different values, in
      // which case the base side is absent.
      set_conflict(conflicts, node, *name, vb, vm, vt);
    }
    if (chosen) merged[*name] = *chosen;
  }
  flat::flatten_protocol(merged);
  return merged;
}

}  // namespace

// Collects the entries under their key without the occurrence, in the order of the entry map. The
// lists point into the given flat document, which must outlive them.
std::map<Node, std::vector<const nlohmann::json*>> occurrence_groups(const Flat& flat) {
  Groups groups;
  for (const auto& [node, entry] : flat.entries) {
    if (auto key = group_of(node)) groups[std::move(*key)].push_back(&entry);
  }
  return groups;
}

// Nodes without an occurrence belong to no group and are therefore outside.
bool outside_contested(const std::set<Node>& contested, const Node& node) {
  const auto key = group_of(node);
  return !key || !contested.contains(*key);
}

Flat merge_flat(const Flat& base, const Flat& mine, const Flat& theirs, bool prefer_mine,
                ConflictMap& conflicts) {
  // If one side made no change, the other is the whole result. These returns skip the parent and
  // order steps as well.
  if (mine == theirs || base == theirs) return mine;
  if (base == mine) return theirs;

  // Same-named variables or headers whose count changed are merged as one group: matching them
  // by occurrence would pair items that are not the same.
  const Groups gb = occurrence_groups(base), gm = occurrence_groups(mine),
               gt = occurrence_groups(theirs);
  std::set<Node> contested;
  for (const Node* key : union_of<Groups>({&gb, &gm, &gt})) {
    const auto* b = group(gb, *key);
    const auto* m = group(gm, *key);
    const auto* t = group(gt, *key);
    const std::size_t nb = b ? b->size() : 0, nm = m ? m->size() : 0, nt = t ? t->size() : 0;
    // Equal counts let the occurrences be matched one by one in the entry loop.
    if (nm == nb && nt == nb) continue;
    // The entry loop also copes when one side left the group alone or both made the same change.
    // With one item in base and mine and two in theirs, the first comes from theirs and the second
    // counts as added. With one in base and a different second item added on each side, the group
    // is contested.
    if (groups_equal(m, b) || groups_equal(t, b) || groups_equal(m, t)) continue;
    if (!prefer_mine) {
      record_conflict(conflicts, Conflict{*key, std::nullopt, group_json(b), group_json(m),
                                          group_json(t)});
    }
    contested.insert(*key);
  }

  Flat out;
  const nlohmann::json empty = nlohmann::json::object();
  for (const Node* node : union_of<Entries>({&base.entries, &mine.entries, &theirs.entries})) {
    // Contested items are left out here; under prefer_mine they are filled in from mine after the
    // loop.
    if (!outside_contested(contested, *node)) continue;
    const Value b = find(base.entries, *node), m = find(mine.entries, *node),
                t = find(theirs.entries, *node);
    Value chosen = nullptr;
    if (m && t) {
      if (equal(m, t) || (b && equal(b, t))) {
        chosen = m;
      } else if (b && equal(b, m)) {
        chosen = t;
      } else {
        // Both sides have the entry and neither can be taken whole. Without a base entry an empty
        // object stands in, so members that differ count as added twice.
        out.entries.emplace(*node, merge_members(*node, b ? *b : empty, *m, *t, prefer_mine,
                                                 conflicts));
        continue;
      }
    } else if (m) {
      if (!b) {
        chosen = m;
      } else if (!equal(b, m)) {
        if (prefer_mine) {
          chosen = m;
        } else {
          // Theirs deleted what mine changed. An entry that mine did not change falls through with
          // nothing chosen and is dropped.
          set_conflict(conflicts, *node, std::nullopt, b, m, nullptr);
        }
      }
    } else if (t) {
      if (!b) {
        chosen = t;
      } else if (!equal(b, t) && !prefer_mine) {
        set_conflict(conflicts, *node, std::nullopt, b, nullptr, t);
      }
    }
    if (chosen) out.entries.emplace(*node, *chosen);
  }

  if (prefer_mine) {
    // A contested group comes out exactly as mine has it.
    for (const auto& [node, entry] : mine.entries) {
      if (!outside_contested(contested, node)) out.entries.insert_or_assign(node, entry);
    }
  }

  // Must follow the entry decisions, since a parent is missing or looping only in view of the
  // merged entries.
  reconcile_parents(base.entries, mine.entries, theirs.entries, out.entries, prefer_mine,
                    conflicts);

  if (prefer_mine) {
    // What theirs deleted below an entry that mine keeps comes back as mine has it.
    std::vector<Node> work;
    // Entries now in the result but absent from theirs are the starting points. If theirs deleted
    // a folder with a request and mine renamed the folder, the entry loop keeps the folder but
    // drops the unchanged request; the walk down mine's children brings the request back.
    for (const auto& [node, entry] : out.entries) {
      if (!theirs.entries.contains(node)) work.push_back(node);
    }
    while (!work.empty()) {
      const Node node = std::move(work.back());
      work.pop_back();
      const auto list = mine.children.find(node);
      if (list == mine.children.end()) continue;
      for (const Node& child : list->second) {
        if (out.entries.contains(child) || theirs.entries.contains(child)) continue;
        const auto entry = mine.entries.find(child);
        if (entry == mine.entries.end()) continue;
        out.entries.emplace(child, entry->second);
        // Queued in turn, so that what lies below the restored child is looked at too.
        work.push_back(child);
      }
    }
  }

  // Comes last because it is given the final set of entries, including those restored above.
  out.children = arrange(base.children, mine.children, theirs.children, out.entries, prefer_mine,
                         conflicts);
  return out;
}

std::variant<Flat, std::vector<Conflict>> merge_or_conflicts(const Flat& base, const Flat& mine,
                                                             const Flat& theirs) {
  ConflictMap conflicts;
  Flat merged = merge_flat(base, mine, theirs, false, conflicts);
  // One conflict is enough to discard the merged document, as it lacks the undecided parts.
  if (!conflicts.empty()) return conflicts_of(conflicts);
  return merged;
}

}  // namespace api_sync::merge
