// Arbitrary text through the native collection import. Whatever it reads must come back stripped,
// and exporting it again must give a text that imports to the same collection.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api_format/quenlade_json.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

QUENLADE_FUZZ_TARGET(fuzz_native_import)(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = api_format::quenlade_json::import(text);
  if (!read) {
    if (read.error().message().empty()) std::abort();
    return 0;
  }
  if (!read->origin.empty() || read->revision != 0) std::abort();
  auto written = api_format::quenlade_json::export_text(*read);
  if (!written) return 0;
  auto again = api_format::quenlade_json::import(*written);
  if (!again || !(*again == *read)) std::abort();
  // The native reader has no report: what the file's collection holds arrives, or the file is
  // refused. A collection with requests or folders never reads as an empty one.
  const auto document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_object()) {
    const auto collection = document.find("collection");
    if (collection != document.end() && collection->is_object()) {
      for (const char* member : {"requests", "folders"}) {
        const auto it = collection->find(member);
        const bool carried = it != collection->end() && it->is_array() && !it->empty();
        const bool arrived = std::string_view(member) == "requests" ? !read->requests.empty() : !read->folders.empty();
        if (carried && !arrived) std::abort();
      }
    }
  }
  return 0;
}

}  // namespace QUENLADE_FILE_ID
