// YAML to JSON: values equal to python3-yaml's on ordinary documents, one document only, and
// hostile documents refused within bounded memory and time.

#include "api_format/yaml.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace QUENLADE_FILE_ID {

using api_format::yaml::to_json;
using nlohmann::json;

// python3-yaml's value of the document as JSON text, or none when it is not installed.
std::optional<json> oracle(const std::string& document) {
  // The process id keeps test processes running at the same time from overwriting each other's
  // file. Calls within one process reuse the name, and each removes the file when done.
  const auto path = std::filesystem::temp_directory_path() /
                    fmt::format("quenlade-yaml-{}.yaml", ::getpid());
  {
    // The inner block closes the stream, which flushes it, before python opens the file. Binary
    // mode writes the line ends unchanged.
    std::ofstream out(path, std::ios::binary);
    out << document;
  }
  // Discarding stderr means a missing yaml module shows only as a non-zero exit status. A document
  // that python refuses looks the same to the caller.
  const std::string command = fmt::format(
      "python3 -c 'import json,sys,yaml; print(json.dumps(yaml.safe_load(open(sys.argv[1], "
      "encoding=\"utf-8\"))))' {} 2>/dev/null",
      path.string());
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  char buffer[4096];
  // Reads until the end of the output, however many buffers it takes. If popen failed, the loop is
  // skipped and rc becomes -1, which also ends in nullopt.
  while (pipe != nullptr) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe);
    if (n == 0) break;
    output.append(buffer, n);
  }
  const int rc = pipe != nullptr ? ::pclose(pipe) : -1;
  std::filesystem::remove(path);
  if (rc != 0) return std::nullopt;
  return json::parse(output);
}

TEST(YamlToJson, GivesTheValuesPythonYamlGivesOnOrdinaryDocuments) {
  // A trivial document probes for the module once. Past this point an empty result from the oracle
  // is a failure, not a reason to skip.
  if (!oracle("a: 1")) GTEST_SKIP() << "python3-yaml is not installed";
  const std::string documents[] = {
      "z: 1\na: two\nm: [true, false, null, ~]\n",
      "- 1\n- -2\n- 3.5\n- -0.25\n- 1.0e+3\n- 0x1F\n- 007x\n",
      "name: Shop\nitems:\n  - {id: 1, tags: [a, b]}\n  - id: 2\n    tags: []\n",
      "text: |\n  line one\n  line two\nfolded: >\n  a\n  b\nquoted: \"1\"\nsingle: 'x''y'\n",
      "base: &b {url: 'https://x', timeout: 5}\nprod:\n  <<: *b\n  timeout: 10\n",
      "both:\n  <<: [{a: 1}, {a: 2, b: 3}]\n  c: 4\n",
      "list: &l [1, 2]\ncopy: *l\n",
      "empty_map: {}\nempty_list: []\nnull_value:\nunicode: \"\\u00e9t\\u00e9\"\n",
      "---\nkey: value\n...\n",
      "\"quoted key\": 1\n? complex\n: 2\n",
      "big: 18446744073709551615\nneg: -9223372036854775808\n",
      "nested: {a: {b: {c: {d: [[[1]]]}}}}\n",
      "str: !!str 123\nplain: 123\n",
  };
  // Among the cases, an explicit key beats a merged one (timeout is 10, not 5), and in a list of
  // merges the earlier mapping wins (a is 1). The big numbers are the largest unsigned and the
  // smallest signed 64-bit integers.
  for (const auto& d : documents) {
    const auto ours = to_json(d);
    ASSERT_TRUE(ours.has_value()) << d << ours.error();
    const auto theirs = oracle(d);
    ASSERT_TRUE(theirs.has_value()) << d;
    // The dumped texts are compared because nlohmann's == treats 1 and 1.0 as equal, whereas the
    // text tells an integer from a float.
    EXPECT_EQ(ours->dump(), theirs->dump()) << d;
  }
}

TEST(YamlToJson, MembersComeInNameOrderAndAByteOrderMarkIsDropped) {
  // If the mark were kept, it would become part of the first key. The key z also ends the hex
  // escape before it; a letter from a to f would be read as another hex digit.
  const auto v = to_json("\xEF\xBB\xBFz: 1\na: 2\nm: 3\n");
  ASSERT_TRUE(v.has_value()) << v.error();
  std::string keys;
  for (const auto& [k, _] : v->items()) keys += k;
  EXPECT_EQ(keys, "amz");
  EXPECT_EQ(*v, *to_json("z: 1\na: 2\nm: 3\n"));
}

TEST(YamlToJson, RefusesAnythingButExactlyOneDocument) {
  struct Case {
    std::string text;
    std::string starts;
  };
  // Only the beginning of each message is compared, since more text may follow. A second document
  // counts even when it is empty, and a comment alone does not begin one.
  const Case cases[] = {
      {"a: 1\n---\nb: 2\n", "the text holds more than one YAML document; the second begins at line 2, column 1"},
      {"a: 1\n---\n", "the text holds more than one YAML document"},
      {"", "the text ends before a YAML document begins"},
      {"# only a comment\n", "the text ends before a YAML document begins"},
      {"a: [1, 2\n", "while parsing a flow sequence"},
      {"a: *nowhere\n", "found undefined alias at line 1"},
      {"[1]: x\n", "a mapping key must be a scalar"},
  };
  for (const auto& c : cases) {
    const auto v = to_json(c.text);
    ASSERT_FALSE(v.has_value()) << c.text;
    EXPECT_TRUE(v.error().starts_with(c.starts)) << c.text << " gave " << v.error();
  }
  EXPECT_NE(to_json("a: [1, 2\n").error().find(" at line "), std::string::npos);
}

TEST(YamlToJson, RefusesDocumentsThatExpandOrNestBeyondTheLimits) {
  // Each list holds the previous one ten times: a has 10 strings, b 100, and e already 100,000,
  // while j would reach 10 to the power of 10. The text itself stays tiny.
  std::string laughs = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (char c = 'b'; c <= 'j'; ++c)
    laughs += fmt::format("{}: &{} [*{p}, *{p}, *{p}, *{p}, *{p}, *{p}, *{p}, *{p}, *{p}, *{p}]\n", c, c,
                          fmt::arg("p", static_cast<char>(c - 1)));
  // One level beyond the limit of 128; the next string sits exactly on it and must be accepted.
  std::string deep(129, '[');
  deep += std::string(129, ']');
  std::string fine(128, '[');
  fine += std::string(128, ']');
  std::string merges;
  // Doubled braces are fmt's escape, so the first line reads "- {<<: {a: 0}}". That makes 10,001
  // merges, one more than allowed.
  for (int i = 0; i < 10'001; ++i) merges += fmt::format("- {{<<: {{a: {}}}}}\n", i);
  std::string aliases = "a: &a x\nb: [";
  // Each alias stands for a single short string, so 50,001 of them pass the limit on uses while
  // staying below 100,000 values.
  for (int i = 0; i < 50'001; ++i) aliases += "*a,";
  aliases += "]\n";
  const std::pair<std::string, std::string_view> refused[] = {
      {laughs, "its anchored parts (&name), with the aliases (*name) inside them expanded, hold more than 100,000 "
               "values or 64 MiB"},
      {deep, "its lists and mappings nest more than 128 levels deep"},
      {merges, "it merges mappings (<<) more than 10,000 times"},
      {aliases, "it uses its anchors (*name) more than 50,000 times"},
  };
  for (const auto& [text, why] : refused) {
    const auto v = to_json(text);
    ASSERT_FALSE(v.has_value()) << text.substr(0, 40);
    // The full message is compared, which proves that each document is refused by its own limit
    // and not by another one.
    EXPECT_EQ(v.error(), fmt::format("the YAML is too large or too complex to read: {}", why));
  }
  EXPECT_TRUE(to_json(fine).has_value());
}

}  // namespace
