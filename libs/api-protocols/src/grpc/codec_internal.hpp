#pragma once
// What the JSON decoder, the text writer and the encoder share inside the library: the wire type
// of a field's kind, the proleptic Gregorian calendar of Timestamp texts and the names of the
// well-known types.

#include <cstdint>
#include <string_view>
#include <variant>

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
