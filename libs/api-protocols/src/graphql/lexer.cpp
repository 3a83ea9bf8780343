/*
 * Turns GraphQL source text into tokens with line and column, or into the first syntax problem
 * found. lex decodes the text into code points and runs a Lexer over them; its loop skips ignored
 * characters, then next picks a reader by the first character. The readers share one cursor, which
 * only advance moves, so the line and column stay in step with it. Numbers keep their spelling as
 * text, strings are stored with escapes resolved, and describe words a token for messages.
 */
#include <fmt/format.h>

#include "api_core/text.hpp"
#include "api_protocols/graphql/document.hpp"

namespace api_protocols::graphql::document {
namespace lexing {
namespace {

// Decodes UTF-8 that is already valid (the caller replaced anything else).
std::vector<char32_t> scalars_of(std::string_view text) {
  const std::string valid = api_core::text::decode_lossy(text);
  std::vector<char32_t> out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const auto b = static_cast<unsigned char>(valid[i]);
    // The lead byte gives the length and each further byte adds six bits. For C3 A9, n is 2: C3 &
    // 1F is 3, shifted by six it is C0, and with 29 from the second byte it becomes E9. Reading
    // ahead by k relies on the text being valid.
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

bool is_name_start(char32_t c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_name_part(char32_t c) { return is_name_start(c) || is_digit(c); }
bool is_punctuator(char32_t c) {
  return c == '!' || c == '$' || c == '&' || c == '(' || c == ')' || c == ':' || c == '=' || c == '@' ||
         c == '[' || c == ']' || c == '{' || c == '|' || c == '}';
}
// Gives -1 for anything but a hexadecimal digit; four_hex tests for that.
int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

std::string quoted_character(char32_t c) {
  std::string out = "'";
  switch (c) {
    case '\t': out += "\\t"; break;
    case '\r': out += "\\r"; break;
    case '\n': out += "\\n"; break;
    case '\'': out += "\\'"; break;
    case '\\': out += "\\\\"; break;
    case 0: out += "\\0"; break;
    default:
      if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
      else api_core::text::append_utf8(out, c);
  }
  return out + "'";
}

// Block string value: line endings unified, the common indent of the lines after the first cut,
// blank leading and trailing lines dropped.
std::string block_value(const std::u32string& raw) {
  std::vector<std::u32string> lines(1);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char32_t c = raw[i];
    if (c == '\r' || c == '\n') {
      // A carriage return with its line feed is one line break, not two.
      if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      lines.emplace_back();
    } else {
      lines.back().push_back(c);
    }
  }
  auto blank = [](const std::u32string& line) {
    return line.find_first_not_of(U" \t") == std::u32string::npos;
  };
  // Stays empty when no line after the first has text, and then nothing is cut. The first line
  // never counts, since it begins right after the opening quotes. A tab counts as one character,
  // like a space.
  std::optional<std::size_t> indent;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (blank(lines[i])) continue;
    const std::size_t lead = lines[i].find_first_not_of(U" \t");
    if (!indent || lead < *indent) indent = lead;
  }
  if (indent) {
    // For "a", "    b", "      c" the indent is 4, which leaves "a", "b", "  c". A blank line may
    // be shorter than the indent, hence the min.
    for (std::size_t i = 1; i < lines.size(); ++i) lines[i].erase(0, std::min(*indent, lines[i].size()));
  }
  // Only the ends are trimmed; blank lines in the middle stay. If every line is blank, the two
  // bounds meet and the value is empty.
  std::size_t first = 0, last = lines.size();
  while (first < last && blank(lines[first])) ++first;
  while (last > first && blank(lines[last - 1])) --last;
  std::string out;
  for (std::size_t i = first; i < last; ++i) {
    if (i > first) out += '\n';
    for (const char32_t c : lines[i]) api_core::text::append_utf8(out, c);
  }
  return out;
}

// Good for one run: the cursor is never set back, so a second run would yield just the end token.
// It works on its own decoded copy of the text.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : chars_(scalars_of(text)) {}

  // On success the list always closes with an end token, even for empty input, so a reader can
  // stop there without checking the size. On a problem the tokens read so far are dropped.
  std::expected<std::vector<Lexed>, Problem> run() {
    std::vector<Lexed> tokens;
    while (true) {
      skip_ignored();
      if (at_end()) {
        tokens.push_back({TokenKind::end, "", line_, column_});
        return tokens;
      }
      auto token = next();
      if (!token) return std::unexpected(std::move(token.error()));
      tokens.push_back(std::move(*token));
    }
  }

 private:
  bool at_end() const { return i_ >= chars_.size(); }
  char32_t peek(std::size_t ahead = 0) const {
    // Past the end comes a value that is no code point and matches no character test, so loops
    // such as the one in digits stop there without a check of their own.
    return i_ + ahead < chars_.size() ? chars_[i_ + ahead] : char32_t(0xFFFFFFFF);
  }
  // Must not be called at the end, as it indexes without a check. In a CR LF pair the CR changes
  // neither line nor column and the LF starts the new line, so the pair counts once; a lone CR
  // starts a line itself.
  void advance() {
    const char32_t c = chars_[i_++];
    if (c == '\n' || (c == '\r' && peek() != '\n')) {
      ++line_;
      column_ = 1;
    } else if (c != '\r') {
      ++column_;
    }
  }
  // Uses the cursor's present position, so whether a reader steps over the offending character
  // first decides where the problem is shown.
  Problem problem(std::string_view message) const {
    return {fmt::format("Syntax Error: {}", message), line_, column_};
  }

  void skip_ignored() {
    while (!at_end()) {
      const char32_t c = peek();
      // Commas are ignored like blanks, and so is a byte order mark, wherever it stands between
      // tokens.
      if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',' || c == 0xFEFF) {
        advance();
      } else if (c == '#') {
        while (!at_end() && peek() != '\n' && peek() != '\r') advance();
      } else {
        return;
      }
    }
  }

  // Expects that ignored characters are skipped and the end is not reached. The start position is
  // saved first, because a token is reported where it begins.
  std::expected<Lexed, Problem> next() {
    const std::uint64_t line = line_, column = column_;
    const char32_t c = peek();
    if (is_punctuator(c)) {
      advance();
      return Lexed{TokenKind::punctuator, std::string(1, static_cast<char>(c)), line, column};
    }
    if (c == '.') {
      // One or two dots are no token; only three in a row are.
      if (peek(1) == '.' && peek(2) == '.') {
        advance(), advance(), advance();
        return Lexed{TokenKind::spread, "...", line, column};
      }
      return std::unexpected(problem(fmt::format("Unexpected character {}.", quoted_character(c))));
    }
    if (is_name_start(c)) {
      std::string text;
      while (!at_end() && is_name_part(peek())) {
        text += static_cast<char>(peek());
        advance();
      }
      return Lexed{TokenKind::name, std::move(text), line, column};
    }
    if (c == '-' || is_digit(c)) return number(line, column);
    if (c == '"') {
      // Three quotes must be looked for first. An empty string "" has no third quote and goes on
      // to the ordinary reader.
      if (peek(1) == '"' && peek(2) == '"') return block_string(line, column);
      return string(line, column);
    }
    return std::unexpected(problem(fmt::format("Unexpected character {}.", quoted_character(c))));
  }

  // Reads one or more digits into `text`.
  std::expected<void, Problem> digits(std::string& text) {
    if (!is_digit(peek())) return std::unexpected(problem("Invalid number, expected digit."));
    while (is_digit(peek())) {
      text += static_cast<char>(peek());
      advance();
    }
    return {};
  }

  std::expected<Lexed, Problem> number(std::uint64_t line, std::uint64_t column) {
    std::string text;
    bool is_float = false;
    if (peek() == '-') {
      text += '-';
      advance();
    }
    // A leading zero stands alone: "0" and "-0" pass, "01" does not.
    if (peek() == '0') {
      text += '0';
      advance();
      if (is_digit(peek())) return std::unexpected(problem("Invalid number, unexpected digit after 0."));
    } else if (auto ok = digits(text); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
    if (peek() == '.') {
      is_float = true;
      text += '.';
      advance();
      if (auto ok = digits(text); !ok) return std::unexpected(std::move(ok.error()));
    }
    if (peek() == 'e' || peek() == 'E') {
      is_float = true;
      // The exponent sign is always stored in lower case, so "1E5" is kept as "1e5". An exponent
      // alone, without a point, already makes the number a float.
      text += 'e';
      advance();
      if (peek() == '+' || peek() == '-') {
        text += static_cast<char>(peek());
        advance();
      }
      if (auto ok = digits(text); !ok) return std::unexpected(std::move(ok.error()));
    }
    // A number may not run straight into a name or another point, so "12abc" and "1.2.3" are
    // refused instead of being split into two tokens.
    if (peek() == '.' || is_name_start(peek())) return std::unexpected(problem("Invalid number."));
    return Lexed{is_float ? TokenKind::float_value : TokenKind::int_value, std::move(text), line, column};
  }

  // Four hexadecimal digits after "\u"; stops after the first character that is not one.
  std::optional<char32_t> four_hex() {
    char32_t value = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return std::nullopt;
      const int digit = hex_value(peek());
      advance();
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
  }

  std::expected<Lexed, Problem> string(std::uint64_t line, std::uint64_t column) {
    advance();  // the opening quotation mark
    std::string value;
    while (true) {
      if (at_end()) return std::unexpected(problem("Unterminated string."));
      const char32_t c = peek();
      // With CR LF the problem stays at the end of this line; a lone line break is stepped over
      // first, which puts it at column 1 of the next line.
      if (c == '\r' && peek(1) == '\n') return std::unexpected(problem("Unterminated string."));
      if (c == '\n' || c == '\r') {
        advance();
        return std::unexpected(problem("Unterminated string."));
      }
      advance();
      if (c == '"') return Lexed{TokenKind::string_value, std::move(value), line, column};
      if (c != '\\') {
        api_core::text::append_utf8(value, c);
        continue;
      }
      if (at_end()) return std::unexpected(problem("Unterminated string."));
      const char32_t e = peek();
      advance();
      switch (e) {
        case '"': value += '"'; break;
        case '\\': value += '\\'; break;
        case '/': value += '/'; break;
        case 'b': value += '\b'; break;
        case 'f': value += '\f'; break;
        case 'n': value += '\n'; break;
        case 'r': value += '\r'; break;
        case 't': value += '\t'; break;
        case 'u': {
          auto unit = four_hex();
          if (!unit) return std::unexpected(problem("Invalid Unicode escape sequence."));
          char32_t scalar = *unit;
          // A low surrogate is valid only as the second half of a pair, so one that comes first is
          // refused.
          if (scalar >= 0xDC00 && scalar <= 0xDFFF)
            return std::unexpected(problem("Invalid Unicode escape sequence."));
          if (scalar >= 0xD800 && scalar <= 0xDBFF) {
            if (peek() != '\\' || peek(1) != 'u') return std::unexpected(problem("Invalid Unicode escape sequence."));
            advance(), advance();
            auto low = four_hex();
            if (!low || *low < 0xDC00 || *low > 0xDFFF)
              return std::unexpected(problem("Invalid Unicode escape sequence."));
            // Joins the two halves, ten bits each: D83D gives 3D, shifted by ten F400; DE00 gives
            // 200; with 10000 added the result is 1F600.
            scalar = 0x10000 + ((scalar - 0xD800) << 10) + (*low - 0xDC00);
          }
          api_core::text::append_utf8(value, scalar);
          break;
        }
        default: return std::unexpected(problem("Invalid character escape sequence."));
      }
    }
  }

  std::expected<Lexed, Problem> block_string(std::uint64_t line, std::uint64_t column) {
    advance(), advance(), advance();
    std::u32string raw;
    while (true) {
      if (at_end()) return std::unexpected(problem("Unterminated string."));
      if (peek() == '"' && peek(1) == '"' && peek(2) == '"') {
        advance(), advance(), advance();
        return Lexed{TokenKind::string_value, block_value(raw), line, column};
      }
      // The backslash and its three quotes are consumed together, so those quotes cannot be taken
      // for the closing ones. Any other backslash stays in the text as written, because block
      // strings know no further escapes.
      if (peek() == '\\' && peek(1) == '"' && peek(2) == '"' && peek(3) == '"') {
        for (int k = 0; k < 4; ++k) advance();
        raw += U"\"\"\"";
        continue;
      }
      // Line breaks are kept raw here; block_value can work out the indent only once the whole
      // string has been read.
      raw.push_back(peek());
      advance();
    }
  }

  std::vector<char32_t> chars_;
  // The index of the next character to read; line_ and column_ give its place, both counted from
  // 1. Columns count code points, not bytes, so an accented letter stored as one code point moves
  // the column by one.
  std::size_t i_ = 0;
  std::uint64_t line_ = 1;
  std::uint64_t column_ = 1;
};

}  // namespace
}  // namespace lexing

std::expected<std::vector<Lexed>, Problem> lex(std::string_view text) { return lexing::Lexer(text).run(); }

// Strings show their resolved value without escaping it again, and the kind does not tell block
// strings from ordinary ones. The end token has no text to show and falls through to "<EOF>".
std::string describe(const Lexed& token) {
  switch (token.kind) {
    case TokenKind::punctuator:
    case TokenKind::spread: return fmt::format("\"{}\"", token.text);
    case TokenKind::name: return fmt::format("Name \"{}\"", token.text);
    case TokenKind::int_value: return fmt::format("Int \"{}\"", token.text);
    case TokenKind::float_value: return fmt::format("Float \"{}\"", token.text);
    case TokenKind::string_value: return fmt::format("String \"{}\"", token.text);
    case TokenKind::end: break;
  }
  return "<EOF>";
}

}  // namespace api_protocols::graphql::document
