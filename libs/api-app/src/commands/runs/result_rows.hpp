#pragma once
// A run's results as the runner lists them, a page at a time: each row is what the list draws of
// a result's view, so that opening a run of thousands of saved responses reads their documents
// for a few members and sends none of their bodies. A result's whole view is asked for on its own
// when the user opens it.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "api_app/store/error.hpp"
#include "api_core/run.hpp"

namespace api_app::commands::runs {

// The most rows one page holds, and the most whole results.
inline constexpr std::uint64_t kMaxResultRows = 500;
inline constexpr std::uint64_t kMaxWholeResults = 10;

// The row of a result appended to `out`: {"error", "iteration", "name", "request_id",
// "response", "status", "tests"}, each as the result's view has it, the response only as
// {"duration_ms", "status"} and null when there is none.
void append_row(std::string& out, const api_core::run::RunResult& result);

// Rows made from stored result documents, with one parser's buffers kept across them.
class StoredRows {
 public:
  StoredRows();
  ~StoredRows();
  StoredRows(const StoredRows&) = delete;
  StoredRows& operator=(const StoredRows&) = delete;

  // The document's row appended to `out`. The members the row shows are read on their own; a
  // document in which they are not as this system writes them is read whole, as a result, and
  // one that does not read so fails with the store's decode error. Members the row does not show
  // are not checked.
  std::expected<void, store::StoreError> append(std::string& out, std::string_view document);

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

}  // namespace api_app::commands::runs
