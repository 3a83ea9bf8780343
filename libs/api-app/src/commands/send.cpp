// The send command: one request through the pipeline, recorded in the history, answered as the
// send result view.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <type_traits>
#include <variant>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "api_app/commands/body.hpp"
#include "api_app/commands/collections.hpp"
#include "api_app/commands/environments.hpp"
#include "api_app/commands/oauth.hpp"
#include "api_app/commands/send.hpp"
#include "api_app/commands/settings.hpp"
#include "api_app/history_write.hpp"
#include "api_app/secrets.hpp"
#include "api_app/storage.hpp"
#include "api_core/model/tree.hpp"
#include "api_core/base64.hpp"
#include "api_core/json/document.hpp"
#include "api_core/text.hpp"
#include "api_core/vars/store.hpp"
#include "api_engine/assemble.hpp"
#include "api_engine/pipeline.hpp"
#include "api_engine/timeline.hpp"
#include "api_app/store/certificates.hpp"
#include "api_app/store/cookies.hpp"
#include "api_engine/transport/certificates.hpp"
#include "api_engine/transport/tcp/kept.hpp"
#include "api_app/idle.hpp"
#include "api_app/jar.hpp"
#include "api_runtime/runtime.hpp"
#include "api_runtime/notify.hpp"
#include "api_runtime/task_local.hpp"
#include "bodies.hpp"
#include "send_views.hpp"

namespace api_app::storage {

// Takes the write by value because the entry, which may hold a response body, is moved on into the
// store. A store error is turned into a command error, so callers need not know the store's own
// error type.
api_runtime::Future<std::expected<void, error::CommandError>> write_history(const App& app,
                                                                            HistoryWrite write) {
  // One commit for the entry and the trim: the entry is as durable as the store makes any row,
  // at the cost of one sync. A history that could not be trimmed now is trimmed by the next send.
  auto recording =
      app.store.record_history(std::move(write.entry), write.keep_entries, write.keep_days);
  auto recorded = co_await std::move(recording);
  if (!recorded) co_return std::unexpected(error::CommandError::from_store(recorded.error()));
  co_return std::expected<void, error::CommandError>{};
}

}  // namespace api_app::storage

namespace api_app::commands::send {

// Shared by the map and the send's Registration. The flag answers a check made at any moment,
// while the notify wakes a send that is already waiting in its race; a cancel sets both.
struct CancelHandle {
  std::atomic<bool> aborted{false};
  api_runtime::Notify wake;
};

// Adds the id to the map and returns the Registration that takes it out again. The Registration
// gets shared_from_this(), so the map lives at least as long as the send, and this object must
// therefore be owned by a shared_ptr.
std::expected<Registration, error::CommandError> InFlight::enter(api_core::uuid::Uuid id) {
  auto handle = std::make_shared<CancelHandle>();
  {
    const std::lock_guard hold(lock_);
    // emplace leaves an existing entry alone and reports false, so a duplicate id cannot replace
    // the handle of the send that is running under it.
    if (!sends_.emplace(id, handle).second) {
      return std::unexpected(error::CommandError(error::CommandErrorKind::invalid,
                                                 "A send with this id is already running."));
    }
  }
  return Registration(shared_from_this(), id, std::move(handle));
}

// Returns whether a send with this id was registered, not whether it has stopped: the send notices
// the cancel by itself. The local shared_ptr keeps the handle alive if the send leaves the map in
// the meantime.
bool InFlight::cancel(api_core::uuid::Uuid id) {
  std::shared_ptr<CancelHandle> handle;
  {
    const std::lock_guard hold(lock_);
    auto found = sends_.find(id);
    if (found == sends_.end()) return false;
    handle = found->second;
  }
  // The notify has a lock of its own; it is taken only after the map's is let go.
  handle->aborted.store(true);
  // The flag is set before the wake, so a send that is woken finds cancelled() true.
  handle->wake.notify_one();
  return true;
}

bool InFlight::running(api_core::uuid::Uuid id) const {
  const std::lock_guard hold(lock_);
  return sends_.contains(id);
}

// Erasing an id that is not in the map does nothing.
void InFlight::leave(api_core::uuid::Uuid id) {
  const std::lock_guard hold(lock_);
  sends_.erase(id);
}

// Moving the shared_ptr leaves the source's map_ null, which turns its later release() into a
// no-op. Without that, destroying the moved-from object would take the id out while the send still
// runs.
Registration::Registration(Registration&& other) noexcept
    : map_(std::move(other.map_)), id_(other.id_), handle_(std::move(other.handle_)) {}

Registration& Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    // The registration held until now must leave the map first; overwriting map_ and id_ would
    // lose the only record of which id to erase.
    release();
    map_ = std::move(other.map_);
    id_ = other.id_;
    handle_ = std::move(other.handle_);
  }
  return *this;
}

Registration::~Registration() { release(); }

// The handle outlives release(), so this still answers after the id has left the map. A moved-from
// registration has no handle and counts as not cancelled.
bool Registration::cancelled() const { return handle_ && handle_->aborted.load(); }

void Registration::release() {
  // Moving map_ into a local empties the member, so an early call in send_request and the later
  // one from the destructor erase the id only once. A second erase could hit a new send that
  // reused the id.
  if (auto map = std::move(map_)) map->leave(id_);
}

namespace {

using error::CommandError;
using error::CommandErrorKind;
namespace http = api_core::http;

// Cuts by bytes, so a character that spans the limit is split; the lossy decoding still returns
// text that can go into JSON.
std::string lossy(const std::vector<std::uint8_t>& bytes, std::size_t limit) {
  const std::size_t n = std::min(bytes.size(), limit);
  return api_core::text::decode_lossy(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), n));
}

// A view written as a value tree cannot fail: its members hold no value the form refuses.
template <class View>
nlohmann::json value_of(const View& view) {
  auto value = api_core::json::to_value(view);
  return value ? std::move(*value) : nlohmann::json(nullptr);
}

std::vector<HeaderView> header_views(const http::headers::Headers& headers) {
  std::vector<HeaderView> out;
  out.reserve(headers.entries().size());
  for (const auto& h : headers.entries()) {
    out.push_back(HeaderView{std::string(h.name.as_str()), h.value.to_text()});
  }
  return out;
}

// Method, header, variable and URL errors, and invalid values, are requests that could not be
// built at all.
constexpr std::size_t kLastUnbuilt = 8;
// Pins the index to a type: if the variant's alternatives are reordered or one is added before
// InvalidUrl, the build stops here, before nothing_sent starts to misjudge errors.
static_assert(std::is_same_v<std::variant_alternative_t<kLastUnbuilt, api_core::error::ErrorVariant>,
                             api_core::error::InvalidUrl>);

// For a spooled body this is the length of the whole body, not that of its preview. A body that is
// neither bytes nor a spool counts as 0.
std::uint64_t body_size(const http::body::Body& body) {
  if (const auto* bytes = std::get_if<http::body::Bytes>(&body)) return bytes->bytes.size();
  if (const auto* spool = std::get_if<http::body::Spool>(&body)) return spool->len;
  return 0;
}

std::string scrub_text(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& s : secrets) {
    // find matches an empty string at every position, so an empty secret would fill the text with
    // markers.
    if (s.empty()) continue;
    // The 8 is the length of "[secret]". In "key=abc&abc" with the secret "abc", the first match
    // at 4 is replaced and the search goes on at 12, finding the next at 13. Resuming behind the
    // marker also keeps a secret such as "secret" from matching inside it for ever. A new marker
    // text needs a new step.
    for (std::size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 8))
      text.replace(at, s.size(), "[secret]");
  }
  return text;
}

nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

// Returns at most limit bytes from the start of the file; a shorter file gives a shorter vector,
// which is not an error. The whole limit is allocated up front, so it should stay a modest, fixed
// size.
std::expected<std::vector<std::uint8_t>, std::string> read_prefix(const std::filesystem::path& path,
                                                                  std::size_t limit) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  // errno is read at once, before another library call can overwrite it.
  if (f == nullptr) return std::unexpected(std::string(std::strerror(errno)));
  std::vector<std::uint8_t> out(limit);
  out.resize(std::fread(out.data(), 1, out.size(), f));
  // fread returns a short count both at the end of the file and on a failure; ferror tells them
  // apart and must be asked before fclose ends the stream.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return std::unexpected(std::string("the file could not be read"));
  return out;
}

// Chooses the bytes the user gets to see. A body in memory is cut at kShownTextBytes, a spooled
// one is read back from its file up to kShownSpoolBytes, and a body of another kind gives an empty
// vector.
std::vector<std::uint8_t> shown_body(const http::body::Body& body) {
  if (const auto* bytes = std::get_if<http::body::Bytes>(&body)) {
    const std::size_t n = std::min(bytes->bytes.size(), kShownTextBytes);
    return {bytes->bytes.begin(), bytes->bytes.begin() + static_cast<std::ptrdiff_t>(n)};
  }
  if (const auto* spool = std::get_if<http::body::Spool>(&body)) {
    // The preview stands in when the file cannot be read any more.
    if (auto head = read_prefix(spool->path, kShownSpoolBytes)) return std::move(*head);
    const std::size_t n = std::min(spool->preview.size(), kShownTextBytes);
    return {spool->preview.begin(), spool->preview.begin() + static_cast<std::ptrdiff_t>(n)};
  }
  return {};
}

// Works on its own copy, meant for display and history and not for sending. Headers are rebuilt in
// their order, and a body in memory passes through lossy text, so bytes that are not UTF-8 may
// come out changed. With no secrets the request returns untouched.
http::message::Request scrub_request(http::message::Request request,
                                     const std::vector<std::string>& secrets) {
  if (secrets.empty()) return request;
  request.url = scrub_text(std::move(request.url), secrets);
  http::headers::Headers headers;
  for (const auto& h : request.headers.entries()) {
    auto value = http::headers::HeaderValue::try_from(scrub_text(h.value.to_text(), secrets));
    headers.append(h.name, value ? std::move(*value) : h.value);
  }
  request.headers = std::move(headers);
  if (auto* bytes = std::get_if<http::body::Bytes>(&request.body)) {
    const std::string text = scrub_text(lossy(bytes->bytes, bytes->bytes.size()), secrets);
    bytes->bytes.assign(text.begin(), text.end());
  }
  return request;
}

// Decides both the wording in engine_message and the "not_sent" outcome in send_request, so the
// two agree about the same error. The index test relies on the order that the static_assert above
// guards.
bool nothing_sent(const api_core::error::Error& e) {
  return e.variant().index() <= kLastUnbuilt ||
         e.get_if<api_core::error::Invalid>() != nullptr;
}

// The opening words are more than display text: recorded_result looks for "Nothing was sent" in a
// stored error to recover the outcome. Rewording them would make such history entries read as
// "transport".
std::string engine_message(const api_core::error::Error& e) {
  return nothing_sent(e) ? fmt::format("Nothing was sent: {}.", e.message())
                         : fmt::format("The request failed: {}.", e.message());
}

RequestView request_view(const http::message::Request& request) {
  std::string body;
  if (const auto* bytes = std::get_if<http::body::Bytes>(&request.body)) {
    body = lossy(bytes->bytes, kShownTextBytes);
  } else if (const auto* spool = std::get_if<http::body::Spool>(&request.body)) {
    // A spooled request body is shown from its preview, without opening its file.
    body = lossy(spool->preview, kShownTextBytes);
  }
  return RequestView{std::string(request.method.as_str()), request.url,
                     header_views(request.headers), std::move(body)};
}

nlohmann::json timing_view(const http::message::Timing& timing) {
  auto value = api_core::json::to_value(http::message::TimingView{timing});
  return value ? std::move(*value) : nlohmann::json(nullptr);
}

// The shown bytes come from shown_body, while the size comes from the response itself: 100 shown
// bytes of a 250-byte body give size 250 and truncated true. The text is always filled by lossy
// decoding; base64 is added only when that text would misrepresent the bytes.
ResponseView response_view(const http::message::Response& response,
                           const std::vector<std::uint8_t>& shown, std::uint64_t duration_ms,
                           std::uint32_t attempts) {
  // Indexed by the numeric value of response.protocol, so the order must match that enum. A value
  // past the end falls back to "HTTP/1.1" where the name is chosen.
  static constexpr const char* kProtocols[] = {"HTTP/1.1", "HTTP/2", "HTTP/3", "WebSocket",
                                               "gRPC",     "gRPC-Web", "MQTT", "TCP",
                                               "UDP",      "SOAP"};
  const auto code = static_cast<std::size_t>(response.protocol);
  const std::uint64_t size = body_size(response.body);
  const std::string_view raw(reinterpret_cast<const char*>(shown.data()), shown.size());
  ResponseView view;
  view.body.text = api_core::text::decode_lossy(raw);
  view.body.size = size;
  view.body.truncated = shown.size() < size;
  view.body.stored = std::holds_alternative<http::body::Spool>(response.body);
  // A cut at the end of the shown bytes is not a fault of the body: only a sequence that is
  // broken before the last few bytes asks for the base64 form.
  auto valid = api_core::text::validate_utf8(raw);
  if (!valid) {
    // Steps back over at most three continuation bytes (10xxxxxx), the most a UTF-8 lead byte can
    // have behind it, to reach the lead of the last sequence. For 61 E2 82, tail goes from 3 to 2,
    // and the byte before it is E2.
    std::size_t tail = raw.size();
    while (tail > 0 && raw.size() - tail < 3 &&
           (static_cast<unsigned char>(raw[tail - 1]) & 0xC0) == 0x80)
      --tail;
    // C2 to F4 are the lead bytes that valid UTF-8 uses for sequences of several bytes. In 61 E2
    // 82 the lead is E2 and the head before it, 61, is valid, so no base64 is added; in 61 FF the
    // last byte is no lead, and base64 is.
    const bool cut_lead = tail > 0 && static_cast<unsigned char>(raw[tail - 1]) >= 0xC2 &&
                          static_cast<unsigned char>(raw[tail - 1]) <= 0xF4;
    const bool clean_head =
        cut_lead && api_core::text::is_valid_utf8(raw.substr(0, tail - 1));
    if (!clean_head) view.body.base64 = api_core::base64::encode(raw);
  }
  view.status = response.status;
  view.status_text = response.status_text;
  view.http_version = code < std::size(kProtocols) ? kProtocols[code] : "HTTP/1.1";
  view.headers = header_views(response.headers);
  view.duration_ms = duration_ms;
  view.timing = response.timing;
  view.hops = response.redirect_chain;
  view.tls = response.tls;
  view.attempts = attempts;
  view.wire = response.wire;
  return view;
}

// A passed assertion has no message. A failed one joins its message with both values when they are
// known: "status" with 200 and 404 becomes "status: expected 200, got 404", and without a message
// the text starts at "expected".
TestView test_view(const api_core::run::AssertionResult& r) {
  std::optional<std::string> message;
  if (!r.passed) {
    std::string text = r.message.value_or("");
    if (r.expected && r.actual) {
      if (!text.empty()) text += ": ";
      text += fmt::format("expected {}, got {}", *r.expected, *r.actual);
    }
    message = std::move(text);
  }
  return TestView{r.name, r.passed, std::move(message)};
}

nlohmann::json to_json(const RequestView& view) { return value_of(view); }
nlohmann::json to_json(const ResponseView& view) { return value_of(view); }
nlohmann::json to_json(const TestView& view) { return value_of(view); }

// Rebuilds the result of a past send from its history entry, with the same keys as send_request's
// answer. Tests, console and timeline come back empty, and attempts is given as 1. An entry with
// neither a response nor an error has no result to show.
std::optional<nlohmann::json> recorded_result(const store::history::HistoryEntry& entry,
                                              const body::Kept* kept) {
  const auto& exchange = entry.exchange;
  // A missing summary counts as no error.
  const std::optional<std::string> error =
      entry.summary ? entry.summary->error : std::optional<std::string>();
  if (!exchange.response && !error) return std::nullopt;
  nlohmann::json response = nullptr;
  std::string outcome;
  if (exchange.response) {
    outcome = "response";
    const std::uint64_t duration = entry.summary ? entry.summary->duration_ms : 0;
    const std::vector<std::uint8_t> shown = shown_body(exchange.response->body);
    ResponseView view = response_view(*exchange.response, shown, duration, 1);
    if (kept != nullptr) {
      // The history holds only the body's head; the kept file knows its true size.
      view.body.size = kept->len;
      view.body.truncated = shown.size() < kept->len;
      view.body.stored = true;
    }
    // The outcome is not read from a field but told from the error text, so these strings must
    // match what send_request and engine_message write. The dereference is valid because an entry
    // without response and error has already returned. An entry that has a response never gets
    // here, even if a script failed after it.
    response = to_json(view);
  } else if (*error == "Cancelled.") {
    outcome = "cancelled";
  } else if (error->starts_with("Nothing was sent") || error->starts_with("A script failed")) {
    outcome = "not_sent";
  } else {
    outcome = "transport";
  }
  return nlohmann::json{{"request", to_json(request_view(exchange.request))},
                        {"response", std::move(response)},
                        {"outcome", outcome},
                        {"tests", nlohmann::json::array()},
                        {"console", nlohmann::json::array()},
                        {"error", optional_text(error)},
                        {"history_id", entry.id.to_string()},
                        {"timeline", nullptr}};
}

namespace {

// Drops the fraction, so 1.9 ms becomes 1. A negative duration gives 0, since the cast to unsigned
// would make it a huge number.
std::uint64_t whole_ms(std::chrono::steady_clock::duration d) {
  if (d.count() < 0) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return static_cast<std::uint64_t>(ms);
}

// The variables a send sees besides its own: the active environment's and the globals'.
struct ActiveEnvironment {
  std::optional<api_core::model::environment::Environment> environment;
  api_core::model::environment::Environment globals;
};

environments::Outcome<ActiveEnvironment> active_environment(const App& app) {
  auto reading = settings::read_setting<std::optional<api_core::uuid::Uuid>>(app, "active_environment");
  auto active = co_await std::move(reading);
  if (!active) co_return std::unexpected(std::move(active.error()));
  ActiveEnvironment out;
  // Choosing the globals themselves as the active environment leaves environment empty; they are
  // loaded below in any case and would otherwise count twice.
  if (*active && **active != environments::kGlobalsId) {
    auto loading = environments::load(app, **active);
    auto loaded = co_await std::move(loading);
    // An environment deleted since it was chosen leaves the send without one.
    if (loaded) {
      out.environment = std::move(*loaded);
    } else if (loaded.error().kind() != CommandErrorKind::not_found) {
      // Other failures end the send, because going out without the chosen variables could send a
      // different request from the one the user meant.
      co_return std::unexpected(std::move(loaded.error()));
    }
  }
  auto globals_reading = environments::globals(app);
  auto globals = co_await std::move(globals_reading);
  if (!globals) co_return std::unexpected(std::move(globals.error()));
  out.globals = std::move(*globals);
  co_return out;
}

// The request to send and the collection it sits in, with the node changed by the arguments.
struct Located {
  api_core::model::tree::Collection collection;
  api_core::uuid::Uuid request_id;
  std::string name;
  bool stored = false;
};

// Searches depth first, the requests of a level before its folders. The pointer leads into the
// vectors passed in, so it holds only while they are neither resized nor destroyed.
api_core::model::tree::RequestNode* find_node(std::vector<api_core::model::tree::RequestNode>& requests,
                                             std::vector<api_core::model::tree::Folder>& folders,
                                             const api_core::uuid::Uuid& id) {
  for (auto& node : requests)
    if (node.id == id) return &node;
  for (auto& folder : folders) {
    if (auto* found = find_node(folder.requests, folder.folders, id)) return found;
  }
  return nullptr;
}

// Produces a collection that contains the request, whether it is stored or not, since assembling
// works on a collection and an id. The node is then changed to what the arguments say, in a copy
// only: nothing here writes to the app or the store.
api_runtime::Future<std::expected<Located, CommandError>> locate_request(const App& app,
                                                                        const SendArgs& args) {
  // The ids are useful only as a pair; with one alone, the send could not tell whether a stored
  // request is meant.
  if (args.collection_id.has_value() != args.request_id.has_value()) {
    co_return std::unexpected(CommandError(CommandErrorKind::invalid,
                                           "Give both a collection and a request, or neither."));
  }
  Located out;
  api_core::model::tree::RequestNode* node = nullptr;
  if (args.collection_id) {
    // The collection held by the app is copied, which spares a read from the store.
    if (app.collection && app.collection->id == *args.collection_id) {
      out.collection = *app.collection;
    } else {
      auto reading = storage::collection(app.storage, *args.collection_id);
      auto read = co_await std::move(reading);
      if (!read) co_return std::unexpected(CommandError::from_store(read.error()));
      if (!*read) co_return std::unexpected(collections::not_found("The collection"));
      out.collection = std::move((*read)->collection);
    }
    node = find_node(out.collection.requests, out.collection.folders, *args.request_id);
    if (node == nullptr) co_return std::unexpected(collections::not_found("The request"));
    out.stored = true;
  } else {
    // A request that is not stored gets a collection of its own with fresh ids and no folders, so
    // it has no parent settings or authentication to inherit.
    out.collection.id = api_core::uuid::Uuid::new_v4();
    out.collection.name = args.request.name;
    api_core::model::tree::RequestNode fresh;
    fresh.id = api_core::uuid::Uuid::new_v4();
    fresh.name = args.request.name;
    out.collection.requests.push_back(std::move(fresh));
    // Taken only after push_back, because the node was moved into the vector and fresh no longer
    // holds it.
    node = &out.collection.requests.back();
  }
  // Request, settings and both scripts are replaced outright, so leaving out the settings means
  // the defaults. Authentication, protocol and assertions replace the node's own only when given,
  // which lets a stored request keep them.
  node->request = args.request;
  node->settings = args.settings.value_or(api_core::model::settings::TransportConfig{});
  node->pre_request_script = args.pre_request_script;
  node->post_response_script = args.post_response_script;
  if (args.auth) node->auth = *args.auth;
  if (args.protocol) node->protocol = *args.protocol;
  if (args.assertions) node->assertions = *args.assertions;
  out.request_id = node->id;
  out.name = node->name;
  co_return out;
}

std::vector<std::pair<std::string, api_core::vars::value::VariableValue>> variable_list(
    const api_core::model::environment::Environment& environment) {
  std::vector<std::pair<std::string, api_core::vars::value::VariableValue>> out;
  for (const auto& v : environment.variables) {
    // Disabled variables are dropped here, so assembling never sees them; the others keep their
    // order.
    if (v.enabled) out.emplace_back(v.name, v.value);
  }
  return out;
}

// The authentication a request goes out with; none when every level inherits.
std::optional<api_core::model::auth::AuthConfig> auth_of(const Located& located) {
  auto found = api_engine::assemble::effective_auth(located.collection, located.request_id);
  // Inherit as the final answer means that no level named an authentication, which for the caller
  // is the same as having none.
  if (!found || std::holds_alternative<api_core::model::auth::Inherit>(*found)) return std::nullopt;
  return found;
}

// What preparation hands the send: the user's settings record.
using Prepared = settings::Settings;

// The workspace's certificates as the TLS layer offers them, under the names requests use. A
// certificate whose PEM or key cannot be read, or a client certificate without its key, is left
// out; the others still load. Reads the secret store: run it on the blocking pool.
std::vector<api_engine::transport::certificates::HostCertificate> host_certificates(
    const std::vector<store::certificates::CertificateRow>& rows,
    const api_core::vars::store::SecretSource& secrets) {
  namespace certs = api_engine::transport::certificates;
  std::vector<certs::HostCertificate> out;
  for (const auto& row : rows) {
    auto chain = certs::parse_certificates(row.certificate);
    if (!chain) continue;
    certs::HostCertificate entry;
    entry.id = row.name;
    entry.host = row.host;
    if (row.kind == store::certificates::CertificateKind::ca) {
      entry.ca = std::move(*chain);
    } else {
      // The table row holds only the certificate; the private key is in the secret store under
      // "certificate/" and the row's id.
      auto key_text = secrets.read_secret("certificate/" + row.id.to_string());
      if (!key_text || !*key_text || (*key_text)->empty()) continue;
      auto key = certs::parse_private_key(**key_text);
      if (!key) continue;
      entry.client = api_engine::transport::ClientIdentity{std::move(*chain), std::move(*key)};
    }
    // Reached only when all parts of the entry were read, so the list never holds a client
    // certificate without its key.
    out.push_back(std::move(entry));
  }
  return out;
}

// Brings the shared jar and certificates in line with the current workspace, then returns the
// settings. Failures of the store or the settings end the preparation, whereas an unreadable
// certificate only drops out of the list.
api_runtime::Future<std::expected<Prepared, CommandError>> load_certificates_and_cookies(
    const App& app) {
  const api_core::uuid::Uuid workspace = app.store.workspace();
  bool loaded = false;
  {
    // The lock is held just for the look at the marker, not across the co_await below, where other
    // sends would block on it.
    const std::lock_guard hold(app.cookies->mutex);
    loaded = app.jar_loaded->workspace == workspace;
  }
  // The jar is read from the store only when it holds another workspace's cookies, or none yet:
  // restoring it for every send would drop what a send running beside this one just received.
  if (!loaded) {
    auto reading = app.store.cookies(workspace);
    auto rows = co_await std::move(reading);
    if (!rows) co_return std::unexpected(CommandError::from_store(rows.error()));
    std::vector<api_engine::cookie::Cookie> jar;
    jar.reserve(rows->size());
    std::uint64_t created = 0;
    // The running number gives the cookies distinct creation values in the order of the rows.
    for (const auto& row : *rows) jar.push_back(store::cookies::to_cookie(row, created++));
    const std::lock_guard hold(app.cookies->mutex);
    // Checked again because another send may have filled the jar while this one waited for the
    // store; restoring now would throw away cookies it has received since.
    if (app.jar_loaded->workspace != workspace) {
      app.cookies->jar.restore(std::move(jar));
      app.jar_loaded->workspace = workspace;
      app.jar_loaded->forget_stored();
    }
  }
  auto listing = app.store.certificates(workspace);
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(CommandError::from_store(listed.error()));
  // The job owns the rows and a shared handle to the secrets. Parsing ends before the mutex is
  // taken, so the lock covers only the exchange of the finished list.
  auto parsing = api_runtime::spawn_blocking(
      [rows = std::move(*listed), secrets = app.secrets] { return host_certificates(rows, *secrets); });
  auto entries = co_await std::move(parsing);
  {
    const std::lock_guard hold(app.certificates->mutex);
    app.certificates->entries = std::move(entries);
  }
  auto reading = settings::read_settings(app);
  auto read = co_await std::move(reading);
  if (!read) co_return std::unexpected(std::move(read.error()));
  co_return std::move(*read);
}

api_runtime::Future<std::expected<Prepared, CommandError>> prepare(
    const App& app) {
  // The phase is recorded in whatever recorder is bound as CURRENT, so callers run this inside a
  // scope that binds one.
  auto span = api_engine::timeline::begin(api_core::http::timeline::PhaseKind::prepare);
  auto loading = load_certificates_and_cookies(app);
  auto loaded = co_await std::move(loading);
  if (!loaded) {
    span.fail();
    co_return std::unexpected(std::move(loaded.error()));
  }
  span.end();
  co_return std::move(*loaded);
}

// After a send: the unexpired cookies of the jar become the workspace's stored cookies. A jar
// equal to what this process last stored there is not written again, which spares a send that
// received no cookie a rewrite of every row and a sync of the log. A failed store write is
// ignored; the jar still holds them, and the next send writes them.
api_runtime::Future<void> keep_cookies(const App& app) {
  const api_core::uuid::Uuid workspace = app.store.workspace();
  std::vector<api_engine::cookie::Cookie> copy;
  std::uint64_t epoch = 0;
  {
    const std::lock_guard hold(app.cookies->mutex);
    // Expired cookies go first, so they are neither compared with the stored set nor written
    // again.
    app.cookies->jar.remove_expired(api_core::time::OffsetDateTime::now_utc());
    copy = app.cookies->jar.cookies();
    JarLoaded& marks = *app.jar_loaded;
    if (marks.stored && marks.stored_workspace == workspace && *marks.stored == copy) co_return;
    // The epoch is read before it is raised, so overlapping saves spoil each other's claim. A
    // starts at epoch 0; B starts meanwhile, also reads 0 and raises it to 1. The first to finish
    // finds writing at 1, and the last finds epoch 1 against its 0. Neither marks its copy as
    // stored, since nothing here tells which write landed last.
    epoch = marks.epoch;
    if (marks.writing > 0) ++marks.epoch;
    ++marks.writing;
  }
  auto saving = app.store.save_cookies(workspace, copy);
  const bool saved = (co_await std::move(saving)).has_value();
  const std::lock_guard hold(app.cookies->mutex);
  JarLoaded& marks = *app.jar_loaded;
  --marks.writing;
  // Only a save that ran alone knows what the store now holds. In the other cases the mark is
  // dropped, which costs one more write at the next send but never skips a needed one.
  if (saved && marks.writing == 0 && marks.epoch == epoch) {
    marks.stored = std::move(copy);
    marks.stored_workspace = workspace;
  } else {
    marks.forget_stored();
  }
}

// The secret-store values of the send's secret variables: what a request shown without a
// response must not show.
std::vector<std::string> secret_values(const App& app, const api_script::context::Scopes& scopes) {
  // Keys that cannot be read, are missing or are empty are skipped, and a value shared by several
  // keys is listed once.
  std::vector<std::string> out;
  for (const std::string& key : scopes.secret_keys()) {
    auto read = app.secrets->read_secret(key);
    if (read && *read && !(*read)->empty() &&
        std::find(out.begin(), out.end(), **read) == out.end())
      out.push_back(std::move(**read));
  }
  return out;
}

// Runs inside the race with the cancel, so app, prepared and secrets are references to objects
// that must outlive it; send_request keeps them in its own frame.
api_runtime::Future<std::expected<api_engine::pipeline::Outcome, api_core::error::Error>> exchange(
    const App& app, api_engine::assemble::Assembled assembled, const Prepared& prepared,
    std::vector<std::string>& secrets) {
  // Secrets are read on the blocking pool. The job holds its own shallow clone of the app and a
  // copy of the scopes, so it does not depend on this coroutine's frame.
  auto reading = api_runtime::spawn_blocking(
      [app = app.clone_shallow(), scopes = assembled.scopes] { return secret_values(app, scopes); });
  // Handed out through the reference and not in the result, because a cancel discards the result
  // while the caller still needs the list to scrub the request it shows.
  secrets = co_await std::move(reading);
  // The request's own settings are laid over the user's general ones; a request without any takes
  // the general ones as they are.
  assembled.settings = assembled.settings ? assembled.settings->overlay(prepared.requests)
                                          : prepared.requests;
  const api_core::vars::store::SecretSource& source = *app.secrets;
  auto running = app.pipeline->run(std::move(assembled), source, false);
  co_return co_await std::move(running);
}

// What the exchange runs with: the send's timeline recorder and the application's one kept
// connection, which every send shares.
api_runtime::LocalsPtr exchange_locals(const App& app,
                                       const std::shared_ptr<api_engine::timeline::Recorder>& recorder) {
  std::shared_ptr<api_engine::transport::tcp::KeptSlot> slot = app.idle;
  return api_runtime::Locals::with(api_engine::timeline::CURRENT.bind(recorder),
                                   &api_engine::transport::tcp::KEPT, std::move(slot));
}

// The history entry in a `history_write` phase, then the cookie jar in a `cookie_jar_write` one.
api_runtime::Future<std::expected<void, CommandError>> record(const App& app,
                                                              storage::HistoryWrite write) {
  // Like prepare, this needs a recorder bound as CURRENT for its phases to be recorded.
  auto history_span = api_engine::timeline::begin(api_core::http::timeline::PhaseKind::history_write);
  auto writing = storage::write_history(app, std::move(write));
  auto written = co_await std::move(writing);
  // A failed history write returns before the cookies are saved; they stay in the jar in memory,
  // from where a later send can store them.
  if (!written) {
    history_span.fail();
    co_return std::unexpected(std::move(written.error()));
  }
  history_span.end();
  auto jar_span = api_engine::timeline::begin(api_core::http::timeline::PhaseKind::cookie_jar_write);
  auto keeping = keep_cookies(app);
  co_await std::move(keeping);
  jar_span.end();
  co_return std::expected<void, CommandError>{};
}

}  // namespace

}  // namespace api_app::commands::send

namespace api_app::commands::bodies {

// Answers true when a send with this id was registered and false when there was none, for instance
// because it had already finished. It does not wait for the send to end.
Body send_cancel(const App& app, send::CancelArgs args) {
  co_return app.in_flight->cancel(args.send_id);
}

// Runs in a fixed order: register, locate, choose variables, assemble, renew the token, prepare,
// exchange, record, answer. Errors up to the preparation end the command with an error. From the
// exchange on, a failure or a cancel is itself a result, which is written to the history and
// returned with an outcome.
Body send_request(const App& app, send::SendArgs args) {
  using namespace send;
  // Taken before the first use of the store and kept in the frame to the end, so it spans the
  // reads as well as the history write.
  auto holding = app.store.hold_workspace();
  auto hold = co_await std::move(holding);
  // Registered before anything else, so a cancel that comes while the request is located or
  // prepared is kept and the send ends without going out.
  auto entered = app.in_flight->enter(args.send_id);
  if (!entered) co_return std::unexpected(std::move(entered.error()));
  // From here on every early return takes the id out of the map through the destructor.
  Registration registration = std::move(*entered);

  auto locating = locate_request(app, args);
  auto located = co_await std::move(locating);
  if (!located) co_return std::unexpected(std::move(located.error()));

  auto choosing = active_environment(app);
  auto chosen = co_await std::move(choosing);
  if (!chosen) co_return std::unexpected(std::move(chosen.error()));

  // An empty environment stands in when none is active, so assembling gets an empty list and needs
  // no special case.
  const api_core::model::environment::Environment none;
  const auto environment_list =
      variable_list(chosen->environment ? *chosen->environment : none);
  const auto globals_list = variable_list(chosen->globals);
  auto assembling = api_engine::assemble::assemble(located->collection, located->request_id,
                                                   args.request, environment_list, globals_list);
  // Nothing is written to the history for a request that could not be assembled; the command
  // itself fails.
  if (!assembling) {
    co_return std::unexpected(CommandError(CommandErrorKind::engine,
                                           engine_message(assembling.error())));
  }
  api_engine::assemble::Assembled assembled = std::move(*assembling);
  assembled.started_at = api_core::time::OffsetDateTime::now_utc();
  // What the request's scripts read of it: one send is one iteration of one.
  assembled.script_facts.events = {"test", "post-response"};
  assembled.script_facts.request_name = located->name;
  assembled.script_facts.request_id = located->request_id.to_string();
  assembled.script_facts.iteration_count = 1;
  // Copied now because assembled is moved into the exchange. A cancelled or failed send returns no
  // request, and this copy is what gets scrubbed, shown and recorded instead.
  const http::message::Request assembled_request = assembled.request;

  // One recorder serves the renewal, the preparation, the exchange and the final writes, each
  // bound to it in its own scope, so their phases end up in one timeline.
  auto recorder = std::make_shared<api_engine::timeline::Recorder>();
  // The renewal's token request belongs to this send's timeline. A renewal that fails does not
  // stop the send: it goes out with the token it has, the failed phase showing why.
  auto renewal = oauth::refresh_stored_token(app, auth_of(*located));
  auto renewal_locals = api_engine::timeline::CURRENT.bind(recorder);
  co_await api_runtime::scoped(std::move(renewal_locals), std::move(renewal));
  auto preparing = api_runtime::scoped(api_engine::timeline::CURRENT.bind(recorder),
                                       prepare(app));
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));

  const api_core::time::OffsetDateTime at = api_core::time::OffsetDateTime::now_utc();
  // The steady clock measures the duration, since the wall clock in at can be set back or forward
  // during a send. Both start after the preparation, whose time is not part of duration_ms.
  const auto started = std::chrono::steady_clock::now();
  // None: the send was cancelled before or while it went out.
  std::optional<std::expected<api_engine::pipeline::Outcome, api_core::error::Error>> ran;
  std::vector<std::string> send_secrets;
  // Catches a cancel that came during locating, renewal or preparation; ran then stays empty, and
  // the request is never started.
  if (!registration.cancelled()) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto running = api_runtime::scoped(
        exchange_locals(app, recorder),
        exchange(app, std::move(assembled), *prepared, send_secrets));
    auto waiting = registration.handle()->wake.notified();
    // The || of Asio's awaitable operators finishes with the first side to succeed and cancels the
    // other, so a wake stops the running exchange. Index 0 means that the exchange came first.
    auto racing = std::move(running) || std::move(waiting);
    auto raced = co_await std::move(racing);
    // The flag is asked once more: when a cancel arrives just as the exchange finishes, the cancel
    // wins and the result is dropped.
    if (raced.index() == 0 && !registration.cancelled()) ran = std::move(std::get<0>(raced));
  }
  // The exchange is over, so the id is given up before the history is written; a cancel from now
  // on returns false instead of claiming to have stopped something.
  registration.release();
  const std::uint64_t duration_ms = whole_ms(std::chrono::steady_clock::now() - started);

  std::string outcome;
  std::optional<std::string> error_text;
  std::optional<http::message::Response> shown_response;
  std::vector<std::uint8_t> shown;
  std::uint32_t attempts = 0;
  nlohmann::json tests = nlohmann::json::array();
  nlohmann::json console = nlohmann::json::array();
  nlohmann::json request;
  std::optional<nlohmann::json> protocol;
  std::vector<std::string> scrub_list = send_secrets;
  store::history::NewEntry entry;
  entry.id = api_core::uuid::Uuid::new_v4();
  entry.at = at;
  entry.duration_ms = duration_ms;
  if (chosen->environment) entry.environment_name = chosen->environment->name;

  // Three cases: no result is a cancel, an error is a request that failed or never left, and a
  // value is a finished run, with or without a response. Each one sets the outcome, the request to
  // show and the history entry.
  if (!ran) {
    outcome = "cancelled";
    // recorded_result compares a stored error with exactly this text to recognise a cancelled
    // send.
    error_text = "Cancelled.";
    http::message::Request scrubbed = scrub_request(assembled_request, send_secrets);
    request = to_json(request_view(scrubbed));
    entry.exchange.request = std::move(scrubbed);
  } else if (!*ran) {
    outcome = nothing_sent(ran->error()) ? "not_sent" : "transport";
    error_text = engine_message(ran->error());
    http::message::Request scrubbed = scrub_request(assembled_request, send_secrets);
    request = to_json(request_view(scrubbed));
    entry.exchange.request = std::move(scrubbed);
  } else {
    api_engine::pipeline::Outcome& done = **ran;
    // A finished run brings its own list of secrets for scrubbing the timeline; when that is
    // empty, the values read before the run stay in use.
    if (!done.secrets.empty()) scrub_list = done.secrets;
    // A script can fail after the response arrived, so the error text may stand beside the outcome
    // "response".
    if (done.script_error) error_text = fmt::format("A script failed: {}.", *done.script_error);
    for (const auto& r : done.results) tests.push_back(to_json(test_view(r)));
    for (const auto& line : done.console) console.push_back(line);
    protocol = done.protocol_value;
    if (done.response) {
      outcome = "response";
      request = to_json(request_view(done.request));
      shown = shown_body(done.response->body);
      attempts = done.response->attempts;
      // The history gets this copy with a shortened body, while done.response keeps the full one.
      // response_view needs that one to report the true size and whether the body is stored.
      http::message::Response copy = *done.response;
      if (const auto* spool = std::get_if<http::body::Spool>(&done.response->body)) {
        // The whole body stays readable under the history id; the history keeps its head.
        app.bodies->keep(entry.id, body::Kept{spool->path, spool->preview, spool->len});
        // When the spool file cannot be read, the bytes already chosen for display serve as the
        // head.
        auto head = read_prefix(spool->path, kHistoryBodyBytes);
        copy.body = http::body::Bytes{head ? std::move(*head) : shown};
      } else {
        copy.body = http::body::Bytes{shown};
      }
      entry.exchange.response = std::move(copy);
      entry.exchange.request = std::move(done.request);
      // Moved only after its body, attempts and copy have been taken, because done.response is not
      // usable for them afterwards.
      shown_response = std::move(done.response);
    } else {
      // A run without a response and without an engine error did not send the request, for
      // instance when a script stopped it.
      outcome = "not_sent";
      http::message::Request scrubbed = scrub_request(done.request, send_secrets);
      request = to_json(request_view(scrubbed));
      entry.exchange.request = std::move(scrubbed);
    }
  }
  entry.error = error_text;
  // Taken before the entry is moved into the write; the answer needs the id later.
  const std::string history_id = entry.id.to_string();

  storage::HistoryWrite write{std::move(entry)};
  // The limits come from the settings read in the preparation, so the trim in the same commit
  // follows the user's current choice.
  write.keep_entries = prepared->history.entries;
  write.keep_days = prepared->history.days;
  auto writing = api_runtime::scoped(api_engine::timeline::CURRENT.bind(recorder),
                                     record(app, std::move(write)));
  auto written = co_await std::move(writing);
  // Once the request went out, the answer is worth more than the lost entry: the timeline shows
  // the failed write.
  const bool went_out = outcome == "response" || outcome == "transport";
  // Without a request on the wire there is no answer to save, so here a failed write becomes the
  // command's error.
  if (!written && !went_out) co_return std::unexpected(std::move(written.error()));

  nlohmann::json response = nullptr;
  nlohmann::json timeline = nullptr;
  if (outcome == "response" || outcome == "transport") {
    // Taken after record has finished, so the answer's timeline includes the phases for the
    // history and the cookie jar. The history entry was written earlier and cannot contain them.
    api_core::http::timeline::Timeline taken = recorder->timeline();
    // Fact values are scrubbed in place, before the timeline is turned into JSON on either of the
    // two paths below.
    api_core::http::timeline::map_fact_values(taken.phases, [&](std::string_view text) {
      return api_engine::pipeline::scrub(text, scrub_list);
    });
    // With a response the timeline travels inside its timing, and the top-level key stays null;
    // after a transport failure there is no response to carry it, so the top-level key does.
    if (shown_response) {
      shown_response->timing.timeline = std::move(taken);
      response = to_json(response_view(*shown_response, shown, duration_ms, attempts));
    } else {
      auto value = api_core::json::to_value(std::optional<api_core::http::timeline::Timeline>(
          std::move(taken)));
      if (value) timeline = std::move(*value);
    }
  }

  // recorded_result builds the same keys for a past send, so a key added here needs its
  // counterpart there.
  nlohmann::json result{{"request", std::move(request)},
                        {"response", std::move(response)},
                        {"outcome", outcome},
                        {"tests", std::move(tests)},
                        {"console", std::move(console)},
                        {"error", error_text ? nlohmann::json(*error_text) : nlohmann::json()},
                        {"history_id", history_id},
                        {"timeline", std::move(timeline)}};
  // The key exists only when the run produced a protocol value; otherwise it is absent and not
  // null.
  if (protocol) result["protocol"] = std::move(*protocol);
  (void)hold;
  co_return result;
}

}  // namespace api_app::commands::bodies
