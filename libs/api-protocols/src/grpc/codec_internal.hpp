#pragma once
// What the JSON decoder, the text writer and the encoder share inside the library: the wire type
// of a field's kind, the layout both readers of the wire resolve once per message type, the
// proleptic Gregorian calendar of Timestamp texts and the names of the well-known types.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <fmt/core.h>

#include "api_protocols/grpc/codec.hpp"
#include "api_protocols/grpc/proto.hpp"

namespace api_protocols::grpc::codec::detail {

// The integer range of the JSON mapping's readers (and of a deadline in nanoseconds).
__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

inline constexpr std::string_view WKT_VALUE = "google.protobuf.Value";

// The wire type a field of this kind is written with, unpacked.
inline std::uint32_t wire_type_of(const proto::Kind& kind) {
  using proto::Scalar;
  if (std::holds_alternative<proto::MessageType>(kind)) return 2;
  if (std::holds_alternative<proto::EnumType>(kind)) return 0;
  switch (std::get<Scalar>(kind)) {
    case Scalar::string:
    case Scalar::bytes: return 2;
    case Scalar::double_:
    case Scalar::fixed64:
    case Scalar::sfixed64: return 1;
    case Scalar::float_:
    case Scalar::fixed32:
    case Scalar::sfixed32: return 5;
    default: return 0;
  }
}

// A field as the readers of the wire use it, its pool lookups done once.
struct FieldPlan {
  const proto::Field* field = nullptr;
  std::uint32_t wire = 0;
  int oneof = -1;                              // index among the message's oneofs
  const proto::MessageDef* message = nullptr;  // of a message field; null when not in the pool
  const proto::EnumDef* enum_ = nullptr;       // of an enum field; null when not in the pool
  bool map = false;
  std::uint32_t member = 0;  // index of its JSON name in `Layout::names`
};

struct Layout {
  std::vector<FieldPlan> fields;        // declaration order
  std::vector<std::int32_t> by_number;  // field index + 1 for small numbers, 0 for none
  std::size_t oneofs = 0;
  // The fields' JSON names, each once, in ascending bytewise order: the members an object of
  // the type can hold, in the order the object keeps them.
  std::vector<const std::string*> names;

  // The field with this number, or null: the first declared of a number, as
  // `MessageDef::field_numbered` answers.
  const FieldPlan* numbered(std::uint32_t number) const {
    if (!by_number.empty()) {
      if (number >= by_number.size()) return nullptr;
      const std::int32_t i = by_number[number];
      return i == 0 ? nullptr : &fields[static_cast<std::size_t>(i - 1)];
    }
    for (const FieldPlan& fp : fields)
      if (static_cast<std::uint32_t>(fp.field->number) == number) return &fp;
    return nullptr;
  }
};

// The next field of a message that its type declares, its tag's wire type in `wire`; fields the
// type does not declare are skipped on the way. Null at the end of the message.
inline std::expected<const FieldPlan*, std::string> next_field(Reader& r, const Layout& layout, std::string_view type,
                                                               std::uint32_t& wire) {
  while (!r.at_end()) {
    auto tag = r.varint();
    if (!tag) return std::unexpected(std::move(tag.error()));
    const auto number = static_cast<std::uint32_t>(*tag >> 3);
    wire = static_cast<std::uint32_t>(*tag & 7);
    if (number == 0) return std::unexpected(fmt::format("{}: a field numbered 0", type));
    if (const FieldPlan* fp = layout.numbered(number)) return fp;
    auto skipped = r.skip(wire, number);
    if (!skipped) return std::unexpected(std::move(skipped.error()));
  }
  return nullptr;
}

// The layouts of one decode, each message type's made when first met. A reply holds thousands of
// messages of a few types; the pool is looked up per type, not per message.
class Layouts {
 public:
  explicit Layouts(const proto::Pool& pool) : pool_(pool) {}
  // The last type asked for is kept at hand: a long repeated field asks for one type in a row.
  const Layout& of(const proto::MessageDef& def) {
    if (&def != last_) {
      last_layout_ = &find(def);
      last_ = &def;
    }
    return *last_layout_;
  }

 private:
  const Layout& find(const proto::MessageDef& def);

  const proto::Pool& pool_;
  std::unordered_map<const proto::MessageDef*, std::unique_ptr<Layout>> made_;
  const proto::MessageDef* last_ = nullptr;
  const Layout* last_layout_ = nullptr;
};

// Days since 1970-01-01 of a civil date (any year, month 1-12, day 1-31).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

constexpr Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2 ? 1 : 0), m, d};
}

}  // namespace api_protocols::grpc::codec::detail
