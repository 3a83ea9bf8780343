/*
 * Looks through a text for things a report must not carry and names the first kind found. scan()
 * makes a lower-case copy, then tries URL, email address, IP address, home folder path and
 * credential in that order. Detectors whose pattern ignores case read the copy, while those for
 * tokens with meaningful case read the original. They work on patterns alone, so a harmless text
 * that looks like a secret is reported too.
 */
#include "api_app/reporting/scan.hpp"

#include <array>
#include <string>

namespace api_app::reporting {
namespace {

// Only ASCII counts: a non-ASCII letter is in none of these classes.
bool scan_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool scan_digit(char c) {
  return c >= '0' && c <= '9';
}
bool scan_word(char c) {
  return scan_letter(c) || scan_digit(c);
}
// Characters that suggest the match sits inside a longer path or name; scan_free_before uses them
// to rule out such places.
bool scan_path_neighbour(char c) {
  return c == '-' || c == '.' || c == '/' || c == '\\' || c == '_';
}
// The characters a bearer token may consist of, including '=' for padding.
bool scan_token68(char c) {
  return scan_word(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/' ||
         c == '=';
}
bool scan_upper_or_digit(char c) {
  return (c >= 'A' && c <= 'Z') || scan_digit(c);
}

bool holds_email(std::string_view text) {
  for (std::size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    if (at == 0) continue;
    const char before = text[at - 1];
    // One fitting character before the '@' is enough; the rest of the local part doesn't matter to
    // the answer.
    if (!(scan_word(before) || before == '%' || before == '+' || before == '-' || before == '.' ||
          before == '_'))
      continue;
    std::size_t end = at + 1;
    while (end < text.size() && (scan_word(text[end]) || text[end] == '-' || text[end] == '.'))
      ++end;
    // Trailing dots are cut so that an address at the end of a sentence still shows its real last
    // label.
    std::string_view domain = text.substr(at + 1, end - at - 1);
    while (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
    const std::size_t dot = domain.rfind('.');
    if (dot == std::string_view::npos) continue;
    const std::string_view last = domain.substr(dot + 1);
    if (last.size() < 2) continue;
    bool letters = true;
    for (char c : last) letters = letters && scan_letter(c);
    if (letters) return true;
  }
  return false;
}

bool dotted_quad(std::string_view run) {
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = run.find('.', start);
    const std::string_view part =
        run.substr(start, dot == std::string_view::npos ? run.npos : dot - start);
    // At most three digits means a value of 999 at most, so the int can't overflow.
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) value = value * 10 + (c - '0');
    if (value >= 256) return false;
    if (++parts > 4) return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

bool holds_ipv4(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!(scan_digit(text[i]) || text[i] == '.')) {
      ++i;
      continue;
    }
    // Takes the longest run, so "1.2.3.4.5" is judged whole and fails with five parts, and its
    // first four aren't picked out as an address.
    std::size_t end = i;
    while (end < text.size() && (scan_digit(text[end]) || text[end] == '.')) ++end;
    if (dotted_quad(text.substr(i, end - i))) return true;
    i = end;
  }
  return false;
}

// True when the character before `pos` (if any) is neither a word character nor a path neighbour.
bool scan_free_before(std::string_view text, std::size_t pos) {
  return pos == 0 || !(scan_word(text[pos - 1]) || scan_path_neighbour(text[pos - 1]));
}

// Needs the lower-case copy, since the needles are in lower case. "/users/" in "src/users/list" is
// passed over because a letter stands before it, while the same text after a space or at the start
// counts.
bool holds_home_path(std::string_view lower) {
  for (std::string_view needle : {std::string_view("/users/"), std::string_view("/home/")}) {
    for (std::size_t at = lower.find(needle); at != std::string_view::npos;
         at = lower.find(needle, at + 1))
      if (scan_free_before(lower, at)) return true;
  }
  constexpr std::string_view windows = ":\\users\\";
  for (std::size_t at = lower.find(windows); at != std::string_view::npos;
       at = lower.find(windows, at + 1)) {
    if (at == 0 || !scan_letter(lower[at - 1])) continue;
    if (scan_free_before(lower, at - 1)) return true;
  }
  return false;
}

// A header name followed by a colon, unless the colon starts a double colon (a code path).
bool holds_header(std::string_view lower, std::string_view name) {
  // The name passed in already ends with its colon, so a second one right after means "::".
  // "cookie: a" is found and "cookie::parse" is passed over; a name at the very end of the text
  // counts.
  for (std::size_t at = lower.find(name); at != std::string_view::npos;
       at = lower.find(name, at + 1)) {
    const std::size_t after = at + name.size();
    if (after >= lower.size() || lower[after] != ':') return true;
  }
  return false;
}

bool holds_bearer(std::string_view lower) {
  constexpr std::string_view scheme = "bearer ";
  for (std::size_t at = lower.find(scheme); at != std::string_view::npos;
       at = lower.find(scheme, at + 1)) {
    std::size_t n = 0;
    for (std::size_t i = at + scheme.size(); i < lower.size() && scan_token68(lower[i]); ++i) ++n;
    // Eight token characters keep ordinary prose out: in "bearer of news" the run after the space
    // is "of", only two long.
    if (n >= 8) return true;
  }
  return false;
}

// "eyJ" is how base64 text of a JSON object opening with {" begins, so this reads the original
// text, where case is intact. The run must hold two dots with something between them.
bool holds_jwt(std::string_view text) {
  for (std::size_t at = text.find("eyJ"); at != std::string_view::npos;
       at = text.find("eyJ", at + 1)) {
    std::size_t end = at;
    while (end < text.size() &&
           (scan_word(text[end]) || text[end] == '-' || text[end] == '_' || text[end] == '.'))
      ++end;
    const std::string_view run = text.substr(at, end - at);
    const std::size_t first = run.find('.');
    // The offset counts from "eyJ", so the first part needs at least ten characters; "eyJabc.d.e"
    // has six and is passed over.
    if (first == std::string_view::npos || first < 10) continue;
    const std::size_t second = run.find('.', first + 1);
    if (second == std::string_view::npos || second == first + 1) continue;
    return true;
  }
  return false;
}

// min_length counts the whole word with its prefix: 12 for "ghp_" leaves eight characters after
// it. upper_and_digits asks in addition that the entire word be capitals and digits.
struct KnownPrefix {
  std::string_view prefix;
  std::size_t min_length;
  bool upper_and_digits;
};

// Issued-token prefixes of the services whose keys most often end up pasted into a message.
constexpr std::array<KnownPrefix, 16> kKnownPrefixes = {{
    {"AKIA", 20, true},
    {"ASIA", 20, true},
    {"xoxb-", 13, false},
    {"xoxp-", 13, false},
    {"xoxa-", 13, false},
    {"xoxs-", 13, false},
    {"ghp_", 12, false},
    {"gho_", 12, false},
    {"ghu_", 12, false},
    {"ghs_", 12, false},
    {"ghr_", 12, false},
    {"github_pat_", 19, false},
    {"sk_live_", 16, false},
    {"sk_test_", 16, false},
    {"rk_live_", 16, false},
    {"rk_test_", 16, false},
}};

// A bare prefix, as in a message that merely mentions "ghp_", is too short to match. Failing the
// capitals test moves on to the next entry.
bool known_token(std::string_view word) {
  for (const KnownPrefix& known : kKnownPrefixes) {
    if (word.size() < known.min_length || !word.starts_with(known.prefix)) continue;
    if (!known.upper_and_digits) return true;
    bool all = true;
    for (char c : word) all = all && scan_upper_or_digit(c);
    if (all) return true;
  }
  return false;
}

// Splits the text into words of letters, digits, '-' and '_', so a prefix counts only at the start
// of a word.
bool holds_known_token(std::string_view text) {
  std::size_t i = 0;
  const auto in_word = [&](char c) { return scan_word(c) || c == '-' || c == '_'; };
  while (i < text.size()) {
    if (!in_word(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && in_word(text[end])) ++end;
    const std::string_view word = text.substr(i, end - i);
    // No prefix is shorter than four characters, so shorter words can skip the table.
    if (word.size() >= 4 && known_token(word)) return true;
    i = end;
  }
  return false;
}

// Catches keys of no known make by length and mixture. '-', '.' and '/' end a run, so a hyphenated
// UUID, whose longest group is 12, passes, while 32 hex digits in a row are reported if at least
// four are letters and four are digits.
bool holds_long_mixed_word(std::string_view text) {
  std::size_t i = 0;
  const auto in_run = [](char c) { return scan_word(c) || c == '+' || c == '=' || c == '_'; };
  while (i < text.size()) {
    if (!in_run(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i, digits = 0, letters = 0;
    for (; end < text.size() && in_run(text[end]); ++end) {
      digits += scan_digit(text[end]) ? 1 : 0;
      letters += scan_letter(text[end]) ? 1 : 0;
    }
    if (end - i >= 32 && digits >= 4 && letters >= 4) return true;
    i = end;
  }
  return false;
}

// Takes both forms of the same text: assignments, headers and "bearer" are matched in lower case,
// the token shapes in the original.
bool holds_credential(std::string_view text, std::string_view lower) {
  for (std::string_view assignment :
       {"password=", "passwd=", "secret=", "token=", "api_key=", "apikey=", "authorization="})
    if (lower.find(assignment) != std::string_view::npos) return true;
  return holds_header(lower, "authorization:") || holds_header(lower, "cookie:") ||
         holds_bearer(lower) || holds_jwt(text) || holds_known_token(text) ||
         holds_long_mixed_word(text);
}

}  // namespace

// Returns a view of a string literal, so the result outlives the text scanned. The phrases are
// worded to follow "holds" in the sentences of the report checks.
std::optional<std::string_view> scan(std::string_view text) {
  std::string lower(text);
  // Changes ASCII capitals only and leaves other bytes alone, so UTF-8 text stays intact.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower.find("://") != std::string::npos) return "a URL";
  if (holds_email(text)) return "an email address";
  if (holds_ipv4(text)) return "an IP address";
  if (holds_home_path(lower)) return "a home folder path";
  if (holds_credential(text, lower)) return "a credential";
  return std::nullopt;
}

}  // namespace api_app::reporting
