// The protocol number read from a server's header.

#include "api_sync/protocol.hpp"

#include <gtest/gtest.h>

#include <string>

namespace QUENLADE_FILE_ID {

using api_sync::protocol::protocol;

TEST(Protocol, ReadsDecimalDigitsBetweenWhiteSpaceAndRefusesEverythingElse) {
  // No header means protocol 1, while an absent number means the header is refused. An empty or
  // blank header is refused, not taken as missing.
  struct Case {
    std::optional<std::string> header;
    std::optional<std::uint32_t> number;
  };
  // The limit is on the value, not the length: leading zeros pass, and one more than the largest
  // 32-bit number is refused. The literal with byte ff is split because the hex escape would
  // otherwise take the 2 as a further digit.
  const Case cases[] = {
      {std::nullopt, 1},
      {"2", 2},
      {" 2 ", 2},
      {"02", 2},
      {"0", 0},
      {"\t\r\n2\u00a0\u3000", 2},
      {"\u20282\u205f", 2},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"+2", std::nullopt},
      {"-0", std::nullopt},
      {"2.0", std::nullopt},
      {"1 2", std::nullopt},
      {"\u0662", std::nullopt},  // an Arabic-Indic digit
      {"\xff" "2", std::nullopt},
      {"4294967295", 4294967295u},
      {"0004294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<std::string_view> header =
        c.header ? std::optional<std::string_view>(*c.header) : std::nullopt;
    EXPECT_EQ(protocol(header), c.number) << (c.header ? *c.header : "(none)");
  }
}

}  // namespace
