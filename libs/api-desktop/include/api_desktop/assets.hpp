#pragma once
// The embedded front end and the answers of the page's URI scheme.
//
// Assets are compiled in brotli-compressed, sorted by path. Serving follows the page's routing:
// a path that names no file falls back to its ".html" and "/index.html" forms and finally to
// "/index.html", so the page's own routes survive a reload. Every HTML answer carries a fresh
// 128-bit nonce, put into the page's nonce placeholders and into the policy's `script-src`;
// other answers carry no policy.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace api_desktop::assets {

struct Entry {
  std::string_view path;        // begins with "/"
  std::string_view compressed;  // brotli
};

// The table compiled into the program, sorted by path.
std::span<const Entry> embedded();

// Where the page writes a script's nonce attribute value; every occurrence is replaced.
inline constexpr std::string_view nonce_placeholder = "__QUENLADE_CSP_NONCE__";

struct Answer {
  std::string path;  // the asset served
  std::string mime_type;
  std::string body;
  std::optional<std::string> content_security_policy;  // HTML only
};

// Answers a request path of the scheme from `table` (sorted by path). Fails with "asset not
// found: {}" when not even "/index.html" is there, or with a reason when an entry does not
// decompress.
std::expected<Answer, std::string> serve(std::span<const Entry> table, std::string_view path);

// The media type of a file at `path` by its extension, else by its first bytes; "text/plain" when
// neither tells.
std::string mime_type(std::string_view path, std::string_view body);

// The policy sent with an HTML page whose scripts carry `nonce`.
std::string content_security_policy(std::string_view nonce);

// A fresh nonce: 128 random bits as Base64.
std::string fresh_nonce();

}  // namespace api_desktop::assets
