#pragma once
// The send history of a workspace: one row of summary columns per send or closed live session,
// with the whole exchange as its document. Bodies in a local document are kept to 1 MiB each; a
// spooled body keeps only its preview, and uploaded part bytes are not kept at all.

#include "api_app/store/error.hpp"

#include <api_core/model/exchange.hpp>
#include <api_core/time.hpp>
#include <api_core/uuid.hpp>
#include <api_sql/connection.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace api_app::store::history {

using Exchange = api_core::model::exchange::Exchange;

inline constexpr std::size_t kMaxStoredBody = 1048576;

// What became of a send, as its answer names it: a response came back; the request went out and
// failed; nothing went out (the request could not be built, or the pipeline stopped it before it
// went); the send was cancelled. Kept in the entry's document under "outcome", so the answer
// rebuilt from the history is told it, not guessed from the error text.
enum class Outcome : std::uint8_t { response, transport, not_sent, cancelled };

// "response", "transport", "not_sent", "cancelled": the words of the answer and of the document.
std::string_view outcome_name(Outcome outcome);
// None for a word this version does not know.
std::optional<Outcome> outcome_from_name(std::string_view name);

// Whether the request left the machine: a response came back, or it failed on the way.
constexpr bool went_out(Outcome outcome) {
  return outcome == Outcome::response || outcome == Outcome::transport;
}

// One entry to insert; the caller makes its id.
struct NewEntry {
  api_core::uuid::Uuid id;
  api_core::time::OffsetDateTime at;
  std::optional<std::string> environment_name;
  Exchange exchange;
  std::uint64_t duration_ms = 0;
  std::optional<std::string> error;
  std::optional<Outcome> outcome;  // every send states it; none leaves it out of the document
  // The protocol the request went over, by its word ("graphql", "soap", "web-socket", ...); none
  // for plain HTTP.
  std::optional<std::string> protocol;
  // The HTTP method it went out with where its protocol sends its own whatever the request holds
  // (a GraphQL, gRPC or SOAP send posts); none: the request's.
  std::optional<std::string> method;
};

struct Summary {
  api_core::uuid::Uuid id;
  api_core::time::OffsetDateTime at;
  std::optional<std::string> environment_name;
  std::string method;
  std::string url;
  std::optional<std::uint16_t> status;
  std::uint64_t duration_ms = 0;
  std::optional<std::string> error;
  bool session = false;
  // None for plain HTTP, and for an entry stored before the protocol was kept.
  std::optional<std::string> protocol;
  friend bool operator==(const Summary&, const Summary&) = default;
};

struct HistoryEntry {
  api_core::uuid::Uuid id;
  api_core::time::OffsetDateTime at;
  std::optional<std::string> environment_name;
  Exchange exchange;
  std::optional<Summary> summary;  // local entries only
  // None for an entry stored before outcomes were kept, or with a word this version does not know.
  std::optional<Outcome> outcome;
};

// The summary of a row whose first ten columns are id, at, environment_name, method, url,
// status, duration_ms, error, session, protocol.
std::expected<Summary, StoreError> summary(const api_sql::Row& row);

// The exchange as a local document keeps it: bytes cut to 1 MiB, a spooled body as its preview
// (cut likewise, without the spool path), uploaded part bytes emptied; file bodies unchanged.
Exchange reduced(Exchange exchange);

// A point in time as stored: nanoseconds since the epoch, saturated to the 64-bit range.
std::int64_t stored_nanos(const api_core::time::OffsetDateTime& at);

}  // namespace api_app::store::history
