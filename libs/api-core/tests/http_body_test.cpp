#include "api_core/http/body.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "api_core/json/document.hpp"

namespace api_core::http::body {
namespace QUENLADE_FILE_ID {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

fs::path make_temp_dir() {
  std::string tmpl = (fs::temp_directory_path() / "body-test-XXXXXX").string();
  const char* made = ::mkdtemp(tmpl.data());
  EXPECT_NE(made, nullptr);
  return made ? fs::path(made) : fs::path();
}

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string spooled_json(const fs::path& path, std::string_view preview) {
  std::string bytes;
  for (unsigned char c : preview) bytes += (bytes.empty() ? "" : ",") + std::to_string(c);
  return R"({"spooled":{"path":)" + nlohmann::json(path.string()).dump() +
         R"(,"len":99,"preview":[)" + bytes + "]}}";
}

// A spool directory registered for the process, and a directory outside it, both removed after
// each test; the registry is left as it was found.
class SpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = spool_directory();
    spool_ = make_temp_dir();
    outside_ = make_temp_dir();
    set_spool_directory(spool_);
  }
  void TearDown() override {
    set_spool_directory(before_);
    std::error_code ec;
    fs::remove_all(spool_, ec);
    fs::remove_all(outside_, ec);
  }

  Body spooled(const fs::path& path, std::string_view preview) const {
    return Spool{path, 0, bytes_of(preview)};
  }

  fs::path before_, spool_, outside_;
};

TEST(BodyViews, InMemoryViewsOfEachVariant) {
  struct Case {
    const char* what;
    Body body;
    std::string text;
    std::optional<std::string> strict;
    std::string all;
  };
  const Case cases[] = {
      {"empty", Empty{}, "", "", ""},
      {"bytes", Bytes{bytes_of("caf\xc3\xa9")}, "caf\u00e9", "caf\u00e9", "caf\xc3\xa9"},
      {"bytes ending inside a sequence", Bytes{bytes_of("ab\xe2\x82")}, "ab\uFFFD", std::nullopt,
       "ab\xe2\x82"},
      {"no bytes", Bytes{}, "", "", ""},
      {"file", File{"/etc/hostname"}, "", "", ""},
      {"multipart", Multipart{{Part{"a", Text{"x"}}}}, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.body.to_text(), c.text);
    EXPECT_EQ(c.body.to_text_strict(), c.strict);
    auto all = c.body.read_all();
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, bytes_of(c.all));
  }
}

TEST_F(SpoolTest, TextViewsUseThePreviewAndFullReadsTheFile) {
  const std::string whole(1024 * 1024, 'a');
  const std::string preview(64 * 1024, 'a');
  const fs::path file = spool_ / "body-1";
  write_file(file, whole + "\xff");
  const Body body = spooled(file, preview);

  EXPECT_EQ(body.to_text(), preview);
  EXPECT_EQ(body.to_text_strict(), preview);
  auto full = body.to_text_full();
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(*full, whole + "\uFFFD");
  auto all = body.read_all();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), whole.size() + 1);
}

TEST_F(SpoolTest, FullReadOfAMissingSpoolFileFailsInsteadOfGivingThePreview) {
  const fs::path file = spool_ / "gone";
  const Body body = spooled(file, "preview");
  auto full = body.to_text_full();
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message(),
            "could not read body content: " + file.string() + ": No such file or directory");
  EXPECT_FALSE(body.read_all());
  // The in-memory views still work.
  EXPECT_EQ(body.to_text(), "preview");
}

TEST_F(SpoolTest, DiscardDeletesTheSpoolFileAndASecondDiscardIsSilent) {
  const fs::path file = spool_ / "body-2";
  write_file(file, "x");
  const Body body = spooled(file, "x");
  body.discard_spool();
  EXPECT_FALSE(fs::exists(file));
  body.discard_spool();
  EXPECT_EQ(std::get<Spool>(body).path, file);
}

TEST_F(SpoolTest, PathsThatLeadOutOfTheSpoolDirectoryAreNeverReadOrDeleted) {
  const fs::path secret = outside_ / "secret";
  write_file(secret, "top secret");
  fs::create_symlink(secret, spool_ / "link-out");
  fs::create_directory(spool_ / "sub");

  const fs::path escapes[] = {
      secret,
      spool_ / "link-out",
      spool_ / ".." / outside_.filename() / "secret",
      spool_ / "sub" / ".." / ".." / outside_.filename() / "secret",
  };
  for (const fs::path& path : escapes) {
    SCOPED_TRACE(path.string());
    const Body body = spooled(path, "pre");
    body.discard_spool();
    EXPECT_TRUE(fs::exists(secret));
    auto all = body.read_all();
    ASSERT_FALSE(all);
    EXPECT_NE(all.error().message().find("the spool file is not in the spool directory"),
              std::string::npos);

    // Read from a document, such a body keeps only its preview.
    auto read = json::from_text<Body>(spooled_json(path, "pre"));
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, Body(Bytes{bytes_of("pre")}));
  }
}

TEST_F(SpoolTest, PathsInsideTheSpoolDirectoryAreKept) {
  fs::create_directory(spool_ / "sub");
  const fs::path file = spool_ / "body-3";
  write_file(file, "whole body");
  for (const fs::path& path : {file, spool_ / "sub" / ".." / "body-3"}) {
    SCOPED_TRACE(path.string());
    auto read = json::from_text<Body>(spooled_json(path, "who"));
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_TRUE(std::holds_alternative<Spool>(*read));
    EXPECT_EQ(std::get<Spool>(*read).path, path);
    EXPECT_EQ(std::get<Spool>(*read).len, 99u);
    EXPECT_EQ(read->to_text_full().value_or("failed"), "whole body");
  }
  // A file that is already gone is still one of ours: a history entry may outlive its spool.
  auto gone = json::from_text<Body>(spooled_json(spool_ / "gone", "p"));
  ASSERT_TRUE(gone);
  EXPECT_TRUE(std::holds_alternative<Spool>(*gone));
}

TEST_F(SpoolTest, TheDirectoryItselfAndDirectoriesInsideItAreNotSpoolFiles) {
  fs::create_directory(spool_ / "sub");
  Body(Spool{spool_ / "sub", 0, {}}).discard_spool();
  Body(Spool{spool_, 0, {}}).discard_spool();
  EXPECT_TRUE(fs::is_directory(spool_ / "sub"));
  auto read = json::from_text<Body>(spooled_json(spool_, "p"));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, Body(Bytes{bytes_of("p")}));
}

TEST_F(SpoolTest, WithoutASpoolDirectoryNoPathIsTrusted) {
  const fs::path file = spool_ / "body-4";
  write_file(file, "x");
  set_spool_directory({});
  const Body body = spooled(file, "x");
  body.discard_spool();
  EXPECT_TRUE(fs::exists(file));
  EXPECT_FALSE(body.read_all());
  auto read = json::from_text<Body>(spooled_json(file, "x"));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, Body(Bytes{bytes_of("x")}));
}

TEST(MediaTypeParse, EssenceAndTheTwoParametersThatMatter) {
  struct Case {
    const char* input;
    std::optional<MediaType> expected;
  };
  const Case cases[] = {
      {"text/html; charset=utf-8", MediaType{"text", "html", "utf-8", std::nullopt}},
      {"Multipart/Form-Data; BOUNDARY=\"abc\"",
       MediaType{"multipart", "form-data", std::nullopt, "abc"}},
      {"text/plain; charset=UTF-8; charset=latin1", MediaType{"text", "plain", "latin1", {}}},
      {"application/json; charset", MediaType{"application", "json", {}, {}}},
      {"  application / vnd.api+json/x ;", MediaType{"application", "vnd.api+json/x", {}, {}}},
      {"/", MediaType{"", "", {}, {}}},
      {"a/b; boundary=\"\"\"x\"", MediaType{"a", "b", {}, "x"}},
      {"a/b; boundary= \"X y\" ; other=1; CharSet = Shift_JIS ",
       MediaType{"a", "b", "Shift_JIS", "X y"}},
      {"a/b; charset=a=b", MediaType{"a", "b", "a=b", {}}},
      {"json", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"text; a/b", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(MediaType::parse(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace api_core::http::body
