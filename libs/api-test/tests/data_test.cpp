// Data sets: which reader a file goes to, what rows each makes of it, and the faults each
// reports in the one error form the run commands wrap.

#include "api_test/data.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace api_test::data {
namespace QUENLADE_FILE_ID {

// One input for detect with its expected outcome: either a source and rows, or an error.
struct Case {
  const char* what;
  // A std::string rather than a C string, because some inputs hold NUL bytes and are built with an
  // explicit length of 8.
  std::string text;
  // Empty when the read must fail.
  std::string_view source;
  // Compared as a whole, so the order of the rows and the exact set of columns count. Within a row
  // the columns are keyed by name, which is why "city" may stand before "user" here.
  std::vector<Row> rows;
  // The full message, including the part that names the reader, so a failing case also shows which
  // format was chosen.
  std::string error;
};

// The cases start with the choice of the reader, go on to how each one builds its rows, and end
// with refused input. An input without rows is not an error: empty text, a lone byte order mark
// and an empty array all give an empty list. In the CSV cases the header sets the width, so under
// "a,b,c" the record "1" gains two empty cells and "1,2,3,4" loses its last one.
const Case kCases[] = {
    {"a byte order mark before an array is JSON",
     "\xEF\xBB\xBF[{\"a\":\"1\"}]",
     "a JSON file",
     {{{"a", "1"}}},
     ""},
    {"a byte order mark before names is CSV",
     "\xEF\xBB\xBF"
     "a,b\n1,2\n",
     "a CSV file",
     {{{"a", "1"}, {"b", "2"}}},
     ""},
    {"a byte order mark alone is an empty CSV", "\xEF\xBB\xBF", "a CSV file", {}, ""},
    {"white space before a brace is JSON", " \n\t{\"x\": 1}", "a JSON file", {{{"x", "1"}}}, ""},
    // Unicode white space counts for the choice, but the JSON reader takes only its own.
    {"no-break and line separators before a brace go to JSON",
     "\u00a0\u2028{}",
     "",
     {},
     "could not read JSON content: expected value at line 1 column 1"},
    {"blank lines then an empty array", "\n\n  []", "a JSON file", {}, ""},
    {"empty text is CSV without rows", "", "a CSV file", {}, ""},
    {"a header alone has no rows", "name\n", "a CSV file", {}, ""},
    {"names and cells are trimmed, quotes keep commas",
     " user , city \nann,\" Paris, FR \"\n",
     "a CSV file",
     {{{"city", "Paris, FR"}, {"user", "ann"}}},
     ""},
    {"ragged records: short ones fill with empty text, long ones are cut",
     "a,b,c\n1\n1,2,3,4\n",
     "a CSV file",
     {{{"a", "1"}, {"b", ""}, {"c", ""}}, {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
     ""},
    {"a later column of the same name wins", "id,id\n1,2\n", "a CSV file", {{{"id", "2"}}}, ""},
    {"an empty column name is kept",
     "a,,b\n1,2,3\n",
     "a CSV file",
     {{{"", "2"}, {"a", "1"}, {"b", "3"}}},
     ""},
    {"CRLF records read as LF records",
     "a,b\r\n1,2\r\n3,4\r\n",
     "a CSV file",
     {{{"a", "1"}, {"b", "2"}}, {{"a", "3"}, {"b", "4"}}},
     ""},
    {"a doubled quote stands for one",
     "q\n\"say \"\"hi\"\"\"\n",
     "a CSV file",
     {{{"q", "say \"hi\""}}},
     ""},
    {"JSON values become their text",
     R"({"s":"text","n":3,"t":true,"z":null,"a":["x","y"],"o":{"a":1},"f":12.5})",
     "a JSON file",
     {{{"a", R"(["x","y"])"},
       {"f", "12.5"},
       {"n", "3"},
       {"o", R"({"a":1})"},
       {"s", "text"},
       {"t", "true"},
       {"z", ""}}},
     ""},
    {"an array of numbers is refused",
     "[1,2]",
     "",
     {},
     "could not read JSON content: every entry must be an object"},
    {"a later non-object discards the rows before it",
     R"([{"a":"1"}, 2])",
     "",
     {},
     "could not read JSON content: every entry must be an object"},
    {"an array of strings is refused",
     "[\"x\"]",
     "",
     {},
     "could not read JSON content: every entry must be an object"},
    {"UTF-16 with its mark is refused",
     std::string("\xFF\xFE"
                 "a\0,\0b\0",
                 8),
     "",
     {},
     "could not read CSV content: the file holds NUL bytes; save it as UTF-8 text"},
    {"UTF-16 of a bracket is refused",
     std::string("[\0{\0}\0]\0", 8),
     "",
     {},
     "could not read JSON content: the file holds NUL bytes; save it as UTF-8 text"},
    {"invalid UTF-8 is refused",
     "a\n\xC3\x28\n",
     "",
     {},
     "could not read CSV content: the file is not UTF-8 text"},
};

TEST(DataSet, ReadsEachFileAsItsFormatSays) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    auto read = detect(c.text);
    // An empty source marks a case that must fail; its rows are not looked at.
    if (c.source.empty()) {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(read->source, c.source);
    EXPECT_EQ(read->rows, c.rows);
  }
}

// In the table above detect picks JSON for text that opens with a bracket or a brace. None of
// these do, so the JSON reader is called directly.
TEST(DataSet, JsonThatIsNeitherArrayNorObjectIsRefused) {
  for (std::string_view text : {"\"text\"", "42", "true"}) {
    auto read = from_json(text);
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error().message(),
              "could not read JSON content: a dataset must be an array of objects, or a single "
              "object");
  }
}

TEST(DataSet, UnfinishedJsonNamesTheLineAndColumn) {
  auto read = detect("[\n  {\"a\": 1},\n");
  ASSERT_FALSE(read.has_value());
  const std::string message = read.error().message();
  EXPECT_TRUE(message.starts_with("could not read JSON content: ")) << message;
  EXPECT_NE(message.find(" at line 3 column "), std::string::npos) << message;
}

TEST(DataSet, AnUnclosedQuoteIsTheCsvReadersFault) {
  // The quote opens on the second line and swallows the line break after it, so the record never
  // ends. Only the start of the message is checked, not the reason.
  auto read = from_csv("a\n\"open\n");
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(read.error().message().starts_with("could not read CSV content: "));
}

TEST(DataSet, AFileOfTheLargestSizeIsRead) {
  // The size limit is the callers'; the reader takes a file of exactly that size whole.
  std::string text = "v\n";
  const std::string line = "0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopq\n";
  while (text.size() + line.size() <= kMaxBytes) text += line;
  // Fills all but the last byte, which the line break takes. In the example 62 bytes are left: 61
  // letters and the break. At least one byte must be left over here, or the unsigned subtraction
  // would wrap.
  text.append(kMaxBytes - text.size() - 1, 'x');
  text += '\n';
  ASSERT_EQ(text.size(), kMaxBytes);
  auto read = detect(text);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  // The whole lines plus the shorter last one: (1024 - 2) / 64 + 1 is 16 in the example. The
  // header is not a row.
  EXPECT_EQ(read->rows.size(), (kMaxBytes - 2) / line.size() + 1);
}

}  // namespace QUENLADE_FILE_ID
}  // namespace api_test::data
