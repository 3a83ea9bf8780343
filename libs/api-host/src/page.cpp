/*
 * Settles how a page file is labelled and which scripts it may run. Type detection stands alone:
 * the path's extension decides first and the content only after it. The other functions work as a
 * set: one fresh nonce has to go into both the policy text and the page's placeholders, because a
 * browser runs a nonced script only when the two match.
 */
#include "api_host/page.hpp"

#include <array>

#include <fmt/core.h>
#include <sodium.h>

#include "api_core/base64.hpp"
#include "api_core/text.hpp"

namespace api_host::page {
namespace {

std::string_view extension_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: in "/v1.2/readme" the dot is at 3 and the
  // slash at 5, so there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

}  // namespace

std::string mime_type(std::string_view path, std::string_view body) {
  struct Known {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr std::array<Known, 14> known{{
      {"html", "text/html"},       {"js", "text/javascript"},  {"mjs", "text/javascript"},
      {"css", "text/css"},         {"svg", "image/svg+xml"},   {"png", "image/png"},
      {"ico", "image/x-icon"},     {"json", "application/json"}, {"woff2", "font/woff2"},
      {"woff", "font/woff"},       {"txt", "text/plain"},      {"wasm", "application/wasm"},
      {"jpg", "image/jpeg"},       {"webp", "image/webp"},
  }};
  // Lower-casing lets "LOGO.PNG" match "png"; a known extension wins whatever the body holds.
  const std::string extension = api_core::text::ascii_lower(extension_of(path));
  for (const Known& k : known) {
    if (k.extension == extension) return std::string(k.type);
  }
  if (body.starts_with("\x89PNG")) return "image/png";
  if (body.starts_with("wOF2")) return "font/woff2";
  // substr clamps, so a body shorter than 256 bytes, even an empty one, is fine here.
  const std::string_view head = api_core::text::trim_white_space(body.substr(0, 256));
  if (head.starts_with("<svg") || head.starts_with("<?xml")) return "image/svg+xml";
  if (api_core::text::ascii_lower(head.substr(0, 9)) == "<!doctype" ||
      api_core::text::ascii_lower(head.substr(0, 5)) == "<html") {
    return "text/html";
  }
  return "text/plain";
}

std::string fresh_nonce() {
  // A function-local static initialises libsodium once, before the first random draw, even when
  // first calls race.
  [[maybe_unused]] static const int sodium_ready = sodium_init();
  std::array<unsigned char, 16> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  return api_core::base64::encode(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string content_security_policy(std::string_view nonce) {
  // The bridge reaches the core through script messages, never through the network, so the page
  // may connect only to its own scheme.
  return fmt::format(
      "default-src 'self'; script-src 'self' 'nonce-{}'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data:; font-src 'self'; connect-src 'self'; frame-src 'none'; "
      "object-src 'none'; base-uri 'none'",
      nonce);
}

void place_nonce(std::string& html, std::string_view nonce) {
  // The search resumes after the inserted nonce, so inserted text is never scanned again.
  for (std::size_t at = html.find(nonce_placeholder); at != std::string::npos;
       at = html.find(nonce_placeholder, at + nonce.size())) {
    html.replace(at, nonce_placeholder.size(), nonce);
  }
}

}  // namespace api_host::page
