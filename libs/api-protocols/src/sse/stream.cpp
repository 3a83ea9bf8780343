#include "api_protocols/sse/stream.hpp"

#include <charconv>

#include "api_core/text.hpp"
#include "api_core/time.hpp"

namespace api_protocols::sse {

void Stream::feed(std::string_view bytes) {
  for (char c : bytes) {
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
    if (data_seen_) {
      std::string data = std::move(data_);
      if (data.ends_with('\n')) data.pop_back();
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
      if (ec == std::errc{} && end == value.data() + value.size()) retry_ms_ = ms;
      else retry_ms_.reset();
    }
  }
}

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

void Stream::record(const Event& event) {
  auto message = api_core::protocol::Message::create(
      api_core::time::OffsetDateTime::now_utc(), api_core::protocol::Direction::received, "event",
      api_core::protocol::Payload::text(event.data));
  message.meta["event"] = event.event;
  if (event.id) message.meta["id"] = *event.id;
  if (retry_ms_) message.meta["retry"] = std::to_string(*retry_ms_);
  transcript_.entries.emplace_back(std::move(message));
}

}  // namespace api_protocols::sse
