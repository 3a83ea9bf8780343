// The dispatcher given a table name and arbitrary JSON: decoding must answer, never crash or
// leak, and no body is run (the work it gives back is dropped unawaited). The first byte picks
// the command; the rest is the argument text, when it is JSON.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/commands/table.hpp"
#include "api_app/secrets.hpp"
#include "api_app/shell.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace {

const api_app::App& app() {
  static const api_app::App a = api_app::App::with_opener(
      api_app::store::Store::closed(), std::make_shared<api_app::secrets::MemorySecretStore>(),
      std::make_shared<api_app::BrowserOpen>());
  return a;
}

}  // namespace

QUENLADE_FUZZ_TARGET(fuzz_command_arguments)(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto& table = api_app::commands::table::commands();
  const std::string_view name = table[data[0] % table.size()].name;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  nlohmann::json args = nlohmann::json::parse(text, nullptr, false);
  if (args.is_discarded()) return 0;
  auto pending = api_app::commands::table::dispatch(app(), name, std::move(args));
  if (pending && pending->outcome() != nullptr && !pending->outcome()->has_value()) {
    // The text must be writable as the error object.
    (void)pending->outcome()->error().wire();
  }
  return 0;
}

}  // namespace QUENLADE_FILE_ID
