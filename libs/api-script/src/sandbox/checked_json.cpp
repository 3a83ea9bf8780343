// A JSON parser for scripts that stops where the run is stopped. The engine's own parser runs to
// the end of its text without ever looking at the interrupt, so a large text outlived the run's
// deadline by seconds; this one asks the engine every few thousand values, which lets the
// watchdog's deadline, a stop flag or the memory limit end the run in the middle of a parse.
//
// It only decides the common case. On any text it does not accept it gives `undefined` (never
// a JSON value), and the caller hands the text to the engine's parser, which then gives the
// engine's own SyntaxError, or the value should the two parsers ever disagree.
//
// Nesting is kept on a heap stack rather than the native one, so documents as deep as the
// engine's parser takes are taken here too.

#include <charconv>
#include <string>
#include <vector>

#include <js/Interrupt.h>
#include <js/StableStringChars.h>

#include "../engine.hpp"

namespace api_script::engine {
namespace checked_json_detail {

// Values made between two looks at the interrupt.
constexpr std::size_t kValuesPerCheck = 4096;

struct Open {
  bool array;
  // Index in the parser's value stack: an array's first element, or the object itself.
  std::size_t start;
  std::u16string key;  // objects: the member whose value comes next
};

template <typename CharT>
class Parser {
 public:
  Parser(JSContext* cx, const CharT* begin, const CharT* end) : cx_(cx), p_(begin), end_(end), values_(cx) {}

  // False with an exception pending when the engine failed (or with none when the run was
  // stopped); true with `out` undefined when the text is not JSON this parser takes.
  bool parse(JS::MutableHandleValue out) {
    out.setUndefined();
    JS::RootedValue value(cx_);
    for (;;) {
      skip_space();
      if (p_ == end_) return true;
      const CharT c = *p_;
      if (c == '{') {
        ++p_;
        JS::RootedObject obj(cx_, JS_NewPlainObject(cx_));
        if (obj == nullptr || !values_.append(JS::ObjectValue(*obj))) return false;
        open_.push_back({false, values_.length() - 1, {}});
        skip_space();
        if (p_ != end_ && *p_ == '}') {
          ++p_;
          value.setObject(*obj);
          if (!close(&value)) return false;
        } else {
          if (!member_key()) return true;
          continue;
        }
      } else if (c == '[') {
        ++p_;
        open_.push_back({true, values_.length(), {}});
        skip_space();
        if (p_ != end_ && *p_ == ']') {
          ++p_;
          if (!close(&value)) return false;
        } else {
          continue;
        }
      } else if (!scalar(&value)) {
        if (failed_) return false;
        return true;
      }
      // A value is complete: hand it to the open containers until one wants another value.
      bool more = false;
      if (!settle(&value, more)) return false;
      if (syntax_) return true;
      if (!more) {
        skip_space();
        if (p_ == end_) out.set(value);
        return true;
      }
    }
  }

 private:
  bool is_space(CharT c) const { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  void skip_space() {
    while (p_ != end_ && is_space(*p_)) ++p_;
  }

  // Returns false for a syntax error (sets syntax_) or an engine failure (sets failed_).
  bool fail_syntax() {
    syntax_ = true;
    return false;
  }
  bool fail_engine() {
    failed_ = true;
    return false;
  }

  bool counted() {
    if (++made_ % kValuesPerCheck != 0) return true;
    return JS_CheckForInterrupt(cx_) || fail_engine();
  }

  bool scalar(JS::MutableHandleValue out) {
    const CharT c = *p_;
    if (c == '"') {
      JSString* s = plain_string();
      if (s != nullptr) {
        out.setString(s);
        return counted();
      }
      if (failed_) return false;
      std::u16string text;
      if (!string(text)) return false;
      s = JS_NewUCStringCopyN(cx_, text.data(), text.size());
      if (s == nullptr) return fail_engine();
      out.setString(s);
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      // Small integers, the most common numbers by far, need no conversion of their digits.
      const CharT* q = p_ + (c == '-' ? 1 : 0);
      std::int32_t whole = 0;
      const CharT* first = q;
      while (q != end_ && *q >= '0' && *q <= '9' && q - first < 9) whole = whole * 10 + (*q++ - '0');
      const bool simple = q != first && (q - first == 1 || *first != '0') &&
                          (q == end_ || (*q != '.' && *q != 'e' && *q != 'E' && (*q < '0' || *q > '9'))) &&
                          !(c == '-' && whole == 0);
      if (simple) {
        p_ = q;
        out.setInt32(c == '-' ? -whole : whole);
      } else {
        double d = 0;
        if (!number(d)) return false;
        out.setNumber(d);
      }
    } else if (word("true")) {
      out.setBoolean(true);
    } else if (word("false")) {
      out.setBoolean(false);
    } else if (word("null")) {
      out.setNull();
    } else {
      return fail_syntax();
    }
    return counted();
  }

  bool word(const char* w) {
    const CharT* q = p_;
    for (; *w != '\0'; ++w, ++q)
      if (q == end_ || *q != static_cast<CharT>(*w)) return false;
    p_ = q;
    return true;
  }

  bool number(double& out) {
    std::string digits;
    const CharT* q = p_;
    auto take = [&] { digits.push_back(static_cast<char>(*q++)); };
    auto digit = [&] { return q != end_ && *q >= '0' && *q <= '9'; };
    if (*q == '-') take();
    if (!digit()) return fail_syntax();
    if (*q == '0') {
      take();
    } else {
      while (digit()) take();
    }
    if (q != end_ && *q == '.') {
      take();
      if (!digit()) return fail_syntax();
      while (digit()) take();
    }
    if (q != end_ && (*q == 'e' || *q == 'E')) {
      take();
      if (q != end_ && (*q == '+' || *q == '-')) take();
      if (!digit()) return fail_syntax();
      while (digit()) take();
    }
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    // Out of range: the engine's parser knows what an overflowing literal is worth.
    if (ec != std::errc() || end != digits.data() + digits.size()) return fail_syntax();
    p_ = q;
    return true;
  }

  // Most strings hold no escape: made straight from the text. Null (p_ unchanged) otherwise,
  // or with failed_ set when the engine could not make it.
  JSString* plain_string() {
    const CharT* q = p_ + 1;
    while (q != end_ && *q != '"' && *q != '\\' && static_cast<std::uint32_t>(*q) >= 0x20) ++q;
    if (q == end_ || *q != '"') return nullptr;
    JSString* s = nullptr;
    const auto length = static_cast<std::size_t>(q - p_ - 1);
    if constexpr (sizeof(CharT) == 1) {
      s = JS_NewStringCopyN(cx_, reinterpret_cast<const char*>(p_ + 1), length);
    } else {
      s = JS_NewUCStringCopyN(cx_, p_ + 1, length);
    }
    if (s == nullptr) {
      failed_ = true;
      return nullptr;
    }
    p_ = q + 1;
    return s;
  }

  static int hex(CharT c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool string(std::u16string& out) {
    ++p_;  // the opening quote
    for (;;) {
      if (p_ == end_) return fail_syntax();
      const CharT c = *p_++;
      if (c == '"') return true;
      if (static_cast<std::uint32_t>(c) < 0x20) return fail_syntax();
      if (c != '\\') {
        out.push_back(static_cast<char16_t>(c));
        continue;
      }
      if (p_ == end_) return fail_syntax();
      switch (*p_++) {
        case '"': out.push_back(u'"'); break;
        case '\\': out.push_back(u'\\'); break;
        case '/': out.push_back(u'/'); break;
        case 'b': out.push_back(u'\b'); break;
        case 'f': out.push_back(u'\f'); break;
        case 'n': out.push_back(u'\n'); break;
        case 'r': out.push_back(u'\r'); break;
        case 't': out.push_back(u'\t'); break;
        case 'u': {
          if (end_ - p_ < 4) return fail_syntax();
          int unit = 0;
          for (int i = 0; i < 4; ++i) {
            const int h = hex(*p_++);
            if (h < 0) return fail_syntax();
            unit = unit * 16 + h;
          }
          out.push_back(static_cast<char16_t>(unit));
          break;
        }
        default:
          return fail_syntax();
      }
    }
  }

  // After '{' or ',' in an object: the member's name and its colon.
  bool member_key() {
    skip_space();
    if (p_ == end_ || *p_ != '"') return fail_syntax();
    std::u16string key;
    if (!string(key)) return false;
    skip_space();
    if (p_ == end_ || *p_ != ':') return fail_syntax();
    ++p_;
    open_.back().key = std::move(key);
    return true;
  }

  // Closes the innermost container; for an array, `value` becomes it, for an object the caller
  // has put the object in `value`.
  bool close(JS::MutableHandleValue value) {
    const Open top = std::move(open_.back());
    open_.pop_back();
    if (top.array) {
      JS::HandleValueArray elements = JS::HandleValueArray::subarray(values_, top.start, values_.length() - top.start);
      JSObject* array = JS::NewArrayObject(cx_, elements);
      if (array == nullptr) return false;
      value.setObject(*array);
    } else {
      value.set(values_[top.start]);
    }
    values_.shrinkBy(values_.length() - top.start);
    return counted();
  }

  // Gives the finished value to the innermost container and closes every container that ends
  // here; `more` is set when a container waits for its next value.
  bool settle(JS::MutableHandleValue value, bool& more) {
    for (;;) {
      if (open_.empty()) return true;
      Open& top = open_.back();
      if (top.array) {
        if (!values_.append(value)) return false;
      } else {
        JS::RootedObject obj(cx_, &values_[top.start].toObject());
        if (!JS_DefineUCProperty(cx_, obj, top.key.data(), top.key.size(), value, JSPROP_ENUMERATE)) return false;
      }
      skip_space();
      if (p_ == end_) {
        syntax_ = true;
        return true;
      }
      const CharT c = *p_++;
      if (c == ',') {
        if (!top.array && !member_key()) return !failed_;
        more = true;
        return true;
      }
      if (c != (top.array ? ']' : '}')) {
        syntax_ = true;
        return true;
      }
      if (!close(value)) return false;
      if (failed_) return false;
    }
  }

  JSContext* cx_;
  const CharT* p_;
  const CharT* end_;
  JS::RootedValueVector values_;
  std::vector<Open> open_;
  std::size_t made_ = 0;
  bool syntax_ = false;
  bool failed_ = false;
};

}  // namespace checked_json_detail

bool checked_json_parse(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  args.rval().setUndefined();
  if (args.length() < 1 || !args[0].isString()) return true;
  JS::RootedString text(cx, args[0].toString());
  JS::AutoStableStringChars chars(cx);
  if (!chars.init(cx, text)) return false;
  if (chars.isLatin1()) {
    const auto range = chars.latin1Range();
    checked_json_detail::Parser<JS::Latin1Char> parser(cx, range.begin().get(), range.end().get());
    return parser.parse(args.rval());
  }
  const auto range = chars.twoByteRange();
  checked_json_detail::Parser<char16_t> parser(cx, range.begin().get(), range.end().get());
  return parser.parse(args.rval());
}

}  // namespace api_script::engine
