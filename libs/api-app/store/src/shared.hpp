#pragma once
// What every handle on one opened store shares (Store::Shared), for the sources that implement
// the store's operations.

#include "api_app/store/run_ends.hpp"
#include "api_app/store/store.hpp"

#include <api_runtime/notify.hpp>
#include <api_runtime/sync.hpp>
#include <api_sql/connection.hpp>
#include <api_sql/pool.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace api_app::store {

namespace cookies {

// A cookie's row key: name, domain, path.
using RowKey = std::tuple<std::string, std::string, std::string>;

// Each workspace's stored jar as this process last loaded or wrote it: row key to `Stored` text.
// A save writes only what its jar changed against this, so the rows another process wrote since
// are neither deleted nor overwritten. `mutex` is held from reading a workspace's entry through
// the commit that replaces it, so saves of one process are diffed one after another; it is taken
// before the database's write lock, never after.
struct KnownJars {
  std::mutex mutex;
  std::map<std::string, std::map<RowKey, std::string>> by_workspace;
};

}  // namespace cookies

namespace history {

// How many history entries each workspace holds, as this process last counted and then changed
// them, so the trim after each send knows how far past its limit the history is without counting
// the whole table. `mutex` is held from reading a workspace's count through the commit that
// changes it, and taken before the database's write lock, never after. Another instance writing
// the same file balances its own inserts with its own trims; what it removes otherwise (clearing,
// a shorter limit) is seen at the next count, which is taken anew every `kRecountEvery` writes
// and whenever this process cleared or trimmed the workspace outside a send.
struct KeptCounts {
  static constexpr std::uint32_t kRecountEvery = 1024;
  struct Count {
    std::int64_t entries = 0;
    std::uint32_t writes = 0;
  };
  std::mutex mutex;
  std::map<std::string, Count> by_workspace;
};

}  // namespace history

namespace collections {

// The collection documents this process's writer wrote, or read and wrote back to the same bytes,
// by workspace and id: the revision and a fingerprint of the text. A stored text that still
// matches its mark is what reading and writing it again would give, so it is answered as it is;
// any other (an older build's, another process's) is read and written again, and marked when
// that gave the same bytes.
struct WrittenDocuments {
  struct Mark {
    std::int64_t revision = 0;
    std::size_t size = 0;
    std::size_t hash = 0;
  };
  void remember(const std::string& workspace, const std::string& id, std::int64_t revision,
                std::string_view text);
  bool holds(const std::string& workspace, const std::string& id, std::int64_t revision,
             std::string_view text);
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Mark> marks;
};

}  // namespace collections

// The settings `Store::kept_settings` answers, as this process last read them. Every setting
// this process writes goes through `Store::set_setting_in`, which drops them after its statement
// and moves `generation` on; a read that began before a write keeps nothing of what it read.
struct SettingsCache {
  // Drops what is kept and moves the generation on: after every setting write, whatever it did.
  void forget();
  std::mutex mutex;
  std::uint64_t generation = 0;
  std::shared_ptr<const SettingTexts> kept;
};

namespace detail {
// One setting's statement: per-workspace keys under `workspace`, the others the installation's.
// The caller drops the kept settings after it (SettingsCache::forget).
std::expected<void, api_sql::Error> write_setting(api_sql::Connection& c, const std::string& workspace,
                                                  const std::string& key, const std::string& text);
}  // namespace detail

// The environments `Store::environment` read, as parsed, by workspace and id (none for an id
// without a row), while no commit of the store's pool changed a row of `environments` since:
// whatever command, sync or restore wrote it, the next read takes it from the database again.
struct EnvironmentsCache {
  // A few are enough: a send reads its environment and the globals.
  static constexpr std::size_t kKept = 16;
  std::optional<api_sql::TableChanges> changes;  // none: nothing is kept
  std::mutex mutex;
  std::uint64_t commits = 0;  // the count the kept environments were read at
  std::map<std::pair<std::string, std::string>, std::optional<Store::Environment>> kept;
};

// Exclusive mode of the workspace lock takes every permit; a shared hold takes one.
inline constexpr std::size_t kWorkspaceLockPermits = std::size_t{1} << 40;

struct Store::Shared {
  // The refused run ends go out after the first commit that finds them waiting.
  explicit Shared(api_sql::Pool p)
      : pool(std::move(p)), unwritten_ends(std::make_shared<run_ends::Unwritten>()) {
    environments.changes = pool.watch("environments");
    std::shared_ptr<run_ends::Unwritten> ends = unwritten_ends;
    pool.after_commits([ends] { return ends->any(); },
                       [ends](api_sql::Connection& c) { ends->write(c); });
  }
  api_sql::Pool pool;
  // Held apart from this, so that the pool's work after commits holds no cycle back to it.
  std::shared_ptr<run_ends::Unwritten> unwritten_ends;
  mutable std::shared_mutex current_mutex;
  Uuid current;
  api_runtime::Semaphore workspace_lock{kWorkspaceLockPermits};
  api_runtime::Notify changes;
  cookies::KnownJars known_jars;
  history::KeptCounts kept_counts;
  SettingsCache settings;
  collections::WrittenDocuments written;
  EnvironmentsCache environments;
};

}  // namespace api_app::store
