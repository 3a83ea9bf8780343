/*
 * Declares the command bodies and binds them to their public names in one constant table. A row
 * pairs a name with a decoder instantiated on an argument type and the address of a body, so
 * incoming arguments are decoded before the body runs. The bodies must therefore be declared ahead
 * of the table. They are coroutines that hold the app by reference and their arguments by value:
 * the app has to outlive the returned Body, the decoded arguments do not.
 */
#pragma once
// The commands of collections, their trees, examples and onboarding.

#include "../row.hpp"
#include "../samples/commands.hpp"
#include "api_app/commands/args/api_documents.hpp"
#include "api_app/commands/args/collections.hpp"
#include "api_app/commands/args/export.hpp"
#include "api_app/commands/args/samples.hpp"

namespace api_app::commands::bodies {

Body api_document_check(const App& app, api_documents::CheckArgs args);
Body collection_create(const App& app, collections::CreateArgs args);
Body collection_delete(const App& app, collections::IdArgs args);
// Takes an optional folder id along with the collection id, so one command exports either a whole
// collection or a single folder.
Body collection_export(const App& app, export_::ExportArgs args);
Body collection_get(const App& app, collections::IdArgs args);
Body collection_rows(const App& app, collections::RowsArgs args);
// The collection's own name is changed here; requests and folders are renamed through node_update.
Body collection_rename(const App& app, collections::RenameArgs args);
Body collection_update(const App& app, collections::UpdateArgs args);
Body collections_list(const App& app);
Body example_delete(const App& app, collections::ExampleArgs args);
Body example_save(const App& app, collections::ExampleSaveArgs args);
Body node_create(const App& app, collections::NodeCreateArgs args);
Body node_delete(const App& app, collections::NodeArgs args);
// Shares its argument type with node_delete: a collection id, a node id and the revision the
// caller last saw.
Body node_duplicate(const App& app, collections::NodeArgs args);
Body node_move(const App& app, collections::NodeMoveArgs args);
Body node_update(const App& app, collections::NodeUpdateArgs args);
Body onboarding_get(const App& app);
// A patch carries just the flags to change, and the answer is the full state after the merge.
Body onboarding_set(const App& app, samples::OnboardingPatch patch);

}  // namespace api_app::commands::bodies

namespace api_app::commands::table {

// Adding a command takes both a declared body and a row here. In the with_body rows the argument
// type is the same one the body takes; the rows without arguments use task_no_args instead. Only
// collection_export names a gate, and the other rows leave that field at its default. The body of
// sample_workspace_create is not declared above but comes in through the includes.
inline constexpr Row kCollectionsRows[] = {
    {.name = "api_document_check",
     .decode = &decoder::with_body<api_documents::CheckArgs, &bodies::api_document_check>},
    {.name = "collection_create",
     .decode = &decoder::with_body<collections::CreateArgs, &bodies::collection_create>},
    {.name = "collection_delete",
     .decode = &decoder::with_body<collections::IdArgs, &bodies::collection_delete>},
    {.name = "collection_export",
     .decode = &decoder::with_body<export_::ExportArgs, &bodies::collection_export>,
     .gate = Gate::export_},
    {.name = "collection_get",
     .decode = &decoder::with_body<collections::IdArgs, &bodies::collection_get>},
    {.name = "collection_rows",
     .decode = &decoder::with_body<collections::RowsArgs, &bodies::collection_rows>},
    {.name = "collection_rename",
     .decode = &decoder::with_body<collections::RenameArgs, &bodies::collection_rename>},
    {.name = "collection_update",
     .decode = &decoder::with_body<collections::UpdateArgs, &bodies::collection_update>},
    {.name = "collections_list", .decode = &decoder::task_no_args<&bodies::collections_list>},
    {.name = "example_delete",
     .decode = &decoder::with_body<collections::ExampleArgs, &bodies::example_delete>},
    {.name = "example_save",
     .decode = &decoder::with_body<collections::ExampleSaveArgs, &bodies::example_save>},
    {.name = "node_create",
     .decode = &decoder::with_body<collections::NodeCreateArgs, &bodies::node_create>},
    {.name = "node_delete",
     .decode = &decoder::with_body<collections::NodeArgs, &bodies::node_delete>},
    {.name = "node_duplicate",
     .decode = &decoder::with_body<collections::NodeArgs, &bodies::node_duplicate>},
    {.name = "node_move",
     .decode = &decoder::with_body<collections::NodeMoveArgs, &bodies::node_move>},
    {.name = "node_update",
     .decode = &decoder::with_body<collections::NodeUpdateArgs, &bodies::node_update>},
    {.name = "onboarding_get", .decode = &decoder::task_no_args<&bodies::onboarding_get>},
    {.name = "onboarding_set",
     .decode = &decoder::with_body<samples::OnboardingPatch, &bodies::onboarding_set>},
    {.name = "sample_workspace_create",
     .decode = &decoder::task_no_args<&bodies::sample_workspace_create>},
};

}  // namespace api_app::commands::table
