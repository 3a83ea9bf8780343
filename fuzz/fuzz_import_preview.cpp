// The import preview of every kind over arbitrary text: the readers and everything done to their
// results afterwards (fresh ids, flattening, credential extraction, the warnings' sentences and
// the answer's JSON) must answer or refuse, never crash or leak. The first byte picks the kind.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "api_app/commands/import.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using api_app::commands::import::ImportKind;
  if (size == 0) return 0;
  constexpr std::uint8_t kKinds = static_cast<std::uint8_t>(ImportKind::http) + 1;
  api_app::commands::import::ImportArgs args;
  args.kind = static_cast<ImportKind>(data[0] % kKinds);
  args.text.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto previewed = api_app::commands::import::preview(args);
  if (previewed) {
    // Exactly one of the three is there, and the answer is writable text.
    const int present = !(*previewed)["collection"].is_null() + !(*previewed)["request"].is_null() +
                        !(*previewed)["environment"].is_null();
    if (present != 1) __builtin_trap();
    (void)previewed->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    for (const auto& w : (*previewed)["report"]["warnings"]) {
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
