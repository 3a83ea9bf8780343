#pragma once
// Turning a request body that names files or form parts into the bytes that go on the wire.
//
// A stored request may name its body as a file on disk, or as form parts whose values are texts,
// files on disk or uploaded bytes. Before it is sent, `load_body` reads such a body into a plain
// `bytes` body: a file body becomes the file's content, a form body a multipart/form-data body
// (RFC 7578) with its Content-Type header. Every other kind of body passes through untouched.
//
// Guarantees:
// - A file is read only when the caller holds the file permission (the desktop app, the agent and
//   the command line do; other runners do not), and never more than `kReadCap` bytes of it.
// - Random boundaries come from a cryptographically secure generator; when it fails, the body is
//   not built and the failure is returned, so a boundary is never predictable.
// - On failure the headers are left as they were: the Content-Type is set only together with a
//   body that matches it.
// - Reading is blocking file I/O: call these from blocking work, never on a runtime thread.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api_core/error.hpp"
#include "api_core/http/body.hpp"
#include "api_core/http/headers.hpp"

namespace api_engine::files {

// The most bytes read from one file (50 MiB).
inline constexpr std::uint64_t kReadCap = 52'428'800;

// The body as bytes: a file body read, a multipart body built. A multipart body keeps the boundary
// of a Content-Type that already names one (the headers are then unchanged); otherwise it gets a
// fresh random boundary and Content-Type is set to "multipart/form-data; boundary=...". Failures
// are "{subject} is invalid: {reason}" with the subject "body" or "form field {name}".
std::expected<api_core::http::body::Body, api_core::error::Error> load_body(
    bool allow_files, api_core::http::body::Body body, api_core::http::headers::Headers& headers);

// The multipart/form-data bytes of these parts under this boundary; no parts give no bytes at all.
// File parts are read through `read` and need the file permission.
std::expected<std::vector<std::uint8_t>, api_core::error::Error> multipart_body(
    std::span<const api_core::http::body::Part> parts, std::string_view boundary, bool allow_files);

// "quenlade-" and a random version-4 UUID as 32 lower-case hex digits. Fails with a Crypto error
// when the secure generator cannot deliver.
std::expected<std::string, api_core::error::Error> new_boundary();

// The file's bytes, at most `kReadCap` of them. `label` names the file in the failure, which is
// "{label} is invalid: {reason}".
std::expected<std::vector<std::uint8_t>, api_core::error::Error> read(std::string_view label,
                                                                      std::string_view path);

// The text made safe between the double quotes of a form head: `"` becomes %22, CR %0D, LF %0A.
// Nothing else changes; a "%" already there is kept as it is.
std::string quoted(std::string_view text);

// Appends the head of a file part: its Content-Disposition with `escaped_name` (already quoted)
// and the file name (quoted here), and its Content-Type: `media_type` when given, else the one of
// the file name's extension.
void file_head(std::vector<std::uint8_t>& out, std::string_view escaped_name,
               std::string_view file_name, std::string_view media_type = {});

// The media type for the extension of the path's last component, ASCII case ignored;
// "application/octet-stream" for an unknown extension or none. The text after the last "." is
// the extension, except in a name that has no "." past its first character, or ends with one.
std::string_view media_type_for(std::string_view path);

// The file name a file part announces for this path: its last component when that is an ordinary
// name in valid UTF-8, otherwise the whole path. Empty and "." components are skipped, so
// "dir/name/" and "dir/name/." announce "name"; a path ending in ".." announces itself.
std::string_view file_name_of(std::string_view path);

}  // namespace api_engine::files
