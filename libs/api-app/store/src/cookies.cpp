/*
 * Keeps the cookies of a workspace as database rows holding a JSON text, and converts them to and
 * from that text and a JSON value form. Expiries are 128-bit nanosecond counts in the stored text
 * and RFC 3339 strings in the value form. load_jar records the text of the rows it returns,
 * save_cookies writes only what differs from that record, and clear_cookies empties it, all three
 * under one shared mutex. Without a record for the workspace, a save compares with the stored rows
 * instead. The record changes only after the database work has succeeded.
 */
#include "api_app/store/cookies.hpp"

#include "shared.hpp"

#include "api_app/store/store.hpp"
#include "on_pool.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace api_app::store::cookies {

namespace jerr = api_core::json;
using api_core::time::OffsetDateTime;
using api_sql::Connection;
using api_sql::Row;
using SqlError = api_sql::Error;
using detail::db;
using detail::Out;

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// Typed as 128 bits so that products with it are too: nanoseconds since 1970 outgrow a signed
// 64-bit integer in the year 2262.
constexpr Nanos128 kNanosPerSecond = 1'000'000'000;

// Days from 1970-01-01 to the first of January of `year` (proleptic Gregorian).
std::int64_t days_to_year(std::int64_t year) {
  std::int64_t y = year - 1;  // January belongs to the previous "March year"
  // Division truncates towards zero, so negative years are shifted first to round down: y = -1
  // gives era -1 and yoe 399, which keeps yoe within 0 to 399.
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t doy = 306;  // 1 January counted from 1 March
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 1970, y is 1969, era 4, yoe 369 and doe 135080, and
  // 584388 + 135080 - 719468 gives 0.
  return era * 146097 + doe - 719468;
}

// Rounds towards negative infinity where the built-in division rounds towards zero: -7 / 2 gives
// -4, not -3. The remainder against a positive divisor is then never negative, which the split of
// times before 1970 depends on.
Nanos128 floor_div(Nanos128 a, Nanos128 b) {
  Nanos128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

// Counts from 1970-01-01T00:00:00 UTC. The offset is subtracted, so 01:00 at +01:00 on that day
// gives 0. Its three parts are simply added up, so a negative offset needs each nonzero part to be
// negative.
Nanos128 nanos_of(const OffsetDateTime& at) {
  std::int64_t offset = std::int64_t{at.offset_hours()} * 3600 + std::int64_t{at.offset_minutes()} * 60 +
                        at.offset_seconds();
  // The ordinal counts from 1, hence the 1 taken off.
  std::int64_t secs = (days_to_year(at.year()) + at.ordinal() - 1) * kSecondsPerDay +
                      std::int64_t{at.hour()} * 3600 + std::int64_t{at.minute()} * 60 + at.second() - offset;
  // Widened before the multiplication; the seconds fit 64 bits but the nanoseconds may not.
  return Nanos128{secs} * kNanosPerSecond + at.nanosecond();
}

// The inverse of nanos_of, with the result in UTC. -1 splits into second -1 and nanosecond
// 999999999, then day -1 and second 86399, which is 1969-12-31T23:59:59.999999999.
std::optional<OffsetDateTime> datetime_from_nanos128(Nanos128 nanos) {
  Nanos128 secs = floor_div(nanos, kNanosPerSecond);
  auto nano = static_cast<std::uint32_t>(nanos - secs * kNanosPerSecond);
  Nanos128 days = floor_div(secs, kSecondsPerDay);
  auto second_of_day = static_cast<std::int64_t>(secs - days * kSecondsPerDay);
  // Years -9999 to 9999 lie within about ±4.4 million days.
  if (days < days_to_year(-9999) || days >= days_to_year(10000)) return std::nullopt;
  // Narrowed only after the range check, because a 128-bit count of nanoseconds can still hold
  // more days than 64 bits do.
  auto d = static_cast<std::int64_t>(days);
  // The year: an estimate, then corrected by the exact start of the years either side.
  std::int64_t year = static_cast<std::int64_t>(1970 + d / 365.2425);
  while (days_to_year(year) > d) --year;
  while (days_to_year(year + 1) <= d) ++year;
  // The first of January is day 1, so the result runs from 1 to 366.
  auto ordinal = static_cast<std::uint16_t>(d - days_to_year(year) + 1);
  auto made = OffsetDateTime::from_parts(
      static_cast<std::int32_t>(year), ordinal, static_cast<std::uint8_t>(second_of_day / 3600),
      static_cast<std::uint8_t>(second_of_day / 60 % 60), static_cast<std::uint8_t>(second_of_day % 60),
      nano, 0, 0, 0);
  if (!made) return std::nullopt;
  return *made;
}

// Digits come out lowest first and are reversed at the end, with the sign appended last so that it
// lands in front.
std::string to_decimal(Nanos128 value) {
  if (value == 0) return "0";
  bool negative = value < 0;
  std::string digits;
  while (value != 0) {
    // The value is never negated as a whole, because the most negative one has no positive
    // counterpart. The remainder takes the sign of the value, so each digit is made positive on
    // its own: -42 yields -2, then -4.
    int d = static_cast<int>(value % 10);
    digits.push_back(static_cast<char>('0' + (d < 0 ? -d : d)));
    value /= 10;
  }
  if (negative) digits.push_back('-');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

// Takes plain decimal integers only. An empty text, a lone "-", a leading "+", a leading zero as
// in "07" and a value past 128 bits give nullopt; "-0" reads as 0.
std::optional<Nanos128> from_decimal(std::string_view text) {
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  // Accumulated downwards so that the most negative value fits.
  const Nanos128 min = -(Nanos128{1} << 126) - (Nanos128{1} << 126);
  Nanos128 value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    int d = ch - '0';
    // Tested before the multiplication, as signed overflow is undefined. Truncation rounds the
    // negative quotient up, which makes the limit exact. With a minimum of -128 and a value of
    // -12, digit 8 gives the limit -12 and passes, while digit 9 gives -11 and is refused.
    if (value < (min + d) / 10) return std::nullopt;
    value = value * 10 - d;
  }
  if (!negative) {
    // A positive 2^127 accumulates to the minimum, which cannot be negated.
    if (value == min) return std::nullopt;
    value = -value;
  }
  return value;
}

namespace {

// The top-level items of a flat JSON object or array, with the text of numbers too large for 64
// bits kept as written. Nested containers are only noted.
struct Item {
  // Stays empty for the items of an array, which are told apart by position.
  std::string key;
  nlohmann::json value;
  std::optional<std::string> big;  // a number past 64 bits, or with a fraction or exponent
  // The value of a container is null, so this flag has to be tested before a null is taken at its
  // word.
  bool container = false;
};

// Collects parser events instead of building a tree, which would turn an integer past 64 bits into
// a double and lose digits. It also keeps repeated keys as separate items, so the reader can
// refuse them.
class FlatSax : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool top_is_array = false;
  bool top_seen = false;
  std::vector<Item> items;
  std::optional<std::string> top_scalar_kind;  // a top-level value that is no container
  // The parser's message, left empty when no parse error was reported.
  std::string failure;

  bool null() override { return add(nullptr); }
  bool boolean(bool v) override { return add(v); }
  bool number_integer(number_integer_t v) override { return add(v); }
  bool number_unsigned(number_unsigned_t v) override { return add(v); }
  // The parser reports integers too large for 64 bits here as well, along with their source text.
  // At depth 1 add always appends an item, so the last one is the number just read.
  bool number_float(number_float_t v, const string_t& s) override {
    if (depth_ == 1) {
      add(v);
      items.back().big = s;
      return true;
    }
    return add(v);
  }
  bool string(string_t& v) override { return add(v); }
  bool binary(binary_t&) override { return add(nullptr); }
  bool start_object(std::size_t) override { return open(false); }
  // A key arrives before its value, so it is held until add or open makes the item.
  bool key(string_t& k) override {
    if (depth_ == 1) key_ = k;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_array() override { return close(); }
  // Returning false ends the parse, and sax_parse then returns false too.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    failure = e.what();
    return false;
  }

 private:
  // The depth decides what happens: a value outside any container is noted as a top-level scalar,
  // one directly inside the top container becomes an item, and a deeper one is dropped.
  bool add(nlohmann::json v) {
    if (depth_ == 0) {
      top_seen = true;
      // The type name has to be taken before the value is moved from.
      top_scalar_kind = v.type_name();
      scalar_ = std::move(v);
      return true;
    }
    if (depth_ == 1) items.push_back({key_, std::move(v), std::nullopt, false});
    return true;
  }
  bool open(bool array) {
    if (depth_ == 0) {
      top_seen = true;
      top_is_array = array;
    } else if (depth_ == 1) {
      items.push_back({key_, nullptr, std::nullopt, true});
    }
    // Raised last, so that a container is judged by the depth it stands in and not by the one it
    // opens.
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  // 0 outside the top-level container, 1 directly inside it, more within nested ones.
  std::size_t depth_ = 0;
  std::string key_;
  nlohmann::json scalar_;
};

// The position in this list is the member number in set_stored and the place in the array form.
// The first three are the required ones, so a new name belongs at the end.
constexpr std::string_view kStoredNames[] = {"value", "secure", "http_only", "same_site", "expires",
                                             "host_only"};

// The container test leads because a container's value is null and would be reported as such.
// Unsigned is tested before integer because is_number_integer is true for both.
jerr::Unexpected unexpected_of(const Item& item) {
  if (item.container) return jerr::Unexpected::of_other("a container");
  const auto& v = item.value;
  if (v.is_null()) return jerr::Unexpected::null();
  if (v.is_boolean()) return jerr::Unexpected::of_bool(v.get<bool>());
  if (v.is_number_unsigned()) return jerr::Unexpected::of_unsigned(v.get<std::uint64_t>());
  if (v.is_number_integer()) return jerr::Unexpected::of_signed(v.get<std::int64_t>());
  if (v.is_number_float()) return jerr::Unexpected::of_float(v.get<double>());
  if (v.is_string()) return jerr::Unexpected::of_string(v.get_ref<const std::string&>());
  return jerr::Unexpected::of_other("a value");
}

// An explicit null means no expiry. Integers of up to 128 bits are accepted, those past 64 bits by
// way of their source text.
std::expected<std::optional<Nanos128>, jerr::Error> expiry_of(const Item& item) {
  if (!item.container && item.value.is_null()) return std::optional<Nanos128>();
  if (item.big) {
    auto n = from_decimal(*item.big);
    if (!n) {
      // Separates two failures: 1.5 or 1e30 has a character that is neither digit nor minus and is
      // a wrong type, while a text of digits alone can only have failed by being too large.
      bool digits = std::all_of(item.big->begin(), item.big->end(),
                                [](char c) { return c == '-' || (c >= '0' && c <= '9'); });
      if (digits) return std::unexpected(jerr::failure::custom("number out of range for a 128-bit integer"));
      return std::unexpected(jerr::failure::invalid_type(unexpected_of(item), "i128"));
    }
    return std::optional<Nanos128>(*n);
  }
  // Goes before the signed case, which also matches unsigned numbers and would turn values from
  // 2^63 upwards negative.
  if (!item.container && item.value.is_number_unsigned())
    return std::optional<Nanos128>(Nanos128{item.value.get<std::uint64_t>()});
  if (!item.container && item.value.is_number_integer())
    return std::optional<Nanos128>(Nanos128{item.value.get<std::int64_t>()});
  return std::unexpected(jerr::failure::invalid_type(unexpected_of(item), "i128"));
}

// The member number is an index into kStoredNames. Null is accepted only for same_site and
// expires.
std::expected<void, jerr::Error> set_stored(Stored& out, std::size_t member, const Item& item) {
  const auto& v = item.value;
  auto wrong = [&](std::string_view expected) {
    return std::unexpected(jerr::failure::invalid_type(unexpected_of(item), expected));
  };
  switch (member) {
    case 0:
      if (item.container || !v.is_string()) return wrong("a string");
      out.value = v.get<std::string>();
      return {};
    case 1:
    case 2:
    case 5:
      if (item.container || !v.is_boolean()) return wrong("a boolean");
      (member == 1 ? out.secure : member == 2 ? out.http_only : out.host_only) = v.get<bool>();
      return {};
    case 3:
      // The container flag is checked along with the null; otherwise a nested object or array
      // would pass for an absent same_site.
      if (!item.container && v.is_null()) {
        out.same_site.reset();
        return {};
      }
      if (item.container || !v.is_string()) return wrong("a string");
      out.same_site = v.get<std::string>();
      return {};
    // Member 4, the expiry, is the one number within 0 to 5 that has no case of its own.
    default: {
      auto e = expiry_of(item);
      if (!e) return std::unexpected(e.error());
      out.expires = *e;
      return {};
    }
  }
}

}  // namespace

// Reads both forms of the stored text: an object with named members, or an array with the members
// in the order of kStoredNames. Members left out keep the defaults of Stored.
std::expected<Stored, jerr::Error> read_stored(std::string_view text) {
  FlatSax sax;
  // The strict flag makes text after the first JSON value an error, and the last argument refuses
  // comments.
  bool ok = nlohmann::json::sax_parse(text, &sax, nlohmann::json::input_format_t::json, true, false);
  if (!ok) return std::unexpected(jerr::failure::custom(sax.failure.empty() ? "invalid JSON" : sax.failure));
  if (sax.top_scalar_kind) {
    return std::unexpected(jerr::failure::invalid_type(jerr::Unexpected::of_other(*sax.top_scalar_kind), "struct Stored"));
  }
  Stored out;
  if (sax.top_is_array) {
    // An array has 3 to 6 items: the three required members, then any of the rest in order. An
    // optional member can be left out only together with those after it.
    if (sax.items.size() < 3)
      return std::unexpected(jerr::failure::invalid_length(sax.items.size(), "struct Stored with 5 elements"));
    if (sax.items.size() > 6)
      return std::unexpected(jerr::failure::invalid_length(sax.items.size(), "fewer elements in array"));
    for (std::size_t i = 0; i < sax.items.size(); ++i)
      if (auto r = set_stored(out, i, sax.items[i]); !r) return std::unexpected(r.error());
    return out;
  }
  bool seen[6] = {};
  for (const auto& item : sax.items) {
    auto at = std::find(std::begin(kStoredNames), std::end(kStoredNames), item.key);
    // An unknown name is skipped whatever its value is, even when it is repeated; only a repeated
    // known name is an error.
    if (at == std::end(kStoredNames)) continue;
    auto member = static_cast<std::size_t>(at - std::begin(kStoredNames));
    if (seen[member]) return std::unexpected(jerr::failure::duplicate_field(item.key));
    seen[member] = true;
    if (auto r = set_stored(out, member, item); !r) return std::unexpected(r.error());
  }
  for (std::size_t i = 0; i < 3; ++i)
    if (!seen[i]) return std::unexpected(jerr::failure::missing_field(kStoredNames[i]));
  return out;
}

// Assembled by hand because the JSON library has no 128-bit number. The member order must stay
// fixed: write_changes compares these texts byte for byte, and a new order would make unchanged
// cookies look changed.
std::string write_stored(const Stored& s) {
  nlohmann::json value = s.value;
  // Invalid UTF-8 is replaced with U+FFFD; the default handler would throw. Such a value does not
  // come back with the bytes it had.
  std::string out = "{\"value\":" + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  out += s.secure ? ",\"secure\":true" : ",\"secure\":false";
  out += s.http_only ? ",\"http_only\":true" : ",\"http_only\":false";
  out += ",\"same_site\":";
  out += s.same_site ? nlohmann::json(*s.same_site).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                     : "null";
  out += ",\"expires\":";
  out += s.expires ? to_decimal(*s.expires) : "null";
  // Written only when false; a text without it leaves the reader at the default of Stored.
  if (!s.host_only) out += ",\"host_only\":false";
  out += "}";
  return out;
}

// The row has no creation number of its own, so the caller supplies it.
api_engine::cookie::Cookie to_cookie(const CookieRow& row, std::uint64_t created) {
  api_engine::cookie::Cookie c;
  c.name = row.name;
  c.value = row.value;
  c.domain = row.domain;
  c.path = row.path;
  c.same_site = row.same_site;
  c.expires = row.expires;
  c.created = created;
  c.host_only = row.host_only;
  c.secure = row.secure;
  c.http_only = row.http_only;
  return c;
}

// Swaps all rows of the workspace for the jar inside the caller's transaction. Nothing is
// committed here, so after an error the caller must not commit, or the deletion and a part of the
// jar would stay. The record of known jars is not touched.
std::expected<void, StoreError> replace(api_sql::Transaction& tx, const api_core::uuid::Uuid& workspace,
                                        const std::vector<api_engine::cookie::Cookie>& jar) {
  Connection& c = tx.connection();
  std::string key = workspace.to_string();
  if (auto r = c.execute("DELETE FROM cookies WHERE workspace = ?", {key}); !r) return db(r.error());
  for (const auto& cookie : jar) {
    Stored stored{cookie.value, cookie.secure, cookie.http_only, cookie.same_site,
                  cookie.expires ? std::optional<Nanos128>(nanos_of(*cookie.expires)) : std::nullopt,
                  cookie.host_only};
    // Capped at the largest signed value, as a larger one would turn negative and sort ahead of
    // the others.
    auto order = static_cast<std::int64_t>(
        std::min<std::uint64_t>(cookie.created, std::numeric_limits<std::int64_t>::max()));
    auto r = c.execute("INSERT INTO cookies\n"
                       "(workspace, name, domain, path, document, inserted_order)\n"
                       "VALUES (?, ?, ?, ?, ?, ?)",
                       {key, cookie.name, cookie.domain, cookie.path, write_stored(stored), order});
    if (!r) return db(r.error());
  }
  return {};
}

}  // namespace api_app::store::cookies

namespace api_app::store {

using api_sql::Connection;
using api_sql::Row;
using SqlError = api_sql::Error;
using detail::db;
using detail::Out;

namespace {

// One stored row as read: the cookie and its `Stored` text.
struct ReadRow {
  cookies::CookieRow row;
  // Kept exactly as stored, because load_jar puts this text in its record for later comparison.
  std::string document;
};

// The workspace's unexpired rows in their creation order.
Out<std::vector<ReadRow>> read_rows(Connection& c, const std::string& key) {
  // Taken once, so that all rows are measured against the same moment.
  cookies::Nanos128 now = cookies::nanos_of(api_core::time::OffsetDateTime::now_utc());
  std::vector<ReadRow> out;
  std::optional<StoreError> bad;
  auto r = c.query("SELECT name, domain, path, document FROM cookies\n"
                   "WHERE workspace = ? ORDER BY inserted_order",
                   {key}, [&](const Row& rw) -> std::expected<void, SqlError> {
                     auto read = detail::texts<4>(rw);
                     if (!read) return std::unexpected(read.error());
                     auto& texts = *read;
                     auto stored = cookies::read_stored(texts[3]);
                     // One document that does not read fails the whole list. Its error is parked
                     // in bad, since the callback can only return an SqlError.
                     if (!stored) {
                       bad = StoreError::document(stored.error());
                       return std::unexpected(SqlError::decode(""));
                     }
                     std::optional<api_core::time::OffsetDateTime> expires;
                     if (stored->expires) {
                       // The range check comes before the expiry test, so an expiry before the
                       // year -9999 is an error and not merely a cookie long expired.
                       expires = cookies::datetime_from_nanos128(*stored->expires);
                       if (!expires) return std::unexpected(SqlError::decode("cookie expiry out of range"));
                       // An expiry equal to now already counts as passed. The row is only left out
                       // here; the deletion happens in write_changes.
                       if (*stored->expires <= now) return {};
                     }
                     cookies::CookieRow row{std::move(texts[0]), std::move(stored->value),
                                            std::move(texts[1]),  std::move(texts[2]),
                                            stored->secure,       stored->http_only,
                                            std::move(stored->same_site), expires,
                                            stored->host_only};
                     out.push_back({std::move(row), std::move(texts[3])});
                     return {};
                   });
  if (bad) return std::unexpected(*bad);
  if (!r) return db(r.error());
  return out;
}

std::vector<cookies::CookieRow> rows_of(std::vector<ReadRow> read) {
  std::vector<cookies::CookieRow> out;
  out.reserve(read.size());
  for (auto& r : read) out.push_back(std::move(r.row));
  return out;
}

// Name, domain and path together identify a cookie; a change in any of them makes it another row.
cookies::RowKey key_of(const api_engine::cookie::Cookie& c) { return {c.name, c.domain, c.path}; }

// Both the comparison in write_changes and the record kept after a save use this text, so a cookie
// that has not changed gives the same text each time.
std::string stored_text(const api_engine::cookie::Cookie& cookie) {
  cookies::Stored stored{cookie.value,
                         cookie.secure,
                         cookie.http_only,
                         cookie.same_site,
                         cookie.expires ? std::optional<cookies::Nanos128>(cookies::nanos_of(*cookie.expires))
                                        : std::nullopt,
                         cookie.host_only};
  return cookies::write_stored(stored);
}

std::int64_t order_of(const api_engine::cookie::Cookie& cookie) {
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(cookie.created, std::numeric_limits<std::int64_t>::max()));
}

// Writes `jar` as its changes against `known` (what this process last loaded or wrote), or,
// when this process knows nothing of the workspace yet, against the stored rows: a cookie the
// jar changed or added is written, one it dropped is deleted, and the rows of other processes
// that this one never saw stay as they are. Rows whose expiry has passed go as well.
Out<void> write_changes(Connection& c, const std::string& key,
                        const std::vector<api_engine::cookie::Cookie>& jar,
                        const std::map<cookies::RowKey, std::string>* known) {
  // The rows as they are now, which may differ from the record when another process has written.
  std::map<cookies::RowKey, std::string> stored;
  auto listed = c.query("SELECT name, domain, path, document FROM cookies WHERE workspace = ?", {key},
                        [&](const Row& rw) -> std::expected<void, SqlError> {
                          auto texts = detail::texts<4>(rw);
                          if (!texts) return std::unexpected(texts.error());
                          auto& t = *texts;
                          stored.emplace(cookies::RowKey{std::move(t[0]), std::move(t[1]), std::move(t[2])},
                                         std::move(t[3]));
                          return {};
                        });
  if (!listed) return db(listed.error());
  const std::map<cookies::RowKey, std::string>& before = known ? *known : stored;

  // Only the presence of a key counts; the value is always true.
  std::map<cookies::RowKey, bool> in_jar;
  for (const auto& cookie : jar) {
    cookies::RowKey k = key_of(cookie);
    std::string text = stored_text(cookie);
    auto was = before.find(k);
    // Has to be read before the key is entered on the next line, or each cookie would look like a
    // repeat.
    const bool seen_twice = in_jar.contains(k);
    in_jar[k] = true;
    // Compared with the record and not with the row: if the record and the jar hold text A while
    // another process has stored B, B stays. A change of creation order alone is not written
    // either.
    if (!seen_twice && was != before.end() && was->second == text) continue;
    // The choice between update and insert goes by the rows present now, since a changed cookie's
    // row may have been deleted by another process and then has to be inserted again.
    const auto& [name, domain, path] = k;
    // A second cookie of one key is inserted again, so the key's constraint refuses the save.
    auto r = stored.contains(k) && !seen_twice
                 ? c.execute("UPDATE cookies SET document = ?, inserted_order = ?\n"
                             "WHERE workspace = ? AND name = ? AND domain = ? AND path = ?",
                             {text, order_of(cookie), key, name, domain, path})
                 : c.execute("INSERT INTO cookies\n"
                             "(workspace, name, domain, path, document, inserted_order)\n"
                             "VALUES (?, ?, ?, ?, ?, ?)",
                             {key, name, domain, path, text, order_of(cookie)});
    if (!r) return db(r.error());
  }

  const cookies::Nanos128 now = cookies::nanos_of(api_core::time::OffsetDateTime::now_utc());
  for (const auto& [k, text] : stored) {
    // A row whose key is in the jar is never deleted here, expired or not.
    if (in_jar.contains(k)) continue;
    auto parsed = cookies::read_stored(text);
    // A document that does not parse counts as unexpired, so its row goes only if the record held
    // it.
    const bool expired = parsed && parsed->expires && *parsed->expires <= now;
    // An unexpired row that is not in the record came from elsewhere and stays. With no record,
    // before is the stored rows themselves, so each row the jar lacks is deleted.
    if (!expired && !before.contains(k)) continue;
    const auto& [name, domain, path] = k;
    auto r = c.execute("DELETE FROM cookies WHERE workspace = ? AND name = ? AND domain = ? AND path = ?",
                       {key, name, domain, path});
    if (!r) return db(r.error());
  }
  return {};
}

}  // namespace

// Takes no lock and leaves the record alone, so calling it does not change what the next save
// compares with.
Result<std::vector<cookies::CookieRow>> Store::cookies(Uuid workspace) const {
  using T = std::vector<cookies::CookieRow>;
  return detail::on_pool<T>(pool(), [key = workspace.to_string()](Connection& c) -> Out<T> {
    auto read = read_rows(c, key);
    if (!read) return std::unexpected(read.error());
    return rows_of(std::move(*read));
  });
}

Result<std::vector<cookies::CookieRow>> Store::load_jar(Uuid workspace) const {
  using T = std::vector<cookies::CookieRow>;
  return detail::on_pool<T>(pool(), [shared = shared_, key = workspace.to_string()](Connection& c) -> Out<T> {
    // Held across both the query and the update of the record, so that no save of this process
    // falls between them.
    const std::lock_guard hold(shared->known_jars.mutex);
    auto read = read_rows(c, key);
    if (!read) return std::unexpected(read.error());
    // Creates the entry even when no rows were read. An empty record differs from none: it says
    // that nothing was known, so a later save spares rows that appear in the meantime.
    auto& known = shared->known_jars.by_workspace[key];
    known.clear();
    // Filled before the rows are moved out on return.
    for (const auto& r : *read) known[{r.row.name, r.row.domain, r.row.path}] = r.document;
    return rows_of(std::move(*read));
  });
}

Result<void> Store::save_cookies(Uuid workspace, std::vector<api_engine::cookie::Cookie> jar) const {
  return detail::on_pool<void>(pool(), [shared = shared_, key = workspace.to_string(),
                                        jar = std::move(jar)](Connection& c) -> Out<void> {
    auto& jars = shared->known_jars;
    // Taken before the transaction begins and held until the record is updated, so the record
    // cannot change between comparison and commit.
    const std::lock_guard hold(jars.mutex);
    // Immediate: the rows compared with are the ones the changes land on.
    auto tx = api_sql::Transaction::begin_immediate(c);
    if (!tx) return db(tx.error());
    // Looked up with find, because operator[] would create an empty record and hide that the
    // workspace is not known yet.
    auto found = jars.by_workspace.find(key);
    if (auto r = write_changes(c, key, jar, found == jars.by_workspace.end() ? nullptr : &found->second);
        !r)
      return r;
    if (auto done = tx->commit(); !done) return db(done.error());
    // Updated only after the commit. Done earlier, a failed save would leave its changes on record
    // as written, and the next save would skip them.
    auto& known = jars.by_workspace[key];
    known.clear();
    // Holds the jar alone, so rows of other processes stay off the record and survive later saves.
    for (const auto& cookie : jar) known[key_of(cookie)] = stored_text(cookie);
    return {};
  });
}

Result<void> Store::clear_cookies(Uuid workspace) const {
  return detail::on_pool<void>(pool(), [shared = shared_, key = workspace.to_string()](Connection& c) -> Out<void> {
    const std::lock_guard hold(shared->known_jars.mutex);
    if (auto r = c.execute("DELETE FROM cookies WHERE workspace = ?", {key}); !r) return db(r.error());
    // Emptied and not erased: the next save then treats the workspace as known, and keeps
    // unexpired rows that another process adds after this point.
    shared->known_jars.by_workspace[key].clear();
    return {};
  });
}

}  // namespace api_app::store

namespace api_app::json {

namespace jerr = api_core::json;
using api_app::store::cookies::Nanos128;

// An expiry that cannot be formatted fails the whole conversion. same_site and expires are written
// as null when unset, while host_only appears only when it is false.
std::expected<nlohmann::json, jerr::Error> write_cookie_rows_to_value(const std::vector<CookieRow>& rows) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& row : rows) {
    nlohmann::json o = nlohmann::json::object();
    o["name"] = row.name;
    o["value"] = row.value;
    o["domain"] = row.domain;
    o["path"] = row.path;
    o["secure"] = row.secure;
    o["http_only"] = row.http_only;
    o["same_site"] = row.same_site ? nlohmann::json(*row.same_site) : nlohmann::json(nullptr);
    o["expires"] = nullptr;
    if (row.expires) {
      auto text = row.expires->format_rfc3339();
      if (!text) return std::unexpected(jerr::failure::custom(text.error()));
      o["expires"] = *text;
    }
    if (!row.host_only) o["host_only"] = false;
    out.push_back(std::move(o));
  }
  return out;
}

namespace {

// The position is the member number in set_row and the place in the array form. host_only comes
// last because it alone may be missing from an array.
constexpr std::string_view kRowNames[] = {"name", "value", "domain", "path", "secure", "http_only",
                                          "same_site", "expires", "host_only"};

jerr::Unexpected unexpected_value(const nlohmann::json& v) {
  if (v.is_null()) return jerr::Unexpected::null();
  if (v.is_boolean()) return jerr::Unexpected::of_bool(v.get<bool>());
  if (v.is_number_unsigned()) return jerr::Unexpected::of_unsigned(v.get<std::uint64_t>());
  if (v.is_number_integer()) return jerr::Unexpected::of_signed(v.get<std::int64_t>());
  if (v.is_number_float()) return jerr::Unexpected::of_float(v.get<double>());
  if (v.is_string()) return jerr::Unexpected::of_string(v.get_ref<const std::string&>());
  if (v.is_array()) return jerr::Unexpected::of_other("sequence");
  return jerr::Unexpected::of_other("map");
}

// The member number is an index into kRowNames. A null same_site or expires leaves the field as it
// is, which is its default in the new row that read_row passes in.
std::expected<void, jerr::Error> set_row(CookieRow& row, std::size_t member, const nlohmann::json& v) {
  auto wrong = [&](std::string_view expected) {
    return std::unexpected(jerr::failure::invalid_type(unexpected_value(v), expected));
  };
  switch (member) {
    case 0:
    case 1:
    case 2:
    case 3: {
      if (!v.is_string()) return wrong("a string");
      std::string* targets[] = {&row.name, &row.value, &row.domain, &row.path};
      *targets[member] = v.get<std::string>();
      return {};
    }
    case 4:
    case 5:
    case 8:
      if (!v.is_boolean()) return wrong("a boolean");
      (member == 4 ? row.secure : member == 5 ? row.http_only : row.host_only) = v.get<bool>();
      return {};
    case 6:
      if (v.is_null()) return {};
      if (!v.is_string()) return wrong("a string");
      row.same_site = v.get<std::string>();
      return {};
    // Member 7, the expiry, given as text here and not as the number of nanoseconds the stored
    // form has.
    default: {
      if (v.is_null()) return {};
      if (!v.is_string()) return wrong("an RFC 3339 date-time");
      auto at = api_core::time::OffsetDateTime::parse_rfc3339(v.get_ref<const std::string&>());
      if (!at) return std::unexpected(jerr::failure::custom(at.error()));
      row.expires = *at;
      return {};
    }
  }
}

// Accepts an object, or an array of 8 or 9 members in the order of kRowNames. Unknown object names
// are skipped.
std::expected<CookieRow, jerr::Error> read_row(const nlohmann::json& v) {
  CookieRow row;
  if (v.is_array()) {
    if (v.size() < 8) return std::unexpected(jerr::failure::invalid_length(v.size(), "struct CookieRow with 8 elements"));
    if (v.size() > 9) return std::unexpected(jerr::failure::invalid_length(v.size(), "fewer elements in array"));
    for (std::size_t i = 0; i < v.size(); ++i)
      if (auto r = set_row(row, i, v[i]); !r) return std::unexpected(r.error());
    return row;
  }
  if (!v.is_object()) return std::unexpected(jerr::failure::invalid_type(unexpected_value(v), "struct CookieRow"));
  // Only for finding missing members; a parsed JSON object has each key once, so there are no
  // duplicates to refuse.
  bool seen[9] = {};
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto at = std::find(std::begin(kRowNames), std::end(kRowNames), it.key());
    if (at == std::end(kRowNames)) continue;
    auto member = static_cast<std::size_t>(at - std::begin(kRowNames));
    seen[member] = true;
    if (auto r = set_row(row, member, it.value()); !r) return std::unexpected(r.error());
  }
  // Member 6, same_site, and member 8, host_only, may be left out of an object. expires must be
  // present, though it may be null.
  for (std::size_t i = 0; i < 8; ++i)
    if (i != 6 && !seen[i]) return std::unexpected(jerr::failure::missing_field(kRowNames[i]));
  return row;
}

}  // namespace

// A null gives an empty optional, which the caller can tell from the empty list that [] gives. The
// first element that does not read fails the whole call.
std::expected<std::optional<std::vector<CookieRow>>, jerr::Error> read_cookie_rows_from_value(
    const nlohmann::json& value) {
  using T = std::optional<std::vector<CookieRow>>;
  if (value.is_null()) return T();
  if (!value.is_array()) return std::unexpected(jerr::failure::invalid_type(unexpected_value(value), "a sequence"));
  std::vector<CookieRow> rows;
  for (const auto& element : value) {
    auto row = read_row(element);
    if (!row) return std::unexpected(row.error());
    rows.push_back(std::move(*row));
  }
  return T(std::move(rows));
}

// Places the text as the expires member of a minimal stored object, so it follows the same rules
// as a stored expiry: "null" gives none, "12" gives 12 and "1.5" is an error. The text goes in
// unescaped and has to be a single JSON value.
std::expected<std::optional<Nanos128>, jerr::Error> read_optional_i128_from_str(std::string_view text) {
  auto stored = api_app::store::cookies::read_stored(
      "{\"value\":\"\",\"secure\":false,\"http_only\":false,\"expires\":" + std::string(text) + "}");
  if (!stored) return std::unexpected(stored.error());
  return stored->expires;
}

}  // namespace api_app::json
