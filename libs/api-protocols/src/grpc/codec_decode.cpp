// Protobuf bytes to the proto3 JSON mapping.

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "api_core/base64.hpp"
#include "api_core/text.hpp"
#include "api_protocols/grpc/codec.hpp"
#include "codec_internal.hpp"

namespace api_protocols::grpc::codec {

namespace decode_detail {

using nlohmann::json;
using proto::Scalar;

// Turns the wire bytes of one message into the JSON value that stands for it. decode() makes a
// Decoder whose message() reads field after field, has value() or map_entry() turn the payloads
// into JSON, and gathers the results in slots kept by depth. Nested messages come back through
// message() one level deeper, so parent and child never write to the same slots. The finished
// object then passes through well_known_json, which swaps it for a special form if its type has
// one. A failure travels up as the text in std::expected, and the first one ends the whole decode.
std::int64_t integer_member(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end()) return 0;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_string()) {
    const auto& s = it->get_ref<const std::string&>();
    std::int64_t v = 0;
    // value() writes 64-bit integers as decimal strings, so seconds arrive here as text while
    // nanos arrive as a number. Text that does not parse leaves v at 0.
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
  }
  return 0;
}

// Nine digits, cut to three or six when the rest are zeros.
std::string fraction(std::uint32_t nanos) {
  if (nanos % 1000000 == 0) return fmt::format(".{:03}", nanos / 1000000);
  if (nanos % 1000 == 0) return fmt::format(".{:06}", nanos / 1000);
  return fmt::format(".{:09}", nanos);
}

// Nanos of a magnitude of a second or more lie outside what a Duration holds; their whole
// seconds are carried into the seconds, so the text still reads back (and encodes) as the same
// span. A carry that leaves the signed 64-bit range has no text.
std::expected<std::string, std::string> duration_text(std::string_view type, std::int64_t seconds,
                                                      std::int64_t nanos) {
  if (nanos <= -1000000000 || nanos >= 1000000000) {
    // The product needs 128 bits, since large seconds times a billion do not fit in 64. Division
    // truncates toward zero, so whole and remainder share a sign: 1 second and 1500000000 nanos
    // make 2500000000, which splits into 2 and 500000000 and reads 2.500s.
    const detail::Int128 total = static_cast<detail::Int128>(seconds) * 1000000000 + nanos;
    const detail::Int128 whole = total / 1000000000;
    if (whole > std::numeric_limits<std::int64_t>::max() || whole < std::numeric_limits<std::int64_t>::min())
      return std::unexpected(fmt::format("{}: out of range", type));
    seconds = static_cast<std::int64_t>(whole);
    nanos = static_cast<std::int64_t>(total % 1000000000);
  }
  // The sign is taken from either part, because minus half a second has zero seconds and only its
  // nanos are negative: it reads -0.500s.
  std::string out = seconds < 0 || nanos < 0 ? "-" : "";
  // Negating in unsigned arithmetic also works for the smallest 64-bit value, whose magnitude has
  // no signed counterpart.
  const std::uint64_t abs_seconds = seconds < 0 ? 0 - static_cast<std::uint64_t>(seconds) : static_cast<std::uint64_t>(seconds);
  out += std::to_string(abs_seconds);
  const std::uint64_t abs_nanos = nanos < 0 ? 0 - static_cast<std::uint64_t>(nanos) : static_cast<std::uint64_t>(nanos);
  // The carry above keeps the magnitude below a billion, so the narrowing to 32 bits loses
  // nothing.
  if (abs_nanos != 0) out += fraction(static_cast<std::uint32_t>(abs_nanos));
  out += 's';
  return out;
}

// Joins seconds and nanos into one count, splits it again with a fraction that is never negative,
// and formats the whole seconds as a UTC calendar time. Nanos of any sign or size are therefore
// accepted as long as the resulting time is in range.
std::expected<std::string, std::string> timestamp_text(std::string_view type, std::int64_t seconds,
                                                       std::int64_t nanos) {
  const detail::Int128 total = static_cast<detail::Int128>(seconds) * 1000000000 + nanos;
  detail::Int128 whole = total / 1000000000;
  detail::Int128 part = total % 1000000000;
  // Rounds down instead of toward zero, as the printed fraction counts forward from the second.
  // Seconds 0 with nanos -1 become second -1 with part 999999999, which reads
  // 1969-12-31T23:59:59.999999999Z.
  if (part < 0) {
    part += 1000000000;
    whole -= 1;
  }
  // The upper bound is the last second of the year 9999, the largest year that four digits can
  // show.
  if (whole > 253402300799 || whole < -377705116800) return std::unexpected(fmt::format("{}: out of range", type));
  // Second -62167219200 opens the year 0000, so what is refused here would need a negative year.
  if (whole <= -62167219201)
    return std::unexpected(std::string("The year component cannot be formatted into the requested format."));
  const auto secs = static_cast<std::int64_t>(whole);
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  // The same rounding down for days: second -1 gives day 0 and remainder -1, corrected to day -1
  // and 86399, which is 23:59:59.
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  const auto civil = detail::civil_from_days(days);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", civil.year, civil.month, civil.day,
                                rem / 3600, rem / 60 % 60, rem % 60);
  if (part != 0) out += fraction(static_cast<std::uint32_t>(part));
  out += 'Z';
  return out;
}

bool is_wrapper(std::string_view type) {
  static constexpr std::string_view wrappers[] = {
      "google.protobuf.DoubleValue", "google.protobuf.FloatValue",  "google.protobuf.Int64Value",
      "google.protobuf.UInt64Value", "google.protobuf.Int32Value",  "google.protobuf.UInt32Value",
      "google.protobuf.BoolValue",   "google.protobuf.StringValue", "google.protobuf.BytesValue",
  };
  for (auto w : wrappers)
    if (w == type) return true;
  return false;
}

// Takes the plain object that message() built, keyed by JSON names, and returns the form the
// proto3 mapping gives its type. It runs on nested messages too, so the members of a Struct or
// ListValue have already been converted when their parent gets here.
std::expected<json, std::string> well_known_json(std::string_view type, json object) {
  if (!type.starts_with("google.protobuf.")) return object;
  if (type == detail::WKT_VALUE) {
    // The kinds of a Value form a oneof, so at most one member is present and the first one is the
    // value. No member at all reads as null.
    if (object.empty() || object.begin().key() == "nullValue") return json(nullptr);
    return std::move(object.begin().value());
  }
  if (type == "google.protobuf.Struct") {
    // A message without entries leaves its member out, so absence stands for an empty object here
    // and for an empty array in ListValue.
    auto it = object.find("fields");
    return it == object.end() ? json::object() : std::move(*it);
  }
  if (type == "google.protobuf.ListValue") {
    auto it = object.find("values");
    return it == object.end() ? json::array() : std::move(*it);
  }
  if (type == "google.protobuf.Duration") {
    auto text = duration_text(type, integer_member(object, "seconds"), integer_member(object, "nanos"));
    if (!text) return std::unexpected(text.error());
    return json(std::move(*text));
  }
  if (type == "google.protobuf.Timestamp") {
    auto text = timestamp_text(type, integer_member(object, "seconds"), integer_member(object, "nanos"));
    if (!text) return std::unexpected(text.error());
    return json(std::move(*text));
  }
  if (type == "google.protobuf.FieldMask") {
    std::string out;
    auto it = object.find("paths");
    if (it != object.end() && it->is_array()) {
      bool first = true;
      for (const auto& p : *it) {
        if (!p.is_string()) continue;
        if (!first) out += ',';
        first = false;
        // Paths are stored with the field names of the definition and shown with JSON names; the
        // encoder reverses this by turning each capital into an underscore and a small letter.
        out += proto::json_name(p.get_ref<const std::string&>());
      }
    }
    return json(std::move(out));
  }
  if (is_wrapper(type)) {
    // Proto3 writers leave a default value off the wire, so a wrapper with no bytes is still
    // present and shows its default: an empty BoolValue is false.
    auto it = object.find("value");
    return it == object.end() ? wrapper_default(type) : std::move(*it);
  }
  // Other names under the prefix, such as the map entry type nested in Struct, keep their plain
  // object. map_entry relies on that to find key and value.
  return object;
}

// The number of values a packed run of this wire type holds: one per varint's last byte, or its
// length over the width. A truncated last value is refused while reading, so this is exact for
// every run that decodes.
std::size_t packed_count(std::span<const std::uint8_t> run, std::uint32_t wire) {
  if (wire == 1) return run.size() / 8;
  if (wire == 5) return run.size() / 4;
  // A varint's last byte has its high bit clear. The bytes 96 01 05 hold two values, 150 and 5,
  // and two of them are below 0x80.
  return static_cast<std::size_t>(std::count_if(run.begin(), run.end(), [](std::uint8_t b) { return b < 0x80; }));
}

// A slot as an array, made one when it holds nothing or something else.
json::array_t& slot_array(json& slot, std::uint8_t& set) {
  // With the flag at 0 the slot may still hold a value from an earlier message at this depth, so
  // even an array found there must be replaced, not extended.
  if (set == 0 || !slot.is_array()) slot = json::array();
  set = 1;
  return slot.get_ref<json::array_t&>();
}

// The members of one message as they are read: a slot per JSON name (`Layout::names`), so a
// field finds its member by index rather than by looking its name up, and the object is made
// once at the end with its members already in order.
struct Slots {
  // May hold leftovers of an earlier message; an entry counts only while its flag in set is 1.
  std::vector<json> values;
  std::vector<std::uint8_t> set;
};

// Serves one decode at a time: the slots are overwritten by each message, and the pool is held by
// reference, so it must outlive the decoder.
class Decoder {
 public:
  // `top` is the depth the decode starts at, where the slots of the outermost message are.
  Decoder(const proto::Pool& pool, int top) : pool_(pool), layouts_(pool), top_(top) {}

  // Reads fields until the bytes end and returns the JSON for the message. The last value of a
  // singular field wins, repeated fields grow across separate occurrences, and members that never
  // appear are left out of the object.
  std::expected<json, std::string> message(std::string_view type, const proto::MessageDef* def,
                                           std::span<const std::uint8_t> bytes, int depth) {
    // Checked before any slot is touched; this bounds the recursion that deeply nested input can
    // cause.
    if (depth > MAX_DEPTH) return std::unexpected(fmt::format("{}: nested too deep", type));
    if (def == nullptr) return std::unexpected(fmt::format("the message {} is not defined", type));
    const detail::Layout& layout = layouts_.of(*def);
    Slots& s = slots(depth);
    s.values.resize(layout.names.size());
    // Clearing the flags is what makes the previous message's values disappear, as the values
    // themselves stay where they are.
    s.set.assign(layout.names.size(), 0);
    Reader r(bytes);
    for (;;) {
      std::uint32_t wire = 0;
      auto next = detail::next_field(r, layout, type, wire);
      if (!next) return std::unexpected(std::move(next.error()));
      // A null plan marks the end of the message.
      if (*next == nullptr) break;
      const detail::FieldPlan& fp = **next;
      const proto::Field& field = *fp.field;
      json& slot = s.values[fp.member];
      std::uint8_t& set = s.set[fp.member];
      // Repeated numbers and enums are accepted packed whether or not the definition says so. A
      // field whose own wire type is 2 does not come here, since its payload is a single element.
      // An empty run still marks the field as set and shows an empty array.
      if (wire == 2 && field.repeated && fp.wire != 2) {
        auto length = r.varint();
        if (!length) return std::unexpected(std::move(length.error()));
        auto run = r.bytes(*length);
        if (!run) return std::unexpected(std::move(run.error()));
        json::array_t& array = slot_array(slot, set);
        array.reserve(array.size() + packed_count(*run, fp.wire));
        Reader packed(*run);
        // Elements are read from a reader over the run alone, so a value cut off at the end of the
        // run cannot borrow bytes from the next field.
        while (!packed.at_end()) {
          auto v = value(fp, packed, depth);
          if (!v) return std::unexpected(std::move(v.error()));
          array.push_back(std::move(*v));
        }
        continue;
      }
      if (wire != fp.wire)
        return std::unexpected(fmt::format("{}.{}: wire type {} where {} was expected", type, field.name, wire, fp.wire));
      if (fp.map) {
        auto entry = map_entry(fp, r, depth);
        if (!entry) return std::unexpected(std::move(entry.error()));
        if (set == 0 || !slot.is_object()) slot = json::object();
        set = 1;
        // A key that occurs twice keeps its last value.
        slot[std::move(entry->first)] = std::move(entry->second);
        continue;
      }
      auto v = value(fp, r, depth);
      if (!v) return std::unexpected(std::move(v.error()));
      if (field.repeated) {
        slot_array(slot, set).push_back(std::move(*v));
        continue;
      }
      // The new member replaces whichever one of its oneof came before. This also clears the
      // field's own flag, so the flag has to be set afterwards.
      if (fp.oneof >= 0)
        for (const detail::FieldPlan& other : layout.fields)
          if (other.oneof == fp.oneof) s.set[other.member] = 0;
      slot = std::move(*v);
      set = 1;
    }
    json result = json::object();
    auto& object = result.get_ref<json::object_t&>();
    // Walking the names in order lets each member go in at the end of the object without a search.
    // The values are moved out, and what remains in the slots is ignored by the next message.
    for (std::size_t m = 0; m < layout.names.size(); ++m)
      if (s.set[m] != 0) object.emplace_hint(object.end(), *layout.names[m], std::move(s.values[m]));
    return well_known_json(type, std::move(result));
  }

 private:
  // Each depth keeps its slots from one message to the next.
  Slots& slots(int depth) {
    // Depth must not be below top_. Each Slots has its own allocation, so references held by outer
    // messages stay valid when a deeper level makes this vector grow.
    const auto at = static_cast<std::size_t>(depth - top_);
    while (slots_.size() <= at) slots_.push_back(std::make_unique<Slots>());
    return *slots_[at];
  }

  // One entry of a map field: its key as the member name, and its value.
  std::expected<std::pair<std::string, json>, std::string> map_entry(const detail::FieldPlan& fp, Reader& r, int depth) {
    const proto::MessageDef& entry = *fp.message;
    auto length = r.varint();
    if (!length) return std::unexpected(std::move(length.error()));
    auto run = r.bytes(*length);
    if (!run) return std::unexpected(std::move(run.error()));
    // An entry is encoded as an ordinary message with a key and a value field, so it is read as
    // one, a level deeper.
    auto pair = message(entry.full_name, &entry, *run, depth + 1);
    if (!pair) return std::unexpected(std::move(pair.error()));
    const proto::Field* key_field = entry.fields.size() > 0 ? &entry.fields[0] : nullptr;
    const proto::Field* value_field = entry.fields.size() > 1 ? &entry.fields[1] : nullptr;
    std::pair<std::string, json> out;
    auto key_it = key_field != nullptr ? pair->find(key_field->json_name) : pair->end();
    if (key_it != pair->end()) {
      // 64-bit and string keys are strings already; other kinds are written out, so the number 5
      // becomes "5" and a boolean becomes true or false.
      out.first = key_it->is_string() ? std::move(key_it->get_ref<std::string&>()) : key_it->dump();
    } else if (key_field != nullptr && key_field->kind == proto::Kind(proto::Scalar::bool_)) {
      out.first = "false";
    } else if (key_field == nullptr || key_field->kind != proto::Kind(proto::Scalar::string)) {
      out.first = "0";
    }
    auto value_it = value_field != nullptr ? pair->find(value_field->json_name) : pair->end();
    if (value_it != pair->end())
      out.second = std::move(*value_it);
    else
      out.second = value_field != nullptr ? map_default(*value_field) : json(0);
    return out;
  }

  // The value a map entry shows for an absent value field.
  json map_default(const proto::Field& field) const {
    if (const auto* e = std::get_if<proto::EnumType>(&field.kind)) {
      const auto* def = pool_.enum_(e->full_name);
      // Proto3 makes the first value of an enum its default.
      if (def == nullptr || def->values.empty()) return json(0);
      return json(def->values.front().name);
    }
    if (std::holds_alternative<proto::MessageType>(field.kind)) return json::object();
    switch (std::get<Scalar>(field.kind)) {
      case Scalar::int64:
      case Scalar::uint64:
      case Scalar::sint64:
      case Scalar::fixed64:
      case Scalar::sfixed64: return json("0");
      case Scalar::string:
      case Scalar::bytes: return json("");
      case Scalar::bool_: return json(false);
      default: return json(0);
    }
  }

  std::expected<json, std::string> value(const detail::FieldPlan& fp, Reader& r, int depth) {
    const proto::Kind& kind = fp.field->kind;
    if (const auto* m = std::get_if<proto::MessageType>(&kind)) {
      auto length = r.varint();
      if (!length) return std::unexpected(std::move(length.error()));
      auto run = r.bytes(*length);
      if (!run) return std::unexpected(std::move(run.error()));
      return message(m->full_name, fp.message, *run, depth + 1);
    }
    if (std::holds_alternative<proto::EnumType>(kind)) {
      auto v = r.varint();
      if (!v) return std::unexpected(std::move(v.error()));
      // Negative enum numbers arrive sign-extended to 64 bits, and the low 32 bits give the number
      // back.
      const auto number = static_cast<std::int32_t>(static_cast<std::uint32_t>(*v));
      if (fp.enum_ != nullptr)
        for (const auto& named : fp.enum_->values)
          if (named.number == number) return json(named.name);
      return json(number);
    }
    const Scalar s = std::get<Scalar>(kind);
    switch (s) {
      case Scalar::double_: {
        auto v = r.fixed64();
        if (!v) return std::unexpected(std::move(v.error()));
        return float_json(std::bit_cast<double>(*v));
      }
      case Scalar::float_: {
        auto v = r.fixed32();
        if (!v) return std::unexpected(std::move(v.error()));
        // Widening is exact but shows the float's true value: 0.1 stored as a float comes out as
        // 0.10000000149011612.
        return float_json(static_cast<double>(std::bit_cast<float>(*v)));
      }
      case Scalar::fixed32: {
        auto v = r.fixed32();
        if (!v) return std::unexpected(std::move(v.error()));
        return json(*v);
      }
      case Scalar::sfixed32: {
        auto v = r.fixed32();
        if (!v) return std::unexpected(std::move(v.error()));
        return json(static_cast<std::int32_t>(*v));
      }
      case Scalar::fixed64: {
        auto v = r.fixed64();
        if (!v) return std::unexpected(std::move(v.error()));
        // 64-bit integers become strings, because readers that hold JSON numbers as doubles lose
        // digits above 2 to the 53rd.
        return json(std::to_string(*v));
      }
      case Scalar::sfixed64: {
        auto v = r.fixed64();
        if (!v) return std::unexpected(std::move(v.error()));
        return json(std::to_string(static_cast<std::int64_t>(*v)));
      }
      case Scalar::string:
      case Scalar::bytes: {
        auto length = r.varint();
        if (!length) return std::unexpected(std::move(length.error()));
        auto run = r.bytes(*length);
        if (!run) return std::unexpected(std::move(run.error()));
        const std::string_view text = api_core::text::as_chars(*run);
        if (s == Scalar::bytes) return json(api_core::base64::encode(text));
        // JSON text must be UTF-8, and nlohmann's dump throws by default on a string that is not.
        // Bytes fields avoid the question by being base64.
        if (!api_core::text::is_valid_utf8(text))
          return std::unexpected(std::string("a string field holds bytes that are not UTF-8"));
        return json(text);
      }
      default: break;
    }
    auto v = r.varint();
    if (!v) return std::unexpected(std::move(v.error()));
    const std::uint64_t n = *v;
    const auto low = static_cast<std::uint32_t>(n);
    switch (s) {
      case Scalar::int32: return json(static_cast<std::int32_t>(low));
      case Scalar::uint32: return json(low);
      // Undoes zigzag, where the lowest bit carries the sign: 3 becomes 1 xor all ones, which is
      // -2.
      case Scalar::sint32: return json(static_cast<std::int32_t>((low >> 1) ^ (0u - (low & 1))));
      case Scalar::int64: return json(std::to_string(static_cast<std::int64_t>(n)));
      case Scalar::uint64: return json(std::to_string(n));
      case Scalar::sint64: return json(std::to_string(static_cast<std::int64_t>((n >> 1) ^ (0 - (n & 1)))));
      case Scalar::bool_: return json(n != 0);
      default: return json(nullptr);  // every kind is handled above
    }
  }

  const proto::Pool& pool_;
  detail::Layouts layouts_;
  int top_;
  std::vector<std::unique_ptr<Slots>> slots_;  // by depth below `top_`
};

}  // namespace decode_detail

// JSON has no NaN or infinity, so these become the words of the proto3 mapping. Whole values below
// 2 to the 53rd become integers, so 3.0 prints as 3; larger ones stay doubles.
nlohmann::json float_json(double value) {
  using nlohmann::json;
  if (std::isnan(value)) return json("NaN");
  if (std::isinf(value)) return json(value > 0 ? "Infinity" : "-Infinity");
  if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0)
    return json(static_cast<std::int64_t>(value));
  return json(value);
}

// Follows the same forms as value(): numbers for the 32-bit and floating kinds, strings for the
// 64-bit ones. Null is for names that are not wrappers, which well_known_json rules out
// beforehand.
nlohmann::json wrapper_default(std::string_view type) {
  using nlohmann::json;
  if (type == "google.protobuf.BoolValue") return json(false);
  if (type == "google.protobuf.Int32Value" || type == "google.protobuf.UInt32Value" ||
      type == "google.protobuf.FloatValue" || type == "google.protobuf.DoubleValue")
    return json(0);
  if (type == "google.protobuf.Int64Value" || type == "google.protobuf.UInt64Value") return json("0");
  if (type == "google.protobuf.StringValue" || type == "google.protobuf.BytesValue") return json("");
  return json(nullptr);
}

// The starting depth also becomes the decoder's top, so its first slots serve the outermost
// message. A type the pool does not know arrives as null and is refused in message().
std::expected<nlohmann::json, std::string> decode(const proto::Pool& pool, std::string_view type,
                                                  std::span<const std::uint8_t> bytes, int depth) {
  decode_detail::Decoder decoder(pool, depth);
  return decoder.message(type, pool.message(type), bytes, depth);
}

}  // namespace api_protocols::grpc::codec
