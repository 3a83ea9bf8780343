// Status texts, message frames, gzip, grpc-timeout, grpc-message and base64 of descriptor sets.

#include <array>

#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include "api_core/base64.hpp"
#include "api_core/text.hpp"
#include "api_protocols/grpc/codec.hpp"
#include "api_protocols/grpc/frame.hpp"
#include "codec_internal.hpp"

namespace api_protocols::grpc {

namespace frame_detail {

constexpr std::array<std::string_view, 17> STATUS_NAMES = {
    "OK",           "CANCELLED",         "UNKNOWN", "INVALID_ARGUMENT", "DEADLINE_EXCEEDED", "NOT_FOUND",
    "ALREADY_EXISTS", "PERMISSION_DENIED", "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION", "ABORTED",
    "OUT_OF_RANGE", "UNIMPLEMENTED",     "INTERNAL", "UNAVAILABLE",      "DATA_LOSS",         "UNAUTHENTICATED",
};

constexpr std::uint64_t FRAME_MAX = 0xFFFFFFFFull;

// One gzip member (RFC 1952) at level 6, with a fixed header: no time, XFL 0, OS 255, so the
// same message always gives the same bytes.
std::expected<std::vector<std::uint8_t>, std::string> gzip(std::span<const std::uint8_t> plain) {
  std::vector<std::uint8_t> out = {0x1f, 0x8b, 0x08, 0x00, 0, 0, 0, 0, 0x00, 0xff};
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::unexpected(std::string(z.msg != nullptr ? z.msg : "the compressor did not start"));
  const uLong bound = deflateBound(&z, static_cast<uLong>(plain.size()));
  const std::size_t header = out.size();
  out.resize(header + bound + 8);
  z.next_in = const_cast<Bytef*>(plain.data());
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = out.data() + header;
  z.avail_out = static_cast<uInt>(bound);
  const int rc = deflate(&z, Z_FINISH);
  const std::size_t written = header + z.total_out;
  const std::string message = z.msg != nullptr ? z.msg : "the compressor failed";
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::unexpected(message);
  out.resize(written);
  const uLong crc = crc32(0L, plain.data(), static_cast<uInt>(plain.size()));
  const auto size = static_cast<std::uint32_t>(plain.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  return out;
}

std::vector<std::uint8_t> framed(std::uint8_t flag, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  out.reserve(5 + bytes.size());
  const auto length = static_cast<std::uint32_t>(bytes.size());
  out.push_back(flag);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace frame_detail

std::string_view status_name(std::uint32_t code) {
  return code < frame_detail::STATUS_NAMES.size() ? frame_detail::STATUS_NAMES[code] : "UNKNOWN";
}

std::string Status::text() const {
  if (message.empty()) return fmt::format("{} ({})", status_name(code), code);
  return fmt::format("{} ({}): {}", status_name(code), code, message);
}

std::string Error::message() const {
  return kind == Kind::build ? fmt::format("the call could not be built: {}", text)
                             : fmt::format("the call failed: {}", text);
}

std::chrono::nanoseconds Duration::total() const {
  // Saturates instead of overflowing: a deadline of centuries is as good as none.
  constexpr std::uint64_t max_seconds = static_cast<std::uint64_t>(INT64_MAX / 1000000000) - 1;
  if (seconds > max_seconds) return std::chrono::nanoseconds::max();
  return std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos);
}

std::expected<std::vector<std::uint8_t>, Error> encode_frame(const proto::Pool& pool, std::string_view input_type,
                                                             const nlohmann::json& message, bool compress) {
  auto bytes = codec::encode(pool, input_type, message);
  if (!bytes) return std::unexpected(Error::build(bytes.error()));
  if (!compress) {
    if (bytes->size() > frame_detail::FRAME_MAX) return std::unexpected(Error::build("the message is larger than 4 GiB"));
    return frame_detail::framed(0, *bytes);
  }
  auto packed = frame_detail::gzip(*bytes);
  if (!packed) return std::unexpected(Error::build(packed.error()));
  if (packed->size() > frame_detail::FRAME_MAX) return std::unexpected(Error::build("the message is larger than 4 GiB"));
  return frame_detail::framed(1, *packed);
}

std::expected<std::vector<std::uint8_t>, Status> gunzip(std::span<const std::uint8_t> compressed,
                                                        std::uint64_t limit) {
  const auto broken = [](std::string_view why) {
    return Status{13, fmt::format("a compressed message did not decompress: {}", why), std::nullopt, true};
  };
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::unexpected(broken("the decompressor did not start"));
  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, 16384> chunk;
  z.next_in = const_cast<Bytef*>(compressed.data());
  // Inputs beyond 4 GiB are fed in pieces.
  std::size_t left = compressed.size();
  for (;;) {
    if (z.avail_in == 0 && left > 0) {
      const auto piece = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
      z.avail_in = piece;
      left -= piece;
    }
    z.next_out = chunk.data();
    z.avail_out = static_cast<uInt>(chunk.size());
    const int rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = chunk.size() - z.avail_out;
    if (out.size() + produced > limit) {
      inflateEnd(&z);
      return std::unexpected(Status{8, "a message decompresses past the size limit", std::nullopt, true});
    }
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(produced));
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && !(rc == Z_BUF_ERROR && produced > 0)) {
      const std::string why = z.msg != nullptr ? z.msg : (rc == Z_BUF_ERROR ? "truncated input" : "corrupt input");
      inflateEnd(&z);
      return std::unexpected(broken(why));
    }
    if (z.avail_in == 0 && left == 0 && produced == 0) {
      inflateEnd(&z);
      return std::unexpected(broken("truncated input"));
    }
  }
  inflateEnd(&z);
  return out;
}

std::string timeout_header(Duration deadline) {
  const codec::detail::UInt128 total = static_cast<codec::detail::UInt128>(deadline.seconds) * 1000000000u + deadline.nanos;
  constexpr std::uint64_t MAX = 99999999;
  if (total <= MAX) return fmt::format("{}n", static_cast<std::uint64_t>(total));
  constexpr std::pair<std::uint64_t, char> units[] = {
      {1000ull, 'u'}, {1000000ull, 'm'}, {1000000000ull, 'S'}, {60000000000ull, 'M'}, {3600000000000ull, 'H'}};
  for (const auto& [unit, letter] : units) {
    const codec::detail::UInt128 count = (total + unit - 1) / unit;
    if (count <= MAX) return fmt::format("{}{}", static_cast<std::uint64_t>(count), letter);
  }
  return "99999999H";
}

std::string percent_decode(std::string_view value) {
  std::string bytes;
  bytes.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size()) {
      const int hi = frame_detail::hex_value(value[i + 1]);
      const int lo = frame_detail::hex_value(value[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(value[i]);
  }
  return api_core::text::decode_lossy(bytes);
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  using api_core::base64::Alphabet;
  using api_core::base64::Padding;
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  auto bytes = api_core::base64::decode(text, Alphabet::standard, Padding::required);
  if (!bytes) bytes = api_core::base64::decode(text, Alphabet::standard, Padding::none);
  if (!bytes) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace api_protocols::grpc
