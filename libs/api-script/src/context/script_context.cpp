/*
 * Keeps what a script run leaves behind: console lines under a size and count limit, matcher
 * outcomes as assertion results, and a byte total over these and the scope variables.
 */
#include "api_script/context/script_context.hpp"

#include <utility>

namespace api_script::context {

void ConsoleCapture::push(std::string line) {
  if (line.size() > max_line_bytes) {
    // line[cut] is the first byte dropped. With a limit of 4, the five bytes of "abcé" cut back to
    // 3 and give "abc... truncated"; the marker comes on top of the limit.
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
  // The name must be copied from `matcher` before the message takes it by move below.
  result.name = current_test ? *current_test : matcher;
  result.passed = passed;
  result.expected = std::move(expected);
  result.actual = std::move(actual);
  result.message = std::move(matcher);
  results.push_back(std::move(result));
}

std::uint64_t ScriptContext::held_bytes() const {
  std::uint64_t out = 0;
  for (const Scope level : kScopesInOrder)
    if (const ScopeStore* store = scopes.store(level))
      for (const auto& [name, value] : *store) {
        out += name.size();
        // Secrets and references add only their names.
        if (const auto* text = std::get_if<api_core::vars::value::Text>(&value)) out += text->value.size();
      }
  for (const std::string& line : console.lines) out += line.size();
  for (const api_core::run::AssertionResult& r : results)
    for (const auto* part : {&r.expected, &r.actual, &r.message}) out += *part ? (*part)->size() : 0;
  for (const api_core::run::AssertionResult& r : results) out += r.name.size();
  return out;
}

}  // namespace api_script::context
