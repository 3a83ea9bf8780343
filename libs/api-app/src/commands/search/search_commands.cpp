// The search command: a small read over the store.

#include <nlohmann/json.hpp>

#include "api_app/commands/settings.hpp"
#include "api_app/storage.hpp"
#include "api_app/store/search.hpp"
#include "api_core/text.hpp"
#include "commands.hpp"

namespace api_app::commands::bodies {

using error::CommandError;

Body search(const App& app, search::Args args) {
  const std::string_view query = api_core::text::trim_white_space(args.query);
  if (query.empty()) co_return nlohmann::json::array();
  auto searching = storage::search(app.storage, std::string(query));
  auto hits = co_await std::move(searching);
  if (!hits) co_return std::unexpected(CommandError::from_store(hits.error()));
  nlohmann::json out = nlohmann::json::array();
  for (const auto& hit : *hits) {
    out.push_back(nlohmann::json::parse(store::search::hit_to_value(hit).dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace)));
  }
  try {
    (void)out.dump();  // text that is not UTF-8 fails here, not in the bridge
  } catch (const nlohmann::json::exception& e) {
    co_return std::unexpected(error::result_not_encoded(e.what()));
  }
  co_return out;
}

}  // namespace api_app::commands::bodies
