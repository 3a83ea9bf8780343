#pragma once
// Live sessions as the page follows them: the events a session publishes while it is open. The
// event bridge forwards them as "session-event" (the writer is the host's).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "api_core/time.hpp"
#include "api_core/uuid.hpp"

namespace api_app::sessions {

enum class Direction : std::uint8_t { sent, received };

// One message of a session, sent or received.
struct Message {
  api_core::time::OffsetDateTime at;
  Direction direction = Direction::sent;
  std::string kind;
  std::optional<std::string> text;  // none for a payload that is not text
  std::optional<std::string> hex;
  std::uint64_t size = 0;
  std::map<std::string, std::string> meta;  // in byte order of the names
  friend bool operator==(const Message&, const Message&) = default;
};

struct Opened {
  std::string target;
  friend bool operator==(const Opened&, const Opened&) = default;
};
struct MessageSeen {
  Message message;
  friend bool operator==(const MessageSeen&, const MessageSeen&) = default;
};
struct Note {
  std::string text;
  friend bool operator==(const Note&, const Note&) = default;
};
struct SessionClosed {
  std::string reason;
  friend bool operator==(const SessionClosed&, const SessionClosed&) = default;
};

struct SessionEvent {
  api_core::uuid::Uuid session_id;
  std::variant<Opened, MessageSeen, Note, SessionClosed> event;
  std::optional<bool> truncated;  // set only by sessions that shorten what they publish
  // How many message events the session has published up to this event: a message carries its
  // own number (1, 2, ...), any other event the count before it. A listener further behind than
  // the stream holds loses events without notice, so a jump in this number is how the page
  // counts the messages it never received while the session is still open.
  std::uint64_t seq = 0;
  friend bool operator==(const SessionEvent&, const SessionEvent&) = default;
};

}  // namespace api_app::sessions
