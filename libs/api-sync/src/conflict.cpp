/*
 * Compares conflicts and stores them in a map keyed by node and field, from which the plain lists
 * are read in the map's order.
 */
#include "api_core/json/document.hpp"
#include "api_sync/merge.hpp"

namespace api_sync::merge {

// Two absent values are equal, while an absent one differs from a present JSON null.
bool same_value(const std::optional<nlohmann::json>& a, const std::optional<nlohmann::json>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || api_core::json::strict_equal(*a, *b);
}

bool operator==(const Conflict& a, const Conflict& b) {
  return a.node == b.node && a.field == b.field && same_value(a.base, b.base) &&
         same_value(a.mine, b.mine) && same_value(a.theirs, b.theirs);
}

// try_emplace keeps the first conflict recorded for a node and field; a later one with the same
// key is dropped.
void record_conflict(ConflictMap& map, Conflict conflict) {
  map.try_emplace(ConflictKey{std::move(conflict.node), std::move(conflict.field)},
                  ConflictSides{std::move(conflict.base), std::move(conflict.mine),
                                std::move(conflict.theirs)});
}

std::vector<Conflict> conflicts_of(const ConflictMap& map) {
  std::vector<Conflict> out;
  out.reserve(map.size());
  for (const auto& [key, sides] : map) {
    out.push_back(Conflict{key.first, key.second, sides.base, sides.mine, sides.theirs});
  }
  return out;
}

// Picks the nodes whose "parent" member is in conflict.
std::vector<Node> parent_conflict_nodes(const ConflictMap& map) {
  std::vector<Node> out;
  for (const auto& [key, sides] : map) {
    if (key.second == "parent") out.push_back(key.first);
  }
  return out;
}

}  // namespace api_sync::merge
