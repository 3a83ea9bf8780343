#include "api_desktop/assets.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include <brotli/decode.h>
#include <fmt/core.h>
#include <sodium.h>

#include "api_core/base64.hpp"
#include "api_core/text.hpp"
#include "api_core/url.hpp"

namespace api_desktop::assets {
namespace {

const Entry* find(std::span<const Entry> table, std::string_view path) {
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const Entry& e, std::string_view p) { return e.path < p; });
  return it != table.end() && it->path == path ? &*it : nullptr;
}

std::expected<std::string, std::string> decompress(std::string_view compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::unexpected(std::string("brotli decoder unavailable"));
  std::string out;
  std::size_t available_in = compressed.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  std::array<std::uint8_t, 16384> buffer{};
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) {
    return std::unexpected(std::string("asset does not decompress"));
  }
  return out;
}

std::string_view extension_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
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
  const std::string extension = api_core::text::ascii_lower(extension_of(path));
  for (const Known& k : known) {
    if (k.extension == extension) return std::string(k.type);
  }
  if (body.starts_with("\x89PNG")) return "image/png";
  if (body.starts_with("wOF2")) return "font/woff2";
  const std::string_view head = api_core::text::trim_white_space(body.substr(0, 256));
  if (head.starts_with("<svg") || head.starts_with("<?xml")) return "image/svg+xml";
  if (api_core::text::ascii_lower(head.substr(0, 9)) == "<!doctype" ||
      api_core::text::ascii_lower(head.substr(0, 5)) == "<html") {
    return "text/html";
  }
  return "text/plain";
}

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string fresh_nonce() {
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

std::expected<Answer, std::string> serve(std::span<const Entry> table, std::string_view request) {
  std::string path = api_core::url::percent_decode(request);
  if (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty()) path = "index.html";
  if (!path.starts_with('/')) path.insert(path.begin(), '/');

  const Entry* entry = find(table, path);
  std::string served = path;
  for (const std::string& candidate : {path + ".html", path + "/index.html"}) {
    if (entry != nullptr) break;
    entry = find(table, candidate);
    served = candidate;
  }
  if (entry == nullptr) {
    std::fprintf(stderr, "Asset `%s` not found; fallback to index.html\n", path.c_str());
    served = "/index.html";
    entry = find(table, served);
  }
  if (entry == nullptr) return std::unexpected(fmt::format("asset not found: {}", path));

  auto body = decompress(entry->compressed);
  if (!body) return std::unexpected(std::move(body.error()));
  Answer answer;
  answer.mime_type = mime_type(served, *body);
  if (served.ends_with(".html")) {
    const std::string nonce = fresh_nonce();
    replace_all(*body, nonce_placeholder, nonce);
    answer.content_security_policy = content_security_policy(nonce);
  }
  answer.path = std::move(served);
  answer.body = std::move(*body);
  return answer;
}

}  // namespace api_desktop::assets
