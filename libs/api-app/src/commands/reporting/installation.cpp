#include "api_app/commands/reporting.hpp"

#include "../document_gate.hpp"

namespace api_app::commands::reporting {

settings::Outcome<api_core::uuid::Uuid> installation(const App& app) {
  // Two first calls at once must not keep two ids.
  auto entering = gates::enter(gates::setting("installation"));
  const auto turn = co_await std::move(entering);
  auto reading = settings::read_setting<std::optional<api_core::uuid::Uuid>>(app, "installation");
  auto kept = co_await std::move(reading);
  if (!kept) co_return std::unexpected(std::move(kept.error()));
  if (*kept) co_return **kept;
  const auto made = api_core::uuid::Uuid::new_v4();
  auto writing = settings::write_setting(app, "installation", std::optional(made));
  auto written = co_await std::move(writing);
  if (!written) co_return std::unexpected(std::move(written.error()));
  co_return made;
}

}  // namespace api_app::commands::reporting
