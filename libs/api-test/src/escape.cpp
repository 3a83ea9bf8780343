#include <string>
#include <string_view>

#include <fmt/core.h>

#include "api_test/report.hpp"

namespace api_test::report {

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '"':
        out += "&quot;";
        continue;
      case '&':
        out += "&amp;";
        continue;
      case '\'':
        out += "&#39;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '\t':
      case '\n':
      case '\r':
        out += static_cast<char>(byte);
        continue;
      default:
        break;
    }
    if (byte < 0x20 || byte == 0x7F) continue;
    // U+0080 to U+009F are C2 80 to C2 9F.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        ++i;
        continue;
      }
    }
    // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
    if (byte == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF) {
      const auto last = static_cast<unsigned char>(text[i + 2]);
      if (last == 0xBE || last == 0xBF) {
        i += 2;
        continue;
      }
    }
    out += static_cast<char>(byte);
  }
  return out;
}

std::string display_name(const api_core::run::RunResult& result) {
  if (result.iteration == 0) return result.name;
  return fmt::format("{} (iteration {})", result.name, result.iteration + 1);
}

}  // namespace api_test::report
