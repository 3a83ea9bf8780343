/*
 * Turns a curl command line into a request with its auth, settings, extracted secrets and a report
 * on what was changed or left out. `parse` splits the text with `tokenize`, which applies shell or
 * Windows cmd quoting, and hands each option to `apply_option`. Options may come in any order, so
 * they mostly gather in one `State`; the body, the method and the settings are worked out after
 * the last word. Passwords, bearer tokens and the values of certain headers become `{{name}}`
 * references, with the real text kept in the secrets list. Local files named by the command are
 * reported or referred to by path, never opened.
 */
#include "api_format/curl_command.hpp"

#include <algorithm>
#include <charconv>
#include <span>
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

// The -1 for anything but a hex digit is what ends the digit loop in `read_ansi_quote`.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A backslash outside quotes, as the shell reads it; `i` is at the backslash. A backslash and a
// line break (LF or CR LF) vanish; a backslash and any other character give that character. A
// backslash at the very end is dropped. Returns the index after what was read.
std::size_t read_backslash(std::string_view s, std::size_t i, std::string& word) {
  ++i;
  if (i >= s.size()) return i;
  const char c = s[i];
  if (c == '\n') return i + 1;
  // Only CR followed by LF is a line break here; a lone CR falls through and is added as an
  // ordinary character.
  if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') return i + 2;
  // The whole code point is copied, so an escaped multi-byte character stays in one piece.
  const auto cp = code_point_at(s, i);
  word.append(s.substr(i, cp.length));
  return i + cp.length;
}

// A backslash inside double quotes: it escapes only $, `, ", \ and a line break; before anything
// else it stays, and so does one at the end of an unclosed quote.
std::size_t read_quoted_backslash(std::string_view s, std::size_t i, std::string& word) {
  ++i;
  if (i >= s.size()) {
    word += '\\';
    return i;
  }
  const char c = s[i];
  if (c == '\n') return i + 1;
  if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') return i + 2;
  if (c == '$' || c == '`' || c == '"' || c == '\\') {
    word += c;
    return i + 1;
  }
  word += '\\';
  // The character after the backslash is not consumed; the caller's loop reads it next as ordinary
  // quoted text. "\n" typed inside double quotes therefore stays a backslash and an "n".
  return i;
}

// Bytes from \x and octal escapes wait here until something else is added, then go in as UTF-8
// where they form it and as U+0080..U+00FF where they do not.
struct EscapedBytes {
  std::string pending;
  void flush(std::string& word) {
    std::size_t i = 0;
    while (i < pending.size()) {
      const auto cp = code_point_at(pending, i);
      // U+FFFD is what `code_point_at` gives for a bad byte, but the pending bytes may also spell
      // a real U+FFFD, EF BF BD; the second test tells them apart. `\xC3\xA9` forms U+00E9, while
      // a lone `\xFF` is not UTF-8 and becomes U+00FF.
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
  // Both helpers flush first. Otherwise bytes still pending from `\x` or octal escapes would land
  // after text that followed them in the quote.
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
    // A backslash that ends the input has nothing to escape and is kept as text.
    if (i + 1 >= s.size()) {
      put("\\");
      ++i;
      break;
    }
    const char e = s[i + 1];
    // From here `i` is just past the escape letter, so the branches below read their digits or
    // argument from `s[i]`.
    i += 2;
    // Inside the switch, `continue` moves on to the next turn of the while loop, while `break`
    // only leaves the switch for the escapes that need more input.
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
      // Keeping the low five bits gives the control character: "A" is 0x41, so `\cA` is 1.
      put_code(cp.value & 0x1F);
      i += cp.length;
      continue;
    }
    if (e == 'x' || e == 'u' || e == 'U') {
      // These are upper limits, and fewer digits are accepted: `\x9` followed by "z" is the byte 9
      // and then a "z". Eight hex digits still fit the 32-bit value.
      const std::size_t most = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      std::uint32_t value = 0;
      std::size_t n = 0;
      while (n < most && i + n < s.size() && hex_value(s[i + n]) >= 0)
        value = value * 16 + static_cast<std::uint32_t>(hex_value(s[i + n++]));
      // With no hex digit after it the escape is not one, and it stays in the word as typed.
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
      // The first digit is already read, so the loop takes at most two more: `\101` is 1*64 + 0*8
      // + 1 = 65, the letter "A".
      std::uint32_t value = static_cast<std::uint32_t>(e - '0');
      for (std::size_t n = 1; n < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++n)
        value = value * 8 + static_cast<std::uint32_t>(s[i++] - '0');
      // Three octal digits reach 511, and the remainder keeps the low eight bits: `\401` is 257
      // and gives the byte 1.
      bytes.pending += static_cast<char>(value % 256);
      continue;
    }
    // An unknown escape keeps its backslash. The character after it may be several bytes long, and
    // `i` already stands one byte into it, hence the steps of -1 here and below.
    const auto cp = code_point_at(s, i - 1);
    put("\\");
    put(s.substr(i - 1, cp.length));
    i += cp.length - 1;
  }
  // Bytes from an escape at the very end of the quote are still pending and would be lost without
  // this flush.
  bytes.flush(word);
  return i;
}

}  // namespace

namespace {

// Windows cmd lines, as browsers write "Copy as cURL (cmd)": a caret escapes the next character
// (a caret before a line break continues the line) and every double quote is written ^", so cmd
// itself never quotes. What reaches curl is then split by the C runtime's rules: double quotes
// group, \" is a quote, 2n backslashes before a quote are n, other backslashes stay.
// Such a line continues with " ^" at the end of its lines, begins a word with ^" (its URL or any
// option's value, wherever the options stand), or writes a quote inside a value as ^\^" (the C
// runtime's \" with each character escaped for cmd); a shell line with ^" inside its data is
// none of these.
bool looks_like_cmd(std::string_view s) {
  if (s.find(" ^\n") != std::string_view::npos || s.find(" ^\r\n") != std::string_view::npos) return true;
  if (s.find("^\\^\"") != std::string_view::npos) return true;
  // Only a caret quote that follows a space or tab counts, as that is where a word begins; a caret
  // quote in the middle of a word proves nothing.
  for (std::size_t at = s.find("^\""); at != std::string_view::npos; at = s.find("^\"", at + 1)) {
    if (at > 0 && (s[at - 1] == ' ' || s[at - 1] == '\t')) return true;
  }
  // The loop above needs a blank in front of the caret quote, so text that opens with one directly
  // is caught here.
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return false;
  auto rest = s.substr(first);
  const auto end = rest.find_first_of(" \t");
  if (end != std::string_view::npos && rest.substr(0, end).ends_with("curl")) {
    rest.remove_prefix(end);
    const auto next = rest.find_first_not_of(" \t");
    rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next);
  }
  return rest.starts_with("^\"");
}

// Works in two passes. The first undoes cmd's caret escapes and writes what curl would receive
// into `plain`; the second splits that into words by the C runtime's quote and backslash rules.
// They cannot be merged simply, because a quote written as ^" is literal to cmd but still groups
// words for the C runtime.
std::vector<std::string> tokenize_cmd(std::string_view s) {
  std::string plain;
  plain.reserve(s.size());
  bool cmd_quoted = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\r') continue;
    // Only a quote without a caret gets here, since the caret branch consumes the character after
    // it. While this flag is set, carets are ordinary text and line breaks are kept.
    if (c == '"') cmd_quoted = !cmd_quoted;
    // A caret that is the last character has nothing to escape and stays in the text.
    if (c == '^' && !cmd_quoted && i + 1 < s.size()) {
      ++i;
      if (s[i] == '\r' && i + 1 < s.size()) ++i;
      // A caret followed by two LF characters leaves one LF: the first is removed as a
      // continuation, the second is the literal character after it. That is how a line break
      // inside a value survives.
      if (s[i] == '\n') {
        // The line break is escaped away and the first character of the next line is literal.
        if (i + 1 < s.size()) plain += s[++i] == '\r' ? '\n' : s[i];
        continue;
      }
      plain += s[i];
      continue;
    }
    // An unescaped line break ends cmd's command; inside one request line it only separates.
    plain += c == '\n' && !cmd_quoted ? ' ' : c;
  }
  std::vector<std::string> words;
  std::string word;
  // Tracks that a word has begun even while `word` is still empty, so a pair of quotes with
  // nothing between them yields an empty word.
  bool open = false;
  bool quoted = false;
  for (std::size_t i = 0; i < plain.size();) {
    const char c = plain[i];
    if (!quoted && (c == ' ' || c == '\t' || c == '\n')) {
      if (open) words.push_back(std::exchange(word, {}));
      open = false;
      ++i;
      continue;
    }
    open = true;
    if (c == '\\') {
      // The whole run of backslashes has to be counted before its meaning is known, because that
      // depends on whether a quote follows.
      std::size_t n = 0;
      while (i + n < plain.size() && plain[i + n] == '\\') ++n;
      i += n;
      if (i < plain.size() && plain[i] == '"') {
        // Three backslashes and a quote give one backslash and a literal quote. With two, one
        // backslash is written and the quote is left for the next turn, where it opens or closes a
        // group.
        word.append(n / 2, '\\');
        if (n % 2 == 1) {
          word += '"';
          ++i;
        }
      } else {
        word.append(n, '\\');
      }
      continue;
    }
    if (c == '"') {
      // Inside quotes a doubled quote is one literal quote and the group stays open, so "a""b" in
      // full quotes reads as a"b.
      if (quoted && i + 1 < plain.size() && plain[i + 1] == '"') {
        word += '"';
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    word += c;
    ++i;
  }
  if (open) words.push_back(std::move(word));
  return words;
}

}  // namespace

// Splits as a POSIX-style shell would, but expands nothing: `$NAME`, backticks and wildcards stay
// as text. Pieces that touch join into one word, whatever their quoting, and a quote left open
// runs to the end of the input without an error.
std::vector<std::string> tokenize(std::string_view s) {
  if (looks_like_cmd(s)) return tokenize_cmd(s);
  std::vector<std::string> words;
  std::string word;
  // Set by the start of a quote as well as by a character, so that `-d ''` still passes an empty
  // value instead of losing the word.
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
    // Unicode white space separates words too, so a no-break space brought in by copying does not
    // glue two options together.
    if (api_core::text::is_white_space(cp.value)) {
      if (open) words.push_back(std::exchange(word, {}));
      open = false;
      i += cp.length;
      continue;
    }
    open = true;
    if (c == '\'') {
      // Nothing is an escape inside single quotes, so the next quote always ends them. The bound
      // on `i` below covers a missing closing quote, where `end` is already the size of the text.
      auto end = s.find('\'', i + 1);
      if (end == std::string_view::npos) end = s.size();
      word.append(s.substr(i + 1, end - i - 1));
      i = std::min(end + 1, s.size());
    } else if (c == '"') {
      ++i;
      while (i < s.size() && s[i] != '"') {
        if (s[i] == '\\') {
          i = read_quoted_backslash(s, i, word);
        } else {
          word += s[i++];
        }
      }
      if (i < s.size()) ++i;
    } else if (c == '$' && i + 1 < s.size() && s[i + 1] == '\'') {
      // `$'` is recognised only outside other quotes, because the two branches above consume their
      // contents themselves.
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
  // Set for --form-string, whose value may begin with "@" or "<" and still be plain text.
  bool literal = false;
};

struct DataFile {
  std::string flag;
  std::string path;
  // -d and --data-ascii leave out the file's line breaks; --json sends it as it stands.
  bool strips_line_breaks = false;
};

// Everything the options gather before the request can be put together. `out` is filled in part
// while options are read; the other members are inputs for `build_body`, `fill_settings` and the
// method choice at the end of `parse`.
struct State {
  Parsed out;
  // Stays empty until a bare word or --url gives one, which keeps an absent URL apart from an
  // empty one.
  std::optional<std::string> url;
  std::optional<std::string> method;
  std::vector<std::string> data;
  // Data options that name a file ("-d @path"), which curl reads in their place among the data.
  std::vector<DataFile> data_files;
  std::vector<FormField> fields;
  std::vector<std::string> removals;
  // Set by `--data-binary @path` and by -T, where the later one wins. The flag beside it holds the
  // option as typed, for the report.
  std::optional<std::string> body_file;
  std::string body_file_flag;
  bool get = false;
  bool binary = false;
  bool json = false;
  // -T: the body file goes up with PUT and no content type of curl's own.
  bool upload = false;
  std::optional<std::uint64_t> retry_delay;
  // The secret of the latest --user, which a later --user replaces; headers never share it.
  std::optional<std::size_t> user_secret;
};

// The reference name for a credential: a header's secret of the same name and value is shared;
// another value under a taken name gets the next free "_2", "_3", … suffix.
std::string secret_name(State& state, std::string_view base, const std::string& value,
                        std::string source, bool shareable) {
  // With "api_key" taken by another value, the loop tries "api_key_2", then "api_key_3", and stops
  // at the first free name or, if sharing is allowed, at a name that already has this value. The
  // list is finite, so a free name is always reached.
  auto& secrets = state.out.secrets;
  std::string name(base);
  for (std::uint64_t counter = 2;; ++counter) {
    const auto it = std::ranges::find_if(secrets, [&](const auto& s) { return s.name == name; });
    if (it == secrets.end()) break;
    // The --user secret may be erased when another --user follows. A header sharing it would then
    // hold a reference to a variable that no longer exists.
    const bool is_user = state.user_secret && *state.user_secret == static_cast<std::size_t>(it - secrets.begin());
    if (shareable && !is_user && it->value == value) return name;
    name = fmt::format("{}_{}", base, counter);
  }
  secrets.push_back(ImportedSecret{name, value, std::move(source)});
  return name;
}

void add_header(State& state, std::string_view name, std::string_view value) {
  // Header names are compared in lower case, while the name goes into the request as it was typed.
  // The secret is the entire value, so "Authorization: Bearer abc" becomes a reference to
  // auth_token, which holds "Bearer abc".
  const std::string lower = api_core::text::ascii_lower(name);
  std::string_view base;
  if (lower == "apikey" || lower == "api-key" || lower == "x-api-key" || lower == "x-auth-token") {
    base = "api_key";
  } else if (lower == "authorization") {
    const auto trimmed = api_core::text::trim_white_space(value);
    // The subtraction relies on `trimmed` being a view into `value`. It gives the offset of the
    // first character that is not white space, so leading blanks do not hide the word "basic".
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
  // Catches a line with no colon as well as one with nothing before its colon; neither gives a
  // header name.
  if (name.empty()) {
    report::note(state.out.report, option, "a header with no colon in it", Outcome::Lost);
    return;
  }
  // The split is at the first colon, so the value "10:30" in "X-Time: 10:30" stays whole.
  add_header(state, name, trim_white_space(line.substr(colon + 1)));
}

// curl sends "Authorization: Basic base64(user:password)"; the request keeps the user name and
// carries the password as a reference, so setting the variable restores exactly that header.
void add_user(State& state, const std::string& value) {
  // Only the first colon separates, so "me:a:b" is the user "me" with the password "a:b". Without
  // a colon the whole text is the user name.
  const auto colon = value.find(':');
  const std::string user = value.substr(0, colon);
  const std::string password = colon == std::string::npos ? std::string() : value.substr(colon + 1);
  auto& secrets = state.out.secrets;
  // Erasing the old secret before choosing a name lets a second --user take "basic_auth" again.
  // Later entries move down by one, but headers refer to secrets by name, so they are unaffected.
  if (state.user_secret) {
    secrets.erase(secrets.begin() + static_cast<std::ptrdiff_t>(*state.user_secret));
    state.user_secret.reset();
  }
  if (password.empty()) {
    state.out.auth = api_core::model::auth::Basic{user, ""};
    return;
  }
  // Passing false rules out sharing, so a new entry is always appended. The next line depends on
  // that when it records the last index as the --user secret.
  const std::string name = secret_name(state, "basic_auth", password, "the --user flag", false);
  state.user_secret = secrets.size() - 1;
  state.out.auth = api_core::model::auth::Basic{user, fmt::format("{{{{{}}}}}", name)};
}

std::string form_encode(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    // Encoding goes byte by byte, and the cast keeps bytes above 0x7F positive: "a b&" becomes
    // "a+b%26", and U+00E9 becomes "%C3%A9".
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
  // Whichever of "@" and "=" comes first decides. "a=b@c" is content for "a", while "a@b=c" names
  // the file "b=c", which is reported and not read.
  if (at != std::string_view::npos && (equals == std::string_view::npos || equals > at)) {
    report::note(state.out.report, fmt::format("{} {}", option, value),
                 fmt::format("{} was not read; add its content to the body", value.substr(at + 1)),
                 Outcome::Approximated);
    return;
  }
  if (equals == 0) {
    // curl leaves the "=" out: "=content" is the encoded content alone.
    state.data.push_back(form_encode(value.substr(1)));
  } else if (equals != std::string_view::npos) {
    state.data.push_back(form_encode(value.substr(0, equals)) + "=" + form_encode(value.substr(equals + 1)));
  } else {
    state.data.push_back(form_encode(value));
  }
}

// Accepts digits with one optional "+" in front and nothing else, so signs, blanks and fractions
// give no value. A number too large for 32 bits fails in from_chars: 4294967295 is read,
// 4294967296 is not.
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
    // A field without "=" becomes a part with that name and an empty text.
    const auto equals = argument.find('=');
    const std::string name(argument.substr(0, equals));
    const std::string_view value = equals == std::string_view::npos ? std::string_view{} : argument.substr(equals + 1);
    if (!field.literal && value.starts_with('<')) {
      report::note(state.out.report, argument, "a form field that reads its value from a file was imported as empty",
                   Outcome::Approximated);
      multipart.parts.push_back({name, body::Text{""}});
    } else if (!field.literal && value.starts_with('@')) {
      const auto rest = value.substr(1);
      // In "pic=@a.png;type=image/png" the path is "a.png", and the rest is reported as left out.
      // A bare ";" at the end loses nothing and gets no such note.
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

// Joins repeated data options with "&", as curl does for several -d options: "a=1" and "b=2" give
// "a=1&b=2". The result serves as a query with -G and as the body otherwise.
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

// Passed through fmt::runtime, so the compiler does not check its placeholder: it has to keep
// exactly one {} for the path, because fmt throws when an argument is missing.
constexpr std::string_view kUnreadFile = "not carried: {} was not read; add its content to the body";

// Takes the first source that applies: -G data for the URL, form fields, a whole-body file, a
// single data file, then the joined data. It has to run after all options are read, because the
// header checks below must see every -H, wherever it stood.
void build_body(State& state) {
  auto& request = state.out.request;
  auto& report = state.out.report;
  // With -G the data goes into the URL and the body stays unset. Files cannot be put there without
  // reading them, so each one is reported as lost.
  if (state.get && (!state.data.empty() || !state.data_files.empty())) {
    for (const auto& file : state.data_files)
      report::note(report, file.flag, fmt::format(fmt::runtime(kUnreadFile), file.path), Outcome::Lost);
    if (state.data.empty()) return;
    // The data extends a query that is already there: "/find?a=1" with "b=2" becomes
    // "/find?a=1&b=2", and "/find" becomes "/find?b=2".
    request.url += request.url.find('?') == std::string::npos ? '?' : '&';
    request.url += joined(state.data);
    return;
  }
  if (!state.fields.empty()) {
    request.body = form_body(state);
    return;
  }
  if (state.body_file) {
    report::note(report, state.body_file_flag, local_file_reason(*state.body_file), Outcome::Approximated);
    request.body = body::File{*state.body_file};
    // A default type is added only where the command gave none, so a typed Content-Type is never
    // overridden.
    if (!state.upload && !request.headers.contains("Content-Type"))
      set_content_type(request, state.json ? "application/json" : "application/octet-stream");
    if (state.json && !request.headers.contains("Accept"))
      push_header(request.headers, "Accept", "application/json");
    return;
  }
  // One file alone is the body, read when sending; a file among other data cannot be joined to
  // them without reading it now, which an import never does.
  if (state.data_files.size() == 1 && state.data.empty()) {
    const auto& file = state.data_files.front();
    report::note(report, file.flag, local_file_reason(file.path), Outcome::Approximated);
    if (file.strips_line_breaks)
      report::note(report, file.flag,
                   "approximated: a send reads the file as it stands, where curl leaves out its line breaks",
                   Outcome::Approximated);
    request.body = body::File{file.path};
    if (!request.headers.contains("Content-Type"))
      set_content_type(request, state.json ? "application/json" : "application/x-www-form-urlencoded");
    if (state.json && !request.headers.contains("Accept"))
      push_header(request.headers, "Accept", "application/json");
    return;
  }
  // Reached with several files, or with files beside literal data. The files are reported as lost,
  // and the literal data alone forms the body.
  for (const auto& file : state.data_files)
    report::note(report, file.flag, fmt::format(fmt::runtime(kUnreadFile), file.path), Outcome::Lost);
  if (state.data.empty()) return;
  const std::string text = joined(state.data);
  request.body = body::Bytes{std::vector<std::uint8_t>(text.begin(), text.end())};
  if (state.json) {
    if (!request.headers.contains("Content-Type")) set_content_type(request, "application/json");
    if (!request.headers.contains("Accept")) push_header(request.headers, "Accept", "application/json");
    return;
  }
  // This check comes before the text is parsed: once the type is known, it does not matter whether
  // the data looks like JSON.
  if (request.headers.contains("Content-Type")) return;
  // Only an object or array counts. Data such as `5` or `true` is also valid JSON but could just
  // as well be form text, so it gets the form type.
  const auto document = detail::parse_document(text);
  if (document && (document->is_object() || document->is_array())) {
    report::note(report, "-d", "the data is JSON, so it is sent as application/json instead of curl's default form type",
                 Outcome::Approximated);
    set_content_type(request, "application/json");
  } else {
    set_content_type(request, "application/x-www-form-urlencoded");
  }
}

// curl's options, as `curl --help all` lists them: the short letters with their long names, and
// every long option that takes a value. An option that takes a value always consumes one, known to
// this reader or not, so the value is never mistaken for the URL.
struct ShortOption {
  char letter;
  std::string_view name;
  // True when the option takes a value. It has to agree with `kLongValueOptions`, or the short and
  // long spelling of one option would consume different words.
  bool value;
};

constexpr ShortOption kShortOptions[] = {
    {'a', "--append", false}, {'E', "--cert", true}, {'K', "--config", true}, {'C', "--continue-at", true},
    {'b', "--cookie", true}, {'c', "--cookie-jar", true}, {'d', "--data", true}, {'q', "--disable", false},
    {'D', "--dump-header", true}, {'f', "--fail", false}, {'F', "--form", true}, {'P', "--ftp-port", true},
    {'G', "--get", false}, {'g', "--globoff", false}, {'I', "--head", false}, {'H', "--header", true},
    {'h', "--help", false}, {'0', "--http1.0", false}, {'i', "--include", false}, {'k', "--insecure", false},
    {'4', "--ipv4", false}, {'6', "--ipv6", false}, {'j', "--junk-session-cookies", false},
    {'l', "--list-only", false}, {'L', "--location", false}, {'M', "--manual", false}, {'m', "--max-time", true},
    {'n', "--netrc", false}, {':', "--next", false}, {'N', "--no-buffer", false}, {'o', "--output", true},
    {'Z', "--parallel", false}, {'#', "--progress-bar", false}, {'x', "--proxy", true},
    {'U', "--proxy-user", true}, {'p', "--proxytunnel", false}, {'Q', "--quote", true}, {'r', "--range", true},
    {'e', "--referer", true}, {'J', "--remote-header-name", false}, {'O', "--remote-name", false},
    {'R', "--remote-time", false}, {'X', "--request", true}, {'S', "--show-error", false},
    {'s', "--silent", false}, {'Y', "--speed-limit", true}, {'y', "--speed-time", true}, {'2', "--sslv2", false},
    {'3', "--sslv3", false}, {'t', "--telnet-option", true}, {'z', "--time-cond", true}, {'1', "--tlsv1", false},
    {'T', "--upload-file", true}, {'B', "--use-ascii", false}, {'u', "--user", true}, {'A', "--user-agent", true},
    {'v', "--verbose", false}, {'V', "--version", false}, {'w', "--write-out", true},
};

// Membership decides whether `parse` consumes the next word. If "--max-time" were missing, the "5"
// in "--max-time 5" would be taken for the URL. Valueless options are left out on purpose, since
// listing one would swallow the word after it.
constexpr std::string_view kLongValueOptions[] = {
    "--abstract-unix-socket", "--alt-svc", "--aws-sigv4", "--cacert", "--capath", "--cert", "--cert-type",
    "--ciphers", "--config", "--connect-timeout", "--connect-to", "--continue-at", "--cookie", "--cookie-jar",
    "--create-file-mode", "--crlfile", "--curves", "--data", "--data-ascii", "--data-binary", "--data-raw",
    "--data-urlencode", "--delegation", "--dns-interface", "--dns-ipv4-addr", "--dns-ipv6-addr", "--dns-servers",
    "--doh-url", "--dump-header", "--egd-file", "--engine", "--etag-compare", "--etag-save", "--expect100-timeout",
    "--form", "--form-string", "--ftp-account", "--ftp-alternative-to-user", "--ftp-method", "--ftp-port",
    "--ftp-ssl-ccc-mode", "--happy-eyeballs-timeout-ms", "--header", "--hostpubmd5", "--hostpubsha256", "--hsts",
    "--interface", "--json", "--keepalive-time", "--key", "--key-type", "--krb", "--libcurl", "--limit-rate",
    "--local-port", "--login-options", "--mail-auth", "--mail-from", "--mail-rcpt", "--max-filesize",
    "--max-redirs", "--max-time", "--netrc-file", "--noproxy", "--oauth2-bearer", "--output", "--output-dir",
    "--parallel-max", "--pass", "--pinnedpubkey", "--preproxy", "--proto", "--proto-default", "--proto-redir",
    "--proxy", "--proxy-cacert", "--proxy-capath", "--proxy-cert", "--proxy-cert-type", "--proxy-ciphers",
    "--proxy-crlfile", "--proxy-header", "--proxy-key", "--proxy-key-type", "--proxy-pass", "--proxy-pinnedpubkey",
    "--proxy-service-name", "--proxy-tls13-ciphers", "--proxy-tlsauthtype", "--proxy-tlspassword",
    "--proxy-tlsuser", "--proxy-user", "--proxy1.0", "--pubkey", "--quote", "--random-file", "--range", "--rate",
    "--referer", "--request", "--request-target", "--resolve", "--retry", "--retry-delay", "--retry-max-time",
    "--sasl-authzid", "--service-name", "--socks4", "--socks4a", "--socks5", "--socks5-gssapi-service",
    "--socks5-hostname", "--speed-limit", "--speed-time", "--stderr", "--telnet-option", "--tftp-blksize",
    "--time-cond", "--tls-max", "--tls13-ciphers", "--tlsauthtype", "--tlspassword", "--tlsuser", "--trace",
    "--trace-ascii", "--unix-socket", "--upload-file", "--url", "--url-query", "--user", "--user-agent",
    "--write-out",
};

// Options that only change what curl writes or shows on this machine.
constexpr std::string_view kLocalOptions[] = {
    "--output", "--write-out", "--silent", "--show-error", "--verbose", "--include", "--fail", "--fail-with-body",
    "--fail-early", "--progress-bar", "--no-progress-meter", "--no-buffer", "--remote-name", "--remote-name-all",
    "--remote-header-name", "--remote-time", "--create-dirs", "--dump-header", "--cookie-jar", "--trace",
    "--trace-ascii", "--trace-time", "--stderr", "--libcurl", "--output-dir", "--create-file-mode", "--styled-output",
    "--no-styled-output",
};

// These are valueless options that get a note and change nothing. Short spellings arrive under
// their long names, so -g is covered by "--globoff".
constexpr std::string_view kNoEffectOptions[] = {"--http2", "--http3", "--http2-prior-knowledge", "--path-as-is",
                                                 "--globoff"};

// Compares the whole word, so a shortened long option does not match.
bool is_listed_option(std::span<const std::string_view> names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

// -m: seconds, with a fraction allowed; the settings keep whole seconds, rounded up so a send is
// never cut shorter than the command allowed. 0 is curl's "no limit".
void read_time_limit(State& state, std::string_view typed, std::string_view value) {
  const auto dot = value.find('.');
  const auto whole = read_count(value.substr(0, dot));
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : value.substr(dot + 1);
  // all_of is true for an empty range, so a value without a dot passes here; the test below uses
  // `dot` to reject "5.", where a fraction was announced but is missing.
  const bool digits = std::ranges::all_of(fraction, [](char c) { return c >= '0' && c <= '9'; });
  if (!whole || !digits || (dot != std::string_view::npos && fraction.empty())) {
    report::note(state.out.report, typed, "the time limit was not a number", Outcome::Approximated);
    return;
  }
  const bool rounded = std::ranges::any_of(fraction, [](char c) { return c != '0'; });
  // "2.5" becomes 3, "0.2" becomes 1, and "3.0" stays 3 because only a nonzero digit rounds up.
  // Widening before the addition keeps 4294967295.5 from wrapping to 0.
  const std::uint64_t seconds = std::uint64_t{*whole} + (rounded ? 1 : 0);
  if (seconds == 0) return;
  state.out.settings.timeout = seconds;
  if (rounded)
    report::note(state.out.report, typed,
                 fmt::format("approximated: the time limit is kept in whole seconds, so it became {}", seconds),
                 Outcome::Approximated);
}

// A runtime format string like `kUnreadFile`: the single {} receives the path the option gave.
constexpr std::string_view kCertificateReason =
    "not carried: the request's settings choose certificates from the certificate store by name, so add {} there";

// One option by its long name; `typed` is the word (or letter) as the user wrote it.
void apply_option(State& state, std::string_view name, const std::string& typed, const std::string* given) {
  auto& out = state.out;
  // `given` is null for an option that takes no value. `value` then refers to this local string,
  // so the branches below can read it without testing the pointer.
  const std::string empty;
  const std::string& value = given ? *given : empty;
  if (name == "--get") {
    state.get = true;
  } else if (name == "--head") {
    state.method = "HEAD";
  } else if (name == "--insecure") {
    out.insecure = true;
  } else if (name == "--location") {
    // 10 is the limit used when the command gives no usable --max-redirs; `fill_settings` prefers
    // the command's own number.
    out.follow_redirects = 10;
  } else if (name == "--compressed") {
    out.compressed = true;
  } else if (is_listed_option(kNoEffectOptions, name)) {
    report::note(out.report, typed, "no effect on the request that is sent", Outcome::Skipped);
  } else if (is_listed_option(kLocalOptions, name)) {
    report::note(out.report, typed, "it controls what curl writes locally, not the request", Outcome::Skipped);
  } else if (name == "--request") {
    std::string method = value;
    // Only ASCII letters are raised, so "post" becomes "POST" and other characters stay.
    for (auto& c : method)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    state.method = std::move(method);
  } else if (name == "--header") {
    add_header_line(state, typed, value);
  } else if (name == "--data" || name == "--data-ascii" || name == "--json" ||
             (name == "--data-binary" && value.starts_with('@'))) {
    if (name == "--json") state.json = true;
    // A value that starts with "@" names a file, and "@-" means standard input, which an import
    // does not have. Anything else is data as written.
    if (!value.starts_with('@')) {
      state.data.push_back(value);
    } else if (value == "@-") {
      report::note(out.report, typed, "not carried: the data is read from standard input", Outcome::Lost);
    } else if (name == "--data-binary") {
      // This becomes the whole body and does not join `data_files`, so `build_body` uses it ahead
      // of any -d data.
      state.body_file = value.substr(1);
      state.body_file_flag = typed;
    } else {
      state.data_files.push_back({typed, value.substr(1), name != "--json"});
    }
  } else if (name == "--data-raw") {
    // A leading "@" has no special meaning for this option, so the value is stored without looking
    // for a file.
    state.data.push_back(value);
  } else if (name == "--data-binary") {
    state.data.push_back(value);
    // Remembered so that `parse` adds its note on binary data once, however often the option
    // appears.
    state.binary = true;
  } else if (name == "--data-urlencode") {
    add_urlencoded(state, typed, value);
  } else if (name == "--form") {
    state.fields.push_back({value, false});
  } else if (name == "--form-string") {
    state.fields.push_back({value, true});
  } else if (name == "--upload-file") {
    if (value == "-") {
      report::note(out.report, typed, "not carried: the data is read from standard input", Outcome::Lost);
    } else {
      state.body_file = value;
      state.body_file_flag = typed;
      state.upload = true;
    }
  } else if (name == "--user") {
    add_user(state, value);
  } else if (name == "--oauth2-bearer") {
    // The token starts from the same base name as a header's, so after an Authorization header has
    // taken "auth_token" this one becomes "auth_token_2". Passing false keeps the two from being
    // shared even when their values match.
    const std::string secret = secret_name(state, "auth_token", value, fmt::format("the {} flag", typed), false);
    out.auth = api_core::model::auth::Bearer{fmt::format("{{{{{}}}}}", secret)};
  } else if (name == "--cookie") {
    // Without "=" curl reads the value as the name of a cookie file.
    if (value.find('=') == std::string::npos) {
      report::note(out.report, typed, fmt::format("not carried: {} names a cookie file, which was not read", value),
                   Outcome::Lost);
    } else {
      add_header(state, "Cookie", value);
    }
  } else if (name == "--user-agent") {
    add_header(state, "User-Agent", value);
  } else if (name == "--referer") {
    add_header(state, "Referer", value);
  } else if (name == "--proxy") {
    out.proxy = value.find("://") != std::string::npos ? value : "http://" + value;
  } else if (name == "--cert") {
    out.client_certificate = value;
    report::note(out.report, typed, fmt::format(fmt::runtime(kCertificateReason), value), Outcome::Lost);
  } else if (name == "--key") {
    out.client_key = value;
    report::note(out.report, typed, fmt::format(fmt::runtime(kCertificateReason), value), Outcome::Lost);
  } else if (name == "--cacert" || name == "--capath") {
    out.ca = value;
    report::note(out.report, typed, fmt::format(fmt::runtime(kCertificateReason), value), Outcome::Lost);
  } else if (name == "--url") {
    state.url = value;
  } else if (name == "--max-redirs") {
    // Kept apart from -L because either may come first; the two are combined in `fill_settings`.
    out.max_redirects = read_count(value);
    if (!out.max_redirects) report::note(out.report, typed, "the redirect limit was not a number", Outcome::Approximated);
  } else if (name == "--retry") {
    out.retry = read_count(value);
    if (!out.retry) report::note(out.report, typed, "the retry count was not a number", Outcome::Approximated);
  } else if (name == "--retry-delay") {
    // The delay waits in `State` because it has no effect without --retry, which may come later in
    // the command.
    if (const auto delay = read_count(value)) state.retry_delay = *delay;
    else report::note(out.report, typed, "the retry delay was not a number", Outcome::Approximated);
  } else if (name == "--max-time") {
    read_time_limit(state, typed, value);
  } else if (name == "--connect-timeout") {
    report::note(out.report, typed,
                 "not carried: the request's settings hold one time limit for the whole exchange, set with -m",
                 Outcome::Lost);
  } else {
    report::note(out.report, typed, "this build does not model that flag", Outcome::Lost);
  }
}

// Settings for what the command asks of the transfer, so the request sends as the command would.
void fill_settings(State& state) {
  auto& out = state.out;
  auto& settings = out.settings;
  if (out.follow_redirects) {
    settings.follow_redirects = true;
    settings.max_redirects = out.max_redirects.value_or(*out.follow_redirects);
  } else if (out.max_redirects) {
    // A limit without -L is stored, but following redirects is not switched on by it.
    settings.max_redirects = out.max_redirects;
  }
  if (out.insecure) settings.tls_verify = false;
  if (out.proxy) settings.proxy = out.proxy;
  if (out.retry) {
    // curl counts the retries after the first try, while the settings count attempts, so "--retry
    // 3" becomes 4. The largest 32-bit number is kept as it is, because adding 1 would wrap it to
    // 0.
    const std::uint32_t attempts = *out.retry == UINT32_MAX ? UINT32_MAX : *out.retry + 1;
    settings.retries = api_core::model::settings::RetrySettings{attempts, state.retry_delay.value_or(1)};
  }
}

}  // namespace

std::expected<Parsed, std::string> parse(std::string_view text) {
  const auto words = tokenize(text);
  State state;
  auto& out = state.out;
  std::size_t i = 0;
  // A leading program name is skipped, with or without a path, as in "/usr/bin/curl". Text that
  // starts directly with options or a URL is read from its first word.
  if (!words.empty() && words[0].size() >= 4 && words[0].ends_with("curl")) i = 1;
  for (; i < words.size(); ++i) {
    const std::string& word = words[i];
    // An empty word also lands here and can become the URL, which is why the empty case gets its
    // own note further down.
    if (!word.starts_with('-')) {
      if (!state.url) state.url = word;
      else report::note(out.report, word, "a second bare word, which curl would also reject", Outcome::Lost);
      continue;
    }
    if (word.starts_with("--")) {
      if (!is_listed_option(kLongValueOptions, word)) {
        apply_option(state, word, word, nullptr);
        continue;
      }
      // A missing value ends the parse with an error, because there is no next word for the option
      // to take.
      if (i + 1 >= words.size()) return std::unexpected(fmt::format("{} was given no value", word));
      apply_option(state, word, word, &words[++i]);
      continue;
    }
    // Short options may be combined (-sSL); the first that takes a value takes the rest of the
    // word (-XPOST) or, when nothing is left, the next word.
    if (word.size() == 1) {
      // A lone "-" has no letter to look up, so it is reported before the loop over letters.
      report::note(out.report, word, "this build does not model that flag", Outcome::Lost);
      continue;
    }
    // In "-sSXPOST" the letters s and S take no value and the loop goes on; X takes one, so "POST"
    // is its value and the word is finished.
    for (std::size_t j = 1; j < word.size(); ++j) {
      const auto* option = std::ranges::find_if(kShortOptions, [&](const ShortOption& o) { return o.letter == word[j]; });
      if (option == std::end(kShortOptions)) {
        // Whether an unknown letter takes a value cannot be told, so the rest of the word is given
        // up with it. For "-k?x" the -k is applied and "-?x" is reported.
        report::note(out.report, word.size() == 2 ? word : fmt::format("-{}", word.substr(j)),
                     "this build does not model that flag", Outcome::Lost);
        break;
      }
      // Letters from a combined word are reported one at a time, so a note about "-sS" names "-s"
      // or "-S".
      const std::string typed = word.size() == 2 ? word : fmt::format("-{}", word[j]);
      if (!option->value) {
        apply_option(state, option->name, typed, nullptr);
        continue;
      }
      if (j + 1 < word.size()) {
        const std::string attached = word.substr(j + 1);
        apply_option(state, option->name, typed, &attached);
      } else {
        if (i + 1 >= words.size()) return std::unexpected(fmt::format("{} was given no value", typed));
        apply_option(state, option->name, typed, &words[++i]);
      }
      // The rest of the word or the next word has been used as the value, so no letters are left
      // to read.
      break;
    }
  }
  if (!state.url) return std::unexpected(std::string("the command names no URL"));
  // Has to come before `build_body`, which appends the -G data to this URL.
  out.request.url = *state.url;
  if (out.request.url.empty())
    report::note(out.report, "URL", "the command's URL is an empty word, so the request has none", Outcome::Approximated);
  build_body(state);
  // Runs after `build_body`, so it applies to the Content-Type and Accept headers added there as
  // well as to those the command typed.
  for (const auto& name : state.removals) out.request.headers.remove(name);
  std::string method;
  // An explicit -X or -I comes first, then -G, and only then does the kind of body decide, which
  // is why the body is built before this point.
  if (state.method) {
    method = *state.method;
  } else if (state.get) {
    // -G takes PUT and POST out of play even when a body was built, as it can be from form fields.
    method = "GET";
  } else if (state.upload && std::holds_alternative<body::File>(out.request.body)) {
    method = "PUT";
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
  fill_settings(state);
  // `out` is a member of a local and not the local itself, so without std::move the whole result
  // would be copied.
  return std::move(state.out);
}

}  // namespace api_format::curl
