#include "foreign_scripts.hpp"

#include <algorithm>
#include <cstddef>

namespace api_format::detail {
namespace {

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool is_word(std::string_view token) { return !token.empty() && is_word_char(token.front()); }

// The script's tokens: words, "=>", "?." and single characters of punctuation. The text of
// comments, strings and template literals gives none; a template literal's "${...}" is read as
// code, with its own braces counted so that the "}" that closes it resumes the literal's text.
class Tokens {
 public:
  explicit Tokens(std::string_view script) : s_(script) {
    while (i_ < s_.size()) step();
  }
  std::vector<std::string_view> take() && { return std::move(tokens_); }

 private:
  void step() {
    const char c = s_[i_];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i_;
    } else if (s_.substr(i_, 2) == "//") {
      i_ = std::min(s_.find('\n', i_), s_.size());
    } else if (s_.substr(i_, 2) == "/*") {
      const auto close = s_.find("*/", i_ + 2);
      i_ = close == std::string_view::npos ? s_.size() : close + 2;
    } else if (c == '"' || c == '\'') {
      // A quoted string ends at its line's end at the latest, so a stray quote (in a regular
      // expression, say) cannot hide the rest of the script.
      std::size_t j = i_ + 1;
      while (j < s_.size() && s_[j] != c && s_[j] != '\n') j += s_[j] == '\\' ? 2 : 1;
      i_ = std::min(j + 1, s_.size());
    } else if (c == '`') {
      ++i_;
      template_text();
    } else if (is_word_char(c)) {
      std::size_t j = i_;
      while (j < s_.size() && is_word_char(s_[j])) ++j;
      push(j - i_);
    } else if (s_.substr(i_, 2) == "=>" || s_.substr(i_, 2) == "?.") {
      push(2);
    } else if (c == '{') {
      ++depth_;
      push(1);
    } else if (c == '}' && !open_templates_.empty() && open_templates_.back() + 1 == depth_) {
      --depth_;
      open_templates_.pop_back();
      ++i_;
      template_text();
    } else {
      if (c == '}' && depth_ > 0) --depth_;
      push(1);
    }
  }

  // From inside a template literal to its closing "`" or the next "${".
  void template_text() {
    while (i_ < s_.size()) {
      if (s_[i_] == '\\') {
        i_ += 2;
      } else if (s_[i_] == '`') {
        ++i_;
        return;
      } else if (s_.substr(i_, 2) == "${") {
        i_ += 2;
        open_templates_.push_back(depth_++);
        return;
      } else {
        ++i_;
      }
    }
    i_ = s_.size();
  }

  void push(std::size_t length) {
    tokens_.push_back(s_.substr(i_, length));
    i_ += length;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::size_t depth_ = 0;
  std::vector<std::size_t> open_templates_;  // the brace depth outside each open "${"
  std::vector<std::string_view> tokens_;
};

// Whether the name at `at`, just after "(" or ",", stands in the parameter list of a function:
// a list of bare names in parentheses followed by "=>", or after "function" (and its name).
bool in_parameters(const std::vector<std::string_view>& t, std::size_t at) {
  std::size_t open = at;
  while (open > 0 && (t[open - 1] == "," || is_word(t[open - 1]))) --open;
  if (open == 0 || t[open - 1] != "(") return false;
  --open;
  std::size_t close = at + 1;
  while (close < t.size() && (t[close] == "," || is_word(t[close]))) ++close;
  if (close >= t.size() || t[close] != ")") return false;
  if (close + 1 < t.size() && t[close + 1] == "=>") return true;
  return (open >= 1 && t[open - 1] == "function") || (open >= 2 && t[open - 2] == "function" && is_word(t[open - 1]));
}

}  // namespace

std::vector<std::string_view> foreign_objects(std::string_view script, const std::vector<std::string_view>& objects) {
  const auto tokens = Tokens(script).take();
  std::vector<std::string_view> used;
  for (const auto name : objects) {
    bool uses = false;
    bool declared = false;
    for (std::size_t i = 0; i < tokens.size() && !declared; ++i) {
      if (tokens[i] != name) continue;
      const std::string_view before = i > 0 ? tokens[i - 1] : std::string_view{};
      const std::string_view after = i + 1 < tokens.size() ? tokens[i + 1] : std::string_view{};
      const bool member = before == "." || before == "?.";
      if (before == "const" || before == "let" || before == "var" || before == "function" || before == "class" ||
          (after == "=>" && !member) || ((before == "(" || before == ",") && in_parameters(tokens, i))) {
        declared = true;
      } else if (!member && (after == "." || after == "?." || after == "(" || after == "[")) {
        uses = true;
      }
    }
    if (uses && !declared) used.push_back(name);
  }
  return used;
}

std::string listed_names(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

}  // namespace api_format::detail
