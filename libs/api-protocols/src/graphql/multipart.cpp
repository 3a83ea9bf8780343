// Files of a GraphQL request, sent as the multipart request: "operations" with null at each
// file's place, "map" telling which place each file fills, then the files.

#include <fmt/format.h>

#include "api_core/base64.hpp"
#include "api_core/http/headers.hpp"
#include "api_core/json/document.hpp"
#include "api_protocols/graphql/request.hpp"

namespace api_protocols::graphql {

// Decodes all the uploads or returns none: the first unusable content type or undecodable file
// ends the call with a message. The result keeps the input's order, and multipart() numbers its
// parts by position in such a list.
std::expected<std::vector<Upload>, std::string> read_uploads(
    const std::vector<api_core::protocol::GraphQlUpload>& uploads) {
  // Estimated before anything is decoded, so an oversized request costs no memory.
  std::uint64_t estimate = 0;
  // Base64 turns 4 characters into 3 bytes, so 8000 characters count as 6000. Padding counts as
  // data: "TQ==" adds 3 though it holds one byte.
  for (const auto& u : uploads) estimate += u.data.size() / 4 * 3;
  if (estimate > max_upload_bytes)
    return std::unexpected(fmt::format("the files come to more than {} MB, the most a request carries",
                                       max_upload_bytes / (1024 * 1024)));
  std::vector<Upload> out;
  out.reserve(uploads.size());
  for (const auto& u : uploads) {
    // The content type goes into a part header: a line break there would write headers of the
    // user's choosing into the body.
    if (auto value = api_core::http::headers::HeaderValue::try_from(u.content_type); !value)
      return std::unexpected(Error::request_failed(value.error().message()).message());
    auto bytes = api_core::base64::decode(u.data);
    if (!bytes) return std::unexpected(fmt::format("the file {} is not readable: {}", u.filename, bytes.error().message()));
    out.push_back({u.path, u.filename, u.content_type, std::move(*bytes)});
  }
  return out;
}

namespace uploading {
namespace {

// An unsigned decimal index with an optional leading "+".
std::optional<std::size_t> list_index(std::string_view segment) {
  if (segment.starts_with('+')) segment.remove_prefix(1);
  // With at most 18 digits the largest result is 10^18 - 1, so n * 10 below cannot overflow a
  // 64-bit size_t. One "+" has been taken off by now: "+2" gives 2, "+" alone is empty here, and
  // "++2" fails the digit test.
  if (segment.empty() || segment.size() > 18) return std::nullopt;
  std::size_t n = 0;
  for (const char c : segment) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

// Splits at each dot, so "variables.files.0" gives three segments. Nothing is dropped: "a..b" has
// an empty middle segment and an empty path gives one empty segment. The views point into the
// caller's text, which must outlive them.
std::vector<std::string_view> segments_of(std::string_view path) {
  std::vector<std::string_view> out;
  while (true) {
    const auto dot = path.find('.');
    out.push_back(path.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    path.remove_prefix(dot + 1);
  }
}

// A quote would end the quoted filename early and a line break would end the header line, so each
// becomes an underscore: a"b.txt is sent as a_b.txt.
std::string part_file_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '"' || c == '\r' || c == '\n') c = '_';
  }
  return out;
}

// `extra` lands right after the closing quote of the name, so it can add parameters to that line
// and then, after a CRLF, whole header lines. The content is copied byte for byte, so the boundary
// must not occur in it.
void append_part(std::string& body, std::string_view boundary, std::string_view name, std::string_view extra,
                 std::string_view content) {
  body += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"{}\r\n\r\n", boundary, name, extra);
  body += content;
  body += "\r\n";
}

}  // namespace
}  // namespace uploading

// Walks each upload's path from the root of its own copy of the operation and puts null at the
// end. With "variables.files.1", `at` moves to the variables object, then to the files list, and
// element 1 becomes null.
std::expected<nlohmann::json, Error> with_nulls(nlohmann::json operation, const std::vector<Upload>& uploads) {
  for (const auto& upload : uploads) {
    const auto segments = uploading::segments_of(upload.path);
    nlohmann::json* at = &operation;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const bool last = i + 1 == segments.size();
      const std::string segment(segments[i]);
      if (at->is_object()) {
        if (last) {
          (*at)[segment] = nullptr;
        } else {
          // Missing objects are created on the way, so "variables.file" works on an operation
          // without variables. Lists are never grown: an index at or past the size is an error
          // below.
          if (!at->contains(segment)) (*at)[segment] = nlohmann::json::object();
          at = &(*at)[segment];
        }
      } else if (at->is_array()) {
        const auto index = uploading::list_index(segment);
        if (!index) return std::unexpected(Error::request_failed(fmt::format("{} indexes a list with {}", upload.path, segment)));
        if (*index >= at->size())
          return std::unexpected(Error::request_failed(fmt::format("{} is past the end of its list", upload.path)));
        if (last) (*at)[*index] = nullptr;
        else at = &(*at)[*index];
      } else {
        return std::unexpected(Error::request_failed(fmt::format("{} does not lead into the operation", upload.path)));
      }
    }
  }
  return operation;
}

// Expects an operation whose file places are already null, as with_nulls() leaves them.
std::string multipart(std::string_view boundary, const nlohmann::json& operation, const std::vector<Upload>& uploads) {
  std::string body;
  uploading::append_part(body, boundary, "operations", "", api_core::json::compact(operation));
  // A value tree keeps its members in text order of their names, so "10" comes before "2".
  nlohmann::json map = nlohmann::json::object();
  // The key is the upload's index, and the file parts below use the same index as their name; that
  // match ties a file to its path. Key order in the map does not matter, as keys are looked up by
  // name.
  for (std::size_t i = 0; i < uploads.size(); ++i) map[std::to_string(i)] = nlohmann::json::array({uploads[i].path});
  uploading::append_part(body, boundary, "map", "", api_core::json::compact(map));
  for (std::size_t i = 0; i < uploads.size(); ++i) {
    const auto extra = fmt::format("; filename=\"{}\"\r\nContent-Type: {}", uploading::part_file_name(uploads[i].filename),
                                   uploads[i].content_type);
    uploading::append_part(body, boundary, std::to_string(i), extra, uploads[i].bytes);
  }
  body += fmt::format("--{}--\r\n", boundary);
  return body;
}

}  // namespace api_protocols::graphql
