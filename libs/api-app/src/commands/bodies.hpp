#pragma once
// The bodies of the commands that have them, by area; the table's decoders hand each its record.
// Parameters are copied into the coroutine frame; the App outlives the command.

#include "api_app/app.hpp"
#include "api_app/commands/args.hpp"
#include "api_app/pending.hpp"

namespace api_app::commands::bodies {

using Body = api_runtime::Future<CommandOutcome>;

Body oauth_clear_token(const App& app, oauth::ClearTokenArgs args);
Body oauth_get_token(const App& app, oauth::GetTokenArgs args);

Body environment_globals(const App& app);
Body environments_list(const App& app);
Body environment_get(const App& app, environments::IdArgs args);
Body environment_create(const App& app, environments::CreateArgs args);
Body environment_update(const App& app, environments::UpdateArgs args);
Body environment_delete(const App& app, environments::IdArgs args);
Body environment_duplicate(const App& app, environments::IdArgs args);
Body environment_export(const App& app, environments::ExportArgs args);
// Answers a secret value, with one audit row for it; paired browsers never reach it.
Body environment_reveal(const App& app, environments::RevealArgs args);
Body environment_set_active(const App& app, environments::SetActiveArgs args);
Body environment_active(const App& app);
Body environment_skip_send(const App& app, environments::SkipArgs args);
Body environment_skips(const App& app);

Body search(const App& app, search::Args args);
Body onboarding_get(const App& app);

Body certificates_list(const App& app);
Body certificate_add(const App& app, certificates::AddArgs args);
Body certificate_import(const App& app, certificates::ImportArgs args);
Body certificate_delete(const App& app, certificates::IdArgs args);

Body cookies_list(const App& app);
Body cookies_delete(const App& app, cookies::KeyArgs args);
Body cookies_clear(const App& app);

Body collections_list(const App& app);
Body collection_get(const App& app, collections::IdArgs args);
Body collection_create(const App& app, collections::CreateArgs args);
Body collection_rename(const App& app, collections::RenameArgs args);
Body collection_update(const App& app, collections::UpdateArgs args);
Body collection_delete(const App& app, collections::IdArgs args);
Body collection_export(const App& app, export_::ExportArgs args);

Body node_create(const App& app, collections::NodeCreateArgs args);
Body node_update(const App& app, collections::NodeUpdateArgs args);
Body node_delete(const App& app, collections::NodeArgs args);
Body node_move(const App& app, collections::NodeMoveArgs args);
Body node_duplicate(const App& app, collections::NodeArgs args);
Body example_save(const App& app, collections::ExampleSaveArgs args);
Body example_delete(const App& app, collections::ExampleArgs args);

// Pages of 100 entries unless the caller asks for another size, and never more than 500.
Body history_list(const App& app, history::ListArgs args);
Body history_get(const App& app, history::IdArgs args);
Body history_clear(const App& app);

// One request through the pipeline, recorded in the history.
Body send_request(const App& app, send::SendArgs args);
Body send_cancel(const App& app, send::CancelArgs args);
Body history_result(const App& app, history::IdArgs args);

Body body_read(const App& app, body::ReadArgs args);
Body body_search(const App& app, body::SearchArgs args);
Body body_save(const App& app, body::SaveArgs args);

Body file_save(const App& app, files::SaveArgs args);
Body file_reveal(const App& app, files::RevealArgs args);

Body onboarding_get(const App& app);
Body onboarding_set(const App& app, samples::OnboardingPatch patch);

}  // namespace api_app::commands::bodies
