// The active environment and the skipped send confirmations of protected environments.

#include <chrono>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../document_gate.hpp"
#include "api_app/clock.hpp"
#include "api_app/commands/environments.hpp"
#include "api_app/commands/settings.hpp"
#include "api_app/storage.hpp"
#include "api_runtime/time.hpp"
#include "commands.hpp"

namespace api_app::commands::environments {

using error::CommandError;
using error::CommandErrorKind;

namespace {

// A clock set on the app wins over the system's UTC time. Skipping a send and listing the skips
// both read the time here, so a substituted clock moves the expiry and the end of the day
// together.
api_core::time::OffsetDateTime now(const App& app) {
  return app.clock ? app.clock->now() : api_core::time::OffsetDateTime::now_utc();
}

// Rounds down, where the division alone would round towards zero: -1 ns has quotient 0 and
// remainder -1 and gives second -1, while 1'999'999'999 ns gives 1.
std::int64_t unix_seconds(const api_core::time::OffsetDateTime& t) {
  const std::int64_t nanos = t.unix_nanos();
  return nanos / 1'000'000'000 - (nanos % 1'000'000'000 < 0 ? 1 : 0);
}

// The Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool leap(std::int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

// Hands back every stored entry, expired ones included; callers prune. A single bad entry fails
// the whole read, so environment_skip_send stops before it could write a map that lacks it.
Outcome<SendSkips> send_skips(const App& app) {
  auto reading = settings::read_setting<nlohmann::json>(app, "protected_send_skips");
  auto stored = co_await std::move(reading);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  auto unreadable = [](std::string_view why) {
    return std::unexpected(
        CommandError(CommandErrorKind::storage,
                     fmt::format("The send confirmations could not be read: {}.", why)));
  };
  if (!stored->is_object()) {
    co_return unreadable(fmt::format("invalid type: {}, expected a map", stored->type_name()));
  }
  SendSkips out;
  for (const auto& [key, value] : stored->items()) {
    // The JSON library keeps non-negative integers as unsigned, and one above INT64_MAX would wrap
    // to a negative second in the conversion. So 9223372036854775808 is refused, as are 1.5 and
    // "5".
    if (value.is_number_integer() &&
        (value.is_number_unsigned() ? value.get<std::uint64_t>() <= INT64_MAX : true)) {
      out[key] = value.get<std::int64_t>();
    } else {
      // Invalid UTF-8 in the value is replaced in the message; the default handler would make dump
      // throw instead.
      co_return unreadable(
          fmt::format("invalid type: {}, expected i64", value.dump(-1, ' ', false,
                                                                nlohmann::json::error_handler_t::replace)));
    }
  }
  co_return out;
}

// The stored second is the first one at which the skip no longer counts: with now at 100, an entry
// of 100 goes and one of 101 stays.
void prune(SendSkips& skips, std::int64_t now_seconds) {
  std::erase_if(skips, [&](const auto& entry) { return entry.second <= now_seconds; });
}

// Steps the year and the day of the year, with no months involved: day 365 of 2023 leads to day 1
// of 2024, but day 365 of 2024 leads to day 366.
std::optional<std::int64_t> next_day_start(const api_core::time::OffsetDateTime& now_utc) {
  std::int32_t year = now_utc.year();
  std::uint16_t ordinal = now_utc.ordinal();
  if (ordinal >= (leap(year) ? 366 : 365)) {
    // The last day of 9999 has no next day here; environment_skip_send turns the empty result into
    // its own error.
    if (year >= 9999) return std::nullopt;
    ++year;
    ordinal = 1;
  } else {
    ++ordinal;
  }
  auto start = api_core::time::OffsetDateTime::from_parts(year, ordinal, 0, 0, 0, 0, 0, 0, 0);
  if (!start) return std::nullopt;
  return unix_seconds(*start);
}

}  // namespace api_app::commands::environments

namespace api_app::commands::bodies {

using error::CommandError;
using error::CommandErrorKind;
using OptionalId = std::optional<api_core::uuid::Uuid>;

namespace {

nlohmann::json id_value(const OptionalId& id) {
  return id ? nlohmann::json(id->to_string()) : nlohmann::json(nullptr);
}

}  // namespace

// An id has to load before it is written, and a failed load is answered as it is, with the setting
// untouched. Without an id the empty optional is written and the answer is null.
Body environment_set_active(const App& app, environments::SetActiveArgs args) {
  if (args.id) {
    auto loading = environments::load(app, *args.id);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  }
  // Every writer of the setting takes turns with the delete's read and clear of it.
  auto entering = gates::enter(gates::setting("active_environment"));
  // Kept in a local, the turn lasts to the end of the coroutine, across the write and its await.
  const auto turn = co_await std::move(entering);
  auto writing = settings::write_setting(app, "active_environment", args.id);
  auto written = co_await std::move(writing);
  if (!written) co_return std::unexpected(std::move(written.error()));
  co_return id_value(args.id);
}

Body environment_active(const App& app) {
  auto reading = settings::read_setting<OptionalId>(app, "active_environment");
  auto active = co_await std::move(reading);
  if (!active) co_return std::unexpected(std::move(active.error()));
  co_return id_value(*active);
}

Body environment_skip_send(const App& app, environments::SkipArgs args) {
  // One reading of the clock serves both the end of the new skip and the pruning, so a long wait
  // for the turn cannot make this call prune the entry it has just added.
  const auto at = environments::now(app);
  const auto until = environments::next_day_start(at);
  if (!until) co_return std::unexpected(CommandError(CommandErrorKind::storage, "No next day."));
  // Skips are read, changed and written back whole; two skips made at once both stay.
  auto entering = gates::enter(gates::setting("protected_send_skips"));
  const auto turn = co_await std::move(entering);
  auto reading = environments::send_skips(app);
  auto skips = co_await std::move(reading);
  if (!skips) co_return std::unexpected(std::move(skips.error()));
  (*skips)[args.key] = *until;
  // Clearing expired entries on each write keeps the setting from growing day after day. A key
  // skipped again overwrites its entry and adds none.
  environments::prune(*skips, environments::unix_seconds(at));
  nlohmann::json document = nlohmann::json::object();
  for (const auto& [key, value] : *skips) document[key] = value;
  auto writing = settings::write_setting(app, "protected_send_skips", std::move(document));
  auto written = co_await std::move(writing);
  if (!written) co_return std::unexpected(std::move(written.error()));
  co_return nullptr;
}

// Prunes only its own copy and writes nothing, so it takes no turn at the gate. Expired entries
// leave the setting with the next environment_skip_send.
Body environment_skips(const App& app) {
  auto reading = environments::send_skips(app);
  auto skips = co_await std::move(reading);
  if (!skips) co_return std::unexpected(std::move(skips.error()));
  environments::prune(*skips, environments::unix_seconds(environments::now(app)));
  nlohmann::json keys = nlohmann::json::array();
  for (const auto& [key, value] : *skips) keys.push_back(key);
  co_return keys;
}

}  // namespace api_app::commands::bodies
