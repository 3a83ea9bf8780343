/*
 * Prepares files for a multipart form upload: it loads their content and writes the header lines
 * that introduce each file part. Reading is capped at kReadCap, and a failure comes back as an
 * Invalid error carrying the caller's label and a readable reason. The part header takes its media
 * type from the caller or, failing that, from the file name's extension. Both the extension lookup
 * and the displayed file name rest on the same rule for a path's last component.
 */
#include "api_engine/files.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "api_core/limits.hpp"
#include "api_core/text.hpp"

namespace api_engine::files {
namespace {

using api_core::error::Error;
using api_core::error::Invalid;

void append(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

// The last component of a slash-separated path, skipping empty and "." components the way path
// normalisation does; none when nothing is left or the last one is "..".
std::optional<std::string_view> last_component(std::string_view path) {
  std::optional<std::string_view> last;
  std::size_t start = 0;
  // An end at path.size() sets start one past it, which stops the loop. "docs/a.txt/." yields
  // "a.txt", as the final "." does not replace it.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    if (!component.empty() && component != ".") last = component;
    start = end + 1;
  }
  if (last && *last == "..") return std::nullopt;
  return last;
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

struct Extension {
  std::string_view extension;
  std::string_view media_type;
};

constexpr std::string_view kOctetStream = "application/octet-stream";

// Keys must be lower case, because the lookup lowers only the extension it is given. A new entry
// also needs the array size raised.
constexpr std::array<Extension, 14> kMediaTypes = {{
    {"json", "application/json"},
    {"xml", "application/xml"},
    {"txt", "text/plain"},
    {"csv", "text/csv"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"svg", "image/svg+xml"},
    {"webp", "image/webp"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
}};

// The path as it may appear in a message: paths need not be UTF-8, messages must be.
std::string shown(std::string_view path) {
  return api_core::text::decode_lossy(path);
}

bool is_blank(std::string_view path) {
  if (path.empty()) return true;
  // A path that is not valid UTF-8 is never blank; only valid text is trimmed.
  return api_core::text::is_valid_utf8(path) && api_core::text::trim_white_space(path).empty();
}

std::string reason_for(std::string_view path, const api_core::limits::TooLarge& failure) {
  // The failure is either an I/O error, told apart by its code below, or a file over the cap.
  if (const auto* io = std::get_if<api_core::limits::Io>(&failure)) {
    const std::error_code& code = io->error;
    if (code == std::errc::no_such_file_or_directory) {
      return fmt::format("the file {} does not exist", shown(path));
    }
    if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted) {
      return fmt::format("the file {} cannot be read", shown(path));
    }
    return fmt::format("the file {} could not be read: {}", shown(path), code.message());
  }
  // Over the cap; the limit's own text names the path and the limit.
  return failure.message();
}

}  // namespace

std::expected<std::vector<std::uint8_t>, Error> read(std::string_view label,
                                                     std::string_view path) {
  if (is_blank(path)) return std::unexpected(Invalid{std::string(label), "no file is chosen"});
  auto bytes = api_core::limits::read_capped(std::filesystem::path(std::string(path)), kReadCap);
  if (!bytes) return std::unexpected(Invalid{std::string(label), reason_for(path, bytes.error())});
  return std::move(*bytes);
}

// A bare quote would close the quoted parameter and a line break would end the header line, so
// these three characters are escaped: a"b becomes a%22b.
std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "%22";
        break;
      case '\r':
        out += "%0D";
        break;
      case '\n':
        out += "%0A";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Appends to `out` without clearing it. `escaped_name` is written as it stands, so the caller must
// have escaped it already, while `file_name` is escaped here. The blank line at the end closes the
// header, so the file's bytes must come next.
void file_head(std::vector<std::uint8_t>& out, std::string_view escaped_name,
               std::string_view file_name, std::string_view media_type) {
  append(out, "Content-Disposition: form-data; name=\"");
  append(out, escaped_name);
  append(out, "\"; filename=\"");
  append(out, files::quoted(file_name));
  append(out, "\"\r\nContent-Type: ");
  append(out, media_type.empty() ? media_type_for(file_name) : media_type);
  append(out, "\r\n\r\n");
}

std::string_view media_type_for(std::string_view path) {
  const auto name = last_component(path);
  if (!name) return kOctetStream;
  const std::size_t dot = name->rfind('.');
  // A dot in first place marks a hidden file, not an extension: ".json" gets the default type,
  // while "docs/Report.JSON" is looked up as "json".
  if (dot == std::string_view::npos || dot == 0) return kOctetStream;
  const std::string_view extension = name->substr(dot + 1);
  if (extension.empty() || !api_core::text::is_valid_utf8(extension)) return kOctetStream;

  std::string lower(extension);
  for (char& c : lower) c = ascii_lower(c);
  for (const Extension& entry : kMediaTypes) {
    if (entry.extension == lower) return entry.media_type;
  }
  return kOctetStream;
}

std::string_view file_name_of(std::string_view path) {
  const auto name = last_component(path);
  if (name && api_core::text::is_valid_utf8(*name)) return *name;
  // With no usable last component, as for "a/..", the whole path stands in, possibly not valid
  // UTF-8. Either way the result is a view into `path` and must not outlive its text.
  return path;
}

}  // namespace api_engine::files
