#include "api_host/devhost.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <variant>
#include <vector>
#include <fstream>
#include <sstream>
#include <utility>

#include <fmt/core.h>
#include <sodium.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/error.hpp"
#include "api_app/update/event.hpp"
#include "api_core/text.hpp"
#include "api_core/url.hpp"
#include "api_host/arguments.hpp"
#include "api_host/call.hpp"
#include "api_host/page.hpp"
#include "api_runtime/notify.hpp"
#include "api_runtime/runtime.hpp"

namespace api_host::devhost {
namespace {

namespace fs = std::filesystem;
using api_app::error::CommandError;
using api_app::error::CommandErrorKind;

// The page reads a required update as a plain refusal.
unsigned status_of(CommandErrorKind kind) {
  return api_host::call::status_of(kind, 400);
}

Response json_answer(unsigned status, std::string body) {
  Response r;
  r.status = status;
  r.headers.push_back({"Content-Type", "application/json"});
  r.body = std::move(body);
  return r;
}

Response failed(const CommandError& error) {
  return json_answer(status_of(error.kind()), error.wire());
}

Response failed(unsigned status, CommandErrorKind kind, std::string message) {
  Response r = failed(CommandError(kind, std::move(message)));
  r.status = status;
  return r;
}

Response text_answer(unsigned status, std::string text) {
  Response r;
  r.status = status;
  r.headers.push_back({"Content-Type", "text/plain; charset=utf-8"});
  r.body = std::move(text);
  return r;
}

std::string own_authority(const Config& config) {
  return fmt::format("127.0.0.1:{}", config.port);
}

bool own_host(std::string_view host, const Config& config) {
  const std::string port = fmt::format(":{}", config.port);
  if (!host.ends_with(port)) return false;
  const std::string_view name = host.substr(0, host.size() - port.size());
  // "localhost" names the same loopback address and cannot be rebound to another one.
  return name == "127.0.0.1" || api_core::text::equals_ignoring_ascii_case(name, "localhost");
}

bool allowed_origin(std::string_view origin, const Config& config) {
  for (const std::uint16_t port : {config.port, vite_port}) {
    if (origin == fmt::format("http://127.0.0.1:{}", port) ||
        origin == fmt::format("http://localhost:{}", port)) {
      return true;
    }
  }
  return false;
}

bool json_media_type(std::string_view content_type) {
  const std::size_t semicolon = content_type.find(';');
  const std::string_view type = api_core::text::trim_white_space(content_type.substr(0, semicolon));
  return api_core::text::equals_ignoring_ascii_case(type, "application/json");
}

std::string_view path_of(std::string_view target) {
  return target.substr(0, std::min(target.find('?'), target.find('#')));
}

std::size_t count_of(const std::vector<Header>& headers, std::string_view name) {
  return static_cast<std::size_t>(std::ranges::count_if(headers, [&](const Header& h) {
    return api_core::text::equals_ignoring_ascii_case(h.name, name);
  }));
}

// Compared in constant time, so how long a refusal takes tells nothing about the secret.
bool same_secret(std::string_view given, const std::string& secret) {
  return !secret.empty() && given.size() == secret.size() &&
         sodium_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

// The secret the event stream was opened with in its query, none when it names none.
std::optional<std::string_view> query_secret(std::string_view target) {
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(question + 1);
  query = query.substr(0, query.find('#'));
  const std::string prefix = fmt::format("{}=", secret_query);
  for (;;) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (pair.starts_with(prefix)) return pair.substr(prefix.size());
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

// Exactly one secret header holding the door's secret; the event stream may carry it in its
// query instead.
bool carries_secret(const Request& head, const Config& config, bool events) {
  const std::optional<std::string_view> given = header(head.headers, secret_header);
  if (given)
    return count_of(head.headers, secret_header) == 1 && same_secret(*given, config.secret);
  if (!events) return false;
  const std::optional<std::string_view> queried = query_secret(head.target);
  return queried && same_secret(*queried, config.secret);
}

Response secret_refused() {
  return failed(403, CommandErrorKind::denied,
                "This request does not carry the secret this host gave its page, so it is "
                "refused.");
}

api_runtime::Future<Response> call_command(std::shared_ptr<const api_app::App> app,
                                           std::string name, const Request& request) {
  if (request.body.size() > body_limit) {
    co_return failed(
        413, CommandErrorKind::invalid,
        fmt::format("The arguments are over {} bytes, more than any command takes.", body_limit));
  }
  nlohmann::json args = read_arguments(request.body);
  if (args.is_discarded()) {
    co_return failed(400, CommandErrorKind::invalid,
                     fmt::format("The arguments for {} are not JSON.", name));
  }
  auto work = api_host::call::run(std::move(app), std::move(name), std::move(args));
  api_host::call::Answer answer = co_await std::move(work);
  if (!answer) co_return failed(answer.error().error);
  co_return json_answer(200, std::move(*answer));
}

bool inside(const fs::path& root, const fs::path& path) {
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end();
}

// The real file `relative` names under `root`, none when it is missing, not a regular file, or
// leads out of the folder through a link.
std::optional<fs::path> confined(const fs::path& root, std::string_view relative) {
  std::error_code ec;
  const fs::path found = fs::canonical(root / fs::path(relative), ec);
  if (ec || !inside(root, found) || !fs::is_regular_file(found, ec)) return std::nullopt;
  return found;
}

bool has_extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view last = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
  return last.find('.') != std::string_view::npos;
}

Response not_found(std::string_view path) {
  return text_answer(404, fmt::format("Not found: {}", path));
}

Response static_file(const Config& config, std::string_view raw_path) {
  const std::string decoded = api_core::url::percent_decode(raw_path);
  std::string path = decoded;
  while (!path.empty() && path.front() == '/') path.erase(path.begin());
  while (!path.empty() && path.back() == '/') path.pop_back();
  // Nothing outside the folder is ever named: no parent steps, no NUL, no backslash tricks.
  std::istringstream segments(path);
  for (std::string segment; std::getline(segments, segment, '/');) {
    if (segment == "..") return not_found(decoded);
  }
  if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) {
    return not_found(decoded);
  }

  std::error_code ec;
  const fs::path root = fs::canonical(config.ui_dir, ec);
  if (ec) {
    return text_answer(
        404, fmt::format("The front end is not built: {} is missing.", config.ui_dir.string()));
  }
  std::optional<fs::path> file;
  if (path.empty()) path = "index.html";
  for (const std::string& candidate : {path, path + ".html", path + "/index.html"}) {
    file = confined(root, candidate);
    if (file) break;
  }
  // The page's own routes survive a reload; a missing asset stays missing.
  if (!file && !has_extension(path)) file = confined(root, "index.html");
  if (!file) return not_found(decoded);

  std::ifstream in(*file, std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    return text_answer(500, fmt::format("{} could not be read.", file->string()));
  }
  Response r;
  const std::string name = file->filename().string();
  r.headers.push_back({"Content-Type", page::mime_type(name, body)});
  if (name.ends_with(".html")) {
    // The page runs under the shell's policy here too, so what it breaks there shows here first.
    const std::string nonce = page::fresh_nonce();
    page::place_nonce(body, nonce);
    r.headers.push_back({"Content-Security-Policy", page::content_security_policy(nonce)});
  }
  r.body = std::move(body);
  return r;
}

Response route_refused(std::string_view method, std::string_view allow) {
  Response r = failed(405, CommandErrorKind::invalid,
                      fmt::format("{} is not answered here; use {}.", method, allow));
  r.headers.push_back({"Allow", std::string(allow)});
  return r;
}

api_runtime::Future<Response> route(std::shared_ptr<const api_app::App> app, const Config& config,
                                    const Request& request) {
  if (std::optional<Response> refused = refusal(config, request)) co_return std::move(*refused);
  const std::string_view path = path_of(request.target);
  if (path.starts_with("/call/")) {
    if (request.method == "OPTIONS") {
      Response r;
      r.status = 204;
      r.headers.push_back({"Access-Control-Allow-Methods", "POST"});
      r.headers.push_back(
          {"Access-Control-Allow-Headers", fmt::format("content-type, {}", secret_header)});
      r.headers.push_back({"Access-Control-Max-Age", "600"});
      co_return r;
    }
    auto calling = call_command(std::move(app), std::string(path.substr(6)), request);
    co_return co_await std::move(calling);
  }
  if (path == "/events") {
    Response r;
    r.event_stream = true;
    r.headers.push_back({"Content-Type", "text/event-stream"});
    co_return r;
  }
  co_return static_file(config, path);
}

// The shell's event names ("run-event") with the host's event types ("run"): the host passes each
// payload on to its hub under the type the page listens for.
class TypedEmitter final : public events::Emitter {
 public:
  explicit TypedEmitter(std::shared_ptr<const events::Emitter> hub) : hub_(std::move(hub)) {}
  void emit(std::string_view name, std::string payload) const override {
    constexpr std::string_view suffix = "-event";
    if (name.ends_with(suffix)) name.remove_suffix(suffix.size());
    hub_->emit(name, std::move(payload));
  }

 private:
  std::shared_ptr<const events::Emitter> hub_;
};

// Every App stream with the event type the page listens to on the host's stream, in the order
// the shell starts its forwarders.
constexpr std::array<std::string_view, 7> kStreams{
    "session", "run", "flow", "mock", "perf", "update", "sync",
};

}  // namespace

std::string fresh_secret() {
  [[maybe_unused]] static const int sodium_ready = sodium_init();
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::string hex(bytes.size() * 2, '\0');
  sodium_bin2hex(hex.data(), hex.size() + 1, bytes.data(), bytes.size());
  return hex;
}

std::optional<Response> refusal(const Config& config, const Request& head) {
  // A second Host or Origin line makes the request mean two things; which one a check reads
  // must never be a question (RFC 9112, section 3.2).
  for (const std::string_view name : {"Host", "Origin"}) {
    if (count_of(head.headers, name) > 1) {
      return failed(400, CommandErrorKind::invalid,
                    fmt::format("The request has more than one {} line.", name));
    }
  }
  const std::optional<std::string_view> host = header(head.headers, "host");
  if (!host || !own_host(*host, config)) {
    return failed(403, CommandErrorKind::denied,
                  fmt::format("This host answers only as {}, not as {}.", own_authority(config),
                              host ? *host : std::string_view("a request without a Host")));
  }
  const std::optional<std::string_view> origin = header(head.headers, "origin");
  if (origin && !allowed_origin(*origin, config)) {
    return failed(403, CommandErrorKind::denied,
                  fmt::format("Calls from {} are refused: only the page this host serves, or "
                              "the development server on port {}, may call it.",
                              *origin, vite_port));
  }

  const std::string_view path = path_of(head.target);
  const std::string_view method = head.method;
  if (path.starts_with("/call/")) {
    // A preflight carries no secret and runs nothing; it only tells the page what it may send.
    if (method == "OPTIONS") return std::nullopt;
    if (method != "POST") return route_refused(method, "POST");
    const std::optional<std::string_view> type = header(head.headers, "content-type");
    if (!type || !json_media_type(*type)) {
      return failed(415, CommandErrorKind::invalid,
                    "A call's arguments must be sent as JSON, with the content type "
                    "application/json.");
    }
    if (!carries_secret(head, config, false)) return secret_refused();
    return std::nullopt;
  }
  if (method != "GET" && method != "HEAD") return route_refused(method, "GET");
  if (path == "/events" && !carries_secret(head, config, true)) return secret_refused();
  return std::nullopt;
}

std::optional<std::string_view> header(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (api_core::text::equals_ignoring_ascii_case(h.name, name)) return h.value;
  }
  return std::nullopt;
}

api_runtime::Future<Response> handle(std::shared_ptr<const api_app::App> app, const Config& config,
                                     Request request) {
  auto routing = route(std::move(app), config, request);
  Response r = co_await std::move(routing);
  const std::optional<std::string_view> origin = header(request.headers, "origin");
  if (origin && allowed_origin(*origin, config)) {
    r.headers.push_back({"Access-Control-Allow-Origin", std::string(*origin)});
    r.headers.push_back({"Vary", "Origin"});
  }
  r.headers.push_back({"Cache-Control", "no-store"});
  r.headers.push_back({"X-Content-Type-Options", "nosniff"});
  co_return r;
}

void EventBatch::add(const Event& event) {
  text_ += "event: ";
  text_ += event.type;
  text_ += "\ndata: ";
  const std::size_t start = text_.size();
  text_ += event.data;
  std::replace_if(text_.begin() + static_cast<std::ptrdiff_t>(start), text_.end(),
                  [](char c) { return c == '\n' || c == '\r'; }, ' ');
  text_ += "\n\n";
}

std::string EventBatch::take() { return std::exchange(text_, {}); }

std::string event_text(const Event& event) {
  EventBatch batch;
  batch.add(event);
  return batch.take();
}

namespace {

// Events lost to a full backlog, by type, in the order their first loss came.
using Missed = std::vector<std::pair<std::string, std::uint64_t>>;

void count_missed(Missed& missed, std::string_view type, std::uint64_t count) {
  for (auto& [name, n] : missed) {
    if (name == type) {
      n += count;
      return;
    }
  }
  missed.emplace_back(type, count);
}

// The counts of a gap event's data, as `gap_text` wrote them; nothing from any other text.
Missed missed_of(std::string_view data) {
  Missed out;
  const nlohmann::json parsed = nlohmann::json::parse(data, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("missed") || !parsed["missed"].is_object()) return out;
  for (const auto& [type, count] : parsed["missed"].items()) {
    if (count.is_number_unsigned()) out.emplace_back(type, count.get<std::uint64_t>());
  }
  return out;
}

Event gap_event(const Missed& missed) {
  nlohmann::ordered_json counts = nlohmann::ordered_json::object();
  for (const auto& [type, n] : missed) counts[type] = n;
  nlohmann::ordered_json data = nlohmann::ordered_json::object();
  data["missed"] = std::move(counts);
  return Event{std::string(kGapType), data.dump()};
}

}  // namespace

struct EventQueue::State {
  struct Gap {
    Missed missed;
  };
  using Item = std::variant<Event, Gap>;

  std::mutex mutex;
  std::deque<Item> waiting;  // under `mutex`
  std::size_t bytes = 0;     // of the events' data waiting, under `mutex`
  bool closed = false;       // under `mutex`
  // The reader found nothing and waits for the next event: only then does an event wake it, so
  // a burst costs the reader one wake-up, not one an event.
  bool idle = false;  // under `mutex`
  std::size_t backlog = 0;
  api_runtime::Notify wake;

  // Under `mutex`: the event kept, or counted in the gap at the end when the backlog is full. A
  // gap event that finds it full adds its own counts: it is what tells the reader of them.
  void keep(Event event) {
    if (bytes + event.data.size() <= backlog || waiting.empty()) {
      bytes += event.data.size();
      waiting.emplace_back(std::move(event));
      return;
    }
    Gap* gap = std::get_if<Gap>(&waiting.back());
    if (gap == nullptr) gap = &std::get<Gap>(waiting.emplace_back(Gap{}));
    if (event.type == kGapType) {
      for (const auto& [type, n] : missed_of(event.data)) count_missed(gap->missed, type, n);
    } else {
      count_missed(gap->missed, event.type, 1);
    }
  }
};

EventQueue::EventQueue(std::shared_ptr<State> state) : state_(std::move(state)) {}

EventQueue::~EventQueue() = default;

api_runtime::Future<void> EventQueue::ready() const {
  const std::shared_ptr<State> state = state_;
  {
    std::lock_guard lock(state->mutex);
    if (!state->waiting.empty() || state->closed) co_return;
    state->idle = true;
  }
  // A wake-up given before this wait starts is kept by the notification, so none is lost.
  auto woken = state->wake.notified();
  co_await std::move(woken);
}

bool EventQueue::take(EventBatch& batch, std::size_t limit) {
  std::lock_guard lock(state_->mutex);
  while (!state_->waiting.empty() && batch.size() < limit) {
    State::Item& item = state_->waiting.front();
    if (Event* event = std::get_if<Event>(&item)) {
      state_->bytes -= event->data.size();
      batch.add(*event);
    } else {
      batch.add(gap_event(std::get<State::Gap>(item).missed));
    }
    state_->waiting.pop_front();
  }
  return !(state_->closed && state_->waiting.empty());
}

struct Hub::State {
  std::mutex mutex;
  std::vector<std::weak_ptr<EventQueue::State>> queues;  // under `mutex`
  bool closed = false;                                   // under `mutex`
  std::size_t backlog = 0;
};

Hub::Hub(std::size_t backlog) : state_(std::make_shared<State>()) { state_->backlog = backlog; }

Hub::~Hub() = default;

void Hub::emit(std::string_view name, std::string payload) const {
  std::vector<std::shared_ptr<EventQueue::State>> woken;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return;
    // Streams that ended leave the list as events come.
    std::erase_if(state_->queues, [](const auto& q) { return q.expired(); });
    for (std::size_t i = 0; i < state_->queues.size(); ++i) {
      std::shared_ptr<EventQueue::State> queue = state_->queues[i].lock();
      if (!queue) continue;
      const bool last = i + 1 == state_->queues.size();
      std::lock_guard held(queue->mutex);
      queue->keep(Event{std::string(name), last ? std::move(payload) : payload});
      if (std::exchange(queue->idle, false)) woken.push_back(std::move(queue));
    }
  }
  for (const auto& queue : woken) queue->wake.notify_one();
}

std::unique_ptr<EventQueue> Hub::subscribe() const {
  auto queue = std::make_shared<EventQueue::State>();
  queue->backlog = state_->backlog;
  std::lock_guard lock(state_->mutex);
  queue->closed = state_->closed;
  state_->queues.push_back(queue);
  return std::make_unique<EventQueue>(std::move(queue));
}

void Hub::close() const {
  std::vector<std::shared_ptr<EventQueue::State>> queues;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    for (const auto& weak : state_->queues)
      if (auto queue = weak.lock()) queues.push_back(std::move(queue));
    state_->queues.clear();
  }
  for (const auto& queue : queues) {
    {
      std::lock_guard held(queue->mutex);
      queue->closed = true;
    }
    queue->wake.notify_one();
  }
}

std::vector<std::string_view> stream_types() {
  return {kStreams.begin(), kStreams.end()};
}

void forward_streams(const api_app::App& app, api_runtime::Runtime& runtime,
                     std::shared_ptr<const Hub> hub) {
  // The forwarders run on by themselves until the App's streams close.
  (void)events::forward_app_events(app, std::make_shared<const TypedEmitter>(std::move(hub)),
                                   runtime);
  (void)events::follow_at_start(app, runtime);
}

}  // namespace api_host::devhost
