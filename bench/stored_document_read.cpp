// The yardstick of the front end's tree benchmark (ui/bench/tree.mjs): reading one collection's
// stored document out of a data folder's database and parsing it with simdjson, the fastest JSON
// reader the stack has. Prints the best and median of `runs` as JSON, with the number of request
// nodes parsed, so the caller can check the whole document was read.
//
//   stored_document_read DATABASE COLLECTION_ID [RUNS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <simdjson.h>
#include <sqlite3.h>

namespace {

std::size_t count_requests(simdjson::dom::element folder) {
  std::size_t n = 0;
  simdjson::dom::array list;
  if (folder["requests"].get_array().get(list) == simdjson::SUCCESS) n += list.size();
  if (folder["folders"].get_array().get(list) == simdjson::SUCCESS)
    for (auto child : list) n += count_requests(child);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DATABASE COLLECTION_ID [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  std::vector<double> ms;
  std::size_t requests = 0;
  std::size_t bytes = 0;
  simdjson::dom::parser parser;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT document FROM collections WHERE id = ?", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, argv[2], -1, SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_ROW) {
      std::fprintf(stderr, "no collection %s\n", argv[2]);
      return 1;
    }
    const auto* text = static_cast<const char*>(sqlite3_column_blob(st, 0));
    bytes = static_cast<std::size_t>(sqlite3_column_bytes(st, 0));
    simdjson::padded_string document(text, bytes);
    sqlite3_finalize(st);
    simdjson::dom::element root;
    if (parser.parse(document).get(root) != simdjson::SUCCESS) {
      std::fprintf(stderr, "the document does not parse\n");
      return 1;
    }
    requests = count_requests(root);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("{\"best_ms\":%.3f,\"median_ms\":%.3f,\"bytes\":%zu,\"requests\":%zu}\n", ms.front(),
              ms[ms.size() / 2], bytes, requests);
  sqlite3_close(db);
  return 0;
}
