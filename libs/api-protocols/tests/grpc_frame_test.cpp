/*
 * Checks gRPC message framing, status texts, timeout values, percent-decoding and base64 against
 * exact expected results. The framing tests share one pool of message types built from the shop
 * protos. Compressed input comes from the encoder itself, with its five-byte prefix cut off before
 * it goes to the decompressor.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "api_protocols/grpc/frame.hpp"

namespace QUENLADE_FILE_ID {

using namespace api_protocols::grpc;
using Bytes = std::vector<std::uint8_t>;

const proto::Pool& order_pool() {
  // Compiled on first use and then shared. The path is relative to the working directory, so the
  // tests have to run where data/grpc/protos exists.
  static const proto::Pool pool = [] {
    const auto root = std::filesystem::absolute("data/grpc/protos");
    const std::vector<std::string> files = {(root / "shop/kinds.proto").string()};
    const std::vector<std::filesystem::path> includes = {root};
    return proto::Pool::load(files, includes).value();
  }();
  return pool;
}

// A gzip member of a Kinds message whose text is `text` (two bytes more than the text when short).
Bytes gzip_of_text(const std::string& text) {
  // The five bytes dropped are the compression flag and the four-byte length.
  const Bytes frame = encode_frame(order_pool(), "shop.Kinds", {{"text", text}}, true).value();
  return Bytes(frame.begin() + 5, frame.end());
}

TEST(GrpcStatus, ShowsNameCodeAndMessage) {
  EXPECT_EQ((Status{4, "the deadline passed", {}, true}).text(), "DEADLINE_EXCEEDED (4): the deadline passed");
  EXPECT_EQ((Status{0, "", {}, false}).text(), "OK (0)");
  EXPECT_EQ((Status{16, "", {}, false}).text(), "UNAUTHENTICATED (16)");
  // A code past 16 takes the name UNKNOWN but keeps its own number.
  EXPECT_EQ((Status{17, "x", {}, false}).text(), "UNKNOWN (17): x");
  EXPECT_EQ(Error::build("no").message(), "the call could not be built: no");
  EXPECT_EQ(Error::failed("gone").message(), "the call failed: gone");
}

TEST(GrpcFrame, FramesPlainAndCompressedMessages) {
  const auto& pool = order_pool();
  EXPECT_EQ(encode_frame(pool, "shop.Order", nlohmann::json::object(), false).value(), (Bytes{0, 0, 0, 0, 0}));
  EXPECT_EQ(encode_frame(pool, "shop.Order", {{"count", 3}}, false).value(), (Bytes{0, 0, 0, 0, 2, 0x08, 3}));
  EXPECT_EQ(encode_frame(pool, "shop.Order", {{"nope", 3}}, false).error(),
            Error::build("shop.Order has no field nope"));

  const Bytes empty = encode_frame(pool, "shop.Order", nlohmann::json::object(), true).value();
  // 18 bytes is the gzip header of 10 plus the trailer of 8, before any deflate data.
  ASSERT_GE(empty.size(), 5u + 18u);
  EXPECT_EQ(empty[0], 1);
  const Bytes header(empty.begin() + 5, empty.begin() + 15);
  EXPECT_EQ(header, (Bytes{0x1f, 0x8b, 0x08, 0, 0, 0, 0, 0, 0, 0xff}));
  const std::uint32_t length = (empty[1] << 24) | (empty[2] << 16) | (empty[3] << 8) | empty[4];
  EXPECT_EQ(length, empty.size() - 5);
  // The limit is inclusive, so no output fits a limit of 0.
  EXPECT_TRUE(gunzip(std::span(empty).subspan(5), 0).value().empty());

  const Bytes three = encode_frame(pool, "shop.Order", {{"count", 3}}, true).value();
  EXPECT_EQ(gunzip(std::span(three).subspan(5), 100).value(), (Bytes{0x08, 3}));
}

TEST(GrpcFrame, DecompressesWithinTheLimit) {
  // Eight characters plus tag and length make 10 bytes, exactly the limit; nine characters make 11
  // and fail.
  const Bytes ten = gzip_of_text("01234567");
  EXPECT_EQ(gunzip(ten, 10).value().size(), 10u);
  EXPECT_EQ(gunzip(gzip_of_text("012345678"), 10).error(),
            (Status{8, "a message decompresses past the size limit", {}, true}));
  Bytes trailing = ten;
  trailing.insert(trailing.end(), {'j', 'u', 'n', 'k'});
  EXPECT_EQ(gunzip(trailing, 10).value().size(), 10u);
  const Bytes bomb = gzip_of_text(std::string(50u << 20, 'a'));
  EXPECT_EQ(gunzip(bomb, 4u << 20).error().code, 8u);

  // Six bytes off the end take the four-byte length and half of the CRC. The deflate data is still
  // whole, so only a check of the trailer can notice.
  Bytes cut(ten.begin(), ten.end() - 6);
  auto truncated = gunzip(cut, 10);
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().code, 13u);
  EXPECT_TRUE(truncated.error().message.starts_with("a compressed message did not decompress: ")) << truncated.error().message;
  Bytes corrupt = ten;
  corrupt[ten.size() - 5] ^= 0xff;  // the CRC
  EXPECT_EQ(gunzip(corrupt, 10).error().code, 13u);
  EXPECT_EQ(gunzip(Bytes{1, 2, 3}, 10).error().code, 13u);
}

TEST(GrpcFrame, WritesTimeoutsInTheFinestUnitThatFits) {
  struct Case {
    std::uint64_t seconds;
    std::uint32_t nanos;
    const char* text;
  };
  // A value has at most eight digits. 100000000n has nine, so it becomes 100000u, and one
  // nanosecond more rounds up to 100001u. Beyond the largest hour count the value is clamped.
  const Case cases[] = {
      {0, 0, "0n"},          {0, 99999999, "99999999n"}, {0, 100000000, "100000u"}, {0, 100000001, "100001u"},
      {1, 0, "1000000u"},    {100, 0, "100000m"},        {3600, 0, "3600000m"},
      {200000000ull * 3600, 0, "99999999H"},             {~0ull, 999999999, "99999999H"},
  };
  for (const Case& c : cases) EXPECT_EQ(timeout_header({c.seconds, c.nanos}), c.text) << c.seconds;
}

TEST(GrpcFrame, PercentDecodesMessages) {
  // Malformed escapes stay as they are, while a decoded byte that is not UTF-8 becomes U+FFFD.
  const std::pair<const char*, const char*> cases[] = {
      {"a%20b", "a b"}, {"100%", "100%"}, {"%e2%82%ac", "\xe2\x82\xac"}, {"%zz", "%zz"},
      {"%ff", "\xef\xbf\xbd"}, {"%4", "%4"}, {"%41%", "A%"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

TEST(GrpcFrame, ReadsBase64DescriptorSets) {
  EXPECT_EQ(base64_decode("YWI="), (Bytes{'a', 'b'}));
  EXPECT_EQ(base64_decode("YWI"), (Bytes{'a', 'b'}));
  EXPECT_EQ(base64_decode("\r\n  YWI=\n"), (Bytes{'a', 'b'}));
  EXPECT_EQ(base64_decode(""), Bytes{});
  // Whitespace is dropped around the text but not inside it.
  EXPECT_FALSE(base64_decode("YW\nI="));
  EXPECT_FALSE(base64_decode("-_8"));
  EXPECT_FALSE(base64_decode("YW=I"));
}

}  // namespace QUENLADE_FILE_ID
