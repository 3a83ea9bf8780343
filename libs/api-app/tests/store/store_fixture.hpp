#pragma once
// A temporary folder, a runtime to wait on store operations, and databases built with the first
// versions of the schema, for the store's tests.

#include "api_app/store/migrations.hpp"
#include "api_app/store/store.hpp"

#include <api_runtime/runtime.hpp>
#include <api_sql/connection.hpp>
#include <api_sql/migrate.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace store_test {

namespace fs = std::filesystem;
using api_app::store::Store;
using api_app::store::StoreError;

inline api_runtime::Runtime& runtime() {
  static api_runtime::Runtime rt(2);
  return rt;
}

// Waits for a store operation.
template <class T>
T wait(api_runtime::Future<T> op) {
  auto r = runtime().block_on(std::move(op));
  EXPECT_TRUE(r.has_value()) << r.error().message;
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

struct TempDir {
  fs::path path;
  TempDir() {
    static int n = 0;
    path = fs::temp_directory_path() /
           ("api_app_store_test-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  // A pooled connection may still be closing on the blocking pool, and SQLite removes its -shm
  // and -wal files as it closes: a file can vanish under the walk, so the walk is repeated.
  ~TempDir() {
    for (int attempt = 0; attempt < 50; ++attempt) {
      std::error_code error;
      fs::remove_all(path, error);
      if (!error) return;
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// The up steps of MIGRATOR up to `last`.
inline std::vector<api_sql::Migration> up_to(std::int64_t last) {
  std::vector<api_sql::Migration> list;
  for (const auto& m : api_app::store::MIGRATOR)
    if (m.kind == api_sql::MigrationKind::up && m.version <= last) list.push_back(m);
  return list;
}

inline api_sql::Connection connection(const fs::path& path) {
  api_sql::ConnectOptions o;
  o.path = path;
  auto c = api_sql::Connection::open(o);
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

// A database at `version`, as an older build left it.
inline void build_at(const fs::path& path, std::int64_t version) {
  auto c = connection(path);
  auto r = api_sql::run(c, up_to(version));
  ASSERT_TRUE(r.has_value()) << r.error().message();
}

inline void exec(const fs::path& path, const std::string& sql) {
  auto c = connection(path);
  auto r = c.execute_batch(sql);
  ASSERT_TRUE(r.has_value()) << r.error().message() << "\n" << sql;
}

// The rows of a query as text, columns joined by "|", NULL as "NULL".
inline std::vector<std::string> rows(api_sql::Connection& c, const std::string& sql) {
  std::vector<std::string> out;
  auto stmt = c.prepare(sql);
  EXPECT_TRUE(stmt.has_value()) << (stmt ? "" : stmt.error().message()) << "\n" << sql;
  if (!stmt) return out;
  while (*stmt->step()) {
    auto row = stmt->row();
    std::string line;
    for (int i = 0; i < row.columns(); ++i) {
      if (i) line += "|";
      if (row.is_null(i)) {
        line += "NULL";
      } else if (auto t = row.text(i)) {
        line += *t;
      } else if (auto n = row.int64(i)) {
        line += std::to_string(*n);
      } else {
        line += "?";
      }
    }
    out.push_back(line);
  }
  return out;
}

inline std::vector<std::string> rows(const fs::path& path, const std::string& sql) {
  auto c = connection(path);
  return rows(c, sql);
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A file of tests/data, by absolute path; empty when it cannot be read.
inline std::string read_fixture(const fs::path& name) {
  return read_file(fs::path(QUENLADE_TEST_DATA_DIR) / name);
}

inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace store_test
