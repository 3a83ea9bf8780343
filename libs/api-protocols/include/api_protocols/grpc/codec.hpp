#pragma once
// The protobuf wire format and the proto3 JSON mapping, both ways, over a descriptor pool.
//
// Guarantees:
// - nothing is read past a message's bytes; every failure is one lower-case text, and a failed
//   decode or encode gives no partial value;
// - nesting is bounded by `MAX_DEPTH` for messages and for skipped groups alike, so hostile
//   input cannot exhaust the stack;
// - decoded objects keep their members in ascending bytewise order of name (the JSON value's own
//   order) and show only what was on the wire; the encoder writes members in that same order.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api_protocols/grpc/proto.hpp"

namespace api_protocols::grpc::codec {

using Bytes = std::vector<std::uint8_t>;

inline constexpr int MAX_DEPTH = 64;

// A bounds-checked cursor over one message's bytes (borrowed).
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

  // The one-byte varints and the runs that fit, what nearly every field is made of, are read
  // inline; the rest, failures included, out of line.
  std::expected<std::uint64_t, std::string> varint() {
    if (position_ < data_.size() && data_[position_] < 0x80) return data_[position_++];
    return long_varint();
  }
  std::expected<std::span<const std::uint8_t>, std::string> bytes(std::uint64_t count) {
    if (count > data_.size() - position_) return truncated();
    const auto run = data_.subspan(position_, static_cast<std::size_t>(count));
    position_ += static_cast<std::size_t>(count);
    return run;
  }
  std::expected<std::uint32_t, std::string> fixed32() { return fixed<std::uint32_t>(); }
  std::expected<std::uint64_t, std::string> fixed64() { return fixed<std::uint64_t>(); }
  // Moves past the value of a field whose tag was just read; groups nest at most `MAX_DEPTH`.
  std::expected<void, std::string> skip(std::uint32_t wire_type, std::uint32_t number, int depth = 0);

  bool at_end() const { return position_ == data_.size(); }
  std::size_t position() const { return position_; }

 private:
  // A little-endian value as wide as `T`.
  template <class T>
  std::expected<T, std::string> fixed() {
    if (data_.size() - position_ < sizeof(T)) return truncated();
    T v = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) v = static_cast<T>((v << 8) | data_[position_ + i]);
    position_ += sizeof(T);
    return v;
  }
  std::expected<std::uint64_t, std::string> long_varint();
  static std::unexpected<std::string> truncated();

  std::span<const std::uint8_t> data_;
  std::size_t position_ = 0;
};

void write_varint(Bytes& out, std::uint64_t value);
void write_tag(Bytes& out, std::int32_t number, std::uint32_t wire_type);
void write_delimited(Bytes& out, std::int32_t number, std::span<const std::uint8_t> bytes);

// The JSON value of one message of type `type` (full name).
std::expected<nlohmann::json, std::string> decode(const proto::Pool& pool, std::string_view type,
                                                  std::span<const std::uint8_t> bytes, int depth = 0);
// The JSON text of one message: exactly what `decode` gives written compactly, or the same
// failure, but read straight from the wire into the text without building the value. For the
// answers that only show or store the text.
std::expected<std::string, std::string> decode_text(const proto::Pool& pool, std::string_view type,
                                                    std::span<const std::uint8_t> bytes, int depth = 0);
// The JSON value of one message, as `decode` gives it, and in `text` that value's text, as
// `decode_text` writes it, or the same failure (and `text` left as it was): the value is read from
// the wire once and written out, the one walk a call makes of each reply that it both shows and
// hands to scripts.
std::expected<nlohmann::json, std::string> decode_with_text(const proto::Pool& pool, std::string_view type,
                                                            std::span<const std::uint8_t> bytes, std::string& text,
                                                            int depth = 0);
// The protobuf bytes of a JSON value for the message type `type`.
std::expected<Bytes, std::string> encode(const proto::Pool& pool, std::string_view type,
                                         const nlohmann::json& value, int depth = 0);

// NaN, infinities as their strings; whole values below 2^53 as integers; otherwise a double.
nlohmann::json float_json(double value);
// The JSON form a wrapper type shows when its value is absent; null for other types.
nlohmann::json wrapper_default(std::string_view type);

}  // namespace api_protocols::grpc::codec
