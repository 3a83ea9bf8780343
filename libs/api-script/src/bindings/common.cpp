// The helpers every binding shares: the script host guard, the TypeErrors host functions throw,
// type names, text conversions, and as_text / preview.

#include <charconv>
#include <utility>
#include <cmath>
#include <fmt/format.h>
#include <vector>

#include "../engine.hpp"
#include "api_core/text.hpp"

namespace api_script::engine {

// Moves values, text and failures between the engine and the C++ host code. Text is UTF-16 on the
// engine's side and UTF-8 on the host's, so strings pass through the converters here in both
// directions. The throwing helpers leave a TypeError pending and return false, which a native
// function can return as its own result; the reading helpers instead clear the engine's exception
// and answer with an empty, absent or false result. The attached host and the stop flag are
// thread-local, so each thread running scripts has its own.
Host*& attached_host() {
  thread_local Host* host = nullptr;
  return host;
}

// When this returns none, a TypeError is already pending, so the caller must return false to the
// engine without throwing again.
std::optional<HostLease> enter_host(JSContext* cx) {
  Host* host = attached_host();
  if (host == nullptr || host->context == nullptr) {
    throw_conversion(cx, "pm", "the script host");
    return std::nullopt;
  }
  if (host->in_use) {
    throw_conversion(cx, "pm", "the script host is already in use", "a host function re-entered itself");
    return std::nullopt;
  }
  return HostLease(host);
}

namespace {

// False on a lone surrogate: such a string has no UTF-8 form.
bool utf16_to_utf8(const char16_t* s, std::size_t n, std::string& out) {
  out.reserve(out.size() + n);
  for (std::size_t i = 0; i < n; ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // The bounds test comes first so that a high surrogate ending the text never reads past it.
      if (i + 1 >= n || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
      // For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      // The low half is consumed here; otherwise the next pass would reject it as a lone
      // surrogate.
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    api_core::text::append_utf8(out, c);
  }
  return true;
}

// Callback for JS_Stringify, which may deliver the text in several pieces, hence the append.
bool collect_utf16(const char16_t* buf, uint32_t len, void* data) {
  auto* out = static_cast<std::u16string*>(data);
  out->append(buf, len);
  return true;
}

JSObject* create_type_error(JSContext* cx, std::string_view message) {
  JS::RootedString text(cx, new_string(cx, message));
  JS::RootedString file(cx, JS_GetEmptyString(cx));
  if (text == nullptr) return nullptr;
  JS::RootedValue error(cx);
  if (!JS::CreateError(cx, JSEXN_TYPEERR, nullptr, file, 0, 0, nullptr, text, JS::NothingHandleValue, &error))
    return nullptr;
  // The pointer is unrooted, so the caller has to root it before doing anything that can collect
  // garbage.
  return &error.toObject();
}

}  // namespace

bool throw_type_error(JSContext* cx, std::string_view message) {
  JS::RootedObject error(cx, create_type_error(cx, message));
  if (error == nullptr) return false;
  JS::RootedValue v(cx, JS::ObjectValue(*error));
  JS_SetPendingException(cx, v);
  return false;
}

std::string conversion_text(std::string_view from, std::string_view to, std::string_view detail) {
  std::string text = fmt::format("Error converting from js '{}' into type '{}'", from, to);
  if (!detail.empty()) text += fmt::format(": {}", detail);
  return text;
}

bool throw_conversion(JSContext* cx, std::string_view from, std::string_view to, std::string_view detail) {
  return throw_type_error(cx, conversion_text(from, to, detail));
}

bool throw_argument_count(JSContext* cx, unsigned given, unsigned expected) {
  return throw_type_error(
      cx, fmt::format("Error calling function with {} argument(s) while {} where expected", given, expected));
}

// The order of the tests decides the name, since one object can satisfy several of them.
std::string type_name(JSContext* cx, JS::HandleValue v) {
  if (v.isUndefined()) return "undefined";
  if (v.isNull()) return "null";
  if (v.isBoolean()) return "bool";
  // This follows how the engine stores the number: 3000000000 does not fit an int32 and is named
  // "float", although it is whole.
  if (v.isInt32()) return "int";
  if (v.isDouble()) return "float";
  if (v.isString()) return "string";
  if (v.isSymbol()) return "symbol";
  if (v.isBigInt()) return "big_int";
  if (!v.isObject()) return "Unknown type";
  JS::RootedObject obj(cx, &v.toObject());
  bool array = false;
  if (JS::IsArrayObject(cx, obj, &array) && array) return "array";
  JS_ClearPendingException(cx);
  // Classes and ordinary `function` functions can be constructed and stop here; arrow functions go
  // on to "function".
  if (JS::IsConstructor(obj)) return "constructor";
  if (JS_ObjectIsFunction(obj) || JS::IsCallable(obj)) return "function";
  if (JS::IsPromiseObject(obj)) return "promise";
  js::ESClass cls = js::ESClass::Other;
  if (js::IsProxy(obj)) return "proxy";
  if (JS::GetBuiltinClass(cx, obj, &cls) && cls == js::ESClass::Error) return "exception";
  JS_ClearPendingException(cx);
  return "object";
}

// Gives an empty text both for an empty string and for one that cannot be copied or holds a lone
// surrogate; callers cannot tell these apart.
std::string to_utf8(JSContext* cx, JS::HandleString s) {
  const std::size_t length = JS_GetStringLength(s);
  std::u16string chars(length, u'\0');
  if (!JS_CopyStringChars(cx, mozilla::Range<char16_t>(chars.data(), length), s)) {
    JS_ClearPendingException(cx);
    return {};
  }
  std::string out;
  if (!utf16_to_utf8(chars.data(), chars.size(), out)) return {};
  return out;
}

JSString* new_string(JSContext* cx, std::string_view utf8) {
  return JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(utf8.data(), utf8.size()));
}

bool set_string(JSContext* cx, JS::MutableHandleValue out, std::string_view utf8) {
  JSString* s = new_string(cx, utf8);
  if (s == nullptr) return false;
  out.setString(s);
  return true;
}

// Nothing is coerced: passing 5 throws "Error converting from js 'int' into type 'string'".
// Further arguments are ignored.
bool string_argument(JSContext* cx, const JS::CallArgs& args, std::string& out) {
  if (args.length() < 1) return throw_argument_count(cx, args.length(), 1);
  if (!args[0].isString()) return throw_conversion(cx, type_name(cx, args[0]), "string");
  JS::RootedString s(cx, args[0].toString());
  out = to_utf8(cx, s);
  return true;
}

namespace {

std::optional<std::string> string_property(JSContext* cx, JS::HandleObject obj, const char* name) {
  JS::RootedValue v(cx);
  // Reading a property can run a script's getter. If that throws, the property counts as absent,
  // so describing one error does not raise another.
  if (!JS_GetProperty(cx, obj, name, &v)) {
    JS_ClearPendingException(cx);
    return std::nullopt;
  }
  if (!v.isString()) return std::nullopt;
  JS::RootedString s(cx, v.toString());
  return to_utf8(cx, s);
}

}  // namespace

// An object with a string `message` gives "name: message", with "Error" standing in for a `name`
// that is not a string. Objects without such a message get the last text.
std::string exception_text(JSContext* cx, JS::HandleValue v) {
  if (v.isUndefined()) return "the script failed";
  if (v.isObject()) {
    JS::RootedObject obj(cx, &v.toObject());
    if (auto message = string_property(cx, obj, "message")) {
      auto name = string_property(cx, obj, "name");
      return fmt::format("{}: {}", name ? *name : std::string("Error"), *message);
    }
  }
  if (v.isString()) {
    JS::RootedString s(cx, v.toString());
    return to_utf8(cx, s);
  }
  return "the script threw a value that is not an error";
}

namespace {
thread_local bool stopped_in_conversion = false;
}  // namespace

// Reads and clears in one step, so a stop is reported once.
bool take_stopped() { return std::exchange(stopped_in_conversion, false); }

std::optional<std::string> stringify(JSContext* cx, JS::HandleValue value) {
  std::u16string json;
  JS::RootedValue v(cx, value);
  if (!JS_Stringify(cx, &v, nullptr, JS::NullHandleValue, &collect_utf16, &json)) {
    // A failure with no exception pending means the engine was interrupted, for instance inside a
    // `toJSON`. This must be tested before the clear below, after which both kinds of failure look
    // alike.
    if (!JS_IsExceptionPending(cx)) stopped_in_conversion = true;
    JS_ClearPendingException(cx);
    return std::nullopt;
  }
  if (json.empty()) return std::nullopt;
  std::string out;
  if (!utf16_to_utf8(json.data(), json.size(), out)) return std::string();
  return out;
}

bool parse_json(JSContext* cx, std::string_view text, JS::MutableHandleValue out) {
  JS::RootedString s(cx, new_string(cx, text));
  if (s == nullptr || !JS_ParseJSON(cx, s, out)) {
    JS_ClearPendingException(cx);
    return false;
  }
  return true;
}

bool define_function(JSContext* cx, JS::HandleObject obj, const char* name, JSNative native, unsigned length) {
  return JS_DefineFunction(cx, obj, name, native, length, JSPROP_ENUMERATE) != nullptr;
}

// Unlike the functions and objects defined here, accessors are not enumerable and cannot be
// deleted.
bool define_accessor(JSContext* cx, JS::HandleObject obj, const char* name, JSNative getter, JSNative setter) {
  return JS_DefineProperty(cx, obj, name, getter, setter, JSPROP_PERMANENT);
}

bool define_object(JSContext* cx, JS::HandleObject obj, const char* name, JS::HandleObject value) {
  // Accepting null lets a caller pass on the result of a failed object creation unchecked.
  return value != nullptr && JS_DefineProperty(cx, obj, name, value, JSPROP_ENUMERATE);
}

}  // namespace api_script::engine

namespace api_script::bindings {

using namespace api_script::engine;

std::string as_text(JSContext* cx, JS::HandleValue v) {
  if (v.isString()) {
    JS::RootedString s(cx, v.toString());
    return to_utf8(cx, s);
  }
  if (v.isNumber()) {
    const double d = v.toNumber();
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    char buf[400];
    // Fixed notation never uses an exponent, so 1e21 is written as 1 and 21 zeros. The longest
    // doubles need under 330 characters, which the buffer holds.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    if (ec != std::errc()) return "NaN";
    return std::string(buf, end);
  }
  if (v.isBoolean()) return v.toBoolean() ? "true" : "false";
  if (v.isNull()) return "null";
  if (v.isUndefined()) return "undefined";
  // The engine's stringify writes "null" where JSON.stringify gives nothing, so values it has no
  // JSON for are told apart first.
  if (v.isObject() && !JS::IsCallable(&v.toObject())) {
    // An object that cannot be written as JSON, such as one containing itself, falls through to
    // its type name.
    if (auto json = stringify(cx, v)) return *json;
  }
  return type_name(cx, v);
}

std::string preview(JSContext* cx, JS::HandleValue v) {
  std::string text = as_text(cx, v);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes are skipped, so characters are counted, not bytes.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (++chars > 200) {
      // Here `i` is the first byte of character 201, so the cut keeps 200 whole characters; a text
      // of exactly 200 is left unchanged.
      text.resize(i);
      text += "...";
      break;
    }
  }
  return text;
}

}  // namespace api_script::bindings
