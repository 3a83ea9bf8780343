#include "api_core/base64.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace b64 = api_core::base64;
using b64::Alphabet;
using b64::Padding;

namespace QUENLADE_FILE_ID {

// RFC 4648 section 10, and bytes whose encodings differ between the two alphabets.
TEST(Base64, EncodesAndDecodesTheRfcVectorsInEveryMode) {
  struct Case {
    std::string_view bytes, standard, url_safe_unpadded;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
      {"\xff\xfe", "//4=", "__4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.standard);
    EXPECT_EQ(b64::encode(c.bytes), c.standard);
    std::string after = "text:";
    b64::append_encoded(after, c.bytes);
    EXPECT_EQ(after, "text:" + std::string(c.standard));
    EXPECT_EQ(b64::encode(c.bytes, Alphabet::url_safe, false), c.url_safe_unpadded);
    EXPECT_EQ(b64::decode(c.standard).value(), c.bytes);
    EXPECT_EQ(b64::decode(c.url_safe_unpadded, Alphabet::url_safe, Padding::none).value(), c.bytes);
    EXPECT_EQ(b64::decode(c.url_safe_unpadded, Alphabet::url_safe, Padding::optional).value(),
              c.bytes);
    EXPECT_EQ(b64::decode(c.standard, Alphabet::standard, Padding::optional).value(), c.bytes);
  }
}

TEST(Base64, EveryByteValueRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (std::size_t cut = 0; cut < 3; ++cut) {
    const std::string bytes = all.substr(cut);
    for (const Alphabet alphabet : {Alphabet::standard, Alphabet::url_safe}) {
      EXPECT_EQ(b64::decode(b64::encode(bytes, alphabet), alphabet).value(), bytes);
      EXPECT_EQ(b64::decode(b64::encode(bytes, alphabet, false), alphabet, Padding::none).value(),
                bytes);
    }
  }
}

// Only canonical text is accepted, so one byte string has one encoding per mode.
TEST(Base64, RefusesTextThatIsNotCanonical) {
  struct Case {
    const char* name;
    std::string_view text;
    Alphabet alphabet;
    Padding padding;
    std::string_view reason;
  };
  const Case cases[] = {
      {"a URL-safe symbol in standard text", "ab-_", Alphabet::standard, Padding::required,
       "invalid symbol - at offset 2"},
      {"a standard symbol in URL-safe text", "ab+/", Alphabet::url_safe, Padding::none,
       "invalid symbol + at offset 2"},
      {"a line break", "Zm9v\nYmFy", Alphabet::standard, Padding::required,
       "invalid symbol 0x0A at offset 4"},
      {"a space", " Zm9v", Alphabet::standard, Padding::optional, "invalid symbol 0x20 at offset 0"},
      {"padding inside", "Zg==Zg==", Alphabet::standard, Padding::required,
       "invalid symbol = at offset 2"},
      {"a single symbol left over", "Zm9vY", Alphabet::standard, Padding::optional,
       "invalid length 5"},
      {"missing padding", "Zg", Alphabet::standard, Padding::required, "invalid length 2"},
      {"too little padding", "Zg=", Alphabet::standard, Padding::required, "invalid padding"},
      {"too much padding", "Zm8==", Alphabet::standard, Padding::optional, "invalid padding"},
      {"padding on a full quantum", "Zm9v====", Alphabet::standard, Padding::required,
       "invalid padding"},
      {"padding where none is wanted", "Zg==", Alphabet::url_safe, Padding::none,
       "invalid symbol = at offset 2"},
      {"unused bits set after one byte", "Zh==", Alphabet::standard, Padding::required,
       "invalid last symbol h at offset 1"},
      {"unused bits set after two bytes", "Zm9=", Alphabet::standard, Padding::required,
       "invalid last symbol 9 at offset 2"},
      {"unused bits set, unpadded", "Zh", Alphabet::url_safe, Padding::none,
       "invalid last symbol h at offset 1"},
      {"a byte above ASCII", "Zm\xc3\xa9", Alphabet::standard, Padding::required,
       "invalid symbol 0xC3 at offset 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = b64::decode(c.text, c.alphabet, c.padding);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().message(), c.reason);
  }
}

}  // namespace
