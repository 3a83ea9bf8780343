#pragma once
// The event-stream parser (the HTML standard's EventSource rules): decoded body bytes are cut
// into lines at CR, LF or CR LF, however the reads split them, and lines into fields and
// events. What survives a dropped connection (the last event ID, the retry time, whether the
// first line was already looked at, the queued events) lives here too, so a reopened stream
// goes on where the last one stopped.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "api_core/protocol/transcript.hpp"
#include "api_core/url.hpp"
#include "api_engine/transport/options.hpp"
#include "api_engine/transport/stream.hpp"
#include "api_protocols/sse/body.hpp"

namespace api_protocols::sse {

struct Event {
  std::string event;  // "message" when the stream named no type
  std::string data;
  std::optional<std::string> id;  // the last event ID when it was dispatched
  friend bool operator==(const Event&, const Event&) = default;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// A dropped stream that was opened again, after this long in total.
struct Reconnected {
  std::chrono::milliseconds waited{0};
  // The last event id the reopening request carried; none when it carried none. The stream's
  // own last id may already be past it, when the answer's first read brought events too.
  std::optional<std::string> resumed_after;
  friend bool operator==(const Reconnected&, const Reconnected&) = default;
};
// One step of a live stream: an event, or the news that it was reopened.
using Item = std::variant<Event, Reconnected>;

// What opening and reopening a stream need.
struct Settings {
  api_engine::transport::ConnectionOptions options;
  Headers headers;  // extra request headers, in order
  // The wait before a reopen when the server gave no retry time.
  std::chrono::milliseconds delay{3000};
  // The most an unfinished line plus the pending event data may hold.
  std::size_t limit = 16u << 20;
  // Fresh headers before a reopen, or the text of why there are none.
  std::shared_ptr<const std::function<boost::asio::awaitable<std::expected<Headers, std::string>>()>> rebuild;
  // Drops and failed reopens tolerated in total; 0 ends the stream at the first drop.
  std::uint32_t max_attempts = 0;
};

// Whether a caller that reconnects should try an open again.
enum class Hint : std::uint8_t { final, retry, unreachable };
enum class Cause : std::uint8_t { network, proxy, tls };

struct OpenError {
  Error error;
  Hint hint = Hint::final;
  Cause cause = Cause::network;  // for `Hint::unreachable`
};

// An answered GET: the connection, its body decoder and the body bytes read with the head.
struct Opened {
  std::unique_ptr<api_engine::transport::ByteStream> stream;
  Body body = Body::identity();
  std::string leftover;
};

// The GET of an event stream and the checks of its answer; `last_event_id` is sent when given.
boost::asio::awaitable<std::expected<Opened, OpenError>> open(const api_core::url::Url& url, const Settings& settings,
                                                              const std::optional<std::string>& last_event_id);

// The first value named exactly `name` in a list of lower-cased names.
std::optional<std::string> header(const Headers& headers, std::string_view name);
// The (name, value) lines of a head after its status line, names lower-cased.
Headers header_lines_lower(std::string_view head);
bool is_chunked(const std::optional<std::string>& transfer_encoding);

class Stream {
 public:
  template <class T>
  using Async = boost::asio::awaitable<std::expected<T, Error>>;

  // A parser alone, fed by hand.
  explicit Stream(api_core::protocol::Transcript transcript) : transcript_(std::move(transcript)) {}
  // A stream that reads, and reopens, `url` itself.
  Stream(api_core::protocol::Transcript transcript, api_core::url::Url url, Settings settings)
      : transcript_(std::move(transcript)), url_(std::move(url)), settings_(std::move(settings)) {}

  // Installs a freshly opened answer and feeds its first body bytes.
  void accept(Opened opened);
  // The next event, recorded; reads, and reconnects within the settings' attempts, as needed.
  Async<Event> next();
  // Like `next`, for a stream that lives as long as the user wants it: a reopen is yielded as
  // an item of its own, and decoded bytes clear the failures counted so far, so only failures
  // in a row use up the attempts.
  Async<Item> step();
  // Waits, rebuilds the headers when it can and reopens with the last event ID; the time waited.
  Async<std::chrono::milliseconds> reconnect();
  bool connected() const noexcept { return connection_.has_value(); }

  // Runs decoded body bytes through the line splitter and the field rules.
  void feed(std::string_view bytes);
  // One line, without its line end.
  void field(std::string_view line);
  // What a drop discards: the unfinished line, the half-received event and the line-end state.
  void drop();

  // The unfinished line plus the pending event data, checked against the limit before reads.
  std::size_t pending_bytes() const noexcept { return line_.size() + data_.size(); }
  std::optional<Event> take_event();
  // Appends the event's transcript entry.
  void record(const Event& event);

  const std::optional<std::string>& last_event_id() const noexcept { return last_event_id_; }
  const std::optional<std::uint64_t>& retry_ms() const noexcept { return retry_ms_; }
  api_core::protocol::Transcript& transcript() noexcept { return transcript_; }
  const std::optional<std::string>& error_note() const noexcept { return error_note_; }
  const std::optional<std::string>& warning() const noexcept { return warning_; }
  // The warning not yet reported, which reporting clears.
  std::optional<std::string> take_warning() noexcept { return std::exchange(warning_, std::nullopt); }
  std::uint32_t attempts() const noexcept { return attempts_; }
  std::uint32_t reconnections() const noexcept { return reconnections_; }

 private:
  void note(std::string text);
  void disconnect();
  // Feeds decoded bytes; false when the body ended or broke (the error note says which).
  bool take(Body::Result decoded);
  Async<Item> advance(bool live);

  std::string line_;
  bool after_cr_ = false;
  bool first_line_seen_ = false;
  std::string data_;
  bool data_seen_ = false;
  std::string type_;
  std::optional<std::string> last_event_id_;
  std::optional<std::uint64_t> retry_ms_;
  std::deque<Event> queue_;
  api_core::protocol::Transcript transcript_;
  api_core::url::Url url_;
  Settings settings_;
  std::optional<Opened> connection_;
  bool body_ended_ = false;
  std::optional<Error> framing_;
  std::optional<std::string> error_note_;
  std::optional<std::string> warning_;
  std::uint32_t attempts_ = 0;
  std::uint32_t reconnections_ = 0;
};

}  // namespace api_protocols::sse
