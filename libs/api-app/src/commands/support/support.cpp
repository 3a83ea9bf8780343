/*
 * Prepares the diagnostics that may accompany a support request and checks the request before it
 * is sent. Failed commands reach RecentErrors::record, which passes the message through
 * redact_message and keeps the result in a bounded list behind a mutex. diagnostics() later copies
 * that list beside the version and platform constants, and to_value turns it into JSON. Redaction
 * first blanks quoted spans, then judges the remaining words one by one, and would rather remove a
 * harmless word than keep a private one.
 */
#include "api_app/commands/support.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/commands/table.hpp"
#include "api_app/constants.hpp"
#include "api_app/reporting/scan.hpp"

namespace api_app::commands::support {

namespace {

constexpr std::string_view kRedacted = "[redacted]";

bool support_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool support_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
bool support_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string support_lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because std::tolower has undefined behaviour for negative
  // values, which bytes of non-ASCII text can be where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Each quoted span (double quotes or backquotes, a backslash escaping inside) becomes one
// "[redacted]"; a span that never closes runs to the end.
std::string support_without_quotes(std::string_view message) {
  std::string out;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (c != '"' && c != '`') {
      out += c;
      continue;
    }
    out += kRedacted;
    for (++i; i < message.size() && message[i] != c; ++i) {
      // Skips the escaped character, so "a\"b" is one span. A backslash at the very end moves i
      // past the size, which the loop condition then catches.
      if (message[i] == '\\') ++i;
    }
  }
  return out;
}

// Strips punctuation around a word so that "(api.example.com)," is judged as api.example.com. The
// colon is left in place because support_credential_label looks for it.
std::string_view support_core(std::string_view word) {
  constexpr std::string_view kEdges = "(),.;";
  while (!word.empty() && kEdges.find(word.front()) != std::string_view::npos) word.remove_prefix(1);
  while (!word.empty() && kEdges.find(word.back()) != std::string_view::npos) word.remove_suffix(1);
  return word;
}

// Two or more dot-separated labels of letters, digits and hyphens, the last letters only.
bool support_dotted_name(std::string_view core) {
  // Drops a port or line suffix first: api.example.com:8080 is judged on three labels ending in
  // "com" and matches. 1.2.3 does not, as its last label is a digit, and an empty label as in a..b
  // rules a word out. File names such as main.cpp match too.
  const std::string_view name = core.substr(0, core.find(':'));
  std::size_t labels = 0;
  std::string_view rest = name;
  std::string_view last;
  while (true) {
    const auto dot = rest.find('.');
    last = rest.substr(0, dot);
    if (last.empty()) return false;
    for (char c : last) {
      if (!support_alnum(c) && c != '-') return false;
    }
    ++labels;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return labels >= 2 && std::all_of(last.begin(), last.end(), support_letter);
}

// A run of 16 or more identifier characters that mixes letters and digits.
bool support_token_run(std::string_view core) {
  std::size_t length = 0;
  bool digit = false, letter = false;
  // Runs one step past the end, where a made-up space closes the last run; without it a run
  // reaching the end of the word would not be tested. abcdefgh-1234567 is exactly 16 long and
  // matches.
  for (std::size_t i = 0; i <= core.size(); ++i) {
    const char c = i < core.size() ? core[i] : ' ';
    if (support_alnum(c) || c == '-' || c == '_') {
      ++length;
      digit = digit || (c >= '0' && c <= '9');
      letter = letter || support_letter(c);
      continue;
    }
    if (length >= 16 && digit && letter) return true;
    length = 0;
    digit = letter = false;
  }
  return false;
}

// Recognises a header-like name with its colon. Any hyphenated name counts, so X-Request-Id:
// matches, while a plain one must be in the short list below: token: matches, error: does not.
bool support_credential_label(std::string_view core) {
  if (core.size() < 2 || !core.ends_with(':')) return false;
  const std::string_view name = core.substr(0, core.size() - 1);
  for (char c : name) {
    if (!support_alnum(c) && c != '-') return false;
  }
  if (name.find('-') != std::string_view::npos) return true;
  const std::string lower = support_lower(name);
  return lower == "token" || lower == "cookie" || lower == "apikey" || lower == "authorization";
}

// The first `count` scalar values of a UTF-8 text.
std::string_view support_first_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t taken = 0; at < text.size() && taken < count; ++taken) {
    // Takes the lead byte, then the continuation bytes (10xxxxxx) after it, so the cut does not
    // split a character: one character of "é" is two bytes.
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

std::size_t support_characters(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string_view support_trim(std::string_view text) {
  while (!text.empty() && support_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && support_space(text.back())) text.remove_suffix(1);
  return text;
}

bool support_email_accepted(std::string_view email) {
  const auto at = email.find('@');
  if (at == std::string_view::npos || at == 0 || email.size() > kEmailBytes) return false;
  const std::string_view domain = email.substr(at + 1);
  if (domain.find('.') == std::string_view::npos || domain.starts_with('.') ||
      domain.find('@') != std::string_view::npos || email.ends_with('.')) {
    return false;
  }
  return std::none_of(email.begin(), email.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return support_space(c) || u < 0x20 || u == 0x7F;
  });
}

}  // namespace

// Rebuilds the message with single spaces between words. "bearer abc next" becomes "bearer
// [redacted] next", while "token: abc def" becomes "token: [redacted]", because a label hides
// everything after it. The pieces are views into unquoted, which must stay alive and unchanged
// until they are joined.
std::string redact_message(std::string_view message) {
  const std::string unquoted = support_without_quotes(message);
  std::vector<std::string_view> pieces;
  bool after_label = false;
  bool mark_next = false;
  std::string_view rest = unquoted;
  while (!rest.empty()) {
    while (!rest.empty() && support_space(rest.front())) rest.remove_prefix(1);
    if (rest.empty()) break;
    std::size_t end = 0;
    while (end < rest.size() && !support_space(rest[end])) ++end;
    const std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);

    const std::string_view core = support_core(word);
    const bool replaced = after_label || mark_next ||
                          core.find_first_of("&=?@") != std::string_view::npos ||
                          support_dotted_name(core) || support_token_run(core) ||
                          ::api_app::reporting::scan(core).has_value();
    const std::string lower = support_lower(core);
    // Set after the verdict on the current word, so the scheme name itself can stay and only the
    // following word is hidden. Each word overwrites the flag, whereas after_label is not reset.
    mark_next = lower == "basic" || lower == "bearer";
    if (support_credential_label(core)) after_label = true;

    if (!replaced) {
      // A replaced word directly after a marker adds nothing, so a run of hidden words does not
      // show how many there were.
      pieces.push_back(word);
    } else if (pieces.empty() || pieces.back() != kRedacted) {
      pieces.push_back(kRedacted);
    }
  }
  std::string joined;
  for (std::string_view piece : pieces) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  // The cut comes last, so the patterns above see whole words and not a shortened token that would
  // no longer match.
  return std::string(support_first_characters(joined, kMessageCharacters));
}

void RecentErrors::record(std::string_view name, const error::CommandError& error) {
  // A request for a command that does not exist says nothing about this application.
  if (!table::find(name)) return;
  RecentError entry{std::string(name), std::string(error::kind_name(error.kind())), {}};
  // Dropping the oldest entries first leaves room for the new one, so the list stays within
  // kRecentErrors, the same limit check() applies to diagnostics.
  const std::lock_guard hold(mutex_);
  while (entries_.size() >= kRecentErrors) entries_.erase(entries_.begin());
  entry.message = redact_message(error.message());
  entries_.push_back(std::move(entry));
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on
// recording.
std::vector<RecentError> RecentErrors::entries() const {
  const std::lock_guard hold(mutex_);
  return entries_;
}

nlohmann::json to_value(const Diagnostics& diagnostics) {
  nlohmann::json errors = nlohmann::json::array();
  for (const RecentError& e : diagnostics.recent_errors) {
    errors.push_back({{"command", e.command}, {"kind", e.kind}, {"message", e.message}});
  }
  return {{"appVersion", diagnostics.app_version},
          {"os", diagnostics.os},
          {"arch", diagnostics.arch},
          {"recentErrors", std::move(errors)}};
}

Diagnostics diagnostics(const App& app) {
  Diagnostics out{std::string(constants::kAppVersion), std::string(constants::kOs),
                  std::string(constants::kArch), {}};
  // Without an error recorder the list is simply empty; the version and platform are still
  // reported.
  if (app.recent_errors) out.recent_errors = app.recent_errors->entries();
  return out;
}

// Returns the sentence to show the user, or nullopt when the request may be sent. The first broken
// rule wins.
std::optional<std::string> SupportRequest::check() const {
  const std::string_view trimmed_subject = support_trim(subject);
  if (trimmed_subject.empty()) return "Enter a subject.";
  // The line-break test uses the trimmed subject, so a trailing newline is tolerated but one in
  // the middle is not.
  if (support_characters(trimmed_subject) > kSubjectCharacters ||
      trimmed_subject.find_first_of("\r\n") != std::string_view::npos) {
    return fmt::format("Keep the subject to one line of at most {} characters.", kSubjectCharacters);
  }
  if (support_trim(message).empty()) return "Describe what happened.";
  if (support_characters(message) > kBodyCharacters) {
    return fmt::format("Keep the message to at most {} characters.", kBodyCharacters);
  }
  if (email && !support_email_accepted(*email)) {
    return "Enter an email address such as name@example.com, or leave it empty.";
  }
  if (diagnostics && diagnostics->recent_errors.size() > kRecentErrors) {
    return fmt::format("Diagnostics carry at most {} errors.", kRecentErrors);
  }
  return std::nullopt;
}

}  // namespace api_app::commands::support
