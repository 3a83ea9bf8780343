/*
 * Measures how deep a collection's folders nest and refuses one past the model's limit; the walk
 * keeps its own list of pending folders, so deep nesting cannot exhaust the call stack.
 */
#include "api_format/depth.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/core.h>

namespace api_format {

// No folders gives 0; a top-level folder holding one subfolder gives 2.
std::size_t folder_depth(const api_core::model::tree::Collection& collection) {
  std::size_t deepest = 0;
  std::vector<std::pair<const api_core::model::tree::Folder*, std::size_t>> pending;
  for (const auto& f : collection.folders) pending.emplace_back(&f, 1);
  while (!pending.empty()) {
    // A copy, because pop_back destroys the element.
    const auto [folder, depth] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, depth);
    for (const auto& sub : folder->folders) pending.emplace_back(&sub, depth + 1);
  }
  return deepest;
}

std::expected<void, std::string> check_depth(const api_core::model::tree::Collection& collection) {
  const auto depth = folder_depth(collection);
  // Exactly the limit still passes.
  if (depth <= api_core::model::tree::kMaxFolderDepth) return {};
  return std::unexpected(fmt::format("the collection's folders nest {} levels deep, more than the {} levels a collection can hold",
                                     depth, api_core::model::tree::kMaxFolderDepth));
}

}  // namespace api_format
