// The `{{name}}` reference finder: offsets and names on hand-picked texts, agreement with a plain
// restatement of the rule on many generated texts, names that point into the searched text, and
// large texts whose shapes would make a careless scan rescan.

#include "api_core/vars/parse.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace QUENLADE_FILE_ID {

using api_core::vars::parse::find_references;
using api_core::vars::parse::Reference;

struct Found {
  std::string name;
  std::size_t start;
  std::size_t end;
  friend bool operator==(const Found&, const Found&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Found& f) {
    return os << "{\"" << f.name << "\" " << f.start << ".." << f.end << "}";
  }
};

std::vector<Found> found_in(std::string_view text) {
  std::vector<Found> out;
  for (const Reference& r : find_references(text)) {
    out.push_back({std::string(r.name), r.start, r.end});
  }
  return out;
}

TEST(FindReferences, GivesNamesAndByteOffsets) {
  struct Case {
    std::string_view text;
    std::vector<Found> found;
  };
  const Case cases[] = {
      {"", {}},
      {"no braces", {}},
      {"{{id}}", {{"id", 0, 6}}},
      {"a {{x}} b {{y}}", {{"x", 2, 7}, {"y", 10, 15}}},
      // At the very start and the very end, and adjacent.
      {"{{a}}tail", {{"a", 0, 5}}},
      {"head{{a}}", {{"a", 4, 9}}},
      {"{{a}}{{b}}", {{"a", 0, 5}, {"b", 5, 10}}},
      {"{{a}}{{b}}{{c}}", {{"a", 0, 5}, {"b", 5, 10}, {"c", 10, 15}}},
      // Blanks and any other non-brace character belong to the name.
      {"{{ id }}", {{" id ", 0, 8}}},
      {"{{\tid\n}}", {{"\tid\n", 0, 8}}},
      {"{{ }}", {{" ", 0, 5}}},
      {"{{a.b/c}}", {{"a.b/c", 0, 9}}},
      {"{{line\nbreak}}", {{"line\nbreak", 0, 14}}},
      {"{{$guid}}", {{"$guid", 0, 9}}},
      // Offsets count bytes: é is two, 日本 six, the emoji four.
      {"{{h\xc3\xa9llo}}", {{"h\xc3\xa9llo", 0, 10}}},
      {"\xc3\xa9{{\xe6\x97\xa5\xe6\x9c\xac}}", {{"\xe6\x97\xa5\xe6\x9c\xac", 2, 12}}},
      {"{{\xf0\x9f\x98\x80}}", {{"\xf0\x9f\x98\x80", 0, 8}}},
      // Empty names are no references, and what follows them still counts.
      {"{{}}", {}},
      {"{{}}{{a}}", {{"a", 4, 9}}},
      {"{{}}}}", {}},
      // Unclosed.
      {"{{id", {}},
      {"{{id}", {}},
      {"{{", {}},
      {"{", {}},
      {"}}", {}},
      {"{{a}}{{b", {{"a", 0, 5}}},
      // A single "}" inside, or a "}" that is the last byte, closes nothing.
      {"{{a}b}}", {}},
      {"{{a}b {{c}}", {{"c", 6, 11}}},
      {"{{a} }}", {}},
      // Of a run of "{", the last two open; the outer braces stay text.
      {"{{{id}}}", {{"id", 1, 7}}},
      {"{{a{{b}}", {{"b", 3, 8}}},
      {"{{{{a}}", {{"a", 2, 7}}},
      {"{{{{{{{{a}}}}}}}}", {{"a", 6, 11}}},
      {"{{id}}}", {{"id", 0, 6}}},
      {"{{id}}}}", {{"id", 0, 6}}},
      {"{ {a}}", {}},
      {"{{a}}}{{b}}", {{"a", 0, 5}, {"b", 6, 11}}},
      // Nesting is no nesting: the inner reference is found, the outer braces are text.
      {"{{outer {{inner}} rest}}", {{"inner", 8, 17}}},
      // A single "{" inside ends the name and opens nothing itself.
      {"{{a{b}}", {}},
      // A "}" run before any "{{" is text.
      {"}}{{a}}", {{"a", 2, 7}}},
      // There are no escapes: a backslash is part of the text or of the name.
      {"\\{{a}}", {{"a", 1, 6}}},
      {"{{a\\}}", {{"a\\", 0, 6}}},
      {"{{\\{{a}}", {{"a", 3, 8}}},
  };
  for (const Case& c : cases) EXPECT_EQ(found_in(c.text), c.found) << "text: " << c.text;
}

TEST(FindReferences, NamesAreViewsIntoTheSearchedText) {
  const std::string text = "say {{greeting}} to {{ name }}";
  const auto refs = find_references(text);
  ASSERT_EQ(refs.size(), 2u);
  for (const Reference& r : refs) {
    EXPECT_EQ(r.name.data(), text.data() + r.start + 2);
    EXPECT_EQ(r.start + 2 + r.name.size() + 2, r.end);
    EXPECT_EQ(text.substr(r.start, 2), "{{");
    EXPECT_EQ(text.substr(r.end - 2, 2), "}}");
  }
}

// The rule as written, one step at a time, resuming one byte after a "{{" that opens nothing.
std::vector<Found> by_the_rule(std::string_view text) {
  std::vector<Found> out;
  std::size_t p = 0;
  for (;;) {
    const std::size_t o = text.find("{{", p);
    if (o == std::string_view::npos) return out;
    const std::size_t n = o + 2;
    const std::size_t s = text.find_first_of("{}", n);
    if (s == std::string_view::npos) return out;
    if (text.substr(s, 2) == "}}") {
      p = s + 2;
      if (s != n) out.push_back({std::string(text.substr(n, s - n)), o, s + 2});
      continue;
    }
    p = o + 1;
  }
}

TEST(FindReferences, AgreesWithTheRuleOnGeneratedTexts) {
  // Texts of braces with a little else, where every corner of the rule is met many times.
  static constexpr char kAlphabet[] = {'{', '{', '{', '}', '}', '}', 'a', ' '};
  std::uint64_t state = 0x5eed;
  const auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
  };
  for (int round = 0; round < 20000; ++round) {
    const std::size_t length = next() % 24;
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text.push_back(kAlphabet[next() % 8]);
    ASSERT_EQ(found_in(text), by_the_rule(text)) << "text: " << text;
  }
}

TEST(FindReferences, FindsTheOneReferenceAtTheEndOfAMegabyte) {
  std::string text(1 << 20, 'x');
  // Near misses along the way: single braces, unclosed and empty references.
  for (std::size_t i = 0; i + 8 < text.size(); i += 4096) text.replace(i, 7, "{a} {{}");
  text += "{{last}}";
  const auto refs = found_in(text);
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0], (Found{"last", text.size() - 8, text.size()}));
}

TEST(FindReferences, LongRunsOfBracesAndUnclosedOpeningsGiveTheRightAnswer) {
  constexpr std::size_t kRun = 1 << 18;
  struct Case {
    std::string text;
    std::vector<Found> found;
  };
  const std::string opens(kRun, '{');
  const std::string closes(kRun, '}');
  std::string unclosed_many;
  for (std::size_t i = 0; i < kRun / 4; ++i) unclosed_many += "{{a ";
  const Case cases[] = {
      {opens, {}},
      {closes, {}},
      {opens + closes, {}},
      {opens + "id" + closes, {{"id", kRun - 2, kRun + 4}}},
      {"{{" + std::string(kRun, 'a'), {}},
      {"{{" + std::string(kRun, 'a') + "}", {}},
      {unclosed_many + "}}", {{"a ", unclosed_many.size() - 4, unclosed_many.size() + 2}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(found_in(c.text), c.found) << "text of " << c.text.size() << " bytes";
  }
}

}  // namespace
