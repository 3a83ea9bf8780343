// The account page's commands besides sign-in: the account state, sign-out and the devices.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/commands/account.hpp"
#include "api_app/sync/engine.hpp"
#include "api_app/commands/workspaces.hpp"
#include "api_app/secrets.hpp"
#include "api_runtime/runtime.hpp"
#include "commands.hpp"

namespace api_app::commands::account {

using error::CommandErrorKind;

// Copies just the known members, so anything else the server adds is dropped. Five strings and the
// boolean `current` are required. The error is a short phrase that the callers place inside a
// longer sentence.
std::expected<nlohmann::json, std::string> read_device(const nlohmann::json& item) {
  if (!item.is_object()) return std::unexpected("a device is not an object");
  nlohmann::json out = nlohmann::json::object();
  for (const char* name : {"id", "name", "platform", "createdAt", "lastSeenAt"}) {
    const auto found = item.find(name);
    // A member of the wrong type is reported as missing too: a null "platform" gives "missing
    // field `platform`".
    if (found == item.end() || !found->is_string())
      return std::unexpected(fmt::format("missing field `{}`", name));
    out[name] = *found;
  }
  // The loop let through strings alone, so get_ref cannot throw here. The dates are checked no
  // further than being strings.
  if (!Uuid::parse(out["id"].get_ref<const std::string&>()))
    return std::unexpected("`id` is not a UUID");
  const auto current = item.find("current");
  if (current == item.end() || !current->is_boolean())
    return std::unexpected("missing field `current`");
  out["current"] = *current;
  return out;
}

namespace {

// Takes a parsed Uuid instead of text, so the id cannot add path segments of its own.
std::string device_route(Uuid id) { return "api/v1/account/devices/" + id.to_string(); }

// Answers with the saved account state. Getting the account and revoking a device both end here.
api_runtime::Future<CommandOutcome> account_result(const App& app) {
  auto loading = load(app);
  auto account = co_await std::move(loading);
  if (!account) co_return std::unexpected(std::move(account.error()));
  co_return encode_account_result(view(*account));
}

// A refusal of the signed-in server, or the lookup's failure.
api_runtime::Future<CommandError> refusal(const App& app, Reply reply) {
  // The server is looked up to word the refusal. If the lookup fails, its own error takes the
  // refusal's place. The reply is taken by value so that it lives in the coroutine across the
  // wait.
  auto looking = signed_in_server(app);
  auto server = co_await std::move(looking);
  if (!server) co_return std::move(server.error());
  co_return refused(*server, reply);
}

}  // namespace

}  // namespace api_app::commands::account

namespace api_app::commands::bodies {

namespace account_api = api_app::commands::account;
using error::CommandError;
using error::CommandErrorKind;

Body account_get(const App& app) {
  auto answering = account_api::account_result(app);
  co_return co_await std::move(answering);
}

// The server call comes first because it needs the credentials that the later steps remove. The
// record is saved as signed out at the very end, so a local step that fails returns before that
// save.
Body account_sign_out(const App& app) {
  auto loading = account_api::load(app);
  auto record = co_await std::move(loading);
  if (!record) co_return std::unexpected(std::move(record.error()));
  // With nobody signed in there is no device to delete, but the local steps below still run.
  if (record->signed_in) {
    // The server may be away, or the call may renew or revoke on the way: sign-out is local.
    auto deleting = account_api::call_server(app, "DELETE",
                                             account_api::device_route(record->signed_in->device));
    (void)co_await std::move(deleting);
  }
  auto unlisting = workspaces::unlist_all(app);
  auto unlisted = co_await std::move(unlisting);
  if (!unlisted) co_return std::unexpected(std::move(unlisted.error()));
  {
    // The local pointer keeps the lock's owner alive across the wait. The block ends the guard's
    // life, so the token lock is not held during the removal and saving below.
    const std::shared_ptr<account_api::Cloud> cloud = app.cloud;
    auto locking = cloud->token_lock.lock();
    auto guard = co_await std::move(locking);
    cloud->drop_held();
  }
  // Secret storage may block, so the removal runs off the coroutine's thread. The lambda holds its
  // own copy of the pointer.
  auto removing = api_runtime::spawn_blocking(
      [secrets = app.secrets] { return secrets->remove(account_api::kRefreshKey); });
  auto removed = co_await std::move(removing);
  if (!removed) co_return std::unexpected(error::storage_failure(removed.error()));
  // Reached once the stored key is gone: a failed removal returns above and leaves the engine's
  // secrets in place.
  app.sync_engine->secrets->forget();
  // The record is loaded again because the DELETE call may have changed it since the first load.
  // Saving the earlier copy would undo such changes.
  auto reloading = account_api::load(app);
  auto again = co_await std::move(reloading);
  if (!again) co_return std::unexpected(std::move(again.error()));
  again->signed_in.reset();
  // A revocation noted during the DELETE call must not remain on a record that is now simply
  // signed out.
  again->revoked = false;
  auto saving = account_api::save(app, *again);
  auto saved = co_await std::move(saving);
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  co_return account_api::encode_account_result(account_api::view(*again));
}

Body account_devices(const App& app) {
  auto calling = account_api::call_server(app, "GET", "api/v1/account/devices");
  account_api::Outcome outcome = co_await std::move(calling);
  // The outcome holds an error or a reply, so the error must be ruled out before std::get, which
  // throws on the wrong alternative.
  if (const auto* e = account_api::outcome_error(outcome)) co_return std::unexpected(*e);
  auto& reply = std::get<account_api::Reply>(outcome);
  if (reply.status != 200) {
    auto refusing = account_api::refusal(app, std::move(reply));
    CommandError refusal = co_await std::move(refusing);
    co_return std::unexpected(std::move(refusal));
  }
  const auto unreadable = [](std::string_view why) {
    return CommandError(
        CommandErrorKind::engine,
        fmt::format("The server sent a device list the app can't read: {}.", why));
  };
  auto value = account_api::parse_strict(reply.body);
  // An answer that is not JSON, is not an object or has no `items` array gets this same message.
  // The order of the tests matters, since operator[] would add a missing member.
  if (!value || !value->is_object() || !value->contains("items") || !(*value)["items"].is_array())
    co_return std::unexpected(unreadable("missing field `items`"));
  nlohmann::json out = nlohmann::json::array();
  for (const auto& item : (*value)["items"]) {
    auto device = account_api::read_device(item);
    // One unreadable device fails the whole list, so the user never sees a list with devices
    // silently left out. An empty `items` gives an empty array.
    if (!device) co_return std::unexpected(unreadable(device.error()));
    out.push_back(std::move(*device));
  }
  co_return out;
}

Body account_device_rename(const App& app, account::RenameArgs args) {
  // Looked up before the call, because the refusal below needs the server. A failed lookup ends
  // the command before anything is sent.
  auto looking = account_api::signed_in_server(app);
  auto server = co_await std::move(looking);
  if (!server) co_return std::unexpected(std::move(server.error()));
  nlohmann::json body = {{"name", args.name}};
  auto calling =
      account_api::call_server(app, "PATCH", account_api::device_route(args.id), std::move(body));
  account_api::Outcome outcome = co_await std::move(calling);
  if (const auto* e = account_api::outcome_error(outcome)) co_return std::unexpected(*e);
  const auto& reply = std::get<account_api::Reply>(outcome);
  // Success must be 200, since the renamed device is read from the answer's body.
  if (reply.status != 200) co_return std::unexpected(account_api::refused(*server, reply));
  auto value = account_api::parse_strict(reply.body);
  // Both arms of the conditional must have the same type, so the parse failure is spelled out as a
  // full expected and shares the error path below with read_device.
  auto device = value ? account_api::read_device(*value)
                      : std::expected<nlohmann::json, std::string>(
                            std::unexpected("the answer is not JSON, or names a member twice"));
  if (!device) {
    co_return std::unexpected(CommandError(
        CommandErrorKind::engine,
        fmt::format("The server sent a device the app can't read: {}.", device.error())));
  }
  co_return std::move(*device);
}

Body account_device_revoke(const App& app, account::DeviceArgs args) {
  auto looking = account_api::signed_in_server(app);
  auto server = co_await std::move(looking);
  if (!server) co_return std::unexpected(std::move(server.error()));
  auto calling = account_api::call_server(app, "DELETE", account_api::device_route(args.id));
  account_api::Outcome outcome = co_await std::move(calling);
  if (const auto* e = account_api::outcome_error(outcome)) co_return std::unexpected(*e);
  const auto& reply = std::get<account_api::Reply>(outcome);
  // Just 204 counts as success, so even a 200 is reported as a refusal.
  if (reply.status != 204) co_return std::unexpected(account_api::refused(*server, reply));
  // A 204 answer has no body, so the account state is loaded to answer with.
  auto answering = account_api::account_result(app);
  co_return co_await std::move(answering);
}

}  // namespace api_app::commands::bodies
