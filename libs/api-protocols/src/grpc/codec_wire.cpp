// The wire primitives: varints, fixed-width values, runs and skipping of unknown fields.

#include <fmt/core.h>

#include "api_protocols/grpc/codec.hpp"

namespace api_protocols::grpc::codec {

std::expected<std::uint64_t, std::string> Reader::long_varint() {
  std::uint64_t value = 0;
  for (int i = 0; i < 10; ++i) {
    if (position_ >= data_.size()) return std::unexpected(std::string("the message ends inside a varint"));
    const std::uint8_t b = data_[position_++];
    if (i == 9) {
      if (b > 1) return std::unexpected(std::string("a varint is longer than 64 bits"));
      return value | (static_cast<std::uint64_t>(b) << 63);
    }
    value |= static_cast<std::uint64_t>(b & 0x7f) << (7 * i);
    if (b < 0x80) return value;
  }
  return value;  // not reached
}

std::unexpected<std::string> Reader::truncated() {
  return std::unexpected(std::string("the message is truncated"));
}

std::expected<void, std::string> Reader::skip(std::uint32_t wire_type, std::uint32_t number, int depth) {
  switch (wire_type) {
    case 0: {
      auto v = varint();
      if (!v) return std::unexpected(v.error());
      return {};
    }
    case 1:
    case 5: {
      auto run = bytes(wire_type == 1 ? 8 : 4);
      if (!run) return std::unexpected(run.error());
      return {};
    }
    case 2: {
      auto length = varint();
      if (!length) return std::unexpected(length.error());
      auto run = bytes(*length);
      if (!run) return std::unexpected(run.error());
      return {};
    }
    case 3: {
      if (depth >= MAX_DEPTH) return std::unexpected(std::string("groups are nested too deep"));
      for (;;) {
        auto tag = varint();
        if (!tag) return std::unexpected(tag.error());
        const auto inner_type = static_cast<std::uint32_t>(*tag & 7);
        const auto inner_number = static_cast<std::uint32_t>(*tag >> 3);
        if (inner_type == 4) {
          if (inner_number != number) return std::unexpected(std::string("a group ends with the wrong number"));
          return {};
        }
        auto skipped = skip(inner_type, inner_number, depth + 1);
        if (!skipped) return skipped;
      }
    }
    default: return std::unexpected(fmt::format("the wire type {} is not valid", wire_type));
  }
}

void write_varint(Bytes& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

void write_tag(Bytes& out, std::int32_t number, std::uint32_t wire_type) {
  write_varint(out, (static_cast<std::uint64_t>(static_cast<std::uint32_t>(number)) << 3) | wire_type);
}

void write_delimited(Bytes& out, std::int32_t number, std::span<const std::uint8_t> bytes) {
  write_tag(out, number, 2);
  write_varint(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace api_protocols::grpc::codec
