#pragma once
// The bodies of the commands that have them, by area; the table's decoders hand each its record.
// Parameters are copied into the coroutine frame; the App outlives the command.

#include "api_app/app.hpp"
#include "api_app/commands/args.hpp"
#include "api_app/pending.hpp"

namespace api_app::commands::bodies {

using Body = api_runtime::Future<CommandOutcome>;

Body oauth_clear_token(const App& app, oauth::ClearTokenArgs args);

Body environment_globals(const App& app);

Body collections_list(const App& app);
Body collection_get(const App& app, collections::IdArgs args);
Body collection_create(const App& app, collections::CreateArgs args);
Body collection_rename(const App& app, collections::RenameArgs args);
Body collection_update(const App& app, collections::UpdateArgs args);
Body collection_delete(const App& app, collections::IdArgs args);

Body node_create(const App& app, collections::NodeCreateArgs args);
Body node_update(const App& app, collections::NodeUpdateArgs args);
Body node_delete(const App& app, collections::NodeArgs args);
Body node_move(const App& app, collections::NodeMoveArgs args);
Body node_duplicate(const App& app, collections::NodeArgs args);

}  // namespace api_app::commands::bodies
