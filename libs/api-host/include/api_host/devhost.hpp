#pragma once
// The front end's development host: the same App as the desktop shell, reached over HTTP on the
// loopback address so the page can run in a plain browser. Commands are POSTed to
// "/call/{name}", events stream from "/events" as server-sent events, and everything else is a
// static file of the built front end. A call runs through the one run-one-command path
// (api_host/call.hpp) that the shell's bridge takes too.
//
// `handle` answers one parsed request without any socket, so it can be driven directly; `Server`
// puts it behind a listening socket. Only the page this host serves (or Vite's development server
// on port 1420) may call it: other Host and Origin headers are refused, which keeps web pages and
// DNS-rebound names in the user's browser away from the App. Every call and the event stream
// must also carry the door's secret, drawn afresh at each start and handed only to the page
// through the address the host prints: a request that a script sends from inside the App (a
// script's own request reaches loopback like any other) can read every page and file this host
// serves and still not find it.
//
// Whatever is refused is refused from the request's head alone: `refusal` needs no body, and the
// server answers it before reading one, then closes the connection.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_host/events.hpp"
#include "api_runtime/executor.hpp"

namespace api_app {
class App;
}
namespace api_runtime {
class Runtime;
}

namespace api_host::devhost {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method;  // as sent, e.g. "POST"
  std::string target;  // the request target, e.g. "/call/app_info?x"
  std::vector<Header> headers;
  std::string body;
};

struct Response {
  unsigned status = 200;
  std::vector<Header> headers;
  std::string body;
  // The request opened the event stream: the caller writes the status and headers, then every
  // event of the host's stream until either side ends it. `body` is empty then.
  bool event_stream = false;
};

// The first value of header `name` (compared without regard to case), none when absent.
std::optional<std::string_view> header(const std::vector<Header>& headers, std::string_view name);

// The largest request body taken. The largest argument a command accepts is the inline data of a
// collection or performance run, up to 50 MB of text; this leaves room for its JSON escaping and
// the other members (a certificate to import is under 1.3 MB, a response body to save is paged).
inline constexpr std::size_t body_limit = 128ull * 1024 * 1024;

// The port Vite's development server uses; pages it serves may call the host too.
inline constexpr std::uint16_t vite_port = 1420;

// The header a call or the event stream carries the door's secret in. A browser's event source
// cannot send headers, so the event stream also takes it as the query parameter `secret_query`.
inline constexpr std::string_view secret_header = "X-Quenlade-Secret";
inline constexpr std::string_view secret_query = "k";

struct Config {
  std::uint16_t port = 0;        // the port the host listens on, for the Host and Origin checks
  std::filesystem::path ui_dir;  // the built front end (index.html and its assets)
  // The door's secret; while it is empty every call and the event stream are refused.
  std::string secret;
};

// A fresh door secret: 32 random bytes as 64 lower-case hexadecimal digits.
std::string fresh_secret();

// The answer that refuses `head` (its method, target and headers; the body is not looked at),
// none when the request may go on: a duplicate Host or Origin line, a foreign Host or Origin, a
// method the path does not take, a call whose content type is not JSON, or a call or event
// stream without the door's secret.
std::optional<Response> refusal(const Config& config, const Request& head);

// One event as the stream sends it: "event: {type}" and "data: {data}".
struct Event {
  std::string type;
  std::string data;
};

// Answers one request. `app` may be shared by any number of requests running at once.
api_runtime::Future<Response> handle(std::shared_ptr<const api_app::App> app, const Config& config,
                                     Request request);

// The text of events that go out in one write of the stream, in order, each an event of its own:
// a standard event-stream reader joins an event's data lines with line feeds, so an event carries
// one payload on one data line. Its line breaks, whitespace in the JSON every payload is, become
// spaces.
class EventBatch {
 public:
  void add(const Event& event);
  [[nodiscard]] std::size_t size() const { return text_.size(); }
  // The text so far, each event ending with its blank line; the batch starts empty again.
  std::string take();

 private:
  std::string text_;
};

// The text one event takes on the stream alone, ending with its blank line.
std::string event_text(const Event& event);

// The event type under which a stream learns which events it never got, and how many of each
// type: data {"missed":{"mock":12,"session":3}}, the types in the order their first loss came.
// The event bridge sends one of its own when it fell behind an App stream (`events::kGapEvent`).
inline constexpr std::string_view kGapType = "gap";

// The bytes of event data one stream may have waiting. A page that reads slower than events come
// (a busy mock's hits, a session's burst) gets them late, in order, instead of losing them; past
// this it loses the newest until it has caught up, and is told so.
inline constexpr std::size_t kEventBacklog = std::size_t{16} << 20;

// What one event stream has not written yet: the events in the order they came, with a gap event
// wherever its backlog was full. Made by `Hub::subscribe`; one reader takes from it.
class EventQueue {
 public:
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;
  ~EventQueue();

  // Resolves once something is waiting or the hub has closed.
  [[nodiscard]] api_runtime::Future<void> ready() const;
  // Adds what is waiting to `batch`, in order, until the batch holds `limit` bytes; false once
  // the hub has closed and everything was taken.
  bool take(EventBatch& batch, std::size_t limit);

  struct State;
  explicit EventQueue(std::shared_ptr<State> state);

 private:
  std::shared_ptr<State> state_;
};

// Fans events out to every open event stream, each with a backlog of its own of `backlog` bytes:
// a stream that reads too slowly never holds up another or the App.
class Hub final : public events::Emitter {
 public:
  explicit Hub(std::size_t backlog = kEventBacklog);
  ~Hub() override;
  // `name` is the stream's event type.
  void emit(std::string_view name, std::string payload) const override;
  [[nodiscard]] std::unique_ptr<EventQueue> subscribe() const;
  // Ends every stream once it has read what is waiting.
  void close() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The event types of the App's streams, in the page's order.
std::vector<std::string_view> stream_types();

// Starts one forwarding task per stream of `app`, into `hub`. The tasks end when the
// App's streams close.
void forward_streams(const api_app::App& app, api_runtime::Runtime& runtime,
                     std::shared_ptr<const Hub> hub);

class Server {
 public:
  struct Options {
    std::uint16_t port = 0;  // 0: the system picks one
    std::filesystem::path ui_dir;
    std::string secret;  // empty: a fresh one is drawn
  };

  // Listens on 127.0.0.1 only, forwards the App's events and answers connections on `runtime`,
  // which must outlive the Server. Fails with the reason the port could not be bound.
  static std::expected<std::unique_ptr<Server>, std::string> start(
      api_runtime::Runtime& runtime, std::shared_ptr<const api_app::App> app, Options options);
  // Stops listening, ends the event streams and open connections and waits for them; never on
  // a runtime thread.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  // The door's secret, for the one address that hands it to the page.
  [[nodiscard]] const std::string& secret() const;
  // The page's address with the secret in its fragment, which a browser never sends on:
  // "http://127.0.0.1:{port}/#k={secret}".
  [[nodiscard]] std::string page_address() const;

  struct Impl;

 private:
  explicit Server(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace api_host::devhost
