#pragma once
// What every handle on one opened store shares (Store::Shared), for the sources that implement
// the store's operations.

#include "api_app/store/store.hpp"

#include <api_runtime/notify.hpp>
#include <api_runtime/sync.hpp>
#include <api_sql/pool.hpp>

#include <cstddef>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <tuple>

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

// Exclusive mode of the workspace lock takes every permit; a shared hold takes one.
inline constexpr std::size_t kWorkspaceLockPermits = std::size_t{1} << 40;

struct Store::Shared {
  explicit Shared(api_sql::Pool p) : pool(std::move(p)) {}
  api_sql::Pool pool;
  mutable std::shared_mutex current_mutex;
  Uuid current;
  api_runtime::Semaphore workspace_lock{kWorkspaceLockPermits};
  api_runtime::Notify changes;
  cookies::KnownJars known_jars;
};

}  // namespace api_app::store
