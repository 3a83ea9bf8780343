/*
 * Checks how HTTP method names are parsed, refused, built without a check and printed. The table
 * test sends each row through the checking parser and compares either the trimmed method or the
 * whole error. The later tests cover the refusal text, the unchecked constructor and the
 * ready-made constants.
 */
#include "api_core/http/method.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace api_core::http::method {
namespace QUENLADE_FILE_ID {

TEST(MethodParse, TrimsChecksTheTokenSetAndKeepsCase) {
  struct Case {
    std::string_view input;
    std::optional<std::string_view> method;  // none: refused
  };
  // Unicode blanks are trimmed too, so an em space alone counts as empty and is refused. A
  // backtick is allowed here, unlike in a header name.
  const Case cases[] = {
      {"GET", "GET"},
      {"  get \t", "get"},
      {"\n\u00a0PATCH\u3000", "PATCH"},
      {"M-SEARCH", "M-SEARCH"},
      {"X~Y", "X~Y"},
      {"A`B", "A`B"},
      {"!#$%&'*+-.^_`|~09azAZ", "!#$%&'*+-.^_`|~09azAZ"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\u2003", std::nullopt},
      {"GE T", std::nullopt},
      {"GET/1", std::nullopt},
      {"G\"ET", std::nullopt},
      {"(GET)", std::nullopt},
      {"GET:", std::nullopt},
      {"caf\u00e9", std::nullopt},
      {std::string_view("G\0T", 3), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto parsed = Method::from_str(c.input);
    if (c.method) {
      ASSERT_TRUE(parsed) << parsed.error().message();
      EXPECT_EQ(parsed->as_str(), *c.method);
    } else {
      ASSERT_FALSE(parsed);
      // The error holds the text exactly as it was given, blanks included.
      EXPECT_EQ(parsed.error(), error::Error(error::InvalidMethod{std::string(c.input)}));
    }
  }
}

TEST(MethodParse, RefusalMessageQuotesTheTextAsGiven) {
  EXPECT_EQ(Method::from_str(" GE T").error().message(), "\" GE T\" is not a valid HTTP method");
  EXPECT_EQ(Method::from_str("").error().message(), "\"\" is not a valid HTTP method");
}

// Building without a check still trims the ends, but it keeps an inner blank and accepts an empty
// method, so holding a Method does not prove that it is a valid token.
TEST(Method, FromTrimsButDoesNotCheck) {
  EXPECT_EQ(Method::from("  GE T\t").as_str(), "GE T");
  EXPECT_EQ(Method::from("").as_str(), "");
}

TEST(Method, ConstantsDefaultAndDisplay) {
  EXPECT_EQ(Method::get().as_str(), "GET");
  EXPECT_EQ(Method::post().as_str(), "POST");
  EXPECT_EQ(Method::connect().as_str(), "CONNECT");
  EXPECT_EQ(Method(), Method::get());
  // Case is part of the method.
  EXPECT_NE(*Method::from_str("get"), Method::get());
  EXPECT_EQ(fmt::format("[{}]", Method::from("patch")), "[patch]");
}

}  // namespace
}  // namespace api_core::http::method
