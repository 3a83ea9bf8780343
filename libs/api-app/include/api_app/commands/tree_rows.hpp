#pragma once
// One page of a collection's tree as the sidebar lists it with every folder open: each folder
// followed by what it holds (its folders, then its requests, each in sibling order), each request
// followed by its examples. The page asks for the rows it draws first and takes the whole
// document behind them, so a collection of tens of thousands of requests shows its top at once.
//
// Every row of a collection is written once into a `TreeIndex`, which pages are cut from: the
// document's text is read once for all the pages of a revision instead of once a page, and the
// index is kept (`TreeRowsCache`) for as long as the collection's revision stays.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api_core/uuid.hpp"
#include "api_runtime/executor.hpp"

namespace api_app {
class App;
}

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

// Every row of a collection's tree in order, each one's JSON object written out, and where the
// rows below each folder lie.
class TreeIndex {
 public:
  // The rows below `parent` (the whole collection when absent), skipping the first `offset` and
  // keeping at most `limit`.
  std::expected<TreeRowsPage, TreeRowsFailure> page(std::optional<api_core::uuid::Uuid> parent,
                                                    std::uint64_t offset,
                                                    std::uint64_t limit) const;
  // The bytes the index holds, for the cache's budget.
  [[nodiscard]] std::size_t size() const { return text_.size() + starts_.size() * sizeof(std::size_t); }

  // The index as the bytes of a file, with the stored row and revision of the document it was
  // read from; and back, none when the bytes are not such a file or were written for another
  // row or revision.
  [[nodiscard]] std::string saved(std::int64_t row, std::int64_t revision) const;
  static std::optional<TreeIndex> from_saved(std::string_view bytes, std::int64_t row,
                                             std::int64_t revision);

 private:
  friend class TreeIndexWriter;
  // The rows' objects one after another, each followed by a comma; row i begins at starts_[i].
  std::string text_;
  std::vector<std::size_t> starts_;
  // A folder's rows: those after its own row up to (not including) `end`.
  struct Span {
    std::size_t first = 0;
    std::size_t end = 0;
  };
  std::unordered_map<std::string, Span> folders_;
};

// Reads a collection's document (its stored JSON text) into its index.
std::expected<TreeIndex, TreeRowsFailure> tree_index(std::string_view document);

// The rows below `parent` (the whole collection when absent), skipping the first `offset` and
// keeping at most `limit`.
std::expected<TreeRowsPage, TreeRowsFailure> tree_rows(std::string_view document,
                                                       std::optional<api_core::uuid::Uuid> parent,
                                                       std::uint64_t offset, std::uint64_t limit);

// The indexes last built, by workspace and collection, each with the stored row and revision of
// the document it was read from: a collection written since (a new revision, or a new row after a
// delete) is read afresh. Indexes beyond the budget go, the least recently used first.
class TreeRowsCache {
 public:
  struct Stamp {
    std::int64_t row = 0;
    std::int64_t revision = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;
  };

  explicit TreeRowsCache(std::size_t budget = std::size_t{96} << 20) : budget_(budget) {}

  std::shared_ptr<const TreeIndex> find(const std::string& workspace, const std::string& id,
                                        Stamp stamp);
  void keep(const std::string& workspace, const std::string& id, Stamp stamp,
            std::shared_ptr<const TreeIndex> index);

 private:
  struct Kept {
    Stamp stamp;
    std::shared_ptr<const TreeIndex> index;
    std::uint64_t used = 0;
  };
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Kept> kept_;
  std::size_t budget_;
  std::uint64_t clock_ = 0;
};

// Reads the trees of the workspace's collections into the kept indexes, in the order the sidebar
// lists them, while the page loads: its first ask of a collection's rows then takes the index
// read here (or waits for the reading under way) instead of reading the document itself. Does
// nothing for an App in its start-up failure or over an organisation's database.
api_runtime::Future<void> prepare_trees(std::shared_ptr<const App> app);

}  // namespace api_app::commands::collections
