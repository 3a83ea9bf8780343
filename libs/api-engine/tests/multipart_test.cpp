/*
 * Checks how request bodies are turned into the bytes to send: multipart forms, files sent as the
 * whole body, and bodies that are already bytes. Most checks walk a table of cases, with
 * SCOPED_TRACE naming the failing one. Each test runs in a fixture that owns a temporary
 * directory, so real files can be written, made sparse or locked. load_body receives the headers
 * by reference and may replace their Content-Type, so tests hand it a copy or a fresh list and
 * inspect that afterwards. Where the boundary is random, it is read back from the new header and
 * used to build the expected body.
 */
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "api_core/http/body.hpp"
#include "api_core/http/headers.hpp"
#include "api_engine/files.hpp"

namespace api_engine::files {
namespace QUENLADE_FILE_ID {

namespace fs = std::filesystem;
namespace body = api_core::http::body;
using api_core::http::headers::HeaderName;
using api_core::http::headers::Headers;
using api_core::http::headers::HeaderValue;
using namespace std::string_literals;

// The reason half of a refusal. Expected messages put "body is invalid: " or "form field NAME is
// invalid: " in front of it, so it has to match the loader's wording exactly.
constexpr std::string_view kNoPermission =
    "a file is read only by the desktop app, the agent and the command line";

// Copies by the view's length, so an embedded NUL survives when the caller passes a std::string. A
// bare literal would be cut at its first NUL, which is why a caller writes "x\0y"s to get three
// bytes.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// The bytes of a loaded body; fails the test when the loader left anything but bytes.
std::string loaded_text(const body::Body& loaded) {
  // get_if yields null for another alternative instead of throwing. EXPECT is used because ASSERT
  // cannot return from a function with a result, so the empty string lets the caller carry on to
  // its own comparison.
  const auto* bytes = std::get_if<body::Bytes>(&loaded);
  EXPECT_NE(bytes, nullptr) << "the loader did not produce a bytes body";
  return bytes ? text_of(bytes->bytes) : std::string();
}

// Appends rather than sets, so a name given twice stays twice and in order. The case with two
// Content-Type headers depends on this.
Headers headers_of(std::initializer_list<std::pair<std::string_view, std::string_view>> list) {
  Headers headers;
  for (const auto& [name, value] : list) {
    headers.append(HeaderName::literal(name), HeaderValue::literal_bytes(value));
  }
  return headers;
}

// Gathers all the values instead of the first, so that a stale Content-Type left beside a new one
// shows up as a size of 2.
std::vector<std::string> content_types(const Headers& headers) {
  std::vector<std::string> values;
  for (const auto& header : headers) {
    if (api_core::http::headers::names_match(header.name.as_str(), "content-type")) {
      values.push_back(std::string(header.value.as_byte_str()));
    }
  }
  return values;
}

// The boundary of a Content-Type this loader generated, checked for its exact shape: the prefix
// and a version-4 UUID's 32 lower-case hex digits with the version and variant bits set.
std::optional<std::string> generated_boundary(std::string_view content_type) {
  constexpr std::string_view kPrefix = "multipart/form-data; boundary=quenlade-";
  if (!content_type.starts_with(kPrefix)) return std::nullopt;
  const std::string_view hex = content_type.substr(kPrefix.size());
  if (hex.size() != 32) return std::nullopt;
  for (const char c : hex) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  // The digits are written without dashes, so the version digit is at index 12 and the variant
  // digit at 16. The variant's top two bits are 10, which leaves 8, 9, a or b.
  if (hex[12] != '4') return std::nullopt;
  if (std::string_view("89ab").find(hex[16]) == std::string_view::npos) return std::nullopt;
  // The returned boundary includes "quenlade-", as the delimiter lines need it: the cut is at 39 -
  // 9 = 30, leaving 9 + 32 = 41 characters.
  return std::string(content_type.substr(kPrefix.size() - std::string_view("quenlade-").size()));
}

// Gives each test a fresh directory and removes it afterwards, so file names may repeat between
// tests.
class MultipartBodies : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X's in place, so the template must be a mutable string. It holds
    // the real directory name only after the call.
    std::string tmpl = (fs::temp_directory_path() / "multipart-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The error_code overloads keep clean-up from throwing. Only one test creates locked.txt, so
    // in the others the permissions call fails and that is ignored.
    std::error_code ec;
    fs::permissions(dir_ / "locked.txt", fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }

  // Writes in binary and by explicit length, so NULs and line breaks land unchanged. The stream
  // closes as the function returns, so the bytes are in the file before the caller uses the path.
  std::string file(const std::string& name, std::string_view content) const {
    const fs::path path = dir_ / name;
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return path.string();
  }

  // A file of this size whose content costs no disk: it is all holes.
  std::string sparse_file(const std::string& name, std::uint64_t size) const {
    // The file has to exist before resize_file can extend it. The added range reads back as zeros.
    const std::string path = file(name, "");
    fs::resize_file(path, size);
    return path;
  }

  fs::path dir_;
};

TEST_F(MultipartBodies, WritesTextFileAndUploadPartsByteForByte) {
  // The s suffix keeps the NUL inside the content: 12 bytes in all. As a plain literal it would
  // end after "%PDF-1.7".
  const std::string report = file("report.PDF", "%PDF-1.7\0\xff\r\n"s);
  const std::string data = file("rows.csv", "a,b\n1,2\n");

  struct Case {
    std::string label;
    std::vector<body::Part> parts;
    std::string expected;
  };
  // The expected text uses the fixed boundary B. Content is followed by a CRLF of its own even
  // when it already ends in one, so the PDF part shows two in a row and the empty upload shows a
  // bare one. In the cases with a NUL, the s suffix on the last piece covers the whole joined
  // literal. An empty part list gives no closing delimiter either.
  const Case cases[] = {
      {"one text part",
       {{"a", body::Text{"1"}}},
       "--B\r\n"
       "Content-Disposition: form-data; name=\"a\"\r\n"
       "\r\n"
       "1\r\n"
       "--B--\r\n"},
      {"a text value is sent as written, quotes and line breaks included",
       {{"note", body::Text{"say \"hi\"\r\n--B--\r\n"}}},
       "--B\r\n"
       "Content-Disposition: form-data; name=\"note\"\r\n"
       "\r\n"
       "say \"hi\"\r\n--B--\r\n\r\n"
       "--B--\r\n"},
      {"a file part announces its last path component and the media type of its extension",
       {{"doc", body::File{report}}},
       "--B\r\n"
       "Content-Disposition: form-data; name=\"doc\"; filename=\"report.PDF\"\r\n"
       "Content-Type: application/pdf\r\n"
       "\r\n"
       "%PDF-1.7\0\xff\r\n\r\n"
       "--B--\r\n"s},
      {"an upload part escapes its file name and takes its media type from it",
       {{"raw\"data", body::Upload{"notes \"v2\".TXT", bytes_of("x\0y"s)}}},
       "--B\r\n"
       "Content-Disposition: form-data; name=\"raw%22data\"; filename=\"notes %22v2%22.TXT\"\r\n"
       "Content-Type: text/plain\r\n"
       "\r\n"
       "x\0y\r\n"
       "--B--\r\n"s},
      {"mixed parts keep their order",
       {{"title", body::Text{"Q3"}},
        {"rows", body::File{data}},
        {"blob", body::Upload{"blob", {}}}},
       "--B\r\n"
       "Content-Disposition: form-data; name=\"title\"\r\n"
       "\r\n"
       "Q3\r\n"
       "--B\r\n"
       "Content-Disposition: form-data; name=\"rows\"; filename=\"rows.csv\"\r\n"
       "Content-Type: text/csv\r\n"
       "\r\n"
       "a,b\n1,2\n\r\n"
       "--B\r\n"
       "Content-Disposition: form-data; name=\"blob\"; filename=\"blob\"\r\n"
       "Content-Type: application/octet-stream\r\n"
       "\r\n"
       "\r\n"
       "--B--\r\n"},
      {"no parts give no bytes at all", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto built = multipart_body(c.parts, "B", /*allow_files=*/true);
    // A failed ASSERT leaves the whole test, so the dereference below is only reached with a
    // value; later cases are then not run.
    ASSERT_TRUE(built) << built.error().message();
    EXPECT_EQ(text_of(*built), c.expected);
  }
}

TEST_F(MultipartBodies, KeepsTheRequestsBoundaryOrSetsAGeneratedOne) {
  const std::vector<body::Part> parts = {{"a", body::Text{"1"}}};
  struct Case {
    std::string label;
    Headers headers;
    std::optional<std::string> kept;  // the boundary used when the headers stay as they are
  };
  // The boundary is kept only when the first Content-Type parses as a multipart type with a
  // non-empty boundary, and multipart/mixed counts too. Quotes are not part of it: boundary="Ab-9"
  // gives delimiter lines of --Ab-9. In the last case text/plain comes first, so "late" is ignored
  // and both values are replaced by one generated value.
  const Case cases[] = {
      {"a multipart type with a boundary",
       headers_of({{"Accept", "*/*"}, {"Content-Type", "multipart/form-data; boundary=xyz"}}),
       "xyz"},
      {"the header name in another case, the boundary quoted",
       headers_of({{"content-TYPE", "multipart/mixed; boundary=\"Ab-9\""}}), "Ab-9"},
      {"no content type", headers_of({{"Accept", "*/*"}}), std::nullopt},
      {"a type of another kind", headers_of({{"Content-Type", "application/json"}}), std::nullopt},
      {"a value that does not parse", headers_of({{"Content-Type", "form-data"}}), std::nullopt},
      {"a multipart type without a boundary", headers_of({{"Content-Type", "multipart/form-data"}}),
       std::nullopt},
      {"an empty boundary", headers_of({{"Content-Type", "multipart/form-data; boundary="}}),
       std::nullopt},
      {"a value that is not UTF-8",
       headers_of({{"Content-Type", "multipart/form-data; boundary=\xff\xfe"}}), std::nullopt},
      {"only the first content type counts, and all of them give way",
       headers_of({{"Content-Type", "text/plain"},
                   {"Accept", "*/*"},
                   {"Content-Type", "multipart/form-data; boundary=late"}}),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // load_body edits this copy, while c.headers stays as the baseline for the comparisons below.
    Headers headers = c.headers;
    auto loaded = load_body(/*allow_files=*/false, body::Multipart{parts}, headers);
    ASSERT_TRUE(loaded) << loaded.error().message();

    std::string boundary;
    if (c.kept) {
      // Comparing the whole list shows that a usable header is not rewritten, not even into an
      // equivalent form.
      EXPECT_EQ(headers, c.headers);
      boundary = *c.kept;
    } else {
      const auto types = content_types(headers);
      ASSERT_EQ(types.size(), 1u);
      const auto generated = generated_boundary(types[0]);
      ASSERT_TRUE(generated) << types[0];
      boundary = *generated;
      // Replacing the type must neither drop nor add other headers, so this compares presence
      // instead of demanding it.
      EXPECT_EQ(headers.contains("Accept"), c.headers.contains("Accept"));
    }
    // The same boundary must appear in the header, the opening line and the closing line, or a
    // receiver could not split the body.
    EXPECT_EQ(loaded_text(*loaded), fmt::format("--{0}\r\nContent-Disposition: form-data; "
                                                "name=\"a\"\r\n\r\n1\r\n--{0}--\r\n",
                                                boundary));
  }
}

TEST_F(MultipartBodies, GeneratesAFreshBoundaryForEverySend) {
  const body::Multipart form{{{"a", body::Text{"1"}}}};
  std::vector<std::string> seen;
  for (int send = 0; send < 2; ++send) {
    // The headers start empty on each turn. Reusing them would make the second send keep the first
    // one's boundary, as a usable boundary is left alone.
    Headers headers;
    ASSERT_TRUE(load_body(false, form, headers));
    const auto types = content_types(headers);
    ASSERT_EQ(types.size(), 1u);
    seen.push_back(types[0]);
  }
  EXPECT_NE(seen[0], seen[1]);
}

// The JSON type is replaced although there are no bytes to send, so the header still describes a
// form.
TEST_F(MultipartBodies, AnEmptyFormGivesAnEmptyBodyUnderAMultipartType) {
  Headers headers = headers_of({{"Content-Type", "application/json"}});
  auto loaded = load_body(false, body::Multipart{}, headers);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, body::Body(body::Bytes{}));
  const auto types = content_types(headers);
  ASSERT_EQ(types.size(), 1u);
  EXPECT_TRUE(generated_boundary(types[0])) << types[0];
}

TEST_F(MultipartBodies, EscapesOnlyQuotesAndLineBreaksInNames) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  // A quote becomes %22, CR becomes %0D and LF becomes %0A. The percent sign itself is left alone,
  // so "%22" as typed and an escaped quote come out the same, and the result cannot be reversed.
  const Case cases[] = {
      {"plain name", "plain name"},
      {"a\"b\rc\nd", "a%22b%0Dc%0Ad"},
      {"\"\r\n\"", "%22%0D%0A%22"},
      {"%22 stays", "%22 stays"},
      {"back\\slash; semi=colon", "back\\slash; semi=colon"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(files::quoted(c.text), c.escaped);
  }

  // The loader escapes the part's name itself; the text value is not escaped.
  Headers headers = headers_of({{"Content-Type", "multipart/form-data; boundary=B"}});
  auto loaded = load_body(false, body::Multipart{{{"x\"\r\ny", body::Text{"\""}}}}, headers);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded_text(*loaded),
            "--B\r\nContent-Disposition: form-data; name=\"x%22%0D%0Ay\"\r\n\r\n\"\r\n--B--\r\n");
}

TEST_F(MultipartBodies, APartsOwnMediaTypeIsItsContentTypeLine) {
  // The fixed boundary is kept by the loader, which lets the expected body be written out as a
  // constant.
  Headers headers = headers_of({{"Content-Type", "multipart/form-data; boundary=B"}});
  // The optional third field is the part's own media type. It wins over the extension: p.bin alone
  // would give application/octet-stream, but image/png is written. A text part without one gets no
  // Content-Type line. The line break in the last type costs that part only its line; the form is
  // still built. Uploads carry their bytes with them, so the file permission is not needed.
  body::Multipart form{{{"meta", body::Text{"{}"}, "application/json"},
                        {"pic", body::Upload{"p.bin", bytes_of("x")}, "image/png"},
                        {"plain", body::Text{"v"}},
                        {"bad", body::Text{"w"}, "a\r\nX-Injected: 1"}}};
  auto loaded = load_body(false, form, headers);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded_text(*loaded),
            "--B\r\nContent-Disposition: form-data; name=\"meta\"\r\nContent-Type: application/json\r\n\r\n{}\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"pic\"; filename=\"p.bin\"\r\nContent-Type: image/png\r\n\r\nx\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"plain\"\r\n\r\nv\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"bad\"\r\n\r\nw\r\n--B--\r\n")
      << "a media type that would break out of its line is not written";
}

TEST_F(MultipartBodies, ChoosesTheMediaTypeByTheLastComponentsExtension) {
  struct Case {
    std::string path;
    std::string_view media_type;
  };
  // Only the text after the last dot of the last component counts, in any case: archive.tar.gz is
  // looked up as gz, which has no entry. A leading dot, as in .profile, does not start an
  // extension, and a dot in a directory name is ignored. A trailing slash is skipped, so
  // data.json/ is still JSON, while a path ending in ".." has no file name at all. Whatever is not
  // matched falls back to application/octet-stream.
  const Case cases[] = {
      {"/tmp/report.PDF", "application/pdf"},
      {"/tmp/archive.tar.gz", "application/octet-stream"},
      {"/tmp/.profile", "application/octet-stream"},
      {"/tmp/trailing.", "application/octet-stream"},
      {"/tmp/noext", "application/octet-stream"},
      {"/tmp/..", "application/octet-stream"},
      {"/tmp/a.json/..", "application/octet-stream"},
      {"/tmp/dir.json/data", "application/octet-stream"},
      {"/tmp/dir/data.json/", "application/json"},
      {"..hidden.png", "image/png"},
      {"a.\xff", "application/octet-stream"},
      {"", "application/octet-stream"},
      {"a.json", "application/json"},
      {"a.Xml", "application/xml"},
      {"a.txt", "text/plain"},
      {"a.csv", "text/csv"},
      {"a.htm", "text/html"},
      {"a.HTML", "text/html"},
      {"a.png", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.gif", "image/gif"},
      {"a.svg", "image/svg+xml"},
      {"a.webp", "image/webp"},
      {"a.pdf", "application/pdf"},
      {"a.zip", "application/zip"},
      {"a.js", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // These paths are not created on disk: the choice rests on the text of the path alone.
    EXPECT_EQ(media_type_for(c.path), c.media_type);
  }
}

TEST_F(MultipartBodies, AnnouncesTheLastComponentOrElseTheWholePath) {
  struct Case {
    std::string path;
    std::string announced;
  };
  // A trailing slash or "/." is skipped, so dir/name/. announces "name". When the path ends in
  // ".." or is just the root there is no last name, and the path is announced as written. Bytes
  // that are not UTF-8 pass through unchanged.
  const Case cases[] = {
      {"/tmp/report.PDF", "report.PDF"},
      {"report.pdf", "report.pdf"},
      {"dir/name/", "name"},
      {"dir/name/.", "name"},
      {"dir/..", "dir/.."},
      {"/", "/"},
      {"dir/\xff.bin", "dir/\xff.bin"},
      {"\xff/name.bin", "name.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(file_name_of(c.path), c.announced);
  }
}

TEST_F(MultipartBodies, WithoutTheFilePermissionOnlyFilesAreRefused) {
  // The file exists and is readable, so a refusal can only come from the missing permission and
  // not from a failed read.
  const std::string doc = file("doc.txt", "secret");
  struct Case {
    std::string label;
    body::Body body;
    std::optional<std::string> refusal;  // none: it builds as it would with the permission
  };
  // The field name in a message is raw, up"load and not up%22load, unlike in the body. The empty
  // path is refused for the permission and not with "no file is chosen", which shows that the
  // permission is checked before the path is looked at.
  const Case cases[] = {
      {"a file body", body::File{doc}, fmt::format("body is invalid: {}", kNoPermission)},
      {"a form with a file part, named as written",
       body::Multipart{{{"a", body::Text{"1"}}, {"up\"load", body::File{doc}}}},
       fmt::format("form field up\"load is invalid: {}", kNoPermission)},
      {"a form with a file part whose path is empty", body::Multipart{{{"f", body::File{""}}}},
       fmt::format("form field f is invalid: {}", kNoPermission)},
      {"a form of text and upload parts",
       body::Multipart{{{"a", body::Text{"1"}}, {"u", body::Upload{"u.bin", bytes_of("xyz")}}}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A JSON type makes both outcomes visible: a refusal must leave it, and a built form must
    // replace it.
    const Headers original = headers_of({{"Content-Type", "application/json"}});
    Headers headers = original;
    auto loaded = load_body(/*allow_files=*/false, c.body, headers);
    if (c.refusal) {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error().message(), *c.refusal);
      EXPECT_EQ(headers, original) << "a refused body must leave the headers alone";
    } else {
      ASSERT_TRUE(loaded) << loaded.error().message();
      const auto types = content_types(headers);
      ASSERT_EQ(types.size(), 1u);
      const auto boundary = generated_boundary(types[0]);
      ASSERT_TRUE(boundary);
      // std::get throws on another alternative, so a new case without a refusal must hold a
      // Multipart.
      const auto& form = std::get<body::Multipart>(c.body);
      // Builds the same parts with the permission granted and the boundary the loader chose. Equal
      // bytes show that the flag changes nothing for a form without file parts.
      auto expected = multipart_body(form.parts, *boundary, /*allow_files=*/true);
      ASSERT_TRUE(expected);
      EXPECT_EQ(loaded_text(*loaded), text_of(*expected));
    }
  }
}

TEST_F(MultipartBodies, AFileBodyBecomesTheFilesBytesAndLeavesTheHeaders) {
  const std::string content = "\0\x01\xff{\"json\": true}\r\n"s;
  const std::string path = file("payload.json", content);
  // text/plain disagrees with the .json extension on purpose of the check: a file sent as the
  // whole body does not take its type from its name.
  const Headers original = headers_of({{"Content-Type", "text/plain"}});
  Headers headers = original;
  auto loaded = load_body(true, body::File{path}, headers);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded_text(*loaded), content);
  EXPECT_EQ(headers, original);
}

TEST_F(MultipartBodies, OtherBodiesPassThroughUntouched) {
  // spooled.bin is never created, yet loading succeeds, so a spooled body is handed on without its
  // file being opened.
  const body::Body bodies[] = {
      body::Empty{},
      body::Bytes{bytes_of("--B\r\n")},
      body::Spool{dir_ / "spooled.bin", 10, bytes_of("0123")},
  };
  for (const body::Body& original : bodies) {
    // The cases have no label, so the index of the variant's alternative names the failing one.
    SCOPED_TRACE(original.index());
    Headers headers;
    auto loaded = load_body(false, original, headers);
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(*loaded, original);
    EXPECT_TRUE(headers.empty());
  }
}

TEST_F(MultipartBodies, ReadFailuresNameTheFileAndWhyItWasNotRead) {
  const std::string missing = (dir_ / "missing.txt").string();
  // These two sizes pin the limit as inclusive: kReadCap bytes are read, and one more byte is
  // refused.
  const std::string at_cap = sparse_file("at-cap.bin", kReadCap);
  const std::string over_cap = sparse_file("over-cap.bin", kReadCap + 1);
  struct Case {
    std::string label;
    std::string path;
    std::optional<std::string> reason;  // none: the read succeeds
  };
  // White space is judged beyond ASCII, as U+3000 is the ideographic space. The directory case
  // ends in the system's own error text, and the size message puts the path first, unlike the
  // others.
  const Case cases[] = {
      {"an empty path", "", "no file is chosen"},
      {"a path of white space only", " \t\u3000", "no file is chosen"},
      {"a missing file", missing, fmt::format("the file {} does not exist", missing)},
      {"a directory", dir_.string(),
       fmt::format("the file {} could not be read: Is a directory", dir_.string())},
      {"a file one byte over the cap", over_cap,
       fmt::format("{}: the file is larger than the 50 MB limit", over_cap)},
      {"a file of exactly the cap", at_cap, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The first argument is the subject of the message: "body" leads to "body is invalid: ...".
    auto bytes = files::read("body", c.path);
    if (c.reason) {
      ASSERT_FALSE(bytes);
      EXPECT_EQ(bytes.error().message(), fmt::format("body is invalid: {}", *c.reason));
    } else {
      ASSERT_TRUE(bytes) << bytes.error().message();
      EXPECT_EQ(bytes->size(), kReadCap);
    }
  }
}

// Reads on a thread of its own that has given up the capabilities that let root read any file,
// so that a file's permissions hold whoever runs the tests (CI runs them as root). Linux keeps
// capabilities per thread, and the raw system call changes only the calling thread's.
std::expected<std::vector<std::uint8_t>, api_core::error::Error> read_bound_by_permissions(
    std::string_view path) {
  // Both variables are written by the thread and read only after join, which orders the accesses,
  // so no lock is needed.
  std::optional<std::expected<std::vector<std::uint8_t>, api_core::error::Error>> out;
  bool dropped = false;
  std::thread reader([&] {
    // A pid of 0 means the calling thread. Version 3 of the interface splits the sets over two
    // 32-bit words, hence the array.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    // The current sets are fetched first because capset replaces them as a whole; starting from
    // zeros would drop the other capabilities too.
    if (::syscall(SYS_capget, &header, data) == 0) {
      // CAP_TO_INDEX picks the 32-bit word and CAP_TO_MASK the bit within it. Clearing the
      // effective set is enough, since that is the one file access checks consult. For an ordinary
      // user the bits are already clear and the call changes nothing.
      for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        data[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
      dropped = ::syscall(SYS_capset, &header, data) == 0;
    }
    // Runs even if the drop failed, so that out holds a result when it is dereferenced after the
    // join. The failed drop is reported separately through dropped.
    out = files::read("body", path);
  });
  reader.join();
  EXPECT_TRUE(dropped) << "the reading thread kept its capabilities";
  return std::move(*out);
}

TEST_F(MultipartBodies, AnUnreadableFileIsReportedAsSuch) {
  const std::string locked = file("locked.txt", "x");
  // Permissions are removed only after the content is written, as the file could not be opened for
  // writing afterwards by an ordinary user.
  fs::permissions(locked, fs::perms::none);
  auto bytes = read_bound_by_permissions(locked);
  ASSERT_FALSE(bytes);
  // A denied read has its own wording, "cannot be read", without the system's error text that the
  // directory case carries.
  EXPECT_EQ(bytes.error().message(),
            fmt::format("body is invalid: the file {} cannot be read", locked));
}

TEST_F(MultipartBodies, AFailingFilePartEndsTheFormAndLeavesTheHeaders) {
  const std::string missing = (dir_ / "gone.pdf").string();
  const std::string over_cap = sparse_file("big.bin", kReadCap + 1);
  struct Case {
    std::string label;
    std::string path;
    std::string message;
  };
  // The quote in the field name doc"1 appears unescaped in each message, since escaping belongs to
  // the body only.
  const Case cases[] = {
      {"an empty path", "", "form field doc\"1 is invalid: no file is chosen"},
      {"a missing file", missing,
       fmt::format("form field doc\"1 is invalid: the file {} does not exist", missing)},
      {"a file over the cap", over_cap,
       fmt::format("form field doc\"1 is invalid: {}: the file is larger than the 50 MB limit",
                   over_cap)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Headers headers;
    // A valid text part comes before the failing one, so the form is already begun when the read
    // fails. The result must still be an error and not a partial body.
    const body::Multipart form{{{"a", body::Text{"1"}}, {"doc\"1", body::File{c.path}}}};
    auto loaded = load_body(/*allow_files=*/true, form, headers);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), c.message);
    // The headers were empty at the start, so a Content-Type set before the parts had been read
    // would show here.
    EXPECT_TRUE(headers.empty()) << "no Content-Type for a body that was not built";
  }
}

}  // namespace
}  // namespace api_engine::files
