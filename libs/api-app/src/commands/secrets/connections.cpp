// The saved secret-manager connections, their four commands, and the resolution of secret
// references for sends.

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/commands/collections.hpp"
#include "api_app/commands/secret_connections.hpp"
#include "api_app/json_environment.hpp"
#include "api_app/secrets.hpp"
#include "api_app/secrets/providers.hpp"
#include "api_core/text.hpp"
#include "api_core/json/document.hpp"
#include "api_engine/timeline.hpp"
#include "api_runtime/runtime.hpp"
#include "api_runtime/sync.hpp"
#include "api_runtime/task.hpp"
#include "api_runtime/task_local.hpp"
#include "commands.hpp"

namespace api_app::commands::secret_connections {

namespace {

using error::CommandError;
using error::CommandErrorKind;
namespace providers = secrets::providers;
using providers::ProviderError;
using api_core::vars::value::display_name;

CommandError invalid(std::string message) {
  return CommandError(CommandErrorKind::invalid, std::move(message));
}

// Used when credentials do not fit the kind of manager the settings describe, whether they were
// just entered or stored earlier. The manager's name is derived from the settings, so the sentence
// always names the one being saved.
CommandError credentials_for(const api_core::model::secret_manager::ConnectionSettings& settings) {
  return invalid(fmt::format("Enter the credentials {} signs in with.",
                             display_name(api_core::model::secret_manager::provider(settings))));
}

constexpr std::string_view kUnreadableCredentials =
    "The stored credentials can't be read. Enter them again.";
constexpr std::string_view kNetworkHint =
    "Check the connection's address and the network, then try again.";

// The advice that follows the provider's own message in failed(). The switch has no default, so
// compilers can warn when a new kind is not handled; the return after it covers a value outside
// the enumeration.
std::string_view hint(ProviderError::Kind kind) {
  switch (kind) {
    case ProviderError::Kind::unreachable:
    case ProviderError::Kind::timed_out: return kNetworkHint;
    case ProviderError::Kind::refused: return "Check the connection's credentials in Secret managers.";
    case ProviderError::Kind::not_found: return "Check the reference's path and version.";
    case ProviderError::Kind::no_field:
      return "Check the reference's field, or leave it empty to read the whole secret.";
    case ProviderError::Kind::status:
    case ProviderError::Kind::unreadable: return "Check the connection's settings in Secret managers.";
    case ProviderError::Kind::invalid: return "Check the connection and the reference.";
  }
  return "Check the connection and the reference.";
}

// The entry answered for a connection.
nlohmann::json entry_of(const Connection& connection, bool has_credentials) {
  // The entry tells only whether there are credentials, never what they are.
  api_core::model::secret_manager::ConnectionItem item{connection.id, connection.name,
                                                       connection.settings, has_credentials};
  return json::write_secret_connection_item_to_value(item);
}

// False when the secret store fails, when nothing is stored and when the stored text cannot be
// decoded, so one bad entry does not stop the whole list from being answered. It reads the secret
// store on the calling thread, so coroutines run it through spawn_blocking.
bool readable(const App& app, const api_core::uuid::Uuid& id) {
  auto found = stored(app, id);
  return found && found->has_value();
}

// `stored` on the blocking pool.
Outcome<std::optional<Credentials>> stored_later(const App& app, api_core::uuid::Uuid id) {
  // The job holds its own shallow clone and a copy of the id, so it does not refer to the caller's
  // variables while it runs on another thread.
  auto reading = api_runtime::spawn_blocking([held = app.clone_shallow(), id] { return stored(held, id); });
  co_return co_await std::move(reading);
}

}  // namespace

// Built from the id and not from the name, so a renamed connection keeps its credentials.
std::string credentials_key(const api_core::uuid::Uuid& id) {
  return "secret-manager/" + id.to_string();
}

// A setting that was never written is an empty list, but one that cannot be decoded is an error.
// Treating that as empty too would let the next save replace the user's connections with a list of
// one.
Outcome<std::vector<Connection>> saved(const App& app) {
  auto reading = app.store.setting(std::string(kSetting));
  auto read = co_await std::move(reading);
  if (!read) co_return std::unexpected(CommandError::from_store(read.error()));
  if (!*read) co_return std::vector<Connection>{};
  auto decoded = api_core::json::from_value<std::vector<Connection>>(**read);
  if (!decoded) {
    co_return std::unexpected(CommandError(
        CommandErrorKind::storage,
        fmt::format("The secret manager connections could not be read: {}.", decoded.error().message())));
  }
  co_return std::move(*decoded);
}

// Replaces the whole setting, so the list must have been read under the lock of change_list, or a
// change made in between would be lost. The list is taken by reference and must live until the
// future has been awaited.
Outcome<void> save_all(const App& app, const std::vector<Connection>& connections) {
  auto encoded = api_core::json::to_value(connections);
  if (!encoded) {
    co_return std::unexpected(CommandError(
        CommandErrorKind::engine, fmt::format("The secret manager connections could not be encoded: {}.",
                                              encoded.error().message())));
  }
  auto writing = app.store.set_setting(std::string(kSetting), *encoded);
  auto written = co_await std::move(writing);
  if (!written) co_return std::unexpected(CommandError::from_store(written.error()));
  co_return std::expected<void, CommandError>{};
}

// Three outcomes to tell apart: an error when the store fails or the text cannot be decoded, an
// empty optional when nothing is stored, and the credentials. It blocks, so coroutines call
// stored_later instead.
std::expected<std::optional<Credentials>, CommandError> stored(const App& app,
                                                               const api_core::uuid::Uuid& id) {
  auto read = app.secrets->read_secret(credentials_key(id));
  if (!read) return std::unexpected(error::storage_failure(read.error()));
  if (!*read) return std::optional<Credentials>();
  auto decoded = json::read_credentials_from_str(**read);
  // The decoder's own message is left out, so no piece of the stored text can end up in what the
  // user sees.
  if (!decoded) return std::unexpected(invalid(std::string(kUnreadableCredentials)));
  return std::optional<Credentials>(std::move(*decoded));
}

// Joins the provider's message and the hint into two sentences. The trailing full stops are
// removed first, so "Timed out" and "Timed out..." both become "Timed out. " followed by the hint.
CommandError failed(const ProviderError& error) {
  std::string text = error.message();
  while (text.ends_with('.')) text.pop_back();
  return CommandError(CommandErrorKind::engine,
                      fmt::format("{}. {}", text, hint(error.kind())));
}

// The reference as a reader would write it: path "app/db", field "password" and version 3 give
// "app/db#password (version 3)". The parts that are not set are left out.
std::string place(const api_core::vars::value::SecretReference& reference) {
  std::string out = reference.path;
  if (reference.field) out += "#" + *reference.field;
  if (reference.version) out += fmt::format(" (version {})", *reference.version);
  return out;
}

// Turns the engine's error about an unavailable variable into the reason found during the fetch.
// Any other error, or a variable the fetch has no explanation for, gives nothing.
std::optional<std::string> Resolved::explain(const api_core::error::Error& error) const {
  const auto* missing = error.get_if<api_core::error::VariableUnavailable>();
  if (missing == nullptr) return std::nullopt;
  const auto found = explanations.find(missing->name);
  if (found == explanations.end()) return std::nullopt;
  return found->second;
}

// The distinct values that were fetched, without empty ones. Two references that gave the same
// text appear once.
std::vector<std::string> Resolved::values() const {
  std::vector<std::string> out;
  if (!fetched) return out;
  for (const auto& [key, value] : fetched->values()) {
    if (!value.empty() && std::ranges::find(out, value) == out.end()) out.push_back(value);
  }
  return out;
}

namespace {

// One read that still has to go to a manager. It owns all it needs, so the result can be cached,
// stored or explained after the reads have ended without looking at the connection list again.
struct Queued {
  std::string name;
  api_core::vars::value::SecretReference reference;
  // Starts with the connection's id, unlike the key used for the fetched values, which is made
  // from the reference alone.
  std::string cache_key;
  providers::Provider provider;
  std::string sentence;  // ends in ". ", the detail still to come
};

// In a format string a doubled brace prints one brace, so the five on each side are two printed
// braces around the argument: the name "token" comes out as {{token}}.
std::string sentence(const std::string& name, const api_core::vars::value::SecretReference& reference,
                     std::string_view detail) {
  return fmt::format("couldn't read {{{{{}}}}} from {} at {} through the connection {}. {}", name,
                     display_name(reference.provider), place(reference), reference.connection,
                     detail);
}

using ReadResult = std::expected<std::string, ProviderError>;

// The reads of one fetch, aborted together when the fetch is dropped before they end.
struct ReadTasks {
  std::vector<api_runtime::Task<ReadResult>> tasks;
  ReadTasks() = default;
  // Not copyable, because the destructor of a copy would abort reads that the other object still
  // waits for.
  ReadTasks(const ReadTasks&) = delete;
  ReadTasks& operator=(const ReadTasks&) = delete;
  // After a normal end every task has been joined already. This matters when the coroutine is
  // destroyed while it waits, because the reads would otherwise go on with nobody to take their
  // results.
  ~ReadTasks() {
    for (const auto& task : tasks) task.abort();
  }
};

// Every read at once, each a task of its own with the caller's task-local values (its clock)
// but no timeline: a manager's own connections are not phases of the request. The results come
// in queue order.
api_runtime::Future<std::vector<ReadResult>> read_all(const std::vector<Queued>& queue) {
  // Declared before the first read is spawned, so leaving the coroutine at any later point aborts
  // whatever has been started.
  ReadTasks running;
  running.tasks.reserve(queue.size());
  const api_runtime::Executor executor = co_await boost::asio::this_coro::executor;
  const api_runtime::LocalsPtr locals =
      api_engine::timeline::CURRENT.bind(std::shared_ptr<api_engine::timeline::Recorder>());
  for (const Queued& item : queue) {
    // The providers belong to the queue, which the caller keeps alive while it awaits this
    // coroutine. Each read has its own time limit, so one slow manager cannot hold up the fetch
    // for good.
    auto reading = item.provider->read_within(item.reference, providers::kCallLimit);
    running.tasks.push_back(api_runtime::spawn(executor, std::move(reading), locals));
  }
  std::vector<ReadResult> out;
  out.reserve(queue.size());
  // Joining in order does not make the reads wait for each other, since all are running already:
  // reads of one, two and three seconds take about three together, not six.
  for (auto& task : running.tasks) {
    auto joining = task.join();
    auto joined = co_await std::move(joining);
    if (joined) {
      out.push_back(std::move(*joined));
    } else {
      // A task that ended without a result still fills its place with an error, because the caller
      // matches results to the queue by index.
      out.push_back(std::unexpected(ProviderError::invalid(joined.error().message)));
    }
  }
  co_return out;
}

}  // namespace

// Collects the references, sorts out those that cannot be read or are cached, then reads the rest
// together. A reference that fails does not fail the fetch: its reason goes into the explanations
// under the variable's name. Only an unreadable connection list ends the whole fetch with an
// error.
Outcome<Resolved> fetch(const App& app, std::vector<Variables> lists) {
  using api_core::vars::value::Reference;
  std::vector<std::pair<std::string, api_core::vars::value::SecretReference>> work;
  std::set<std::string, std::less<>> met;
  for (const Variables& list : lists) {
    for (const auto& [name, value] : list) {
      // The first list that defines a name decides, so lists must come with the strongest first.
      // The name is recorded before its value is looked at: if the first list has plain text for
      // "token" and the second a reference, nothing is read for it.
      if (!met.insert(name).second) continue;
      if (const auto* reference = std::get_if<Reference>(&value))
        work.emplace_back(name, reference->reference);
    }
  }
  Resolved out;
  out.fetched = std::make_shared<providers::Fetched>(app.secrets);
  // Leaves before the timeline phase begins, so a send without references shows no secrets phase
  // and does not read the connection list. The fetched object is already set by now.
  if (work.empty()) co_return out;

  auto span = api_engine::timeline::begin(api_core::http::timeline::PhaseKind::secrets);
  span.fact(api_core::http::timeline::FactKey::references,
            api_core::http::timeline::FactValue::count(work.size()));
  auto listing = saved(app);
  auto listed = co_await std::move(listing);
  if (!listed) {
    span.fail();
    co_return std::unexpected(std::move(listed.error()));
  }

  std::vector<Queued> queue;
  for (auto& [name, reference] : work) {
    // References name their connection by name, not by id, so renaming a connection breaks the
    // references that use the old name until they are changed.
    const auto connection = std::ranges::find_if(
        *listed, [&](const Connection& c) { return c.name == reference.connection; });
    if (connection == listed->end()) {
      out.explanations[name] = sentence(
          name, reference, "This device has no connection by that name. Add it in Secret managers.");
      continue;
    }
    const auto manager = api_core::model::secret_manager::provider(connection->settings);
    if (manager != reference.provider) {
      // Reading through a connection of another manager would send its credentials to the wrong
      // kind of service: explained, and nothing is read.
      out.explanations[name] =
          sentence(name, reference,
                   fmt::format("That connection signs in to {}. Choose a {} connection.",
                               display_name(manager), display_name(reference.provider)));
      continue;
    }
    std::string value_key = api_core::vars::value::reference_key(reference);
    // The connection's id is part of the key, so the same path read through two connections is
    // cached as two values.
    std::string cache_key = connection->id.to_string() + "|" + value_key;
    // A cached value is used before the credentials are looked up, so neither the secret store nor
    // the manager is asked.
    if (auto cached = app.managers->cached(cache_key)) {
      out.fetched->put(std::move(value_key), std::move(*cached));
      continue;
    }
    auto reading = stored_later(app, connection->id);
    // Credentials are read one reference after another; only the calls to the managers, further
    // down, run at the same time.
    auto credentials = co_await std::move(reading);
    if (!credentials) {
      out.explanations[name] = sentence(name, reference, credentials.error().message());
      continue;
    }
    if (!*credentials) {
      out.explanations[name] = sentence(
          name, reference,
          "The connection has no credentials on this device. Enter them in Secret managers.");
      continue;
    }
    // Each queued reference gets a provider of its own, which takes over the credentials just
    // read.
    auto built = providers::provider(connection->settings, std::move(**credentials),
                                     app.managers->transport());
    if (!built) {
      out.explanations[name] = sentence(name, reference, failed(built.error()).message());
      continue;
    }
    queue.push_back(Queued{name, reference, std::move(cache_key), std::move(*built),
                           sentence(name, reference, "")});
  }

  if (!queue.empty()) {
    auto reading = read_all(queue);
    std::vector<ReadResult> results = co_await std::move(reading);
    for (std::size_t i = 0; i < queue.size(); ++i) {
      Queued& item = queue[i];
      if (results[i]) {
        // The cache has to be given the value first, because the next statement moves it into the
        // fetched values.
        app.managers->keep(item.cache_key, *results[i]);
        out.fetched->put(api_core::vars::value::reference_key(item.reference),
                         std::move(*results[i]));
      } else {
        out.explanations[item.name] = item.sentence + failed(results[i].error()).message();
      }
    }
  }
  // The phase ends normally even if some references were only explained; it is marked as failed
  // only when the connection list could not be read.
  span.end();
  co_return out;
}

}  // namespace api_app::commands::secret_connections

// --- the commands --------------------------------------------------------------------------

namespace api_app::commands::bodies {

namespace {

using error::CommandError;
using error::CommandErrorKind;
using namespace secret_connections;
namespace sm = api_core::model::secret_manager;
namespace prov = secrets::providers;

// The saved list, read for a change with the workspace held and the list's lock taken, so that
// changes of one workspace's list follow each other and none is lost.
struct ListChange {
  // Members are destroyed in reverse order, so the list's lock is released before the workspace is
  // let go. Keep the hold declared first.
  store::WorkspaceGuard hold;
  api_runtime::Mutex::Guard locked;
  std::vector<Connection> list;
};

// The caller must keep the returned change alive until its write has finished, since the lock
// lives inside it.
secret_connections::Outcome<ListChange> change_list(const App& app) {
  auto holding = app.store.hold_workspace();
  auto hold = co_await std::move(holding);
  // The workspace is held before its key is asked for, so the lock belongs to the workspace being
  // changed. The list is read only after the lock is taken and therefore includes what the
  // previous change wrote.
  auto locking = app.managers->list_lock(app.store.workspace_key())->lock();
  auto locked = co_await std::move(locking);
  auto listing = saved(app);
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  co_return ListChange{std::move(hold), std::move(locked), std::move(*listed)};
}

}  // namespace

Body secret_connections_list(const App& app) {
  auto listing = saved(app);
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  // All connections are checked in one blocking job, on a copy of the list because the original is
  // used again below. The answers come back in list order, so has[i] belongs to the i-th
  // connection.
  auto checking = api_runtime::spawn_blocking([held = app.clone_shallow(), connections = *listed] {
    std::vector<bool> out;
    for (const Connection& c : connections) out.push_back(readable(held, c.id));
    return out;
  });
  const std::vector<bool> has = co_await std::move(checking);
  nlohmann::json answer = nlohmann::json::array();
  for (std::size_t i = 0; i < listed->size(); ++i) answer.push_back(entry_of((*listed)[i], has[i]));
  co_return CommandOutcome(std::move(answer));
}

// Adds a connection when no id is given and changes the named one otherwise. Everything that can
// be checked without the list is checked before the lock is taken; then the credentials are
// written, and the list last.
Body secret_connection_save(const App& app, SaveArgs args) {
  const std::string name(api_core::text::trim_white_space(args.name));
  if (name.empty()) co_return std::unexpected(invalid("Enter a name for the connection."));
  sm::ConnectionSettings settings = prov::tidied(std::move(args.settings));
  if (auto found = prov::problem(settings)) co_return std::unexpected(invalid(std::move(*found)));

  auto changing = change_list(app);
  auto change = co_await std::move(changing);
  if (!change) co_return std::unexpected(std::move(change.error()));
  std::vector<Connection>& list = change->list;

  // When changing a connection its own entry is passed over, so saving it under an unchanged name
  // is allowed. Names must be unique because references find their connection by them.
  const bool taken = std::ranges::any_of(list, [&](const Connection& c) {
    return c.name == name && (!args.id || c.id != *args.id);
  });
  if (taken) {
    co_return std::unexpected(invalid(fmt::format(
        "A connection named {} already exists. Give each connection its own name.", name)));
  }
  api_core::uuid::Uuid id;
  if (args.id) {
    // An id that is not in the list is refused and not used for a new entry, so saving a
    // connection that was deleted meanwhile does not bring it back.
    if (std::ranges::none_of(list, [&](const Connection& c) { return c.id == *args.id; }))
      co_return std::unexpected(collections::not_found("The connection"));
    id = *args.id;
  } else {
    id = api_core::uuid::Uuid::new_v4();
  }

  // What the secret store held before, put back when the list cannot be written.
  std::optional<std::optional<std::string>> before;
  // The outer level of before stays empty when no credentials were given, so there is nothing to
  // undo. An empty inner level means that credentials were written where none had been found.
  if (args.credentials) {
    if (!prov::accepts(settings, *args.credentials)) co_return std::unexpected(credentials_for(settings));
    if (auto label = prov::missing(*args.credentials))
      co_return std::unexpected(invalid(fmt::format("Enter the {}.", *label)));
    auto encoded = json::write_credentials(*args.credentials);
    if (!encoded) {
      co_return std::unexpected(CommandError(
          CommandErrorKind::engine,
          fmt::format("The credentials could not be encoded: {}.", encoded.error().message())));
    }
    // The credentials are written before the list, so a failure here returns with the list
    // untouched.
    auto writing = api_runtime::spawn_blocking(
        [secrets = app.secrets, key = credentials_key(id),
         text = std::move(*encoded)]() -> std::expected<std::optional<std::string>, CommandError> {
          auto old = secrets->read_secret(key);
          std::optional<std::string> previous;
          if (old && *old) previous = std::move(**old);
          if (auto done = secrets->set(key, text); !done)
            return std::unexpected(error::storage_failure(done.error()));
          return previous;
        });
    auto written = co_await std::move(writing);
    if (!written) co_return std::unexpected(std::move(written.error()));
    before = std::move(*written);
  } else {
    // Without new credentials the stored ones must suit the new settings, so switching to another
    // kind of manager asks for them again. A new connection has just been given its id, so nothing
    // is found and the user is asked to enter them.
    auto reading = stored_later(app, id);
    auto found = co_await std::move(reading);
    if (!found) co_return std::unexpected(std::move(found.error()));
    if (!*found || !prov::accepts(settings, **found)) co_return std::unexpected(credentials_for(settings));
  }

  Connection connection{id, name, std::move(settings)};
  // A changed connection keeps its place in the list; a new one goes to the end.
  if (auto at = std::ranges::find_if(list, [&](const Connection& c) { return c.id == id; });
      at != list.end()) {
    *at = connection;
  } else {
    list.push_back(connection);
  }
  auto saving = save_all(app, list);
  auto done = co_await std::move(saving);
  if (!done) {
    if (before) {
      // The list still names the old settings: the credentials go back to what was stored, or
      // away when there was nothing.
      auto restoring = api_runtime::spawn_blocking(
          [secrets = app.secrets, key = credentials_key(id), previous = std::move(*before)] {
            if (previous) {
              (void)secrets->set(key, *previous);
            } else {
              (void)secrets->remove(key);
            }
          });
      co_await std::move(restoring);
    }
    co_return std::unexpected(std::move(done.error()));
  }
  // The cache key holds the connection's id and the reference but not the settings, so without
  // this a fetch could still be answered with a value read under the old address or credentials.
  app.managers->forget();
  auto checking = api_runtime::spawn_blocking(
      [held = app.clone_shallow(), id] { return readable(held, id); });
  const bool has = co_await std::move(checking);
  co_return CommandOutcome(entry_of(connection, has));
}

// Tries the connection as it is saved, with the credentials in the secret store, so edits must be
// saved first. It changes nothing and therefore reads the list without the lock.
Body secret_connection_test(const App& app, IdArgs args) {
  auto listing = saved(app);
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  const auto connection =
      std::ranges::find_if(*listed, [&](const Connection& c) { return c.id == args.id; });
  if (connection == listed->end()) co_return std::unexpected(collections::not_found("The connection"));
  auto reading = stored_later(app, args.id);
  auto found = co_await std::move(reading);
  if (!found) co_return std::unexpected(std::move(found.error()));
  if (!*found) co_return std::unexpected(invalid("Enter the connection's credentials first."));
  auto built = prov::provider(connection->settings, std::move(**found), app.managers->transport());
  if (!built) co_return std::unexpected(failed(built.error()));
  const prov::Provider provider = std::move(*built);
  // Signing in is held to the same time limit as a read.
  auto signing = provider->sign_in_within(prov::kCallLimit);
  auto signed_in = co_await std::move(signing);
  if (!signed_in) co_return std::unexpected(failed(signed_in.error()));
  co_return CommandOutcome(nlohmann::json(nullptr));
}

// The list is written before the credentials are removed. If that write fails the command ends
// there, and the connection still has its credentials and keeps working.
Body secret_connection_delete(const App& app, IdArgs args) {
  auto changing = change_list(app);
  auto change = co_await std::move(changing);
  if (!change) co_return std::unexpected(std::move(change.error()));
  const auto removed = std::erase_if(change->list, [&](const Connection& c) { return c.id == args.id; });
  if (removed == 0) co_return std::unexpected(collections::not_found("The connection"));
  auto saving = save_all(app, change->list);
  auto done = co_await std::move(saving);
  if (!done) co_return std::unexpected(std::move(done.error()));
  auto removing = api_runtime::spawn_blocking(
      [secrets = app.secrets, key = credentials_key(args.id)] { (void)secrets->remove(key); });
  co_await std::move(removing);
  // Values fetched through the deleted connection must not stay in the cache.
  app.managers->forget();
  co_return CommandOutcome(nlohmann::json(nullptr));
}

}  // namespace api_app::commands::bodies
