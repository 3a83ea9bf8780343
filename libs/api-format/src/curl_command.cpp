#include "api_format/curl_command.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include <fmt/core.h>

#include "api_core/text.hpp"
#include "api_format/push_header.hpp"
#include "code_points.hpp"
#include "document.hpp"

namespace api_format::curl {
namespace {

namespace h = api_core::http::headers;
namespace body = api_core::http::body;
using report::Outcome;

using api_core::text::append_utf8;
using detail::code_point_at;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The backslash rules shared by double quotes and bare text; `i` is at the backslash. Returns
// the index after what was read.
std::size_t read_backslash(std::string_view s, std::size_t i, std::string& word) {
  ++i;
  if (i >= s.size()) return i;
  const char c = s[i];
  if (c == '\n') return i + 1;
  if (c == '\r') {
    if (i + 1 < s.size() && s[i + 1] == '\n') return i + 2;
    word += '\r';
    return i + 1;
  }
  if (c == 'n') word += '\n';
  else if (c == 'r') word += '\r';
  else if (c == 't') word += '\t';
  else {
    const auto cp = code_point_at(s, i);
    word.append(s.substr(i, cp.length));
    return i + cp.length;
  }
  return i + 1;
}

// Bytes from \x and octal escapes wait here until something else is added, then go in as UTF-8
// where they form it and as U+0080..U+00FF where they do not.
struct EscapedBytes {
  std::string pending;
  void flush(std::string& word) {
    std::size_t i = 0;
    while (i < pending.size()) {
      const auto cp = code_point_at(pending, i);
      if (cp.value == 0xFFFD && !pending.substr(i).starts_with("\xEF\xBF\xBD")) {
        append_utf8(word, static_cast<unsigned char>(pending[i]));
        ++i;
      } else {
        word.append(pending, i, cp.length);
        i += cp.length;
      }
    }
    pending.clear();
  }
};

// A $'…' quote from `i` (just after the opening quote) to its closing quote or the end.
std::size_t read_ansi_quote(std::string_view s, std::size_t i, std::string& word) {
  EscapedBytes bytes;
  auto put = [&](std::string_view text) {
    bytes.flush(word);
    word.append(text);
  };
  auto put_code = [&](char32_t c) {
    bytes.flush(word);
    append_utf8(word, c);
  };
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\'') {
      ++i;
      break;
    }
    if (c != '\\') {
      const auto cp = code_point_at(s, i);
      put(s.substr(i, cp.length));
      i += cp.length;
      continue;
    }
    if (i + 1 >= s.size()) {
      put("\\");
      ++i;
      break;
    }
    const char e = s[i + 1];
    i += 2;
    switch (e) {
      case 'a': put_code(7); continue;
      case 'b': put_code(8); continue;
      case 'e':
      case 'E': put_code(27); continue;
      case 'f': put_code(12); continue;
      case 'n': put_code(10); continue;
      case 'r': put_code(13); continue;
      case 't': put_code(9); continue;
      case 'v': put_code(11); continue;
      case '\\':
      case '\'':
      case '"':
      case '?': put_code(static_cast<unsigned char>(e)); continue;
      default: break;
    }
    if (e == 'c') {
      if (i >= s.size()) {
        put("\\c");
        continue;
      }
      const auto cp = code_point_at(s, i);
      put_code(cp.value & 0x1F);
      i += cp.length;
      continue;
    }
    if (e == 'x' || e == 'u' || e == 'U') {
      const std::size_t most = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      std::uint32_t value = 0;
      std::size_t n = 0;
      while (n < most && i + n < s.size() && hex_value(s[i + n]) >= 0)
        value = value * 16 + static_cast<std::uint32_t>(hex_value(s[i + n++]));
      if (n == 0) {
        put(e == 'x' ? "\\x" : e == 'u' ? "\\u" : "\\U");
        continue;
      }
      i += n;
      if (e == 'x') {
        bytes.pending += static_cast<char>(value);
      } else if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        put(e == 'u' ? "\\u" : "\\U");
      } else {
        put_code(value);
      }
      continue;
    }
    if (e >= '0' && e <= '7') {
      std::uint32_t value = static_cast<std::uint32_t>(e - '0');
      for (std::size_t n = 1; n < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++n)
        value = value * 8 + static_cast<std::uint32_t>(s[i++] - '0');
      bytes.pending += static_cast<char>(value % 256);
      continue;
    }
    const auto cp = code_point_at(s, i - 1);
    put("\\");
    put(s.substr(i - 1, cp.length));
    i += cp.length - 1;
  }
  bytes.flush(word);
  return i;
}

}  // namespace

std::vector<std::string> tokenize(std::string_view s) {
  std::vector<std::string> words;
  std::string word;
  bool open = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    // A line continuation neither opens nor ends a word.
    if (c == '\\' && i + 1 < s.size() &&
        (s[i + 1] == '\n' || (s[i + 1] == '\r' && i + 2 < s.size() && s[i + 2] == '\n'))) {
      i += s[i + 1] == '\n' ? 2 : 3;
      continue;
    }
    const auto cp = code_point_at(s, i);
    if (api_core::text::is_white_space(cp.value)) {
      if (open) words.push_back(std::exchange(word, {}));
      open = false;
      i += cp.length;
      continue;
    }
    open = true;
    if (c == '\'') {
      auto end = s.find('\'', i + 1);
      if (end == std::string_view::npos) end = s.size();
      word.append(s.substr(i + 1, end - i - 1));
      i = std::min(end + 1, s.size());
    } else if (c == '"') {
      ++i;
      while (i < s.size() && s[i] != '"') {
        if (s[i] == '\\') {
          i = read_backslash(s, i, word);
        } else {
          word += s[i++];
        }
      }
      if (i < s.size()) ++i;
    } else if (c == '$' && i + 1 < s.size() && s[i + 1] == '\'') {
      i = read_ansi_quote(s, i + 2, word);
    } else if (c == '\\') {
      i = read_backslash(s, i, word);
    } else {
      word.append(s.substr(i, cp.length));
      i += cp.length;
    }
  }
  if (open) words.push_back(std::move(word));
  return words;
}

namespace {

struct FormField {
  std::string argument;
  bool literal = false;
};

struct State {
  Parsed out;
  std::optional<std::string> url;
  std::optional<std::string> method;
  std::vector<std::string> data;
  std::vector<FormField> fields;
  std::vector<std::string> removals;
  std::optional<std::string> body_file;
  std::string body_file_flag;
  bool get = false;
  bool binary = false;
  // The secret of the latest --user, which a later --user replaces; headers never share it.
  std::optional<std::size_t> user_secret;
};

// The reference name for a credential: a header's secret of the same name and value is shared;
// another value under a taken name gets the next free "_2", "_3", … suffix.
std::string secret_name(State& state, std::string_view base, const std::string& value,
                        std::string source, bool shareable) {
  auto& secrets = state.out.secrets;
  std::string name(base);
  for (std::uint64_t counter = 2;; ++counter) {
    const auto it = std::ranges::find_if(secrets, [&](const auto& s) { return s.name == name; });
    if (it == secrets.end()) break;
    const bool is_user = state.user_secret && *state.user_secret == static_cast<std::size_t>(it - secrets.begin());
    if (shareable && !is_user && it->value == value) return name;
    name = fmt::format("{}_{}", base, counter);
  }
  secrets.push_back(ImportedSecret{name, value, std::move(source)});
  return name;
}

void add_header(State& state, std::string_view name, std::string_view value) {
  const std::string lower = api_core::text::ascii_lower(name);
  std::string_view base;
  if (lower == "apikey" || lower == "api-key" || lower == "x-api-key" || lower == "x-auth-token") {
    base = "api_key";
  } else if (lower == "authorization") {
    const auto trimmed = api_core::text::trim_white_space(value);
    const std::string_view rest = value.substr(static_cast<std::size_t>(trimmed.data() - value.data()));
    base = rest.size() >= 5 && api_core::text::equals_ignoring_ascii_case(rest.substr(0, 5), "basic")
               ? "basic_auth"
               : "auth_token";
  }
  if (base.empty()) {
    push_header(state.out.request.headers, name, value);
    return;
  }
  // A header the model cannot hold takes no secret with it.
  if (!h::HeaderName::try_from(name) || !h::HeaderValue::try_from(value)) return;
  const std::string reference = fmt::format(
      "{{{{{}}}}}", secret_name(state, base, std::string(value), fmt::format("the {} header", name), true));
  push_header(state.out.request.headers, name, reference);
}

void add_header_line(State& state, std::string_view option, std::string_view line) {
  using api_core::text::trim_white_space;
  if (line.ends_with(';')) {
    const auto name = trim_white_space(line.substr(0, line.size() - 1));
    if (!name.empty()) state.removals.push_back(api_core::text::ascii_lower(name));
    return;
  }
  const auto colon = line.find(':');
  const auto name = colon == std::string_view::npos ? std::string_view{} : trim_white_space(line.substr(0, colon));
  if (name.empty()) {
    report::note(state.out.report, option, "a header with no colon in it", Outcome::Lost);
    return;
  }
  add_header(state, name, trim_white_space(line.substr(colon + 1)));
}

// curl sends "Authorization: Basic base64(user:password)"; the request keeps the user name and
// carries the password as a reference, so setting the variable restores exactly that header.
void add_user(State& state, const std::string& value) {
  const auto colon = value.find(':');
  const std::string user = value.substr(0, colon);
  const std::string password = colon == std::string::npos ? std::string() : value.substr(colon + 1);
  auto& secrets = state.out.secrets;
  if (state.user_secret) {
    secrets.erase(secrets.begin() + static_cast<std::ptrdiff_t>(*state.user_secret));
    state.user_secret.reset();
  }
  if (password.empty()) {
    state.out.auth = api_core::model::auth::Basic{user, ""};
    return;
  }
  const std::string name = secret_name(state, "basic_auth", password, "the --user flag", false);
  state.user_secret = secrets.size() - 1;
  state.out.auth = api_core::model::auth::Basic{user, fmt::format("{{{{{}}}}}", name)};
}

std::string form_encode(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

void add_urlencoded(State& state, std::string_view option, std::string_view value) {
  const auto at = value.find('@');
  const auto equals = value.find('=');
  if (at != std::string_view::npos && (equals == std::string_view::npos || equals > at)) {
    report::note(state.out.report, fmt::format("{} {}", option, value),
                 fmt::format("{} was not read; add its content to the body", value.substr(at + 1)),
                 Outcome::Approximated);
    return;
  }
  if (equals != std::string_view::npos) {
    state.data.push_back(form_encode(value.substr(0, equals)) + "=" + form_encode(value.substr(equals + 1)));
  } else {
    state.data.push_back(form_encode(value));
  }
}

std::optional<std::uint32_t> read_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string local_file_reason(std::string_view path) {
  return fmt::format("a send reads the local file {}", path);
}

body::Multipart form_body(State& state) {
  body::Multipart multipart;
  for (const auto& field : state.fields) {
    const std::string_view argument = field.argument;
    const auto equals = argument.find('=');
    const std::string name(argument.substr(0, equals));
    const std::string_view value = equals == std::string_view::npos ? std::string_view{} : argument.substr(equals + 1);
    if (!field.literal && value.starts_with('<')) {
      report::note(state.out.report, argument, "a form field that reads its value from a file was imported as empty",
                   Outcome::Approximated);
      multipart.parts.push_back({name, body::Text{""}});
    } else if (!field.literal && value.starts_with('@')) {
      const auto rest = value.substr(1);
      const auto semicolon = rest.find(';');
      const std::string path(rest.substr(0, semicolon));
      if (semicolon != std::string_view::npos && semicolon + 1 < rest.size())
        report::note(state.out.report, fmt::format("-F {}=@{}", name, rest),
                     "the options after the path were left out; the file's extension names its type",
                     Outcome::Approximated);
      report::note(state.out.report, fmt::format("-F {}", argument), local_file_reason(path), Outcome::Approximated);
      multipart.parts.push_back({name, body::File{path}});
    } else {
      multipart.parts.push_back({name, body::Text{std::string(value)}});
    }
  }
  return multipart;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '&';
    out += parts[i];
  }
  return out;
}

void set_content_type(api_core::http::message::Request& request, std::string_view type) {
  request.headers.set(h::HeaderName::literal("Content-Type"), h::HeaderValue::literal_bytes(type));
}

void build_body(State& state) {
  auto& request = state.out.request;
  if (state.get && !state.data.empty()) {
    request.url += request.url.find('?') == std::string::npos ? '?' : '&';
    request.url += joined(state.data);
    return;
  }
  if (!state.fields.empty()) {
    request.body = form_body(state);
    return;
  }
  if (state.body_file) {
    report::note(state.out.report, state.body_file_flag, local_file_reason(*state.body_file), Outcome::Approximated);
    request.body = body::File{*state.body_file};
    if (!request.headers.contains("Content-Type")) set_content_type(request, "application/octet-stream");
    return;
  }
  if (state.data.empty()) return;
  const std::string text = joined(state.data);
  request.body = body::Bytes{std::vector<std::uint8_t>(text.begin(), text.end())};
  if (request.headers.contains("Content-Type")) return;
  const auto document = detail::parse_document(text);
  if (document && (document->is_object() || document->is_array())) {
    report::note(state.out.report, "-d", "the data is JSON, so it is sent as application/json instead of curl's default form type",
                 Outcome::Approximated);
    set_content_type(request, "application/json");
  } else {
    set_content_type(request, "application/x-www-form-urlencoded");
  }
}

bool is_any(std::string_view word, std::initializer_list<std::string_view> names) {
  return std::ranges::find(names, word) != names.end();
}

}  // namespace

std::expected<Parsed, std::string> parse(std::string_view text) {
  const auto words = tokenize(text);
  State state;
  auto& out = state.out;
  std::size_t i = 0;
  if (!words.empty() && words[0].size() >= 4 && words[0].ends_with("curl")) i = 1;
  for (; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (!word.starts_with('-')) {
      if (!state.url) state.url = word;
      else report::note(out.report, word, "a second bare word, which curl would also reject", Outcome::Lost);
      continue;
    }
    // Options without a value.
    if (is_any(word, {"-G", "--get"})) {
      state.get = true;
      continue;
    }
    if (is_any(word, {"-I", "--head"})) {
      state.method = "HEAD";
      continue;
    }
    if (is_any(word, {"-k", "--insecure"})) {
      out.insecure = true;
      continue;
    }
    if (is_any(word, {"-L", "--location"})) {
      out.follow_redirects = 10;
      continue;
    }
    if (word == "--compressed") {
      out.compressed = true;
      continue;
    }
    if (is_any(word, {"--http2", "--http3", "--http2-prior-knowledge", "--path-as-is"})) {
      report::note(out.report, word, "no effect on the request that is sent", Outcome::Skipped);
      continue;
    }
    static constexpr std::string_view kValued[] = {
        "-X", "--request", "-H", "--header", "-d", "--data", "--data-raw", "--data-ascii", "--data-binary",
        "--data-urlencode", "-F", "--form", "--form-string", "-u", "--user", "-b", "--cookie", "-A",
        "--user-agent", "-e", "--referer", "-x", "--proxy", "--cert", "--key", "--cacert", "--capath",
        "--url", "--max-redirs", "--retry", "-o", "--output", "-w", "--write-out"};
    if (std::ranges::find(kValued, word) == std::end(kValued)) {
      report::note(out.report, word, "this build does not model that flag", Outcome::Lost);
      continue;
    }
    if (i + 1 >= words.size()) return std::unexpected(fmt::format("{} was given no value", word));
    const std::string& value = words[++i];
    if (is_any(word, {"-X", "--request"})) {
      std::string method = value;
      for (auto& c : method)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      state.method = std::move(method);
    } else if (is_any(word, {"-H", "--header"})) {
      add_header_line(state, word, value);
    } else if (is_any(word, {"-d", "--data", "--data-raw", "--data-ascii"})) {
      state.data.push_back(value);
    } else if (word == "--data-binary") {
      if (value.starts_with('@')) {
        state.body_file = value.substr(1);
        state.body_file_flag = word;
      } else {
        state.data.push_back(value);
        state.binary = true;
      }
    } else if (word == "--data-urlencode") {
      add_urlencoded(state, word, value);
    } else if (is_any(word, {"-F", "--form"})) {
      state.fields.push_back({value, false});
    } else if (word == "--form-string") {
      state.fields.push_back({value, true});
    } else if (is_any(word, {"-u", "--user"})) {
      add_user(state, value);
    } else if (is_any(word, {"-b", "--cookie"})) {
      add_header(state, "Cookie", value);
    } else if (is_any(word, {"-A", "--user-agent"})) {
      add_header(state, "User-Agent", value);
    } else if (is_any(word, {"-e", "--referer"})) {
      add_header(state, "Referer", value);
    } else if (is_any(word, {"-x", "--proxy"})) {
      out.proxy = value.find("://") != std::string::npos ? value : "http://" + value;
    } else if (word == "--cert") {
      out.client_certificate = value;
    } else if (word == "--key") {
      out.client_key = value;
    } else if (is_any(word, {"--cacert", "--capath"})) {
      out.ca = value;
    } else if (word == "--url") {
      state.url = value;
    } else if (word == "--max-redirs") {
      out.max_redirects = read_count(value);
      if (!out.max_redirects) report::note(out.report, word, "the redirect limit was not a number", Outcome::Approximated);
    } else if (word == "--retry") {
      out.retry = read_count(value);
      if (!out.retry) report::note(out.report, word, "the retry count was not a number", Outcome::Approximated);
    } else {  // -o, --output, -w, --write-out
      report::note(out.report, word, "it controls what curl writes locally, not the request", Outcome::Skipped);
    }
  }
  if (!state.url) return std::unexpected(std::string("the command names no URL"));
  out.request.url = *state.url;
  build_body(state);
  for (const auto& name : state.removals) out.request.headers.remove(name);
  std::string method;
  if (state.method) {
    method = *state.method;
  } else if (state.get) {
    method = "GET";
  } else {
    const auto& b = out.request.body;
    const bool sends = std::holds_alternative<body::File>(b) || std::holds_alternative<body::Multipart>(b) ||
                       (std::holds_alternative<body::Bytes>(b) && !std::get<body::Bytes>(b).bytes.empty());
    method = sends ? "POST" : "GET";
  }
  if (state.binary)
    report::note(out.report, "--data-binary", "binary data is imported as text, so a body with NUL bytes may not survive",
                 Outcome::Approximated);
  out.request.method = report::method_or_get(method, out.report);
  return std::move(state.out);
}

}  // namespace api_format::curl
