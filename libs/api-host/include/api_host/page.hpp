#pragma once
// What every door that serves the front end's page adds to it, so the page runs under one policy
// whether the shell's URI scheme or a loopback host serves it: the media type of each file, and a
// fresh 128-bit nonce per HTML answer, put into the page's nonce placeholders and into the
// policy's `script-src`.

#include <string>
#include <string_view>

namespace api_host::page {

// Where the page writes a script's nonce attribute value; every occurrence is replaced.
inline constexpr std::string_view nonce_placeholder = "__QUENLADE_CSP_NONCE__";

// The media type of a file at `path` by its extension, else by its first bytes; "text/plain" when
// neither tells.
std::string mime_type(std::string_view path, std::string_view body);

// The policy sent with an HTML page whose scripts carry `nonce`.
std::string content_security_policy(std::string_view nonce);

// A fresh nonce: 128 random bits as Base64.
std::string fresh_nonce();

// Writes `nonce` over every nonce placeholder of `html`.
void place_nonce(std::string& html, std::string_view nonce);

}  // namespace api_host::page
