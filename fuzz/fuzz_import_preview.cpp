// The import preview of every kind over arbitrary text: the readers and everything done to their
// results afterwards (fresh ids, flattening, credential extraction, the warnings' sentences and
// the answer's JSON) must answer or refuse, never crash or leak. The first byte picks the kind.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "api_app/commands/import.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

QUENLADE_FUZZ_TARGET(fuzz_import_preview)(const std::uint8_t* data, std::size_t size) {
  using api_app::commands::import::ImportKind;
  if (size == 0) return 0;
  constexpr std::uint8_t kKinds = static_cast<std::uint8_t>(ImportKind::http) + 1;
  api_app::commands::import::ImportArgs args;
  args.kind = static_cast<ImportKind>(data[0] % kKinds);
  args.text.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto previewed = api_app::commands::import::preview(args);
  if (previewed) {
    // JSON text holding exactly one of the three.
    const auto value = nlohmann::json::parse(*previewed, nullptr, false);
    if (value.is_discarded()) __builtin_trap();
    const int present = !value["collection"].is_null() + !value["request"].is_null() +
                        !value["environment"].is_null();
    if (present != 1) __builtin_trap();
    for (const auto& w : value["report"]["warnings"]) {
      const std::string& text = w["text"].get_ref<const std::string&>();
      if (text.empty() || text.back() != '.' || (text.size() > 1 && text[text.size() - 2] == '.')) {
        __builtin_trap();
      }
    }
  } else if (previewed.error().message().empty()) {
    __builtin_trap();
  }
  return 0;
}

}  // namespace QUENLADE_FILE_ID
