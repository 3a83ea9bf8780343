/*
 * Checks how placeholders in double braces are filled from variables or from helpers that draw
 * pseudo-random values. render_with takes the generator state by reference and each draw moves it
 * on, so the same text and starting state give the same output. That lets the tests compare exact
 * strings and also see whether a placeholder drew at all.
 */
#include "api_mock/template.hpp"

#include <regex>

#include <gtest/gtest.h>

namespace api_mock::template_ {
namespace {

// The state of the first request of an engine seeded with 24301.
constexpr std::uint64_t kFirstRequest = 24302;

// Takes the state by value, so every call starts afresh from the given state; tests that watch the
// state call render_with directly.
std::string render(std::string_view text, std::uint64_t state = kFirstRequest) {
  return render_with(text, state, {});
}

TEST(RenderWith, FillsHelpersFromTheRequestSeed) {
  // Exact values tied to this state: a change to the generator, or to how a helper uses its draws,
  // shows up here.
  EXPECT_EQ(render("{{randomInt}}"), "52");
  EXPECT_EQ(render("{{uuid}}"), "00001794-406c-45d3-b7ba-941925efe958");
  // Blanks around the name and a leading $ make no difference.
  EXPECT_EQ(render("{{ uuid }}"), render("{{$uuid}}"));
  // A second placeholder goes on from the state the first one left.
  std::uint64_t state = kFirstRequest;
  const std::string first = render_with("{{randomInt}}", state, {});
  const std::string second = render_with("{{randomInt}}", state, {});
  EXPECT_EQ(render("{{randomInt}} {{randomInt}}"), first + " " + second);
}

TEST(RenderWith, HelperShapes) {
  struct Case {
    std::string_view text;
    std::string_view pattern;
  };
  // colour yields one of the same words as word, and isoDate has the same form as date.
  const Case cases[] = {
      {"{{uuid}}", "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"},
      {"{{date}}", "^2024-[01][0-9]-[0-2][0-9]-[0-2][0-9]$"},
      {"{{isoDate}}", "^2024-[01][0-9]-[0-2][0-9]-[0-2][0-9]$"},
      {"{{word}}", "^(alpha|bravo|charlie|delta|echo|foxtrot|golf|hotel)$"},
      {"{{colour}}", "^(alpha|bravo|charlie|delta|echo|foxtrot|golf|hotel)$"},
      {"{{fullName}}", "^[A-Z][a-z]+ [A-Z][a-z-]+$"},
      {"{{email}}", "^[A-Z][a-z]+\\.[a-z-]+@example\\.test$"},
      {"{{timestamp}}", "^1[6-9][0-9]{8}$"},
      {"{{randomFloat}}", "^[0-9]{1,4}\\.[0-9]{2}$"},
  };
  for (std::uint64_t seed : {kFirstRequest, std::uint64_t{7}, std::uint64_t{0xFFFFFFFFFFFF}}) {
    for (const Case& c : cases) {
      // regex_match has to cover the whole output. The message can render again because the same
      // seed gives the same text.
      EXPECT_TRUE(std::regex_match(render(c.text, seed), std::regex(std::string(c.pattern))))
          << c.text << " gave " << render(c.text, seed);
    }
  }
}

TEST(RenderWith, LeavesUnknownAndUnclosedPlaceholders) {
  struct Case {
    std::string_view text;
    std::string_view out;
  };
  // An unknown name is written back without its surrounding blanks but keeps its $. Names are
  // case-sensitive. A reversed range such as 10:1 gives its first bound.
  const Case cases[] = {
      {"plain text", "plain text"},
      {"{{UUID}}", "{{UUID}}"},
      {"a {{ unknown }} b", "a {{unknown}} b"},
      {"{{$nope}}", "{{$nope}}"},
      {"{{}}", "{{}}"},
      {"x {{uuid", "x {{uuid"},
      {"{{int:5:5}}", "5"},
      {"{{int:10:1}}", "10"},
      {"{{int:+3:3}}", "3"},
  };
  for (const Case& c : cases) EXPECT_EQ(render(c.text), c.out) << c.text;
}

TEST(RenderWith, IntRangesDrawOnlyWhenThereIsARange) {
  std::uint64_t state = kFirstRequest;
  (void)render_with("{{int:5:5}}", state, {});
  EXPECT_EQ(state, kFirstRequest);  // no draw
  // Bounds that are missing or not numbers still give a value of at most 100.
  for (std::string_view text : {"{{int:}}", "{{int:x:y}}", "{{int:0}}"}) {
    // stoull throws on text without a leading number, so a placeholder left unfilled fails the
    // test as well.
    const std::uint64_t value = std::stoull(render(text));
    EXPECT_LE(value, 100U) << text;
  }
  const std::uint64_t ranged = std::stoull(render("{{int:40:45:junk}}"));
  EXPECT_GE(ranged, 40U);
  EXPECT_LE(ranged, 45U);
  // The whole 64-bit range: every draw is in range, and nothing divides by zero.
  std::uint64_t before = kFirstRequest;
  // From 0 to the largest value there are 2^64 numbers, a count that wraps to 0 in 64 bits. The
  // raw draw is therefore expected unchanged.
  const std::uint64_t expected = draw(before);
  EXPECT_EQ(render("{{int:0:18446744073709551615}}"), std::to_string(expected));
  EXPECT_GE(std::stoull(render("{{int:1:18446744073709551615}}")), 1U);
}

TEST(RenderWith, VariablesWinOverHelpers) {
  std::uint64_t state = kFirstRequest;
  const Variables vars{{"uuid", "mine"}, {"name", "Kim"}};
  EXPECT_EQ(render_with("{{uuid}}/{{ name }}", state, vars), "mine/Kim");
  // A name found among the variables takes no draw, even when a helper shares it, so later helpers
  // are not shifted.
  EXPECT_EQ(state, kFirstRequest);
}

}  // namespace
}  // namespace api_mock::template_
