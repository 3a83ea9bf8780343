// The send command: one request through the pipeline, recorded in the history, answered as the
// send result view. `send_request` reads as its steps, each a function below with its contract.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <variant>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/certificates_loaded.hpp"
#include "api_app/commands/body.hpp"
#include "api_app/commands/collections.hpp"
#include "api_app/commands/environments.hpp"
#include "api_app/commands/oauth.hpp"
#include "api_app/commands/send.hpp"
#include "api_app/commands/settings.hpp"
#include "api_app/crypto/shared.hpp"
#include "api_app/history_write.hpp"
#include "api_app/idle.hpp"
#include "api_app/jar.hpp"
#include "api_app/secrets.hpp"
#include "api_app/secrets/providers.hpp"
#include "api_app/storage.hpp"
#include "api_app/store/certificates.hpp"
#include "api_app/store/cookies.hpp"
#include "api_core/base64.hpp"
#include "api_core/json/document.hpp"
#include "api_core/model/tree.hpp"
#include "api_core/protocol/request.hpp"
#include "api_core/redact.hpp"
#include "api_core/text.hpp"
#include "api_core/vars/store.hpp"
#include "api_engine/assemble.hpp"
#include "api_engine/pipeline.hpp"
#include "api_engine/timeline.hpp"
#include "api_engine/transport/certificates.hpp"
#include "api_engine/transport/tcp/kept.hpp"
#include "api_format/credentials.hpp"
#include "api_protocols/dispatch.hpp"
#include "api_runtime/memory.hpp"
#include "api_runtime/runtime.hpp"
#include "api_runtime/task_local.hpp"
#include "../bodies.hpp"
#include "steps.hpp"
#include "tree_text.hpp"
#include "views.hpp"

namespace api_app::commands::send {

struct CancelHandle {
  // Flags the send and reaches its exchange alone, so that a cancelled send still records and
  // answers.
  api_runtime::Canceller stop;
};

std::expected<Registration, error::CommandError> InFlight::enter(api_core::uuid::Uuid id) {
  auto handle = std::make_shared<CancelHandle>();
  {
    const std::lock_guard hold(lock_);
    if (!sends_.emplace(id, handle).second) {
      return std::unexpected(error::CommandError(error::CommandErrorKind::invalid,
                                                 "A send with this id is already running."));
    }
  }
  return Registration(shared_from_this(), id, std::move(handle));
}

bool InFlight::cancel(api_core::uuid::Uuid id) {
  std::shared_ptr<CancelHandle> handle;
  {
    const std::lock_guard hold(lock_);
    auto found = sends_.find(id);
    if (found == sends_.end()) return false;
    handle = found->second;
  }
  // The canceller has a lock of its own; it is taken only after the map's is let go.
  handle->stop.cancel();
  return true;
}

bool InFlight::running(api_core::uuid::Uuid id) const {
  const std::lock_guard hold(lock_);
  return sends_.contains(id);
}

void InFlight::leave(api_core::uuid::Uuid id) {
  const std::lock_guard hold(lock_);
  sends_.erase(id);
}

Registration::Registration(Registration&& other) noexcept
    : map_(std::move(other.map_)), id_(other.id_), handle_(std::move(other.handle_)) {}

Registration& Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    release();
    map_ = std::move(other.map_);
    id_ = other.id_;
    handle_ = std::move(other.handle_);
  }
  return *this;
}

Registration::~Registration() { release(); }

bool Registration::cancelled() const { return handle_ && handle_->stop.cancelled(); }

void Registration::release() {
  if (auto map = std::move(map_)) map->leave(id_);
}

namespace {

using error::CommandError;
using error::CommandErrorKind;
namespace http = api_core::http;

std::string lossy(const std::vector<std::uint8_t>& bytes, std::size_t limit) {
  const std::size_t n = std::min(bytes.size(), limit);
  return api_core::text::decode_lossy(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), n));
}

// A view written as a value tree cannot fail: its members hold no value the form refuses.
template <class View>
nlohmann::json view_value(const View& view) {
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

std::uint64_t response_body_size(const http::body::Body& body) {
  if (const auto* bytes = std::get_if<http::body::Bytes>(&body)) return bytes->bytes.size();
  if (const auto* spool = std::get_if<http::body::Spool>(&body)) return spool->len;
  return 0;
}

}  // namespace

nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

std::expected<std::vector<std::uint8_t>, std::string> read_prefix(const std::filesystem::path& path,
                                                                  std::size_t limit) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::unexpected(std::string(std::strerror(errno)));
  std::vector<std::uint8_t> out(limit);
  out.resize(std::fread(out.data(), 1, out.size(), f));
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return std::unexpected(std::string("the file could not be read"));
  return out;
}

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

http::message::Request scrub_request(http::message::Request request,
                                     const std::vector<std::string>& secrets) {
  if (secrets.empty()) return request;
  // A secret stands in a request as typed, or percent-encoded where a URL or a form carries it.
  const api_core::redact::Scrubber scrub_text(secrets, "[secret]",
                                              api_core::redact::Form::plain |
                                                  api_core::redact::Form::percent);
  request.url = scrub_text(request.url);
  http::headers::Headers headers;
  for (const auto& h : request.headers.entries()) {
    auto value = http::headers::HeaderValue::try_from(scrub_text(h.value.to_text()));
    headers.append(h.name, value ? std::move(*value) : h.value);
  }
  request.headers = std::move(headers);
  // The bytes themselves, not their lossy text: a binary upload keeps every byte but a secret's.
  if (auto* bytes = std::get_if<http::body::Bytes>(&request.body)) {
    const std::string text = scrub_text(api_core::text::as_chars(bytes->bytes));
    bytes->bytes.assign(text.begin(), text.end());
  }
  return request;
}

std::string engine_message(const api_core::error::Error& e) {
  return e.nothing_sent() ? fmt::format("Nothing was sent: {}.", e.message())
                          : fmt::format("The request failed: {}.", e.message());
}

RequestView request_view_without_body(const http::message::Request& request) {
  return RequestView{std::string(request.method.as_str()), request.url,
                     header_views(request.headers), {}};
}

RequestView request_view(const http::message::Request& request) {
  RequestView view = request_view_without_body(request);
  if (const auto* bytes = std::get_if<http::body::Bytes>(&request.body)) {
    view.body = lossy(bytes->bytes, kShownTextBytes);
  } else if (const auto* spool = std::get_if<http::body::Spool>(&request.body)) {
    view.body = lossy(spool->preview, kShownTextBytes);
  }
  return view;
}

nlohmann::json timing_view(const http::message::Timing& timing) {
  auto value = api_core::json::to_value(http::message::TimingView{timing});
  return value ? std::move(*value) : nlohmann::json(nullptr);
}

ShownForm shown_form(std::string_view raw) {
  if (api_core::text::is_valid_utf8(raw)) return ShownForm{};
  // A cut at the end of the shown bytes is not a fault of the body: only a sequence that is
  // broken before the last few bytes asks for the base64 form.
  std::size_t tail = raw.size();
  while (tail > 0 && raw.size() - tail < 3 &&
         (static_cast<unsigned char>(raw[tail - 1]) & 0xC0) == 0x80)
    --tail;
  const bool cut_lead = tail > 0 && static_cast<unsigned char>(raw[tail - 1]) >= 0xC2 &&
                        static_cast<unsigned char>(raw[tail - 1]) <= 0xF4;
  const bool clean_head = cut_lead && api_core::text::is_valid_utf8(raw.substr(0, tail - 1));
  return ShownForm{false, !clean_head};
}

ResponseView response_view_without_body_text(const http::message::Response& response,
                                             std::size_t shown_size, std::uint64_t duration_ms,
                                             std::uint32_t attempts, bool timeline) {
  static constexpr const char* kProtocols[] = {"HTTP/1.1", "HTTP/2", "HTTP/3", "WebSocket",
                                               "gRPC",     "gRPC-Web", "MQTT", "TCP",
                                               "UDP",      "SOAP"};
  const auto code = static_cast<std::size_t>(response.protocol);
  const std::uint64_t size = response_body_size(response.body);
  ResponseView view;
  view.body.size = size;
  view.body.truncated = shown_size < size;
  view.body.stored = std::holds_alternative<http::body::Spool>(response.body);
  view.status = response.status;
  view.status_text = response.status_text;
  view.http_version = code < std::size(kProtocols) ? kProtocols[code] : "HTTP/1.1";
  view.headers = header_views(response.headers);
  view.duration_ms = duration_ms;
  if (timeline) {
    view.timing = response.timing;
  } else {
    const http::message::Timing& t = response.timing;
    view.timing = http::message::Timing{.dns = t.dns,
                                        .connect = t.connect,
                                        .tls = t.tls,
                                        .request_sent = t.request_sent,
                                        .first_byte = t.first_byte,
                                        .transfer = t.transfer,
                                        .total = t.total,
                                        .marks = t.marks,
                                        .timeline = std::nullopt};
  }
  view.hops = response.redirect_chain;
  view.tls = response.tls;
  view.attempts = attempts;
  view.wire = response.wire;
  return view;
}

ResponseView response_view(const http::message::Response& response,
                           const std::vector<std::uint8_t>& shown, std::uint64_t duration_ms,
                           std::uint32_t attempts) {
  ResponseView view = response_view_without_body_text(response, shown.size(), duration_ms, attempts);
  const std::string_view raw = api_core::text::as_chars(shown);
  // Text that is UTF-8 already is its own lossy form, so it is checked once and copied.
  const ShownForm form = shown_form(raw);
  view.body.text = form.valid ? std::string(raw) : api_core::text::decode_lossy(raw);
  if (form.base64) view.body.base64 = api_core::base64::encode(raw);
  return view;
}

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

nlohmann::json to_json(const RequestView& view) { return view_value(view); }
nlohmann::json to_json(const ResponseView& view) { return view_value(view); }
nlohmann::json to_json(const TestView& view) { return view_value(view); }

namespace {

// The answer text is written straight from the views, with no value tree in between: a 1 MiB
// binary body is 1.4 MB of base64 and a few MB of lossy text, which a tree would copy and its
// serializer check byte by byte once more. The members of every object come out sorted by
// name, as a value tree writes them, so the text is what the tree's writer made before; the
// parts with record forms of their own (timing with its timeline, TLS, hops) are written through
// a writer that sorts each object's members in place (TreeText), and only the protocol's value,
// a tree already, is dumped.
class AnswerText {
 public:
  explicit AnswerText(std::string& out) : out_(out) {}

  void open() {
    out_.push_back('{');
    first_ = true;
  }
  void close() {
    out_.push_back('}');
    first_ = false;
  }
  // A member name; every name here is plain ASCII, so it needs no escaping. Laid out first and
  // appended once: an answer has dozens of members, and each append is a call of its own.
  void key(std::string_view name) {
    char buf[48];
    if (name.size() > sizeof buf - 4) {
      if (!first_) out_.push_back(',');
      out_.push_back('"');
      out_ += name;
      out_ += "\":";
    } else {
      char* at = buf;
      if (!first_) *at++ = ',';
      *at++ = '"';
      std::memcpy(at, name.data(), name.size());
      at += name.size();
      *at++ = '"';
      *at++ = ':';
      out_.append(buf, static_cast<std::size_t>(at - buf));
    }
    first_ = true;
  }
  void text(std::string_view s) {
    api_core::json::append_escaped_string(out_, s);
    first_ = false;
  }
  // Text that is UTF-8 already (a body view's text, made so by `response_view`).
  void valid_text(std::string_view s) {
    api_core::json::append_escaped_valid(out_, s);
    first_ = false;
  }
  // The lossy text of bytes known not to be UTF-8, made and escaped in one pass.
  void lossy_text(std::string_view s) {
    api_core::json::append_escaped_lossy(out_, s);
    first_ = false;
  }
  // Text with nothing to escape (base64), quoted as it is.
  void plain_text(std::string_view s) {
    out_.push_back('"');
    out_ += s;
    out_.push_back('"');
    first_ = false;
  }
  // The base64 of bytes, written in place.
  void base64(std::string_view bytes) {
    out_.push_back('"');
    api_core::base64::append_encoded(out_, bytes);
    out_.push_back('"');
    first_ = false;
  }
  void text_or_null(const std::optional<std::string>& s) {
    if (s) {
      text(*s);
    } else {
      raw("null");
    }
  }
  void number(std::uint64_t v) {
    char buf[20];
    const char* end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    raw(std::string_view(buf, static_cast<std::size_t>(end - buf)));
  }
  void boolean(bool b) { raw(b ? "true" : "false"); }
  void tree(const nlohmann::json& v) { raw(v.dump()); }
  // A value's text as its tree would dump it.
  void tree_text(std::string_view text) { raw(text); }
  // A part written by `write` as its value tree would dump it, a value its form refuses as the
  // null the form writes in its place; true when the form refused none.
  template <class Write>
  bool part(Write write) {
    TreeText w(out_);
    write(static_cast<api_core::json::Writer&>(w));
    first_ = false;
    return !w.failed();
  }
  // A record whose form refuses a value is null as a whole, as a tree that could not be made is.
  template <class Form>
  void form(const Form& f) {
    const std::size_t start = out_.size();
    if (!part([&](api_core::json::Writer& w) { api_core::json::Default::write(w, f); })) {
      out_.resize(start);
      raw("null");
    }
  }
  void begin_array() {
    out_.push_back('[');
    first_ = true;
  }
  void end_array() {
    out_.push_back(']');
    first_ = false;
  }
  // Before each element after the first.
  void element() {
    if (!first_) out_.push_back(',');
  }

 private:
  void raw(std::string_view s) {
    out_ += s;
    first_ = false;
  }
  std::string& out_;
  bool first_ = true;
};

void put_headers(AnswerText& a, const std::vector<HeaderView>& headers) {
  a.begin_array();
  for (const HeaderView& h : headers) {
    a.element();
    a.open();
    a.key("name");
    a.text(h.name);
    a.key("value");
    a.text(h.value);
    a.close();
  }
  a.end_array();
}

void put_request(AnswerText& a, const RequestView& v) {
  a.open();
  a.key("body");
  a.text(v.body);
  a.key("headers");
  put_headers(a, v.headers);
  a.key("method");
  a.text(v.method);
  a.key("url");
  a.text(v.url);
  a.close();
}

void put_response(AnswerText& a, const ResponseView& v,
                  const std::optional<std::vector<std::uint8_t>>& shown, bool timeline = true) {
  a.open();
  a.key("attempts");
  a.number(v.attempts);
  a.key("body");
  a.open();
  const std::string_view raw = shown ? api_core::text::as_chars(*shown) : std::string_view();
  const ShownForm form = shown ? shown_form(raw) : ShownForm{};
  if (form.base64) {
    a.key("base64");
    a.base64(raw);
  } else if (v.body.base64) {
    a.key("base64");
    a.plain_text(*v.body.base64);
  }
  a.key("size");
  a.number(v.body.size);
  a.key("stored");
  a.boolean(v.body.stored);
  a.key("text");
  if (!shown) {
    a.valid_text(v.body.text);
  } else if (form.valid) {
    a.valid_text(raw);
  } else {
    a.lossy_text(raw);
  }
  a.key("truncated");
  a.boolean(v.body.truncated);
  a.close();
  a.key("duration_ms");
  a.number(v.duration_ms);
  a.key("headers");
  put_headers(a, v.headers);
  a.key("hops");
  a.begin_array();
  for (const auto& hop : v.hops) {
    a.element();
    a.part([&](api_core::json::Writer& w) { write_hop(w, hop); });
  }
  a.end_array();
  a.key("http_version");
  a.text(v.http_version);
  a.key("status");
  a.number(v.status);
  a.key("status_text");
  a.text(v.status_text);
  a.key("timing");
  a.form(http::message::TimingView{v.timing, timeline});
  a.key("tls");
  if (v.tls) {
    a.part([&](api_core::json::Writer& w) { http::message::write_form(w, *v.tls); });
  } else {
    a.text_or_null(std::nullopt);
  }
  a.key("wire");
  if (v.wire) {
    a.open();
    a.key("request");
    a.text_or_null(v.wire->request_bytes);
    a.key("response");
    a.text_or_null(v.wire->response_bytes);
    a.close();
  } else {
    a.text_or_null(std::nullopt);
  }
  a.close();
}

void put_tests(AnswerText& a, const std::vector<TestView>& tests) {
  a.begin_array();
  for (const TestView& test : tests) {
    a.element();
    a.open();
    a.key("message");
    a.text_or_null(test.message);
    a.key("name");
    a.text(test.name);
    a.key("passed");
    a.boolean(test.passed);
    a.close();
  }
  a.end_array();
}

}  // namespace

void append_view_text(std::string& out, const RequestView& view) {
  AnswerText a(out);
  put_request(a, view);
}

void append_view_text(std::string& out, const ResponseView& view, bool timeline) {
  AnswerText a(out);
  put_response(a, view, std::nullopt, timeline);
}

void append_view_text(std::string& out, const std::vector<TestView>& tests) {
  AnswerText a(out);
  put_tests(a, tests);
}

std::string write_answer_text(const Answer& answer) {
  const std::size_t body = answer.response ? answer.response->body.text.size() +
                                                 answer.response->body.base64.value_or("").size()
                                           : 0;
  const std::size_t shown = answer.shown_body ? answer.shown_body->size() : 0;
  // A binary body's lossy text grows by a third again in its escapes (a control byte in six
  // characters), and shown bytes take about four times their size in lossy text and base64;
  // room for that spares a copy of the whole answer. Room never touched costs no memory.
  const std::size_t protocol = answer.protocol_text ? answer.protocol_text->size() : 0;
  const std::size_t room = body + body / 2 + 4 * shown + protocol + 65536;
  // A large answer is written into the room the last large one left.
  std::string out = api_runtime::take_kept_text(room);
  out.reserve(room);
  AnswerText a(out);
  a.open();
  a.key("console");
  a.begin_array();
  for (const std::string& line : answer.console) {
    a.element();
    a.text(line);
  }
  a.end_array();
  a.key("error");
  a.text_or_null(answer.error);
  a.key("history_id");
  a.text(answer.history_id.to_string());
  a.key("outcome");
  a.text(store::history::outcome_name(answer.outcome));
  if (answer.protocol) {
    a.key("protocol");
    a.tree(*answer.protocol);
  } else if (answer.protocol_text) {
    a.key("protocol");
    a.tree_text(*answer.protocol_text);
  }
  a.key("request");
  put_request(a, answer.request);
  a.key("response");
  if (answer.response) {
    put_response(a, *answer.response, answer.shown_body);
  } else {
    a.text_or_null(std::nullopt);
  }
  a.key("tests");
  put_tests(a, answer.tests);
  a.key("timeline");
  if (answer.timeline) {
    a.form(*answer.timeline);
  } else {
    a.text_or_null(std::nullopt);
  }
  a.close();
  return out;
}

api_app::Answer write_answer(const Answer& answer) {
  return api_app::Answer::of_written(write_answer_text(answer));
}

namespace {

std::uint64_t whole_ms(std::chrono::steady_clock::duration d) {
  if (d.count() < 0) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return static_cast<std::uint64_t>(ms);
}

}  // namespace

environments::Outcome<ActiveEnvironment> active_environment(const App& app) {
  auto reading = settings::read_kept_active_environment(app);
  auto active = co_await std::move(reading);
  if (!active) co_return std::unexpected(std::move(active.error()));
  ActiveEnvironment out;
  if (*active && **active != environments::kGlobalsId) {
    auto loading = environments::load(app, **active);
    auto loaded = co_await std::move(loading);
    // An environment deleted since it was chosen leaves the send without one.
    if (loaded) {
      // A shared environment's values may still wait on the server for this device.
      auto fetching = crypto::shared::fetch_missing(app, *loaded);
      auto fetched = co_await std::move(fetching);
      if (!fetched) co_return std::unexpected(std::move(fetched.error()));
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

static api_core::model::tree::RequestNode* find_node(std::vector<api_core::model::tree::RequestNode>& requests,
                                             std::vector<api_core::model::tree::Folder>& folders,
                                             const api_core::uuid::Uuid& id) {
  for (auto& node : requests)
    if (node.id == id) return &node;
  for (auto& folder : folders) {
    if (auto* found = find_node(folder.requests, folder.folders, id)) return found;
  }
  return nullptr;
}

api_runtime::Future<std::expected<Located, CommandError>> locate_request(const App& app,
                                                                        const SendArgs& args) {
  if (args.collection_id.has_value() != args.request_id.has_value()) {
    co_return std::unexpected(CommandError(CommandErrorKind::invalid,
                                           "Give both a collection and a request, or neither."));
  }
  Located out;
  api_core::model::tree::RequestNode* node = nullptr;
  if (args.collection_id) {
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
    out.collection.id = api_core::uuid::Uuid::new_v4();
    out.collection.name = args.request.name;
    api_core::model::tree::RequestNode fresh;
    fresh.id = api_core::uuid::Uuid::new_v4();
    fresh.name = args.request.name;
    out.collection.requests.push_back(std::move(fresh));
    node = &out.collection.requests.back();
  }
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
    if (v.enabled) out.emplace_back(v.name, v.value);
  }
  return out;
}

api_runtime::Future<std::expected<secret_connections::Resolved, CommandError>>
resolve_references(const App& app, const ActiveEnvironment& environment) {
  const api_core::model::environment::Environment none;
  std::vector<secret_connections::Variables> lists;
  lists.push_back(variable_list(environment.environment ? *environment.environment : none));
  lists.push_back(variable_list(environment.globals));
  auto fetching = secret_connections::fetch(app, std::move(lists));
  co_return co_await std::move(fetching);
}

api_runtime::Future<std::expected<secret_connections::Resolved, CommandError>>
resolve_active_references(const App& app) {
  auto choosing = active_environment(app);
  auto chosen = co_await std::move(choosing);
  if (!chosen) co_return std::unexpected(std::move(chosen.error()));
  auto resolving = resolve_references(app, *chosen);
  co_return co_await std::move(resolving);
}

std::optional<api_core::model::auth::AuthConfig> auth_of(const Located& located) {
  auto found = api_engine::assemble::effective_auth(located.collection, located.request_id);
  if (!found || std::holds_alternative<api_core::model::auth::Inherit>(*found)) return std::nullopt;
  return found;
}

std::optional<CommandError> masked_credential(const Located& located,
                                              const api_engine::assemble::Assembled& assembled) {
  const auto still_masked = [](std::string_view field) {
    return CommandError(CommandErrorKind::invalid,
                        fmt::format("This request's {} is still \"[redacted]\", as the backup it "
                                    "was restored from left it. Enter the {} again, then send.",
                                    field, field));
  };
  if (const auto auth = auth_of(located)) {
    const auto fields = api_format::credentials::masked_fields(*auth);
    if (!fields.empty()) return still_masked(fields.front());
  }
  // A broker or server would otherwise be greeted as the user "[redacted]", or as the user the
  // backup kept without the password.
  if (api_format::credentials::url_password_masked(assembled.request)) return still_masked("URL password");
  const auto headers = api_format::credentials::masked_headers(assembled.request.headers);
  if (!headers.empty())
    return CommandError(CommandErrorKind::invalid,
                        fmt::format("This request's {} header is still \"[redacted]\", as the "
                                    "backup it was restored from left it. Enter its value again, "
                                    "then send.",
                                    headers.front()));
  return std::nullopt;
}

// The workspace's certificates as the TLS layer offers them, under the names requests use. A
// certificate whose PEM or key cannot be read, or a client certificate without its key, is left
// out; the others still load. Reads the secret store: run it on the blocking pool.
struct HostCertificates {
  std::vector<api_engine::transport::certificates::HostCertificate> entries;
  // Whether every client certificate's key was read: one that was not (a secret store that did
  // not answer, a key not written yet) is looked for again by the next send.
  bool every_key = true;
};

static HostCertificates host_certificates(const std::vector<store::certificates::CertificateRow>& rows,
                                   const api_core::vars::store::SecretSource& secrets) {
  namespace certs = api_engine::transport::certificates;
  HostCertificates out;
  for (const auto& row : rows) {
    auto chain = certs::parse_certificates(row.certificate);
    if (!chain) continue;
    certs::HostCertificate entry;
    entry.id = row.name;
    entry.host = row.host;
    if (row.kind == store::certificates::CertificateKind::ca) {
      entry.ca = std::move(*chain);
    } else {
      auto key_text = secrets.read_secret("certificate/" + row.id.to_string());
      if (!key_text || !*key_text || (*key_text)->empty()) {
        out.every_key = false;
        continue;
      }
      auto key = certs::parse_private_key(**key_text);
      if (!key) continue;
      entry.client = api_engine::transport::ClientIdentity{std::move(*chain), std::move(*key)};
    }
    out.entries.push_back(std::move(entry));
  }
  return out;
}

// The workspace's certificates into the App's certificate store, unless they are there already
// for this workspace and no certificate command changed them since.
static api_runtime::Future<std::expected<void, CommandError>> load_certificates(
    const App& app, api_core::uuid::Uuid workspace) {
  CertificatesLoaded& loaded = *app.certificates_loaded;
  std::uint64_t generation = 0;
  {
    const std::lock_guard hold(loaded.mutex);
    if (loaded.workspace == workspace && loaded.loaded_generation == loaded.generation)
      co_return std::expected<void, CommandError>{};
    generation = loaded.generation;
  }
  auto listing = app.store.certificates(workspace);
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(CommandError::from_store(listed.error()));
  auto parsing = api_runtime::spawn_blocking(
      [rows = std::move(*listed), secrets = app.secrets] { return host_certificates(rows, *secrets); });
  HostCertificates parsed = co_await std::move(parsing);
  {
    const std::lock_guard hold(app.certificates->mutex);
    app.certificates->entries = std::move(parsed.entries);
  }
  const std::lock_guard hold(loaded.mutex);
  if (parsed.every_key && loaded.generation == generation) {
    loaded.workspace = workspace;
    loaded.loaded_generation = generation;
  } else {
    loaded.workspace.reset();
  }
  co_return std::expected<void, CommandError>{};
}

static api_runtime::Future<std::expected<Prepared, CommandError>> load_certificates_and_cookies(
    const App& app) {
  const api_core::uuid::Uuid workspace = app.store.workspace();
  bool loaded = false;
  {
    const std::lock_guard hold(app.cookies->mutex);
    loaded = app.jar_loaded->workspace == workspace;
  }
  // The jar is read from the store only when it holds another workspace's cookies, or none yet:
  // restoring it for every send would drop what a send running beside this one just received.
  if (!loaded) {
    auto reading = app.store.load_jar(workspace);
    auto rows = co_await std::move(reading);
    if (!rows) co_return std::unexpected(CommandError::from_store(rows.error()));
    std::vector<api_engine::cookie::Cookie> jar;
    jar.reserve(rows->size());
    std::uint64_t created = 0;
    for (const auto& row : *rows) jar.push_back(store::cookies::to_cookie(row, created++));
    const std::lock_guard hold(app.cookies->mutex);
    if (app.jar_loaded->workspace != workspace) {
      app.cookies->jar.restore(std::move(jar));
      app.jar_loaded->workspace = workspace;
      app.jar_loaded->forget_stored();
    }
  }
  auto certificates = load_certificates(app, workspace);
  auto certified = co_await std::move(certificates);
  if (!certified) co_return std::unexpected(std::move(certified.error()));
  auto reading = settings::read_kept_settings(app);
  auto read = co_await std::move(reading);
  if (!read) co_return std::unexpected(std::move(read.error()));
  co_return std::move(*read);
}

api_runtime::Future<std::expected<Prepared, CommandError>> prepare(
    const App& app) {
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
  auto queueing = app.jar_loaded->saving.lock();
  const auto turn = co_await std::move(queueing);
  const api_core::uuid::Uuid workspace = app.store.workspace();
  std::vector<api_engine::cookie::Cookie> copy;
  std::uint64_t epoch = 0;
  {
    const std::lock_guard hold(app.cookies->mutex);
    app.cookies->jar.remove_expired(api_core::time::OffsetDateTime::now_utc());
    copy = app.cookies->jar.cookies();
    JarLoaded& marks = *app.jar_loaded;
    if (marks.stored && marks.stored_workspace == workspace && *marks.stored == copy) co_return;
    epoch = marks.epoch;
    if (marks.writing > 0) ++marks.epoch;
    ++marks.writing;
  }
  auto saving = app.store.save_cookies(workspace, copy);
  const bool saved = (co_await std::move(saving)).has_value();
  const std::lock_guard hold(app.cookies->mutex);
  JarLoaded& marks = *app.jar_loaded;
  --marks.writing;
  if (saved && marks.writing == 0 && marks.epoch == epoch) {
    marks.stored = std::move(copy);
    marks.stored_workspace = workspace;
  } else {
    marks.forget_stored();
  }
}

namespace {

// The values of the send's secret and reference variables, by their keys: what a request shown
// without a response must not show.
std::vector<std::string> secret_values(const api_core::vars::store::SecretSource& source,
                                       const std::vector<std::string>& keys) {
  std::vector<std::string> out;
  for (const std::string& key : keys) {
    auto read = source.read_secret(key);
    if (read && *read && !(*read)->empty() &&
        std::find(out.begin(), out.end(), **read) == out.end())
      out.push_back(std::move(**read));
  }
  return out;
}

api_runtime::Future<std::expected<api_engine::pipeline::Outcome, api_core::error::Error>> exchange(
    const App& app, api_engine::assemble::Assembled assembled, const Prepared& prepared,
    const secret_connections::Resolved& resolved, std::vector<std::string>& secrets) {
  // The secret store may block, so it is read on the blocking pool; a send without secret
  // variables has nothing to read there and spares the hop.
  if (std::vector<std::string> keys = assembled.scopes.secret_keys(); !keys.empty()) {
    auto reading = api_runtime::spawn_blocking(
        [source = resolved.fetched, keys = std::move(keys)] { return secret_values(*source, keys); });
    secrets = co_await std::move(reading);
  }
  assembled.settings = assembled.settings ? assembled.settings->overlay(prepared.requests)
                                          : prepared.requests;
  // Fetched values first, then the App's secret store.
  const api_core::vars::store::SecretSource& source = *resolved.fetched;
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
  auto history_span = api_engine::timeline::begin(api_core::http::timeline::PhaseKind::history_write);
  auto writing = storage::write_history(app, std::move(write));
  auto written = co_await std::move(writing);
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

// --- the send, step by step ----------------------------------------------------------------
// Each step below is one stage of `send_request`, which runs them in this order. A step takes
// what the ones before it handed on and hands on a value of its own; none of them reads the
// command's arguments except the first two.

// What the send goes out for: the request in its collection, and the variables it sees besides
// its own.
struct Target {
  Located located;
  ActiveEnvironment environment;
};

// Resolve: the request (located in its collection, or a fresh one around the given request) and
// the active environment with the globals. Fails as the lookups do; sends nothing.
api_runtime::Future<std::expected<Target, CommandError>> resolve_target(const App& app,
                                                                       const SendArgs& args) {
  auto locating = locate_request(app, args);
  auto located = co_await std::move(locating);
  if (!located) co_return std::unexpected(std::move(located.error()));
  auto choosing = active_environment(app);
  auto chosen = co_await std::move(choosing);
  if (!chosen) co_return std::unexpected(std::move(chosen.error()));
  co_return Target{std::move(*located), std::move(*chosen)};
}

// Assemble: the request with its variables resolved and its scripts' facts filled in, stamped
// with when it started. A request that cannot be built is the command's failure, of kind engine,
// "Nothing was sent: ...".
std::expected<api_engine::assemble::Assembled, CommandError> assemble_send(const Target& target,
                                                                          const SendArgs& args) {
  const api_core::model::environment::Environment none;
  const auto& environment = target.environment.environment;
  const auto environment_list = variable_list(environment ? *environment : none);
  const auto globals_list = variable_list(target.environment.globals);
  auto assembling =
      api_engine::assemble::assemble(target.located.collection, target.located.request_id,
                                     args.request, environment_list, globals_list);
  if (!assembling) {
    return std::unexpected(
        CommandError(CommandErrorKind::engine, engine_message(assembling.error())));
  }
  api_engine::assemble::Assembled assembled = std::move(*assembling);
  assembled.started_at = api_core::time::OffsetDateTime::now_utc();
  // What the request's scripts read of it: one send is one iteration of one.
  assembled.script_facts.events = {"test", "post-response"};
  assembled.script_facts.request_name = target.located.name;
  assembled.script_facts.request_id = target.located.request_id.to_string();
  assembled.script_facts.iteration_count = 1;
  return assembled;
}

// Prepare, on the send's timeline: the OAuth token's renewal, then the certificates, the cookie
// jar and the settings. Fails only when preparation does; the renewal never fails the send.
api_runtime::Future<std::expected<Prepared, CommandError>> prepare_send(
    const App& app, const Target& target,
    const std::shared_ptr<api_engine::timeline::Recorder>& recorder) {
  // The renewal's token request belongs to this send's timeline. A renewal that fails does not
  // stop the send: it goes out with the token it has, the failed phase showing why.
  auto renewing = api_runtime::scoped(api_engine::timeline::CURRENT.bind(recorder),
                                      oauth::refresh_stored_token(app, auth_of(target.located)));
  co_await std::move(renewing);
  auto preparing = api_runtime::scoped(api_engine::timeline::CURRENT.bind(recorder),
                                       prepare(app));
  co_return co_await std::move(preparing);
}

// What the exchange hands on.
struct Exchanged {
  // None: the send was cancelled before or while it went out.
  std::optional<std::expected<api_engine::pipeline::Outcome, api_core::error::Error>> ran;
  // The secret-store values of the send's secret variables; empty when it did not go out.
  std::vector<std::string> secrets;
  api_core::time::OffsetDateTime at;
  std::uint64_t duration_ms = 0;
};

// Exchange: the request through the pipeline, cancelled by a cancel of the registration. A send
// already cancelled does not start; one cancelled while it runs is dropped unfinished.
api_runtime::Future<Exchanged> exchange_send(
    const App& app, api_engine::assemble::Assembled assembled, const Prepared& prepared,
    const secret_connections::Resolved& resolved, const Registration& registration,
    const std::shared_ptr<api_engine::timeline::Recorder>& recorder) {
  Exchanged out;
  out.at = api_core::time::OffsetDateTime::now_utc();
  const auto started = std::chrono::steady_clock::now();
  if (!registration.cancelled()) {
    auto running = api_runtime::scoped(exchange_locals(app, recorder),
                                       exchange(app, std::move(assembled), prepared, resolved, out.secrets),
                                       registration.handle()->stop);
    try {
      auto ran = co_await std::move(running);
      if (!registration.cancelled()) out.ran = std::move(ran);
    } catch (...) {
      // The cancel unwinds the exchange, however it comes out; anything else is the send's own.
      if (!registration.cancelled()) throw;
    }
  }
  out.duration_ms = whole_ms(std::chrono::steady_clock::now() - started);
  co_return out;
}

// Scrub: the request the send shows and records. One that got a response is the pipeline's,
// already through its redact stage; any other (cancelled, failed, or stopped before it went) is
// shown with the send's secret values replaced.
http::message::Request scrubbed_request(Exchanged& exchanged,
                                        const http::message::Request& assembled) {
  const http::message::Request* shown = &assembled;
  if (exchanged.ran && *exchanged.ran) {
    api_engine::pipeline::Outcome& done = **exchanged.ran;
    if (done.response) return std::move(done.request);
    shown = &done.request;
  }
  return scrub_request(*shown, exchanged.secrets);
}

// What the send came to, as the answer and the history entry tell it.
struct Settled {
  store::history::Outcome outcome = store::history::Outcome::not_sent;
  std::optional<std::string> error;
  std::optional<http::message::Response> response;  // whole, as received
  // The bytes the answer shows of a spooled response body, read once the exchange is over; a
  // body held in memory is shown from the response itself.
  std::vector<std::uint8_t> shown;
  std::uint32_t attempts = 0;
  std::vector<TestView> tests;
  std::vector<std::string> console;
  std::optional<nlohmann::json> protocol;
  // Or only the value's text, as the protocol wrote it.
  std::optional<std::string> protocol_text;
  // What the timeline's fact values are scrubbed of: every secret the pipeline used, or the
  // send's own when it did not get that far.
  std::vector<std::string> timeline_secrets;
};

// Build the outcome: cancelled, a failure that sent nothing or one on the way, a response, or a
// pipeline that ended without one (a script stopped it). A variable whose secret reference gave
// no value is worded with the reason. Moves what it keeps out of `exchanged`.
Settled settle(Exchanged& exchanged, const secret_connections::Resolved& resolved) {
  Settled out;
  out.timeline_secrets = exchanged.secrets;
  if (!exchanged.ran) {
    out.outcome = store::history::Outcome::cancelled;
    out.error = "Cancelled.";
    return out;
  }
  if (!*exchanged.ran) {
    const api_core::error::Error& failure = exchanged.ran->error();
    out.outcome = failure.nothing_sent() ? store::history::Outcome::not_sent
                                         : store::history::Outcome::transport;
    if (auto why = resolved.explain(failure)) {
      out.error = "Nothing was sent: " + *why;
    } else {
      out.error = engine_message(failure);
    }
    return out;
  }
  api_engine::pipeline::Outcome& done = **exchanged.ran;
  if (!done.secrets.empty()) out.timeline_secrets = done.secrets;
  if (done.script_error) out.error = fmt::format("A script failed: {}.", *done.script_error);
  for (const auto& r : done.results) out.tests.push_back(test_view(r));
  out.console = std::move(done.console);
  out.protocol = std::move(done.protocol_value);
  out.protocol_text = std::move(done.protocol_text);
  if (done.response) {
    out.outcome = store::history::Outcome::response;
    if (std::holds_alternative<http::body::Spool>(done.response->body))
      out.shown = shown_body(done.response->body);
    out.attempts = done.response->attempts;
    out.response = std::move(done.response).to_optional();
  }
  return out;
}

// What the history names a send by besides its request: the protocol it went over and the method
// that protocol sends with whatever the request holds. Taken before the request goes out, as the
// exchange takes the assembled request with it.
struct SentOver {
  std::optional<std::string> protocol;
  std::optional<std::string> method;
};

SentOver sent_over(const std::optional<api_core::protocol::ProtocolRequest>& protocol) {
  if (!protocol) return {};
  SentOver over{std::string(api_core::protocol::protocol_word(*protocol)), std::nullopt};
  if (auto method = api_protocols::dispatch::sent_method(*protocol)) over.method = std::string(*method);
  return over;
}

// The history entry of the send under `id`. A spooled body stays readable whole under the id,
// kept here before the entry is written; the entry holds its head, a text body what is shown.
store::history::NewEntry history_entry(const App& app, api_core::uuid::Uuid id,
                                       const Target& target, const Exchanged& exchanged,
                                       const Settled& settled, http::message::Request request,
                                       SentOver over) {
  store::history::NewEntry entry;
  entry.id = id;
  entry.protocol = std::move(over.protocol);
  entry.method = std::move(over.method);
  entry.at = exchanged.at;
  entry.duration_ms = exchanged.duration_ms;
  if (target.environment.environment) entry.environment_name = target.environment.environment->name;
  entry.exchange.request = std::move(request);
  if (settled.response) {
    http::message::Response copy = *settled.response;
    if (const auto* spool = std::get_if<http::body::Spool>(&settled.response->body)) {
      app.bodies->keep(id, body::Kept{spool->path, spool->preview, spool->len});
      auto head = read_prefix(spool->path, kHistoryBodyBytes);
      copy.body = http::body::Bytes{head ? std::move(*head) : settled.shown};
    } else if (auto* bytes = std::get_if<http::body::Bytes>(&copy.body)) {
      // What the answer shows of a body in memory, cut in the copy rather than copied again.
      if (bytes->bytes.size() > kShownTextBytes) bytes->bytes.resize(kShownTextBytes);
    } else {
      copy.body = http::body::Bytes{};
    }
    entry.exchange.response = std::move(copy);
  }
  entry.error = settled.error;
  entry.outcome = settled.outcome;
  return entry;
}

// Write history, on the send's timeline: the entry and the trim to the user's history limits,
// then the cookie jar (see `record`). Fails as the entry's write does.
api_runtime::Future<std::expected<void, CommandError>> write_send_history(
    const App& app, store::history::NewEntry entry, const Prepared& prepared,
    const std::shared_ptr<api_engine::timeline::Recorder>& recorder) {
  storage::HistoryWrite write{std::move(entry)};
  write.keep_entries = prepared.history.entries;
  write.keep_days = prepared.history.days;
  auto writing = api_runtime::scoped(api_engine::timeline::CURRENT.bind(recorder),
                                     record(app, std::move(write)));
  co_return co_await std::move(writing);
}

// How many bytes of the response body the answer shows (see `shown_body`).
std::size_t shown_size(const Settled& settled) {
  if (const auto* bytes = std::get_if<http::body::Bytes>(&settled.response->body))
    return std::min(bytes->bytes.size(), kShownTextBytes);
  return settled.shown.size();
}

// The bytes the answer shows of the response body, taken out of it: the answer is the last to
// read a body held in memory, and a spooled body's were read when the send settled.
std::vector<std::uint8_t> take_shown(Settled& settled) {
  auto* bytes = std::get_if<http::body::Bytes>(&settled.response->body);
  if (bytes == nullptr) return std::move(settled.shown);
  std::vector<std::uint8_t> shown = std::move(bytes->bytes);
  if (shown.size() > kShownTextBytes) shown.resize(kShownTextBytes);
  return shown;
}

// Write the answer. A send that went out answers its timeline, scrubbed of the secrets: inside
// the response's timing when one came back, on its own otherwise. It is taken from the recorder
// only now, so it holds the history and cookie-jar phases too.
api_app::Answer send_answer(Settled settled, RequestView request, api_core::uuid::Uuid history_id,
                           std::uint64_t duration_ms,
                           const api_engine::timeline::Recorder& recorder) {
  Answer answer;
  answer.request = std::move(request);
  answer.outcome = settled.outcome;
  answer.tests = std::move(settled.tests);
  answer.console = std::move(settled.console);
  answer.error = std::move(settled.error);
  answer.history_id = history_id;
  answer.protocol = std::move(settled.protocol);
  answer.protocol_text = std::move(settled.protocol_text);
  if (store::history::went_out(settled.outcome)) {
    api_core::http::timeline::Timeline taken = recorder.timeline();
    // Prepared once for every fact: with a few dozen secrets, preparing them per fact cost more
    // than the scrubbing.
    const api_core::redact::Scrubber scrub(settled.timeline_secrets,
                                           api_engine::pipeline::kSecretMarker);
    api_core::http::timeline::map_fact_values(taken.phases,
                                              [&](std::string_view text) { return scrub(text); });
    if (settled.response) {
      settled.response->timing.timeline = std::move(taken);
      // The view while the response still holds its body; then the shown bytes are taken out.
      answer.response = response_view_without_body_text(*settled.response, shown_size(settled),
                                                        duration_ms, settled.attempts);
      answer.shown_body = take_shown(settled);
    } else {
      answer.timeline = std::move(taken);
    }
  }
  return write_answer(answer);
}

}  // namespace

api_runtime::Future<std::expected<
    std::expected<api_engine::assemble::Assembled, api_core::error::Error>, CommandError>>
locate_and_assemble(const App& app, const SendArgs& args) {
  auto resolving = resolve_target(app, args);
  auto target = co_await std::move(resolving);
  if (!target) co_return std::unexpected(std::move(target.error()));
  const api_core::model::environment::Environment none;
  const auto& environment = target->environment.environment;
  co_return api_engine::assemble::assemble(
      target->located.collection, target->located.request_id, args.request,
      variable_list(environment ? *environment : none), variable_list(target->environment.globals));
}

}  // namespace api_app::commands::send

namespace api_app::commands::bodies {

Body send_cancel(const App& app, send::CancelArgs args) {
  co_return app.in_flight->cancel(args.send_id);
}

Body send_request(const App& app, send::SendArgs args) {
  using namespace send;
  auto holding = app.store.hold_workspace();
  auto hold = co_await std::move(holding);
  // Registered before anything else, so a cancel that comes while the request is located or
  // prepared is kept and the send ends without going out.
  auto entered = app.in_flight->enter(args.send_id);
  if (!entered) co_return std::unexpected(std::move(entered.error()));
  Registration registration = std::move(*entered);

  auto resolving = resolve_target(app, args);
  auto target = co_await std::move(resolving);
  if (!target) co_return std::unexpected(std::move(target.error()));

  auto assembled = assemble_send(*target, args);
  if (!assembled) co_return std::unexpected(std::move(assembled.error()));
  if (auto masked = masked_credential(target->located, *assembled)) co_return std::unexpected(std::move(*masked));
  const http::message::Request assembled_request = assembled->request;
  SentOver over = sent_over(assembled->protocol);

  auto recorder = std::make_shared<api_engine::timeline::Recorder>();
  auto preparing = prepare_send(app, *target, recorder);
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));

  auto fetching = api_runtime::scoped(api_engine::timeline::CURRENT.bind(recorder),
                                      resolve_references(app, target->environment));
  auto resolved = co_await std::move(fetching);
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));

  auto exchanging =
      exchange_send(app, std::move(*assembled), *prepared, *resolved, registration, recorder);
  Exchanged exchanged = co_await std::move(exchanging);
  registration.release();

  http::message::Request request = scrubbed_request(exchanged, assembled_request);
  Settled settled = settle(exchanged, *resolved);
  RequestView request_shown = request_view(request);

  const api_core::uuid::Uuid history_id = api_core::uuid::Uuid::new_v4();
  auto writing = write_send_history(
      app,
      history_entry(app, history_id, *target, exchanged, settled, std::move(request), std::move(over)),
      *prepared, recorder);
  auto written = co_await std::move(writing);
  // No answer names an entry that is not there: a write the store still refused after waiting
  // out its busy timeout is the command's failure, with the store's own text.
  if (!written) co_return std::unexpected(std::move(written.error()));

  const std::uint64_t duration_ms = exchanged.duration_ms;
  (void)hold;
  co_return send_answer(std::move(settled), std::move(request_shown), history_id, duration_ms,
                        *recorder);
}

}  // namespace api_app::commands::bodies
