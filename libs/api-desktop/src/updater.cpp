#include "api_desktop/updater.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace api_desktop::updater {

std::optional<api_app::update::Key> key(const nlohmann::json& plugins, std::FILE* diagnostics) {
  if (!plugins.is_object()) return std::nullopt;
  auto section = plugins.find("updater");
  if (section == plugins.end() || !section->is_object()) return std::nullopt;
  auto pubkey = section->find("pubkey");
  if (pubkey == section->end() || !pubkey->is_string()) return std::nullopt;
  auto made = api_app::update::Key::create(pubkey->get_ref<const std::string&>());
  if (!made) {
    // One write, so the line is never split by another thread's output.
    const std::string line = fmt::format("quenlade: updates are off: {}\n", made.error());
    std::fwrite(line.data(), 1, line.size(), diagnostics);
    std::fflush(diagnostics);
    return std::nullopt;
  }
  return *made;
}

}  // namespace api_desktop::updater
