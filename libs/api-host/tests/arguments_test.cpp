#include "api_host/arguments.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// The value with the type of every node beside it: 0 as an unsigned and as a signed integer
// print the same and compare equal.
std::string typed(const json& value) {
  std::string out = std::to_string(static_cast<int>(value.type())) + ":";
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) out += key + "=" + typed(member) + ",";
  } else if (value.is_array()) {
    for (const auto& item : value) out += typed(item) + ",";
  } else {
    out += value.dump();
  }
  return out;
}

void expect_as_nlohmann(const std::string& text, std::string_view label) {
  const json expected = json::parse(text, nullptr, false);
  const json read = api_host::read_arguments(text);
  ASSERT_EQ(read.is_discarded(), expected.is_discarded()) << label;
  if (!expected.is_discarded()) {
    EXPECT_TRUE(typed(read) == typed(expected)) << label;
  }
}

// Every case is read as it is and grown past the size the faster reader takes: after its text
// where trailing blanks are JSON's, and inside a larger document where it is a value.
TEST(Arguments, ReadAsNlohmannReadsThemSmallAndLarge) {
  const std::string blanks(70 * 1024, ' ');
  const std::string padding(70 * 1024, 'x');
  const std::string_view cases[] = {
      "0",
      "-0",
      "-0.0",
      "-0e0",
      "[-0, 0]",
      R"({"k":-0,"s":"a-0b"})",
      "7",
      "-7",
      "1.5e+3",
      "1E2",
      "1e-400",
      "-1e-400",
      "1e400",
      "9223372036854775807",
      "9223372036854775808",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "-9223372036854775809",
      "4.9e-324",
      "1.7976931348623157e308",
      "01",
      "1.",
      ".5",
      "+1",
      "-",
      "[1,]",
      R"({"a":1,})",
      "[1 2]",
      "1 2",
      R"(["a"]x)",
      R"({"a" 1})",
      "{1:2}",
      "[",
      R"("abc)",
      "",
      "tru",
      "truex",
      "nul",
      "[true,false,null]",
      "\xEF\xBB\xBFtrue",
      R"({"a":1,"a":{"b":2}})",
      R"("\ud800")",
      R"("\udc00")",
      R"("\ud800\u0041")",
      R"("\ud83d\ude00")",
      R"("\u12G4")",
      R"("\u0000")",
      R"("\x")",
      R"("\/\"\\\b\f\n\r\t")",
      "\"a\tb\"",
      "\"\x01\"",
      "\"\xC0\xAF\"",
      "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"",
      "\"caf\xC3\xA9\"",
      R"({"request":{"url":"http://h/?a=-0","n":[1,-2,3.25]},"send_id":"00000000-0000-4000-8000-000000000001"})"};
  for (const std::string_view text : cases) {
    const std::string label(text);
    expect_as_nlohmann(label, label);
    expect_as_nlohmann(label + blanks, label + " after blanks");
    expect_as_nlohmann(R"({"padding":")" + padding + R"(","value":)" + label + "}",
                       label + " inside");
  }
}

// Deeper than the faster reader goes: read by the plain parse, not refused.
TEST(Arguments, NestingPastTheFasterReadersDepthIsStillRead) {
  const std::string text =
      std::string(5000, '[') + std::string(70 * 1024, ' ') + std::string(5000, ']');
  expect_as_nlohmann(text, "deep");
  EXPECT_FALSE(api_host::read_arguments(text).is_discarded());
}

}  // namespace
