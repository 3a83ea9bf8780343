/*
 * Turns the bytes of an SSE connection into queued events and reopens the connection when it
 * drops. Bytes go from accept() or advance() through the body decoder to take(), feed() and
 * field(), which queues an event at a blank line that follows data; advance() empties the queue
 * before it reads again. next() hides reconnections, step() reports them. The last event id, the
 * retry delay and the attempt count outlive a connection, while partial lines and fields are
 * discarded with it.
 */
#include "api_protocols/sse/stream.hpp"

#include <fmt/format.h>

#include <charconv>

#include "api_core/text.hpp"
#include "api_core/time.hpp"
#include "api_runtime/time.hpp"

namespace api_protocols::sse {

void Stream::feed(std::string_view bytes) {
  for (char c : bytes) {
    // CR, LF and CRLF each end one line. The flag outlives the call, so a CRLF split between two
    // reads does not produce an extra blank line, which would dispatch an event too early.
    if (c == '\n' && after_cr_) {
      after_cr_ = false;
      continue;
    }
    after_cr_ = false;
    if (c == '\n' || c == '\r') {
      after_cr_ = c == '\r';
      std::string line = std::move(line_);
      line_.clear();
      field(line);
      continue;
    }
    line_.push_back(c);
  }
}

void Stream::field(std::string_view raw) {
  if (!first_line_seen_) {
    first_line_seen_ = true;
    if (raw.starts_with("\xEF\xBB\xBF")) raw.remove_prefix(3);
  }
  const std::string line = api_core::text::decode_lossy(raw);
  if (line.empty()) {
    // A blank line with no data before it queues nothing but still resets the type. Each data line
    // was stored with a newline, so lines "a" and "b" are joined by one newline and the final one
    // is removed.
    if (data_seen_) {
      std::string data = std::move(data_);
      if (data.ends_with('\n')) data.pop_back();
      // The id is not reset between events, so an event without an id line of its own carries the
      // previous one.
      queue_.push_back(Event{type_.empty() ? std::string("message") : type_, std::move(data),
                             last_event_id_});
    }
    data_.clear();
    data_seen_ = false;
    type_.clear();
    return;
  }
  if (line.starts_with(':')) return;
  const auto colon = line.find(':');
  // Without a colon the whole line is the name and the value stays empty, so a bare "data" adds an
  // empty line.
  const std::string_view name = std::string_view(line).substr(0, colon);
  std::string_view value;
  if (colon != std::string::npos) {
    value = std::string_view(line).substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
  }
  if (name == "data") {
    data_.append(value);
    data_.push_back('\n');
    data_seen_ = true;
  } else if (name == "event") {
    type_ = value;
  } else if (name == "id") {
    if (value.find('\0') == std::string_view::npos) last_event_id_ = std::string(value);
  } else if (name == "retry") {
    if (!value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos) {
      std::uint64_t ms = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
      // A number too large for 64 bits clears the earlier value, and reconnect() falls back to
      // settings_.delay.
      if (ec == std::errc{} && end == value.data() + value.size()) retry_ms_ = ms;
      else retry_ms_.reset();
    }
  }
}

// Forgets only the half-read event. Queued events, last_event_id_ and retry_ms_ stay, for delivery
// and for the next connection.
void Stream::drop() {
  line_.clear();
  type_.clear();
  data_.clear();
  after_cr_ = false;
  data_seen_ = false;
}

std::optional<Event> Stream::take_event() {
  if (queue_.empty()) return std::nullopt;
  Event event = std::move(queue_.front());
  queue_.pop_front();
  return event;
}

// Runs as an event leaves the queue, so events still waiting are not in the transcript. The retry
// value is the latest one parsed, which may have come after this event.
void Stream::record(const Event& event) {
  auto message = api_core::protocol::Message::create(
      api_core::time::OffsetDateTime::now_utc(), api_core::protocol::Direction::received, "event",
      api_core::protocol::Payload::text(event.data));
  message.meta["event"] = event.event;
  if (event.id) message.meta["id"] = *event.id;
  if (retry_ms_) message.meta["retry"] = std::to_string(*retry_ms_);
  transcript_.entries.emplace_back(std::move(message));
}

void Stream::note(std::string text) {
  transcript_.entries.emplace_back(api_core::protocol::Note{api_core::time::OffsetDateTime::now_utc(), std::move(text)});
}

void Stream::disconnect() {
  if (connection_ && connection_->stream) connection_->stream->close();
  connection_.reset();
  body_ended_ = false;
  framing_.reset();
  drop();
}

// Returns true for decoded bytes, even when there are none, and false for an end or a framing
// error. Those two are only noted here; accept() or advance() acts on them.
bool Stream::take(Body::Result decoded) {
  if (auto* bytes = std::get_if<std::string>(&decoded)) {
    feed(*bytes);
    // The last events and the last chunk often come in one read, and the decoder tells of the
    // end only on its next call: asked now, so the stream does not wait for a read that the
    // server, having ended the body, may never answer.
    if (!bytes->empty() && connection_ && connection_->body.is_chunked() &&
        std::holds_alternative<Body::End>(connection_->body.decode({})))
      body_ended_ = true;
    return true;
  }
  if (auto* error = std::get_if<Error>(&decoded)) {
    framing_ = std::move(*error);
  } else {
    body_ended_ = true;
  }
  return false;
}

void Stream::accept(Opened opened) {
  connection_ = std::move(opened);
  body_ended_ = false;
  framing_.reset();
  const std::string leftover = std::move(connection_->leftover);
  connection_->leftover.clear();
  take(connection_->body.decode(leftover));
  // Dropping the connection here makes advance() treat the error as a lost connection, which
  // counts as an attempt, and not as a framing error to return.
  if (framing_) {
    error_note_ = framing_->message();
    disconnect();
  }
}

Stream::Async<Event> Stream::next() {
  auto item = co_await advance(false);
  if (!item) co_return std::unexpected(std::move(item.error()));
  // advance(false) never yields Reconnected, so this get always finds an Event.
  co_return std::get<Event>(std::move(*item));
}

Stream::Async<Item> Stream::step() { co_return co_await advance(true); }

Stream::Async<Item> Stream::advance(bool live) {
  std::vector<std::uint8_t> buffer(16384);
  for (;;) {
    // Queued events go out before any end or error is looked at, so a failure does not swallow
    // what arrived ahead of it.
    if (auto event = take_event()) {
      record(*event);
      co_return Item(std::move(*event));
    }
    if (pending_bytes() > settings_.limit) {
      const std::string text = "an event grew past the limit";
      disconnect();
      error_note_ = text;
      co_return std::unexpected(Error::not_a_stream(text));
    }
    bool dropped = !connection_;
    bool counts = true;
    if (connection_ && framing_) {
      // Moved out first, because disconnect() resets framing_.
      Error error = std::move(*framing_);
      disconnect();
      error_note_ = error.message();
      co_return std::unexpected(std::move(error));
    }
    if (connection_ && body_ended_) {
      // The last chunk ends this connection; a stream that tolerates no drop ends with it.
      dropped = true;
      // A body that ended properly uses up no attempt as long as max_attempts is above zero.
      counts = settings_.max_attempts == 0;
      disconnect();
    } else if (connection_) {
      auto got = co_await connection_->stream->read_some(buffer);
      if (got && *got > 0) {
        const bool decoded =
            take(connection_->body.decode(std::string_view(reinterpret_cast<const char*>(buffer.data()), *got)));
        // Only step() starts the count afresh once data flows; under next() the drops add up over
        // the life of the stream.
        if (live && decoded) attempts_ = 0;
        continue;
      }
      dropped = true;
      disconnect();
    }
    if (!dropped) continue;
    // With max_attempts at 3, a drop makes 1 and two failed reopenings make 3, which gives up.
    // With 0 the first drop does.
    if (counts) {
      ++attempts_;
      if (attempts_ >= settings_.max_attempts) {
        const std::string text = "the server closed the connection";
        error_note_ = fmt::format("gave up: {}", text);
        co_return std::unexpected(Error::reopen(text));
      }
    }
    // Copied before reconnect(), whose accept() may already parse a newer id from the leftover
    // bytes.
    std::optional<std::string> carried;
    if (last_event_id_ && !last_event_id_->empty()) carried = last_event_id_;
    auto reopened = co_await reconnect();
    if (!reopened) co_return std::unexpected(std::move(reopened.error()));
    if (live) co_return Item(Reconnected{*reopened, std::move(carried)});
  }
}

Stream::Async<std::chrono::milliseconds> Stream::reconnect() {
  std::chrono::milliseconds waited{0};
  for (;;) {
    // The cap keeps a huge retry value from turning negative in the signed conversion. Its 2^40 ms
    // are about 1.1e18 ns, which still fits a signed 64-bit nanosecond count.
    const std::chrono::milliseconds delay =
        retry_ms_ ? std::chrono::milliseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(*retry_ms_, 1ull << 40)))
                  : settings_.delay;
    note(fmt::format("the stream dropped; reconnecting in {} ms", delay.count()));
    co_await api_runtime::sleep_for(delay);
    // Sums the delays alone: two rounds of 3000 ms report 6000, however long open() took.
    waited += delay;
    if (settings_.rebuild && *settings_.rebuild) {
      auto rebuilt = co_await (*settings_.rebuild)();
      if (rebuilt) {
        settings_.headers = std::move(*rebuilt);
      } else {
        note(fmt::format("the handshake could not be rebuilt: {}", rebuilt.error()));
        warning_ = fmt::format("Couldn't rebuild the handshake: {}. Trying the previous headers.", rebuilt.error());
      }
    }
    std::optional<std::string> id;
    if (last_event_id_ && !last_event_id_->empty()) id = last_event_id_;
    auto opened = co_await open(url_, settings_, id);
    if (!opened) {
      OpenError failed = std::move(opened.error());
      // A final refusal ends the stream at once, whatever attempts remain, and keeps its own error
      // kind; running out of attempts gives a reopen error.
      if (failed.hint == Hint::final) {
        error_note_ = failed.error.message();
        co_return std::unexpected(std::move(failed.error));
      }
      ++attempts_;
      if (attempts_ < settings_.max_attempts) continue;
      const std::string text = failed.error.message();
      error_note_ = fmt::format("gave up: {}", text);
      co_return std::unexpected(Error::reopen(text));
    }
    ++reconnections_;
    note(id ? fmt::format("reconnected after {} ms with Last-Event-ID {}; events in between may be missing",
                          waited.count(), *id)
            : fmt::format("reconnected after {} ms; events in between may be missing", waited.count()));
    accept(std::move(*opened));
    co_return waited;
  }
}

}  // namespace api_protocols::sse
