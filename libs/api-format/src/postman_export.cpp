// Postman Collection v2.1.0 documents out.

#include <algorithm>
#include <charconv>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "api_core/json/writer.hpp"
#include "api_core/text.hpp"
#include "api_core/url.hpp"
#include "api_format/credentials.hpp"
#include "api_format/postman.hpp"
#include "document.hpp"

namespace api_format::postman {

namespace tree = api_core::model::tree;
namespace msg = api_core::http::message;
namespace body = api_core::http::body;
namespace h = api_core::http::headers;
namespace auth = api_core::model::auth;
namespace as = api_core::model::assertion;
using credentials::mask_secret;
using nlohmann::json;

namespace {

constexpr std::string_view kSchema = "https://schema.getpostman.com/json/collection/v2.1.0/collection.json";

json kv(std::string_view key, std::string_view value) {
  return json{{"key", key}, {"value", value}};
}

// One entry of an auth block, which holds a list of such typed entries rather than a plain object
// of names and values.
json attribute(std::string_view key, std::string_view value) {
  return json{{"key", key}, {"type", "string"}, {"value", value}};
}

// A JSON string literal, which is also a JavaScript string literal.
std::string literal(std::string_view text) {
  // Compact output with non-ASCII text kept as it is. The replace handler matters: with the
  // default one, dump throws on invalid UTF-8, whereas here the bad bytes become U+FFFD. The
  // quotes are part of the result, so a"b comes back as "a\"b" and can be pasted into a script.
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Builds the auth block for a collection, folder or request. No value means that the setting is
// inherited, and callers then leave out the "auth" key; None is different, as it writes an
// explicit "noauth". Passwords, tokens and keys pass through mask_secret, while user names and the
// AWS access key are written as they stand.
std::optional<json> auth_object(const auth::AuthConfig& config) {
  return std::visit(
      [](const auto& a) -> std::optional<json> {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, auth::Inherit>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, auth::None>) {
          return json{{"type", "noauth"}};
        } else if constexpr (std::is_same_v<T, auth::Basic>) {
          return json{{"type", "basic"},
                      {"basic", {attribute("username", a.username),
                                 attribute("password", mask_secret(a.password))}}};
        } else if constexpr (std::is_same_v<T, auth::Bearer>) {
          return json{{"type", "bearer"}, {"bearer", {attribute("token", mask_secret(a.token))}}};
        } else if constexpr (std::is_same_v<T, auth::ApiKey>) {
          // Placement has two outcomes here: query gives "query", and every other value gives
          // "header".
          return json{{"type", "apikey"},
                      {"apikey", {attribute("key", a.name), attribute("value", mask_secret(a.value)),
                                  attribute("in", a.placement == auth::ApiKeyPlacement::query
                                                      ? "query" : "header")}}};
        } else if constexpr (std::is_same_v<T, auth::Raw>) {
          // A raw Authorization value is expressed as an API key whose header name is
          // Authorization, so that no scheme word is put before the value.
          return json{{"type", "apikey"},
                      {"apikey", {attribute("key", "Authorization"),
                                  attribute("value", mask_secret(a.value)), attribute("in", "header")}}};
        } else if constexpr (std::is_same_v<T, auth::Digest>) {
          return json{{"type", "digest"},
                      {"digest", {attribute("username", a.username),
                                  attribute("password", mask_secret(a.password))}}};
        } else if constexpr (std::is_same_v<T, auth::Ntlm>) {
          return json{{"type", "ntlm"},
                      {"ntlm", {attribute("username", a.username),
                                attribute("password", mask_secret(a.password)),
                                attribute("domain", a.domain), attribute("workstation", a.workstation)}}};
        } else if constexpr (std::is_same_v<T, auth::AwsSigV4>) {
          return json{{"type", "awsv4"},
                      {"awsv4", {attribute("accessKey", a.access_key),
                                 attribute("secretKey", mask_secret(a.secret_key)),
                                 attribute("sessionToken", mask_secret(a.session_token)),
                                 attribute("region", a.region), attribute("service", a.service)}}};
        } else {
          // Makes a new alternative of AuthConfig fail to compile here instead of being exported
          // as OAuth2.
          static_assert(std::is_same_v<T, auth::OAuth2>);
          // The braces hold objects, not name and value pairs, so this builds a JSON array and the
          // push_back calls below can extend it.
          json attrs = {attribute("client_id", a.client_id),
                        attribute("client_secret", mask_secret(a.client_secret))};
          // Asks each grant type at compile time whether it has a token_endpoint member. Grants
          // without one give an empty string, and accessTokenUrl is then left out.
          const std::string endpoint = std::visit(
              [](const auto& g) -> std::string {
                if constexpr (requires { g.token_endpoint; }) return g.token_endpoint;
                return {};
              },
              static_cast<const auth::OAuthGrant::variant&>(a.grant));
          if (!endpoint.empty()) attrs.push_back(attribute("accessTokenUrl", endpoint));
          // The grant and its other members, so that an import gives the same setting back.
          // Postman has no refresh or device grant; it ignores the words it does not know.
          auto add = [&](std::string_view key, const std::string& value) {
            // Optional members are dropped when empty. The check sees the value as passed in,
            // which for secrets is the one after masking. grant_type does not go through here, so
            // it is written for every grant.
            if (!value.empty()) attrs.push_back(attribute(key, value));
          };
          std::visit(
              [&](const auto& g) {
                using G = std::decay_t<decltype(g)>;
                if constexpr (std::is_same_v<G, auth::Code>) {
                  attrs.push_back(attribute("grant_type", "authorization_code_with_pkce"));
                  add("authUrl", g.authorization_endpoint);
                  add("redirect_uri", g.redirect_uri);
                } else if constexpr (std::is_same_v<G, auth::ClientCredentials>) {
                  attrs.push_back(attribute("grant_type", "client_credentials"));
                } else if constexpr (std::is_same_v<G, auth::Password>) {
                  attrs.push_back(attribute("grant_type", "password_credentials"));
                  add("username", g.username);
                  add("password", mask_secret(g.password));
                } else if constexpr (std::is_same_v<G, auth::Refresh>) {
                  attrs.push_back(attribute("grant_type", "refresh_token"));
                  add("refreshToken", mask_secret(g.refresh_token));
                } else {
                  // As above, a new grant type has to be given its own branch before this
                  // compiles.
                  static_assert(std::is_same_v<G, auth::Device>);
                  attrs.push_back(attribute("grant_type", "device_code"));
                  add("deviceAuthUrl", g.device_endpoint);
                }
              },
              static_cast<const auth::OAuthGrant::variant&>(a.grant));
          add("scope", a.scope);
          add("accessToken", mask_secret(a.token));
          return json{{"type", "oauth2"}, {"oauth2", attrs}};
        }
      },
      static_cast<const auth::AuthConfig::variant&>(config));
}

// Splits a script into the array of lines that "exec" holds. Both LF and CRLF endings are dropped,
// blank lines inside the script stay, and a final newline adds no empty line: "a\r\n\nb\n" gives
// "a", "", "b". An empty script gives an empty array.
json script_lines(std::string_view script) {
  json lines = json::array();
  std::size_t start = 0;
  while (start < script.size()) {
    std::size_t end = script.find('\n', start);
    std::string_view line = script.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(std::string(line));
    // The last line had no newline; without this exit, end + 1 would wrap round to 0 and the loop
    // would start again.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// A script that is present but empty still gets its event, with an empty "exec"; only when both
// are absent is there no value, and the caller then writes no "event" key.
std::optional<json> events(const std::optional<std::string>& pre, const std::optional<std::string>& test) {
  if (!pre && !test) return std::nullopt;
  json out = json::array();
  // The double braces around "exec" make an object with one key. With single braces nlohmann would
  // build a two-element array instead.
  if (pre) out.push_back(json{{"listen", "prerequest"}, {"script", {{"exec", script_lines(*pre)}}}});
  if (test) out.push_back(json{{"listen", "test"}, {"script", {{"exec", script_lines(*test)}}}});
  return out;
}

// Lists the enabled variables in the order of the container, then lets with_disabled put the
// switched-off ones back between them.
json variables(const tree::Variables& vars, const std::vector<msg::Disabled>& disabled) {
  json out = json::array();
  for (const auto& [name, value] : vars) {
    // Anything that is not plain text is written as a secret with an empty value, so the export
    // shows that the variable exists but not what it holds.
    if (const auto* text = std::get_if<api_core::vars::value::Text>(&value))
      out.push_back(kv(name, text->value));
    else
      out.push_back(json{{"key", name}, {"type", "secret"}, {"value", ""}});
  }
  return with_disabled(std::move(out), disabled, msg::DisabledKind::variable);
}

// Splits a query string without decoding it, so escapes stay as they were typed. Empty pieces are
// skipped, a piece without "=" gets an empty value, and only the first "=" separates:
// "a=1&&b&c=x=y" gives (a, 1), (b, ""), (c, x=y).
std::vector<std::pair<std::string, std::string>> pairs_of(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    // min turns "not found" into the end of the text. The last round then sets start to size + 1,
    // which ends the loop.
    const std::size_t end = std::min(text.find('&', start), text.size());
    const std::string_view piece = text.substr(start, end - start);
    if (!piece.empty()) {
      const auto eq = piece.find('=');
      if (eq == std::string_view::npos)
        out.emplace_back(std::string(piece), "");
      else
        out.emplace_back(std::string(piece.substr(0, eq)), std::string(piece.substr(eq + 1)));
    }
    start = end + 1;
  }
  return out;
}

// Named text fields of a multipart/form-data text body; none when the content type is not one.
std::optional<json> multipart_fields(std::string_view content_type, const std::string& text) {
  // 9 below is the length of "boundary=". The value runs to the next semicolon or the end, and
  // loses outer white space and quotes: multipart/form-data; boundary="x" gives x, and so the
  // delimiter --x.
  const auto at = content_type.find("boundary=");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view boundary = content_type.substr(at + 9);
  boundary = boundary.substr(0, boundary.find(';'));
  boundary = api_core::text::trim_white_space(boundary);
  while (!boundary.empty() && boundary.front() == '"') boundary.remove_prefix(1);
  while (!boundary.empty() && boundary.back() == '"') boundary.remove_suffix(1);
  // An empty boundary must be refused, since the delimiter would then be a bare "--" and would
  // match dashes inside the content.
  if (boundary.empty() || !content_type.starts_with("multipart/form-data")) return std::nullopt;
  const std::string delimiter = "--" + std::string(boundary);
  json out = json::array();
  std::size_t pos = text.find(delimiter);
  while (pos != std::string::npos) {
    const std::size_t start = pos + delimiter.size();
    const std::size_t next = text.find(delimiter, start);
    // The piece is what lies between this delimiter and the next one, or the end of the text: a
    // line break, the part's headers, a blank line, the value and a closing line break. It is a
    // view into text, so what has to outlast it is copied below.
    std::string_view piece(text.data() + start, (next == std::string::npos ? text.size() : next) - start);
    // Moves on before the checks, because the continue statements below would otherwise look at
    // the same part for ever.
    pos = next;
    // The closing delimiter is followed by two more dashes, so a piece that starts with them ends
    // the body and whatever follows is ignored.
    if (piece.starts_with("--")) break;
    const auto blank = piece.find("\r\n\r\n");
    if (blank == std::string_view::npos) continue;
    const std::string_view head = piece.substr(0, blank);
    std::string_view value = piece.substr(blank + 4);
    // The line break before a delimiter belongs to the delimiter, not to the value. Just one is
    // removed, so a value that itself ends in a line break keeps it.
    if (value.ends_with("\r\n")) value.remove_suffix(2);
    std::optional<std::string> name;
    std::size_t s = 0;
    // Looks for name=" at the start of a segment between semicolons, which keeps filename=" from
    // matching. With form-data; name="a"; filename="b" the second segment gives a and the search
    // stops. 6 is the length of name=".
    while (s <= head.size() && !name) {
      const std::size_t e = std::min(head.find(';', s), head.size());
      const std::string_view seg = api_core::text::trim_white_space(head.substr(s, e - s));
      if (seg.starts_with("name=\"")) {
        const std::string_view rest = seg.substr(6);
        name = std::string(rest.substr(0, rest.find('"')));
      }
      s = e + 1;
    }
    if (!name) continue;
    out.push_back(json{{"key", *name}, {"type", "text"}, {"value", std::string(value)}});
  }
  // The array may be empty, when no part had a name. That still counts as a value, so
  // request_object writes a form body rather than falling through to raw.
  return out;
}

// True only for in-memory or spooled content that is not empty. request_object asks this last, to
// decide whether a raw body is worth writing; other body kinds answer false.
bool has_bytes(const body::Body& b) {
  if (const auto* bytes = std::get_if<body::Bytes>(&b)) return !bytes->bytes.empty();
  if (const auto* spool = std::get_if<body::Spool>(&b)) return spool->len != 0;
  return false;
}

}  // namespace

// Puts disabled rows of one kind back among the enabled entries, which must be a JSON array, as
// insert throws on other types. A row's index is its place in the finished list, disabled rows
// included: entries A, B with row X at 0 and row Y at 2 become X, A, Y, B.
json with_disabled(json entries, const std::vector<msg::Disabled>& disabled, msg::DisabledKind kind) {
  std::vector<const msg::Disabled*> rows;
  // A form mixes text and file rows in one list, so asking for form rows takes the file rows too.
  for (const auto& row : disabled)
    if (row.kind == kind || (kind == msg::DisabledKind::form && row.kind == msg::DisabledKind::file))
      rows.push_back(&row);
  // Equal indexes keep their given order: the position breaks the tie.
  std::vector<std::pair<std::uint32_t, std::size_t>> keys;
  for (std::size_t i = 0; i < rows.size(); ++i) keys.emplace_back(rows[i]->index, i);
  // Insertion has to run from the lowest index up, because a later insert at a lower place would
  // shift a row that is already where it belongs.
  std::ranges::sort(keys);
  std::vector<const msg::Disabled*> sorted;
  for (const auto& [index, i] : keys) sorted.push_back(rows[i]);
  rows = std::move(sorted);
  for (const auto* row : rows) {
    json object;
    // A file row's value is a path, so it goes under "src" instead of "value".
    if (row->kind == msg::DisabledKind::file) {
      object = json{{"disabled", true}, {"key", row->name}, {"src", row->value}, {"type", "file"}};
    } else {
      // Switched-off credential headers are masked as well, since they would otherwise reach the
      // exported file in the clear.
      const bool secret = kind == msg::DisabledKind::header && h::is_credential(row->name);
      object = json{{"disabled", true}, {"key", row->name},
                    {"value", secret ? mask_secret(row->value) : row->value}};
    }
    // An index past the end, such as 9 in a list of two, is cut back to the size, so the row is
    // appended instead of inserting beyond the array.
    const std::size_t at = std::min<std::size_t>(row->index, entries.size());
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at), std::move(object));
  }
  return entries;
}

// Builds the "request" object, for requests themselves and for the ones stored with examples.
// protocol may be null, and is looked at only to find a GraphQL body.
json request_object(const msg::Request& original, const api_core::protocol::ProtocolRequest* protocol) {
  auto request = original;
  // Works on the copy, so the collection is left unchanged. It has to run before request.url is
  // read below, as both "raw" and the query list are taken from there.
  credentials::strip_userinfo(request);
  json headers = json::array();
  std::string content_type;
  bool have_type = false;
  for (const auto& entry : request.headers) {
    const std::string value = entry.value.to_text();
    headers.push_back(kv(entry.name.as_str(), h::is_credential(entry.name.as_str()) ? credentials::kRedacted : value));
    // The first enabled Content-Type header wins, matched by names_match. Its value later decides
    // how a text body is written, so this loop must come before the body branches.
    if (!have_type && h::names_match(entry.name.as_str(), "content-type")) {
      content_type = value;
      have_type = true;
    }
  }
  json out;
  out["header"] = with_disabled(std::move(headers), request.disabled, msg::DisabledKind::header);
  out["method"] = std::string(request.method.as_str());

  json url{{"raw", request.url}};
  if (!request.path_variables.empty()) {
    json vars = json::array();
    for (const auto& [name, value] : request.path_variables) vars.push_back(kv(name, value));
    url["variable"] = std::move(vars);
  }
  // The raw URL already carries the enabled parameters but has no way to show a disabled one. The
  // separate list is therefore written only when a disabled query row exists, and it then has to
  // repeat the enabled ones.
  if (std::ranges::any_of(request.disabled, [](const auto& r) { return r.kind == msg::DisabledKind::query; })) {
    json query = json::array();
    if (const auto q = request.url.find('?'); q != std::string::npos) {
      const auto hash = request.url.find('#', q);
      // The query ends at the fragment, if there is one. In /p?a=1#f, q is 2 and hash is 6, so the
      // length is 6 - 2 - 1 = 3 and the text is a=1.
      const std::string_view text = std::string_view(request.url).substr(q + 1, hash == std::string::npos ? std::string::npos : hash - q - 1);
      for (const auto& [k, v] : pairs_of(text)) query.push_back(kv(k, v));
    }
    url["query"] = with_disabled(std::move(query), request.disabled, msg::DisabledKind::query);
  }
  out["url"] = std::move(url);

  const std::string text = request.body.to_text();
  // Null for plain requests and for other protocols; the latter are then written by their body
  // like any HTTP request, and export_notes tells the user so.
  const auto* graphql = protocol != nullptr ? std::get_if<api_core::protocol::protocol_request::GraphQl>(protocol) : nullptr;
  if (graphql != nullptr) {
    // The order of these branches matters. GraphQL comes before whatever the body holds, file and
    // multipart bodies are known by their type, and the remaining ones are judged by content type,
    // with raw as the last resort. When no branch applies, "body" is left out.
    out["body"] = json{{"mode", "graphql"},
                       {"graphql", {{"query", graphql->query}, {"variables", graphql->variables.value_or("")}}}};
  } else if (const auto* file = std::get_if<body::File>(&request.body)) {
    out["body"] = json{{"mode", "file"}, {"file", {{"src", file->path}}}};
  } else if (const auto* multipart = std::get_if<body::Multipart>(&request.body)) {
    json form = json::array();
    for (const auto& part : multipart->parts) {
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, body::Text>)
              form.push_back(json{{"key", part.name}, {"type", "text"}, {"value", v.text}});
            else if constexpr (std::is_same_v<T, body::File>)
              form.push_back(json{{"key", part.name}, {"src", v.path}, {"type", "file"}});
            else
              form.push_back(json{{"key", part.name}, {"src", v.file_name}, {"type", "file"}});
          },
          static_cast<const body::PartValue::variant&>(part.value));
      // Relies on each branch of the visit having pushed exactly one entry, so that back() is the
      // current part.
      if (part.content_type) form.back()["contentType"] = *part.content_type;
    }
    out["body"] = json{{"mode", "formdata"}, {"formdata", with_disabled(std::move(form), request.disabled, msg::DisabledKind::form)}};
  } else if (content_type.starts_with("application/x-www-form-urlencoded")) {
    // Postman keeps the rows as typed and encodes them when it sends, so the body's escapes are
    // read back here; an import encodes them again.
    json pairs = json::array();
    for (const auto& [k, v] : api_core::url::form_urldecode(text)) pairs.push_back(kv(k, v));
    out["body"] = json{{"mode", "urlencoded"}, {"urlencoded", with_disabled(std::move(pairs), request.disabled, msg::DisabledKind::form)}};
  } else if (auto fields = multipart_fields(content_type, text)) {
    out["body"] = json{{"mode", "formdata"}, {"formdata", with_disabled(*std::move(fields), request.disabled, msg::DisabledKind::form)}};
  } else if (has_bytes(request.body)) {
    // Reached when the content type names no form, or names multipart without a usable boundary.
    // content_type is an empty string if there was no such header.
    out["body"] = json{{"mimeType", content_type}, {"mode", "raw"}, {"raw", text}};
  }
  if (request.description) out["description"] = *request.description;
  return out;
}

// --- assertions ----------------------------------------------------------------------------------

namespace {

// A numeral JavaScript reads as the same decimal number: optional sign, no leading zeros (which
// sloppy-mode JavaScript reads as octal), optional fraction and exponent. Never inf or nan.
bool is_js_numeral(std::string_view t) {
  // Accepts "-.5", "5." and "1e3"; refuses "007", ".", "1e" and an empty text. expected_value
  // pastes the accepted text into the script without quotes, so anything let through here becomes
  // code.
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  const std::size_t int_start = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  const std::size_t int_digits = i - int_start;
  // A lone zero is fine, as in "0.5", where int_digits is 1.
  if (int_digits > 1 && t[int_start] == '0') return false;
  std::size_t frac_digits = 0;
  if (i < t.size() && t[i] == '.') {
    ++i;
    const std::size_t s = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    frac_digits = i - s;
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    const std::size_t s = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == s) return false;
  }
  // Everything must have been consumed: "12px" stops at 2 of 4 characters and is refused.
  return i == t.size();
}

// Turns a path into a JavaScript expression, one bracketed step at a time: $.items[0].id becomes
// pm.response.json()["items"][0]["id"]. An empty path or a bare $ means the whole document. No
// value comes back for syntax outside names, quoted keys and indexes, such as [*].
std::optional<std::string> json_path_subject(std::string_view property) {
  std::string_view p = api_core::text::trim_white_space(property);
  const bool dollar = p.starts_with('$');
  if (dollar) p.remove_prefix(1);
  std::string out = "pm.response.json()";
  bool first = true;
  while (!p.empty()) {
    // A name needs a dot before it, except at the very start of a path without a dollar sign. So
    // "id" and "$.id" are read, while "$id" and "a[0]b" are refused.
    if (p.front() == '.' || (first && !dollar && p.front() != '[')) {
      if (p.front() == '.') p.remove_prefix(1);
      const std::size_t end = std::min(p.find_first_of(".["), p.size());
      // Catches a missing name, as in "$..a" or a dot at the end of the path.
      if (end == 0) return std::nullopt;
      out += fmt::format("[{}]", literal(p.substr(0, end)));
      p.remove_prefix(end);
    } else if (p.front() == '[') {
      const auto close = p.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      const std::string_view sel = api_core::text::trim_white_space(p.substr(1, close - 1));
      p.remove_prefix(close + 1);
      // The size check keeps a lone quote from counting as both the opening and the closing one.
      if (sel.size() >= 2 && (sel.front() == '"' || sel.front() == '\'') && sel.back() == sel.front()) {
        out += fmt::format("[{}]", literal(sel.substr(1, sel.size() - 2)));
      } else {
        std::string_view digits = sel;
        // from_chars takes no plus sign, so it is removed by hand. A minus sign fails, because n
        // is unsigned.
        if (digits.starts_with('+')) digits.remove_prefix(1);
        std::uint64_t n = 0;
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        // Refuses an empty selector, a number too big for 64 bits, and digits followed by
        // something else, as in "1x".
        if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
        // Prints the parsed number rather than the text, so [+007] comes out as [7] without
        // leading zeros.
        out += fmt::format("[{}]", n);
      }
    } else {
      return std::nullopt;
    }
    first = false;
  }
  return out;
}

// Gives the JavaScript source for the right-hand side of a check. The tests run from the most
// special case to the least: a variable reference, then a number, then a JSON value, and a string
// literal when none of them fits.
std::string expected_value(const as::Assertion& a) {
  const bool ordering = a.comparator == as::Comparator::greater_than || a.comparator == as::Comparator::less_than;
  // The variable's value is known only when the script runs, so the replacement is left to
  // Postman. Its result is text, hence Number() for the ordering checks: "{{max}}" becomes
  // Number(pm.variables.replaceIn("{{max}}")).
  if (a.expected.find("{{") != std::string::npos) {
    std::string e = fmt::format("pm.variables.replaceIn({})", literal(a.expected));
    return ordering ? fmt::format("Number({})", e) : e;
  }
  const std::string_view trimmed = api_core::text::trim_white_space(a.expected);
  // The status code and response time are numbers in Postman, and eql does not treat 200 and "200"
  // as equal, so " 200 " is written as a bare 200.
  if ((a.target == as::AssertionTarget::status || a.target == as::AssertionTarget::response_time || ordering) &&
      is_js_numeral(trimmed))
    return std::string(trimmed);
  if (a.target == as::AssertionTarget::json_path &&
      (a.comparator == as::Comparator::equals || a.comparator == as::Comparator::not_equals)) {
    // Lets an expected value such as {"a": 1} be compared by structure, because eql compares
    // deeply. Text that does not parse falls through and is compared as a string.
    if (auto value = detail::parse_document(a.expected))
      return value->dump(-1, ' ', false, json::error_handler_t::replace);
  }
  return literal(a.expected);
}

std::string check_statement(const as::Assertion& a) {
  std::string subject;
  switch (a.target) {
    case as::AssertionTarget::status: subject = "pm.response.code"; break;
    case as::AssertionTarget::header: subject = fmt::format("pm.response.headers.get({})", literal(a.property)); break;
    case as::AssertionTarget::response_time: subject = "pm.response.responseTime"; break;
    case as::AssertionTarget::body: subject = "pm.response.text()"; break;
    case as::AssertionTarget::json_path: {
      auto s = json_path_subject(a.property);
      // A path that cannot be translated becomes a check that fails with a message, so the
      // assertion stays visible in the exported script instead of vanishing.
      if (!s) return fmt::format("pm.expect.fail({});", literal(fmt::format("{} is not a JSON path Postman can read", a.property)));
      subject = *s;
      break;
    }
  }
  const bool header = a.target == as::AssertionTarget::header;
  switch (a.comparator) {
    case as::Comparator::equals: return fmt::format("pm.expect({}).to.eql({});", subject, expected_value(a));
    case as::Comparator::not_equals: return fmt::format("pm.expect({}).to.not.eql({});", subject, expected_value(a));
    case as::Comparator::contains: return fmt::format("pm.expect({}).to.include({});", subject, expected_value(a));
    case as::Comparator::not_contains: return fmt::format("pm.expect({}).to.not.include({});", subject, expected_value(a));
    // Header, body and JSON values may be text, while above and below need numbers, so the subject
    // is converted first.
    case as::Comparator::greater_than: return fmt::format("pm.expect(Number({})).to.be.above({});", subject, expected_value(a));
    case as::Comparator::less_than: return fmt::format("pm.expect(Number({})).to.be.below({});", subject, expected_value(a));
    case as::Comparator::exists:
      // Headers are asked for by name with has; the other subjects count as existing when they are
      // not undefined, so a JSON null exists.
      return header ? fmt::format("pm.expect(pm.response.headers.has({})).to.equal(true);", literal(a.property))
                    : fmt::format("pm.expect({}).to.not.be.undefined;", subject);
    case as::Comparator::not_exists:
      return header ? fmt::format("pm.expect(pm.response.headers.has({})).to.equal(false);", literal(a.property))
                    : fmt::format("pm.expect({}).to.be.undefined;", subject);
  }
  return {};
}

}  // namespace

// Joins the user's own script and the generated checks into one "test" script, the user's part
// first. Without assertions the script passes through untouched, and an absent one stays absent,
// so that events can leave it out.
std::optional<std::string> test_script(const std::optional<std::string>& post_response,
                                       const std::vector<as::Assertion>& assertions) {
  if (assertions.empty()) return post_response;
  std::string out;
  if (post_response && !post_response->empty()) {
    out = *post_response;
    // Without this newline, a script ending in a // comment would swallow the first generated
    // pm.test.
    if (!out.ends_with('\n')) out += '\n';
  }
  bool first = true;
  for (const auto& a : assertions) {
    if (!first) out += '\n';
    first = false;
    // The doubled braces are fmt's escape for single ones. The name goes through literal, so
    // quotes or line breaks in it cannot end the string early.
    out += fmt::format("pm.test({}, function () {{\n    {}\n}});", literal(a.name()), check_statement(a));
  }
  return out;
}

// --- the document --------------------------------------------------------------------------------

namespace {

json request_item(const tree::RequestNode& node) {
  json item{{"name", node.name}};
  json request = request_object(node.request, node.protocol ? &*node.protocol : nullptr);
  // A request's auth sits inside "request", whereas folders and the collection carry theirs at
  // their own level.
  if (auto a = auth_object(node.auth)) request["auth"] = *a;
  item["request"] = std::move(request);
  if (auto e = events(node.pre_request_script, test_script(node.post_response_script, node.assertions)))
    item["event"] = *e;
  if (!node.examples.empty()) {
    json responses = json::array();
    // Examples repeat the rules of live requests: credential headers in the response are replaced,
    // and the request goes through request_object too. It gets no protocol, so its body is written
    // by type and content type alone.
    for (const auto& ex : node.examples) {
      json header = json::array();
      for (const auto& entry : ex.response.headers)
        header.push_back(kv(entry.name.as_str(), h::is_credential(entry.name.as_str()) ? std::string(credentials::kRedacted) : entry.value.to_text()));
      responses.push_back(json{{"body", ex.response.body.to_text()},
                               {"code", ex.response.status},
                               {"header", std::move(header)},
                               {"name", ex.name},
                               {"originalRequest", request_object(ex.request, nullptr)},
                               {"status", ex.response.status_text}});
    }
    item["response"] = std::move(responses);
  }
  return item;
}

// Folders nest only as deep as the model holds them (the reader caps them).
json folder_item(const tree::Folder& folder) {
  json item{{"name", folder.name}};
  if (auto a = auth_object(folder.auth)) item["auth"] = *a;
  if (folder.description) item["description"] = *folder.description;
  if (auto e = events(folder.pre_request_script, folder.post_response_script)) item["event"] = *e;
  json children = json::array();
  // Recurses into subfolders first and then adds the requests, so all folders come before all
  // requests in the list. export_text uses the same order at the top level.
  for (const auto& f : folder.folders) children.push_back(folder_item(f));
  for (const auto& n : folder.requests) children.push_back(request_item(n));
  if (!children.empty()) item["item"] = std::move(children);
  if (json vars = variables(folder.variables, folder.disabled); !vars.empty()) item["variable"] = std::move(vars);
  return item;
}

// Joins names for a sentence: "a", "a and b", "a, b and c". The list must not be empty, because
// back() would then be undefined; export_notes checks this before calling.
std::string joined_features(const std::vector<std::string_view>& features) {
  if (features.size() == 1) return std::string(features[0]);
  std::string head;
  for (std::size_t i = 0; i + 1 < features.size(); ++i) {
    if (i > 0) head += ", ";
    head += features[i];
  }
  return fmt::format("{} and {}", head, features.back());
}

}  // namespace

// Builds the whole document in memory and then writes it as text. nlohmann::json keeps object keys
// sorted, so the order of the assignments below does not matter, unlike the order of entries
// within the arrays.
std::expected<std::string, std::string> export_text(const tree::Collection& c) {
  json doc;
  json info{{"name", c.name}, {"schema", kSchema}};
  if (c.description) info["description"] = *c.description;
  doc["info"] = std::move(info);
  json items = json::array();
  for (const auto& f : c.folders) items.push_back(folder_item(f));
  for (const auto& n : c.requests) items.push_back(request_item(n));
  doc["item"] = std::move(items);
  if (json vars = variables(c.variables, c.disabled); !vars.empty()) doc["variable"] = std::move(vars);
  if (auto a = auth_object(c.auth)) doc["auth"] = *a;
  if (auto e = events(c.pre_request_script, c.post_response_script)) doc["event"] = *e;
  std::string out;
  api_core::json::TextWriter w(out, true);
  w.value(doc);
  // The error is looked at once, after the write. On failure its message is returned and whatever
  // had been put in out is dropped.
  if (w.failed()) return std::unexpected(w.error()->message());
  return out;
}

// Tells the user in plain sentences what the export cannot carry over. It reads the collection on
// its own and does not depend on export_text having run. One request may give several notes: one
// for each uploaded file, and at most one about its protocol.
std::vector<std::string> export_notes(const tree::Collection& c) {
  std::vector<std::string> out;
  for (const auto* node : c.requests_in_order()) {
    // A form field of Postman's names a file by its path; an uploaded file's content has no place.
    if (const auto* multipart = std::get_if<body::Multipart>(&node->request.body)) {
      for (const auto& part : multipart->parts)
        if (const auto* upload = std::get_if<body::Upload>(&part.value))
          out.push_back(fmt::format("{} names the uploaded file {} by its name alone: a Postman form field "
                                    "cannot hold a file's content.",
                                    node->name, upload->file_name));
    }
    if (!node->protocol) continue;
    if (const auto* g = std::get_if<api_core::protocol::protocol_request::GraphQl>(&*node->protocol)) {
      std::vector<std::string_view> features;
      if (g->operation_name && !g->operation_name->empty()) features.push_back("operation name");
      if (g->persisted) features.push_back("persisted query");
      if (g->batch) features.push_back("batching");
      if (!g->uploads.empty()) features.push_back("files");
      // A GraphQL request with just a query and variables loses nothing, so it gets no note.
      if (features.empty()) continue;
      out.push_back(fmt::format("{} leaves out its {}: a Postman GraphQL body holds the query and variables alone.",
                                node->name, joined_features(features)));
      // Keeps GraphQL requests away from the last note, which is for protocols written as plain
      // HTTP requests.
      continue;
    }
    out.push_back(fmt::format("{} is written as an HTTP request: Postman collections have no form for its protocol.", node->name));
  }
  return out;
}

}  // namespace api_format::postman
