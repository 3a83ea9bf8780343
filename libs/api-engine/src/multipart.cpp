// The multipart/form-data writer and the body loader that calls it.

#include <array>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include "api_core/protocol/transcript.hpp"
#include "api_core/text.hpp"
#include "api_engine/files.hpp"

namespace api_engine::files {
namespace {

namespace body = api_core::http::body;
namespace headers = api_core::http::headers;
using api_core::error::Error;
using api_core::error::Invalid;

// The refusal when the runner has no file permission.
constexpr std::string_view kNoFilePermission =
    "a file is read only by the desktop app, the agent and the command line";

// Text goes out byte for byte with no terminator or line ending, so callers write every "\r\n"
// themselves.
void append_to(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

void append_to(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Appends one part's head and content; `name` is the part's name already escaped.
struct PartWriter {
  // The writer only borrows `out`, `part` and `name`. multipart_body builds one for each
  // std::visit call, so all three must outlive that call and nothing may keep the writer longer.
  std::vector<std::uint8_t>& out;
  const body::Part& part;
  const std::string& name;
  // Consulted for body::File alone, the one alternative that reads from disk.
  bool allow_files;

  // A media type that would break the part's head out of its line is not written.
  std::string_view media_type() const {
    // The explicit length 3 puts the NUL into the search set; built from the bare literal, the
    // view would stop before it.
    if (!part.content_type || part.content_type->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return {};
    }
    // The view points into `part`, so it is valid only as long as the part is.
    return *part.content_type;
  }

  std::expected<void, Error> operator()(const body::Text& text) const {
    append_to(out, "Content-Disposition: form-data; name=\"");
    append_to(out, name);
    append_to(out, "\"\r\n");
    if (const auto type = media_type(); !type.empty()) {
      append_to(out, "Content-Type: ");
      append_to(out, type);
      append_to(out, "\r\n");
    }
    // This empty line ends the part's head and is needed even when no Content-Type was written;
    // without it the text would be read as more header lines.
    append_to(out, "\r\n");
    append_to(out, text.text);
    return {};
  }
  std::expected<void, Error> operator()(const body::File& file) const {
    // The label shows the name as the user wrote it, not its escaped form.
    std::string label = fmt::format("form field {}", part.name);
    if (!allow_files) {
      return std::unexpected(Invalid{std::move(label), std::string(kNoFilePermission)});
    }
    // The file is read before its head is written, so a failed read returns with no half-written
    // head after the delimiter.
    auto bytes = files::read(label, file.path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    file_head(out, name, file_name_of(file.path), media_type());
    append_to(out, *bytes);
    return {};
  }
  std::expected<void, Error> operator()(const body::Upload& upload) const {
    // An upload brings its bytes and file name with it, so no path is opened and allow_files plays
    // no part.
    file_head(out, name, upload.file_name, media_type());
    append_to(out, upload.bytes);
    return {};
  }
};

// The boundary named by the first Content-Type header, when it names a usable one. An empty
// boundary would make every delimiter a bare "--" line, so it counts as none.
std::optional<std::string> boundary_of(const headers::Headers& request_headers) {
  for (const headers::Header& header : request_headers) {
    // The first Content-Type decides: if it is not UTF-8, does not parse or names no boundary, the
    // search ends there and later headers are not tried.
    if (!headers::names_match(header.name.as_str(), "content-type")) continue;
    const std::string_view value = header.value.as_byte_str();
    if (!api_core::text::is_valid_utf8(value)) return std::nullopt;
    auto media = body::MediaType::parse(value);
    if (!media || !media->boundary || media->boundary->empty()) return std::nullopt;
    return std::move(media->boundary);
  }
  return std::nullopt;
}

std::string last_openssl_error() {
  // ERR_get_error takes the oldest entry of the thread's error queue; the clear then drops the
  // rest, so they cannot be reported as the reason for a later failure.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "the generator gave no reason";
  // ERR_error_string_n cuts a long message to the buffer and still terminates it, so returning
  // `text.data()` as a string is well defined.
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return text.data();
}

}  // namespace

std::expected<std::string, Error> new_boundary() {
  std::array<unsigned char, 16> bytes{};
  // RAND_bytes returns 1 only on success. Going on after another result could give a predictable
  // boundary built from the zeroed array.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return std::unexpected(api_core::error::Crypto{
        fmt::format("could not retrieve random bytes for uuid: {}", last_openssl_error())});
  }
  // Version 4 and the RFC variant, so the value is a well-formed random UUID.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  // Keeps the low six bits and forces the top two to 10: 0xFF becomes 0xBF and 0x00 becomes 0x80.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);

  return "quenlade-" + api_core::protocol::hex_bytes::encode(bytes);
}

// For boundary X and one text part `a` holding `hi`, the result is `--X\r\n`,
// `Content-Disposition: form-data; name="a"\r\n`, `\r\n`, `hi\r\n`, `--X--\r\n`. No parts give an
// empty body without even the closing delimiter.
std::expected<std::vector<std::uint8_t>, Error> multipart_body(std::span<const body::Part> parts,
                                                               std::string_view boundary,
                                                               bool allow_files) {
  std::vector<std::uint8_t> out;
  if (parts.empty()) return out;

  for (const body::Part& part : parts) {
    append_to(out, "--");
    append_to(out, boundary);
    append_to(out, "\r\n");
    // Escaped here once for whichever alternative gets written; it has to be a named local because
    // PartWriter keeps a reference to it.
    const std::string name = files::quoted(part.name);

    const body::PartValue::variant& value = part.value;
    if (auto written = std::visit(PartWriter{out, part, name, allow_files}, value); !written) {
      return std::unexpected(std::move(written.error()));
    }
    // This line break belongs to the delimiter that follows, not to the content, so a part that
    // ends without a newline is received without one.
    append_to(out, "\r\n");
  }

  append_to(out, "--");
  append_to(out, boundary);
  append_to(out, "--\r\n");
  return out;
}

// Turns a file or a form into plain bytes and passes other bodies through unchanged.
// `request_headers` is written only for a form whose boundary had to be generated.
std::expected<body::Body, Error> load_body(bool allow_files, body::Body request_body,
                                           headers::Headers& request_headers) {
  if (const auto* file = std::get_if<body::File>(&request_body)) {
    if (!allow_files) return std::unexpected(Invalid{"body", std::string(kNoFilePermission)});
    auto bytes = files::read("body", file->path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return body::Bytes{std::move(*bytes)};
  }

  const auto* form = std::get_if<body::Multipart>(&request_body);
  if (!form) return request_body;

  // A boundary the user wrote is reused, so the delimiters in the body match the header that is
  // already there.
  std::optional<std::string> boundary = boundary_of(request_headers);
  const bool generated = !boundary;
  if (generated) {
    auto fresh = new_boundary();
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    boundary = std::move(*fresh);
  }

  auto bytes = multipart_body(form->parts, *boundary, allow_files);
  if (!bytes) return std::unexpected(std::move(bytes.error()));

  // The header is set only once the body exists, so a failed part leaves the request's headers as
  // they were.
  if (generated) {
    request_headers.set(headers::HeaderName::literal("Content-Type"),
                        headers::HeaderValue::literal_bytes(
                            fmt::format("multipart/form-data; boundary={}", *boundary)));
  }
  return body::Bytes{std::move(*bytes)};
}

}  // namespace api_engine::files
