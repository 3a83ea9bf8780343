#pragma once
// A pasted curl command line read as one request. The text is split into words the way a shell
// would (quotes, $'…' escapes, line continuations and nothing more: no command is ever run), or,
// for a line copied for Windows cmd (caret escapes), the way cmd and the C runtime would; then
// the words are read as curl's own options: short ones may be combined (-sSL) and every option
// that takes a value takes one. Options the request model cannot carry become notes.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_core/http/message.hpp"
#include "api_core/model/auth.hpp"
#include "api_core/model/settings.hpp"
#include "api_format/curl.hpp"
#include "api_format/report.hpp"

namespace api_format::curl {

struct Parsed {
  api_core::http::message::Request request;
  // Basic authentication from --user, with the password as a `{{name}}` reference; inherit when
  // the command names no user.
  api_core::model::auth::AuthConfig auth = api_core::model::auth::Inherit{};
  std::vector<ImportedSecret> secrets;
  report::Report report;
  // What the options below ask of the transfer, as the request's own settings: redirects, TLS
  // verification, the proxy, retries and the time limit (-m). Certificate paths cannot be held
  // there (the settings name certificates of the store), so they are noted.
  api_core::model::settings::RequestSettings settings;
  std::optional<std::string> proxy;
  std::optional<std::string> client_certificate;
  std::optional<std::string> client_key;
  std::optional<std::string> ca;
  std::optional<std::uint32_t> follow_redirects;
  std::optional<std::uint32_t> max_redirects;
  std::optional<std::uint32_t> retry;
  bool insecure = false;
  bool compressed = false;
};

// The words of a shell (or Windows cmd) command line. Never fails: an unclosed quote runs to the
// end.
std::vector<std::string> tokenize(std::string_view text);

// Fails with "{} was given no value" (the option as typed) or "the command names no URL".
std::expected<Parsed, std::string> parse(std::string_view text);

}  // namespace api_format::curl
