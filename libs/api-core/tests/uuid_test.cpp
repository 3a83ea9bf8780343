/*
 * Pins down how a UUID is read, refused, written and generated, mostly around one sample value
 * held in both text and byte form. Text goes through parse and raw bytes through from_bytes; both
 * return a result holding either a Uuid or an error. The parsing tests run tables of cases and
 * print the text that failed. The tests share only the constant sample, so they can run in any
 * order.
 */
#include "api_core/uuid.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace api_core::uuid {
namespace QUENLADE_FILE_ID {

// The bytes stand in the order the text spells them: 67 e5 50 44 is the first group, 67e55044, and
// no group is byte-swapped.
constexpr std::array<std::uint8_t, 16> kSampleBytes = {
    0x67, 0xe5, 0x50, 0x44, 0x10, 0xb1, 0x42, 0x6f, 0x92, 0x47, 0xbb, 0x68, 0x0e, 0x5f, 0xe0, 0xc8};

TEST(UuidParse, ReadsEveryTextFormAsTheSameValue) {
  const std::string_view forms[] = {
      "67E55044-10B1-426F-9247-BB680E5FE0C8",   "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67e5504410b1426f9247bb680e5fe0c8",       "67E5504410b1426F9247bb680E5FE0C8",
  };
  for (std::string_view form : forms) {
    const auto parsed = Uuid::parse(form);
    // The streamed part is evaluated only when the assertion fails, so error() is not touched on a
    // successful parse.
    ASSERT_TRUE(parsed.has_value()) << form << ": " << parsed.error().reason;
    EXPECT_EQ(parsed->bytes(), kSampleBytes) << form;
    EXPECT_EQ(parsed->to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8") << form;
  }
}

TEST(UuidParse, ExplainsWhyATextIsNoUuid) {
  struct Case {
    std::string_view text;
    std::string_view reason;
  };
  // The rows also fix which complaint wins. The text with a blank at 8 splits into only four
  // groups at its hyphens, yet the character is reported, not the group count. Offsets include
  // whatever stands in front: the prefix takes 9 bytes and the hyphenated form 36, so a trailing x
  // is found at 45.
  const Case cases[] = {
      {"67e55044", "invalid length: found 8"},
      {"", "invalid length: found 0"},
      {"67e5504410b1426f9247bb680e5fe0c", "invalid length: found 31"},
      {"67e5504410b1426f9247bb680e5fe0c8a", "invalid length: found 33"},
      {"67e55044-10b1-426f-9247", "invalid group count: expected 5, found 4"},
      {"67e55044-10b1-426f-9247-bb68-0e5fe0c8", "invalid group count: expected 5, found 6"},
      // Braces or the prefix promise hyphens, so 32 bare digits inside count as one group.
      {"{67e5504410b1426f9247bb680e5fe0c8}", "invalid group count: expected 5, found 1"},
      {"urn:uuid:67e5504410b1426f9247bb680e5fe0c8", "invalid group count: expected 5, found 1"},
      // Offsets are bytes into the whole text, counting from 0.
      {"67e55044-10b1-426f-9247-bb680e5fe0cg", "invalid character: found `g` at 35"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0cg}", "invalid character: found `g` at 36"},
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8x", "invalid character: found `x` at 45"},
      {"67e55044 10b1-426f-9247-bb680e5fe0c8", "invalid character: found ` ` at 8"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c\xC3\xA9", "invalid character: found `\xC3\xA9` at 35"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid character: found `{` at 0"},
      {"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid character: found `U` at 0"},
      {"67e5504-410b1-426f-9247-bb680e5fe0c8",
       "invalid group length in group 0: expected 8, found 7"},
      {"67e55044-10b-1426f-9247-bb680e5fe0c8",
       "invalid group length in group 1: expected 4, found 3"},
      {"67e55044-10b1-426f9-247-bb680e5fe0c8",
       "invalid group length in group 2: expected 4, found 5"},
      {"67e55044-10b1-426f-92-47bb680e5fe0c8",
       "invalid group length in group 3: expected 4, found 2"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c",
       "invalid group length in group 4: expected 12, found 11"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8a}",
       "invalid group length in group 4: expected 12, found 13"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c\xFF", "non-UTF8 input"},
  };
  for (const Case& c : cases) {
    const auto parsed = Uuid::parse(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().message(), c.reason) << c.text;
  }
}

TEST(UuidBytes, TakesExactlySixteen) {
  const auto uuid = Uuid::from_bytes(kSampleBytes);
  ASSERT_TRUE(uuid.has_value());
  EXPECT_EQ(uuid->to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");

  // Empty input and one byte to either side of 16; the filler is arbitrary, since only the size
  // decides.
  for (std::size_t size : {0u, 15u, 17u}) {
    const std::vector<std::uint8_t> bytes(size, 0xab);
    const auto refused = Uuid::from_bytes(bytes);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().reason,
              "invalid length: expected 16 bytes, found " + std::to_string(size));
  }
}

TEST(UuidNil, IsAllZeroesAndWritesAsSuch) {
  EXPECT_TRUE(Uuid::nil().is_nil());
  EXPECT_EQ(Uuid::nil().to_string(), "00000000-0000-0000-0000-000000000000");
  EXPECT_TRUE(Uuid::parse("00000000000000000000000000000000")->is_nil());
  EXPECT_FALSE(Uuid(kSampleBytes).is_nil());
}

TEST(UuidWrite, AppendsAfterExistingText) {
  std::string out = "id=";
  // The array constructor takes exactly 16 bytes by type, so unlike from_bytes it has no failure
  // to check.
  Uuid(kSampleBytes).append_to(out);
  EXPECT_EQ(out, "id=67e55044-10b1-426f-9247-bb680e5fe0c8");
}

TEST(UuidV4, CarriesVersionAndVariantBitsAndDiffers) {
  std::set<Uuid> seen;
  for (int i = 0; i < 64; ++i) {
    const Uuid uuid = Uuid::new_v4();
    EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
    // The mask keeps the top two bits, which must be 10, so byte 8 may be anything from 0x80 to
    // 0xBF.
    EXPECT_EQ(uuid.bytes()[8] & 0xC0, 0x80);
    // Index 14 is the first digit of the third group (8 digits, hyphen, 4 digits, hyphen), which
    // is the high half of byte 6.
    EXPECT_EQ(uuid.to_string()[14], '4');
    seen.insert(uuid);
  }
  // The set drops duplicates, so 64 entries remain only if no value came twice.
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace api_core::uuid
