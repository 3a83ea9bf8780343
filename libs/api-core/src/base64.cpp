/*
 * Converts between bytes and base64 text in the standard and the URL-safe alphabet. The lookup
 * tables are built at compile time from the two alphabet strings: symbol pairs for encoding,
 * symbol values for decoding. encode is append_encoded on an empty string. decode splits off the
 * padding, checks symbols, length and padding in that order, then converts, and a failure returns
 * a DecodeError with no partial output.
 */
#include "api_core/base64.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace api_core::base64 {
namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Symbol values run from 0 to 63, so 0xFF cannot be mistaken for one.
constexpr std::uint8_t kNotSymbol = 0xFF;

// Turns positions into values: 'B' stands at index 1, so table['B'] is 1. Bytes outside the
// alphabet keep kNotSymbol.
constexpr std::array<std::uint8_t, 256> reverse(std::string_view alphabet) {
  std::array<std::uint8_t, 256> table{};
  table.fill(kNotSymbol);
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    table[static_cast<std::uint8_t>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}

// Every pair of symbols by the twelve bits they stand for: two lookups a group of three bytes.
using Pairs = std::array<std::array<char, 2>, 4096>;

// The upper six bits of the index pick the first symbol and the lower six the second: 65 is 1 and
// 1, which gives "BB".
constexpr Pairs pairs(std::string_view alphabet) {
  Pairs table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = {alphabet[i >> 6], alphabet[i & 63]};
  return table;
}

constexpr Pairs kStandardPairs = pairs(kStandard);
constexpr Pairs kUrlSafePairs = pairs(kUrlSafe);

constexpr auto kStandardValues = reverse(kStandard);
constexpr auto kUrlSafeValues = reverse(kUrlSafe);

// A space, a control byte or a non-ASCII byte would be unreadable in a message, so it is shown in
// hex: a space becomes 0x20.
std::string shown(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x21 && byte < 0x7F) return std::string(1, c);
  return fmt::format("0x{:02X}", byte);
}

DecodeError invalid_symbol(std::string_view text, std::size_t at) {
  return {fmt::format("invalid symbol {} at offset {}", shown(text[at]), at)};
}

}  // namespace

// bytes must not view out itself: growing out may move its buffer while the lambda still reads
// through the old pointer.
void append_encoded(std::string& out, std::string_view bytes, Alphabet alphabet, bool padded) {
  const char* symbols = alphabet == Alphabet::standard ? kStandard.data() : kUrlSafe.data();
  const Pairs& pair = alphabet == Alphabet::standard ? kStandardPairs : kUrlSafePairs;
  // Written through a pointer into room made up front and never filled first, a pair of symbols
  // at a time: a push_back a symbol checked the capacity four times a group and kept the loop at
  // a quarter of this speed.
  const std::size_t start = out.size();
  // The size asked for is that of padded output, an upper bound when padded is false. What out
  // already held before start is kept.
  out.resize_and_overwrite(start + (bytes.size() + 2) / 3 * 4, [&](char* buf, std::size_t) {
    char* o = buf + start;
    const auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
      // "Man" is 0x4D616E: the upper twelve bits, 0x4D6, give "TW" and the lower twelve, 0x16E,
      // give "Fu".
      const std::uint32_t n =
          std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
      std::memcpy(o, pair[n >> 12].data(), 2);
      std::memcpy(o + 2, pair[n & 4095].data(), 2);
      o += 4;
    }
    const std::size_t left = bytes.size() - i;
    if (left != 0) {
      // The missing bytes count as zero bits. A lone 'A' (0x41) makes n 0x410000, hence "QQ",
      // followed by "==" when padded.
      std::uint32_t n = std::uint32_t{in[i]} << 16;
      if (left == 2) n |= std::uint32_t{in[i + 1]} << 8;
      *o++ = symbols[(n >> 18) & 63];
      *o++ = symbols[(n >> 12) & 63];
      if (left == 2) *o++ = symbols[(n >> 6) & 63];
      if (padded) {
        *o++ = '=';
        if (left == 1) *o++ = '=';
      }
    }
    // The returned length becomes the final size of out, so room that unpadded output did not use
    // is cut off here.
    return static_cast<std::size_t>(o - buf);
  });
}

std::string encode(std::string_view bytes, Alphabet alphabet, bool padded) {
  std::string out;
  append_encoded(out, bytes, alphabet, padded);
  return out;
}

std::expected<std::string, DecodeError> decode(std::string_view text, Alphabet alphabet,
                                               Padding padding) {
  const auto& values = alphabet == Alphabet::standard ? kStandardValues : kUrlSafeValues;

  // Split off the padding first, so every later check sees only symbols.
  std::size_t symbols = text.size();
  while (symbols > 0 && text[symbols - 1] == '=') --symbols;
  const std::size_t pad = text.size() - symbols;
  // An '=' before the last symbol is still in this range and is refused at its own offset: "Q=QQ"
  // fails at offset 1.
  for (std::size_t i = 0; i < symbols; ++i)
    if (values[static_cast<std::uint8_t>(text[i])] == kNotSymbol) return std::unexpected(invalid_symbol(text, i));

  const std::size_t tail = symbols % 4;
  // One leftover symbol carries six bits, too few for a byte, whatever the padding.
  if (tail == 1) return std::unexpected(DecodeError{fmt::format("invalid length {}", text.size())});
  const std::size_t wanted_pad = tail == 0 ? 0 : 4 - tail;
  if (pad > 0 && padding == Padding::none) return std::unexpected(invalid_symbol(text, symbols));
  // Where padding is optional it may be left out, but when present it must be exact: two signs
  // after a tail of two, one after a tail of three.
  if (pad != 0 && pad != wanted_pad) return std::unexpected(DecodeError{"invalid padding"});
  if (pad == 0 && wanted_pad != 0 && padding == Padding::required)
    return std::unexpected(DecodeError{fmt::format("invalid length {}", text.size())});

  std::string out;
  out.reserve(symbols / 4 * 3 + 2);
  const auto value = [&](std::size_t i) { return std::uint32_t{values[static_cast<std::uint8_t>(text[i])]}; };
  std::size_t i = 0;
  for (; i + 4 <= symbols; i += 4) {
    const std::uint32_t n = value(i) << 18 | value(i + 1) << 12 | value(i + 2) << 6 | value(i + 3);
    out.push_back(static_cast<char>(n >> 16));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n));
  }
  if (tail == 0) return out;
  std::uint32_t n = value(i) << 18 | value(i + 1) << 12;
  if (tail == 3) n |= value(i + 2) << 6;
  // Leftover bits must be zero, so that two texts cannot decode to the same bytes. "QQ==" leaves
  // 0, while "QR==" leaves 0x1000 and is refused at offset 1.
  const std::uint32_t unused = tail == 2 ? n & 0xFFFF : n & 0xFF;
  if (unused != 0) {
    const std::size_t last = i + tail - 1;
    return std::unexpected(
        DecodeError{fmt::format("invalid last symbol {} at offset {}", shown(text[last]), last)});
  }
  out.push_back(static_cast<char>(n >> 16));
  if (tail == 3) out.push_back(static_cast<char>(n >> 8));
  return out;
}

}  // namespace api_core::base64
