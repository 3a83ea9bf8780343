// Documents as an organisation database hands them back: the jsonb text of a collection, an
// environment or a history entry, which another program or version may have written. The readers
// of the storage facade's organisation branch may refuse one, never crash on it; a collection or
// environment that reads is written as the branch records it and reads back the same.

#include "api_app/json_environment.hpp"
#include "api_app/json_tree.hpp"
#include "api_app/storage_documents.hpp"

#include <api_core/json/document.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace documents = api_app::storage::documents;

QUENLADE_FUZZ_TARGET(fuzz_organisation_documents)(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto collection = documents::collection(text)) {
    auto value = api_app::json::collection_to_value(*collection);
    if (value) {
      auto again = documents::collection(api_core::json::compact(*value));
      if (!again || !(*again == *collection)) std::abort();
    }
  }
  if (auto environment = documents::environment(text)) {
    auto again = documents::environment(api_core::json::compact(api_app::json::write_environment_to_value(*environment)));
    if (!again || !(*again == *environment)) std::abort();
  }
  (void)documents::history(text);
  return 0;
}

}  // namespace QUENLADE_FILE_ID
