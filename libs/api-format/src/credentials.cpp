/*
 * Replaces secrets in addresses, headers and auth settings in one of two ways: with the
 * `kRedacted` marker, or with a `{{name}}` reference whose real value goes into the caller's list
 * of secrets. `mask_auth` and `strip_headers` share `mask_secret`, which leaves existing
 * references readable. The `secure_` functions pass one list down through folders and requests, so
 * names stay unique and equal values share one name. `masked_fields`, `masked_headers` and
 * `url_password_masked` later search for the marker, so they depend on its exact text.
 * `kept_userinfo` has to read a URL before `strip_userinfo` clears it.
 */
#include "api_format/credentials.hpp"

#include <algorithm>
#include <variant>

#include <fmt/core.h>

#include "api_core/text.hpp"
#include "api_core/url.hpp"

namespace api_format::credentials {

namespace auth = api_core::model::auth;
namespace h = api_core::http::headers;

namespace {

// Separators of the literal text beside references: they carry no secret themselves.
bool is_mask_separator(char c) {
  return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '&' || c == ':' || c == '"' || c == '\'';
}

// Letters alone count, so a first word such as "abc123" is masked as a possible secret.
bool is_scheme_word(std::string_view word) {
  return !word.empty() && std::ranges::all_of(word, [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// The literal text between references, word by word: an authentication scheme that opens the
// value ("Bearer "), a parameter name ("token=") and separators stay; every other word is text
// that may itself be the secret and becomes "[redacted]" ("name=" kept before it).
void mask_literal(std::string_view text, bool opens_value, std::string& out) {
  std::size_t i = 0;
  bool first_word = opens_value;
  while (i < text.size()) {
    if (is_mask_separator(text[i])) {
      out += text[i++];
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !is_mask_separator(text[end])) ++end;
    const auto word = text.substr(i, end - i);
    // A scheme must be the first word of the whole value and have a space or tab after it. "Bearer
    // abc {{x}}" becomes "Bearer [redacted] {{x}}", but in "Bearer{{x}}" the word ends its stretch
    // of text and is masked.
    const bool scheme = first_word && is_scheme_word(word) && end < text.size() && (text[end] == ' ' || text[end] == '\t');
    first_word = false;
    if (scheme || word.ends_with('=')) {
      out += word;
    } else if (const auto equals = word.find('='); equals != std::string_view::npos) {
      out += word.substr(0, equals + 1);
      out += kRedacted;
    } else {
      out += kRedacted;
    }
    i = end;
  }
}

}  // namespace

std::string mask_secret(std::string_view value) {
  if (value.empty()) return {};
  const std::string_view t = api_core::text::trim_white_space(value);
  if (t.size() >= 4 && t.starts_with("{{") && t.ends_with("}}")) {
    const std::string_view inner = t.substr(2, t.size() - 4);
    // Without this test "{{a}} secret {{b}}" would count as a single reference, and "secret" would
    // be returned readable.
    if (inner.find("{{") == std::string_view::npos && inner.find("}}") == std::string_view::npos)
      return std::string(value);
  }
  // References beside other text ("Bearer {{token}}", "{{user}}:{{password}}") keep pointing at
  // their variables; only the literal words between them are masked.
  std::string out;
  bool referenced = false;
  std::size_t i = 0;
  while (i < value.size()) {
    const auto open = value.find("{{", i);
    const auto close = open == std::string_view::npos ? std::string_view::npos : value.find("}}", open + 2);
    // No complete reference remains, so the rest is masked as literal text, even when it holds an
    // unclosed "{{".
    if (close == std::string_view::npos) {
      mask_literal(value.substr(i), i == 0, out);
      break;
    }
    // The nearest "{{" before the "}}" opens the reference, so "{{a{{b}}" keeps "{{b}}" alone.
    const auto start = value.rfind("{{", close);
    mask_literal(value.substr(i, start - i), i == 0, out);
    out += value.substr(start, close + 2 - start);
    referenced = true;
    i = close + 2;
  }
  // With no reference in the value the word-by-word result is dropped: "Bearer abc" becomes just
  // "[redacted]", without its scheme.
  if (!referenced) return std::string(kRedacted);
  return out;
}

void strip_userinfo(api_core::http::message::Request& request) {
  auto url = api_core::url::Url::parse(request.url);
  // An address that does not parse or has no credentials keeps its text unchanged; otherwise it is
  // replaced by the parser's own serialization.
  if (!url || !url->has_credentials()) return;
  url->set_username("");
  url->set_password("");
  request.url = url->href();
}

namespace {

// The user information of an address's authority, as written; empty when it has none.
std::string_view userinfo_of(std::string_view address) {
  const auto sep = address.find("://");
  if (sep == std::string_view::npos) return {};
  const std::string_view rest = address.substr(sep + 3);
  // Cutting at the first "/", "?" or "#" keeps an "@" in a path or query from counting. The last
  // "@" of what remains ends the user information, so "a@b:c@host" yields "a@b:c".
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return {};
  return authority.substr(0, at);
}

}  // namespace

bool url_password_masked(const api_core::http::message::Request& request) {
  const std::string_view info = userinfo_of(request.url);
  // The marker's square brackets may stand in the URL as they are or percent-encoded, so both
  // spellings count.
  return info.find(kRedacted) != std::string_view::npos || info.find("%5Bredacted%5D") != std::string_view::npos;
}

std::optional<std::string> kept_userinfo(const api_core::http::message::Request& request) {
  // User information that already holds the marker is handed back as written, without going
  // through the URL parser.
  if (url_password_masked(request)) return std::string(userinfo_of(request.url));
  auto url = api_core::url::Url::parse(request.url);
  if (!url || !url->has_credentials()) return std::nullopt;
  const std::string user(url->username());
  if (url->password().empty()) return user;
  // "me:pw" becomes "me:[redacted]", and ":pw" becomes "[redacted]" with no colon.
  return user.empty() ? std::string(kRedacted) : fmt::format("{}:{}", user, kRedacted);
}

// Inserts straight after "://" without looking for user information already there, so the URL has
// to be stripped beforehand. An address with no "://" is left as it is.
void put_userinfo(api_core::http::message::Request& request, std::string_view userinfo) {
  const auto sep = request.url.find("://");
  if (sep == std::string::npos) return;
  request.url = fmt::format("{}{}@{}", request.url.substr(0, sep + 3), userinfo, request.url.substr(sep + 3));
}

namespace {

void mask_in_place(std::string& value) { value = mask_secret(value); }

}  // namespace

// Chooses the members to mask by the type held; a type without a branch is left unchanged. The
// cast gives std::visit the variant that AuthConfig derives from. A secret member added to one of
// these types needs a line here and a matching one in `masked_fields`.
void mask_auth(auth::AuthConfig& config) {
  std::visit(
      [](auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, auth::Basic> || std::is_same_v<T, auth::Digest> ||
                      std::is_same_v<T, auth::Ntlm>) {
          mask_in_place(a.password);
        } else if constexpr (std::is_same_v<T, auth::Bearer>) {
          mask_in_place(a.token);
        } else if constexpr (std::is_same_v<T, auth::ApiKey> || std::is_same_v<T, auth::Raw>) {
          mask_in_place(a.value);
        } else if constexpr (std::is_same_v<T, auth::AwsSigV4>) {
          mask_in_place(a.secret_key);
          mask_in_place(a.session_token);
        } else if constexpr (std::is_same_v<T, auth::OAuth2>) {
          mask_in_place(a.client_secret);
          mask_in_place(a.token);
          // The grant is a variant of its own; get_if returns null unless that alternative is
          // held.
          if (auto* p = std::get_if<auth::Password>(&a.grant)) mask_in_place(p->password);
          if (auto* r = std::get_if<auth::Refresh>(&a.grant)) mask_in_place(r->refresh_token);
        }
      },
      static_cast<auth::AuthConfig::variant&>(config));
}

// Mirrors `mask_auth` member by member. It looks for the marker anywhere in a value, so a partly
// masked "Bearer [redacted] {{x}}" is listed too. The returned views point at string literals and
// do not depend on `config` staying alive.
std::vector<std::string_view> masked_fields(const auth::AuthConfig& config) {
  std::vector<std::string_view> out;
  auto check = [&out](const std::string& value, std::string_view label) {
    if (value.find(kRedacted) != std::string::npos) out.push_back(label);
  };
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, auth::Basic> || std::is_same_v<T, auth::Digest> ||
                      std::is_same_v<T, auth::Ntlm>) {
          check(a.password, "password");
        } else if constexpr (std::is_same_v<T, auth::Bearer>) {
          check(a.token, "token");
        } else if constexpr (std::is_same_v<T, auth::ApiKey> || std::is_same_v<T, auth::Raw>) {
          check(a.value, "value");
        } else if constexpr (std::is_same_v<T, auth::AwsSigV4>) {
          check(a.secret_key, "secret key");
          check(a.session_token, "session token");
        } else if constexpr (std::is_same_v<T, auth::OAuth2>) {
          check(a.client_secret, "client secret");
          check(a.token, "access token");
          if (const auto* p = std::get_if<auth::Password>(&a.grant)) check(p->password, "password");
          if (const auto* r = std::get_if<auth::Refresh>(&a.grant)) check(r->refresh_token, "refresh token");
        }
      },
      static_cast<const auth::AuthConfig::variant&>(config));
  return out;
}

std::vector<std::string> masked_headers(const h::Headers& headers) {
  std::vector<std::string> out;
  for (const auto& entry : headers)
    if (h::is_credential(entry.name.as_str()) && entry.value.to_text().find(kRedacted) != std::string::npos)
      out.emplace_back(entry.name.as_str());
  return out;
}

std::string strip_proxy(std::string_view address) {
  const auto sep = address.find("://");
  if (sep == std::string_view::npos) return std::string(address);
  const std::size_t start = sep + 3;
  const std::size_t slash = address.find('/', start);
  const std::string_view authority =
      address.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
  // For the authority "u:p@host:8080" the "@" is at 3. The copy resumes at `start + 3`, so the "@"
  // itself is kept and the result ends in "[redacted]@host:8080".
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(address);
  return fmt::format("{}://{}{}", address.substr(0, sep), kRedacted, address.substr(start + at));
}

h::Headers strip_headers(const h::Headers& headers) {
  h::Headers out;
  for (const auto& entry : headers) {
    if (!h::is_credential(entry.name.as_str())) {
      out.append(entry.name, entry.value);
      continue;
    }
    // If HeaderValue refuses the masked text, the header is dropped; the unmasked value is never
    // used in its place.
    auto masked = h::HeaderValue::try_from(mask_secret(entry.value.to_text()));
    if (masked) out.append(entry.name, *std::move(masked));
  }
  return out;
}

namespace {

// The header's name in ASCII lower case, every character but a letter or digit as one "_".
std::string secret_name_of(std::string_view header) {
  std::string out;
  std::size_t i = 0;
  while (i < header.size()) {
    const auto c = static_cast<unsigned char>(header[i]);
    std::size_t length = 1;
    // The lead byte tells how long a UTF-8 sequence is, so a two-byte letter gives one "_" and not
    // two.
    if (c >= 0xC0) length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else if (c >= 'A' && c <= 'Z') {
      out += api_core::text::ascii_lower(static_cast<char>(c));
    } else {
      out += '_';
    }
    // The step is capped at the bytes that are left, because a truncated sequence would otherwise
    // carry `i` past the end.
    i += std::min(length, header.size() - i);
  }
  return out;
}

bool name_taken(const std::vector<curl::ImportedSecret>& secrets, std::string_view name) {
  return std::ranges::any_of(secrets, [&](const auto& s) { return s.name == name; });
}

// Rebuilds the header list in its old order, swapping each literal credential for a reference.
// "X-Api-Key: abc" becomes "X-Api-Key: {{x_api_key}}", and "abc" is added to `secrets` under that
// name.
void secure_headers(h::Headers& headers, std::vector<curl::ImportedSecret>& secrets) {
  h::Headers out;
  for (const auto& entry : headers) {
    const std::string value = entry.value.to_text();
    // Ordinary headers, blank credentials and values that already contain a reference are copied
    // unchanged, so running this again on its own output adds no secrets.
    if (!h::is_credential(entry.name.as_str()) ||
        api_core::text::trim_white_space(value).empty() ||
        value.find("{{") != std::string::npos) {
      out.append(entry.name, entry.value);
      continue;
    }
    std::string name;
    // The match is by value alone, so the same token under two different headers shares the first
    // header's name.
    const auto same = std::ranges::find_if(secrets, [&](const auto& s) { return s.value == value; });
    if (same != secrets.end()) {
      name = same->name;
    } else {
      const std::string base = secret_name_of(entry.name.as_str());
      name = base;
      // A different value under a taken name gets the first free suffix: x_api_key, then
      // x_api_key_2, then x_api_key_3.
      for (std::uint64_t n = 2; name_taken(secrets, name); ++n) name = fmt::format("{}_{}", base, n);
      secrets.push_back(curl::ImportedSecret{name, value, std::string(entry.name.as_str())});
    }
    // In fmt a doubled brace prints one brace, so this format string yields "{{", the name and
    // "}}".
    out.append(entry.name, h::HeaderValue::literal_bytes(fmt::format("{{{{{}}}}}", name)));
  }
  headers = std::move(out);
}

// Unlike `secure_headers`, this keeps no copy of the value: every credential header gets the bare
// marker, even one that was empty or held a reference.
void redact_credential_values(h::Headers& headers) {
  h::Headers out;
  for (const auto& entry : headers) {
    if (h::is_credential(entry.name.as_str()))
      out.append(entry.name, h::HeaderValue::literal_bytes(kRedacted));
    else
      out.append(entry.name, entry.value);
  }
  headers = std::move(out);
}

}  // namespace

// The request goes first, so its credentials get their names before those of its examples, and an
// example repeating a value reuses the request's name. Response headers are redacted and add
// nothing to `secrets`.
void secure_request(api_core::model::tree::RequestNode& node,
                    std::vector<curl::ImportedSecret>& secrets) {
  secure_headers(node.request.headers, secrets);
  for (auto& example : node.examples) secure_headers(example.request.headers, secrets);
  for (auto& example : node.examples) redact_credential_values(example.response.headers);
}

// Subfolders come before the folder's own requests, and that order decides which of two clashing
// names gets the suffix.
void secure_folder(api_core::model::tree::Folder& folder,
                   std::vector<curl::ImportedSecret>& secrets) {
  for (auto& sub : folder.folders) secure_folder(sub, secrets);
  for (auto& node : folder.requests) secure_request(node, secrets);
}

}  // namespace api_format::credentials
