/*
 * Takes a request from the guard's verdict to its reply: answer picks a route, dispatch follows
 * it, and call_handler checks token, command name, ownership and named files before command_bridge
 * runs a command. Served is the state they share, noting under one mutex which browser owns which
 * session or running send. Sending and Opening are holds on that state which end with their scope,
 * so a handler that leaves early still lets go. Session events travel the other way, sorted for
 * each browser by sort_pending and put into JSON by event_message.
 */
#include "api_agent/routes.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/command.hpp"
#include "api_app/commands/args.hpp"
#include "api_app/commands/send.hpp"
#include "api_app/sessions.hpp"
#include "api_app/sessions/events.hpp"
#include "api_app/sessions/registry.hpp"
#include "api_core/json/document.hpp"
#include "api_core/json/record.hpp"
#include "api_core/model/tree.hpp"
#include "api_core/text.hpp"
#include "api_host/call.hpp"
#include "api_protocols/soap/exchange.hpp"
#include "api_runtime/time.hpp"

namespace api_agent::routes {

using api_app::error::CommandError;
using api_app::error::CommandErrorKind;
using api_app::sessions::SessionEvent;

namespace {

// The commands a paired browser may call; call_handler answers 404 to other names. A new entry
// whose arguments can name a local file also needs a branch in local_file_refusal. A new name that
// starts with "session_" falls under the ownership test and must carry a session_id.
constexpr std::array<std::string_view, 13> kAccepted = {
    "send",          "cancel",        "session_open",       "session_send",
    "session_close", "session_subscribe", "session_end_stream", "session_unsubscribe",
    "session_close_all", "grpc_describe", "soap_describe",   "graphql_schema",
    "soap_sample_envelope"};

}  // namespace

// A browser's client is told to upgrade.
unsigned status_of(CommandErrorKind kind) {
  return api_host::call::status_of(kind, 426);
}

namespace {

Reply routes_error(unsigned status, CommandErrorKind kind, std::string_view message) {
  return guard::error_reply(status, api_app::error::kind_name(kind), message);
}

Reply command_reply(const api_app::CommandOutcome& outcome) {
  if (!outcome) {
    return routes_error(status_of(outcome.error().kind()), outcome.error().kind(),
                        outcome.error().message());
  }
  Reply reply;
  reply.headers.push_back({"content-type", "application/json"});
  // Encoding the result can fail even though the command succeeded. The half-built reply is then
  // dropped and an error reply takes its place, so the exception does not leave the handler.
  try {
    reply.body = outcome->text();
  } catch (const nlohmann::json::exception& e) {
    const CommandError failed = api_app::error::result_not_encoded(e.what());
    return routes_error(status_of(failed.kind()), failed.kind(), failed.message());
  }
  return reply;
}

Reply json_reply(const nlohmann::json& value) {
  Reply reply;
  reply.headers.push_back({"content-type", "application/json"});
  reply.body = value.dump();
  return reply;
}

// " at line {} column {}" of the end of `text`, where a reader of the whole text stopped.
std::string end_position(std::string_view text) {
  std::size_t line = 1;
  std::size_t column = 0;
  for (char c : text) {
    if (c == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return fmt::format(" at line {} column {}", line, column);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of one path segment; a stray "%" stays as it is.
std::string percent_decoded(std::string_view segment) {
  std::string out;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    // Both digits must lie inside the segment, so "%4" at the end stays as it is, while "a%2Fb"
    // becomes "a/b". Decoded bytes are not decoded again: "%2541" gives "%41".
    if (segment[i] == '%' && i + 2 < segment.size() + 0 && hex_value(segment[i + 1]) >= 0 &&
        hex_value(segment[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(segment[i + 1]) * 16 + hex_value(segment[i + 2])));
      i += 2;
    } else {
      out.push_back(segment[i]);
    }
  }
  return out;
}

struct CallBody {
  nlohmann::json args;
  std::optional<nlohmann::json> collection;
};

const api_core::json::Record<CallBody>& call_body_form() {
  // Built on first use and then shared; initialising a local static is safe across threads.
  static const api_core::json::Record<CallBody> form(
      "Call",
      {api_core::json::field<&CallBody::args>("args", api_core::json::defaulted),
       api_core::json::field<&CallBody::collection>("collection", api_core::json::defaulted)},
      true);
  return form;
}

bool read_form(api_core::json::Reader& r, CallBody& out) {
  return call_body_form().read(r, out);
}

}  // namespace

// --- Served -----------------------------------------------------------------------------------

Served::Served(std::shared_ptr<pairing::Pairing> pairing, std::shared_ptr<const api_app::App> app,
               std::vector<std::string> origins, std::uint16_t port, std::size_t event_backlog)
    : pairing_(std::move(pairing)), app_(std::move(app)), origins_(std::move(origins)),
      port_(port), event_backlog_(event_backlog) {}

std::expected<Uuid, Reply> Served::client(std::optional<std::string_view> token,
                                          std::string_view origin) const {
  // The token has to be known and also belong to the origin that sends it. A missing token, an
  // unknown one and one from another origin get the same 401, so the reply does not tell which it
  // was.
  if (token) {
    auto found = pairing_->find_digest(pairing::hash_token(*token));
    if (found && found->second == origin) return found->first;
  }
  return std::unexpected(guard::refused(401, kNotPaired));
}

bool Served::owns(const Uuid& browser, const std::optional<Uuid>& session) const {
  // Arguments without a usable session id own nothing. A retired session is no longer in owners_
  // and is not owned either.
  if (!session) return false;
  std::lock_guard lock(mutex_);
  auto it = owners_.find(*session);
  return it != owners_.end() && it->second == browser;
}

void Served::stop() {
  // The flag is set before the change is signalled, so whoever reacts to the signal already finds
  // it stopping.
  stopping_.set(true);
  moved();
}

void Served::moved() {
  changes_.set(changes_.get() + 1);
}

void Served::record_owner(const Uuid& session, const Uuid& browser) {
  // The registry is asked outside the lock: no two locks are held at once.
  std::vector<Uuid> gone;
  // Recording a new owner is also the moment to retire sessions that the registry no longer knows,
  // so owners_ does not go on growing. The new session is spared even if it has ended already,
  // because its events still need an owner.
  if (app_ && app_->sessions) {
    for (const Uuid& id : sessions_of(std::nullopt)) {
      if (id != session && !app_->sessions->shared()->find(id)) gone.push_back(id);
    }
  }
  std::lock_guard lock(mutex_);
  for (const Uuid& id : gone) retire_locked(id);
  owners_[session] = browser;
}

void Served::forget_owners(const Uuid& browser) {
  std::lock_guard lock(mutex_);
  // Both lists are cleared, so delivers_to no longer answers true for any session this browser had
  // until now.
  std::erase_if(owners_, [&](const auto& entry) { return entry.second == browser; });
  std::erase_if(ended_, [&](const auto& entry) { return entry.second == browser; });
}

void Served::retire(const Uuid& session) {
  std::lock_guard lock(mutex_);
  retire_locked(session);
}

void Served::retire_locked(const Uuid& session) {
  // The caller must hold mutex_. The owner moves to ended_ so that late events still find their
  // browser, and the oldest entry falls out past kRememberedEnded. Retiring an unknown session or
  // retiring twice does nothing.
  auto it = owners_.find(session);
  if (it == owners_.end()) return;
  ended_.emplace_back(it->first, it->second);
  if (ended_.size() > kRememberedEnded) ended_.pop_front();
  owners_.erase(it);
}

std::vector<Uuid> Served::sessions_of(const std::optional<Uuid>& browser) const {
  std::lock_guard lock(mutex_);
  std::vector<Uuid> out;
  for (const auto& [session, owner] : owners_) {
    // Without a browser, the sessions of all browsers are listed.
    if (!browser || owner == *browser) out.push_back(session);
  }
  return out;
}

bool Served::sends_for(const Uuid& send, const Uuid& browser) const {
  std::lock_guard lock(mutex_);
  auto it = sends_.find(send);
  return it != sends_.end() && it->second == browser;
}

bool Served::send_held(const Uuid& send) const {
  std::lock_guard lock(mutex_);
  return sends_.contains(send);
}

// Returns this browser's events in their order and leaves in pending those that may yet prove to
// be its own. Events of other browsers' sessions are dropped, and so are events of unknown
// sessions when this browser is opening none.
std::vector<SessionEvent> Served::sort_pending(const Uuid& browser,
                                               std::vector<SessionEvent>& pending) {
  std::vector<SessionEvent> out;
  std::vector<SessionEvent> held;
  std::lock_guard lock(mutex_);
  const bool opening = openings_.contains(browser);
  for (SessionEvent& event : pending) {
    std::optional<Uuid> owner;
    if (auto it = owners_.find(event.session_id); it != owners_.end()) {
      owner = it->second;
    } else {
      // The search runs from the newest entry, so the latest owner counts if an id appears twice.
      auto ended = std::find_if(ended_.rbegin(), ended_.rend(),
                                [&](const auto& entry) { return entry.first == event.session_id; });
      if (ended != ended_.rend()) owner = ended->second;
    }
    if (owner) {
      // Both values are read before the event may be moved away below.
      const bool closed = std::holds_alternative<api_app::sessions::SessionClosed>(event.event);
      const Uuid session = event.session_id;
      if (*owner == browser) out.push_back(std::move(event));
      // A closing event retires the session whichever browser it belongs to. The owner's own
      // sorting still finds it in ended_, as long as it is remembered there.
      if (closed) retire_locked(session);
    } else if (opening && held.size() < kMostHeldEvents) {
      held.push_back(std::move(event));
    }
  }
  pending = std::move(held);
  return out;
}

bool Served::delivers_to(const Uuid& browser, const Uuid& session) const {
  std::lock_guard lock(mutex_);
  // A live entry decides alone; ended_ is asked only when there is none.
  if (auto it = owners_.find(session); it != owners_.end()) return it->second == browser;
  return std::any_of(ended_.begin(), ended_.end(), [&](const auto& entry) {
    return entry.first == session && entry.second == browser;
  });
}

// --- holds ------------------------------------------------------------------------------------

Sending::Sending(std::shared_ptr<Served> served, Uuid browser, Uuid send)
    : served_(std::move(served)), browser_(browser), send_(send) {}

std::optional<Sending> Sending::hold(std::shared_ptr<Served> served, const Uuid& browser,
                                     const Uuid& send) {
  {
    std::lock_guard lock(served->mutex_);
    // try_emplace fails if the id is taken, by this browser or another, and the entry already
    // there is left alone.
    if (!served->sends_.try_emplace(send, browser).second) return std::nullopt;
  }
  // The block above has released the mutex by now; it lives inside *served, which is moved on
  // here.
  return Sending(std::move(served), browser, send);
}

Sending::Sending(Sending&& other) noexcept
    : served_(std::move(other.served_)), browser_(other.browser_), send_(other.send_) {}

Sending::~Sending() {
  if (!served_) return;
  std::lock_guard lock(served_->mutex_);
  auto it = served_->sends_.find(send_);
  // The entry goes only if it still names this browser.
  if (it != served_->sends_.end() && it->second == browser_) served_->sends_.erase(it);
}

Opening::Opening(std::shared_ptr<Served> served, Uuid browser)
    : served_(std::move(served)), browser_(browser) {}

Opening Opening::hold(std::shared_ptr<Served> served, const Uuid& browser) {
  {
    std::lock_guard lock(served->mutex_);
    // This is a count and not a flag, since one browser may open several sessions at the same
    // time.
    ++served->openings_[browser];
  }
  return Opening(std::move(served), browser);
}

Opening::Opening(Opening&& other) noexcept
    : served_(std::move(other.served_)), browser_(other.browser_) {}

Opening::~Opening() {
  if (!served_) return;
  {
    std::lock_guard lock(served_->mutex_);
    auto it = served_->openings_.find(browser_);
    // The entry is erased at zero because sort_pending asks whether it exists, not how high it
    // stands.
    if (it != served_->openings_.end() && --it->second == 0) served_->openings_.erase(it);
  }
  // Signalled after the lock is released. With the opening over, events that sort_pending held
  // back can be sorted again, and then be delivered or dropped.
  served_->moved();
}

// --- routing ----------------------------------------------------------------------------------

Matched match(std::string_view method, std::string_view target) {
  // Without a "?" find returns npos, and substr then takes the whole target.
  std::string_view path = target.substr(0, target.find('?'));
  Matched out;
  auto with = [&](Route route, std::string_view wanted) {
    if (method == wanted) {
      out.route = route;
    } else {
      out.route = Route::method_not_allowed;
      out.allow = std::string(wanted);
    }
  };
  if (path == "/pair") {
    with(Route::pair, "POST");
  } else if (path == "/events") {
    with(Route::events, "GET");
  } else if (path.starts_with("/call/") && path.size() > 6 &&
             path.find('/', 6) == std::string_view::npos) {
    // "/call/" is six characters long, so a name of at least one character must follow, with no
    // further slash: "/call/" and "/call/send/x" keep the default route. The name is decoded after
    // this test, so an encoded slash does not affect it.
    with(Route::call, "POST");
    out.name = percent_decoded(path.substr(6));
  }
  return out;
}

Reply unrouted(const Matched& matched) {
  Reply reply;
  if (matched.route == Route::method_not_allowed) {
    reply.status = 405;
    reply.headers.push_back({"allow", matched.allow});
  } else {
    reply.status = 404;
  }
  return reply;
}

bool accepted(std::string_view name) {
  return std::find(kAccepted.begin(), kAccepted.end(), name) != kAccepted.end();
}

// Browser scripts cannot set an Authorization header on a WebSocket, so the token travels as the
// second entry of the subprotocol list. With kSubprotocol first and "abc" second the result is
// "abc"; a third entry is ignored, and a list without a comma gives nothing.
std::optional<std::string> offered(const guard::Headers& headers) {
  const auto value = guard::first(headers, "sec-websocket-protocol");
  if (!value || !guard::readable(*value)) return std::nullopt;
  std::string_view rest = *value;
  const auto comma = rest.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  if (api_core::text::trim_white_space(rest.substr(0, comma)) != kSubprotocol) return std::nullopt;
  rest.remove_prefix(comma + 1);
  return std::string(api_core::text::trim_white_space(rest.substr(0, rest.find(','))));
}

std::optional<std::string> bearer(const guard::Headers& headers) {
  const auto value = guard::first(headers, "authorization");
  // "Bearer " is seven characters long, and the match needs this exact case and a single space.
  // "Bearer abc" gives "abc".
  if (!value || !guard::readable(*value) || value->size() <= 6 || !value->starts_with("Bearer ")) {
    return std::nullopt;
  }
  return std::string(value->substr(7));
}

bool names_a_path(const nlohmann::json& args) {
  // Looks at the raw JSON before anything is decoded. The mere presence of a member counts,
  // whatever its value, in the body itself or in the value of a multipart part.
  if (!args.is_object()) return false;
  auto request = args.find("request");
  if (request == args.end() || !request->is_object()) return false;
  auto body = request->find("body");
  if (body == request->end() || !body->is_object()) return false;
  if (body->contains("file") || body->contains("spooled")) return true;
  auto multipart = body->find("multipart");
  if (multipart == body->end() || !multipart->is_array()) return false;
  return std::any_of(multipart->begin(), multipart->end(), [](const nlohmann::json& part) {
    if (!part.is_object()) return false;
    auto value = part.find("value");
    return value != part.end() && value->is_object() && value->contains("file");
  });
}

std::optional<Uuid> id_in(const nlohmann::json& args, std::string_view member) {
  // A missing member, one that is not a string and one that is not an id all look the same to the
  // caller. Command results are read with this as well as arguments.
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(member);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  auto id = Uuid::parse(it->get_ref<const std::string&>());
  if (!id) return std::nullopt;
  return *id;
}

std::expected<ReadCall, std::string> read_call(std::string_view body) {
  // An empty body is a call without arguments, not an error.
  if (body.empty()) return ReadCall{nlohmann::json::object(), std::nullopt};
  auto read = api_core::json::from_text<CallBody>(body);
  if (!read) return std::unexpected(read.error().message());
  ReadCall out{std::move(read->args), std::nullopt};
  // A collection given as null counts as none; any other value that is not an object is refused.
  if (read->collection && !read->collection->is_null()) {
    if (!read->collection->is_object()) {
      return std::unexpected("invalid type: the collection is not a collection document" +
                             end_position(body));
    }
    out.collection = std::move(*read->collection);
  }
  return out;
}

// --- local files ------------------------------------------------------------------------------

namespace {

namespace http_body = api_core::http::body;
using api_core::protocol::ProtocolRequest;

bool body_names_a_file(const http_body::Body& b) {
  // A multipart body is searched one level deep, part by part.
  if (std::holds_alternative<http_body::File>(b) || std::holds_alternative<http_body::Spool>(b)) return true;
  if (const auto* multipart = std::get_if<http_body::Multipart>(&b)) {
    return std::any_of(multipart->parts.begin(), multipart->parts.end(), [](const http_body::Part& p) {
      return std::holds_alternative<http_body::File>(p.value);
    });
  }
  return false;
}

bool protocol_names_a_file(const ProtocolRequest& protocol) {
  if (const auto* grpc = std::get_if<ProtocolRequest::Grpc>(&protocol)) {
    // Any proto file or include path counts, as these are lists of local locations.
    return !grpc->proto_files.empty() || !grpc->include_paths.empty();
  }
  if (const auto* soap = std::get_if<ProtocolRequest::Soap>(&protocol)) {
    const std::string_view wsdl = api_core::text::trim_white_space(soap->wsdl);
    // A blank WSDL location names nothing, and a network location is not a local file; whatever
    // else is left counts as one.
    return !wsdl.empty() && !api_protocols::soap::is_network_location(wsdl);
  }
  return false;
}

// The request and protocol of a command's decoded arguments; false when they do not decode (the
// command then refuses them itself) or name no file.
template <class Args>
bool args_name_a_file(const nlohmann::json& args, bool& body_file) {
  auto record = api_core::json::from_value<Args>(args);
  if (!record) return false;
  if (body_names_a_file(record->request.body)) {
    // Tells the caller which of its two messages fits; it stays false when the protocol names the
    // file.
    body_file = true;
    return true;
  }
  // The argument records differ in shape, and the branch is picked at compile time: an optional
  // protocol first, then a plain one, then none at all.
  if constexpr (requires(const Args& a) { a.protocol.has_value(); }) {
    return record->protocol && protocol_names_a_file(*record->protocol);
  } else if constexpr (requires(const Args& a) { protocol_names_a_file(a.protocol); }) {
    return protocol_names_a_file(record->protocol);
  } else {
    return false;
  }
}

}  // namespace

// Returns nothing when there is nothing to refuse. A command without a branch here, such as
// cancel, has only its collection checked.
std::optional<Reply> local_file_refusal(std::string_view name, const nlohmann::json& args,
                                        const api_core::model::tree::Collection* collection) {
  namespace cmd = api_app::commands;
  auto refuse = [](std::string_view message) {
    return routes_error(400, CommandErrorKind::invalid, message);
  };
  bool body_file = false;
  bool named = false;
  if (name == "send") {
    named = args_name_a_file<cmd::send::SendArgs>(args, body_file);
  } else if (name == "session_open") {
    named = args_name_a_file<cmd::session::OpenArgs>(args, body_file);
  } else if (name == "grpc_describe") {
    named = args_name_a_file<cmd::grpc::DescribeArgs>(args, body_file);
  } else if (name == "soap_describe") {
    named = args_name_a_file<cmd::soap::DescribeArgs>(args, body_file);
  } else if (name == "soap_sample_envelope") {
    named = args_name_a_file<cmd::soap::SampleArgs>(args, body_file);
  } else if (name == "graphql_schema") {
    named = args_name_a_file<cmd::graphql::SchemaArgs>(args, body_file);
  }
  if (named) return refuse(body_file ? kPathRefused : kLocalFileRefused);
  if (collection) {
    // Requests the command may not even use are checked too, because the whole collection is
    // handed to the App that runs it.
    for (const auto* node : collection->requests_in_order()) {
      if (body_names_a_file(node->request.body)) return refuse(kPathRefused);
      if (node->protocol && protocol_names_a_file(*node->protocol)) return refuse(kLocalFileRefused);
    }
  }
  return std::nullopt;
}

// --- handlers ---------------------------------------------------------------------------------

Reply pair_handler(Served& served, std::string_view origin, std::string_view body) {
  auto args = pairing::read_pair_args(body);
  if (!args) {
    return routes_error(400, CommandErrorKind::invalid,
                        fmt::format("The pairing request isn't readable: {}.", args.error()));
  }
  auto paired = served.pairing()->pair(pairing::without_white_space(args->code),
                                       std::string(origin), args->name);
  if (!paired) {
    // The failure is either a refusal over the code, answered with 403 or 429, or the text of a
    // failed save, answered with 500.
    if (const auto* refusal = std::get_if<pairing::Refusal>(&paired.error())) {
      return guard::refused(pairing::status(*refusal), pairing::message(*refusal));
    }
    return routes_error(500, CommandErrorKind::storage, std::get<std::string>(paired.error()));
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = paired->id.to_string();
  // The token itself is handed out here; the kept list holds just its digest, so a browser that
  // loses it has to pair again.
  out["token"] = paired->token;
  Reply reply;
  reply.status = 201;
  reply.headers.push_back({"content-type", "application/json"});
  reply.body = out.dump();
  return reply;
}

api_runtime::Future<api_app::CommandOutcome> command_bridge(std::shared_ptr<const api_app::App> app,
                                                            std::string name,
                                                            nlohmann::json args) {
  // The window's own path, so a failure here joins the recent errors as one there does.
  auto running = api_host::call::outcome(std::move(app), std::move(name), std::move(args),
                                         api_app::Caller::paired_browser);
  co_return co_await std::move(running);
}

api_runtime::Future<Reply> call_handler(std::shared_ptr<Served> served, std::string origin,
                                        std::string name, guard::Headers headers,
                                        std::string body) {
  // The token is checked before the name, so an unpaired caller gets the same 401 for any command
  // and learns nothing about which exist.
  const std::optional<std::string> token = bearer(headers);
  auto browser = served->client(token, origin);
  if (!browser) co_return std::move(browser.error());
  if (!accepted(name)) {
    co_return routes_error(404, CommandErrorKind::not_found,
                           fmt::format("{} isn't sent through the agent.", name));
  }

  auto call = read_call(body);
  std::optional<api_core::model::tree::Collection> collection;
  if (call && call->collection) {
    auto read = api_core::model::tree::Collection::from_document(std::move(*call->collection));
    if (!read) {
      // A collection that does not decode turns the call itself into an error, so both kinds of
      // unreadable body leave through the one reply below.
      call = std::unexpected(api_core::model::tree::message(read.error()) + end_position(body));
    } else {
      collection = std::move(*read);
    }
  }
  if (!call) {
    co_return routes_error(400, CommandErrorKind::invalid,
                           fmt::format("The call isn't readable: {}.", call.error()));
  }
  nlohmann::json args = std::move(call->args);

  if (name == "cancel") {
    const auto send = id_in(args, "send_id");
    // A missing id, an unknown one and one held by another browser are all answered with a plain
    // false.
    if (!send || !served->sends_for(*send, *browser)) co_return json_reply(false);
  } else if (name == "session_close_all") {
    // This name is not passed on to the command: it becomes one close for each session of this
    // browser, so the sessions of others stay open.
    auto closing = close_sessions(served, *browser);
    co_await std::move(closing);
    co_return json_reply(nullptr);
  } else if (name.starts_with("session_") && name != "session_open") {
    // This covers the accepted session commands that act on an existing session. A session of
    // another browser looks just like one that is not open.
    if (!served->owns(*browser, id_in(args, "session_id"))) {
      co_return routes_error(404, CommandErrorKind::not_found, kSessionNotOpen);
    }
  }

  if (name == "send" && names_a_path(args)) {
    co_return routes_error(400, CommandErrorKind::invalid, kPathRefused);
  }
  // The test above reads the object form only; the decoded records, and every request of a
  // collection sent along, are checked too, so the array form carries no file past it.
  if (auto refusal = local_file_refusal(name, args, collection ? &*collection : nullptr)) {
    co_return std::move(*refusal);
  }

  std::shared_ptr<const api_app::App> app = served->app();
  // The collection goes into a separate App made for this call, and the shared one stays
  // unchanged. The move must come after local_file_refusal, which still reads the collection.
  if (collection) app = std::make_shared<const api_app::App>(app->with_collection(std::move(*collection)));

  if (name == "session_open") {
    // The hold must exist before the command starts, or sort_pending would drop events that arrive
    // ahead of record_owner. It ends when this block is left, by which time the owner is recorded.
    Opening opening = Opening::hold(served, *browser);
    auto running = command_bridge(app, name, std::move(args));
    api_app::CommandOutcome outcome = co_await std::move(running);
    if (outcome) {
      if (auto session = id_in(outcome->value(), "session_id")) {
        served->record_owner(*session, *browser);
      }
    }
    co_return command_reply(outcome);
  }
  if (name == "send") {
    // A send id that already runs, for the window or for any browser, is refused here: taking
    // it would let this browser cancel a send that is not its own.
    const auto send = id_in(args, "send_id");
    if (send && app->in_flight && app->in_flight->running(*send)) {
      co_return routes_error(400, CommandErrorKind::invalid, kSendIdTaken);
    }
    // The hold lasts until the send has finished, and while it does a cancel from this browser
    // passes sends_for. It also settles two requests with the same id that both got past the test
    // above: the second gets no hold. A send without an id runs without one.
    std::optional<Sending> sending = send ? Sending::hold(served, *browser, *send) : std::nullopt;
    if (send && !sending) co_return routes_error(400, CommandErrorKind::invalid, kSendIdTaken);
    auto running = command_bridge(app, name, std::move(args));
    api_app::CommandOutcome outcome = co_await std::move(running);
    co_return command_reply(outcome);
  }
  auto running = command_bridge(app, name, std::move(args));
  api_app::CommandOutcome outcome = co_await std::move(running);
  co_return command_reply(outcome);
}

api_runtime::Future<Reply> dispatch(std::shared_ptr<Served> served, std::string origin,
                                    Matched matched, guard::Head head, std::string body) {
  switch (matched.route) {
    case Route::pair:
      co_return pair_handler(*served, origin, body);
    case Route::call: {
      auto handling = call_handler(std::move(served), std::move(origin), std::move(matched.name),
                                   std::move(head.headers), std::move(body));
      co_return co_await std::move(handling);
    }
    case Route::events: {
      auto checked = events_check(*served, origin, head);
      if (!checked) co_return std::move(checked.error());
      Reply upgrade;
      // Status 101 says that the token and the handshake headers passed; no socket is opened here.
      upgrade.status = 101;
      co_return upgrade;
    }
    case Route::not_found:
    case Route::method_not_allowed:
      break;
  }
  co_return unrouted(matched);
}

api_runtime::Future<Reply> answer(std::shared_ptr<Served> served, guard::Head head,
                                  std::string body) {
  guard::Decision decision = guard::check(head, served->stopping(), served->port(), served->origins());
  if (auto* reply = std::get_if<Reply>(&decision)) co_return std::move(*reply);
  // Copied out because add_cors still needs it after the request has been moved into dispatch.
  std::string origin = std::get<guard::Passed>(decision).origin;
  // Must run before head is moved away below, as it reads the method and target from it.
  Matched matched = match(head.method, head.target);
  Reply reply;
  if (body.size() > kBodyLimit) {
    reply.status = 413;
  } else {
    auto dispatching = dispatch(served, origin, std::move(matched), std::move(head), std::move(body));
    reply = co_await std::move(dispatching);
  }
  // Errors such as 401 and 413 get these headers as well, otherwise the page could not read them.
  // Replies that came from guard::check have already left above.
  guard::add_cors(reply, origin);
  co_return reply;
}

std::expected<Uuid, Reply> events_check(const Served& served, std::string_view origin,
                                        const guard::Head& head) {
  // The token is judged before the handshake, so a browser that is not paired gets 401 even if its
  // upgrade headers are wrong.
  const std::optional<std::string> token = offered(head.headers);
  auto browser = served.client(token, origin);
  if (!browser) return browser;
  auto has_token = [](std::string_view list, std::string_view token) {
    std::size_t at = 0;
    // The end of the list stands in for a last comma. In "keep-alive, Upgrade" the first comma is
    // at 10 and the second item runs from 11 to 19, the size; had it not matched, at would become
    // 20 and end the loop.
    while (at <= list.size()) {
      const std::size_t comma = std::min(list.find(',', at), list.size());
      if (api_core::text::equals_ignoring_ascii_case(
              api_core::text::trim_white_space(list.substr(at, comma - at)), token)) {
        return true;
      }
      at = comma + 1;
    }
    return false;
  };
  const auto connection = guard::first(head.headers, "connection");
  const auto upgrade = guard::first(head.headers, "upgrade");
  // Connection is a list and may hold more than "upgrade", while Upgrade must be exactly
  // "websocket". The key only has to be present; its value is not looked at here.
  const bool handshake = head.method == "GET" && connection && has_token(*connection, "upgrade") &&
                         upgrade && api_core::text::equals_ignoring_ascii_case(*upgrade, "websocket") &&
                         guard::first(head.headers, "sec-websocket-version") == "13" &&
                         guard::first(head.headers, "sec-websocket-key");
  if (!handshake) return std::unexpected(routes_error(400, CommandErrorKind::invalid, kAskForUpgrade));
  return browser;
}

std::string event_message(const SessionEvent& event) {
  nlohmann::json inner = nlohmann::json::object();
  inner["session_id"] = event.session_id.to_string();
  // Present only when the event carries it, so a reader must cope with its absence.
  if (event.truncated) inner["truncated"] = *event.truncated;
  inner["seq"] = event.seq;
  std::visit(
      [&](const auto& kind) {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, api_app::sessions::Opened>) {
          inner["type"] = "opened";
          inner["target"] = kind.target;
        } else if constexpr (std::is_same_v<K, api_app::sessions::Note>) {
          inner["type"] = "note";
          inner["text"] = kind.text;
        } else if constexpr (std::is_same_v<K, api_app::sessions::SessionClosed>) {
          inner["type"] = "closed";
          inner["reason"] = kind.reason;
        } else {
          // This branch takes every remaining kind and needs a message member, so a new kind of
          // event without one fails to compile here.
          const api_app::sessions::Message& m = kind.message;
          nlohmann::json message = nlohmann::json::object();
          // A time that cannot be formatted goes out as an empty string, and the rest of the
          // message is still sent.
          message["at"] = m.at.format_rfc3339().value_or(std::string());
          message["direction"] =
              m.direction == api_app::sessions::Direction::received ? "received" : "sent";
          message["kind"] = m.kind;
          // text and hex are both present in the output, with null for the one that is not set.
          message["text"] = m.text ? nlohmann::json(*m.text) : nlohmann::json(nullptr);
          message["hex"] = m.hex ? nlohmann::json(*m.hex) : nlohmann::json(nullptr);
          message["size"] = m.size;
          message["meta"] = m.meta;
          inner["type"] = "message";
          inner["message"] = std::move(message);
        }
      },
      event.event);
  nlohmann::json out = nlohmann::json::object();
  out["channel"] = "session";
  out["event"] = std::move(inner);
  // Bytes that are not UTF-8 are replaced, as dump would otherwise throw over a single bad one.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string missed_message(const std::optional<Uuid>& session, std::uint64_t missed) {
  nlohmann::json inner = nlohmann::json::object();
  inner["missed"] = missed;
  // Without a session the count stands alone, tied to no particular session.
  if (session) inner["session_id"] = session->to_string();
  inner["type"] = "missed";
  nlohmann::json out = nlohmann::json::object();
  out["channel"] = "session";
  out["event"] = std::move(inner);
  return out.dump();
}

api_runtime::Future<void> close_sessions(std::shared_ptr<Served> served,
                                         std::optional<Uuid> browser) {
  const std::shared_ptr<const api_app::App>& app = served->app();
  // Loops over a copy of the list, so mutex_ is not held while a close is awaited. Without a
  // browser, the sessions of all of them are closed.
  for (const Uuid& session : served->sessions_of(browser)) {
    // A session that ended already has nothing to close; its entry goes with it.
    if (!app->sessions || !app->sessions->shared()->find(session)) {
      served->retire(session);
      continue;
    }
    nlohmann::json args = {{"session_id", session.to_string()}};
    auto closing = command_bridge(app, "session_close", std::move(args));
    // The limit applies to each session in turn, so one that hangs does not keep the rest from
    // closing, though the waits can add up. The outcome is ignored, and the owner entry stays
    // until a closing event or a later record_owner retires it.
    auto bounded = api_runtime::timeout(kCloseLimit, std::move(closing));
    (void)co_await std::move(bounded);
  }
}

}  // namespace api_agent::routes
