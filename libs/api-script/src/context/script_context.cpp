#include "api_script/context/script_context.hpp"

#include <utility>

namespace api_script::context {

void ConsoleCapture::push(std::string line) {
  if (line.size() > max_line_bytes) {
    std::size_t cut = max_line_bytes;
    // Back over continuation bytes so the cut never splits a character.
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line.resize(cut);
    line += "... truncated";
  }
  if (lines.size() < max_lines) {
    lines.push_back(std::move(line));
  } else {
    ++dropped;
  }
}

void ScriptContext::record_matcher(std::string matcher, bool passed, std::string expected,
                                   std::string actual) {
  api_core::run::AssertionResult result;
  result.name = current_test ? *current_test : matcher;
  result.passed = passed;
  result.expected = std::move(expected);
  result.actual = std::move(actual);
  result.message = std::move(matcher);
  results.push_back(std::move(result));
}

}  // namespace api_script::context
