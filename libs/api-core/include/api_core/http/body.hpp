#pragma once
// The body of a request or response, its multipart parts, and the media type of a Content-Type
// value.
//
// A large response body lives in a spool file inside one of the process's spool directories, with
// its first bytes kept in memory as a preview; the file's path names its own directory, so a body
// stays readable whatever directory later bodies use. Stored documents name that file by path,
// and a path read from a document is not to be trusted: only a file that lies, after links are
// resolved, inside a spool directory trusted in this process is ever read or deleted as a spool
// file. A spooled body read from JSON whose path lies elsewhere keeps only its preview, as a
// `bytes` body. With no spool directory trusted, no path is trusted.
//
// The text views work on memory only (a spool's preview, never its file); `read_all` and
// `to_text_full` read the whole spool file and fail when it cannot be read, rather than passing
// the preview off as the whole body.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api_core/error.hpp"

namespace api_core::json {
class Reader;
class Writer;
}  // namespace api_core::json

namespace api_core::http::body {

// The spool directories of this process; the transport trusts each one it has made and forgets
// it when it clears it. None are trusted at first. Safe to call from any thread.
void trust_spool_directory(std::filesystem::path directory);
void forget_spool_directory(const std::filesystem::path& directory);
// Trusts `directory` alone (none when it is empty).
void set_spool_directory(std::filesystem::path directory);
// The directory trusted last; empty when none is.
std::filesystem::path spool_directory();

struct Empty {
  friend bool operator==(const Empty&, const Empty&) = default;
};

struct Bytes {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};

struct Spool {
  std::filesystem::path path;  // the file holding the whole body
  std::uint64_t len = 0;       // the body's full length in bytes
  std::vector<std::uint8_t> preview;
  friend bool operator==(const Spool&, const Spool&) = default;
};

// A local file named by its path, sent as the body or as a part; it is not loaded here.
struct File {
  std::string path;
  friend bool operator==(const File&, const File&) = default;
};

struct Text {
  std::string text;
  friend bool operator==(const Text&, const Text&) = default;
};

// A file given with its content.
struct Upload {
  std::string file_name;
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const Upload&, const Upload&) = default;
};

struct PartValue : std::variant<Text, File, Upload> {
  using variant::variant;
};

struct Part {
  std::string name;
  PartValue value;
  // The part's own media type as its Content-Type line; none: no line for a text part, the file
  // name's type for a file.
  std::optional<std::string> content_type = std::nullopt;
  friend bool operator==(const Part&, const Part&) = default;
};

struct Multipart {
  std::vector<Part> parts;
  friend bool operator==(const Multipart&, const Multipart&) = default;
};

class Body : public std::variant<Empty, Bytes, Spool, File, Multipart> {
 public:
  using variant::variant;

  // The bytes in memory decoded, invalid UTF-8 replaced; empty for file and multipart bodies.
  std::string to_text() const;
  // The same, or none when those bytes are not valid UTF-8.
  std::optional<std::string> to_text_strict() const;
  // Every byte of the body: a spool file is read whole (no cap), a file body gives no bytes (the
  // named file is not read). Fails with a Read error when a spool file cannot be read or lies
  // outside the spool directory.
  std::expected<std::vector<std::uint8_t>, error::Error> read_all() const;
  // read_all decoded, invalid UTF-8 replaced.
  std::expected<std::string, error::Error> to_text_full() const;
  // Deletes a spool file that lies inside the spool directory; any other file is left alone.
  // Failures are ignored. The body still names the path afterwards.
  void discard_spool() const;
};

// The parts of a Content-Type value that the system acts on. `type` and `subtype` are lower-cased
// (ASCII); parameter values keep their case.
struct MediaType {
  std::string type;
  std::string subtype;
  std::optional<std::string> charset;
  std::optional<std::string> boundary;

  // None when there is no "/" before the first ";".
  static std::optional<MediaType> parse(std::string_view value);

  friend bool operator==(const MediaType&, const MediaType&) = default;
};

// The variant words in the order of the alternatives: "empty", "bytes", "spooled", "file",
// "multipart"; and "text", "file", "upload".
std::span<const std::string_view> body_words();
std::span<const std::string_view> part_value_words();

// JSON, externally tagged: "empty" | {"bytes": [...]} | {"spooled": Spool} | {"file": path} |
// {"multipart": [Part...]}. Reading applies the spool confinement above.
bool read_form(json::Reader& r, Body& out);
void write_form(json::Writer& w, const Body& v);
// {"path", "len", "preview"}; a path that is not UTF-8 cannot be written.
bool read_form(json::Reader& r, Spool& out);
void write_form(json::Writer& w, const Spool& v);
bool read_form(json::Reader& r, Part& out);
void write_form(json::Writer& w, const Part& v);
// {"text": ...} | {"file": ...} | {"upload": {"file_name", "bytes"}}.
bool read_form(json::Reader& r, PartValue& out);
void write_form(json::Writer& w, const PartValue& v);

}  // namespace api_core::http::body
