#include "api_engine/dump.hpp"

namespace api_engine::dump {

std::string printable(std::span<const std::uint8_t> bytes, bool truncated) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  // A byte shown as \x.. gets a space in front when nothing precedes it on its line, so that a
  // line of binary never starts flush with the escapes of the line above.
  bool after_line_feed = true;
  for (const std::uint8_t b : bytes) {
    const bool starts_line = after_line_feed;
    after_line_feed = false;
    if (b == '\t') {
      out += "\\t";
    } else if (b == '\n') {
      out += "\\n";
      after_line_feed = true;
    } else if (b == '\r') {
      out += "\\r";
    } else if (b >= 0x20 && b <= 0x7E) {
      out.push_back(static_cast<char>(b));
    } else {
      if (starts_line) out.push_back(' ');
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
  }
  if (truncated) out += "\n... truncated";
  return out;
}

}  // namespace api_engine::dump
