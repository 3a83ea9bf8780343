// pm.sendRequest: builds a request from the script's description, hands it to the context's
// sender with the script host given back, and delivers the response or the failure through the
// callback and the returned promise.

#include <fmt/format.h>

#include "../engine.hpp"
#include "api_core/http/body.hpp"
#include "api_core/http/headers.hpp"
#include "api_core/http/method.hpp"
#include "api_script/sender.hpp"

namespace api_script::bindings {

using namespace api_script::engine;

// Key/value pairs of a script's array of {key, value} objects, both substituted with the script
// lookup; elements that are not objects or lack a string key are skipped.
bool read_key_values(JSContext* cx, JS::HandleObject array, const context::Scopes& scopes,
                     std::vector<std::pair<std::string, std::string>>& out) {
  uint32_t length = 0;
  // A false return is an engine failure that must end the caller's native at once; a faulty
  // element only loses its own place in the result. The array must really be an array, which
  // build_request checks first.
  if (!JS::GetArrayLength(cx, array, &length)) return false;
  for (uint32_t i = 0; i < length; ++i) {
    JS::RootedValue element(cx);
    if (!JS_GetElement(cx, array, i, &element)) {
      // A failed read with nothing pending is the engine's uncatchable stop, so it is passed on.
      // An ordinary exception, such as one from a getter, is cleared and costs just this element.
      if (!JS_IsExceptionPending(cx)) return false;
      JS_ClearPendingException(cx);
      continue;
    }
    if (!element.isObject()) continue;
    JS::RootedObject obj(cx, &element.toObject());
    JS::RootedValue key(cx);
    JS::RootedValue value(cx);
    if (!JS_GetProperty(cx, obj, "key", &key) || !JS_GetProperty(cx, obj, "value", &value)) {
      if (!JS_IsExceptionPending(cx)) return false;
      JS_ClearPendingException(cx);
      continue;
    }
    if (!key.isString()) continue;
    JS::RootedString k(cx, key.toString());
    // A value that is missing or not a string keeps its pair with an empty text, so {key: "a"}
    // gives ("a", "").
    std::string v;
    if (value.isString()) {
      JS::RootedString s(cx, value.toString());
      v = to_utf8(cx, s);
    }
    out.emplace_back(context::substitute(to_utf8(cx, k), scopes), context::substitute(v, scopes));
  }
  return true;
}

namespace send {
namespace {

using api_core::http::message::Request;
using api_core::http::message::Response;

// A failure that reaches the script through the callback or the promise, never thrown.
struct Failure {
  std::string text;
};

// An absent result has two meanings that `ok` tells apart: the member is missing or not a string,
// or reading it failed with `ok` set to false. `ok` is not set back to true here, so callers test
// it after each read.
std::optional<std::string> string_member(JSContext* cx, JS::HandleObject obj, const char* name, bool& ok) {
  JS::RootedValue v(cx);
  if (!JS_GetProperty(cx, obj, name, &v)) {
    ok = false;
    return std::nullopt;
  }
  if (!v.isString()) return std::nullopt;
  JS::RootedString s(cx, v.toString());
  return to_utf8(cx, s);
}

// Encodes byte by byte for an application/x-www-form-urlencoded body: "a b&c" becomes "a+b%26c".
// The bytes are taken as unsigned so that one above 0x7F formats as two hex digits, and the UTF-8
// for "é" becomes "%C3%A9".
std::string form_encode(std::string_view text) {
  std::string out;
  for (const unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Strips spaces and the control characters from tab (0x09) to carriage return (0x0D) at both ends;
// a text of nothing else comes back empty, which drops the header in build_request.
std::string trim_space(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || (s.front() >= 0x09 && s.front() <= 0x0D))) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || (s.back() >= 0x09 && s.back() <= 0x0D))) s.remove_suffix(1);
  return std::string(s);
}

// False only for an engine failure (the exception is pending); a description fault is `failure`.
bool build_request(JSContext* cx, JS::HandleValue arg, const context::Scopes& scopes, Request& request,
                   std::optional<Failure>& failure) {
  // A plain string is only a url: the method, headers and body stay as Request's defaults.
  if (arg.isString()) {
    JS::RootedString s(cx, arg.toString());
    request.url = context::substitute(to_utf8(cx, s), scopes);
    return true;
  }
  if (!arg.isObject()) {
    failure = Failure{"pm.sendRequest needs a url or a request object"};
    return true;
  }
  JS::RootedObject obj(cx, &arg.toObject());
  bool ok = true;
  auto url = string_member(cx, obj, "url", ok);
  if (!ok) return false;
  // "uri" is read when "url" is missing or not a string. An empty "url" string still counts as
  // given.
  if (!url) url = string_member(cx, obj, "uri", ok);
  if (!ok) return false;
  if (!url) {
    failure = Failure{"the request has no url"};
    return true;
  }
  request.url = context::substitute(*url, scopes);
  auto method = string_member(cx, obj, "method", ok);
  if (!ok) return false;
  if (method) {
    // The method is parsed as written, without substitution, and a text the parser refuses becomes
    // a Failure for the callback or promise instead of an exception.
    auto parsed = api_core::http::method::Method::from_str(*method);
    if (!parsed) {
      failure = Failure{parsed.error().message()};
      return true;
    }
    request.method = std::move(*parsed);
  }

  std::vector<std::pair<std::string, std::string>> pairs;
  JS::RootedValue headers(cx);
  if (!JS_GetProperty(cx, obj, "header", &headers)) return false;
  // "headers" is consulted only when "header" is null or undefined. Any other value under "header"
  // settles the matter, and one that is not an object gives no headers.
  if (headers.isNullOrUndefined() && !JS_GetProperty(cx, obj, "headers", &headers)) return false;
  if (headers.isObject()) {
    JS::RootedObject list(cx, &headers.toObject());
    bool array = false;
    if (!JS::IsArrayObject(cx, list, &array)) return false;
    if (array) {
      uint32_t length = 0;
      if (!JS::GetArrayLength(cx, list, &length)) return false;
      // Array form, [{key, value}]: entries without a string key are skipped, and a value that is
      // not a string is taken as empty. Unlike read_key_values, a getter that throws here ends the
      // call with its exception.
      for (uint32_t i = 0; i < length; ++i) {
        JS::RootedValue element(cx);
        if (!JS_GetElement(cx, list, i, &element)) return false;
        if (!element.isObject()) continue;
        JS::RootedObject e(cx, &element.toObject());
        auto key = string_member(cx, e, "key", ok);
        if (!ok) return false;
        if (!key) continue;
        auto value = string_member(cx, e, "value", ok);
        if (!ok) return false;
        pairs.emplace_back(*key, value.value_or(""));
      }
    } else {
      JS::RootedIdVector ids(cx);
      // Object form, {name: value}: only the object's own enumerable keys are listed, so nothing
      // inherited from a prototype is sent as a header.
      if (!js::GetPropertyKeys(cx, list, JSITER_OWNONLY, &ids)) return false;
      for (std::size_t i = 0; i < ids.length(); ++i) {
        // The engine keeps an index-like key such as "0" as an integer id, so that key is passed
        // over here.
        if (!ids[i].isString()) continue;
        JS::RootedId id(cx, ids[i]);
        JS::RootedString name(cx, id.toString());
        JS::RootedValue value(cx);
        if (!JS_GetPropertyById(cx, list, id, &value)) return false;
        pairs.emplace_back(to_utf8(cx, name), as_text(cx, value));
        // as_text returns a plain string and cannot report failure itself, so a thrown exception
        // or a stopped run has to be asked for after each conversion.
        if (conversion_failed(cx)) return false;
      }
    }
  }
  // Both forms meet here as raw pairs. The name is trimmed but not substituted, the value is
  // substituted before it is validated, and the first pair the header types refuse turns the whole
  // request into a Failure.
  for (auto& [raw_name, raw_value] : pairs) {
    const std::string name = trim_space(raw_name);
    if (name.empty()) continue;
    auto header_name = api_core::http::headers::HeaderName::try_from(name);
    if (!header_name) {
      failure = Failure{header_name.error().message()};
      return true;
    }
    auto header_value = api_core::http::headers::HeaderValue::try_from(context::substitute(raw_value, scopes));
    if (!header_value) {
      failure = Failure{header_value.error().message()};
      return true;
    }
    request.headers.set(std::move(*header_name), std::move(*header_value));
  }

  JS::RootedValue body(cx);
  if (!JS_GetProperty(cx, obj, "body", &body)) return false;
  // Stays empty when there is no body to set, which differs from an empty text: the latter still
  // gives the request a body of zero bytes.
  std::optional<std::string> text;
  std::optional<std::string> content_type;
  if (body.isString()) {
    JS::RootedString s(cx, body.toString());
    text = context::substitute(to_utf8(cx, s), scopes);
  } else if (body.isObject()) {
    JS::RootedObject b(cx, &body.toObject());
    auto mode = string_member(cx, b, "mode", ok);
    if (!ok) return false;
    // An object without a string "mode" is read as raw, and a missing "raw" gives an empty body.
    // This branch sets no content type.
    if (!mode || *mode == "raw") {
      auto raw = string_member(cx, b, "raw", ok);
      if (!ok) return false;
      text = context::substitute(raw.value_or(""), scopes);
    } else if (*mode == "urlencoded") {
      JS::RootedValue entries(cx);
      if (!JS_GetProperty(cx, b, "urlencoded", &entries)) return false;
      // Stays false for a missing or primitive value as well, so the check below covers every
      // shape that is not an array before toObject is called on it.
      bool array = false;
      if (entries.isObject()) {
        JS::RootedObject eo(cx, &entries.toObject());
        if (!JS::IsArrayObject(cx, eo, &array)) return false;
      }
      if (!array) {
        failure = Failure{conversion_text(type_name(cx, entries), "array")};
        return true;
      }
      JS::RootedObject list(cx, &entries.toObject());
      std::vector<std::pair<std::string, std::string>> kv;
      if (!read_key_values(cx, list, scopes, kv)) return false;
      std::string joined;
      // Substitution has already happened in read_key_values, so characters brought in by a
      // variable are encoded too. The pairs ("a", "1 2") and ("b", "x&y") give "a=1+2&b=x%26y".
      for (std::size_t i = 0; i < kv.size(); ++i)
        joined += (i == 0 ? "" : "&") + form_encode(kv[i].first) + "=" + form_encode(kv[i].second);
      text = std::move(joined);
      content_type = "application/x-www-form-urlencoded";
    } else {
      failure = Failure{fmt::format("pm.sendRequest does not support a {} body", *mode)};
      return true;
    }
  }
  if (text) request.body = api_core::http::body::Bytes{std::vector<std::uint8_t>(text->begin(), text->end())};
  // The headers are complete by now, so a content type chosen by the script wins over the one
  // implied by the body mode.
  if (content_type && !request.headers.contains("content-type"))
    request.headers.set(api_core::http::headers::HeaderName::literal("content-type"),
                        api_core::http::headers::HeaderValue::literal_bytes(*content_type));
  return true;
}

// Returns the string that function_with stored in slot 0. It reads nothing from `this`, so the
// function also works when the script detaches it from the response.
bool body_text(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedObject callee(cx, &args.callee());
  args.rval().set(js::GetFunctionNativeReserved(callee, 0));
  return true;
}

// Parses the stored text again on each call, so two calls give separate objects. Text that is not
// JSON gives undefined instead of throwing.
bool body_json(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedObject callee(cx, &args.callee());
  JS::RootedString text(cx, js::GetFunctionNativeReserved(callee, 0).toString());
  if (!parse_json(cx, to_utf8(cx, text), args.rval())) args.rval().setUndefined();
  return true;
}

// Shared by get and has. It walks the array in slot 0 in order and the first matching name
// decides, so for a repeated header get returns the earliest value.
bool list_get(JSContext* cx, unsigned argc, JS::Value* vp, bool want_value) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string name;
  if (!string_argument(cx, args, name)) return false;
  JS::RootedObject callee(cx, &args.callee());
  JS::RootedObject all(cx, &js::GetFunctionNativeReserved(callee, 0).toObject());
  uint32_t length = 0;
  if (!JS::GetArrayLength(cx, all, &length)) return false;
  for (uint32_t i = 0; i < length; ++i) {
    JS::RootedValue entry(cx);
    if (!JS_GetElement(cx, all, i, &entry) || !entry.isObject()) continue;
    JS::RootedObject e(cx, &entry.toObject());
    JS::RootedValue key(cx);
    if (!JS_GetProperty(cx, e, "key", &key) || !key.isString()) continue;
    JS::RootedString k(cx, key.toString());
    if (!api_core::http::headers::names_match(to_utf8(cx, k), name)) continue;
    if (!want_value) {
      args.rval().setBoolean(true);
      return true;
    }
    return JS_GetProperty(cx, e, "value", args.rval());
  }
  if (want_value) {
    args.rval().setUndefined();
  } else {
    args.rval().setBoolean(false);
  }
  return true;
}

bool list_get_value(JSContext* cx, unsigned argc, JS::Value* vp) { return list_get(cx, argc, vp, true); }
bool list_has(JSContext* cx, unsigned argc, JS::Value* vp) { return list_get(cx, argc, vp, false); }

// Defines a native on `on` and ties `slot` to it. The reserved slot keeps the value alive as long
// as the function, and the natives above rely on its type: a string for body_text and body_json,
// an array for list_get.
JSObject* function_with(JSContext* cx, JS::HandleObject on, const char* name, JSNative native, unsigned length,
                        JS::HandleValue slot) {
  JSFunction* fn = js::DefineFunctionWithReserved(cx, on, name, native, length, JSPROP_ENUMERATE);
  if (fn == nullptr) return nullptr;
  JSObject* obj = JS_GetFunctionObject(fn);
  js::SetFunctionNativeReserved(obj, 0, slot);
  return obj;
}

// The read-only list object of a response's headers.
JSObject* header_list(JSContext* cx, const api_core::http::headers::Headers& headers) {
  JS::RootedObject all(cx, JS::NewArrayObject(cx, headers.size()));
  JS::RootedObject list(cx, JS_NewPlainObject(cx));
  if (all == nullptr || list == nullptr) return nullptr;
  std::size_t i = 0;
  for (const auto& h : headers) {
    JS::RootedObject e(cx, JS_NewPlainObject(cx));
    JS::RootedValue key(cx);
    JS::RootedValue value(cx);
    if (e == nullptr || !set_string(cx, &key, h.name.as_str()) || !set_string(cx, &value, h.value.to_text()) ||
        !JS_DefineProperty(cx, e, "key", key, JSPROP_ENUMERATE) ||
        !JS_DefineProperty(cx, e, "value", value, JSPROP_ENUMERATE) ||
        !JS_DefineElement(cx, all, static_cast<uint32_t>(i++), e, JSPROP_ENUMERATE))
      return nullptr;
  }
  // get and has search the same array object that is exposed as `all`; no second copy is made.
  JS::RootedValue slot(cx, JS::ObjectValue(*all));
  JS::RootedValue count(cx, JS::NumberValue(static_cast<double>(headers.size())));
  if (function_with(cx, list, "get", &list_get_value, 1, slot) == nullptr ||
      function_with(cx, list, "has", &list_has, 1, slot) == nullptr ||
      !JS_DefineProperty(cx, list, "count", count, JSPROP_ENUMERATE) ||
      !JS_DefineProperty(cx, list, "all", all, JSPROP_ENUMERATE))
    return nullptr;
  return list;
}

// The body's length as the request model reports it: a spooled body by its full length.
std::uint64_t body_length(const api_core::http::body::Body& body) {
  namespace b = api_core::http::body;
  // A body that is neither in memory nor spooled counts as zero bytes.
  const auto& v = static_cast<const b::Body::variant&>(body);
  if (const auto* bytes = std::get_if<b::Bytes>(&v)) return bytes->bytes.size();
  if (const auto* spool = std::get_if<b::Spool>(&v)) return spool->len;
  return 0;
}

// Converts the body to one script string that text() and json() share. `code` and `status` both
// carry the numeric status, with the wording under `statusText`, while `size` is the body's own
// byte length, not the length of that string.
JSObject* response_object(JSContext* cx, const Response& response) {
  JS::RootedObject obj(cx, JS_NewPlainObject(cx));
  if (obj == nullptr) return nullptr;
  // Whole milliseconds: the integer division drops the remainder, so 1 s and 2,999,999 ns give
  // 1002.
  const double ms = static_cast<double>(response.timing.total.secs) * 1000.0 +
                    static_cast<double>(response.timing.total.nanos / 1000000);
  JS::RootedValue code(cx, JS::Int32Value(response.status));
  JS::RootedValue status_text(cx);
  JS::RootedValue time(cx, JS::NumberValue(ms));
  const std::string text = response.body.to_text();
  JS::RootedValue size(cx, JS::NumberValue(static_cast<double>(body_length(response.body))));
  JS::RootedValue body(cx);
  if (!set_string(cx, &status_text, response.status_text) || !set_string(cx, &body, text)) return nullptr;
  JS::RootedObject headers(cx, header_list(cx, response.headers));
  JS::RootedObject to(cx, message::send_response_checks(cx, response.status));
  if (!JS_DefineProperty(cx, obj, "code", code, JSPROP_ENUMERATE) ||
      !JS_DefineProperty(cx, obj, "status", code, JSPROP_ENUMERATE) ||
      !JS_DefineProperty(cx, obj, "statusText", status_text, JSPROP_ENUMERATE) ||
      !JS_DefineProperty(cx, obj, "responseTime", time, JSPROP_ENUMERATE) ||
      !JS_DefineProperty(cx, obj, "size", size, JSPROP_ENUMERATE) || !define_object(cx, obj, "headers", headers) ||
      function_with(cx, obj, "text", &body_text, 0, body) == nullptr ||
      function_with(cx, obj, "json", &body_json, 0, body) == nullptr || !define_object(cx, obj, "to", to))
    return nullptr;
  return obj;
}

// Gives the one back to the shared counter however the call ends.
struct DepthToken {
  // Null until the call has been counted and admitted. A call refused at the limit takes back its
  // own increment and leaves this null, so nothing is subtracted twice.
  std::shared_ptr<std::atomic<std::uint64_t>> counter;
  ~DepthToken() {
    if (counter) counter->fetch_sub(1);
  }
};

// The send runs to its end inside this call, and the callback runs before it returns, so the
// script receives a promise that is already settled. Wrong arguments throw; faults in the
// description and failed sends travel as a Failure.
bool send_request(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  if (args.length() < 1) return throw_argument_count(cx, args.length(), 1);
  JS::RootedValue callback(cx);
  if (args.length() >= 2) {
    // An explicit undefined as second argument is refused too; leaving the argument out is the way
    // to have no callback.
    if (!args[1].isObject() || !JS::IsCallable(&args[1].toObject()))
      return throw_conversion(cx, type_name(cx, args[1]), "function");
    callback = args[1];
  }
  std::optional<Failure> failure;
  std::shared_ptr<sender::SendRequest> sender;
  DepthToken token;
  Request request;
  {
    auto host = enter_host(cx);
    if (!host) return false;
    if (!(*host)->sender) {
      failure = Failure{"this runner has no sender, so a script cannot make its own requests"};
    } else {
      auto depth = (*host)->send_depth;
      const std::uint64_t limit = (*host)->limits.send_nesting;
      // fetch_add returns the count before this call. With a limit of 2 the outer call sees 0, one
      // made from its callback sees 1, and a third inside that sees 2 and is refused.
      if (depth->fetch_add(1) >= limit) {
        depth->fetch_sub(1);
        failure = Failure{fmt::format(
            "pm.sendRequest is limited to {} nested calls, and this chain has reached the limit", limit)};
      } else {
        // From here each return gives the count back through the token. It outlives the callback,
        // which is what makes a call from inside the callback count as nested.
        token.counter = std::move(depth);
        // Copied so that the sender can be used after the host is given back.
        sender = (*host)->sender;
        // Reading the description runs no script code of consequence, but getters may: the host
        // is released before them so they can use pm, and the scopes are copied for them.
        const context::Scopes scopes = (*host)->scopes;
        const std::uint64_t memory = (*host)->limits.memory;
        const std::uint64_t handed = (*host)->handed;
        host->release();
        JS::RootedValue description(cx, args[0]);
        if (!build_request(cx, description, scopes, request, failure)) return false;
        // The body is the host's while the request is sent: it counts as the script's memory.
        if (over_limit(memory, handed, body_length(request.body))) return stop_at_memory_limit();
      }
    }
  }
  std::optional<Response> response;
  // No failure at this point means the branch that set `sender` ran. The host is free on every
  // path by now, as the callback may use pm again.
  if (!failure) {
    auto result = sender->send(request);
    if (result) {
      response = std::move(*result);
    } else {
      failure = Failure{std::move(result.error())};
    }
  }
  JS::RootedObject promise(cx, JS::NewPromiseObject(cx, nullptr));
  if (promise == nullptr) return false;
  JS::RootedValue delivered(cx);
  JS::RootedValue error(cx);
  if (response) {
    JS::RootedObject obj(cx, response_object(cx, *response));
    if (obj == nullptr) return false;
    delivered.setObject(*obj);
  } else {
    // Without a response there is always a failure to read. The Error is built as a value and not
    // thrown, so the script meets it only as an argument or a rejection.
    JS::RootedString message(cx, new_string(cx, failure->text));
    JS::RootedString file(cx, JS_GetEmptyString(cx));
    if (message == nullptr ||
        !JS::CreateError(cx, JSEXN_ERR, nullptr, file, 0, 0, nullptr, message, JS::NothingHandleValue, &error))
      return false;
  }
  if (!callback.isUndefined()) {
    JS::RootedValueArray<2> argv(cx);
    if (response) {
      argv[0].setNull();
      argv[1].set(delivered);
    } else {
      argv[0].set(error);
      argv[1].setNull();
    }
    JS::RootedValue ignored(cx);
    // An exception thrown by the callback leaves through pm.sendRequest itself, and the promise is
    // not handed out.
    if (!JS::Call(cx, JS::UndefinedHandleValue, callback, argv, &ignored)) return false;
    // The callback has already been given any error, so the promise then resolves with undefined;
    // rejecting it would leave a script that only uses the callback with an unhandled rejection.
    if (!JS::ResolvePromise(cx, promise, response ? delivered : JS::UndefinedHandleValue)) return false;
  } else if (response) {
    if (!JS::ResolvePromise(cx, promise, delivered)) return false;
  } else if (!JS::RejectPromise(cx, promise, error)) {
    return false;
  }
  args.rval().setObject(*promise);
  return true;
}

}  // namespace

// The 1 is the function's reported length: only the request is required.
bool install(JSContext* cx, JS::HandleObject pm) { return define_function(cx, pm, "sendRequest", &send_request, 1); }

}  // namespace send
}  // namespace api_script::bindings
