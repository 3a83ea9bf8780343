#pragma once
// What the collection-run benchmarks drive: the app over a new store (secrets kept in memory),
// and one stored collection of a single GET to their local server, which they then run with
// `run_start` as the runner screen does.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "api_app/app.hpp"
#include "api_app/secrets.hpp"
#include "api_app/shell.hpp"
#include "api_app/storage.hpp"
#include "api_core/model/tree.hpp"
#include "api_runtime/runtime.hpp"

namespace bench {

// The app over a new store at `db`, its folder made; none, said on stderr, when it did not open.
inline std::optional<api_app::App> open_app(api_runtime::Runtime& runtime,
                                            const std::filesystem::path& db) {
  std::filesystem::create_directories(db.parent_path());
  auto opened = runtime.block_on(api_app::store::Store::open(db));
  if (!opened || !*opened) {
    std::fprintf(stderr, "the store did not open\n");
    return std::nullopt;
  }
  return api_app::App::with_opener(**opened,
                                   std::make_shared<api_app::secrets::MemorySecretStore>(),
                                   std::make_shared<api_app::BrowserOpen>());
}

// The collection "bench" of one GET named `name` to `url`, stored in the app; none, said on
// stderr, when it could not be stored.
inline std::optional<api_core::model::tree::Collection> store_collection(
    api_runtime::Runtime& runtime, const api_app::App& app, const std::string& name,
    const std::string& url) {
  api_core::model::tree::Collection collection;
  collection.id = api_core::uuid::Uuid::new_v4();
  collection.name = "bench";
  api_core::model::tree::RequestNode node;
  node.id = api_core::uuid::Uuid::new_v4();
  node.name = name;
  node.request.name = node.name;
  node.request.url = url;
  node.request.method = api_core::http::method::Method::from("GET");
  collection.requests.push_back(node);
  auto inserted = runtime.block_on(api_app::storage::insert_collection(app.storage, collection));
  if (!inserted || !*inserted) {
    std::fprintf(stderr, "the collection could not be stored\n");
    return std::nullopt;
  }
  return collection;
}

}  // namespace bench
