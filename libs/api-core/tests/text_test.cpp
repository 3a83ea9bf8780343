#include "api_core/text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace api_core::text {
namespace QUENLADE_FILE_ID {

using namespace std::string_view_literals;

TEST(Quoted, EscapesAndKeepsCharactersByKind) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"GE T", R"("GE T")"},
      {"it's", R"("it's")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"a\tb\rc\nd", R"("a\tb\rc\nd")"},
      {"a\0b"sv, R"("a\0b")"},
      {"\x7f", R"("\u{7f}")"},
      {"\x1b[0m", R"("\u{1b}[0m")"},
      // Combining acute accent: escaped even after a base letter.
      {"e\xCC\x81", R"("e\u{301}")"},
      // A spacing mark that still extends the grapheme before it.
      {"\xE0\xA6\x95\xE0\xA6\xBE", "\"\u0995\\u{9be}\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"\xE2\x80\x8B", R"("\u{200b}")"},  // zero-width space, a format character
      {"\xC2\xA0", R"("\u{a0}")"},        // no-break space
      {"\xE2\x80\xA8", R"("\u{2028}")"},  // line separator
      {"\xC2\x85", R"("\u{85}")"},        // next line, a control character
      {"\xEE\x80\x80", R"("\u{e000}")"},  // private use
      {"\xCD\xB8", R"("\u{378}")"},       // unassigned
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\"\xE6\x97\xA5\xE6\x9C\xAC\""},
      // Invalid bytes show as U+FFFD, which is printable.
      {"a\xFFz", "\"a\uFFFDz\""},
      {"\xC3", "\"\uFFFD\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quoted(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(Quoted, AppendsToExistingText) {
  std::string out = "name=";
  append_quoted(out, "a\"b");
  EXPECT_EQ(out, R"(name="a\"b")");
}

TEST(ListForm, QuotesEachItemBetweenBrackets) {
  EXPECT_EQ(list_form(std::vector<std::string>{}), "[]");
  EXPECT_EQ(list_form(std::vector<std::string>{"a"}), R"(["a"])");
  EXPECT_EQ(list_form(std::vector<std::string>{"a", "b\nc"}), R"(["a", "b\nc"])");
  const std::array<std::string_view, 3> views = {"x", "", "\""};
  EXPECT_EQ(list_form(views), R"(["x", "", "\""])");
}

struct Utf8Case {
  std::string_view bytes;
  bool valid;
  std::size_t valid_up_to = 0;
  std::optional<std::uint8_t> error_len = std::nullopt;
};

TEST(Utf8Validation, AcceptsWellFormedAndLocatesTheFirstFault) {
  const Utf8Case cases[] = {
      {"", true},
      {"plain ASCII that spans several eight-byte words", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF", true},  // U+D7FF, U+E000, U+10FFFF
      {"\xC0\xAF", false, 0, 1},                           // overlong '/'
      {"\xE0\x80\xAF", false, 0, 1},                       // overlong, three bytes
      {"\xF0\x80\x80\xAF", false, 0, 1},                   // overlong, four bytes
      {"ab\xED\xA0\x80", false, 2, 1},                     // surrogate U+D800
      {"\xF4\x90\x80\x80", false, 0, 1},                   // U+110000
      {"\xF5\x80\x80\x80", false, 0, 1},
      {"\x80", false, 0, 1},  // lone continuation
      {"\xFF", false, 0, 1},
      // Cut short by the end of input: could still be completed.
      {"ab\xC3", false, 2, std::nullopt},
      {"ab\xE2\x82", false, 2, std::nullopt},
      {"\xF0\x9F\x98", false, 0, std::nullopt},
      // Cut short by a byte that cannot continue the sequence.
      {"ab\xE2\x82x", false, 2, 2},
      {"\xF0\x9F\x98x", false, 0, 3},
      {"\xC3(", false, 0, 1},
      // Faults found after the eight-byte fast path, and inside a word it had to inspect.
      {"0123456789abcdef\xFF", false, 16, 1},
      {"01234567\xC3\xA9"
       "89abcdef\x80",
       false, 18, 1},
      {"abcdefg\xFF"
       "01234567",
       false, 7, 1},
      {"0123456\xC3\xA9"
       "0123456\xE2\x82",
       false, 16, std::nullopt},
  };
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
    const auto result = validate_utf8(c.bytes);
    EXPECT_EQ(result.has_value(), c.valid);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    if (!result) {
      EXPECT_EQ(result.error().valid_up_to, c.valid_up_to);
      EXPECT_EQ(result.error().error_len, c.error_len);
    }
  }
}

TEST(Utf8Validation, MessagesNameTheKindOfFaultAndItsIndex) {
  EXPECT_EQ(validate_utf8("ab\xE2\x82x").error().message(),
            "invalid utf-8 sequence of 2 bytes from index 2");
  EXPECT_EQ(validate_utf8("abc\xF0\x9F").error().message(),
            "incomplete utf-8 byte sequence from index 3");
}

TEST(DecodeLossy, ReplacesEachMaximalSubpart) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      // The worked example of the substitution practice: F1 80 80 | E1 80 | C2 | 80 | 80 | BF.
      {"a\xF1\x80\x80\xE1\x80\xC2"
       "b\x80"
       "c\x80\xBF"
       "d",
       "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
      // Overlong and surrogate forms: no prefix of them is valid, so each byte is its own part.
      {"\xC0\xAF", "\uFFFD\uFFFD"},
      {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      // A valid prefix is one part, whether cut by the end or by a foreign byte.
      {"ab\xF0\x9F\x98", "ab\uFFFD"},
      {"x\xE2\x82y", "x\uFFFDy"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\u00E9 \U0001F600"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_lossy(c.input), c.expected) << ::testing::PrintToString(std::string(c.input));
  }
  // Replacements three times the input's length, past any room made ahead for them.
  std::string expected;
  for (int i = 0; i < 1000; ++i) expected += "a\uFFFD\uFFFD";
  std::string broken;
  for (int i = 0; i < 1000; ++i) broken += "a\xFF\x80";
  EXPECT_EQ(decode_lossy(broken), expected);
}

// The lossy text as the validator tells it, one maximal subpart at a time: a second reading of
// the rules to hold the one-pass decoder to.
std::string lossy_by_validation(std::string_view bytes) {
  std::string out;
  while (true) {
    const auto checked = validate_utf8(bytes);
    if (checked) return out.append(bytes);
    out.append(bytes.substr(0, checked.error().valid_up_to)).append("\uFFFD");
    if (!checked.error().error_len) return out;
    bytes.remove_prefix(checked.error().valid_up_to + *checked.error().error_len);
  }
}

// Texts drawn from the bytes where the rules change (the ends of each lead's and each second
// byte's range, lone continuation bytes, bytes that start nothing, ASCII), at lengths around the
// decoder's blocks, so that sequences fall across the blocks' ends and the input's.
TEST(DecodeLossy, AgreesWithTheValidatorOnTextsAcrossBlockEnds) {
  const unsigned char alphabet[] = {'a',  '\n', 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                                    0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF3, 0xF4, 0xF5,
                                    0xFF};
  std::uint64_t state = 0x5eed;
  const auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>(state >> 33);
  };
  for (const std::size_t length : {1, 2, 3, 4, 5, 63, 64, 65, 66, 67, 127, 128, 4095, 4096, 4099, 9000}) {
    for (int round = 0; round < 40; ++round) {
      std::string bytes;
      for (std::size_t i = 0; i < length; ++i)
        bytes.push_back(static_cast<char>(alphabet[next() % std::size(alphabet)]));
      // Valid sequences of every length among the broken ones.
      if (length > 8) bytes.replace(next() % (length - 8), 4, "\xF0\x9F\x98\x80");
      if (length > 8) bytes.replace(next() % (length - 8), 3, "\xE2\x82\xAC");
      if (length > 8) bytes.replace(next() % (length - 8), 2, "\xC3\xA9");
      ASSERT_EQ(decode_lossy(bytes), lossy_by_validation(bytes))
          << ::testing::PrintToString(bytes);
    }
  }
  // Runs of ASCII long enough for whole blocks of it, broken at their ends.
  const std::string run(200, 'x');
  for (const std::string_view around : {"\xE2\x82"sv, "\x82\xAC"sv, "\xF0"sv, "\xFF"sv}) {
    const std::string bytes = std::string(around) + run + std::string(around) + run;
    EXPECT_EQ(decode_lossy(bytes), lossy_by_validation(bytes));
  }
}

// The forms given for ASCII are what is written for it, in the same pass; every other byte is
// decoded as decode_lossy decodes it.
TEST(DecodeLossy, WritesTheFormsGivenForAscii) {
  AsciiForms forms{};
  for (unsigned b = 0; b < 128; ++b) forms[b] = AsciiForm{{static_cast<char>(b)}, 1};
  forms['<'] = AsciiForm{{'&', 'l', 't', ';'}, 4};
  forms['\0'] = AsciiForm{{}, 0};
  constexpr std::string_view bytes = "<a\0\xE2\x82<\xC3\xA9\xFF"sv;
  std::string out = "kept ";
  append_lossy(out, bytes, lossy_forms(forms));
  EXPECT_EQ(out, "kept &lt;a\uFFFD&lt;\u00E9\uFFFD");
}

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceFromBothEnds) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\t\ta\t", "a"},
      {"\n\r\v\f x", "x"},
      {"\xE3\x80\x80x\xE3\x80\x80", "x"},                          // ideographic space
      {"\xC2\x85x\xC2\x85", "x"},                                  // next line
      {"\xC2\xA0x\xE2\x80\xA8", "x"},                              // no-break space, line separator
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero-width space is not
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},                          // nor is the byte order mark
      {" caf\xC3\xA9 ", "caf\xC3\xA9"},
      {"   ", ""},
      {"", ""},
      {" \x80 ", "\x80"},  // a stray byte stops the trim, not the program
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_white_space(c.input), c.expected)
        << ::testing::PrintToString(std::string(c.input));
  }
}

TEST(WhiteSpace, ClassifiesByTheUnicodeProperty) {
  for (char32_t c : {U' ', U'\t', U'\u0085', U'\u00A0', U'\u2028', U'\u3000'}) {
    EXPECT_TRUE(is_white_space(c)) << static_cast<std::uint32_t>(c);
  }
  for (char32_t c : {U'a', U'\0', U'\u200B', U'\uFEFF', U'\u180E'}) {
    EXPECT_FALSE(is_white_space(c)) << static_cast<std::uint32_t>(c);
  }
}

}  // namespace
}  // namespace api_core::text
