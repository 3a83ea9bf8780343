// The send command: one request through the pipeline, recorded in the history, answered as the
// send result view.

#include <chrono>
#include <limits>
#include <type_traits>
#include <variant>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/commands/environments.hpp"
#include "api_app/commands/oauth.hpp"
#include "api_app/commands/settings.hpp"
#include "api_app/history_write.hpp"
#include "api_app/secrets.hpp"
#include "api_core/base64.hpp"
#include "api_core/text.hpp"
#include "api_core/vars/store.hpp"
#include "api_engine/pipeline.hpp"
#include "api_engine/timeline.hpp"
#include "bodies.hpp"

namespace api_app::storage {

api_runtime::Future<std::expected<void, error::CommandError>> write_history(const App& app,
                                                                            HistoryWrite write) {
  auto inserting = app.store.insert_history(std::move(write.entry));
  auto inserted = co_await std::move(inserting);
  if (!inserted) co_return std::unexpected(error::CommandError::from_store(inserted.error()));
  // A history that could not be trimmed now is trimmed by the next send.
  auto trimming = trim_history(app.storage, write.keep_entries, write.keep_days);
  auto trimmed = co_await std::move(trimming);
  (void)trimmed;
  co_return std::expected<void, error::CommandError>{};
}

}  // namespace api_app::storage

namespace api_app::commands::send {

namespace {

using error::CommandError;
using error::CommandErrorKind;
namespace http = api_core::http;

constexpr std::size_t kShownTextBytes = 10'000'000;
constexpr std::size_t kShownSpoolBytes = 262'144;

std::string lossy(const std::vector<std::uint8_t>& bytes, std::size_t limit) {
  const std::size_t n = std::min(bytes.size(), limit);
  return api_core::text::decode_lossy(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), n));
}

nlohmann::json header_views(const http::headers::Headers& headers) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& h : headers.entries()) {
    out.push_back({{"name", std::string(h.name.as_str())}, {"value", h.value.to_text()}});
  }
  return out;
}

// Method, header, variable and URL errors, and invalid values, are requests that could not be
// built at all.
constexpr std::size_t kLastUnbuilt = 8;
static_assert(std::is_same_v<std::variant_alternative_t<kLastUnbuilt, api_core::error::ErrorVariant>,
                             api_core::error::InvalidUrl>);

bool nothing_sent(const api_core::error::Error& e) {
  return e.variant().index() <= kLastUnbuilt ||
         e.get_if<api_core::error::Invalid>() != nullptr;
}

std::string engine_message(const api_core::error::Error& e) {
  return nothing_sent(e) ? fmt::format("Nothing was sent: {}.", e.message())
                         : fmt::format("The request failed: {}.", e.message());
}

std::vector<std::uint8_t> shown_body(const http::body::Body& body) {
  if (const auto* bytes = std::get_if<http::body::Bytes>(&body)) {
    const std::size_t n = std::min(bytes->bytes.size(), kShownTextBytes);
    return {bytes->bytes.begin(), bytes->bytes.begin() + static_cast<std::ptrdiff_t>(n)};
  }
  if (const auto* spool = std::get_if<http::body::Spool>(&body)) {
    // The preview stands in when the file cannot be read any more.
    std::vector<std::uint8_t> out(kShownSpoolBytes);
    if (std::FILE* f = std::fopen(spool->path.c_str(), "rb")) {
      out.resize(std::fread(out.data(), 1, out.size(), f));
      const bool failed = std::ferror(f) != 0;
      std::fclose(f);
      if (!failed) return out;
    }
    const std::size_t n = std::min(spool->preview.size(), kShownTextBytes);
    return {spool->preview.begin(), spool->preview.begin() + static_cast<std::ptrdiff_t>(n)};
  }
  return {};
}

std::uint64_t body_size(const http::body::Body& body) {
  if (const auto* bytes = std::get_if<http::body::Bytes>(&body)) return bytes->bytes.size();
  if (const auto* spool = std::get_if<http::body::Spool>(&body)) return spool->len;
  return 0;
}

nlohmann::json request_view(const http::message::Request& request) {
  std::string body;
  if (const auto* bytes = std::get_if<http::body::Bytes>(&request.body)) {
    body = lossy(bytes->bytes, kShownTextBytes);
  } else if (const auto* spool = std::get_if<http::body::Spool>(&request.body)) {
    body = lossy(spool->preview, kShownTextBytes);
  }
  return {{"method", std::string(request.method.as_str())},
          {"url", request.url},
          {"headers", header_views(request.headers)},
          {"body", std::move(body)}};
}

nlohmann::json response_view(const http::message::Response& response,
                             const std::vector<std::uint8_t>& shown, std::uint64_t duration_ms) {
  static constexpr const char* kProtocols[] = {"HTTP/1.1", "HTTP/2", "HTTP/3", "WebSocket",
                                               "gRPC",     "gRPC-Web", "MQTT", "TCP",
                                               "UDP",      "SOAP"};
  const auto code = static_cast<std::size_t>(response.protocol);
  const std::uint64_t size = body_size(response.body);
  const std::string_view raw(reinterpret_cast<const char*>(shown.data()), shown.size());
  nlohmann::json body{{"text", api_core::text::decode_lossy(raw)},
                      {"size", size},
                      {"truncated", shown.size() < size},
                      {"stored", std::holds_alternative<http::body::Spool>(response.body)}};
  // A cut at the end of the shown bytes is not a fault of the body: only a sequence that is
  // broken before the last few bytes asks for the base64 form.
  auto valid = api_core::text::validate_utf8(raw);
  if (!valid) {
    std::size_t tail = raw.size();
    while (tail > 0 && raw.size() - tail < 3 &&
           (static_cast<unsigned char>(raw[tail - 1]) & 0xC0) == 0x80)
      --tail;
    const bool cut_lead = tail > 0 && static_cast<unsigned char>(raw[tail - 1]) >= 0xC2 &&
                          static_cast<unsigned char>(raw[tail - 1]) <= 0xF4;
    const bool clean_head =
        cut_lead && api_core::text::is_valid_utf8(raw.substr(0, tail - 1));
    if (!clean_head) body["base64"] = api_core::base64::encode(raw);
  }
  return {{"status", response.status},
          {"status_text", response.status_text},
          {"http_version", code < std::size(kProtocols) ? kProtocols[code] : "HTTP/1.1"},
          {"headers", header_views(response.headers)},
          {"body", std::move(body)},
          {"duration_ms", duration_ms},
          {"hops", nlohmann::json::array()},
          {"tls", nullptr},
          {"attempts", response.attempts}};
}

nlohmann::json test_view(const api_core::run::AssertionResult& r) {
  nlohmann::json message = nullptr;
  if (!r.passed) {
    std::string text = r.message.value_or("");
    if (r.expected && r.actual) {
      if (!text.empty()) text += ": ";
      text += fmt::format("expected {}, got {}", *r.expected, *r.actual);
    }
    message = std::move(text);
  }
  return {{"name", r.name}, {"passed", r.passed}, {"message", std::move(message)}};
}

std::uint64_t whole_ms(std::chrono::steady_clock::duration d) {
  if (d.count() < 0) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return static_cast<std::uint64_t>(ms);
}

// Secret-store values read for this send, so a request shown without a response hides them.
std::string scrub_secrets(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& s : secrets) {
    if (s.empty()) continue;
    for (std::size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 8))
      text.replace(at, s.size(), "[secret]");
  }
  return text;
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
  if (*active && **active != environments::kGlobalsId) {
    auto loading = environments::load(app, **active);
    auto loaded = co_await std::move(loading);
    // An environment deleted since it was chosen leaves the send without one.
    if (loaded) {
      out.environment = std::move(*loaded);
    } else if (loaded.error().kind() != CommandErrorKind::not_found) {
      co_return std::unexpected(std::move(loaded.error()));
    }
  }
  auto globals_reading = environments::globals(app);
  auto globals = co_await std::move(globals_reading);
  if (!globals) co_return std::unexpected(std::move(globals.error()));
  out.globals = std::move(*globals);
  co_return out;
}

void fill_scope(api_script::context::Scopes& scopes, api_script::context::Scope scope,
                const api_core::model::environment::Environment& environment) {
  auto& store = scopes.store_mut(scope);
  for (const auto& v : environment.variables) {
    if (v.enabled) store.set(v.name, v.value);
  }
}

}  // namespace

}  // namespace api_app::commands::send

namespace api_app::commands::bodies {

Body send_request(const App& app, send::SendArgs args) {
  using namespace send;
  auto holding = app.store.hold_workspace();
  auto hold = co_await std::move(holding);
  if (args.collection_id.has_value() != args.request_id.has_value()) {
    co_return std::unexpected(CommandError(CommandErrorKind::invalid,
                                           "Give both a collection and a request, or neither."));
  }
  if (args.collection_id) {
    // Sends of stored requests locate them in their collection; that step is not part of this
    // build yet.
    co_return std::unexpected(CommandError(
        CommandErrorKind::invalid, "Sending a stored request is not available in this build."));
  }

  auto choosing = active_environment(app);
  auto chosen = co_await std::move(choosing);
  if (!chosen) co_return std::unexpected(std::move(chosen.error()));

  api_engine::assemble::Assembled assembled;
  fill_scope(assembled.scopes, api_script::context::Scope::globals, chosen->globals);
  if (chosen->environment) {
    fill_scope(assembled.scopes, api_script::context::Scope::environment, *chosen->environment);
  }
  assembled.request = args.request;
  assembled.protocol = args.protocol;
  if (args.assertions) assembled.assertions = *args.assertions;
  assembled.started_at = api_core::time::OffsetDateTime::now_utc();
  const http::message::Request assembled_request = assembled.request;

  const api_core::time::OffsetDateTime at = api_core::time::OffsetDateTime::now_utc();
  const auto started = std::chrono::steady_clock::now();
  const api_core::vars::store::SecretSource& source = *app.secrets;
  // The renewal's token request belongs to this send's timeline, so both run in one recorder.
  auto recorder = std::make_shared<api_engine::timeline::Recorder>();
  co_await api_runtime::scoped(api_engine::timeline::CURRENT.bind(recorder),
                               oauth::refresh_stored_token(app, args.auth));
  auto running = api_runtime::scoped(api_engine::timeline::CURRENT.bind(recorder),
                                     app.pipeline->run(std::move(assembled), source, false));
  auto ran = co_await std::move(running);
  const std::uint64_t duration_ms = whole_ms(std::chrono::steady_clock::now() - started);

  std::string outcome;
  std::optional<std::string> error_text;
  nlohmann::json response = nullptr;
  nlohmann::json tests = nlohmann::json::array();
  nlohmann::json console = nlohmann::json::array();
  nlohmann::json request;
  std::optional<nlohmann::json> protocol;
  store::history::NewEntry entry;
  entry.id = api_core::uuid::Uuid::new_v4();
  entry.at = at;
  entry.duration_ms = duration_ms;
  if (chosen->environment) entry.environment_name = chosen->environment->name;

  if (!ran) {
    outcome = nothing_sent(ran.error()) ? "not_sent" : "transport";
    error_text = engine_message(ran.error());
    http::message::Request shown = assembled_request;
    request = request_view(shown);
    entry.exchange.request = std::move(shown);
  } else {
    api_engine::pipeline::Outcome& done = *ran;
    if (done.script_error) error_text = fmt::format("A script failed: {}.", *done.script_error);
    for (const auto& r : done.results) tests.push_back(test_view(r));
    for (const auto& line : done.console) console.push_back(line);
    protocol = done.protocol_value;
    request = request_view(done.request);
    if (done.response) {
      outcome = "response";
      const std::vector<std::uint8_t> shown = shown_body(done.response->body);
      response = response_view(*done.response, shown, duration_ms);
      http::message::Response copy = *done.response;
      copy.body = http::body::Bytes{shown};
      entry.exchange.response = std::move(copy);
    } else {
      outcome = "not_sent";
      request["url"] = scrub_secrets(request["url"].get<std::string>(), done.secrets);
    }
    entry.exchange.request = std::move(done.request);
  }
  entry.error = error_text;
  const std::string history_id = entry.id.to_string();

  storage::HistoryWrite write{std::move(entry)};
  auto writing = storage::write_history(app, std::move(write));
  auto written = co_await std::move(writing);
  if (!written) co_return std::unexpected(std::move(written.error()));

  nlohmann::json result{{"request", std::move(request)},
                        {"response", std::move(response)},
                        {"outcome", outcome},
                        {"tests", std::move(tests)},
                        {"console", std::move(console)},
                        {"error", error_text ? nlohmann::json(*error_text) : nlohmann::json()},
                        {"history_id", history_id},
                        {"timeline", nullptr}};
  if (protocol) result["protocol"] = std::move(*protocol);
  (void)hold;
  co_return result;
}

}  // namespace api_app::commands::bodies
