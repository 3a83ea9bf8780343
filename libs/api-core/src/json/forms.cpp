/*
 * Reads and writes the basic value types: integers, floats, strings, UUIDs, durations, date-times
 * and whole trees. A reading function peeks at the next token, refuses a wrong kind in terms of
 * what it expected, then takes the value and checks its range. A false result is passed straight
 * up, with the failure left in the reader. Inside an array or object, failures go through
 * fail_in_container or settle instead, whose flag is false for an array and true for an object.
 * Writers return nothing: a value that cannot be written is reported to the writer and null takes
 * its place.
 */
#include "api_core/json/forms.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_core/json/record.hpp"

namespace api_core::json {

// Accepts 0 to max and sets out only on success. A negative number is an invalid value, whereas a
// number that arrives as a float is an invalid type, even a whole one such as 3.0.
bool read_unsigned(Reader& r, std::uint64_t max, std::string_view expected, std::uint64_t& out) {
  if (r.peek() != Token::number) return r.fail_invalid_type(expected);
  Number n;
  if (!r.take_number(n)) return false;
  switch (n.kind) {
    case Number::Kind::u64:
      if (n.u > max) return r.fail_here(failure::invalid_value(Unexpected::of_unsigned(n.u), expected));
      out = n.u;
      return true;
    case Number::Kind::i64:
      return r.fail_here(failure::invalid_value(Unexpected::of_signed(n.i), expected));
    case Number::Kind::f64:
      return r.fail_here(failure::invalid_type(Unexpected::of_float(n.f), expected));
  }
  return false;
}

// The same scheme for signed ranges. min must not be above zero nor max below it, because each
// bound is tested in only one of the two integer cases.
bool read_signed(Reader& r, std::int64_t min, std::int64_t max, std::string_view expected,
                 std::int64_t& out) {
  if (r.peek() != Token::number) return r.fail_invalid_type(expected);
  Number n;
  if (!r.take_number(n)) return false;
  switch (n.kind) {
    case Number::Kind::u64:
      // Compared as unsigned, so a number above the int64 range cannot wrap to a negative one and
      // slip under the limit.
      if (n.u > static_cast<std::uint64_t>(max)) {
        return r.fail_here(failure::invalid_value(Unexpected::of_unsigned(n.u), expected));
      }
      out = static_cast<std::int64_t>(n.u);
      return true;
    case Number::Kind::i64:
      // Only the lower bound is tested, which relies on the i64 kind being used for negative
      // numbers alone.
      if (n.i < min) return r.fail_here(failure::invalid_value(Unexpected::of_signed(n.i), expected));
      out = n.i;
      return true;
    case Number::Kind::f64:
      return r.fail_here(failure::invalid_type(Unexpected::of_float(n.f), expected));
  }
  return false;
}

namespace {
// Reads at full width and narrows afterwards. The limit comes from the target type, so the cast
// cannot drop bits: 300 for a u8 is refused here, where a bare cast would yield 44.
template <class U>
bool read_u(Reader& r, U& out, std::string_view expected) {
  std::uint64_t v = 0;
  if (!read_unsigned(r, std::numeric_limits<U>::max(), expected, v)) return false;
  out = static_cast<U>(v);
  return true;
}
// Signed counterpart: an int8_t target admits -128 to 127, so -129 is refused before the cast.
template <class I>
bool read_i(Reader& r, I& out, std::string_view expected) {
  std::int64_t v = 0;
  if (!read_signed(r, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), expected, v)) {
    return false;
  }
  out = static_cast<I>(v);
  return true;
}
}  // namespace

// Reads an array of numbers in which each must fit a byte. The bytes gather in a local buffer, so
// a failure halfway leaves out as it was.
bool Reader::take_byte_seq(Bytes& out) {
  Bytes items;
  const bool ok = read_seq(*this, "a sequence", [&] {
    // The slot is added first so that the element can be read straight into it. After a failed
    // read the half-filled buffer is dropped.
    items.emplace_back();
    return read_form(*this, items.back());
  });
  if (ok) out = std::move(items);
  return ok;
}

// Null is the usual form of a unit. An empty map is accepted too, but only when the reader works
// on a Content tree, so {} in other sources is refused.
bool read_unit(Reader& r) {
  const Token t = r.peek();
  if (t == Token::null) return r.take_null();
  if (t == Token::map && r.source() == Source::content && r.peek_empty_map()) return true;
  return r.fail_invalid_type("unit");
}

bool read_form(Reader& r, bool& out) {
  if (r.peek() != Token::boolean) return r.fail_invalid_type("a boolean");
  return r.take_bool(out);
}
bool read_form(Reader& r, std::uint8_t& out) { return read_u(r, out, "u8"); }
bool read_form(Reader& r, std::vector<std::uint8_t>& out) { return r.take_byte_seq(out); }
bool read_form(Reader& r, std::uint16_t& out) { return read_u(r, out, "u16"); }
bool read_form(Reader& r, std::uint32_t& out) { return read_u(r, out, "u32"); }
bool read_form(Reader& r, std::uint64_t& out) { return read_u(r, out, "u64"); }
bool read_form(Reader& r, std::int8_t& out) { return read_i(r, out, "i8"); }
bool read_form(Reader& r, std::int16_t& out) { return read_i(r, out, "i16"); }
bool read_form(Reader& r, std::int32_t& out) { return read_i(r, out, "i32"); }
bool read_form(Reader& r, std::int64_t& out) { return read_i(r, out, "i64"); }

// All three number kinds are accepted. Integers beyond 2^53 may lose their last digits:
// 9007199254740993 becomes 9007199254740992.
bool read_form(Reader& r, double& out) {
  if (r.peek() != Token::number) return r.fail_invalid_type("f64");
  Number n;
  if (!r.take_number(n)) return false;
  switch (n.kind) {
    case Number::Kind::u64:
      out = static_cast<double>(n.u);
      break;
    case Number::Kind::i64:
      out = static_cast<double>(n.i);
      break;
    case Number::Kind::f64:
      out = n.f;
      break;
  }
  return true;
}

// A bytes token is let through as well, and take_string decides whether it can serve as a string.
bool read_form(Reader& r, std::string& out) {
  const Token t = r.peek();
  if (t != Token::string && t != Token::bytes) return r.fail_invalid_type("a string");
  return r.take_string(out);
}

// The limit is the full 64-bit range, so it refuses no unsigned number. What differs from the
// plain u64 form is the word usize in the failure text.
bool Usize::read(Reader& r, std::uint64_t& out) {
  return read_unsigned(r, std::numeric_limits<std::uint64_t>::max(), "usize", out);
}

// Takes either text or raw bytes, whichever the source offers. Both paths wrap the parser's reason
// in the same failure text, and out is set only after a successful parse.
bool read_form(Reader& r, uuid::Uuid& out) {
  constexpr std::string_view expected = "a formatted UUID string";
  const Token t = r.peek();
  if (t == Token::string) {
    std::string_view text;
    if (!r.take_string_view(text)) return false;
    auto parsed = uuid::Uuid::parse(text);
    if (!parsed) return r.fail_here(failure::custom("UUID parsing failed: " + parsed.error().reason));
    out = *parsed;
    return true;
  }
  if (t == Token::bytes) {
    Bytes bytes;
    if (!r.take_bytes(bytes)) return false;
    auto parsed = uuid::Uuid::from_bytes(bytes);
    if (!parsed) return r.fail_here(failure::custom("UUID parsing failed: " + parsed.error().reason));
    out = *parsed;
    return true;
  }
  return r.fail_invalid_type(expected);
}

namespace {

// The two members of a duration, read by the record rules; a duration refuses other members.
struct DurationParts {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
};

// Accepts an array of seconds then nanoseconds, or an object with both members in any order.
// Whatever the form, the pair is tested with from_parts before the container is closed, and the
// caller relies on that.
bool read_duration_parts(Reader& r, DurationParts& parts) {
  static const std::string_view names[] = {"secs", "nanos"};
  constexpr std::string_view expecting = "struct Duration";
  const Token t = r.peek();
  if (t == Token::seq) {
    if (!r.begin_seq()) return false;
    bool more = false;
    if (!r.next_element(more)) return false;
    // The length reported is the number of elements that were present: [] gives 0 here, and an
    // array holding only the seconds gives 1 below.
    if (!more) return r.fail_in_container(failure::invalid_length(0, expecting), false);
    if (!read_form(r, parts.secs)) return r.settle(false);
    if (!r.next_element(more)) return false;
    if (!more) return r.fail_in_container(failure::invalid_length(1, expecting), false);
    if (!read_form(r, parts.nanos)) return r.settle(false);
    if (!time::Duration::from_parts(parts.secs, parts.nanos)) {
      return r.fail_in_container(failure::custom("overflow deserializing Duration"), false);
    }
    return r.end_seq();
  }
  if (t != Token::map) return r.fail_invalid_type(expecting);
  if (!r.begin_map()) return false;
  bool have_secs = false, have_nanos = false;
  for (;;) {
    bool more = false;
    Key key;
    if (!r.next_key(more, key)) return false;
    if (!more) break;
    // Index into names, also used to pick the flag and the target: 0 for secs, 1 for nanos. It
    // stays at -1 for an unknown member.
    int which = -1;
    // These keys carry no text, so they must be turned away before key.text is compared. The
    // message shows the index or the content of the key instead.
    if (key.kind == Key::Kind::index || key.kind == Key::Kind::other) {
      return r.fail_in_container(
          failure::invalid_type(key.kind == Key::Kind::index ? Unexpected::of_unsigned(key.index)
                                                             : unexpected_of(*key.content),
                                "`secs` or `nanos`"),
          true);
    }
    if (key.text == "secs") {
      which = 0;
    } else if (key.text == "nanos") {
      which = 1;
    }
    if (which < 0) {
      return r.fail_in_container(failure::unknown_field(key.text, names), true);
    }
    bool& have = which == 0 ? have_secs : have_nanos;
    // Checked before the value is read, so a repeated member is refused whatever its value is.
    if (have) return r.fail_in_container(failure::duplicate_field(names[which]), true);
    have = true;
    if (!r.begin_value()) return false;
    const bool ok = which == 0 ? read_form(r, parts.secs) : read_form(r, parts.nanos);
    if (!ok) return r.settle(true);
  }
  // Members are checked in a fixed order, so an empty object reports secs and not nanos.
  if (!have_secs) return r.fail_in_container(failure::missing_field("secs"), true);
  if (!have_nanos) return r.fail_in_container(failure::missing_field("nanos"), true);
  if (!time::Duration::from_parts(parts.secs, parts.nanos)) {
    return r.fail_in_container(failure::custom("overflow deserializing Duration"), true);
  }
  return r.end_map();
}

}  // namespace

bool read_form(Reader& r, time::Duration& out) {
  DurationParts parts;
  if (!read_duration_parts(r, parts)) return false;
  // The result is not tested here because read_duration_parts returns true only after from_parts
  // has succeeded with the same two numbers.
  out = *time::Duration::from_parts(parts.secs, parts.nanos);
  return true;
}

// Reads an array of nine numbers: year, day of year, hour, minute, second, nanosecond, then the
// offset in hours, minutes and seconds. For example [2024,60,12,30,0,0,2,0,0] is 29 February 2024,
// 12:30 at two hours ahead of UTC. An object or a string is refused.
bool read_form(Reader& r, time::OffsetDateTime& out) {
  constexpr std::string_view expecting = "an `OffsetDateTime`";
  if (r.peek() != Token::seq) return r.fail_invalid_type(expecting);
  if (!r.begin_seq()) return false;
  std::int32_t year = 0;
  std::uint16_t ordinal = 0;
  std::uint8_t hour = 0, minute = 0, second = 0;
  std::uint32_t nanosecond = 0;
  std::int8_t oh = 0, om = 0, os = 0;
  // One element of the array: the failure text if the array ends before it, the function that
  // reads it and the variable it fills. The pointer has lost its type, so the cast in each row
  // must name exactly the type of the variable given in that row.
  struct Step {
    const char* missing;
    bool (*read)(Reader&, void*);
    void* into;
  };
  const Step steps[] = {
      {"expected year", [](Reader& rr, void* p) { return read_form(rr, *static_cast<std::int32_t*>(p)); }, &year},
      {"expected day of year", [](Reader& rr, void* p) { return read_form(rr, *static_cast<std::uint16_t*>(p)); }, &ordinal},
      {"expected hour", [](Reader& rr, void* p) { return read_form(rr, *static_cast<std::uint8_t*>(p)); }, &hour},
      {"expected minute", [](Reader& rr, void* p) { return read_form(rr, *static_cast<std::uint8_t*>(p)); }, &minute},
      {"expected second", [](Reader& rr, void* p) { return read_form(rr, *static_cast<std::uint8_t*>(p)); }, &second},
      {"expected nanosecond", [](Reader& rr, void* p) { return read_form(rr, *static_cast<std::uint32_t*>(p)); }, &nanosecond},
      {"expected offset hours", [](Reader& rr, void* p) { return read_form(rr, *static_cast<std::int8_t*>(p)); }, &oh},
      {"expected offset minutes", [](Reader& rr, void* p) { return read_form(rr, *static_cast<std::int8_t*>(p)); }, &om},
      {"expected offset seconds", [](Reader& rr, void* p) { return read_form(rr, *static_cast<std::int8_t*>(p)); }, &os},
  };
  // The table order is the order of the elements, and it must match the array written by
  // write_form for the same type.
  for (const Step& step : steps) {
    bool more = false;
    if (!r.next_element(more)) return false;
    if (!more) return r.fail_in_container(failure::custom(step.missing), false);
    if (!step.read(r, step.into)) return r.settle(false);
  }
  // Each element has so far been checked only against its integer type. A value such as hour 25
  // fits a byte and is caught here, with the name of the offending part put into the message.
  auto value = time::OffsetDateTime::from_parts(year, ordinal, hour, minute, second, nanosecond,
                                                oh, om, os);
  if (!value) {
    return r.fail_in_container(
        failure::custom(fmt::format("invalid {}, expected an in-range value", value.error().name)),
        false);
  }
  // The array must close properly before out is touched, so a failure at its end leaves the old
  // value in place.
  if (!r.end_seq()) return false;
  out = *value;
  return true;
}

// Only a string token will do, unlike the array form above. Text that does not parse is reported
// with the parser's own message.
bool Rfc3339::read(Reader& r, time::OffsetDateTime& out) {
  if (r.peek() != Token::string) {
    return r.fail_invalid_type("an RFC3339-formatted `OffsetDateTime`");
  }
  std::string_view text;
  if (!r.take_string_view(text)) return false;
  auto parsed = time::OffsetDateTime::parse_rfc3339(text);
  if (!parsed) return r.fail_here(failure::custom(parsed.error()));
  out = *parsed;
  return true;
}

// A date-time may have a component that the format cannot express. The failure is then recorded
// and null still written, so that a key already sent out is followed by a value.
void Rfc3339::write(Writer& w, const time::OffsetDateTime& v) {
  auto text = v.format_rfc3339();
  if (!text) {
    w.fail(fmt::format("The {} component cannot be formatted into the requested format.",
                       text.error()));
    w.null();
    return;
  }
  w.string(*text);
}

// Null clears out, and anything else must be a valid date-time text. The local value keeps out
// unchanged when reading fails.
bool OptionalRfc3339::read(Reader& r, std::optional<time::OffsetDateTime>& out) {
  if (r.peek() == Token::null) {
    if (!r.take_null()) return false;
    out.reset();
    return true;
  }
  time::OffsetDateTime value;
  if (!Rfc3339::read(r, value)) return false;
  out = value;
  return true;
}

void OptionalRfc3339::write(Writer& w, const std::optional<time::OffsetDateTime>& v) {
  if (v) {
    Rfc3339::write(w, *v);
  } else {
    w.null();
  }
}

bool read_form(Reader& r, nlohmann::json& out) {
  if (r.peek() == Token::none) return r.fail_invalid_type("any valid JSON value");
  return r.take_value(out);
}

bool read_form(Reader& r, Content& out) {
  if (r.peek() == Token::none) return r.fail_invalid_type("any valid JSON value");
  return r.take_content(out);
}

void write_form(Writer& w, bool v) { w.boolean(v); }
void write_form(Writer& w, std::uint8_t v) { w.u64(v); }
void write_form(Writer& w, std::uint16_t v) { w.u64(v); }
void write_form(Writer& w, std::uint32_t v) { w.u64(v); }
void write_form(Writer& w, std::uint64_t v) { w.u64(v); }
// Handed to the writer as one block of bytes, not number by number, so the writer chooses their
// form.
void write_form(Writer& w, const std::vector<std::uint8_t>& v) { w.bytes(v); }
void write_form(Writer& w, std::int8_t v) { w.i64(v); }
void write_form(Writer& w, std::int16_t v) { w.i64(v); }
void write_form(Writer& w, std::int32_t v) { w.i64(v); }
void write_form(Writer& w, std::int64_t v) { w.i64(v); }
void write_form(Writer& w, double v) { w.f64(v); }
void write_form(Writer& w, std::string_view v) { w.string(v); }
void write_form(Writer& w, const std::string& v) { w.string(v); }

// The reserved 36 characters are the 32 hex digits and four hyphens of the usual UUID text, which
// avoids growing the string while it is filled.
void write_form(Writer& w, const uuid::Uuid& v) {
  std::string text;
  text.reserve(36);
  v.append_to(text);
  w.string(text);
}

// The member names must stay the same as those read_duration_parts looks for, as it refuses all
// others.
void write_form(Writer& w, const time::Duration& v) {
  w.begin_object();
  w.key("secs");
  w.u64(v.secs);
  w.key("nanos");
  w.u64(v.nanos);
  w.end_object();
}

// Writes the nine numbers in the order of the steps table of the reader. The year and the offset
// parts go out signed because they can be negative.
void write_form(Writer& w, const time::OffsetDateTime& v) {
  w.begin_array();
  w.i64(v.year());
  w.u64(v.ordinal());
  w.u64(v.hour());
  w.u64(v.minute());
  w.u64(v.second());
  w.u64(v.nanosecond());
  w.i64(v.offset_hours());
  w.i64(v.offset_minutes());
  w.i64(v.offset_seconds());
  w.end_array();
}

void write_form(Writer& w, const nlohmann::json& v) { w.value(v); }

// Content that holds bytes or a key that is not a string has no JSON form. The conversion runs to
// its end before anything is written, so a failure deep in the tree replaces the whole value with
// null and leaves no partial output.
void write_form(Writer& w, const Content& v) {
  auto value = value_from_content(v);
  if (!value) {
    w.fail(value.error().text());
    w.null();
    return;
  }
  w.value(*value);
}

}  // namespace api_core::json
