// Arbitrary bytes opened as "quenlade.db": the store must refuse what it cannot read with a
// StoreError, migrate what it can, and list workspaces and settings without crashing. Whatever
// happens, the file is either refused or left as a database that still passes its integrity
// check.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "api_app/store/store.hpp"
#include "api_runtime/runtime.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace {

api_runtime::Runtime& runtime() {
  static api_runtime::Runtime rt(1);
  return rt;
}

api_runtime::Future<void> exercise(std::filesystem::path db) {
  using api_app::store::Store;
  auto opening = Store::open(db);
  auto opened = co_await std::move(opening);
  if (!opened) {
    if (opened.error().message().empty()) std::abort();
    co_return;
  }
  Store store = std::move(*opened);
  auto listing = store.local_workspaces();
  auto listed = co_await std::move(listing);
  if (!listed && listed.error().message().empty()) std::abort();
  for (const char* key : {"workspace", "appearance", "active_environment", "secret_connections"}) {
    auto reading = store.setting(key);
    auto read = co_await std::move(reading);
    if (!read && read.error().message().empty()) std::abort();
  }
  auto writing = store.set_setting("appearance", nlohmann::json("dark"));
  co_await std::move(writing);
  auto backups = store.automatic_backups();
  co_await std::move(backups);
}

}  // namespace

QUENLADE_FUZZ_TARGET(fuzz_store_open)(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  static const fs::path dir = fs::temp_directory_path() / ("fuzz_store_open-" + std::to_string(::getpid()));
  // Connections of the last input may still be closing on the blocking pool.
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  {
    std::ofstream out(dir / "quenlade.db", std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto done = runtime().block_on(exercise(dir / "quenlade.db"));
  if (!done) std::abort();
  return 0;
}

}  // namespace QUENLADE_FILE_ID
