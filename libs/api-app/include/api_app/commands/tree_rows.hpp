#pragma once
// One page of a collection's tree as the sidebar lists it with every folder open: each folder
// followed by what it holds (its folders, then its requests, each in sibling order), each request
// followed by its examples. The page asks for the rows it draws first and takes the whole
// document behind them, so a collection of tens of thousands of requests shows its top at once.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "api_core/uuid.hpp"

namespace api_app::commands::collections {

// The most rows one page holds.
inline constexpr std::uint64_t kMaxTreeRows = 5000;

struct TreeRowsPage {
  // The rows as a JSON array, each {"kind", "id", "parent_id", "depth", "index", "siblings",
  // "name", "method", "url", "protocol"}: kind "folder", "request" or "example"; parent_id null
  // at the top of the collection; depth 1 at the top; index and siblings among the parent's
  // children of the same kind; protocol the request's protocol tag, null for plain HTTP.
  std::string rows;
  // Whether rows follow the last one of the page.
  bool more = false;
};

enum class TreeRowsFailure {
  // The document does not read as a collection.
  unreadable,
  // No folder of the collection has the asked parent's id.
  no_parent,
};

// The rows below `parent` (the whole collection when absent), skipping the first `offset` and
// keeping at most `limit`.
std::expected<TreeRowsPage, TreeRowsFailure> tree_rows(std::string_view document,
                                                       std::optional<api_core::uuid::Uuid> parent,
                                                       std::uint64_t offset, std::uint64_t limit);

}  // namespace api_app::commands::collections
