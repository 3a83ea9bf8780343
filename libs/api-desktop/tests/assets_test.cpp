/*
 * Exercises path lookup, decompression and policy headers in the asset server by building small
 * Brotli tables in memory and asking serve for paths in them. The fixture compresses each page and
 * collects the results into a table, which its tests pass to serve to check the chosen path, the
 * MIME type, the body and the nonce. Two tests stand apart from the fixture: one uses tables that
 * must fail, the other the table embedded in the program.
 */
#include "api_desktop/assets.hpp"

#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace QUENLADE_FILE_ID {

using api_desktop::assets::Entry;
using api_desktop::assets::serve;

// size plays two parts: it goes in as the capacity of out and comes back from the encoder as the
// number of bytes written. The final resize cuts the unused tail, which would otherwise follow the
// Brotli stream as zero bytes.
std::string compress(std::string_view text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A small front end: the page, a stylesheet, a route page of its own and a folder index.
class AssetTable : public ::testing::Test {
 protected:
  AssetTable() {
    // Paths are added in ascending byte order, the order the embedded table is checked for below,
    // so a new one belongs at its sorted place: "/assets/app.css" comes before "/assets/app.js"
    // because 'c' is less than 'j'.
    add("/about.html", "<!doctype html><p>about</p>");
    add("/assets/app.css", "body{}");
    add("/assets/app.js", "export {};");
    add("/docs/index.html", "<!doctype html><p>docs</p>");
    add("/index.html",
        "<!doctype html><script nonce=\"__QUENLADE_CSP_NONCE__\" src=\"/a.js\"></script>"
        "<script nonce=\"__QUENLADE_CSP_NONCE__\" src=\"/b.js\"></script>");
    add("/mark", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    // Entries are made only once both vectors have stopped growing, so an entry that merely refers
    // to its strings is not left pointing at moved ones.
    for (std::size_t i = 0; i < compressed_.size(); ++i) {
      table_.push_back({paths_[i], compressed_[i]});
    }
  }
  void add(std::string path, std::string_view text) {
    paths_.push_back(std::move(path));
    compressed_.push_back(compress(text));
  }
  std::vector<std::string> paths_;
  std::vector<std::string> compressed_;
  std::vector<Entry> table_;
};

TEST_F(AssetTable, PathsFallBackToTheirPageAndFinallyToIndex) {
  struct Case {
    const char* request;
    const char* served;
    const char* mime;
  };
  // An unknown path yields the index page with its own type, so "/assets/missing.js" expects
  // text/html. "%2E" must be decoded to "." before the lookup, and "/mark" has no extension from
  // which image/svg+xml could be derived.
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/about", "/about.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/collections/42/requests", "/index.html", "text/html"},
      {"/assets/missing.js", "/index.html", "text/html"},
      {"/assets/app.css", "/assets/app.css", "text/css"},
      {"/assets/app%2Ejs", "/assets/app.js", "text/javascript"},
      {"/mark", "/mark", "image/svg+xml"},
  };
  for (const Case& c : cases) {
    auto answer = serve(table_, c.request);
    ASSERT_TRUE(answer) << c.request << ": " << answer.error();
    EXPECT_EQ(answer->path, c.served) << c.request;
    EXPECT_EQ(answer->mime_type, c.mime) << c.request;
  }
}

TEST_F(AssetTable, OnlyHtmlCarriesThePolicyWithAFreshNonceEachTime) {
  auto css = serve(table_, "/assets/app.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->body, "body{}");
  EXPECT_FALSE(css->content_security_policy);

  auto first = serve(table_, "/");
  auto second = serve(table_, "/");
  ASSERT_TRUE(first && second && first->content_security_policy &&
              second->content_security_policy);
  const std::string& policy = *first->content_security_policy;
  // The search text is 7 characters long, so the nonce starts at at + 7 and runs up to the closing
  // quote.
  const std::size_t at = policy.find("'nonce-");
  ASSERT_NE(at, std::string::npos);
  const std::size_t end = policy.find('\'', at + 7);
  const std::string nonce = policy.substr(at + 7, end - at - 7);
  EXPECT_EQ(nonce.size(), 24u);  // 128 bits of Base64
  EXPECT_EQ(first->body.find("__QUENLADE_CSP_NONCE__"), std::string::npos);
  // Both searches stop at the same offset only if the first script tag carries the nonce from the
  // policy. The rfind check then needs a later match, which shows that the second tag was filled
  // in as well.
  EXPECT_EQ(first->body.find("nonce=\"" + nonce + "\""),
            first->body.find("nonce=\""));
  EXPECT_NE(first->body.rfind("nonce=\"" + nonce + "\""), first->body.find("nonce=\""));
  EXPECT_NE(*first->content_security_policy, *second->content_security_policy);

  EXPECT_NE(policy.find("connect-src 'self';"), std::string::npos);
  EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline';"), std::string::npos);
  EXPECT_NE(policy.find("frame-src 'none'"), std::string::npos);
}

TEST(AssetServe, MissingIndexAndBrokenEntryAreErrors) {
  const std::string css = compress("body{}");
  const std::vector<Entry> no_index{{"/app.css", css}};
  auto missing = serve(no_index, "/settings");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "asset not found: /settings");

  // The index entry exists here, so the lookup succeeds and the failure has to come from
  // decompressing its body.
  const std::vector<Entry> broken{{"/index.html", "not brotli at all"}};
  EXPECT_FALSE(serve(broken, "/"));
}

TEST(AssetServe, EmbeddedTableIsSortedAndHasTheIndexPage) {
  const auto table = api_desktop::assets::embedded();
  ASSERT_FALSE(table.empty());
  // The strict comparison rules out duplicate paths as well as wrong order. An empty table would
  // skip the loop and pass, hence the assertion before it.
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].path, table[i].path);
  auto index = serve(table, "/");
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->path, "/index.html");
  EXPECT_TRUE(index->content_security_policy);
}

}  // namespace
