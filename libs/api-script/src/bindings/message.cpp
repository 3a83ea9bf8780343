// pm.request, pm.response and pm.protocol: views onto the context's messages, never copies. The
// header list objects and the response checks under pm.response.to live here too.

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <map>

#include "../engine.hpp"
#include "api_core/http/body.hpp"
#include "api_core/http/headers.hpp"
#include "api_core/http/method.hpp"

namespace api_script::bindings::message {

using namespace api_script::engine;
using api_core::http::headers::HeaderName;
using api_core::http::headers::Headers;
using api_core::http::headers::HeaderValue;

namespace {

// A string argument that a setter requires; the conversion error names its type otherwise.
bool setter_string(JSContext* cx, const JS::CallArgs& args, std::string& out) {
  // A call with no argument is read as undefined, so it fails with the same conversion error as a
  // value of the wrong type.
  JS::RootedValue v(cx, args.length() > 0 ? args[0] : JS::UndefinedValue());
  if (!v.isString()) return throw_conversion(cx, type_name(cx, v), "string");
  JS::RootedString s(cx, v.toString());
  out = to_utf8(cx, s);
  return true;
}

// --- pm.request ---------------------------------------------------------------------------

template <auto Field>
bool request_text_get(JSContext* cx, unsigned argc, JS::Value* vp) {
  // Field is a captureless lambda passed as a template argument, which gives each property its own
  // plain native function. It receives the request handle itself, hence the `r->` in the lambdas
  // below. Without a request the text stays empty, so a script reads "" and not undefined.
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string text;
  {
    // The inner block ends the host access before set_string runs, so the text has to be copied
    // out here and no reference into the request may leave the block.
    auto host = enter_host(cx);
    if (!host) return false;
    if ((*host)->request) text = Field((*host)->request);
  }
  return set_string(cx, args.rval(), text);
}

bool method_get(JSContext* cx, unsigned argc, JS::Value* vp) {
  return request_text_get<[](auto& r) { return std::string(r->method.as_str()); }>(cx, argc, vp);
}
bool url_get(JSContext* cx, unsigned argc, JS::Value* vp) {
  return request_text_get<[](auto& r) { return r->url; }>(cx, argc, vp);
}
bool name_get(JSContext* cx, unsigned argc, JS::Value* vp) {
  return request_text_get<[](auto& r) { return r->name; }>(cx, argc, vp);
}
// Reads the body through to_text whatever form it is held in, whereas raw_set stores bytes.
bool raw_get(JSContext* cx, unsigned argc, JS::Value* vp) {
  return request_text_get<[](auto& r) { return r->body.to_text(); }>(cx, argc, vp);
}

// The text is parsed before the host is entered, so an invalid method throws even when there is no
// request, and leaves an existing request unchanged. A valid method with no request to hold it is
// dropped silently.
bool method_set(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string text;
  if (!setter_string(cx, args, text)) return false;
  auto method = api_core::http::method::Method::from_str(text);
  if (!method) return throw_conversion(cx, "pm.request.method", "an invalid HTTP method", text);
  auto host = enter_host(cx);
  if (!host) return false;
  if ((*host)->request) (*host)->request->method = std::move(*method);
  args.rval().setUndefined();
  return true;
}

// Counterpart of request_text_get. Store receives the request by reference, not the handle, and
// takes ownership of the text. With no request the assignment does nothing and raises no error.
template <auto Store>
bool request_text_set(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string text;
  if (!setter_string(cx, args, text)) return false;
  auto host = enter_host(cx);
  if (!host) return false;
  if ((*host)->request) Store(*(*host)->request, std::move(text));
  args.rval().setUndefined();
  return true;
}

bool url_set(JSContext* cx, unsigned argc, JS::Value* vp) {
  return request_text_set<[](auto& r, std::string t) { r.url = std::move(t); }>(cx, argc, vp);
}
bool name_set(JSContext* cx, unsigned argc, JS::Value* vp) {
  return request_text_set<[](auto& r, std::string t) { r.name = std::move(t); }>(cx, argc, vp);
}
// Replaces the whole body with the bytes of the text, whatever kind of body was there before. The
// length counts bytes, not characters: "é" in UTF-8 is stored as the two bytes C3 A9.
bool raw_set(JSContext* cx, unsigned argc, JS::Value* vp) {
  return request_text_set<[](auto& r, std::string t) {
    r.body = api_core::http::body::Bytes{std::vector<std::uint8_t>(t.begin(), t.end())};
  }>(cx, argc, vp);
}

// A constant that does not look at the request's body. It is installed without a setter.
bool mode_get(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  return set_string(cx, args.rval(), "raw");
}

// --- header lists -------------------------------------------------------------------------

template <bool Response>
Headers* headers_of(context::ScriptContext& c) {
  // The message is chosen at compile time, so one set of header functions serves both lists. The
  // result is borrowed from the context: use it only while the host is entered, and expect null
  // when the message is absent.
  if constexpr (Response) {
    return c.response ? &c.response->headers : nullptr;
  } else {
    return c.request ? &c.request->headers : nullptr;
  }
}

// A header as the script gave it, before HeaderName and HeaderValue have checked it. Both parts
// start empty, and read_entry relies on that when one is missing.
struct Entry {
  std::string name;
  std::string value;
};

// The object form reads `key` and `value`; anything else is "name: value" text.
bool read_entry(JSContext* cx, JS::HandleValue arg, Entry& out) {
  // Reading properties of a script object can run script code through getters or proxies.
  // headers_put therefore finishes this step before it enters the host.
  if (arg.isObject()) {
    JS::RootedObject obj(cx, &arg.toObject());
    JS::RootedValue key(cx);
    JS::RootedValue value(cx);
    if (!JS_GetProperty(cx, obj, "key", &key) || !JS_GetProperty(cx, obj, "value", &value)) return false;
    // A key that is not a string is not converted: the name stays empty and is left for
    // HeaderName::try_from to judge. The value, by contrast, goes through as_text whatever its
    // type.
    if (key.isString()) {
      JS::RootedString s(cx, key.toString());
      out.name = to_utf8(cx, s);
    }
    out.value = as_text(cx, value);
    // as_text returns plain text and has no failure result of its own, so the conversion state
    // must be checked after it is called, here and in the text form below.
    return !conversion_failed(cx);
  }
  const std::string text = as_text(cx, arg);
  if (conversion_failed(cx)) return false;
  const auto colon = text.find(':');
  // Strips spaces and the control characters from tab (0x09) to carriage return (0x0D) at both
  // ends. It returns an owned string, so the result does not depend on `text`, which dies with
  // this function.
  const auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || (s.front() >= 0x09 && s.front() <= 0x0D))) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || (s.back() >= 0x09 && s.back() <= 0x0D))) s.remove_suffix(1);
    return std::string(s);
  };
  // Text without a colon is taken as a name with an empty value.
  if (colon == std::string::npos) {
    out.name = trim(text);
  } else {
    out.name = trim(std::string_view(text).substr(0, colon));
    out.value = trim(std::string_view(text).substr(colon + 1));
  }
  return true;
}

// Backs both `add` (append, which keeps existing entries of that name) and `upsert` (set). Name
// and value are both validated before the host is entered, so a rejected entry never changes the
// list halfway.
template <bool Response, bool Upsert>
bool headers_put(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  if (args.length() < 1) return throw_argument_count(cx, args.length(), 1);
  Entry entry;
  if (!read_entry(cx, args[0], entry)) return false;
  auto name = HeaderName::try_from(entry.name);
  if (!name) return throw_conversion(cx, "pm.headers", "that is not a valid header name", name.error().message());
  auto value = HeaderValue::try_from(entry.value);
  if (!value) return throw_conversion(cx, "pm.headers", "that is not a valid header value", value.error().message());
  auto host = enter_host(cx);
  if (!host) return false;
  // Without a message the call has no effect, yet still returns undefined as a successful one
  // does.
  if (Headers* headers = headers_of<Response>(**host)) {
    if constexpr (Upsert) {
      headers->set(std::move(*name), std::move(*value));
    } else {
      headers->append(std::move(*name), std::move(*value));
    }
  }
  args.rval().setUndefined();
  return true;
}

// The name is passed on as plain text, without the HeaderName check that headers_put makes, so an
// invalid name does not raise a header name error here.
template <bool Response>
bool headers_remove(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string name;
  if (!string_argument(cx, args, name)) return false;
  auto host = enter_host(cx);
  if (!host) return false;
  if (Headers* headers = headers_of<Response>(**host)) headers->remove(name);
  args.rval().setUndefined();
  return true;
}

// Returns the first match in list order. For repeated headers `all` and `toObject` give the other
// values too. A missing header and a missing message both give undefined, while a header with an
// empty value gives "".
template <bool Response>
bool headers_get(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string name;
  if (!string_argument(cx, args, name)) return false;
  std::optional<std::string> found;
  {
    auto host = enter_host(cx);
    if (!host) return false;
    if (const Headers* headers = headers_of<Response>(**host))
      for (const auto& h : *headers)
        if (api_core::http::headers::names_match(h.name.as_str(), name)) {
          found = h.value.to_text();
          break;
        }
  }
  if (!found) {
    args.rval().setUndefined();
    return true;
  }
  return set_string(cx, args.rval(), *found);
}

// Without a message this answers false and does not throw.
template <bool Response>
bool headers_has(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string name;
  if (!string_argument(cx, args, name)) return false;
  auto host = enter_host(cx);
  if (!host) return false;
  const Headers* headers = headers_of<Response>(**host);
  args.rval().setBoolean(headers != nullptr && headers->contains(name));
  return true;
}

// Changes A to Z only and ignores the locale; other bytes, including those of multi-byte
// characters, pass through unchanged. This gives differently cased spellings of a header name one
// key in Groups.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

using Groups = std::map<std::string, std::vector<std::string>>;

// Copies the headers out so that callers can build script objects after the host access has ended.
// "Set-Cookie: a" followed by "set-cookie: b" becomes one group, "set-cookie" with a and b in list
// order. The map sorts groups by lowercased name, so the order of first appearance is lost. No
// message means no groups, not an error.
template <bool Response>
bool grouped(JSContext* cx, Groups& groups) {
  auto host = enter_host(cx);
  if (!host) return false;
  if (const Headers* headers = headers_of<Response>(**host))
    for (const auto& h : *headers) groups[ascii_lower(h.name.as_str())].push_back(h.value.to_text());
  return true;
}

// Defines an own property instead of assigning one. A header named "__proto__" thus becomes
// ordinary data and does not replace the object's prototype. The null test must come first,
// because JS_StringToId needs a real string.
bool define_member(JSContext* cx, JS::HandleObject obj, const std::string& name, JS::HandleValue value) {
  JS::RootedString key(cx, new_string(cx, name));
  JS::RootedId id(cx);
  return key != nullptr && JS_StringToId(cx, key, &id) && JS_DefinePropertyById(cx, obj, id, value, JSPROP_ENUMERATE);
}

// Builds an object keyed by lowercased name whose members have the form {key, value}. With no
// headers it returns an empty object.
template <bool Response>
bool headers_all(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  Groups groups;
  if (!grouped<Response>(cx, groups)) return false;
  JS::RootedObject out(cx, JS_NewPlainObject(cx));
  if (out == nullptr) return false;
  for (const auto& [name, values] : groups) {
    JS::RootedObject member(cx, JS_NewPlainObject(cx));
    JS::RootedValue key(cx);
    JS::RootedValue value(cx);
    if (member == nullptr || !set_string(cx, &key, name)) return false;
    // The type of `value` depends on the count: a string for one header, an array for repeated
    // ones. A group is created only by adding a value to it, so the else branch has at least two.
    if (values.size() == 1) {
      if (!set_string(cx, &value, values.front())) return false;
    } else {
      JS::RootedObject array(cx, JS::NewArrayObject(cx, values.size()));
      if (array == nullptr) return false;
      for (std::size_t i = 0; i < values.size(); ++i) {
        JS::RootedValue item(cx);
        if (!set_string(cx, &item, values[i]) || !JS_DefineElement(cx, array, i, item, JSPROP_ENUMERATE)) return false;
      }
      value.setObject(*array);
    }
    if (!JS_DefineProperty(cx, member, "key", key, JSPROP_ENUMERATE) ||
        !JS_DefineProperty(cx, member, "value", value, JSPROP_ENUMERATE))
      return false;
    JS::RootedValue mv(cx, JS::ObjectValue(*member));
    if (!define_member(cx, out, name, mv)) return false;
  }
  args.rval().setObject(*out);
  return true;
}

// Counts distinct names, not header lines: two Set-Cookie lines and one Content-Type line give 2.
template <bool Response>
bool headers_count(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  Groups groups;
  if (!grouped<Response>(cx, groups)) return false;
  args.rval().setNumber(static_cast<double>(groups.size()));
  return true;
}

// Flattens each group to one string, so a name with the values a and b yields "a, b". Scripts that
// need the values apart have to use `all`.
template <bool Response>
bool headers_to_object(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  Groups groups;
  if (!grouped<Response>(cx, groups)) return false;
  JS::RootedObject out(cx, JS_NewPlainObject(cx));
  if (out == nullptr) return false;
  for (const auto& [name, values] : groups) {
    std::string joined;
    for (std::size_t i = 0; i < values.size(); ++i) joined += (i == 0 ? "" : ", ") + values[i];
    JS::RootedValue v(cx);
    if (!set_string(cx, &v, joined) || !define_member(cx, out, name, v)) return false;
  }
  args.rval().setObject(*out);
  return true;
}

// The object holds no message or headers of its own; its functions look the list up again on each
// call and so see the current state. The returned pointer is unrooted, and the caller must root it
// before anything else allocates.
template <bool Response>
JSObject* header_list(JSContext* cx) {
  JS::RootedObject obj(cx, JS_NewPlainObject(cx));
  if (obj == nullptr || !define_function(cx, obj, "add", &headers_put<Response, false>, 1) ||
      !define_function(cx, obj, "upsert", &headers_put<Response, true>, 1) ||
      !define_function(cx, obj, "remove", &headers_remove<Response>, 1) ||
      !define_function(cx, obj, "get", &headers_get<Response>, 1) ||
      !define_function(cx, obj, "has", &headers_has<Response>, 1) ||
      !define_function(cx, obj, "all", &headers_all<Response>, 0) ||
      !define_function(cx, obj, "count", &headers_count<Response>, 0) ||
      !define_function(cx, obj, "toObject", &headers_to_object<Response>, 0))
    return nullptr;
  return obj;
}

// --- pm.response --------------------------------------------------------------------------

bool code_get(JSContext* cx, unsigned argc, JS::Value* vp) {
  // Without a response the code is 0, which lies in none of the ranges in kWords.
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  auto host = enter_host(cx);
  if (!host) return false;
  args.rval().setInt32((*host)->response ? (*host)->response->status : 0);
  return true;
}

bool status_get(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string text;
  {
    auto host = enter_host(cx);
    if (!host) return false;
    if ((*host)->response) text = (*host)->response->status_text;
  }
  return set_string(cx, args.rval(), text);
}

bool response_time_get(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  auto host = enter_host(cx);
  if (!host) return false;
  double ms = 0;
  if ((*host)->response) {
    const auto& total = (*host)->response->timing.total;
    // Whole milliseconds only, the rest of the nanoseconds being cut off: 1 s and 234567890 ns
    // give 1000 + 234 = 1234. The seconds are multiplied as a double, which avoids integer
    // overflow.
    ms = static_cast<double>(total.secs) * 1000.0 + static_cast<double>(total.nanos / 1000000);
  }
  args.rval().setNumber(ms);
  return true;
}

// The body text, or none without a response.
bool response_text(JSContext* cx, std::optional<std::string>& out) {
  // A false result means the host could not be entered. A missing response is a success that
  // leaves `out` empty, which lets callers tell it from a response with an empty body.
  auto host = enter_host(cx);
  if (!host) return false;
  if ((*host)->response) out = (*host)->response->body.to_text();
  return true;
}

bool text_call(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::optional<std::string> text;
  if (!response_text(cx, text)) return false;
  if (!text) {
    args.rval().setUndefined();
    return true;
  }
  return set_string(cx, args.rval(), *text);
}

// No response gives undefined, but a body that does not parse throws. The body is parsed again on
// each call, so changes a script makes to one result do not show in the next.
bool json_call(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::optional<std::string> text;
  if (!response_text(cx, text)) return false;
  if (!text) {
    args.rval().setUndefined();
    return true;
  }
  if (!parse_json(cx, *text, args.rval()))
    return throw_conversion(cx, "pm.response.json", "the response body is not JSON");
  return true;
}

bool protocol_get(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::optional<std::string> json;
  {
    auto host = enter_host(cx);
    if (!host) return false;
    // Copied as text and parsed after the host access ends. Each read builds a fresh value, so a
    // script that edits it does not alter the context.
    json = (*host)->protocol;
  }
  // Absent and unparsable text both read as undefined; unlike pm.response.json, this getter raises
  // no conversion error.
  if (!json || !parse_json(cx, *json, args.rval())) args.rval().setUndefined();
  return true;
}

// --- pm.response.to -----------------------------------------------------------------------

struct StatusWord {
  const char* word;
  int low;
  int high;
  const char* label;
};

// Each row becomes a getter under `be` and another under `not.be`, so a new word needs only a new
// row. Ranges may overlap, as the words are tested independently: 404 satisfies notFound,
// clientError and error.
constexpr StatusWord kWords[] = {
    {"ok", 200, 200, "is 200"},           {"accepted", 202, 202, "is 202"},
    {"withoutContent", 204, 204, "is 204"}, {"badRequest", 400, 400, "is 400"},
    {"unauthorized", 401, 401, "is 401"}, {"unauthorised", 401, 401, "is 401"},
    {"forbidden", 403, 403, "is 403"},    {"notFound", 404, 404, "is 404"},
    {"rateLimited", 429, 429, "is 429"},  {"info", 100, 199, "is 1xx"},
    {"success", 200, 299, "is 2xx"},      {"redirection", 300, 399, "is 3xx"},
    {"clientError", 400, 499, "is 4xx"},  {"serverError", 500, 599, "is 5xx"},
    {"error", 400, 599, "is 4xx or 5xx"},
};
constexpr std::size_t kWordCount = std::size(kWords);

// Appends to the context's results and never throws, so a failed check does not stop the script.
// The caller must have the host entered, since `c` belongs to it.
void record(context::ScriptContext& c, std::string name, bool passed, std::string expected, std::string actual) {
  api_core::run::AssertionResult r;
  r.name = std::move(name);
  r.passed = passed;
  r.expected = std::move(expected);
  r.actual = std::move(actual);
  c.results.push_back(std::move(r));
}

// Merely reading the property performs the check and records a result, so reading it twice records
// two. With status 404, `be.ok` records a failure named "status ok is 200", and `not.be.ok` a pass
// named "status ok not 200", both with "404" as the actual value.
template <std::size_t I, bool Negated>
bool status_word(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  constexpr StatusWord w = kWords[I];
  auto host = enter_host(cx);
  if (!host) return false;
  const int status = (*host)->response ? (*host)->response->status : 0;
  const bool in = status >= w.low && status <= w.high;
  // Drops the leading "is ", so "is 4xx or 5xx" turns into "not 4xx or 5xx".
  const std::string label = Negated ? fmt::format("not {}", std::string_view(w.label).substr(3)) : w.label;
  record(**host, fmt::format("status {} {}", w.word, label), Negated ? !in : in, label, std::to_string(status));
  args.rval().setBoolean(in);
  return true;
}

// Expands to one accessor per index of kWords; the fold over && stops at the first definition that
// fails.
template <bool Negated, std::size_t... I>
bool define_words(JSContext* cx, JS::HandleObject obj, std::index_sequence<I...>) {
  return (define_accessor(cx, obj, kWords[I].word, &status_word<I, Negated>) && ...);
}

// A whole number unchanged, others truncated toward zero and saturated, NaN as 0.
bool to_i32(JSContext* cx, JS::HandleValue v, std::int32_t& out) {
  // Only numbers are accepted: the string "200" is an error and is not converted.
  if (!v.isNumber()) return throw_conversion(cx, type_name(cx, v), "i32");
  const double d = v.toNumber();
  if (std::isnan(d)) {
    // NaN and out-of-range values are handled before the cast because converting them to an
    // integer is undefined behaviour in C++. So 404.9 becomes 404 and 1e10 becomes 2147483647.
    out = 0;
  } else if (d >= 2147483647.0) {
    out = std::numeric_limits<std::int32_t>::max();
  } else if (d <= -2147483648.0) {
    out = std::numeric_limits<std::int32_t>::min();
  } else {
    out = static_cast<std::int32_t>(d);
  }
  return true;
}

// A mismatch is recorded, not thrown; only a missing or non-numeric argument raises an error.
// Asking for 200 when the status is 404 records "status is 200" with expected "200" and actual
// "404".
bool have_status(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  if (args.length() < 1) return throw_argument_count(cx, args.length(), 1);
  std::int32_t code = 0;
  if (!to_i32(cx, args[0], code)) return false;
  auto host = enter_host(cx);
  if (!host) return false;
  const int status = (*host)->response ? (*host)->response->status : 0;
  record(**host, fmt::format("status is {}", code), status == code, std::to_string(code), std::to_string(status));
  args.rval().setUndefined();
  return true;
}

// Enters the host twice: response_text takes a copy and lets go, the parse runs outside, and the
// second entry is for recording. The parsed value is discarded. On failure the entire body text
// becomes the actual value, or "" if there is no response.
bool have_json_body(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::optional<std::string> text;
  if (!response_text(cx, text)) return false;
  JS::RootedValue parsed(cx);
  const bool ok = text && parse_json(cx, *text, &parsed);
  auto host = enter_host(cx);
  if (!host) return false;
  record(**host, "the body is json", ok, "valid json", ok ? std::string("valid json") : text.value_or(""));
  args.rval().setUndefined();
  return true;
}

// Tests presence alone, so a header with an empty value passes. The value of the first match is
// recorded as the actual one, or "absent" if there is none.
bool have_header(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string name;
  if (!string_argument(cx, args, name)) return false;
  auto host = enter_host(cx);
  if (!host) return false;
  std::optional<std::string> found;
  if ((*host)->response)
    for (const auto& h : (*host)->response->headers)
      if (api_core::http::headers::names_match(h.name.as_str(), name)) {
        found = h.value.to_text();
        break;
      }
  record(**host, fmt::format("has the header {}", name), found.has_value(), "present", found.value_or("absent"));
  args.rval().setUndefined();
  return true;
}

// Each object is rooted as it is created, because a later allocation can trigger a collection that
// frees or moves an unrooted one. All five are checked before any is used.
JSObject* response_checks(JSContext* cx) {
  JS::RootedObject to(cx, JS_NewPlainObject(cx));
  JS::RootedObject have(cx, JS_NewPlainObject(cx));
  JS::RootedObject be(cx, JS_NewPlainObject(cx));
  JS::RootedObject negated(cx, JS_NewPlainObject(cx));
  JS::RootedObject not_be(cx, JS_NewPlainObject(cx));
  if (to == nullptr || have == nullptr || be == nullptr || negated == nullptr || not_be == nullptr) return nullptr;
  if (!define_function(cx, have, "status", &have_status, 1) ||
      !define_function(cx, have, "jsonBody", &have_json_body, 0) ||
      !define_function(cx, have, "header", &have_header, 1) ||
      !define_words<false>(cx, be, std::make_index_sequence<kWordCount>()) ||
      !define_words<true>(cx, not_be, std::make_index_sequence<kWordCount>()) ||
      !define_object(cx, to, "have", have) || !define_object(cx, to, "be", be) ||
      !define_object(cx, negated, "be", not_be) || !define_object(cx, negated, "have", have) ||
      !define_object(cx, to, "not", negated))
    return nullptr;
  return to;
}

// The status of a pm.sendRequest response, fixed when its `to` object is made.
bool send_have_status(JSContext* cx, unsigned argc, JS::Value* vp) {
  // Unlike the checks on pm.response, this one throws on a mismatch and records nothing. It never
  // enters the host, since the status travels with the function object.
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  if (args.length() < 1) return throw_argument_count(cx, args.length(), 1);
  std::int32_t code = 0;
  if (!to_i32(cx, args[0], code)) return false;
  // Must be read before args.rval() is set, because the engine keeps the callee and the return
  // value in the same slot. Reserved slot 0 holds the int32 stored by send_response_checks.
  JS::RootedObject callee(cx, &args.callee());
  const int status = js::GetFunctionNativeReserved(callee, 0).toInt32();
  // A code outside 0 to 65535 is refused whatever the status is, which includes values that to_i32
  // has saturated.
  if (code < 0 || code > 65535 || code != status)
    return throw_type_error(cx, fmt::format("expected status {} but the response was {}", code, status));
  args.rval().setUndefined();
  return true;
}

}  // namespace

// Builds a `to` object tied to the given status and not to the context's response, so it stays the
// same if that response changes. Returns null on failure; a non-null result is unrooted and the
// caller must root it.
JSObject* send_response_checks(JSContext* cx, int status) {
  JS::RootedObject to(cx, JS_NewPlainObject(cx));
  JS::RootedObject have(cx, JS_NewPlainObject(cx));
  JS::RootedObject be(cx, JS_NewPlainObject(cx));
  if (to == nullptr || have == nullptr || be == nullptr) return nullptr;
  JSFunction* fn = js::DefineFunctionWithReserved(cx, have, "status", &send_have_status, 1, JSPROP_ENUMERATE);
  if (fn == nullptr) return nullptr;
  // The slot is filled before `have` is attached to anything a script can reach, so
  // send_have_status never runs without its status.
  js::SetFunctionNativeReserved(JS_GetFunctionObject(fn), 0, JS::Int32Value(status));
  // Plain booleans worked out once, not recording getters. The ranges belong to this table alone:
  // `ok` covers 200 to 299 here but only 200 in kWords, and `serverError` and `error` have no
  // upper bound.
  const std::pair<const char*, bool> flags[] = {
      {"ok", status >= 200 && status <= 299},       {"success", status >= 200 && status <= 299},
      {"clientError", status >= 400 && status <= 499}, {"serverError", status >= 500},
      {"redirect", status >= 300 && status <= 399}, {"error", status >= 400},
  };
  for (const auto& [name, value] : flags) {
    JS::RootedValue v(cx, JS::BooleanValue(value));
    if (!JS_DefineProperty(cx, be, name, v, JSPROP_ENUMERATE)) return nullptr;
  }
  if (!define_object(cx, to, "have", have) || !define_object(cx, to, "be", be)) return nullptr;
  return to;
}

// The installed properties look up the context's messages when used, so this can run before a
// request or response exists. Properties given no setter here, such as `code` and `protocol`, have
// only a getter.
bool install(JSContext* cx, JS::HandleObject pm) {
  JS::RootedObject request(cx, JS_NewPlainObject(cx));
  if (request == nullptr || !define_accessor(cx, request, "method", &method_get, &method_set) ||
      !define_accessor(cx, request, "url", &url_get, &url_set) ||
      !define_accessor(cx, request, "name", &name_get, &name_set))
    return false;
  JS::RootedObject request_headers(cx, header_list<false>(cx));
  JS::RootedObject body(cx, JS_NewPlainObject(cx));
  if (!define_object(cx, request, "headers", request_headers) || body == nullptr ||
      !define_accessor(cx, body, "raw", &raw_get, &raw_set) || !define_accessor(cx, body, "mode", &mode_get) ||
      !define_object(cx, request, "body", body) || !define_object(cx, pm, "request", request))
    return false;

  // By now pm.request is already attached, so a failure from here on returns false with `pm`
  // partly filled.
  JS::RootedObject response(cx, JS_NewPlainObject(cx));
  if (response == nullptr || !define_accessor(cx, response, "code", &code_get) ||
      !define_accessor(cx, response, "status", &status_get) ||
      !define_accessor(cx, response, "responseTime", &response_time_get) ||
      !define_function(cx, response, "text", &text_call, 0) || !define_function(cx, response, "json", &json_call, 0))
    return false;
  // The same functions as for the request, bound to the response, so `add`, `upsert` and `remove`
  // change the response's headers in the context.
  JS::RootedObject response_headers(cx, header_list<true>(cx));
  JS::RootedObject to(cx, response_checks(cx));
  return define_object(cx, response, "headers", response_headers) && define_object(cx, response, "to", to) &&
         define_object(cx, pm, "response", response) && define_accessor(cx, pm, "protocol", &protocol_get);
}

}  // namespace api_script::bindings::message
