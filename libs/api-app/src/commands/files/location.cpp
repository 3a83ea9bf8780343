#include "commands.hpp"

#include "api_core/text.hpp"

namespace api_app::commands::bodies {

nlohmann::json data_location(const App& app) {
  const std::filesystem::path& database = app.store.path();
  // A root has no parent: it is its own answer.
  const std::filesystem::path folder =
      database.has_relative_path() ? database.parent_path() : database;
  return api_core::text::decode_lossy(folder.native());
}

}  // namespace api_app::commands::bodies
