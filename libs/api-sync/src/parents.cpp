/*
 * Checks the parent links of merged entries, which can lead to a deleted entry or form a loop even
 * when the two sides had neither. reconcile_parents queues the parents, ParentCheck works through
 * those that are missing, and cycle_members finds the loops. Under prefer_mine, entries and places
 * are put back from mine, and because that can bring in further parents, the queue is refilled
 * while it is worked off. Without it the merged entries stay as they are and conflicts are
 * recorded.
 */
#include <algorithm>

#include "api_core/json/document.hpp"
#include "api_sync/merge.hpp"

namespace api_sync::merge {

namespace {

std::optional<Node> parent_in(const Entries& entries, const Node& node) {
  const auto at = entries.find(node);
  if (at == entries.end()) return std::nullopt;
  return parent_of(node, at->second);
}

std::optional<nlohmann::json> entry_copy(const Entries& entries, const Node& node) {
  const auto at = entries.find(node);
  if (at == entries.end()) return std::nullopt;
  return at->second;
}

// Gives the stored member itself, where parent_in gives the node worked out by parent_of.
// Conflicts on the field need the former.
std::optional<nlohmann::json> parent_member(const Entries& entries, const Node& node) {
  const auto at = entries.find(node);
  if (at == entries.end() || !at->second.is_object()) return std::nullopt;
  const auto parent = at->second.find("parent");
  if (parent == at->second.end()) return std::nullopt;
  return *parent;
}

// The work list of parents to check, and the missing parents already handled.
class ParentCheck {
 public:
  ParentCheck(const Entries& base, const Entries& mine, const Entries& theirs, Entries& merged,
              bool prefer_mine, ConflictMap& conflicts)
      : base_(base),
        mine_(mine),
        theirs_(theirs),
        merged_(merged),
        prefer_mine_(prefer_mine),
        conflicts_(conflicts) {}

  void push(std::optional<Node> parent) {
    if (parent) work_.push_back(std::move(*parent));
  }

  // Gives whether the merged entries changed.
  bool process() {
    bool changed = false;
    while (!work_.empty()) {
      const Node missing = std::move(work_.back());
      work_.pop_back();
      // A parent that is present needs nothing. One that is missing is handled once for the life
      // of this object, across calls of process, which also ends the climb if missing parents form
      // a loop.
      if (merged_.contains(missing) || !handled_.insert(missing).second) continue;
      const auto in_mine = mine_.find(missing);
      if (!prefer_mine_) {
        // The chain above a missing folder is checked as well.
        push(in_mine != mine_.end() ? parent_of(missing, in_mine->second)
                                    : parent_in(theirs_, missing));
        // Records the missing entry as a whole and leaves merged untouched, so this branch does
        // not count as a change.
        record_conflict(conflicts_,
                        Conflict{missing, std::nullopt, entry_copy(base_, missing),
                                 entry_copy(mine_, missing), entry_copy(theirs_, missing)});
      } else if (in_mine != mine_.end()) {
        // Mine still has the parent, so it is restored from there, and its own parent is queued
        // because that may be missing too.
        merged_.emplace(missing, in_mine->second);
        push(parent_of(missing, in_mine->second));
        changed = true;
      } else {
        // Mine deleted the parent too: entries that mine keeps go back to where mine has them.
        for (auto& [node, entry] : merged_) {
          const auto mine_entry = mine_.find(node);
          // Picks the entries that sit under the missing parent and that mine has as well. If
          // theirs moved a request into a folder that mine deleted, and mine has the request in
          // folder P, it goes back to P, and P is then checked.
          if (mine_entry == mine_.end() || parent_of(node, entry) != missing) continue;
          if (!mine_entry->second.is_object()) continue;
          const auto mine_parent = mine_entry->second.find("parent");
          if (mine_parent == mine_entry->second.end()) continue;
          // Changes a value and adds no key, so the loop over merged stays valid.
          entry["parent"] = *mine_parent;
          push(parent_of(node, entry));
          changed = true;
        }
      }
    }
    return changed;
  }

 private:
  const Entries& base_;
  const Entries& mine_;
  const Entries& theirs_;
  Entries& merged_;
  bool prefer_mine_;
  ConflictMap& conflicts_;
  std::vector<Node> work_;
  std::set<Node> handled_;
};

}  // namespace

// Follows parents upwards from each entry not yet walked and gathers the nodes that lie on a loop.
// Nodes that merely lead into one are left out.
std::set<Node> cycle_members(const Entries& entries) {
  std::set<Node> on_loop;
  // Nodes whose walk upwards has ended already: a later walk that meets one stops there, since
  // whatever lies above it has been seen.
  std::set<Node> walked;
  for (const auto& [start, start_entry] : entries) {
    if (walked.contains(start)) continue;
    std::vector<Node> path{start};
    std::set<Node> on_path{start};
    const nlohmann::json* entry = &start_entry;
    for (;;) {
      const std::optional<Node> parent = parent_of(path.back(), *entry);
      if (!parent) break;
      const auto parent_entry = entries.find(*parent);
      // The chain ends at a parent without an entry or joins a walk already done, whose loop, if
      // it had one, is already recorded.
      if (parent_entry == entries.end() || walked.contains(*parent)) break;
      if (on_path.contains(*parent)) {
        const auto from = std::find(path.begin(), path.end(), *parent);
        // The loop starts where the repeated parent first stands on the path. For A under B, B
        // under C and C under B, the path is A, B, C and the repeat is B, so B and C are recorded
        // and A is not.
        on_loop.insert(from, path.end());
        break;
      }
      path.push_back(*parent);
      on_path.insert(*parent);
      entry = &parent_entry->second;
    }
    walked.insert(path.begin(), path.end());
  }
  return on_loop;
}

void reconcile_parents(const Entries& base, const Entries& mine, const Entries& theirs,
                       Entries& merged, bool prefer_mine, ConflictMap& conflicts) {
  ParentCheck check(base, mine, theirs, merged, prefer_mine, conflicts);
  // Taken before process runs, as that can add conflicts of its own.
  const std::vector<Node> undecided = parent_conflict_nodes(conflicts);
  const std::set<Node> parent_conflicts(undecided.begin(), undecided.end());
  for (const auto& [node, entry] : merged) {
    // The merge has not settled on a parent for these nodes, so the candidates of both sides are
    // checked.
    if (parent_conflicts.contains(node)) {
      check.push(parent_in(mine, node));
      check.push(parent_in(theirs, node));
    } else {
      check.push(parent_of(node, entry));
    }
  }
  // Runs after the loop over merged, because it may insert entries there.
  check.process();

  if (prefer_mine) {
    // Each pass moves at least one looping entry back to mine's place; mine is a tree, so the
    // passes end. The bound only guards against inputs that are not.
    for (std::size_t pass = 0; pass <= merged.size(); ++pass) {
      bool changed = false;
      for (const Node& node : cycle_members(merged)) {
        const auto at = merged.find(node);
        const auto in_mine = mine.find(node);
        if (at == merged.end() || in_mine == mine.end()) continue;
        // The order is put back along with the parent, so the entry does not return to mine's
        // place with a merged order.
        for (const char* name : {"parent", "order"}) {
          std::optional<nlohmann::json> want;
          if (in_mine->second.is_object()) {
            if (const auto v = in_mine->second.find(name); v != in_mine->second.end()) want = *v;
          }
          std::optional<nlohmann::json> have;
          if (const auto v = at->second.find(name); v != at->second.end()) have = *v;
          if (same_value(have, want)) continue;
          if (want) {
            at->second[name] = std::move(*want);
          } else {
            at->second.erase(name);
          }
          changed = true;
        }
        // Mine's parent for this entry may itself be missing from merged, so it is checked before
        // the next pass.
        check.push(parent_of(node, in_mine->second));
      }
      if (check.process()) changed = true;
      // Nothing moved and nothing was restored, so another pass would give the same result.
      if (!changed) break;
    }
  }

  // Loops still left become conflicts on the field. If mine moves A under B while theirs moves B
  // under A, each move merges without a clash, yet together they loop, and both nodes are
  // recorded.
  for (const Node& node : cycle_members(merged)) {
    const std::optional<nlohmann::json> merged_parent = parent_member(merged, node);
    // A looping entry whose parent is still that of the base did not move, so it is not reported.
    if (same_value(merged_parent, parent_member(base, node))) continue;
    record_conflict(conflicts, Conflict{node, "parent", parent_member(base, node),
                                        parent_member(mine, node), parent_member(theirs, node)});
  }
}

}  // namespace api_sync::merge
