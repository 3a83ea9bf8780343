// Obtaining OAuth 2.0 tokens: renewing a stored token before a send, and the interactive grants of
// oauth_get_token (authorization code through a loopback redirect, device code, password, client
// credentials, refresh).
//
// The secret store may block (a keychain), so it is asked from the blocking pool; the browser is
// opened there too. Token requests go through their own TCP transport with the default connection
// options, never the request's proxy or TLS settings.

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../ordered.hpp"
#include "api_app/commands/oauth.hpp"
#include "api_app/conversions.hpp"
#include "api_app/secrets.hpp"
#include "api_app/shell.hpp"
#include "api_core/text.hpp"
#include "api_engine/timeline.hpp"
#include "api_engine/transport/tcp/transport.hpp"
#include "api_runtime/runtime.hpp"
#include "api_runtime/time.hpp"
#include "commands.hpp"

namespace api_app::commands::oauth {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using api_core::error::Error;
using api_core::model::auth::AuthConfig;
using api_core::time::OffsetDateTime;
using api_core::uuid::Uuid;
using api_engine::oauth::Form;
using api_engine::oauth::Token;
using error::CommandError;
using error::CommandErrorKind;

// A token that expires within this time counts as due for renewal.
constexpr std::chrono::seconds kRenewBefore{30};
constexpr std::size_t kReadChunk = 1024;
// These two stand in when the device response gives no usable expires_in or interval. Both are in
// seconds.
constexpr std::uint64_t kDeviceLifetime = 600;
constexpr std::uint64_t kDeviceInterval = 5;
constexpr std::uint64_t kSlowDownStep = 5;
constexpr std::string_view kSignedIn =
    "The sign-in finished. You can close this window and go back to Quenlade.";

// device_grant tells this kind of error from the others and reads its detail to decide whether to
// go on polling.
Error refused(std::string detail) { return api_core::error::AuthorizationRefused{std::move(detail)}; }

// --- the loopback redirect ----------------------------------------------------------------------

std::string reply_text() {
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: {}\r\nConnection: "
      "close\r\n\r\n{}",
      kSignedIn.size(), kSignedIn);
}

std::expected<tcp::acceptor, Error> listen_on_loopback(const api_runtime::Executor& ex,
                                                       std::uint16_t port) {
  // Bound to the IPv4 loopback address, so other machines cannot reach the port.
  tcp::acceptor acceptor(ex);
  boost::system::error_code ec;
  const tcp::endpoint at(asio::ip::address_v4::loopback(), port);
  acceptor.open(at.protocol(), ec);
  // A port that a finished sign-in left in TIME_WAIT can be taken again at once.
  if (!ec && port != 0) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(at, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return std::unexpected(api_core::error::Config{
        fmt::format("the redirect port could not be opened: {}", ec.message())});
  }
  // Already listening when it is returned, so a connection can queue up before anyone accepts it.
  return acceptor;
}

// Accepts one connection, reads its request line, answers the success page and gives the URL the
// browser was sent to.
api_runtime::Future<std::expected<api_core::url::Url, Error>> serve_redirect(
    tcp::acceptor* acceptor) {
  auto [accept_error, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
  if (accept_error) co_return std::unexpected(api_core::error::Transport{accept_error.message()});
  RequestLineReader reader;
  std::array<char, kReadChunk> chunk{};
  for (;;) {
    // wanted() stays within the chunk and is above 0 while the reader asks for more; a read of 0
    // bytes would finish at once and spin the loop.
    auto [read_error, n] = co_await socket.async_read_some(
        asio::buffer(chunk.data(), reader.wanted()), asio::as_tuple(asio::use_awaitable));
    // The browser closed the connection before its request line was complete.
    if (read_error == asio::error::eof) {
      co_return std::unexpected(refused("the redirect carried no request"));
    }
    if (read_error) co_return std::unexpected(api_core::error::Transport{read_error.message()});
    const auto state = reader.feed(std::string_view(chunk.data(), n));
    if (state == RequestLineReader::State::done) break;
    if (state == RequestLineReader::State::too_long) {
      co_return std::unexpected(refused(fmt::format(
          "the redirect's request line is longer than {} bytes", RequestLineReader::kMaxRequestLine)));
    }
  }
  // A bad request line ends here without an answer. The success page is sent as soon as the
  // redirect parses; code_grant looks for the code in it afterwards.
  auto redirect = redirect_of_request_line(reader.line());
  if (!redirect) co_return std::unexpected(std::move(redirect.error()));
  const std::string reply = reply_text();
  auto [write_error, written] =
      co_await asio::async_write(socket, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
  if (!write_error && written != reply.size()) write_error = asio::error::broken_pipe;
  if (write_error) co_return std::unexpected(api_core::error::Transport{write_error.message()});
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  co_return std::move(*redirect);
}

// --- the grants ---------------------------------------------------------------------------------

struct Obtained {
  Token token;
  // Where its lifetime counts from.
  OffsetDateTime obtained_at;
  std::optional<std::string> user_code;
};
using GrantResult = std::expected<Obtained, Error>;

// Opens a web address in the browser and waits until the opener is done; what it answered does
// not matter, the grant waits for the browser either way. Anything but http and https stays shut.
api_runtime::Future<void> open_in_browser(const App& app, std::string address) {
  // Addresses can come from a server's answer, so they are checked here and not by each caller. A
  // refused one is skipped silently.
  if (!browser_address(address)) co_return;
  auto url = api_core::url::Url::parse(address);
  auto opening = open_blocking(url->href(), app);
  (void)co_await std::move(opening);
}

// Runs the authorization code grant: check the redirect, open the port, send the browser out, wait
// for it to come back, then exchange the code. The port must be open before the address is built,
// because the address may contain a port that the system chose.
api_runtime::Future<GrantResult> code_grant(const App& app, api_core::model::auth::Code grant,
                                            api_engine::oauth::Client client,
                                            const api_engine::transport::Transport& transport,
                                            GrantTimes times) {
  // Taken before the browser wait, so the expiry computed from it errs on the early side.
  const OffsetDateTime start = OffsetDateTime::now_utc();
  auto redirect_uri = api_core::url::Url::parse(grant.redirect_uri);
  if (!redirect_uri) {
    co_return std::unexpected(
        api_core::error::Invalid{"redirect_uri", std::string(redirect_uri.error().reason())});
  }
  const std::string host(redirect_uri->bare_host());
  // The listener is on the IPv4 loopback address of this machine; a redirect to another host would
  // not arrive there.
  if (host != "127.0.0.1" && host != "localhost") {
    co_return std::unexpected(
        api_core::error::Invalid{"redirect_uri", "the redirect must land on this machine"});
  }
  if (redirect_uri->scheme() != "http") {
    co_return std::unexpected(
        api_core::error::Invalid{"redirect_uri", "the loopback redirect is http"});
  }
  const auto ex = co_await asio::this_coro::executor;
  // Without a port in the redirect, 0 lets the system pick a free one.
  auto listening = listen_on_loopback(ex, redirect_uri->port().value_or(0));
  if (!listening) co_return std::unexpected(std::move(listening.error()));
  tcp::acceptor acceptor = std::move(*listening);
  boost::system::error_code ec;
  const tcp::endpoint bound = acceptor.local_endpoint(ec);
  if (ec) co_return std::unexpected(api_core::error::Transport{ec.message()});

  // Rebuilt with the port really bound: host localhost and path /cb with port 50123 becomes
  // localhost:50123/cb after the scheme. The token request must repeat the same text, so effective
  // is used in both places.
  std::string effective = fmt::format("http://{}:{}{}", host, bound.port(), redirect_uri->path());
  if (redirect_uri->query()) effective += "?" + *redirect_uri->query();

  // A fresh random value for each sign-in. It goes out with the address and is passed to
  // code_from_redirect together with what came back.
  std::string state = Uuid::new_v4().to_string();
  std::erase(state, '-');
  auto pkce = api_engine::oauth::Pkce::create();
  if (!pkce) co_return std::unexpected(std::move(pkce.error()));
  auto endpoint = parse_url(grant.authorization_endpoint);
  if (!endpoint) co_return std::unexpected(std::move(endpoint.error()));
  const api_core::url::Url authorization =
      api_engine::oauth::authorization_url(*endpoint, client, effective, state, *pkce);

  // The acceptor has been listening since before this call, so a quick redirect waits in its queue
  // until serve_redirect accepts it.
  auto opening = open_in_browser(app, authorization.href());
  co_await std::move(opening);

  // The acceptor is passed by pointer and stays owned by this coroutine, which closes it once the
  // wait is over, whatever the outcome.
  auto serving = api_runtime::timeout(times.browser_wait, serve_redirect(&acceptor));
  auto served = co_await std::move(serving);
  acceptor.close(ec);
  // There are two layers again: no value outside means that the time ran out, an error inside
  // means that the redirect itself failed.
  if (!served) co_return std::unexpected(refused("the browser did not come back within five minutes"));
  if (!*served) co_return std::unexpected(std::move(served->error()));

  auto code = api_engine::oauth::code_from_redirect(**served, state);
  if (!code) co_return std::unexpected(std::move(code.error()));
  // The verifier belongs to the challenge made from the same pkce above, so the exchange has to
  // use this one and not a new one.
  Form form{{"grant_type", "authorization_code"},
            {"code", std::move(*code)},
            {"redirect_uri", effective},
            {"code_verifier", pkce->verifier}};
  auto token = co_await api_engine::oauth::read_token_response(std::move(client), std::move(form),
                                                               transport);
  if (!token) co_return std::unexpected(std::move(token.error()));
  co_return Obtained{std::move(*token), start, std::nullopt};
}

// Gives null unless the value is an object with a text member of that name. The pointer leads into
// the object and is valid as long as that is.
const std::string* text_member(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

// Negative, fractional and text values give none, so the caller's default applies: 600 is taken,
// while -1 and "600" are not.
std::optional<std::uint64_t> whole_seconds(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(name);
  if (found == object.end()) return std::nullopt;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(found->get<std::int64_t>());
  }
  return std::nullopt;
}

// Asks for a device code, opens the verification page and polls the token endpoint until the
// server grants, refuses or the code expires. Each poll sends a copy of the client, so the
// original stays usable for the next one.
api_runtime::Future<GrantResult> device_grant(const App& app, api_core::model::auth::Device grant,
                                              api_engine::oauth::Client client,
                                              const api_engine::transport::Transport& transport,
                                              GrantTimes times) {
  // Taken before the request, so the deadline does not fall later than the server's own by the
  // time its answer took.
  const OffsetDateTime start = OffsetDateTime::now_utc();
  auto endpoint = parse_url(grant.device_endpoint);
  if (!endpoint) co_return std::unexpected(std::move(endpoint.error()));
  api_engine::oauth::Client device_client = client;
  // The device endpoint is asked through the ordinary token request, on a copy of the client whose
  // endpoint is exchanged.
  device_client.token_endpoint = std::move(*endpoint);
  Form ask;
  if (client.scope) ask.emplace_back("scope", *client.scope);
  auto answered =
      co_await api_engine::oauth::request_token(std::move(device_client), std::move(ask), transport);
  if (!answered) co_return std::unexpected(std::move(answered.error()));
  const nlohmann::json& response = *answered;

  const std::string* device_code = text_member(response, "device_code");
  if (device_code == nullptr) co_return std::unexpected(refused("the device response has no device_code"));
  const std::string* user_code = text_member(response, "user_code");
  if (user_code == nullptr) co_return std::unexpected(refused("the device response has no user_code"));
  const std::string* verification = text_member(response, "verification_uri");
  // Some servers name this member verification_url, so that spelling is the second choice.
  if (verification == nullptr) verification = text_member(response, "verification_url");
  if (verification == nullptr) {
    co_return std::unexpected(refused("the device response has no verification_uri"));
  }
  const std::optional<std::string> complete = verification_uri_complete(response);
  const std::uint64_t lifetime = whole_seconds(response, "expires_in").value_or(kDeviceLifetime);
  std::uint64_t interval = whole_seconds(response, "interval").value_or(kDeviceInterval);
  // expiry_nanos pins a huge lifetime to the end of the range, so the comparison in the loop stays
  // valid.
  const std::int64_t deadline = expiry_nanos(start, lifetime);
  const std::string code = *device_code;
  const std::string shown_code = *user_code;

  // The complete address, when there is one, is preferred to the plain one.
  auto opening = open_in_browser(app, complete ? *complete : *verification);
  co_await std::move(opening);

  // The first poll goes out without a wait, and the deadline is looked at before each one.
  for (;;) {
    const OffsetDateTime now = OffsetDateTime::now_utc();
    if (now.unix_nanos() >= deadline) {
      co_return std::unexpected(refused("the device code expired before it was approved"));
    }
    Form poll{{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
              {"device_code", code}};
    auto token = co_await api_engine::oauth::read_token_response(client, std::move(poll), transport);
    // The token's lifetime counts from just before the poll that brought it, not from the start of
    // the grant.
    if (token) co_return Obtained{std::move(*token), now, shown_code};
    const auto* refusal = token.error().get_if<api_core::error::AuthorizationRefused>();
    // Just the server's own refusals can mean that polling should go on; a transport or parse
    // failure ends the grant.
    if (refusal == nullptr) co_return std::unexpected(std::move(token.error()));
    if (refusal->detail.starts_with("slow_down")) {
      // The longer interval lasts for the rest of the grant: after two such answers an interval of
      // 5 has become 15.
      interval += kSlowDownStep;
    } else if (!refusal->detail.starts_with("authorization_pending")) {
      co_return std::unexpected(std::move(token.error()));
    }
    // Intervals beyond any sensible wait are cut to what the clock can count.
    using Rep = api_runtime::Duration::rep;
    // The length of one second comes from times, so it can be shortened. The lower bound of 1
    // keeps the division below from dividing by zero.
    const Rep unit = std::max<Rep>(times.interval_second.count(), 1);
    const auto most = static_cast<std::uint64_t>(std::numeric_limits<Rep>::max() / unit);
    // With an interval of 5 the wait is 5 units; one larger than most is cut so that steps * unit
    // still fits.
    const auto steps = static_cast<Rep>(std::min<std::uint64_t>(interval, most));
    co_await api_runtime::sleep_for(api_runtime::Duration(steps * unit));
  }
}

// Picks the grant by the type held in the configuration. The code and device grants note their own
// times and use a browser; the other three are a single token request that counts from start.
api_runtime::Future<GrantResult> run_grant(const App& app, const AuthConfig::OAuth2& config,
                                           api_engine::oauth::Client client,
                                           const api_engine::transport::Transport& transport,
                                           GrantTimes times) {
  const OffsetDateTime start = OffsetDateTime::now_utc();
  const auto& grant = config.grant;
  if (const auto* code = std::get_if<api_core::model::auth::Code>(&grant)) {
    // The grant's settings are copied into the new coroutine, while app and transport go by
    // reference and must outlive it.
    auto running = code_grant(app, *code, std::move(client), transport, times);
    co_return co_await std::move(running);
  }
  if (const auto* device = std::get_if<api_core::model::auth::Device>(&grant)) {
    auto running = device_grant(app, *device, std::move(client), transport, times);
    co_return co_await std::move(running);
  }
  std::expected<Token, Error> token;
  if (const auto* refresh = std::get_if<api_core::model::auth::Refresh>(&grant)) {
    token = co_await api_engine::oauth::refresh_access_token(std::move(client),
                                                             refresh->refresh_token, transport);
  } else if (std::holds_alternative<api_core::model::auth::ClientCredentials>(grant)) {
    token = co_await api_engine::oauth::client_credentials_token(std::move(client), transport);
  } else {
    // The last kind left; std::get would throw if the variant held anything else.
    const auto& password = std::get<api_core::model::auth::Password>(grant);
    Form form{{"grant_type", "password"},
              {"username", password.username},
              {"password", password.password}};
    // Read before the client is moved away in the next call.
    if (client.scope) form.emplace_back("scope", *client.scope);
    token = co_await api_engine::oauth::read_token_response(std::move(client), std::move(form),
                                                            transport);
  }
  if (!token) co_return std::unexpected(std::move(token.error()));
  co_return Obtained{std::move(*token), start, std::nullopt};
}

}  // namespace

// --- the loopback request reader ------------------------------------------------------------------

std::size_t RequestLineReader::wanted() const {
  // The line, its CR LF, and not a byte more.
  const std::size_t cap = kMaxRequestLine + 2;
  // The inner minimum keeps the subtraction from wrapping once the buffer has reached the cap; the
  // result is then 0.
  return std::min(kReadChunk, cap - std::min(cap, buffer_.size()));
}

// Collects bytes until the first CR LF. Once the line is done or too long, further bytes are
// ignored and the same state comes back.
RequestLineReader::State RequestLineReader::feed(std::string_view bytes) {
  if (state_ != State::more) return state_;
  // A CR at the end of the earlier bytes may meet its LF here.
  const std::size_t from = buffer_.empty() ? 0 : buffer_.size() - 1;
  // Takes no more than wanted() allows, so the buffer stays within the cap even when the caller
  // passes more.
  buffer_.append(bytes.substr(0, wanted()));
  const std::size_t end = buffer_.find("\r\n", from);
  if (end != std::string::npos) {
    line_end_ = end;
    state_ = end > kMaxRequestLine ? State::too_long : State::done;
  } else if (buffer_.size() >= kMaxRequestLine + 2) {
    state_ = State::too_long;
  }
  return state_;
}

std::string_view RequestLineReader::line() const {
  // Empty until the line is done. The view points into the reader's buffer, so the reader has to
  // outlive it.
  return std::string_view(buffer_).substr(0, state_ == State::done ? line_end_ : 0);
}

// Takes the second part between spaces as the target. "GET /cb?x=1 HTTP/1.1" has its first space
// at 3, so the target runs from 4 to the next space at 11 and is "/cb?x=1". A line without a space
// keeps "/".
std::expected<api_core::url::Url, Error> redirect_of_request_line(std::string_view line) {
  const std::string text = api_core::text::decode_lossy(line);
  std::string_view target = "/";
  std::size_t part = 0;
  for (std::size_t at = 0; at <= text.size();) {
    // A search that finds nothing gives npos; the minimum turns it into the end of the text, so
    // the last part needs no case of its own.
    const std::size_t space = std::min(text.find(' ', at), text.size());
    if (part == 1) {
      target = std::string_view(text).substr(at, space - at);
      break;
    }
    ++part;
    at = space + 1;
  }
  // The request line has no scheme or host, so a fixed loopback origin is put in front to make it
  // a full URL.
  auto url = api_core::url::Url::parse(fmt::format("http://127.0.0.1{}", target));
  if (!url) {
    return std::unexpected(api_core::error::Invalid{"redirect", std::string(url.error().reason())});
  }
  return std::move(*url);
}

bool browser_address(std::string_view address) {
  const std::string lower = api_core::text::ascii_lower(address.substr(0, 8));
  if (!lower.starts_with("http://") && !lower.starts_with("https://")) return false;
  // The prefix alone does not make a usable address, so the whole text has to parse and the parsed
  // scheme has to agree.
  auto url = api_core::url::Url::parse(address);
  return url && (url->scheme() == "http" || url->scheme() == "https");
}

std::optional<std::string> verification_uri_complete(const nlohmann::json& response) {
  if (const std::string* text = text_member(response, "verification_uri_complete")) return *text;
  return std::nullopt;
}

// --- the token cache ------------------------------------------------------------------------------

api_runtime::Future<void> refresh_stored_token(const App& app, std::optional<AuthConfig> auth) {
  if (!auth) co_return;
  const auto* config = std::get_if<AuthConfig::OAuth2>(&*auth);
  if (config == nullptr) co_return;
  // A token typed in by hand is not a reference, so it has no id and is left alone.
  const std::optional<Uuid> id = referenced_id(config->token);
  if (!id) co_return;
  std::shared_ptr<secrets::SecretStore> secrets = app.secrets;
  if (!secrets) co_return;

  auto reading = api_runtime::spawn_blocking(
      [secrets, key = meta_key(*id)] { return secrets->read_secret(key); });
  const api_core::vars::store::SecretRead stored = co_await std::move(reading);
  // Both a failed read and a missing entry end the renewal here.
  if (!stored || !*stored) co_return;
  const std::optional<TokenMetadata> meta = read_metadata(**stored);
  // Without a known expiry there is no way to tell that a renewal is due.
  if (!meta || !meta->expires_at) co_return;
  // The token was obtained with another endpoint, client id or scope than the settings have now.
  // Metadata without a client skips this check.
  if (meta->client && fingerprint(*auth) != meta->client) co_return;

  const OffsetDateTime now = OffsetDateTime::now_utc();
  const std::int64_t renew_from = expiry_nanos(now, kRenewBefore.count());
  // With an expiry at second 1000, a send at 969 compares 999 and keeps the token, while one at
  // 970 compares 1000 and renews it.
  if (renew_from < *meta->expires_at) co_return;

  auto reading_refresh = api_runtime::spawn_blocking(
      [secrets, key = refresh_key(*id)] { return secrets->read_secret(key); });
  const api_core::vars::store::SecretRead stored_refresh = co_await std::move(reading_refresh);
  // A failed read stops here; it must not be taken for a missing refresh token, which leads to the
  // fallbacks below.
  if (!stored_refresh) co_return;
  std::optional<std::string> refresh_token = *stored_refresh;
  // The stored refresh token comes first, since it may be newer than the one in the settings. That
  // one serves as a fallback for the refresh grant.
  if (!refresh_token) {
    const auto* grant = std::get_if<api_core::model::auth::Refresh>(&config->grant);
    if (grant != nullptr && !grant->refresh_token.empty()) refresh_token = grant->refresh_token;
  }
  const bool client_credentials =
      std::holds_alternative<api_core::model::auth::ClientCredentials>(config->grant);
  auto made = client(*auth, *auth);
  if (!made) co_return;
  // Client credentials can get a new token without a refresh token; the other grants would need
  // one.
  if (!refresh_token && !client_credentials) co_return;

  const api_engine::transport::tcp::TcpTransport transport;
  // Puts the token request on the timeline as a phase of its own. It ends before the token is
  // stored, so the time the secret store takes is not part of it.
  auto span = api_engine::timeline::begin(api_engine::timeline::PhaseKind::oauth_token);
  std::expected<Token, Error> token;
  if (refresh_token) {
    token = co_await api_engine::oauth::refresh_access_token(std::move(*made),
                                                             std::move(*refresh_token), transport);
  } else {
    token = co_await api_engine::oauth::client_credentials_token(std::move(*made), transport);
  }
  if (!token) {
    span.fail();
    co_return;
  }
  span.end();

  // The lambda owns copies of all it needs, because it runs on another thread. The lifetime counts
  // from now, which was read before the request.
  auto writing = api_runtime::spawn_blocking(
      [secrets, id = *id, token = std::move(*token), now, print = fingerprint(*auth)] {
        return write_token(*secrets, id, token, now, print).has_value();
      });
  // A token that could not be stored leaves the older one in place; the send goes on with it.
  (void)co_await std::move(writing);
}

// --- oauth_get_token ------------------------------------------------------------------------------

api_runtime::Future<std::expected<GrantOutcome, CommandError>> obtain_token(const App& app, Uuid id,
                                                                           AuthConfig auth,
                                                                           GrantTimes times) {
  // config points into auth, which lives in this coroutine's frame. auth must therefore not be
  // moved from while the grant runs, and the fingerprint still needs it afterwards.
  const auto* config = std::get_if<AuthConfig::OAuth2>(&auth);
  if (config == nullptr) {
    co_return std::unexpected(
        CommandError(CommandErrorKind::invalid, "The auth configuration is not OAuth 2.0."));
  }
  auto made = client(auth, auth);
  if (!made) co_return std::unexpected(conversions::engine_failure(made.error()));
  const api_engine::transport::tcp::TcpTransport transport;
  auto running = run_grant(app, *config, std::move(*made), transport, times);
  auto obtained = co_await std::move(running);
  if (!obtained) co_return std::unexpected(conversions::engine_failure(obtained.error()));

  std::shared_ptr<secrets::SecretStore> secrets = app.secrets;
  auto writing = api_runtime::spawn_blocking(
      [secrets, id, token = obtained->token, at = obtained->obtained_at,
       print = fingerprint(auth)]() -> std::expected<void, CommandError> {
        return write_token(*secrets, id, token, at, print);
      });
  auto written = co_await std::move(writing);
  if (!written) co_return std::unexpected(std::move(written.error()));
  auto linking = link_token(app, id);
  auto linked = co_await std::move(linking);
  if (!linked) co_return std::unexpected(std::move(linked.error()));

  GrantOutcome out;
  out.token_reference = token_reference(id);
  out.scope = obtained->token.scope;
  // A server may leave the lifetime out; expires_at then stays empty and is answered as null.
  if (obtained->token.expires_in) {
    out.expires_at = expiry_text(obtained->obtained_at, *obtained->token.expires_in);
  }
  out.device_user_code = std::move(obtained->user_code);
  co_return out;
}

}  // namespace api_app::commands::oauth

namespace api_app::commands::bodies {

Body oauth_get_token(const App& app, oauth::GetTokenArgs args) {
  auto obtaining = commands::oauth::obtain_token(app, args.auth_config_id, std::move(args.auth));
  auto obtained = co_await std::move(obtaining);
  if (!obtained) co_return std::unexpected(std::move(obtained.error()));
  // Missing values are answered as null, so the four members are present in each answer, in the
  // order written below.
  const auto or_null = [](const std::optional<std::string>& text) {
    return text ? Ordered(*text) : Ordered(nullptr);
  };
  co_return ordered_answer(Ordered{{"token_reference", obtained->token_reference},
                                   {"scope", or_null(obtained->scope)},
                                   {"expires_at", or_null(obtained->expires_at)},
                                   {"device_user_code", or_null(obtained->device_user_code)}});
}

}  // namespace api_app::commands::bodies
