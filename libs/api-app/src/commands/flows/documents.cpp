// The flow documents of a workspace: flow_create, flow_update, flow_delete, flow_get and
// flows_list.

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../ordered.hpp"
#include "api_app/clock.hpp"
#include "api_app/commands/collections.hpp"
#include "api_app/store/flows.hpp"
#include "api_core/json/document.hpp"
#include "api_core/text.hpp"
#include "commands.hpp"

namespace api_app::commands::flows {

namespace {

using error::CommandError;
using error::CommandErrorKind;

// The time stamped on a save; a clock set on the app takes the place of the system's.
api_core::time::OffsetDateTime saved_now(const App& app) {
  return app.clock ? app.clock->now() : api_core::time::OffsetDateTime::now_utc();
}

CommandError unencodable(std::string_view why) {
  return CommandError(CommandErrorKind::engine,
                      fmt::format("The result could not be encoded: {}.", why));
}

// flow_update and flows_list both answer with this object, so the page can swap an updated flow
// into its list. A time that cannot be formatted is an error here, not a null.
std::expected<nlohmann::json, CommandError> list_entry_json(const store::flows::FlowListEntry& e) {
  auto updated = e.updated_at.format_rfc3339();
  if (!updated) return std::unexpected(unencodable(updated.error()));
  return nlohmann::json{{"id", e.id.to_string()}, {"name", e.name}, {"updated_at", *updated}};
}

// The flow as its writer orders it: id, name, variables, steps.
CommandOutcome flow_answer(const api_test::flow::Flow& flow) {
  // Goes through text because nlohmann::json sorts members by name, which would put steps before
  // variables.
  auto ordered = ordered_from_text(api_core::json::to_compact(flow));
  if (!ordered) return std::unexpected(std::move(ordered.error()));
  return ordered_answer(*ordered);
}

// Turns a refused shape into an invalid-input error. Create and update call it before they touch
// the store, so a refused flow leaves no trace there.
std::expected<void, CommandError> checked_shape(const api_test::flow::Flow& flow) {
  auto shape = api_test::flow::check_shape(flow);
  if (!shape) return std::unexpected(CommandError(CommandErrorKind::invalid, shape.error()));
  return {};
}

}  // namespace

}  // namespace api_app::commands::flows

namespace api_app::commands::bodies {

using error::CommandError;

// The shape is checked after trimming, so a name of blanks is judged as an empty one. The answer
// is built from the flow in memory and not read back.
Body flow_create(const App& app, flows::CreateArgs args) {
  api_test::flow::Flow flow;
  flow.id = api_core::uuid::Uuid::new_v4();
  flow.name = std::string(api_core::text::trim_white_space(args.name));
  if (auto shape = flows::checked_shape(flow); !shape) co_return std::unexpected(shape.error());
  auto saving = store::flows::save_flow(app.store, flow, flows::saved_now(app));
  auto saved = co_await std::move(saving);
  if (!saved) co_return std::unexpected(CommandError::from_store(saved.error()));
  co_return flows::flow_answer(flow);
}

Body flow_update(const App& app, flows::UpdateArgs args) {
  api_test::flow::Flow flow = std::move(args.flow);
  flow.name = std::string(api_core::text::trim_white_space(flow.name));
  if (auto shape = flows::checked_shape(flow); !shape) co_return std::unexpected(shape.error());
  // flow_create stores new ids through the same save_flow, so without this lookup an update for an
  // unknown or deleted id would bring a flow into being.
  auto reading = store::flows::flow(app.store, flow.id);
  auto stored = co_await std::move(reading);
  if (!stored) co_return std::unexpected(CommandError::from_store(stored.error()));
  if (!*stored) co_return std::unexpected(collections::not_found("The flow"));
  // Taken once, so the stored time and the answered one are equal.
  const auto updated_at = flows::saved_now(app);
  auto saving = store::flows::save_flow(app.store, flow, updated_at);
  auto saved = co_await std::move(saving);
  if (!saved) co_return std::unexpected(CommandError::from_store(saved.error()));
  auto entry = flows::list_entry_json({flow.id, flow.name, updated_at});
  if (!entry) co_return std::unexpected(std::move(entry.error()));
  co_return std::move(*entry);
}

Body flow_delete(const App& app, flows::IdArgs args) {
  // Closing the flow first keeps every later run of it out of the registry, so the runs cancelled
  // here are all of them and none writes steps of a flow whose rows are gone.
  const flows::Flows::Closed closed = app.flows->close_flow(args.id);
  // Each cancel waits for its run to end before the next starts, and all have ended before the
  // rows are deleted. The result is ignored: false means the run was no longer live or ended in
  // another way, and both suit the delete.
  for (const api_core::uuid::Uuid& run : closed.live) {
    auto cancelling = flows::cancel(app, run);
    (void)co_await std::move(cancelling);
  }
  auto deleting = store::flows::delete_flow(app.store, args.id);
  // Three outcomes: an error, false when there was no such flow, and true when it was deleted.
  auto deleted = co_await std::move(deleting);
  // Only the delete that closed the flow opens it again, and only when nothing was deleted.
  if ((!deleted || !*deleted) && closed.was_open) app.flows->reopen_flow(args.id);
  // By now a flow that this call closed but did not delete is open again, so neither error below
  // leaves it closed to new runs. After a successful delete it stays closed.
  if (!deleted) co_return std::unexpected(CommandError::from_store(deleted.error()));
  if (!*deleted) co_return std::unexpected(collections::not_found("The flow"));
  co_return nlohmann::json(nullptr);
}

// Two layers to unwrap: the outer one holds a failure of the store, the inner one is empty when
// there is no such flow.
Body flow_get(const App& app, flows::IdArgs args) {
  auto reading = store::flows::flow(app.store, args.id);
  auto stored = co_await std::move(reading);
  if (!stored) co_return std::unexpected(CommandError::from_store(stored.error()));
  if (!*stored) co_return std::unexpected(collections::not_found("The flow"));
  co_return flows::flow_answer(**stored);
}

// One entry that cannot be encoded fails the whole list, so a flow never goes missing from it
// silently. No flows give an empty array.
Body flows_list(const App& app) {
  auto listing = store::flows::list(app.store);
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(CommandError::from_store(listed.error()));
  nlohmann::json out = nlohmann::json::array();
  for (const auto& entry : *listed) {
    auto item = flows::list_entry_json(entry);
    if (!item) co_return std::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  co_return out;
}

}  // namespace api_app::commands::bodies
