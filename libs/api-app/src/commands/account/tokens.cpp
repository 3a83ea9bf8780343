// The token endpoint, the held access token and its renewal, authenticated calls and revocation.

#include <chrono>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/clock.hpp"
#include "api_app/commands/account.hpp"
#include "api_app/sync/engine.hpp"
#include "api_app/commands/workspaces.hpp"
#include "api_app/file_lock.hpp"
#include "api_app/secrets.hpp"
#include "api_runtime/runtime.hpp"
#include "api_runtime/task.hpp"
#include "api_runtime/task_local.hpp"
#include "api_runtime/time.hpp"

namespace api_app::commands::account {

using error::CommandErrorKind;

namespace {

CommandError signed_out_error() {
  return {CommandErrorKind::denied, std::string(kSignedOutByServer)};
}

api_core::time::OffsetDateTime plus_seconds(const api_core::time::OffsetDateTime& at,
                                            std::int64_t seconds) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kBillion = 1'000'000'000;
  const std::int64_t start = at.unix_nanos();
  std::int64_t delta = 0;
  if (seconds > kMax / kBillion) delta = kMax;
  else if (seconds < kMin / kBillion) delta = kMin;
  else delta = seconds * kBillion;
  std::int64_t sum = 0;
  if (__builtin_add_overflow(start, delta, &sum)) sum = delta > 0 ? kMax : kMin;
  return api_core::time::OffsetDateTime::from_unix_nanos(sum);
}

Outcome as_outcome_failure(CommandError e) { return Failed{std::move(e)}; }

}  // namespace

std::optional<Tokens> read_tokens(std::string_view body, const api_core::time::OffsetDateTime& now) {
  auto value = nlohmann::json::parse(body, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  const auto text = [&](const char* name) -> const std::string* {
    const auto found = value.find(name);
    if (found == value.end() || !found->is_string()) return nullptr;
    return &found->get_ref<const std::string&>();
  };
  const auto* access = text("access_token");
  const auto* refresh = text("refresh_token");
  const auto* device = text("device_id");
  if (!access || !refresh || !device) return std::nullopt;
  auto device_id = Uuid::parse(*device);
  if (!device_id) return std::nullopt;
  std::int64_t expires_in = 0;
  if (const auto found = value.find("expires_in"); found != value.end()) {
    if (found->is_number_unsigned()) {
      const auto n = found->get<std::uint64_t>();
      expires_in = n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                       ? std::numeric_limits<std::int64_t>::max()
                       : static_cast<std::int64_t>(n);
    } else if (found->is_number_integer()) {
      expires_in = found->get<std::int64_t>();
    }
  }
  bool sso = false;
  if (const auto found = value.find("single_sign_on"); found != value.end() && found->is_boolean())
    sso = found->get<bool>();
  Tokens out{*access, *refresh, *device_id, plus_seconds(now, expires_in), sso};
  // The parsed copies of the tokens are wiped with the value.
  for (const char* name : {"access_token", "refresh_token"}) wipe(value[name].get_ref<std::string&>());
  return out;
}

api_runtime::Future<std::expected<TokenResult, Outcome>> request_tokens(
    const App& app, api_core::url::Url server, Form pairs,
    std::optional<api_core::time::Duration> answer_limit) {
  pairs.emplace_back("client_id", std::string(kClientId));
  std::string form = api_core::url::form_urlencode(pairs);
  for (auto& [name, value] : pairs) wipe(value);
  auto endpoint = route(server, "api/v1/oauth/desktop/token");
  if (!endpoint) {
    wipe(form);
    co_return std::unexpected(as_outcome_failure(std::move(endpoint.error())));
  }
  Request request{"POST", std::move(*endpoint), server, std::nullopt,
                  std::pair(std::string("application/x-www-form-urlencoded"), std::move(form))};
  auto sending = send(app, std::move(request), answer_limit);
  Outcome outcome = co_await std::move(sending);
  auto* reply = std::get_if<Reply>(&outcome);
  if (!reply) co_return std::unexpected(std::move(outcome));
  if (reply->status == 200) {
    auto tokens = read_tokens(reply->body, app.clock->now_for_expiry());
    wipe(reply->body);
    if (!tokens) {
      co_return std::unexpected(as_outcome_failure(CommandError(
          CommandErrorKind::engine,
          fmt::format("{} sent a sign-in answer the app can't read.", host(server)))));
    }
    co_return TokenResult(std::move(*tokens));
  }
  auto value = nlohmann::json::parse(reply->body, nullptr, false);
  std::string code = "server_error";
  if (value.is_object()) {
    if (const auto found = value.find("error"); found != value.end() && found->is_string())
      code = found->get<std::string>();
  }
  co_return TokenResult(OAuthCode{std::move(code)});
}

namespace {

// How long a renewal waits for the token endpoint's answer. A grant that went out and was not
// answered may still have rotated the refresh token at the server, so a second grant with the
// same token would be refused and sign the device out: the renewal keeps its locks and waits,
// far longer than a caller does, until the answer comes or the connection is surely gone.
constexpr api_core::time::Duration kRenewalAnswerLimit{600, 0};
// How long a caller waits for a renewal, its own or another's: as long as any server call waits
// for its answer. The renewal goes on past it, and a later call finds the token it stored.
constexpr auto kRenewalWait = std::chrono::seconds(30);

// The lock every instance of the application on the data folder holds while one of its renewals
// is in flight, so that the second one reads the refresh token the first stored instead of
// sending the one the server has just rotated. Null for a store without a folder, which nothing
// else shares.
api_runtime::Future<std::expected<std::shared_ptr<FileLock>, CommandError>> lock_renewals(
    const App& app) {
  if (app.data_dir.empty()) co_return std::shared_ptr<FileLock>();
  const std::filesystem::path path = app.data_dir / kRenewalLockFile;
  auto locking = api_runtime::spawn_blocking(
      [path]() -> std::expected<std::shared_ptr<FileLock>, std::string> {
        auto taken = FileLock::take(path);
        if (!taken) return std::unexpected(std::move(taken.error()));
        return std::make_shared<FileLock>(std::move(*taken));
      });
  auto locked = co_await std::move(locking);
  if (!locked) {
    co_return std::unexpected(CommandError(
        CommandErrorKind::storage,
        fmt::format("Couldn't lock {}: {}. Check that Quenlade can write its data folder, then try "
                    "again.",
                    path.string(), locked.error())));
  }
  co_return std::move(*locked);
}

CommandError unreachable(const api_core::url::Url& server) {
  return {CommandErrorKind::engine,
          fmt::format("Couldn't reach {}. Check the address and your network, then try again.",
                      host(server))};
}

// Renews the held token with the stored refresh token; `guard` is the held token's lock.
api_runtime::Future<std::expected<Access, Outcome>> renew(App app, [[maybe_unused]] api_runtime::Mutex::Guard guard,
                                                         Account account, api_core::url::Url server) {
  const std::shared_ptr<Cloud> cloud = app.cloud;

  // Taken after this process's own lock and kept to the end, like it: the refresh token is read
  // only once no other instance is renewing with it.
  auto locking = lock_renewals(app);
  auto renewals = co_await std::move(locking);
  if (!renewals) co_return std::unexpected(as_outcome_failure(std::move(renewals.error())));

  // The secret store may block (a keychain): it is asked from the blocking pool.
  auto reading = api_runtime::spawn_blocking(
      [secrets = app.secrets] { return secrets->read_secret(kRefreshKey); });
  auto stored = co_await std::move(reading);
  if (!stored) co_return std::unexpected(as_outcome_failure(error::storage_failure(stored.error())));
  if (!*stored) {
    auto revoking = revoke(app, std::move(account));
    CommandError revoked = co_await std::move(revoking);
    co_return std::unexpected(as_outcome_failure(std::move(revoked)));
  }
  std::string refresh = std::move(**stored);
  Form pairs{{"grant_type", "refresh_token"}, {"refresh_token", refresh}};
  wipe(refresh);
  auto requesting = request_tokens(app, server, std::move(pairs), kRenewalAnswerLimit);
  auto answer = co_await std::move(requesting);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (auto* code = std::get_if<OAuthCode>(&*answer)) {
    if (code->code == "invalid_grant") {
      cloud->drop_held();
      auto revoking = revoke(app, std::move(account));
      CommandError revoked = co_await std::move(revoking);
      co_return std::unexpected(as_outcome_failure(std::move(revoked)));
    }
    co_return std::unexpected(as_outcome_failure(CommandError(
        CommandErrorKind::engine,
        fmt::format("{} refused to renew this device's sign-in ({}). Try again later.",
                    host(server), code->code))));
  }
  Tokens& tokens = std::get<Tokens>(*answer);
  auto writing = api_runtime::spawn_blocking(
      [secrets = app.secrets, refresh_token = std::move(tokens.refresh_token)]() mutable {
        auto written = secrets->set(kRefreshKey, refresh_token);
        wipe(refresh_token);
        return written;
      });
  auto written = co_await std::move(writing);
  if (!written) {
    wipe(tokens.access_token);
    co_return std::unexpected(as_outcome_failure(error::storage_failure(written.error())));
  }
  cloud->drop_held();
  cloud->held = HeldToken{std::move(tokens.access_token), tokens.expiry};
  co_return Access{std::move(server), cloud->held->token};
}

}  // namespace

api_runtime::Future<std::expected<Access, Outcome>> access_token(
    const App& app, std::optional<std::string> refused_token) {
  auto loading = load(app);
  auto account = co_await std::move(loading);
  if (!account) co_return std::unexpected(as_outcome_failure(std::move(account.error())));
  if (!account->signed_in) {
    co_return std::unexpected(
        as_outcome_failure(CommandError(CommandErrorKind::denied, std::string(kSignInFirst))));
  }
  auto server = server_url(account->signed_in->server);
  if (!server) co_return std::unexpected(as_outcome_failure(std::move(server.error())));

  const std::shared_ptr<Cloud> cloud = app.cloud;
  // Worded now, while the address is this frame's own.
  const CommandError gone = unreachable(*server);
  const auto give_up_at = api_runtime::clock()->now() + kRenewalWait;
  auto locking = api_runtime::deadline(give_up_at, cloud->token_lock.lock());
  auto locked = co_await std::move(locking);
  if (!locked) {
    if (refused_token) wipe(*refused_token);
    co_return std::unexpected(Outcome(Unreachable{gone}));
  }
  auto guard = std::move(*locked);
  const auto now = app.clock->now_for_expiry();
  if (cloud->held && plus_seconds(now, kRenewalMarginSeconds) < cloud->held->expiry &&
      (!refused_token || *refused_token != cloud->held->token)) {
    if (refused_token) wipe(*refused_token);
    co_return Access{*server, cloud->held->token};
  }
  if (refused_token) wipe(*refused_token);

  // The renewal runs as a task of its own that keeps the lock until the answer is stored: a
  // caller that is cancelled (a sync run replaced, a send stopped) or whose wait runs out cannot
  // drop a grant the server has already acted on, which would leave the rotated refresh token
  // unsaved and make the next renewal send the spent one. Callers meanwhile wait for the lock and
  // find the new token.
  auto executor = co_await boost::asio::this_coro::executor;
  auto renewal = api_runtime::spawn(
      api_runtime::base_executor(executor),
      renew(app.clone_shallow(), std::move(guard), std::move(*account), *server),
      api_runtime::current_locals());
  auto joining = api_runtime::deadline(give_up_at, renewal.join());
  auto waited = co_await std::move(joining);
  if (!waited) co_return std::unexpected(Outcome(Unreachable{gone}));
  auto& joined = *waited;
  if (!joined) {
    co_return std::unexpected(as_outcome_failure(CommandError(
        CommandErrorKind::engine,
        fmt::format("The sign-in could not be renewed: {}.", joined.error().message))));
  }
  co_return std::move(*joined);
}

namespace {

api_runtime::Future<Outcome> call_with(const App& app, std::string method, std::string route_text,
                                       std::optional<std::string> json_text) {
  auto getting = access_token(app);
  auto access = co_await std::move(getting);
  if (!access) co_return std::move(access.error());
  auto url = route(access->server, route_text);
  if (!url) {
    wipe(access->token);
    co_return Failed{std::move(url.error())};
  }
  std::optional<std::pair<std::string, std::string>> payload;
  if (json_text) payload = std::pair(std::string("application/json"), std::move(*json_text));

  std::string used = access->token;
  Request first{method, *url, access->server, std::move(access->token), payload};
  auto sending = send(app, std::move(first));
  Outcome outcome = co_await std::move(sending);
  const auto* reply = std::get_if<Reply>(&outcome);
  if (!reply || reply->status != 401) {
    wipe(used);
    co_return outcome;
  }
  // The token was refused: renew it unless another call already did, and try once more.
  auto renewing = access_token(app, std::move(used));
  auto renewed = co_await std::move(renewing);
  if (!renewed) co_return std::move(renewed.error());
  Request second{std::move(method), std::move(*url), renewed->server, std::move(renewed->token),
                 std::move(payload)};
  auto resending = send(app, std::move(second));
  Outcome again = co_await std::move(resending);
  const auto* second_reply = std::get_if<Reply>(&again);
  if (!second_reply || second_reply->status != 401) co_return again;
  auto signing_out = signed_out(app);
  CommandError out = co_await std::move(signing_out);
  co_return Failed{std::move(out)};
}

}  // namespace

api_runtime::Future<Outcome> call_server(const App& app, std::string method,
                                         std::string route_text) {
  return call_with(app, std::move(method), std::move(route_text), std::nullopt);
}

api_runtime::Future<Outcome> call_server(const App& app, std::string method,
                                         std::string route_text, nlohmann::json body) {
  return call_with(app, std::move(method), std::move(route_text), body.dump());
}

api_runtime::Future<std::expected<std::vector<Named>, Outcome>> organisations_outcome(
    const App& app) {
  auto calling = call_server(app, "GET", "api/v1/organisations");
  Outcome outcome = co_await std::move(calling);
  if (outcome_error(outcome)) co_return std::unexpected(std::move(outcome));
  const Reply& reply = std::get<Reply>(outcome);
  if (reply.status == 200) {
    auto list = read_named_list(reply.body);
    if (!list) {
      co_return std::unexpected(Failed{CommandError(
          CommandErrorKind::engine,
          fmt::format("The server sent a list the app can't read: {}.", list.error()))});
    }
    co_return std::move(*list);
  }
  auto looking = signed_in_server(app);
  auto server = co_await std::move(looking);
  if (!server) co_return std::unexpected(Failed{std::move(server.error())});
  co_return std::unexpected(Failed{refused(*server, reply)});
}

api_runtime::Future<std::expected<std::vector<Named>, CommandError>> organisations(const App& app) {
  auto listing = organisations_outcome(app);
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(*outcome_error(listed.error()));
  co_return std::move(*listed);
}

api_runtime::Future<CommandError> signed_out(const App& app) {
  {
    const std::shared_ptr<Cloud> cloud = app.cloud;
    auto locking = cloud->token_lock.lock();
    auto guard = co_await std::move(locking);
    cloud->drop_held();
  }
  auto loading = load(app);
  auto account = co_await std::move(loading);
  if (!account) co_return std::move(account.error());
  auto revoking = revoke(app, std::move(*account));
  CommandError revoked = co_await std::move(revoking);
  co_return revoked;
}

api_runtime::Future<CommandError> revoke(const App& app, Account account) {
  // Each step is best effort: the device is signed out whatever fails on the way.
  app.sync_engine->secrets->forget();
  auto unlisting = workspaces::unlist_all(app);
  (void)co_await std::move(unlisting);
  auto removing =
      api_runtime::spawn_blocking([secrets = app.secrets] { return secrets->remove(kRefreshKey); });
  (void)co_await std::move(removing);
  account.signed_in.reset();
  account.revoked = true;
  auto saving = save(app, std::move(account));
  (void)co_await std::move(saving);
  co_return signed_out_error();
}

}  // namespace api_app::commands::account
