/*
 * Carries out the commands on environments whose secret values live in a separate secret store,
 * while the environment document holds only a handle for each secret. An update therefore spans
 * two stores: new values are written first, the document is saved next, and values it no longer
 * names are removed last. Updates, deletes, the making of the globals and the sweep enter the same
 * gate per environment, so they take turns on one id. With a secret file in use, an update also
 * keeps a pending record that the sweep can settle later. Shared environments are published to the
 * server, or withdrawn from it, after the save.
 */
#include "api_app/commands/environments.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../document_gate.hpp"
#include "../ordered.hpp"
#include "api_app/clock.hpp"
#include "api_app/commands/collections.hpp"
#include "api_app/commands/settings.hpp"
#include "api_app/conversions.hpp"
#include "api_app/crypto/client.hpp"
#include "api_app/crypto/held.hpp"
#include "api_app/crypto/shared.hpp"
#include "api_app/secret_file.hpp"
#include "api_app/secrets.hpp"
#include "api_app/storage.hpp"
#include "api_app/store/outbox.hpp"
#include "api_core/json/document.hpp"
#include "api_core/text.hpp"
#include "api_runtime/runtime.hpp"
#include "api_runtime/time.hpp"
#include "commands.hpp"

namespace api_app::commands::environments {

using error::CommandError;

// Takes no gate itself. A caller that means to save the environment back must already hold its
// gate, or a change made in between would be lost.
Outcome<Environment> load(const App& app, api_core::uuid::Uuid id) {
  auto stored_op = storage::environment(app.storage, id);
  auto stored = co_await std::move(stored_op);
  if (!stored) co_return std::unexpected(CommandError::from_store(stored.error()));
  if (!*stored) co_return std::unexpected(collections::not_found("The environment"));
  co_return std::move(**stored);
}

// An absent row is a not-found error, so a caller after the globals has to load them through
// globals() first.
Outcome<std::int64_t> revision(const App& app, api_core::uuid::Uuid id) {
  auto stored_op = storage::environment_revision(app.storage, id);
  auto stored = co_await std::move(stored_op);
  if (!stored) co_return std::unexpected(CommandError::from_store(stored.error()));
  if (!*stored) co_return std::unexpected(collections::not_found("The environment"));
  co_return **stored;
}

// The common case answers from the first read without waiting at the gate. When two first calls
// both find nothing, one makes the row inside the gate, and the other enters after it and finds
// that row on its second read instead of saving an empty one over it.
Outcome<Environment> globals(const App& app) {
  auto stored_op = storage::environment(app.storage, kGlobalsId);
  auto stored = co_await std::move(stored_op);
  if (!stored) co_return std::unexpected(CommandError::from_store(stored.error()));
  if (*stored) co_return std::move(**stored);
  auto entering = gates::enter(gates::environment(kGlobalsId));
  // The turn is not used by name again; it is kept as a local so that the gate stays held until
  // the coroutine ends.
  const auto turn = co_await std::move(entering);
  auto making = globals_held(app);
  auto made = co_await std::move(making);
  co_return made;
}

// Expects the caller to hold the gate of the globals and does not enter it. The read is repeated
// here because whatever the caller saw before the gate may be out of date.
Outcome<Environment> globals_held(const App& app) {
  auto stored_op = storage::environment(app.storage, kGlobalsId);
  auto stored = co_await std::move(stored_op);
  if (!stored) co_return std::unexpected(CommandError::from_store(stored.error()));
  if (*stored) co_return std::move(**stored);
  Environment made;
  made.id = kGlobalsId;
  made.name = "Globals";
  auto saved_op = storage::save_environment(app.storage, made);
  auto saved = co_await std::move(saved_op);
  if (!saved) co_return std::unexpected(CommandError::from_store(saved.error()));
  co_return made;
}

}  // namespace api_app::commands::environments

namespace api_app::commands::environments {

EnvironmentView view(Environment environment, std::int64_t revision) {
  return EnvironmentView{std::move(environment), revision};
}

// An ordered JSON object keeps its members in the order of insertion, so this list sets the order
// in the answer. The listing sends it as it stands, and the full encoder appends the variables and
// the revision to it.
nlohmann::ordered_json summary(const Environment& e) {
  return nlohmann::ordered_json{{"id", e.id.to_string()},
                                {"name", e.name},
                                {"colour", api_core::model::environment::word(e.colour)},
                                {"protected", e.protected_},
                                {"shared", e.shared},
                                {"globals", e.id == kGlobalsId}};
}

}  // namespace api_app::commands::environments

namespace api_app::commands {

// Plain text is the only kind whose value is answered. A variable with text "a" shows "a"; a
// secret shows null with its flag set, and its handle is not included; a reference shows null and
// gains a "reference" member.
CommandOutcome encode_environment_result(const environments::EnvironmentView& view) {
  using api_core::vars::value::VariableValue;
  const environments::Environment& e = view.environment;
  Ordered variables = Ordered::array();
  for (const auto& v : e.variables) {
    const auto* text = std::get_if<VariableValue::Text>(&v.value);
    Ordered item{{"name", v.name},
                 {"enabled", v.enabled},
                 {"secret", v.value.kind() == api_core::vars::value::VariableValueKind::secret},
                 {"value", text ? Ordered(text->value) : Ordered(nullptr)}};
    if (const auto* ref = std::get_if<VariableValue::Reference>(&v.value)) {
      // The reference is rendered as compact text and read back as an ordered value so that it can
      // sit inside the ordered item. A failure in that step fails the whole answer.
      auto reference = ordered_from_text(api_core::json::to_compact(ref->reference));
      if (!reference) return std::unexpected(std::move(reference.error()));
      item["reference"] = std::move(*reference);
    }
    variables.push_back(std::move(item));
  }
  Ordered out = environments::summary(e);
  out["variables"] = std::move(variables);
  out["revision"] = view.revision;
  return ordered_answer(out);
}

}  // namespace api_app::commands

namespace api_app::commands::bodies {

Body environment_globals(const App& app) {
  auto loading = environments::globals(app);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  // Read only after the globals were loaded, since that load may have created the row this
  // revision belongs to.
  auto reading = environments::revision(app, environments::kGlobalsId);
  auto revision = co_await std::move(reading);
  if (!revision) co_return std::unexpected(std::move(revision.error()));
  co_return encode_environment_result(environments::view(std::move(*loaded), *revision));
}

}  // namespace api_app::commands::bodies

namespace api_app::commands::environments {

namespace {

using api_core::model::environment::EnvironmentVariable;
using api_core::model::environment::VariableInput;
using api_core::vars::value::VariableValue;
using error::CommandErrorKind;

CommandError invalid(std::string message) {
  return CommandError(CommandErrorKind::invalid, std::move(message));
}

// Each new value gets a handle with a fresh UUID, in the form env/{environment}/{uuid}. A changed
// secret thus never overwrites the old value, which stays readable through the stored document
// until the new document is saved.
std::string new_key(api_core::uuid::Uuid environment) {
  return fmt::format("env/{}/{}", environment.to_string(), api_core::uuid::Uuid::new_v4().to_string());
}

// Removes keys from the secret store, ignoring failures: they only leave unused values behind.
void forget(secrets::SecretStore& store, const std::vector<std::string>& keys) {
  for (const auto& key : keys) (void)store.remove(key);
}

// An update that writes or drops values of the secret file brackets them with a record under
// "env-pending/{environment}/{uuid}" whose value names, one a line, every handle it writes or
// stops using: written before the first value, removed after the last removal. A process killed
// in between (after a value but before the environment names it, or after the save but before
// the replaced value goes) leaves the record, and `sweep_leftover_values` settles it at the next
// open. Other stores are never swept, so they get no record.
constexpr std::string_view kPendingPrefix = "env-pending/";

// The key is where the record is stored; the handles are its value, joined by newlines.
struct PendingRecord {
  std::string key;
  std::string handles;
};

// Gives nothing when there is no secret file or no handle is touched, so an update that only
// changes text variables writes no record. Handles a and b are joined as "a\nb" with no newline at
// the end, which is the form the sweep splits again.
std::optional<PendingRecord> pending_record(const App& app, api_core::uuid::Uuid environment,
                                            const std::vector<std::string>& handles) {
  if (!app.secret_file || handles.empty()) return std::nullopt;
  PendingRecord record{fmt::format("{}{}/{}", kPendingPrefix, environment.to_string(),
                                   api_core::uuid::Uuid::new_v4().to_string()),
                       {}};
  for (const auto& handle : handles) {
    if (!record.handles.empty()) record.handles += '\n';
    record.handles += handle;
  }
  return record;
}

// Removes the keys, then the record when every removal succeeded (a value left behind keeps its
// record, so a later open still finds it).
void forget_recorded(secrets::SecretStore& store, const std::vector<std::string>& keys,
                     const std::optional<PendingRecord>& record) {
  bool all = true;
  // The removal stands on the left of the && so that it runs for every key, even after an earlier
  // one has failed.
  for (const auto& key : keys) all = store.remove(key).has_value() && all;
  if (record && all) (void)store.remove(record->key);
}

// The pending list pairs each new handle with the plain value to store under it. The variables
// already name those handles, so the pending values must be written before the variables are
// saved.
struct Converted {
  std::vector<EnvironmentVariable> variables;
  std::vector<std::pair<std::string, std::string>> pending;
};

// Checks and converts the wanted list without touching any store, so a rejected input leaves
// nothing to undo. Suppose the current secret "token" has handle K. Sent again without a value, it
// keeps K; sent as "key" with previous name "token" and no value, it takes K under the new name;
// sent with a value, it gets a new handle, and the update later finds K unused.
std::expected<Converted, CommandError> convert(const Environment& current,
                                               std::vector<VariableInput> inputs) {
  Converted out;
  std::set<std::string> secret_names;
  for (auto& input : inputs) {
    EnvironmentVariable variable{input.name, VariableValue{}, input.enabled};
    // A reference is looked at first, so when an input carries one, its secret flag and its value
    // are ignored.
    if (input.reference) {
      auto reference = referenced(input.name, *input.reference);
      if (!reference) return std::unexpected(std::move(reference.error()));
      variable.value = VariableValue::Reference{std::move(*reference)};
    } else if (input.secret) {
      if (api_core::text::trim_white_space(input.name).empty()) {
        return std::unexpected(invalid("A secret needs a name."));
      }
      // Only secrets are checked for repeated names, because a secret sent without a value is
      // found again by its name. Names are compared exactly as given, so "a" and "a " count as
      // two.
      if (!secret_names.insert(input.name).second) {
        return std::unexpected(invalid(fmt::format(
            "Two secrets are named {}. Give each secret its own name.", input.name)));
      }
      std::string key;
      // A new value takes precedence: when one is given, the previous name is not looked up at
      // all.
      if (input.value) {
        key = new_key(current.id);
        out.pending.emplace_back(key, std::move(*input.value));
      } else if (!input.previous_name) {
        auto kept = secret_key(current, input.name);
        if (!kept) {
          return std::unexpected(conversions::secret_without_value(input.name));
        }
        key = std::move(*kept);
      } else {
        // A rename moves the handle to the new name; the stored value is neither read nor copied.
        // An unknown previous name is refused, as there would be no value to carry over.
        auto kept = secret_key(current, *input.previous_name);
        if (!kept) {
          return std::unexpected(invalid(
              fmt::format("There is no secret named {} to rename.", *input.previous_name)));
        }
        key = std::move(*kept);
      }
      variable.value = VariableValue::Secret{std::move(key)};
    } else {
      // A text variable sent without a value is stored as empty text, not as an error.
      variable.value = VariableValue::Text{input.value.value_or("")};
    }
    out.variables.push_back(std::move(variable));
  }
  return out;
}

// The saved environment's values sealed for the server. A conflict (the workspace's key changed
// under the publication) is worth one more try; no failure fails the update, which has been
// stored: the sync loop delivers what the server still lacks.
api_runtime::Future<void> publish_shared(const App& app, Environment saved) {
  auto finding = crypto::client::remote_workspace(app);
  auto where = co_await std::move(finding);
  if (!where) co_return;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto sharing = crypto::shared::share_values(app, *where, saved);
    auto shared = co_await std::move(sharing);
    // Success and every failure other than a conflict end the work here; a second conflict ends it
    // by running out the loop.
    if (shared || shared.error().kind() != CommandErrorKind::conflict) co_return;
  }
}

// Lists the handles an environment depends on. Text and references have none and are passed over.
std::vector<std::string> secret_keys(const Environment& e) {
  std::vector<std::string> keys;
  for (const auto& v : e.variables) {
    if (const auto* s = std::get_if<VariableValue::Secret>(&v.value)) keys.push_back(s->key);
  }
  return keys;
}

// Writes the record (when there is one), then the pending values in order; on a failure the
// ones written are removed again.
std::expected<std::vector<std::string>, CommandError> write_values(
    secrets::SecretStore& store, const std::optional<PendingRecord>& record,
    const std::vector<std::pair<std::string, std::string>>& pending) {
  // A record that cannot be written stops the update before any value is stored, so there is
  // nothing to take back.
  if (record) {
    if (auto set = store.set(record->key, record->handles); !set)
      return std::unexpected(error::storage_failure(set.error()));
  }
  std::vector<std::string> written;
  for (const auto& [key, value] : pending) {
    if (auto set = store.set(key, value); !set) {
      // If the very first value fails, the list is still empty and only the record is removed.
      forget_recorded(store, written, record);
      return std::unexpected(error::storage_failure(set.error()));
    }
    written.push_back(key);
  }
  // The caller needs these handles to remove the values again if saving the document fails.
  return written;
}

}  // namespace

// Answers the handle, not the value. A variable of the right name but another kind does not end
// the search, since a text variable and a secret may share a name: with text "token" ahead of
// secret "token", the secret's handle is still found.
std::optional<std::string> secret_key(const Environment& environment, std::string_view name) {
  for (const auto& v : environment.variables) {
    if (v.name != name) continue;
    if (const auto* s = std::get_if<VariableValue::Secret>(&v.value)) return s->key;
  }
  return std::nullopt;
}

// Trims the parts of a reference and treats a blank optional part as absent. A path of " a/b "
// becomes "a/b", and a field of two spaces is dropped. The connection and the path must still hold
// something after trimming; the name serves only the messages.
std::expected<api_core::vars::value::SecretReference, CommandError> referenced(
    std::string_view name, api_core::vars::value::SecretReference reference) {
  auto trimmed = [](const std::string& t) {
    return std::string(api_core::text::trim_white_space(t));
  };
  reference.connection = trimmed(reference.connection);
  reference.path = trimmed(reference.path);
  if (reference.field) {
    reference.field = trimmed(*reference.field);
    if (reference.field->empty()) reference.field.reset();
  }
  if (reference.version) {
    reference.version = trimmed(*reference.version);
    if (reference.version->empty()) reference.version.reset();
  }
  if (reference.connection.empty()) {
    return std::unexpected(
        invalid(fmt::format("Choose the connection {} reads its secret through.", name)));
  }
  if (reference.path.empty()) {
    return std::unexpected(invalid(fmt::format("Enter the path of the secret {} names.", name)));
  }
  return reference;
}

// Stores every secret of the copy again under a handle of its own, so the copy and its source
// never depend on the same stored value. The copy must already have its new id, because the
// handles are built from it.
Outcome<Environment> with_own_secrets(const App& app, Environment copy) {
  // The secret store is read and written on a blocking thread, not in the coroutine. The lambda
  // owns the copy and is mutable because it rewrites the handles in place.
  auto copying = api_runtime::spawn_blocking(
      [secrets = app.secrets, copy = std::move(copy)]() mutable
      -> std::expected<Environment, CommandError> {
        std::vector<std::string> made;
        for (auto& v : copy.variables) {
          auto* s = std::get_if<VariableValue::Secret>(&v.value);
          if (s == nullptr) continue;
          auto read = secrets->read_secret(s->key);
          // A failed read and a missing value are reported differently, but both first remove what
          // was made so far. If the third of three secrets cannot be read, the two new values
          // already written go again.
          if (!read || !*read) {
            forget(*secrets, made);
            if (!read) return std::unexpected(error::storage_failure(read.error()));
            return std::unexpected(collections::not_found("The secret value"));
          }
          std::string key = new_key(copy.id);
          if (auto set = secrets->set(key, **read); !set) {
            forget(*secrets, made);
            return std::unexpected(error::storage_failure(set.error()));
          }
          // The list must take its copy of the key before the next line moves the key into the
          // variable.
          made.push_back(key);
          s->key = std::move(key);
        }
        return std::move(copy);
      });
  auto copied = co_await std::move(copying);
  co_return copied;
}

// The name is checked before anything is stored. No gate is entered, as the id is new and no other
// command can be working on it before the save.
Outcome<EnvironmentView> create(const App& app, CreateArgs args) {
  Environment made;
  made.id = api_core::uuid::Uuid::new_v4();
  auto name = collections::valid_name(args.name);
  if (!name) co_return std::unexpected(std::move(name.error()));
  made.name = std::move(*name);
  made.colour = args.colour.value_or(api_core::model::environment::Colour::grey);
  auto saving = storage::save_environment(app.storage, made);
  auto saved = co_await std::move(saving);
  if (!saved) co_return std::unexpected(CommandError::from_store(saved.error()));
  co_return view(std::move(made), *saved);
}

// Makes an empty environment and then runs an ordinary update on it, so the variables pass the
// same checks and secrets are stored in the same way as in any later change. The view returned is
// the update's, with the revision of that second save.
Outcome<EnvironmentView> create_with_variables(
    const App& app, std::string name,
    std::vector<api_core::model::environment::VariableInput> variables) {
  auto creating = create(app, CreateArgs{std::move(name), std::nullopt});
  auto created = co_await std::move(creating);
  if (!created) co_return std::unexpected(std::move(created.error()));
  // No revision is set, so the update saves without comparing one. The name has to be sent back
  // because an update validates it each time, while the colour and the flags left out here keep
  // what the first save stored.
  UpdateArgs change;
  change.id = created->environment.id;
  change.name = created->environment.name;
  change.variables = std::move(variables);
  auto updating = update(app, std::move(change));
  auto updated = co_await std::move(updating);
  if (!updated) {
    // Nothing half-made stays behind; the update's failure is what the caller needs to read.
    auto deleting = storage::delete_environment(app.storage, created->environment.id);
    (void)co_await std::move(deleting);
    co_return std::unexpected(std::move(updated.error()));
  }
  co_return std::move(*updated);
}

// Replaces the whole variable list: a variable missing from the arguments is dropped, and its
// secret value with it. The colour and the two flags keep their current state when left out.
// Everything that can be refused is checked before the first write, and if a value or the document
// then fails to save, the new values are removed again and the stored document keeps naming its
// old ones.
Outcome<EnvironmentView> update(const App& app, UpdateArgs args) {
  // The gate spans the read of the stored document to the removal of the values it no longer
  // uses: an update without a revision that read the document before another update replaced a
  // secret would otherwise save the old key again after that update had deleted its value.
  auto entering = gates::enter(gates::environment(args.id));
  const auto turn = co_await std::move(entering);
  auto loading = load(app, args.id);
  auto current = co_await std::move(loading);
  if (!current) co_return std::unexpected(std::move(current.error()));
  auto name = collections::valid_name(args.name);
  if (!name) co_return std::unexpected(std::move(name.error()));
  auto converted = convert(*current, std::move(args.variables));
  if (!converted) co_return std::unexpected(std::move(converted.error()));
  Environment next;
  next.id = current->id;
  next.name = std::move(*name);
  next.variables = std::move(converted->variables);
  next.colour = args.colour.value_or(current->colour);
  next.protected_ = args.is_protected.value_or(current->protected_);
  next.shared = args.shared.value_or(current->shared);
  // Asked only when sharing is being turned on; an environment that is already shared can still be
  // updated when the workspace cannot be found.
  if (next.shared && !current->shared) {
    // Shared values need a server workspace; nothing is written before that is known.
    auto finding = crypto::client::remote_workspace(app);
    auto where = co_await std::move(finding);
    if (!where) co_return std::unexpected(std::move(where.error()));
  }
  // Values the saved environment will no longer refer to; they go only once it is stored.
  std::vector<std::string> unused;
  // Compares handles, not names, so a renamed secret counts as kept. If the current document uses
  // K1 and K2 and the next one K2 and K3, then K1 is unused.
  const auto kept = secret_keys(next);
  for (const auto& key : secret_keys(*current)) {
    if (std::find(kept.begin(), kept.end(), key) == kept.end()) unused.push_back(key);
  }
  // The record has to name both sides, the handles about to go and the ones about to be written.
  // In the example above, that is K1 and K3.
  std::vector<std::string> touched = unused;
  for (const auto& [key, value] : converted->pending) touched.push_back(key);
  auto record = pending_record(app, next.id, touched);
  // The pending values are moved into the task, but the record is copied, because the rollback and
  // the cleanup below still need it.
  auto writing = api_runtime::spawn_blocking(
      [secrets = app.secrets, record, pending = std::move(converted->pending)] {
        return write_values(*secrets, record, pending);
      });
  auto written = co_await std::move(writing);
  if (!written) co_return std::unexpected(std::move(written.error()));

  std::expected<std::int64_t, store::StoreError> saved = 0;
  // With a revision, the save is made against the one the caller names; without it, the document
  // is saved over whatever is stored.
  if (args.revision) {
    auto saving = storage::update_environment(app.storage, next, *args.revision);
    saved = co_await std::move(saving);
  } else {
    auto saving = storage::save_environment(app.storage, next);
    saved = co_await std::move(saving);
  }
  // The old document is still the stored one, so only the values written above are taken back. The
  // unused ones must stay, because that document still names them.
  if (!saved) {
    auto rolling = api_runtime::spawn_blocking(
        [secrets = app.secrets, keys = std::move(*written), record] {
          forget_recorded(*secrets, keys, record);
        });
    co_await std::move(rolling);
    co_return std::unexpected(CommandError::from_store(saved.error()));
  }
  if (next.shared && app.held) app.held->bump_generation();
  // The record alone is reason enough to run this. An update that only adds a secret has nothing
  // unused, yet its record must go now that the document names the new handle.
  if (!unused.empty() || record) {
    auto cleaning = api_runtime::spawn_blocking(
        [secrets = app.secrets, keys = std::move(unused), record] {
          forget_recorded(*secrets, keys, record);
        });
    co_await std::move(cleaning);
  }
  // A shared environment is published on every update, whereas a withdrawal happens only when this
  // update turned sharing off. Both run after the save and with the environment's gate still held.
  if (next.shared) {
    auto publishing = publish_shared(app, next);
    co_await std::move(publishing);
  } else if (current->shared) {
    auto withdrawing = crypto::shared::withdraw_values(app, next);
    co_await std::move(withdrawing);
  }
  co_return view(std::move(next), *saved);
}

// Settles the records that interrupted updates left in the secret file. It needs both that file
// and a local database, since the database is asked whether a handle is still in use; without
// either one it does nothing.
api_runtime::Future<void> sweep_leftover_values(const App& app) {
  std::shared_ptr<secrets::SecretFile> file = app.secret_file;
  const auto* local = std::get_if<storage::Storage::Local>(&app.storage.backend());
  if (!file || !local) co_return;
  const store::Store db = local->store;
  // Alone with the file, every record another process wrote belongs to one that is gone; this
  // process's own are told apart by the environment's gate below. Others that start using the
  // file wait until the sweep ends.
  auto claiming = api_runtime::spawn_blocking(
      [file] { return file->claim_sole_use(kPendingPrefix); });
  auto claimed = co_await std::move(claiming);
  // A claim that fails or is not granted is no error: the records simply stay for a later open.
  if (!claimed || !*claimed) co_return;
  for (const auto& [record, text] : (*claimed)->entries()) {
    // For a record "env-pending/E/R" the rest is "E/R", and the part before the slash, E, is
    // parsed as the environment's id. A record whose id cannot be parsed is skipped and left in
    // place.
    const std::string_view rest = std::string_view(record).substr(kPendingPrefix.size());
    const auto environment = api_core::uuid::Uuid::parse(rest.substr(0, rest.find('/')));
    if (!environment) continue;
    // An update of this process holds the gate until it has removed its own record.
    auto entering = gates::enter(gates::environment(*environment));
    const auto turn = co_await std::move(entering);
    // The entries were listed before the gate was entered, so the record is read again. If an
    // update of this process has finished meanwhile, its record is gone and its handles must not
    // be touched.
    auto checking = api_runtime::spawn_blocking(
        [secrets = app.secrets, key = record] { return secrets->read_secret(key); });
    auto still = co_await std::move(checking);
    if (!still || !*still) continue;
    // Only the environment's own handles: a record never reaches another kind of secret.
    std::vector<std::string> handles;
    // Splits the text at newlines. For "a\nb" the first pass takes "a" and drops two characters;
    // the second finds no newline, so the end is the length of what is left, "b" is taken, and the
    // minimum keeps the cut from running past the end.
    for (std::string_view left = text; !left.empty();) {
      const auto end = std::min(left.find('\n'), left.size());
      const std::string_view handle = left.substr(0, end);
      if (::api_app::store::environments::is_own_handle(*environment, handle))
        handles.emplace_back(handle);
      left.remove_prefix(std::min(end + 1, left.size()));
    }
    auto finding = db.handle_uses(handles);
    auto uses = co_await std::move(finding);
    // Without an answer about the uses nothing is removed, and the record stays.
    if (!uses) continue;
    auto sweeping = api_runtime::spawn_blocking(
        [secrets = app.secrets, key = record, handles, uses = std::move(*uses)] {
          // A handle a sync record still names stays, and so does the record, for a later open.
          bool settled = true;
          // Each use belongs to the handle at the same index. A handle used nowhere is removed,
          // one that only a sync record names stays and keeps the record, and any other use keeps
          // the value but does not hold the record back. After a crash between saving the document
          // and removing the replaced value, the new handle is therefore kept and the old one
          // goes.
          for (std::size_t i = 0; i < handles.size(); ++i) {
            if (uses[i] == store::Store::HandleUse::nowhere)
              settled = secrets->remove(handles[i]).has_value() && settled;
            else if (uses[i] == store::Store::HandleUse::sync_record)
              settled = false;
          }
          if (settled) (void)secrets->remove(key);
        });
    co_await std::move(sweeping);
  }
}

// A variable with a blank name is left out. Secrets and references are both written with type
// "secret" and an empty value, so neither a stored value nor a handle enters the export.
std::optional<nlohmann::json> postman_value(const EnvironmentVariable& variable) {
  if (api_core::text::trim_white_space(variable.name).empty()) return std::nullopt;
  const auto* text = std::get_if<VariableValue::Text>(&variable.value);
  return nlohmann::json{{"key", variable.name},
                        {"value", text ? text->value : std::string()},
                        {"type", text ? "default" : "secret"},
                        {"enabled", variable.enabled}};
}

}  // namespace api_app::commands::environments

namespace api_app::commands::bodies {

using error::CommandError;

namespace {

// The shared ending of create and update. The result is taken by value so that the coroutine owns
// it for as long as it runs.
Body answer_view(std::expected<environments::EnvironmentView, CommandError> made) {
  if (!made) co_return std::unexpected(std::move(made.error()));
  co_return encode_environment_result(*made);
}

}  // namespace

// Lists summaries only; the variables and the revision come from fetching a single environment.
Body environments_list(const App& app) {
  auto listing = storage::environments(app.storage);
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(CommandError::from_store(listed.error()));
  Ordered out = Ordered::array();
  for (const auto& e : *listed) out.push_back(environments::summary(e));
  co_return ordered_answer(out);
}

// The document and its revision come from two separate reads, the document first.
Body environment_get(const App& app, environments::IdArgs args) {
  auto loading = environments::load(app, args.id);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  auto reading = environments::revision(app, args.id);
  auto revision = co_await std::move(reading);
  if (!revision) co_return std::unexpected(std::move(revision.error()));
  co_return encode_environment_result(environments::view(std::move(*loaded), *revision));
}

Body environment_create(const App& app, environments::CreateArgs args) {
  auto creating = environments::create(app, std::move(args));
  auto made = co_await std::move(creating);
  auto answering = answer_view(std::move(made));
  auto answer = co_await std::move(answering);
  co_return answer;
}

Body environment_update(const App& app, environments::UpdateArgs args) {
  auto updating = environments::update(app, std::move(args));
  auto made = co_await std::move(updating);
  auto answering = answer_view(std::move(made));
  auto answer = co_await std::move(answering);
  co_return answer;
}

// The document goes first and its secret values after it, so that a failed delete leaves an
// environment whose secrets can still be read. The globals are refused only after the load, so
// while they have not been made yet the answer is not-found instead.
Body environment_delete(const App& app, environments::IdArgs args) {
  // An update that read the environment before the delete would otherwise save it back.
  auto entering = gates::enter(gates::environment(args.id));
  auto turn = co_await std::move(entering);
  auto loading = environments::load(app, args.id);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  if (loaded->id == environments::kGlobalsId) {
    co_return std::unexpected(
        CommandError(error::CommandErrorKind::invalid, "Globals cannot be deleted."));
  }
  auto deleting = storage::delete_environment(app.storage, args.id);
  auto deleted = co_await std::move(deleting);
  if (!deleted) co_return std::unexpected(CommandError::from_store(deleted.error()));
  // The handles come from the copy loaded before the delete, as the stored document that named
  // them is gone.
  auto cleaning = api_runtime::spawn_blocking(
      [secrets = app.secrets, keys = environments::secret_keys(*loaded)] {
        environments::forget(*secrets, keys);
      });
  co_await std::move(cleaning);
  if (loaded->shared) {
    auto withdrawing = crypto::shared::withdraw_values(app, *loaded);
    co_await std::move(withdrawing);
  }
  // Lets go of the environment's gate before waiting for the setting's, so this command never
  // holds one while it waits for the other.
  turn = {};
  auto activating = gates::enter(gates::setting("active_environment"));
  const auto active_turn = co_await std::move(activating);
  // The setting is read and written under one gate, so an environment made active in between is
  // not cleared by mistake. It is written only when it names the deleted environment; an empty
  // setting or another id stays as it is.
  auto reading = settings::read_setting<std::optional<api_core::uuid::Uuid>>(app, "active_environment");
  auto active = co_await std::move(reading);
  if (!active) co_return std::unexpected(std::move(active.error()));
  if (*active == args.id) {
    auto writing = settings::write_setting(app, "active_environment",
                                           std::optional<api_core::uuid::Uuid>());
    auto written = co_await std::move(writing);
    if (!written) co_return std::unexpected(std::move(written.error()));
  }
  co_return nullptr;
}

// Copies the variables and the colour under a new id and a free name. The protected and shared
// flags are not carried over, so the copy starts with the defaults of a new environment.
Body environment_duplicate(const App& app, environments::IdArgs args) {
  auto loading = environments::load(app, args.id);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  auto listing = storage::environments(app.storage);
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(CommandError::from_store(listed.error()));
  auto taken = [&](const std::string& name) {
    return std::any_of(listed->begin(), listed->end(),
                       [&](const auto& e) { return e.name == name; });
  };
  std::string name = loaded->name + " copy";
  // Counts up until a name is free. With "Dev copy" and "Dev copy 2" already taken, a copy of
  // "Dev" becomes "Dev copy 3".
  for (std::uint64_t n = 2; taken(name); ++n) name = fmt::format("{} copy {}", loaded->name, n);
  environments::Environment copy;
  copy.id = api_core::uuid::Uuid::new_v4();
  copy.name = std::move(name);
  copy.variables = loaded->variables;
  copy.colour = loaded->colour;
  // Must come before the save: until then the copy's variables still name the handles of the
  // source environment.
  auto copying = environments::with_own_secrets(app, std::move(copy));
  auto owned = co_await std::move(copying);
  if (!owned) co_return std::unexpected(std::move(owned.error()));
  auto saving = storage::save_environment(app.storage, *owned);
  auto saved = co_await std::move(saving);
  // Only the handles made for the copy are removed here; those of the source were replaced in it
  // beforehand and are not in this list.
  if (!saved) {
    auto cleaning = api_runtime::spawn_blocking(
        [secrets = app.secrets, keys = environments::secret_keys(*owned)] {
          environments::forget(*secrets, keys);
        });
    co_await std::move(cleaning);
    co_return std::unexpected(CommandError::from_store(saved.error()));
  }
  co_return encode_environment_result(environments::view(std::move(*owned), *saved));
}

// Answers the plain value of one secret, found by its name. A text variable or a reference of that
// name has no handle and leads to not-found.
Body environment_reveal(const App& app, environments::RevealArgs args) {
  auto loading = environments::load(app, args.id);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  // A shared environment's values may still wait on the server for this device.
  auto fetching = crypto::shared::fetch_missing(app, *loaded);
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  auto key = environments::secret_key(*loaded, args.name);
  if (!key) co_return std::unexpected(collections::not_found("The secret"));
  auto reading = api_runtime::spawn_blocking(
      [secrets = app.secrets, key = std::move(*key)] { return secrets->read_secret(key); });
  auto read = co_await std::move(reading);
  // A store that cannot be read is a storage failure, while a handle without a value behind it is
  // reported as not found.
  if (!read) co_return std::unexpected(error::storage_failure(read.error()));
  if (!*read) co_return std::unexpected(collections::not_found("The secret value"));
  // The audit log lives in the local database only: an App over an organisation database keeps
  // no record of its reveals in this computer's file, which belongs to another workspace.
  if (std::holds_alternative<storage::Storage::Local>(app.storage.backend())) {
    // The App's own clock is used when one is set, and the system time in UTC otherwise.
    const auto at = app.clock ? app.clock->now() : api_core::time::OffsetDateTime::now_utc();
    auto auditing = app.store.insert_audit(
        at.unix_nanos(), "environment.reveal",
        fmt::format("environment {} variable {}", loaded->id.to_string(), args.name));
    auto audited = co_await std::move(auditing);
    // The value is withheld when the audit row could not be written, so in a local database no
    // reveal goes unrecorded.
    if (!audited) {
      co_return std::unexpected(CommandError(error::CommandErrorKind::storage, audited.error().message()));
    }
  }
  co_return nlohmann::json(std::move(**read));
}

// Builds the document in the layout of a Postman environment and answers it as text indented by
// two spaces, not as a JSON object. Variables with a blank name are missing from it.
Body environment_export(const App& app, environments::ExportArgs args) {
  auto loading = environments::load(app, args.id);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  nlohmann::json values = nlohmann::json::array();
  for (const auto& v : loaded->variables) {
    if (auto value = environments::postman_value(v)) values.push_back(std::move(*value));
  }
  const nlohmann::json document{
      {"_postman_variable_scope", "environment"}, {"name", loaded->name}, {"values", values}};
  // The dump throws on text that is not valid UTF-8, and that is turned into an ordinary command
  // error here.
  try {
    co_return document.dump(2);
  } catch (const nlohmann::json::exception& e) {
    co_return std::unexpected(
        CommandError(error::CommandErrorKind::engine,
                     fmt::format("The environment could not be exported: {}.", e.what())));
  }
}

}  // namespace api_app::commands::bodies
