// Sign-in through the system browser: a loopback listener receives the redirect with the code,
// which is exchanged (with the PKCE verifier) for tokens that also enrol this computer.

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include "api_app/app.hpp"
#include "api_app/commands/account.hpp"
#include "api_app/sync/engine.hpp"
#include "api_app/commands/workspaces.hpp"
#include "api_app/policy.hpp"
#include "api_app/secrets.hpp"
#include "api_app/shell.hpp"
#include "api_core/text.hpp"
#include "api_engine/oauth.hpp"
#include "api_runtime/runtime.hpp"
#include "api_runtime/time.hpp"
#include "commands.hpp"

namespace api_app::commands::account {

namespace asio = boost::asio;
using asio::ip::tcp;
using error::CommandErrorKind;

// What start_sign_in prepares and finish_sign_in needs, kept in app.cloud->pending between the two
// commands. Taking it out of that slot makes the taker responsible for it, and dropping the last
// reference ends the sign-in.
struct PendingSignIn {
  // Already listening when start returns, so a redirect that arrives before finish runs waits in
  // the system's queue.
  std::unique_ptr<tcp::acceptor> listener;
  api_core::url::Url server;
  // The token exchange must repeat the redirect address sent with the authorize request, so the
  // exact text is kept.
  std::string redirect_uri;
  api_engine::oauth::Pkce pkce;
  std::string state;
  api_runtime::Notify cancel;

  // The verifier proves that the code belongs to this app, so it is wiped. The listener may be
  // null, as it is moved in after construction. The close takes an error_code because the throwing
  // form must not be used in a destructor.
  ~PendingSignIn() {
    wipe(pkce.verifier);
    if (listener) {
      boost::system::error_code ignored;
      listener->close(ignored);
    }
  }
};

namespace {

constexpr std::string_view kProbeCode = "rrtrhjxw-vcfkw";
// The most taken from the socket in one read.
constexpr std::size_t kBrowserChunk = 1024;
// Checked before each read, so the buffer can pass it by one chunk: at exactly 16384 bytes another
// read may still bring it to 17408.
constexpr std::size_t kMostRequestHead = 16384;
// 300 seconds is the "five minutes" named in finish_sign_in's message; change both together.
constexpr api_runtime::Duration kBrowserWait = std::chrono::seconds(300);
// Limits each read, not the whole request line. The browser is served one connection at a time, so
// a silent one must not hold up the rest.
constexpr api_runtime::Duration kBrowserReadWait = std::chrono::seconds(10);

CommandError denied(std::string text) { return {CommandErrorKind::denied, std::move(text)}; }

// A failure that ends serving the browser.
struct ServeFailure {
  CommandErrorKind kind;
  std::string text;
};

// Makes the random value that ties a redirect to this sign-in: 16 bytes written as 32 hex digits
// without dashes.
std::string state_text() {
  std::array<std::uint8_t, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // No entropy: a version 4 UUID from the operating system's source instead.
    bytes = api_core::uuid::Uuid::new_v4().bytes();
  }
  // Sets the version and variant bits of a version 4 UUID, leaving 122 random bits. For example
  // 0xab becomes 0x4b here, and 0xff becomes 0xbf in the next step. The fallback bytes already
  // have these bits and don't change.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  std::string out;
  for (std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// Sends one complete page and ends the sending side. `text` goes into the HTML as it is, so
// callers pass fixed sentences. Write errors are ignored: a browser that has gone away must not
// change the result of the sign-in.
api_runtime::Future<void> answer_browser(tcp::socket& socket, std::string_view status,
                                         std::string_view text) {
  const std::string page =
      fmt::format("<!doctype html><meta charset=utf-8><title>Quenlade</title><p>{}</p>", text);
  const std::string bytes = fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: "
      "no-store\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      status, page.size(), page);
  (void)co_await asio::async_write(socket, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
}

// The request head up to its first CR LF, or none when the browser gave no usable one.
api_runtime::Future<std::optional<std::string>> read_request_line(tcp::socket& socket) {
  std::string buffer;
  std::array<char, kBrowserChunk> chunk{};
  // Searches the whole buffer each time, because the CR and LF can arrive in separate reads.
  while (buffer.find("\r\n") == std::string::npos) {
    if (buffer.size() > kMostRequestHead) co_return std::nullopt;
    auto reading = socket.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    auto limited = api_runtime::timeout(kBrowserReadWait, std::move(reading));
    auto read = co_await std::move(limited);
    // A timeout, a socket error and an early close all end the same way: the caller drops this
    // connection and waits for the next.
    if (!read) co_return std::nullopt;
    auto [error, n] = *read;
    if (error || n == 0) co_return std::nullopt;
    buffer.append(chunk.data(), n);
  }
  co_return buffer.substr(0, buffer.find("\r\n"));
}

// Serves the browser until the awaited redirect arrives: its code, or why it failed.
api_runtime::Future<std::expected<std::string, ServeFailure>> serve_browser(
    tcp::acceptor& listener, std::string state) {
  // Connections are handled one after another. Only three things end the loop: a failed accept, a
  // redirect with the right state but no usable code, and a code. Stray requests, such as one for
  // an icon, are passed over.
  for (;;) {
    auto [accept_error, socket] = co_await listener.async_accept(asio::as_tuple(asio::use_awaitable));
    if (accept_error) {
      co_return std::unexpected(ServeFailure{
          CommandErrorKind::engine,
          fmt::format("The app stopped listening for the browser: {}.", accept_error.message())});
    }
    auto reading = read_request_line(socket);
    auto line = co_await std::move(reading);
    if (!line) continue;
    // The line can hold any bytes, so it is decoded leniently before being parsed as text.
    const std::string text = api_core::text::decode_lossy(*line);
    const auto first_space = text.find(' ');
    // The second test matters for a line that is just "GET": without a space substr returns the
    // whole line, which would pass the first test. From "GET /callback?code=a&state=b HTTP/1.1"
    // the target becomes "/callback?code=a&state=b".
    if (text.substr(0, first_space) != "GET" || first_space == std::string::npos) continue;
    const auto rest = text.substr(first_space + 1);
    const std::string target = rest.substr(0, rest.find(' '));
    // A browser sends only the path and query, so a scheme and host are put in front to make a
    // full address. They serve parsing only; the port doesn't matter here.
    auto url = api_core::url::Url::parse("http://127.0.0.1" + target);
    if (!url || url->path() != "/callback") {
      auto answering = answer_browser(socket, "404 Not Found", "Not found.");
      co_await std::move(answering);
      continue;
    }
    // The state is checked before the code or any error is looked at. A redirect left over from an
    // earlier sign-in gets a 400 page and the wait goes on, where code_from_redirect's failure
    // would end it.
    bool state_matches = false;
    for (const auto& [name, value] : api_core::url::form_urldecode(url->query().value_or(""))) {
      if (name == "state" && value == state) state_matches = true;
    }
    if (!state_matches) {
      auto answering = answer_browser(socket, "400 Bad Request",
                                      "This isn't the sign-in Quenlade is waiting for.");
      co_await std::move(answering);
      continue;
    }
    // The state is already known to match, so a failure here belongs to this sign-in and is final.
    auto code = api_engine::oauth::code_from_redirect(*url, state);
    if (!code) {
      auto answering =
          answer_browser(socket, "200 OK", "Quenlade didn't sign in. Go back to the app and try again.");
      co_await std::move(answering);
      co_return std::unexpected(ServeFailure{
          CommandErrorKind::denied, fmt::format("The sign-in was refused: {}.", code.error().message())});
    }
    auto answering = answer_browser(
        socket, "200 OK", "Signed in to Quenlade. You can close this tab and go back to the app.");
    co_await std::move(answering);
    co_return std::move(*code);
  }
}

// Serving the browser until the cancel signal fires: none when it did. (Not a variant: the
// time limit's own race would flatten one into its alternatives.)
api_runtime::Future<std::optional<std::expected<std::string, ServeFailure>>> serve_until_cancelled(
    tcp::acceptor& listener, std::string state, api_runtime::Notify cancel) {
  using namespace asio::experimental::awaitable_operators;
  auto serving = serve_browser(listener, std::move(state));
  auto cancelled = cancel.notified();
  // Runs both at once and cancels the one that loses, so a cancel also stops an accept or read in
  // progress.
  auto racing = std::move(serving) || std::move(cancelled);
  auto raced = co_await std::move(racing);
  // Index 1 is the cancel signal, given as an empty optional so that finish_sign_in can tell it
  // from a failure while serving.
  if (raced.index() == 1) co_return std::nullopt;
  co_return std::get<0>(std::move(raced));
}

// After tokens were issued for a sign-in that then failed: withdraw them, then report `failure`.
api_runtime::Future<CommandError> withdraw(const App& app, const api_core::url::Url& server,
                                           Tokens& tokens, CommandError failure) {
  // The stored refresh token goes first, so it is removed even when the server can't be reached.
  // Results of the clean-up are ignored, as the caller should see the failure that led here.
  auto removing =
      api_runtime::spawn_blocking([secrets = app.secrets] { return secrets->remove(kRefreshKey); });
  (void)co_await std::move(removing);
  if (auto device = route(server, "api/v1/account/devices/" + tokens.device.to_string())) {
    // Deleting the device needs the access token, so the tokens are wiped only after this request.
    // The request gets its own copy, which send wipes.
    Request request{"DELETE", std::move(*device), server, tokens.access_token, std::nullopt};
    auto deleting = send(app, std::move(request));
    (void)co_await std::move(deleting);
  }
  wipe(tokens.access_token);
  wipe(tokens.refresh_token);
  co_return failure;
}

}  // namespace

// Works in stages: check the address, open the listener, probe the server, update the stored
// record, publish the pending sign-in, then open the browser. It returns without waiting for the
// user; finish_sign_in does that.
api_runtime::Future<std::expected<nlohmann::json, CommandError>> start_sign_in(const App& app,
                                                                               std::string address) {
  auto chosen = server_url(address);
  if (!chosen) co_return std::unexpected(std::move(chosen.error()));
  if (app.policy && app.policy->server_url) {
    auto managed = server_url(*app.policy->server_url);
    if (!managed) co_return std::unexpected(std::move(managed.error()));
    // Both sides went through server_url, so a missing final slash or surrounding spaces don't
    // count as a different server.
    if (managed->href() != chosen->href()) {
      co_return std::unexpected(denied(fmt::format(
          "Couldn't sign in to {}. Your organisation set this computer to sign in to {} only.",
          host(*chosen), host(*managed))));
    }
  }
  const auto ex = co_await asio::this_coro::executor;
  // Until it is moved into the pending sign-in, this local owns the listener, and every early
  // return closes it.
  auto listener = std::make_unique<tcp::acceptor>(ex);
  boost::system::error_code ec;
  // Port 0 lets the system pick a free port, and the loopback address keeps the listener out of
  // reach of other computers.
  const tcp::endpoint at(asio::ip::address_v4::loopback(), 0);
  listener->open(at.protocol(), ec);
  // Each step runs only if the one before succeeded, so `ec` keeps the first error for the
  // message.
  if (!ec) listener->bind(at, ec);
  if (!ec) listener->listen(asio::socket_base::max_listen_connections, ec);
  const auto bound = ec ? tcp::endpoint{} : listener->local_endpoint(ec);
  if (ec) {
    co_return std::unexpected(CommandError(
        CommandErrorKind::engine,
        fmt::format("The app couldn't listen for the browser: {}.", ec.message())));
  }
  // Must name the same IPv4 address the listener is bound to. A host name could resolve to ::1,
  // where nothing listens.
  const std::string redirect_uri = fmt::format("http://127.0.0.1:{}/callback", bound.port());
  auto pkce = api_engine::oauth::Pkce::create();
  if (!pkce) {
    co_return std::unexpected(CommandError(CommandErrorKind::engine, pkce.error().message()));
  }
  const std::string state = state_text();
  auto authorize = route(*chosen, "api/v1/oauth/desktop/authorize");
  if (!authorize) co_return std::unexpected(std::move(authorize.error()));
  // The browser gets only the PKCE challenge. The verifier stays in the app until the token
  // exchange, so a code seen by another program can't be exchanged on its own.
  for (const auto& [name, value] :
       {std::pair<std::string_view, std::string_view>{"response_type", "code"},
        {"client_id", kClientId},
        {"redirect_uri", redirect_uri},
        {"state", state},
        {"code_challenge", pkce->challenge},
        {"code_challenge_method", "S256"},
        {"app_version", kAppVersion}}) {
    authorize->append_query_pair(name, value);
  }

  // The probe comes before anything changes: a start that fails leaves every record as it was.
  auto token_route = route(*chosen, "api/v1/oauth/desktop/token");
  if (!token_route) co_return std::unexpected(std::move(token_route.error()));
  // A token request with a made-up code, which a proper server has to refuse. The refusal shows
  // what kind of server this is without a real sign-in.
  const Form probe_form{{"grant_type", "authorization_code"},
                        {"code", std::string(kProbeCode)},
                        {"redirect_uri", redirect_uri},
                        {"code_verifier", std::string(kProbeCode)},
                        {"client_id", std::string(kClientId)}};
  Request probe{"POST", std::move(*token_route), *chosen, std::nullopt,
                std::pair(std::string("application/x-www-form-urlencoded"),
                          api_core::url::form_urlencode(probe_form))};
  auto probing = send(app, std::move(probe));
  Outcome probed = co_await std::move(probing);
  if (const auto* e = outcome_error(probed)) co_return std::unexpected(*e);
  {
    const auto& reply = std::get<Reply>(probed);
    auto value = nlohmann::json::parse(reply.body, nullptr, false);
    // An OAuth token endpoint refuses a bad code with status 400 and a string `error`, for example
    // {"error":"invalid_grant"}. A web page, a 404 or even a 200 means that something else
    // answered at this address.
    const bool ours = reply.status == 400 && value.is_object() && value.contains("error") &&
                      value["error"].is_string();
    if (!ours) {
      co_return std::unexpected(CommandError(
          CommandErrorKind::engine,
          fmt::format("{} isn't a Quenlade server. Check the address, then try again.",
                      host(*chosen))));
    }
  }

  auto unlisting = workspaces::unlist_all(app);
  auto unlisted = co_await std::move(unlisting);
  if (!unlisted) co_return std::unexpected(std::move(unlisted.error()));
  app.sync_engine->secrets->forget();
  auto loading = load(app);
  auto record = co_await std::move(loading);
  if (!record) co_return std::unexpected(std::move(record.error()));
  std::string server_text = chosen->href();
  while (server_text.ends_with('/')) server_text.pop_back();
  record->server = server_text;
  auto saving = save(app, *record);
  auto saved = co_await std::move(saving);
  if (!saved) co_return std::unexpected(std::move(saved.error()));

  auto pending = std::make_shared<PendingSignIn>();
  pending->listener = std::move(listener);
  pending->server = *chosen;
  pending->redirect_uri = redirect_uri;
  // The challenge is already in the authorize address, so the pair can be moved now.
  pending->pkce = std::move(*pkce);
  pending->state = state;
  {
    // The waiter is set before the pending sign-in is published, so a finish that picks it up can
    // already be cancelled.
    std::lock_guard lock(app.cloud->waiter_mutex);
    // A finish still waiting for an earlier sign-in ends as cancelled.
    if (app.cloud->waiter) app.cloud->waiter->notify_one();
    app.cloud->waiter = pending->cancel;
  }
  std::shared_ptr<PendingSignIn> earlier;
  {
    std::lock_guard lock(app.cloud->pending_mutex);
    // The previous sign-in is only taken out under the lock. It is released after the lock ends,
    // because its destructor closes a socket.
    earlier = std::exchange(app.cloud->pending, std::move(pending));
  }
  earlier.reset();

  const std::string target = authorize->href();
  // Starting a browser can block, so it runs on a blocking thread with its own copies of the
  // opener and address. Without an opener, `opened` is false and the caller still gets the address
  // to show.
  auto opening = api_runtime::spawn_blocking(
      [opener = app.opener, target] { return opener && opener->open(target); });
  const bool opened = co_await std::move(opening);
  co_return nlohmann::json{{"url", target}, {"opened", opened}};
}

// Waits for the browser, exchanges the code, then stores the refresh token, the account record and
// the held access token in that order. Once tokens exist, a failure before the record is saved
// goes through withdraw, so no device stays enrolled for a sign-in the app doesn't know.
api_runtime::Future<std::expected<nlohmann::json, CommandError>> finish_sign_in(const App& app) {
  std::shared_ptr<PendingSignIn> pending;
  {
    std::lock_guard lock(app.cloud->pending_mutex);
    // Taking the sign-in out of the slot means only one finish can use it. A second call gets the
    // denial below, and after any failure the user has to start again.
    pending = std::exchange(app.cloud->pending, nullptr);
  }
  if (!pending) {
    co_return std::unexpected(
        denied("This app is not waiting for a sign-in. Start one from the account page."));
  }
  // Read before waiting, so a failing store is reported before a code is spent.
  auto loading = load(app);
  auto record = co_await std::move(loading);
  if (!record) co_return std::unexpected(std::move(record.error()));

  auto racing = serve_until_cancelled(*pending->listener, pending->state, pending->cancel);
  auto limited = api_runtime::timeout(kBrowserWait, std::move(racing));
  // Three layers to unpack: no value is the time limit, an empty optional inside is a cancel, and
  // the innermost expected holds the code or the reason serving ended.
  auto waited = co_await std::move(limited);
  boost::system::error_code ignored;
  // The port isn't needed during the exchange, so it is released now and not when `pending` is
  // destroyed.
  pending->listener->close(ignored);
  if (!waited) {
    co_return std::unexpected(
        denied("The browser didn't finish signing in within five minutes. Try again."));
  }
  if (!*waited) co_return std::unexpected(denied("Sign-in cancelled."));
  auto served = std::move(**waited);
  if (!served) {
    if (served.error().kind == CommandErrorKind::update_required) {
      co_return std::unexpected(CommandError(
          CommandErrorKind::update_required,
          fmt::format("Couldn't sign in: {}. Update Quenlade to sign in there. Your work on this "
                      "computer is unaffected.",
                      served.error().text)));
    }
    co_return std::unexpected(denied(served.error().text));
  }

  const api_core::url::Url server = pending->server;
  // The redirect address and verifier must match the ones behind the authorize request, or the
  // server refuses the code.
  Form pairs{{"grant_type", "authorization_code"},
             {"code", std::move(*served)},
             {"redirect_uri", pending->redirect_uri},
             {"code_verifier", pending->pkce.verifier},
             {"device_name", std::string(kDeviceName)},
             {"platform", std::string(kPlatform)}};
  auto exchanging = request_tokens(app, server, std::move(pairs));
  auto exchanged = co_await std::move(exchanging);
  if (!exchanged) co_return std::unexpected(*outcome_error(exchanged.error()));
  // The server answered with an OAuth error code. No tokens were issued, so there is nothing to
  // withdraw.
  if (const auto* code = std::get_if<OAuthCode>(&*exchanged)) {
    co_return std::unexpected(
        denied(fmt::format("{} didn't accept the sign-in ({}). Try again.", host(server), code->code)));
  }
  Tokens& tokens = std::get<Tokens>(*exchanged);
  // Only the issued tokens tell how the browser signed in, so the policy can't be checked any
  // earlier. It is checked before anything is stored.
  if (app.policy && app.policy->require_sso && !tokens.single_sign_on) {
    auto withdrawing = withdraw(
        app, server, tokens,
        denied("Couldn't sign in. Your organisation requires single sign-on, and the browser signed "
               "in another way. Sign out in the browser, sign in with single sign-on, then try "
               "again."));
    CommandError failure = co_await std::move(withdrawing);
    co_return std::unexpected(std::move(failure));
  }
  // Stored before the account record, so a saved record never says "signed in" while its refresh
  // token is still unwritten.
  auto writing = api_runtime::spawn_blocking(
      [secrets = app.secrets, refresh = tokens.refresh_token] { return secrets->set(kRefreshKey, refresh); });
  auto written = co_await std::move(writing);
  if (!written) {
    auto withdrawing = withdraw(app, server, tokens, error::storage_failure(written.error()));
    CommandError failure = co_await std::move(withdrawing);
    co_return std::unexpected(std::move(failure));
  }

  // The account read with the new token; every failure from here withdraws the tokens.
  std::expected<SignedIn, CommandError> identity = std::unexpected(denied(""));
  if (auto account_route = route(server, "api/v1/account"); !account_route) {
    identity = std::unexpected(std::move(account_route.error()));
  } else {
    Request reading{"GET", std::move(*account_route), server, tokens.access_token, std::nullopt};
    auto sending = send(app, std::move(reading));
    Outcome read = co_await std::move(sending);
    if (const auto* e = outcome_error(read)) {
      identity = std::unexpected(*e);
    } else if (const auto& reply = std::get<Reply>(read); reply.status != 200) {
      identity = std::unexpected(refused(server, reply));
    } else {
      auto value = nlohmann::json::parse(reply.body, nullptr, false);
      std::optional<Uuid> id;
      // The id is required, since the app can't tell accounts apart without it. Broken JSON, a
      // missing id and one that isn't a UUID all leave it empty.
      if (value.is_object() && value.contains("id") && value["id"].is_string()) {
        if (auto parsed = Uuid::parse(value["id"].get<std::string>())) id = *parsed;
      }
      if (!id) {
        identity = std::unexpected(CommandError(
            CommandErrorKind::engine,
            fmt::format("{} sent an account the app can't read.", host(server))));
      } else {
        // A missing or non-string email or name becomes an empty text and doesn't fail the
        // sign-in.
        const auto text = [&](const char* name) {
          const auto found = value.find(name);
          return found != value.end() && found->is_string() ? found->get<std::string>()
                                                            : std::string();
        };
        identity = SignedIn{record->server.value_or(""), *id, tokens.device, text("email"),
                            text("displayName")};
      }
    }
  }
  if (identity) {
    record->revoked = false;
    record->signed_in = *identity;
    auto saving = save(app, *record);
    auto saved = co_await std::move(saving);
    // A failed save turns the identity into an error, which sends it to the withdraw below like a
    // failed read.
    if (!saved) identity = std::unexpected(std::move(saved.error()));
  }
  if (!identity) {
    auto withdrawing = withdraw(app, server, tokens, std::move(identity.error()));
    CommandError failure = co_await std::move(withdrawing);
    co_return std::unexpected(std::move(failure));
  }
  {
    // The local reference keeps the Cloud alive while the lock is awaited and held. Under the lock
    // the old token is wiped before the new one takes its place, so other holders of the lock
    // never see a half-made change.
    const std::shared_ptr<Cloud> cloud = app.cloud;
    auto locking = cloud->token_lock.lock();
    auto guard = co_await std::move(locking);
    cloud->drop_held();
    cloud->held = HeldToken{std::move(tokens.access_token), tokens.expiry};
  }
  // The secret store has the refresh token by now, so this copy is no longer needed.
  wipe(tokens.refresh_token);
  // The workspaces are listed when the switcher next asks; sync follows what is current now.
  auto following = ::api_app::sync::follow(app);
  co_await std::move(following);
  co_return encode_account_result(view(*record));
}

// Covers both stages of a sign-in. Before finish runs, the pending record is still in its slot and
// dropping it closes the listener. Once finish has taken it, the slot is empty and the waiter's
// signal ends the wait. With neither present the call does nothing.
void cancel_sign_in(const App& app) {
  std::shared_ptr<PendingSignIn> dropped;
  {
    std::lock_guard lock(app.cloud->pending_mutex);
    dropped = std::exchange(app.cloud->pending, nullptr);
  }
  // Done after the lock is released, as in start_sign_in, because the destructor closes a socket.
  dropped.reset();
  std::optional<api_runtime::Notify> waiter;
  {
    std::lock_guard lock(app.cloud->waiter_mutex);
    // Emptying the slot means a second cancel has nothing left to signal.
    waiter = std::exchange(app.cloud->waiter, std::nullopt);
  }
  if (waiter) waiter->notify_one();
}

}  // namespace api_app::commands::account

namespace api_app::commands::bodies {

Body account_sign_in(const App& app, account::SignInArgs args) {
  auto starting = commands::account::start_sign_in(app, std::move(args.server));
  auto started = co_await std::move(starting);
  if (!started) co_return std::unexpected(std::move(started.error()));
  co_return std::move(*started);
}

Body account_sign_in_finish(const App& app) {
  auto finishing = commands::account::finish_sign_in(app);
  auto finished = co_await std::move(finishing);
  if (!finished) co_return std::unexpected(std::move(finished.error()));
  co_return std::move(*finished);
}

Body account_sign_in_cancel(const App& app) {
  commands::account::cancel_sign_in(app);
  // Answers JSON null whether or not a sign-in was waiting.
  co_return nullptr;
}

}  // namespace api_app::commands::bodies
