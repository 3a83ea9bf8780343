// Server addresses, the protocol check, refusals, the organisation list reader and `send`.

#include <algorithm>
#include <cstring>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/commands/account.hpp"
#include "api_app/commands/refusal.hpp"
#include "api_core/text.hpp"
#include "api_engine/transport.hpp"
#include "api_sync/protocol.hpp"

namespace api_app::commands::account {

using error::CommandErrorKind;

// The loop zeroes every character currently in the string before clear() sets its length to 0,
// because clear() on its own leaves the old characters in the buffer. Callers get back an empty
// string that can be used again, and an empty input passes through unchanged.
void wipe(std::string& text) {
  // volatile so the stores are not dropped as dead before the release.
  volatile char* bytes = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
  text.clear();
}

Cloud::Cloud(std::shared_ptr<const api_engine::transport::Transport> t) : transport(std::move(t)) {}

// Destroying the string would release its buffer with the access token still in it, so the token
// is wiped first.
Cloud::~Cloud() { drop_held(); }

// Wipes before the reset, since the reset only destroys the string. It takes no lock itself:
// finish_sign_in calls it while holding token_lock. With no held token it does nothing, so
// repeated calls are harmless.
void Cloud::drop_held() {
  if (held) wipe(held->token);
  held.reset();
}

// Gives the error inside either failing alternative, or null when the outcome is a Reply. The
// pointer aims into `outcome`, so callers copy the error if it must outlive that object. A null
// result is what lets them go on to std::get<Reply>. A Reply with status 500 also gives null,
// since the status is left for the caller to judge.
const CommandError* outcome_error(const Outcome& outcome) {
  if (const auto* u = std::get_if<Unreachable>(&outcome)) return &u->error;
  if (const auto* f = std::get_if<Failed>(&outcome)) return &f->error;
  return nullptr;
}

// --- addresses ---------------------------------------------------------------------------------

namespace {

constexpr std::string_view kRouteRefused = "The server's address can't take this route.";

CommandError invalid(std::string text) { return {CommandErrorKind::invalid, std::move(text)}; }

bool loopback_host(const api_core::url::Url& url) {
  using api_core::url::HostKind;
  if (url.host_kind() == HostKind::ipv4) return url.bare_host().starts_with("127.");
  if (url.host_kind() == HostKind::ipv6) return url.bare_host() == "::1";
  return false;
}

// A JSON object's string member, or none.
std::optional<std::string> string_member(std::string_view body, const char* name) {
  // The last argument turns exceptions off: broken JSON gives a discarded value, which is not an
  // object and so leads to the same empty result as a missing member.
  auto value = nlohmann::json::parse(body, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  const auto found = value.find(name);
  if (found == value.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

// Turns typed or stored text into the form the rest of the code compares and resolves against:
// http or https, a real host, no query, fragment or credentials, and a path ending in a slash. Two
// spellings of one address can therefore be compared by href().
std::expected<api_core::url::Url, CommandError> server_url(std::string_view text) {
  auto parsed = api_core::url::Url::parse(api_core::text::trim_white_space(text));
  if (!parsed || parsed->host_kind() == api_core::url::HostKind::none ||
      parsed->host_kind() == api_core::url::HostKind::empty ||
      (parsed->scheme() != "https" && parsed->scheme() != "http")) {
    return std::unexpected(
        invalid("Enter the server's address, such as https://sync.example.com."));
  }
  // Plain http would carry the tokens unencrypted over a network, so it is limited to this
  // computer's own addresses.
  if (parsed->scheme() == "http" && !loopback_host(*parsed)) {
    return std::unexpected(
        invalid("Use an https:// address. Only 127.0.0.1 or [::1] may use http://."));
  }
  if (parsed->query() || parsed->fragment() || parsed->has_credentials()) {
    return std::unexpected(
        invalid("Enter the server's address alone, without a query or credentials."));
  }
  if (!parsed->path().ends_with('/')) {
    if (!parsed->set_path(parsed->path() + "/")) {
      return std::unexpected(
          invalid("Enter the server's address, such as https://sync.example.com."));
    }
  }
  return std::move(*parsed);
}

std::string host(const api_core::url::Url& server) {
  const auto h = server.host();
  if (!h) return {};
  std::string out(*h);
  if (server.port()) out += fmt::format(":{}", *server.port());
  return out;
}

// Expects a server from server_url, whose final slash keeps any path prefix, and a route without a
// leading slash. A route written as /api/v1/account would replace the server's whole path.
std::expected<api_core::url::Url, CommandError> route(const api_core::url::Url& server,
                                                     std::string_view route_text) {
  auto resolved = server.resolve(route_text);
  if (!resolved) return std::unexpected(invalid(std::string(kRouteRefused)));
  return std::move(*resolved);
}

// The minimum version is known only when the server's 426 answer names it. When compatible finds
// the mismatch from the protocol numbers alone it passes none, and the sentence stays general.
CommandError update_required(const api_core::url::Url& server,
                             std::optional<std::string_view> minimum_version) {
  std::string first =
      minimum_version
          ? fmt::format("{} needs Quenlade {} or later, and this is {}.", host(server),
                        *minimum_version, kAppVersion)
          : fmt::format("{} needs a newer version of Quenlade.", host(server));
  return {CommandErrorKind::update_required,
          first + " Update Quenlade to sign in and sync there. Your work on this computer is "
                  "unaffected."};
}

// Compares the protocol the server speaks and the oldest one it accepts with the app's kProtocol.
// A server that is ahead is fine while it still accepts the app: were kProtocol 3, a server
// speaking 5 and accepting from 2 would pass, and one accepting from 4 would ask for an update.
std::expected<void, CommandError> compatible(const api_core::url::Url& server,
                                             std::optional<std::string_view> protocol,
                                             std::optional<std::string_view> oldest) {
  const auto speaks = api_sync::protocol::protocol(protocol);
  const auto accepts = api_sync::protocol::protocol(oldest);
  // Both values must be readable before either is dereferenced below.
  if (!speaks || !accepts) {
    return std::unexpected(CommandError(
        CommandErrorKind::engine,
        fmt::format("{} named a sign-in and sync protocol the app can't read.", host(server))));
  }
  // Tested before the server's own protocol, so an app that is too old is told to update whatever
  // the server speaks.
  if (*accepts > kProtocol) return std::unexpected(update_required(server, std::nullopt));
  if (*speaks == 0) {
    return std::unexpected(CommandError(
        CommandErrorKind::engine,
        fmt::format("{} runs a Quenlade server too old for this version of the app. Ask its "
                    "administrator to upgrade it.",
                    host(server))));
  }
  return {};
}

// Builds the error for an answer the caller has already judged a failure; it doesn't check for
// success itself. The status picks the kind, and statuses not listed, such as 401 or 500, stay
// engine errors. The text prefers the server's own reason: a 422 with detail "Name taken" reads
// "sync.example.com refused: Name taken." Without a string detail the status number is shown.
CommandError refused(const api_core::url::Url& server, const Reply& reply) {
  CommandErrorKind kind = CommandErrorKind::engine;
  switch (reply.status) {
    case 400:
    case 422: kind = CommandErrorKind::invalid; break;
    case 403: kind = CommandErrorKind::denied; break;
    case 404: kind = CommandErrorKind::not_found; break;
    default: break;
  }
  if (auto detail = string_member(reply.body, "detail")) {
    return {kind, fmt::format("{} refused: {}.", host(server), *detail)};
  }
  return {kind, fmt::format("{} answered with status {}.", host(server), reply.status)};
}

// Looks up the signed-in server only to name it in the message. If that lookup fails, its error is
// returned in place of the refusal. The reply is taken by value so that it lives in the coroutine
// frame across the wait, while `app` must outlive the call.
api_runtime::Future<CommandError> refusal_of(const App& app, Reply reply) {
  auto looking = signed_in_server(app);
  auto server = co_await std::move(looking);
  if (!server) co_return std::move(server.error());
  co_return refused(*server, reply);
}

std::optional<api_core::url::Url> intake_on(const api_core::url::Url& server,
                                            std::string_view address) {
  auto normal = server_url(address);
  if (!normal || normal->href() != server.href()) return std::nullopt;
  auto joined = normal->resolve("api/v1/reports");
  if (!joined) return std::nullopt;
  return std::move(*joined);
}

// --- the organisation list ---------------------------------------------------------------------

std::optional<nlohmann::json> parse_strict(std::string_view text) {
  // One set of member names for each object still open, innermost last. Names may recur in
  // different objects but not within one: [{"id":1},{"id":2}] is accepted, {"id":1,"id":2} is
  // refused. A plain parse would keep just one of the two values without notice.
  std::vector<std::set<std::string>> names;
  bool repeated = false;
  nlohmann::json::parser_callback_t check = [&](int depth, nlohmann::json::parse_event_t event,
                                                nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    // Nesting that is too deep uses the same flag as a repeated name, so callers see both as a
    // failed parse. A value inside 64 containers is accepted and one inside 65 is not.
    if (depth > 64) repeated = true;
    if (event == E::object_start) names.emplace_back();
    if (event == E::object_end && !names.empty()) names.pop_back();
    if (event == E::key && !names.empty() && !names.back().insert(parsed.get<std::string>()).second)
      repeated = true;
    // Once the flag is set, every later event is rejected too, so nothing more is kept.
    return !repeated;
  };
  auto value = nlohmann::json::parse(text, check, false);
  // Both tests are needed. Broken syntax gives a discarded value, but a top-level value rejected
  // by the callback comes back from the parser as null, which would look like a valid document.
  if (repeated || value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<Account> account_from_text(std::string_view text) {
  auto value = parse_strict(text);
  if (!value) return std::nullopt;
  return account_from_value(*value);
}

// Accepts either a bare array or an object holding the array under `items`. The first bad entry
// fails the whole list, so a caller never works with part of it. Messages count from 0: "item 2:
// not an object" is about the third entry.
std::expected<std::vector<Named>, std::string> read_named_list(std::string_view body) {
  auto value = parse_strict(body);
  if (!value) return std::unexpected("the answer is not JSON, or names a member twice");
  // Points into `value` so the array isn't copied; `value` has to stay alive until the loop ends.
  const nlohmann::json* items = &*value;
  if (value->is_object()) {
    const auto found = value->find("items");
    if (found == value->end()) return std::unexpected("missing field `items`");
    items = &*found;
  }
  if (!items->is_array()) return std::unexpected("`items` is not an array");
  std::vector<Named> out;
  out.reserve(items->size());
  for (std::size_t i = 0; i < items->size(); ++i) {
    const nlohmann::json& item = (*items)[i];
    const auto at = [i](std::string_view what) { return fmt::format("item {}: {}", i, what); };
    if (!item.is_object()) return std::unexpected(at("not an object"));
    Named named;
    const auto id = item.find("id");
    if (id == item.end() || !id->is_string()) return std::unexpected(at("missing field `id`"));
    auto uuid = Uuid::parse(id->get_ref<const std::string&>());
    if (!uuid) return std::unexpected(at("`id` is not a UUID"));
    named.id = *uuid;
    const auto name = item.find("name");
    if (name == item.end() || !name->is_string()) return std::unexpected(at("missing field `name`"));
    named.name = name->get<std::string>();
    // An absent `permissions` leaves the list empty, while null or another type is an error.
    if (const auto permissions = item.find("permissions"); permissions != item.end()) {
      if (!permissions->is_array()) return std::unexpected(at("`permissions` is not an array"));
      for (const auto& p : *permissions) {
        if (!p.is_string()) return std::unexpected(at("a permission is not a string"));
        named.permissions.push_back(p.get<std::string>());
      }
    }
    out.push_back(std::move(named));
  }
  return out;
}

// --- one request -------------------------------------------------------------------------------

namespace {

// The first header of this name, compared without regard to ASCII case, decoded leniently.
std::optional<std::string> first_header(const api_core::http::headers::Headers& headers,
                                        std::string_view name) {
  for (const auto& h : headers) {
    if (api_core::text::equals_ignoring_ascii_case(h.name.as_str(), name)) return h.value.to_text();
  }
  return std::nullopt;
}

bool sendable_header_value(std::string_view value) {
  // The length 3 is essential: built from the bare literal, the view would stop at the leading
  // NUL, be empty and match nothing. CR and LF end a header line, so a value holding them could
  // add headers of its own.
  return value.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

// At most this much of an answer is read.
constexpr std::uint64_t kMostAnswerBytes = 256ull * 1024 * 1024;

}  // namespace

// Sends one request and sorts the result three ways: Unreachable when no whole answer came back,
// Failed when the app won't send the token or can't work with the server, and Reply for everything
// else. A Reply may carry an error status, which the caller must check. The request is taken by
// value so it survives the waits.
api_runtime::Future<Outcome> send(const App& app, Request request,
                                  std::optional<api_core::time::Duration> answer_limit) {
  api_engine::transport::Outbound out;
  out.options = api_engine::transport::ConnectionOptions::defaults();
  // The server's answers are read whole here; the user's cookies are not the server's business.
  out.options.spool_threshold = 0;
  out.options.cookies = false;
  out.options.max_response_bytes = kMostAnswerBytes;
  // Without a limit the timeout from defaults() stays in force.
  if (answer_limit) out.options.timeout = *answer_limit;
  // The bearer token is the account's: a redirect to another origin goes without it.
  out.options.auth_headers.emplace_back("Authorization");
  out.url = request.url;
  out.method = request.method;
  out.headers.emplace_back("Accept", "application/json");
  out.headers.emplace_back("quenlade-version", std::string(kAppVersion));
  out.headers.emplace_back("quenlade-protocol", std::to_string(kProtocol));
  if (request.bearer) {
    std::string value = "Bearer " + *request.bearer;
    // The token now lives on in `value`, so the request's copy is wiped at once. If the header
    // can't be sent, `value` is wiped as well before returning.
    wipe(*request.bearer);
    if (!sendable_header_value(value)) {
      wipe(value);
      co_return Failed{CommandError(CommandErrorKind::denied, std::string(kSignedOutByServer))};
    }
    out.headers.emplace_back("Authorization", std::move(value));
  }
  if (request.body) {
    out.headers.emplace_back("Content-Type", request.body->first);
    out.body.assign(request.body->second.begin(), request.body->second.end());
  }
  // Holding its own reference keeps the transport alive while the request is under way, even if
  // app.cloud is replaced meanwhile.
  const auto transport = app.cloud->transport;
  auto sending = transport->send(std::move(out));
  auto sent = co_await std::move(sending);
  if (!sent) {
    co_return Unreachable{CommandError(
        CommandErrorKind::engine,
        fmt::format("Couldn't reach {}. Check the address and your network, then try again.",
                    host(request.server)))};
  }
  // The headers may arrive and the body still fail, for instance when the connection drops. That
  // is reported like a server that never answered, so no caller sees half a body.
  auto bytes = sent->body.read_all();
  if (!bytes) {
    co_return Unreachable{CommandError(
        CommandErrorKind::engine,
        fmt::format("Couldn't reach {}. Check the address and your network, then try again.",
                    host(request.server)))};
  }
  Reply reply{sent->status, std::string(bytes->begin(), bytes->end())};
  // Checked before the protocol headers because only this answer's body can name the minimum
  // version; the header check would give the general message instead.
  if (reply.status == 426) {
    co_return Failed{update_required(request.server, string_member(reply.body, "minimumVersion"))};
  }
  const auto protocol = first_header(sent->headers, "quenlade-protocol");
  const auto oldest = first_header(sent->headers, "quenlade-oldest-protocol");
  // The views point into `protocol` and `oldest` above, which must stay alive through the call to
  // compatible.
  const auto view_of = [](const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
  };
  // Runs whatever the status is, so even an error reply reaches the caller only from a server
  // whose protocol the app can use.
  if (auto ok = compatible(request.server, view_of(protocol), view_of(oldest)); !ok) {
    co_return Failed{std::move(ok.error())};
  }
  co_return reply;
}

}  // namespace api_app::commands::account
