// Searching a kept body: the count and the offsets agree with a plain scan that folds ASCII
// capitals and takes matches from left to right without overlap.

#include "api_app/commands/body.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace body = api_app::commands::body;

namespace {

// The process id in the name keeps fuzzing processes running side by side from overwriting each
// other's file.
const std::string& scratch() {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("fuzz-body-search-" + std::to_string(::getpid())))
          .string();
  return path;
}

// Swaps single bytes and leaves those outside A-Z alone, so the length stays the same and an
// offset in the folded text is also one in the file.
std::string folded(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return text;
}

}  // namespace

QUENLADE_FUZZ_TARGET(fuzz_body_search)(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // From 1 to 8 and never 0: an empty query would keep the scan below at the same offset forever.
  // A first byte of 10 gives 3.
  const std::size_t query_size = 1 + data[0] % 8;
  if (size < 1 + query_size) return 0;
  const std::string query(reinterpret_cast<const char*>(data + 1), query_size);
  const std::string content(reinterpret_cast<const char*>(data + 1 + query_size),
                            size - 1 - query_size);
  {
    // The block closes the stream, so the bytes are flushed before the search opens the file.
    std::ofstream out(scratch(), std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  auto found = body::search_file(scratch(), query);
  if (!found) std::abort();

  const std::string q = folded(query);
  const std::string text = folded(content);
  std::vector<std::uint64_t> expected;
  std::uint64_t count = 0;
  // Query "aa" in "AaaaA" matches at 0 and 2, count 2.
  for (std::size_t at = text.find(q); at != std::string::npos; at = text.find(q, at + q.size())) {
    ++count;
    // Only the list is capped; the count goes on.
    if (expected.size() < body::kListedOffsets) expected.push_back(at);
  }
  if (found->count != count || found->offsets != expected) std::abort();
  return 0;
}

}  // namespace QUENLADE_FILE_ID
