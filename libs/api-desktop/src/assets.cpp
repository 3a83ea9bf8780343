/*
 * Serves embedded, Brotli-compressed web assets out of a table sorted by path. serve turns a
 * request into a table path, tries a few spellings of it through find, and falls back to the index
 * page. The entry it settles on is unpacked in memory, and an HTML page also gets a nonce that its
 * content security policy repeats. Nothing is cached, so each request decompresses its asset
 * again.
 */
#include "api_desktop/assets.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include <brotli/decode.h>
#include <fmt/core.h>

#include "api_core/url.hpp"

namespace api_desktop::assets {
namespace {

// Binary search, so the table must be sorted by path in string_view order; in an unsorted table an
// existing entry can be missed.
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
  // Each round hands over at most 16384 bytes; a 40000-byte asset takes at least three. Input that
  // ends too early leaves the loop with NEEDS_MORE_INPUT and is refused below.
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

}  // namespace

std::expected<Answer, std::string> serve(std::span<const Entry> table, std::string_view request) {
  std::string path = api_core::url::percent_decode(request);
  // Request "docs/" becomes "/docs", then "/docs.html" and "/docs/index.html" are tried; "/"
  // becomes empty and so "/index.html".
  if (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty()) path = "index.html";
  if (!path.starts_with('/')) path.insert(path.begin(), '/');

  const Entry* entry = find(table, path);
  std::string served = path;
  for (const std::string& candidate : {path + ".html", path + "/index.html"}) {
    if (entry != nullptr) break;
    entry = find(table, candidate);
    // Keeps served in step with the entry found, since the MIME type and the HTML test depend on
    // it.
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
    // The page and the policy must carry the same nonce.
    const std::string nonce = fresh_nonce();
    api_host::page::place_nonce(*body, nonce);
    answer.content_security_policy = content_security_policy(nonce);
  }
  answer.path = std::move(served);
  answer.body = std::move(*body);
  return answer;
}

}  // namespace api_desktop::assets
