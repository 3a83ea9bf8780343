// The proto3 JSON mapping to protobuf bytes.

#include <bit>
#include <charconv>
#include <cfloat>
#include <cmath>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "api_core/base64.hpp"
#include "api_core/text.hpp"
#include "api_protocols/grpc/codec.hpp"
#include "codec_internal.hpp"

namespace api_protocols::grpc::codec {

namespace encode_detail {

using nlohmann::json;
using proto::Scalar;
using Int = detail::Int128;
using UInt = detail::UInt128;

// Turns a JSON value into the wire bytes of a named message type. encode() first has
// well_known_object rewrite a special form into a plain object, then matches its members to fields
// and writes them through encode_field, which adds the tag, and encode_value, which writes the
// payload. For a message field encode_value calls encode() again one level deeper, so special
// forms work at each nesting level. The helpers append to the buffer they are given and may leave
// it half written on failure; encode() drops its buffer then and returns the error text.
template <class T>
using Result = std::expected<T, std::string>;

// Writes a 128-bit integer in decimal for error texts. The digits are gathered lowest first and
// reversed at the end: -42 collects 2, 4 and the minus.
std::string int_text(Int v) {
  if (v == 0) return "0";
  const bool negative = v < 0;
  // The negation is done unsigned, since the smallest value has no positive signed counterpart.
  auto u = negative ? static_cast<UInt>(0) - static_cast<UInt>(v)
                    : static_cast<UInt>(v);
  std::string out;
  while (u != 0) {
    out.push_back(static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  if (negative) out.push_back('-');
  return {out.rbegin(), out.rend()};
}

// Empty text is refused too, which callers use to reject a number with no digits at all.
bool ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool equals_nocase(std::string_view a, std::string_view b) { return api_core::text::equals_ignoring_ascii_case(a, b); }

// A decimal floating-point literal, or one of the words inf, infinity and nan in any case.
bool float_literal(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (equals_nocase(s, "inf") || equals_nocase(s, "infinity") || equals_nocase(s, "nan")) return true;
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  // Digits are counted on both sides of the point together, so "1." and ".5" pass while a lone
  // point does not.
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // An exponent needs at least one digit, so 1e and 1e+ are refused.
    if (i == start) return false;
  }
  // Text left over, blanks included, makes it no literal.
  return i == s.size();
}

// Accepts JSON numbers, the three words of the proto3 mapping, and numbers written as strings. The
// literal is checked before parsing, so from_chars below meets only text it can read in full.
Result<double> as_float(const json& v, const std::string& path) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s == "Infinity") return HUGE_VAL;
    if (s == "-Infinity") return -HUGE_VAL;
    if (s == "NaN") return std::nan("");
    if (float_literal(s)) {
      std::string_view body = s;
      const bool negative = body.starts_with('-');
      // from_chars takes no leading plus, so the sign is removed here and put back at the end.
      if (body.starts_with('+') || body.starts_with('-')) body.remove_prefix(1);
      double d = 0;
      const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), d);
      // from_chars leaves d untouched when the value does not fit, so the outcome is chosen by the
      // exponent's sign: 1e400 gives infinity and 1e-400 gives zero.
      if (ec == std::errc::result_out_of_range) {
        // Too large becomes infinity and too small zero, as a conversion to the nearest double.
        const auto e = body.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && body.substr(e + 1).starts_with('-');
        d = tiny ? 0.0 : HUGE_VAL;
      }
      return negative ? -d : d;
    }
  }
  return std::unexpected(fmt::format("{}: {} is not a number", path, v.dump()));
}

// Returns 128 bits so that the signed and unsigned 64-bit ranges both fit, and leaves the limits
// of the field to in_range. Strings are accepted because the mapping writes 64-bit integers that
// way.
Result<Int> as_integer(const json& v, const std::string& path) {
  // Must come first: nlohmann also reports unsigned numbers as integers, and reading one above the
  // signed 64-bit maximum as signed would make it negative.
  if (v.is_number_unsigned()) return static_cast<Int>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<Int>(v.get<std::int64_t>());
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // A whole float such as 3.0 or 1e3 counts as an integer, 3.5 does not. The bound keeps the
    // conversion well inside 128 bits, as converting a value that does not fit is undefined.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e19) return static_cast<Int>(d);
  } else if (v.is_string()) {
    std::string_view s = api_core::text::trim_white_space(v.get_ref<const std::string&>());
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
      negative = s[0] == '-';
      s.remove_prefix(1);
    }
    // The largest unsigned 128-bit number has 39 digits, so longer text is refused without
    // parsing.
    if (ascii_digits(s) && s.size() <= 39) {
      UInt u = 0;
      bool overflow = false;
      for (char c : s) {
        const UInt next = u * 10 + static_cast<unsigned>(c - '0');
        // Unsigned arithmetic wraps around; dividing back by ten then no longer gives the earlier
        // value, which reveals the overflow.
        if (next / 10 != u) overflow = true;
        u = next;
      }
      const UInt max = static_cast<UInt>(~static_cast<UInt>(0) >> 1);
      // The negative range reaches one further than the positive, so a magnitude of max + 1 is
      // allowed only with a minus.
      if (!overflow && (u <= max || (negative && u == max + 1)))
        return negative ? static_cast<Int>(0 - u) : static_cast<Int>(u);
    }
  }
  return std::unexpected(fmt::format("{}: {} is not an integer", path, v.dump()));
}

// Both limits are included. The comparison is made before any narrowing, so 2147483648 for an
// int32 field is reported with its real value and not wrapped to a negative one.
Result<Int> in_range(const json& v, const std::string& path, Int low, Int high) {
  auto n = as_integer(v, path);
  if (!n) return n;
  if (*n < low || *n > high) return std::unexpected(fmt::format("{}: {} is out of range", path, int_text(*n)));
  return n;
}

// Writes the lowest byte first, as the wire format requires: 1 in four bytes is 01 00 00 00. The
// size must not exceed 8, since a shift by 64 or more is undefined.
void put_fixed(Bytes& out, std::uint64_t v, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

float to_float(double d) {
  // A finite double beyond the float range is undefined to convert; round it as IEEE does.
  if (std::isfinite(d) && std::fabs(d) > FLT_MAX) {
    // Floats just below the limit are 2 to the 104th apart, so half a step past FLT_MAX is 2 to
    // the 103rd. From that midpoint on rounding goes to infinity; below it, back to FLT_MAX. The
    // sum is exact in a double.
    const double half_ulp_past = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
    const float magnitude = std::fabs(d) >= half_ulp_past ? HUGE_VALF : FLT_MAX;
    return d < 0 ? -magnitude : magnitude;
  }
  return static_cast<float>(d);
}

// Tries the standard and the URL-safe alphabet with padding, then both without it, and the first
// that decodes wins. The error is empty because the caller names the field in its own text.
Result<Bytes> base64_bytes(const std::string& text) {
  using api_core::base64::Alphabet;
  using api_core::base64::Padding;
  if (auto b = api_core::base64::decode(text, Alphabet::standard, Padding::required)) return Bytes(b->begin(), b->end());
  if (auto b = api_core::base64::decode(text, Alphabet::url_safe, Padding::required)) return Bytes(b->begin(), b->end());
  // Dropping the padding also admits text with the wrong number of equals signs, so AQ= is retried
  // as AQ.
  std::string_view bare = text;
  while (bare.ends_with('=')) bare.remove_suffix(1);
  if (auto b = api_core::base64::decode(bare, Alphabet::standard, Padding::none)) return Bytes(b->begin(), b->end());
  if (auto b = api_core::base64::decode(bare, Alphabet::url_safe, Padding::none)) return Bytes(b->begin(), b->end());
  return std::unexpected(std::string());
}

std::expected<void, std::string> encode_value(const proto::Pool& pool, const proto::Kind& kind, const json& v,
                                              Bytes& out, const std::string& path, int depth);

// Writes one tagged occurrence of a field: the only one of a singular field, one element of an
// unpacked list, or the key or value of a map entry.
std::expected<void, std::string> encode_field(const proto::Pool& pool, const proto::Field& field, const json& v,
                                              Bytes& out, const std::string& path, int depth) {
  const std::uint32_t wire = detail::wire_type_of(field.kind);
  if (wire != 2) {
    write_tag(out, field.number, wire);
    return encode_value(pool, field.kind, v, out, path, depth);
  }
  // The length stands before the payload and is not known until the payload is complete, so it is
  // built in a buffer of its own.
  Bytes value;
  auto done = encode_value(pool, field.kind, v, value, path, depth);
  if (!done) return done;
  write_delimited(out, field.number, value);
  return {};
}

// Appends the bare payload, without tag or length. That is why packed runs can call it once per
// element and add a single header afterwards.
std::expected<void, std::string> encode_value(const proto::Pool& pool, const proto::Kind& kind, const json& v,
                                              Bytes& out, const std::string& path, int depth) {
  if (const auto* m = std::get_if<proto::MessageType>(&kind)) {
    // The object's own limit on nesting is checked inside encode, which is why the depth grows
    // here, where a message enters another.
    auto bytes = encode(pool, m->full_name, v, depth + 1);
    if (!bytes) return std::unexpected(bytes.error());
    out.insert(out.end(), bytes->begin(), bytes->end());
    return {};
  }
  if (const auto* e = std::get_if<proto::EnumType>(&kind)) {
    const proto::EnumDef* def = pool.enum_(e->full_name);
    if (def == nullptr) return std::unexpected(fmt::format("{}: the enum {} is not defined", path, e->full_name));
    // A string is taken as a name only, so "1" is looked up as a name and not read as a number. A
    // JSON number needs no name in the definition, as long as it fits 32 bits.
    if (v.is_string()) {
      const auto& name = v.get_ref<const std::string&>();
      for (const auto& value : def->values)
        if (value.name == name) {
          // Widening through the signed type keeps the sign, so a negative number takes ten varint
          // bytes, the form protobuf gives negative enum and int32 values.
          write_varint(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(value.number)));
          return {};
        }
      return std::unexpected(fmt::format("{}: {} is not a value of {}", path, name, e->full_name));
    }
    auto n = in_range(v, path, INT32_MIN, INT32_MAX);
    if (!n) return std::unexpected(n.error());
    write_varint(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(*n)));
    return {};
  }
  const Scalar s = std::get<Scalar>(kind);
  switch (s) {
    case Scalar::double_:
    case Scalar::float_: {
      auto d = as_float(v, path);
      if (!d) return std::unexpected(d.error());
      if (s == Scalar::double_)
        put_fixed(out, std::bit_cast<std::uint64_t>(*d), 8);
      else
        put_fixed(out, std::bit_cast<std::uint32_t>(to_float(*d)), 4);
      return {};
    }
    case Scalar::int32:
    case Scalar::sint32:
    case Scalar::sfixed32: {
      auto n = in_range(v, path, INT32_MIN, INT32_MAX);
      if (!n) return std::unexpected(n.error());
      const auto i = static_cast<std::int32_t>(*n);
      // One range check serves three encodings. int32 is sign-extended to 64 bits, sfixed32 takes
      // four plain bytes, and sint32 is zigzagged so that small negatives stay short: -1 becomes
      // 1, 1 becomes 2 and -2 becomes 3.
      if (s == Scalar::int32)
        write_varint(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(i)));
      else if (s == Scalar::sint32)
        write_varint(out, (static_cast<std::uint32_t>(i) << 1) ^ static_cast<std::uint32_t>(i >> 31));
      else
        put_fixed(out, static_cast<std::uint32_t>(i), 4);
      return {};
    }
    case Scalar::uint32:
    case Scalar::fixed32: {
      auto n = in_range(v, path, 0, UINT32_MAX);
      if (!n) return std::unexpected(n.error());
      if (s == Scalar::uint32)
        write_varint(out, static_cast<std::uint64_t>(*n));
      else
        put_fixed(out, static_cast<std::uint64_t>(*n), 4);
      return {};
    }
    case Scalar::int64:
    case Scalar::sint64:
    case Scalar::sfixed64: {
      auto n = in_range(v, path, INT64_MIN, INT64_MAX);
      if (!n) return std::unexpected(n.error());
      const auto i = static_cast<std::int64_t>(*n);
      if (s == Scalar::int64)
        write_varint(out, static_cast<std::uint64_t>(i));
      else if (s == Scalar::sint64)
        write_varint(out, (static_cast<std::uint64_t>(i) << 1) ^ static_cast<std::uint64_t>(i >> 63));
      else
        put_fixed(out, static_cast<std::uint64_t>(i), 8);
      return {};
    }
    case Scalar::uint64:
    case Scalar::fixed64: {
      // The 128-bit limits let the full unsigned range through the same check, and a negative
      // input is reported as out of range instead of wrapping.
      auto n = in_range(v, path, 0, UINT64_MAX);
      if (!n) return std::unexpected(n.error());
      if (s == Scalar::uint64)
        write_varint(out, static_cast<std::uint64_t>(*n));
      else
        put_fixed(out, static_cast<std::uint64_t>(*n), 8);
      return {};
    }
    case Scalar::bool_:
      // The words true and false as strings are refused, so encode turns the text of a boolean map
      // key into a real boolean before it gets here.
      if (!v.is_boolean()) return std::unexpected(fmt::format("{}: {} is not a boolean", path, v.dump()));
      out.push_back(v.get<bool>() ? 1 : 0);
      return {};
    case Scalar::string: {
      if (!v.is_string()) return std::unexpected(fmt::format("{}: {} is not a string", path, v.dump()));
      const auto& text = v.get_ref<const std::string&>();
      out.insert(out.end(), text.begin(), text.end());
      return {};
    }
    case Scalar::bytes: {
      if (!v.is_string()) return std::unexpected(fmt::format("{}: bytes are written as a base64 string", path));
      auto bytes = base64_bytes(v.get_ref<const std::string&>());
      if (!bytes) return std::unexpected(fmt::format("{}: bytes are written as base64", path));
      out.insert(out.end(), bytes->begin(), bytes->end());
      return {};
    }
  }
  return {};
}

// Parses text such as "1.5s" into the object that encode reads next, here seconds "1" and nanos
// 500000000. For a negative duration both parts are negated, so "-1.5s" gives -1 and -500000000.
Result<json> duration_object(std::string_view type, const json& v) {
  const auto expected_text = [&] { return fmt::format("{}: expected a string like \"1.5s\", found {}", type, v.dump()); };
  if (!v.is_string()) return std::unexpected(expected_text());
  std::string_view text = v.get_ref<const std::string&>();
  if (!text.ends_with('s')) return std::unexpected(expected_text());
  text.remove_suffix(1);
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  const auto dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view frac = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  // An absent or empty fraction is allowed and counts as zero.
  if (frac.size() > 9 || (!frac.empty() && !ascii_digits(frac)))
    return std::unexpected(fmt::format("{}: {} has more than nine fractional digits", type, v.dump()));
  std::string_view digits = whole;
  if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
  std::int64_t seconds = 0;
  // The plus is stepped over because from_chars does not take one.
  const auto [end, ec] = std::from_chars(whole.data() + (whole.starts_with('+') ? 1 : 0), whole.data() + whole.size(), seconds);
  // Needs digits before the point, a value that fits 64 bits and nothing left unread, so ".5s" is
  // refused.
  if (!ascii_digits(digits) || ec != std::errc() || end != whole.data() + whole.size())
    return std::unexpected(fmt::format("{}: {} is not a duration", type, v.dump()));
  std::int64_t nanos = 0;
  // Reads nine places and fills absent ones with zeros: the fraction 5 becomes 500000000 and 25
  // becomes 250000000.
  for (std::size_t i = 0; i < 9; ++i) nanos = nanos * 10 + (i < frac.size() ? frac[i] - '0' : 0);
  if (negative) {
    seconds = seconds == INT64_MIN ? seconds : -seconds;
    nanos = -nanos;
  }
  return json{{"nanos", nanos}, {"seconds", std::to_string(seconds)}};
}

// Takes exactly n digits off the front. On failure s is unchanged, but out may already hold a
// partial number, so it is to be used only after success.
bool take_digits(std::string_view& s, std::size_t n, unsigned& out) {
  if (s.size() < n) return false;
  out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + static_cast<unsigned>(s[i] - '0');
  }
  s.remove_prefix(n);
  return true;
}

// Takes one character if it is among the accepted ones, such as either case of the letter T
// between date and time.
bool take_char(std::string_view& s, std::string_view accepted) {
  if (s.empty() || accepted.find(s[0]) == std::string_view::npos) return false;
  s.remove_prefix(1);
  return true;
}

// RFC 3339 date-time: the seconds since the epoch (offset applied) and the nanosecond.
std::optional<std::pair<std::int64_t, std::int64_t>> rfc3339(std::string_view s) {
  unsigned year, month, day, hour, minute, second;
  // The tests run left to right and stop at the first failure, so all six numbers are set once
  // this is passed.
  if (!take_digits(s, 4, year) || !take_char(s, "-") || !take_digits(s, 2, month) || !take_char(s, "-") ||
      !take_digits(s, 2, day) || !take_char(s, "Tt") || !take_digits(s, 2, hour) || !take_char(s, ":") ||
      !take_digits(s, 2, minute) || !take_char(s, ":") || !take_digits(s, 2, second))
    return std::nullopt;
  static constexpr unsigned month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month is tested before it indexes the table. February is listed with 29 days, and the leap
  // rule is applied separately. A leap second written as 60 is refused.
  if (month < 1 || month > 12 || day < 1 || day > month_days[month - 1] || (month == 2 && day == 29 && !leap) ||
      hour > 23 || minute > 59 || second > 59)
    return std::nullopt;
  std::int64_t nanos = 0;
  if (take_char(s, ".")) {
    std::size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    // A point needs one to nine digits after it; shorter fractions are filled with zeros as in a
    // duration.
    if (n == 0 || n > 9) return std::nullopt;
    for (std::size_t i = 0; i < 9; ++i) nanos = nanos * 10 + (i < n ? s[i] - '0' : 0);
    s.remove_prefix(n);
  }
  std::int64_t offset = 0;
  // A zone is required: Z, or a signed offset of hours and minutes.
  if (!take_char(s, "Zz")) {
    if (s.empty() || (s[0] != '+' && s[0] != '-')) return std::nullopt;
    const bool negative = s[0] == '-';
    s.remove_prefix(1);
    unsigned oh, om;
    if (!take_digits(s, 2, oh) || !take_char(s, ":") || !take_digits(s, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    offset = (static_cast<std::int64_t>(oh) * 60 + om) * 60 * (negative ? -1 : 1);
  }
  if (!s.empty()) return std::nullopt;
  const std::int64_t days = detail::days_from_civil(year, month, day);
  // Local time runs ahead of UTC by the offset, so it is subtracted: 01:00:00+01:00 on 1970-01-01
  // gives 0. The nanos count forward even before the epoch, so half a second before it is second
  // -1 with 500000000 nanos.
  const std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset;
  return std::pair{seconds, nanos};
}

// The object a well-known type's special JSON form stands for; none for other types.
Result<std::optional<json>> well_known_object(std::string_view type, const json& v) {
  if (!type.starts_with("google.protobuf.")) return std::nullopt;
  // The prefix tested above is 16 characters long.
  const std::string_view name = type.substr(16);
  if (name == "Duration") {
    auto o = duration_object(type, v);
    if (!o) return std::unexpected(o.error());
    return std::optional<json>(std::move(*o));
  }
  if (name == "Timestamp") {
    if (!v.is_string()) return std::unexpected(fmt::format("{}: expected an RFC 3339 string, found {}", type, v.dump()));
    auto t = rfc3339(v.get_ref<const std::string&>());
    if (!t) return std::unexpected(fmt::format("{}: {} is not an RFC 3339 time", type, v.get_ref<const std::string&>()));
    // The seconds go out as a string, the usual JSON form of a 64-bit field, which as_integer
    // reads back.
    return std::optional<json>(json{{"nanos", t->second}, {"seconds", std::to_string(t->first)}});
  }
  if (name == "FieldMask") {
    if (!v.is_string()) return std::unexpected(fmt::format("{}: expected a comma separated string, found {}", type, v.dump()));
    json paths = json::array();
    std::string_view text = v.get_ref<const std::string&>();
    // Splits at commas and skips empty segments. A capital becomes an underscore and its small
    // letter, so "userName,id" gives the paths user_name and id.
    for (;;) {
      const auto comma = text.find(',');
      const std::string_view segment = text.substr(0, comma);
      if (!segment.empty()) {
        std::string path;
        for (char c : segment) {
          if (c >= 'A' && c <= 'Z') {
            path.push_back('_');
            path.push_back(static_cast<char>(c - 'A' + 'a'));
          } else {
            path.push_back(c);
          }
        }
        paths.push_back(std::move(path));
      }
      if (comma == std::string_view::npos) break;
      text.remove_prefix(comma + 1);
    }
    return std::optional<json>(json{{"paths", std::move(paths)}});
  }
  if (name == "Value") {
    // The 0 is the number of the null enum value. A JSON null would not do here, since encode
    // skips null members and the kind would be lost.
    if (v.is_null()) return std::optional<json>(json{{"nullValue", 0}});
    if (v.is_boolean()) return std::optional<json>(json{{"boolValue", v}});
    if (v.is_number()) return std::optional<json>(json{{"numberValue", v}});
    if (v.is_string()) return std::optional<json>(json{{"stringValue", v}});
    // Only one layer is wrapped here. The list or object is rewritten in turn when encode reaches
    // the nested ListValue or Struct, and so are the elements inside it.
    if (v.is_array()) return std::optional<json>(json{{"listValue", v}});
    return std::optional<json>(json{{"structValue", v}});
  }
  if (name == "Struct") {
    if (!v.is_object()) return std::unexpected(fmt::format("{}: expected an object, found {}", type, v.dump()));
    return std::optional<json>(json{{"fields", v}});
  }
  if (name == "ListValue") {
    if (!v.is_array()) return std::unexpected(fmt::format("{}: expected a list, found {}", type, v.dump()));
    return std::optional<json>(json{{"values", v}});
  }
  static constexpr std::string_view wrappers[] = {"DoubleValue", "FloatValue", "Int64Value",
                                                  "UInt64Value", "Int32Value", "UInt32Value",
                                                  "BoolValue",   "StringValue", "BytesValue"};
  for (auto w : wrappers)
    if (w == name) return std::optional<json>(json{{"value", v}});
  // Other types under the prefix are written as ordinary objects.
  return std::nullopt;
}

}  // namespace encode_detail

// Writes the fields of one message without a length of its own; encode_field adds that for nested
// ones. Values are written even when they equal the default, so an explicit 0 takes up bytes while
// a member left out takes none.
std::expected<Bytes, std::string> encode(const proto::Pool& pool, std::string_view type, const nlohmann::json& value,
                                         int depth) {
  using nlohmann::json;
  namespace d = encode_detail;
  if (depth > MAX_DEPTH) return std::unexpected(fmt::format("{}: nested too deep", type));
  const proto::MessageDef* message = pool.message(type);
  if (message == nullptr) return std::unexpected(fmt::format("the message {} is not defined", type));
  auto special = d::well_known_object(type, value);
  if (!special) return std::unexpected(special.error());
  // Refers either to the rewritten object inside special or to the caller's value, so special has
  // to live until the end of the loop.
  const json& object = *special ? **special : value;
  if (!object.is_object())
    return std::unexpected(fmt::format("{}: expected an object, found {}", type, object.dump()));
  Bytes out;
  // Names of the oneofs met so far, pointing into the definition, so that a second member of the
  // same one is refused.
  std::vector<const std::string*> oneofs;
  // Fields go out in the order of the JSON object's members, not by field number, which the wire
  // format allows.
  for (const auto& [member, v] : object.items()) {
    const proto::Field* field = nullptr;
    for (const auto& f : message->fields)
      if (f.json_name == member || f.name == member) {
        field = &f;
        break;
      }
    if (field == nullptr) return std::unexpected(fmt::format("{} has no field {}", type, member));
    const auto* kind_message = std::get_if<proto::MessageType>(&field->kind);
    // Null means the field is not set, except for a Value field, where null is itself a value.
    // Skipping comes before the oneof check, so a null member does not count as set.
    if (v.is_null() && (kind_message == nullptr || kind_message->full_name != detail::WKT_VALUE)) continue;
    if (field->oneof) {
      for (const std::string* seen : oneofs)
        if (*seen == *field->oneof)
          return std::unexpected(fmt::format("{}: more than one field of the oneof {} is set", type, *field->oneof));
      oneofs.push_back(&*field->oneof);
    }
    const std::string path = fmt::format("{}.{}", type, field->name);
    const proto::MessageDef* entry = kind_message != nullptr ? pool.message(kind_message->full_name) : nullptr;
    // A map field is marked repeated as well, so this must be tested before the general case,
    // which would demand a list.
    if (field->repeated && entry != nullptr && entry->map_entry) {
      if (!v.is_object()) return std::unexpected(fmt::format("{}: a map is written as an object", path));
      if (entry->fields.size() < 2) return std::unexpected(fmt::format("{}: a map is written as an object", path));
      const proto::Field& key_field = entry->fields[0];
      const proto::Field& value_field = entry->fields[1];
      const bool bool_key = key_field.kind == proto::Kind(proto::Scalar::bool_);
      Bytes pair;
      for (const auto& [key, mv] : v.items()) {
        pair.clear();
        // JSON keys are strings. Integer keys can stay so because as_integer reads strings, but a
        // boolean field takes only a boolean.
        const json key_value = bool_key ? json(key == "true") : json(key);
        auto k = d::encode_field(pool, key_field, key_value, pair, path, depth);
        if (!k) return std::unexpected(k.error());
        auto val = d::encode_field(pool, value_field, mv, pair, path, depth);
        if (!val) return std::unexpected(val.error());
        // Each pair becomes one occurrence of the map field, holding the key and then the value.
        // Both are written even when they are defaults.
        write_delimited(out, field->number, pair);
      }
      continue;
    }
    if (field->repeated) {
      if (!v.is_array()) return std::unexpected(fmt::format("{}: a repeated field is written as a list", path));
      if (field->packed) {
        // An empty list leaves no bytes at all, not a run of length zero.
        if (v.empty()) continue;
        Bytes run;
        for (const auto& element : v) {
          auto done = d::encode_value(pool, field->kind, element, run, path, depth);
          if (!done) return std::unexpected(done.error());
        }
        // The whole run shares one tag and one length: an int32 list of 1 and 300 gives the
        // payload 01 AC 02 with length 3.
        write_delimited(out, field->number, run);
      } else {
        for (const auto& element : v) {
          // Without packing each element carries its own tag, and the order of the list is the
          // order on the wire.
          auto done = d::encode_field(pool, *field, element, out, path, depth);
          if (!done) return std::unexpected(done.error());
        }
      }
      continue;
    }
    auto done = d::encode_field(pool, *field, v, out, path, depth);
    if (!done) return std::unexpected(done.error());
  }
  return out;
}

}  // namespace api_protocols::grpc::codec
