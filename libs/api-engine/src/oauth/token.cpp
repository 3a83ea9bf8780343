// Token endpoint requests: the form POST with the client's authentication, and the reading of
// the answer into a Token.

#include <fmt/format.h>

#include <charconv>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "api_core/base64.hpp"
#include "api_core/json/document.hpp"
#include "api_core/text.hpp"
#include "api_engine/auth/percent_encode.hpp"
#include "api_engine/oauth.hpp"
#include "api_engine/transport.hpp"

namespace api_engine::oauth {

namespace {

using api_core::error::AuthorizationRefused;
using api_core::error::Error;
using TokenResult = std::expected<Token, Error>;
using JsonResult = std::expected<nlohmann::json, Error>;

constexpr std::string_view kAssertionType =
    "urn:ietf:params:oauth:client-assertion-type:jwt-bearer";

// Lets a caller return or co_return a refusal directly, whatever value type its own expected
// holds.
std::unexpected<Error> refused(std::string detail) {
  return std::unexpected<Error>(AuthorizationRefused{std::move(detail)});
}

// The outbound POST of `form` followed by the pairs of the client's authentication.
std::expected<transport::Outbound, Error> token_outbound(const Client& client, Form form) {
  transport::Outbound outbound;
  outbound.options = transport::ConnectionOptions::defaults();
  // A 307 or 308 would carry the form, with its secrets, to whatever origin the answer names.
  outbound.options.redirects = redirect::Off{};
  outbound.url = client.token_endpoint;
  outbound.method = "POST";

  // Only ClientAuth::Basic fills this; the other kinds add their pairs to the form, behind those
  // the caller put there.
  std::optional<std::string> basic;
  if (std::holds_alternative<ClientAuth::None>(client.auth)) {
    form.emplace_back("client_id", client.client_id);
  } else if (const auto* b = std::get_if<ClientAuth::Basic>(&client.auth)) {
    // Each half is encoded before the join, so a colon inside the client id is not taken for the
    // separator.
    const std::string pair =
        auth::percent_encode(client.client_id) + ":" + auth::percent_encode(b->secret);
    basic = "Basic " + api_core::base64::encode(pair);
  } else if (const auto* p = std::get_if<ClientAuth::Post>(&client.auth)) {
    form.emplace_back("client_id", client.client_id);
    form.emplace_back("client_secret", p->secret);
  } else if (const auto* a = std::get_if<ClientAuth::Assertion>(&client.auth)) {
    // Signed anew for every request with the current time, because the assertion is short-lived. A
    // key that cannot sign ends the call here, before anything is sent.
    auto assertion =
        client_assertion(client.client_id, client.token_endpoint, a->key_pem,
                         a->key_id ? std::optional<std::string_view>(*a->key_id) : std::nullopt,
                         api_core::time::OffsetDateTime::now_utc());
    if (!assertion) return std::unexpected(std::move(assertion.error()));
    form.emplace_back("client_id", client.client_id);
    form.emplace_back("client_assertion_type", std::string(kAssertionType));
    form.emplace_back("client_assertion", std::move(*assertion));
  }

  if (basic) {
    outbound.headers.emplace_back("Authorization", std::move(*basic));
    // The client's credentials never follow a redirect to another origin.
    outbound.options.auth_headers.emplace_back("Authorization");
  }
  outbound.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  outbound.headers.emplace_back("Accept", "application/json");

  // Pairs keep their order. A client-credentials request with ClientAuth::Post and no scope
  // becomes `grant_type=client_credentials&client_id=app&client_secret=s`.
  std::string body;
  for (const auto& [name, value] : form) {
    if (!body.empty()) body += '&';
    body += auth::percent_encode(name);
    body += '=';
    body += auth::percent_encode(value);
  }
  outbound.body.assign(body.begin(), body.end());
  return outbound;
}

// Null stands for a non-object, a missing member and a member that is not a string alike. The
// pointer leads into `object`, so it must not outlive it.
const std::string* text_member(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

std::optional<std::string> optional_text(const nlohmann::json& object, std::string_view name) {
  if (const auto* text = text_member(object, name)) return *text;
  return std::nullopt;
}

// A JSON non-negative integer, or decimal digits with at most one leading "+" that fit in 64
// bits; anything else (a fraction, a negative number, other text) is no expiry.
std::optional<std::uint64_t> expiry_of(const nlohmann::json& object) {
  const auto found = object.find("expires_in");
  if (found == object.end()) return std::nullopt;
  // The parser stores non-negative integers as unsigned, so this is the usual path; the signed
  // branch below mainly turns negative numbers away.
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer()) {
    const auto value = found->get<std::int64_t>();
    if (value >= 0) return static_cast<std::uint64_t>(value);
    return std::nullopt;
  }
  if (!found->is_string()) return std::nullopt;
  std::string_view text = found->get_ref<const std::string&>();
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // After the one optional plus sign a digit must follow, so "+3600" reads as 3600, while "++5",
  // "-5" and "+" give no expiry.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both checks are needed: "3600s" parses but stops before the end, and 18446744073709551616, one
  // past the 64-bit maximum, sets `ec`.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// `client` and `form` are taken by value so that the coroutine owns them across its suspension;
// `transport` is a reference and must live until the coroutine finishes.
boost::asio::awaitable<JsonResult> request_token(Client client, Form form,
                                                 const transport::Transport& transport) {
  auto outbound = token_outbound(client, std::move(form));
  if (!outbound) co_return std::unexpected(std::move(outbound.error()));

  auto sent = co_await transport.send(std::move(*outbound));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  api_core::http::message::Response response = std::move(*sent);

  // The spool is discarded before the result of the read is checked, so it is released on failure
  // too.
  auto bytes = response.body.read_all();
  response.body.discard_spool();
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  auto json = api_core::json::parse_value(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  // Parsed before the status is looked at: a 502 with an HTML page is reported as not JSON, with
  // its status in the message.
  if (!json) {
    co_return refused(fmt::format("{} answered {} with something that is not JSON",
                                  client.token_endpoint.href(), response.status));
  }

  // An `error` member makes even a 200 a refusal, whatever type the member has.
  const bool has_error = json->is_object() && json->contains("error");
  if (response.status >= 200 && response.status <= 299 && !has_error) co_return std::move(*json);

  // {"error":"invalid_grant"} gives "invalid_grant" once the trailing space is trimmed; an answer
  // without a textual error is reported as "server_error".
  const auto* code = text_member(*json, "error");
  const auto* description = text_member(*json, "error_description");
  const std::string detail = fmt::format("{} {}", code ? *code : std::string("server_error"),
                                         description ? *description : std::string());
  co_return refused(std::string(api_core::text::trim_white_space(detail)));
}

boost::asio::awaitable<TokenResult> read_token_response(Client client, Form form,
                                                        const transport::Transport& transport) {
  // Copied first because `client` is moved into request_token on the next line, and the scope is
  // needed again after the answer.
  const std::optional<std::string> requested_scope = client.scope;
  auto answer = co_await request_token(std::move(client), std::move(form), transport);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  const nlohmann::json& json = *answer;

  // The only member that is required. It also settles that the answer is an object, since
  // text_member returns null for anything else.
  const auto* access_token = text_member(json, "access_token");
  if (access_token == nullptr) co_return refused("the token response has no access_token");

  Token token;
  token.access_token = *access_token;
  // When the answer names no type, the token keeps the default its own type gives it.
  if (const auto* type = text_member(json, "token_type")) token.token_type = *type;
  token.refresh_token = optional_text(json, "refresh_token");
  token.expires_in = expiry_of(json);
  token.scope = optional_text(json, "scope");
  // A server may leave out the scope when it granted what was asked for, so the requested scope
  // stands in.
  if (!token.scope) token.scope = requested_scope;
  token.id_token = optional_text(json, "id_token");
  co_return token;
}

boost::asio::awaitable<TokenResult> client_credentials_token(
    Client client, const transport::Transport& transport) {
  Form form{{"grant_type", "client_credentials"}};
  // The scope has to be read before `client` is moved away below.
  if (client.scope) form.emplace_back("scope", *client.scope);
  auto token = co_await read_token_response(std::move(client), std::move(form), transport);
  co_return token;
}

boost::asio::awaitable<TokenResult> refresh_access_token(Client client, std::string refresh_token,
                                                         const transport::Transport& transport) {
  // The form gets a copy of the refresh token, because the original may still be needed after the
  // answer.
  Form form{{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}};
  auto token = co_await read_token_response(std::move(client), std::move(form), transport);
  // A server that does not rotate refresh tokens sends none back; the one just used is then kept,
  // so the caller can refresh again.
  if (token && !token->refresh_token) token->refresh_token = std::move(refresh_token);
  co_return token;
}

}  // namespace api_engine::oauth
