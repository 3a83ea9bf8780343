#pragma once
// The embedded front end and the answers of the page's URI scheme.
//
// Assets are compiled in brotli-compressed, sorted by path. Serving follows the page's routing:
// a path that names no file falls back to its ".html" and "/index.html" forms and finally to
// "/index.html", so the page's own routes survive a reload. Every HTML answer carries a fresh
// 128-bit nonce, put into the page's nonce placeholders and into the policy's `script-src`
// (api_host/page.hpp); other answers carry no policy.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api_host/page.hpp"

namespace api_desktop::assets {

struct Entry {
  std::string_view path;        // begins with "/"
  std::string_view compressed;  // brotli
};

// The table compiled into the program, sorted by path.
std::span<const Entry> embedded();

// The page's policy is the one every door serves it with.
using api_host::page::nonce_placeholder;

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

using api_host::page::content_security_policy;
using api_host::page::fresh_nonce;
using api_host::page::mime_type;

}  // namespace api_desktop::assets
