#pragma once
// The cookie jar of a workspace as the store keeps it: one row per cookie with its name, domain
// and path as columns and the rest as the `Stored` document, in the jar's creation order.
//
// Both forms carry "host_only", written only when false and read as true when absent: rows and
// backups written before it read as before, older readers skip it, and a domain cookie comes back
// as one.

#include "api_app/store/error.hpp"

#include <api_core/json/error.hpp>
#include <api_core/time.hpp>
#include <api_core/uuid.hpp>
#include <api_engine/cookie.hpp>
#include <api_sql/connection.hpp>

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace api_app::store::cookies {

__extension__ typedef __int128 Nanos128;

// The document of one row: {"value", "secure", "http_only", "same_site", "expires"} and
// "host_only" when false. "expires" is a signed 128-bit count of nanoseconds, written in full.
struct Stored {
  std::string value;
  bool secure = false;
  bool http_only = false;
  std::optional<std::string> same_site;
  std::optional<Nanos128> expires;
  bool host_only = true;
  friend bool operator==(const Stored&, const Stored&) = default;
};

std::expected<Stored, api_core::json::Error> read_stored(std::string_view text);
std::string write_stored(const Stored& stored);

// The exchanged form: {name, value, domain, path, secure, http_only, same_site, expires} and
// "host_only" when false.
struct CookieRow {
  std::string name;
  std::string value;
  std::string domain;
  std::string path;
  bool secure = false;
  bool http_only = false;
  std::optional<std::string> same_site;
  std::optional<api_core::time::OffsetDateTime> expires;
  bool host_only = true;
  friend bool operator==(const CookieRow&, const CookieRow&) = default;
};

// The row as the jar's cookie, for restoring the jar before a send.
api_engine::cookie::Cookie to_cookie(const CookieRow& row, std::uint64_t created);

// The instant's nanoseconds since the epoch, and back (none outside the years -9999 to 9999).
Nanos128 nanos_of(const api_core::time::OffsetDateTime& at);
std::optional<api_core::time::OffsetDateTime> datetime_from_nanos128(Nanos128 nanos);

// Decimal text of a count, and the count of "-"? digits without a leading zero; none for any
// other text or a value past the 128-bit range.
std::string to_decimal(Nanos128 value);
std::optional<Nanos128> from_decimal(std::string_view text);

// On the caller's transaction: deletes the workspace's rows and inserts `jar` in order.
std::expected<void, StoreError> replace(api_sql::Transaction& tx, const api_core::uuid::Uuid& workspace,
                                        const std::vector<api_engine::cookie::Cookie>& jar);

}  // namespace api_app::store::cookies

namespace api_app::json {

using api_app::store::cookies::CookieRow;

// Fails only on an expiry that RFC 3339 cannot write (years outside 0 to 9999).
std::expected<nlohmann::json, api_core::json::Error> write_cookie_rows_to_value(
    const std::vector<CookieRow>& rows);
// Null gives none; an array of row objects or eight-element arrays.
std::expected<std::optional<std::vector<CookieRow>>, api_core::json::Error> read_cookie_rows_from_value(
    const nlohmann::json& value);
// The "expires" of a Stored document: null gives none.
std::expected<std::optional<api_app::store::cookies::Nanos128>, api_core::json::Error>
read_optional_i128_from_str(std::string_view text);

}  // namespace api_app::json
