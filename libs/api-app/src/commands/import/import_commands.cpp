// The import commands over the readings of api_app/commands/import.hpp.

#include <limits>

#include <nlohmann/json.hpp>

#include "api_app/commands/collection_store.hpp"
#include "api_app/commands/environments.hpp"
#include "api_app/commands/import.hpp"
#include "api_runtime/memory.hpp"
#include "api_runtime/runtime.hpp"
#include "commands.hpp"

namespace api_app::commands::bodies {

using api_core::model::tree::Collection;
using api_core::model::tree::Folder;

namespace {

// What the collection brings, as a new top-level folder with ids of its own throughout, so that
// importing one text twice into one collection never repeats an id.
Folder as_folder(Collection parsed) {
  Folder made;
  // The folder needs an id of its own because a collection's id is not carried over.
  made.id = api_core::uuid::Uuid::new_v4();
  made.name = std::move(parsed.name);
  made.description = std::move(parsed.description);
  made.variables = std::move(parsed.variables);
  made.disabled = std::move(parsed.disabled);
  made.pre_request_script = std::move(parsed.pre_request_script);
  made.post_response_script = std::move(parsed.post_response_script);
  made.auth = std::move(parsed.auth);
  made.settings = std::move(parsed.settings);
  made.folders = std::move(parsed.folders);
  made.requests = std::move(parsed.requests);
  // This has to follow the moves above: the ids are renewed through made, so folders and requests
  // must already be inside it.
  collections::renew_ids(made);
  return made;
}

}  // namespace

// The app is left unnamed because a preview neither reads nor changes stored data. The arguments
// are moved into the task, which then owns the text it reads on another thread.
Body import_preview(const App&, import::ImportArgs args) {
  // Readers work through whole documents: off the runtime's threads.
  auto reading = api_runtime::spawn_blocking(
      [taken = std::move(args)] { return import::preview(taken); });
  auto previewed = co_await std::move(reading);
  if (!previewed) co_return std::unexpected(std::move(previewed.error()));
  co_return Answer::of_written(std::move(*previewed));
}

// Parses the text first, then takes one of two ways: without a target the result becomes a new
// collection, with one it is added as a folder to an existing collection. Either way the answer is
// the revision result of the store call.
Body import_commit(const App& app, import::ImportArgs args) {
  // Only the text is moved out of args; args.into is still needed after the await.
  auto reading = api_runtime::spawn_blocking(
      [kind = args.kind, text = std::move(args.text)] { return import::parse_collection(kind, text); });
  auto parsed = co_await std::move(reading);
  // Reading a large document left its parse trees' pages with the allocator.
  auto trimming = api_runtime::give_back_free_memory_aside();
  co_await std::move(trimming);
  // The parse result is looked at only after the trim, so a refused document gives its memory back
  // too.
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  if (!args.into) {
    auto creating = collections::create_collection(app, std::move(parsed->collection));
    auto created = co_await std::move(creating);
    if (!created) co_return std::unexpected(std::move(created.error()));
    // Storing it wrote the document and its search entries through buffers of the same size.
    auto settling = api_runtime::give_back_free_memory_aside();
    co_await std::move(settling);
    co_return encode_revision_result(*created);
  }
  Folder folder = as_folder(std::move(parsed->collection));
  auto loading = collections::load_collection(app, args.into->collection_id);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  // The caller's revision is compared before anything is changed, so a stale one ends the import
  // with the loaded copy untouched. The same revision is handed to save_collection below.
  if (auto stale = collections::check_revision(*loaded, args.into->revision)) {
    co_return std::unexpected(std::move(*stale));
  }
  // No parent means the top level, and the largest possible position asks for the end of the list
  // without counting what is there. The change is made to the loaded copy only; nothing is stored
  // until the save.
  auto placed = collections::insert(loaded->collection, std::nullopt,
                                    std::numeric_limits<std::uint64_t>::max(), std::move(folder));
  if (!placed) co_return std::unexpected(std::move(placed.error()));
  auto saving = collections::save_collection(app, std::move(loaded->collection), args.into->revision);
  auto saved = co_await std::move(saving);
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  auto settling = api_runtime::give_back_free_memory_aside();
  co_await std::move(settling);
  co_return encode_revision_result(*saved);
}

Body import_environment(const App& app, import::EnvironmentArgs args) {
  auto parsed = import::parse_environment(args.text);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  std::vector<api_core::model::environment::VariableInput> variables;
  variables.reserve(parsed->variables.size());
  // Names and values are moved out of parsed, so its variables are spent after this loop;
  // parsed->name is still whole and is moved next.
  for (auto& v : parsed->variables) {
    api_core::model::environment::VariableInput input;
    input.name = std::move(v.name);
    input.enabled = v.enabled;
    input.secret = v.secret;
    input.value = std::move(v.value);
    variables.push_back(std::move(input));
  }
  auto creating =
      environments::create_with_variables(app, std::move(parsed->name), std::move(variables));
  auto created = co_await std::move(creating);
  if (!created) co_return std::unexpected(std::move(created.error()));
  co_return encode_environment_result(*created);
}

}  // namespace api_app::commands::bodies
