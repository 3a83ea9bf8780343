#pragma once
// Private to the script runtime: the engine's headers and the helpers every binding shares (the
// script host and its guard, the thrown TypeErrors, text conversions). Never include this from a
// public header: the engine's headers are heavy.

#include <jsapi.h>
#include <jsfriendapi.h>
#include <js/Array.h>
#include <js/CallAndConstruct.h>
#include <js/CompilationAndEvaluation.h>
#include <js/ContextOptions.h>
#include <js/Conversions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/GlobalObject.h>
#include <js/Initialization.h>
#include <js/JSON.h>
#include <js/Object.h>
#include <js/Promise.h>
#include <js/PropertyAndElement.h>
#include <js/Proxy.h>
#include <js/RealmOptions.h>
#include <js/SourceText.h>
#include <js/String.h>
#include <js/ValueArray.h>

#include <optional>
#include <string>
#include <string_view>

#include "api_script/context/script_context.hpp"

namespace api_script::engine {

// The run's context plus the in-use mark. The sandbox attaches one per run on its thread.
struct Host {
  context::ScriptContext* context = nullptr;
  bool in_use = false;
};

// The host of the run on this thread, or null between runs.
Host*& attached_host();

// Exclusive use of the script host for as long as it lives; give it back (release, or let it go)
// before calling back into script code.
class HostLease {
 public:
  explicit HostLease(Host* host) : host_(host) { host_->in_use = true; }
  HostLease(HostLease&& other) noexcept : host_(other.host_) { other.host_ = nullptr; }
  HostLease& operator=(HostLease&&) = delete;
  ~HostLease() { release(); }
  context::ScriptContext& operator*() const { return *host_->context; }
  context::ScriptContext* operator->() const { return host_->context; }
  void release() {
    if (host_ != nullptr) host_->in_use = false;
    host_ = nullptr;
  }

 private:
  Host* host_;
};

// Takes the host; when it is missing or in use, throws the guard's TypeError into the script and
// gives none.
std::optional<HostLease> enter_host(JSContext* cx);

// Each sets a pending TypeError and returns false, so a native can `return throw_...(...)`.
bool throw_type_error(JSContext* cx, std::string_view message);
// "Error converting from js '{}' into type '{}'" with ": {}" when there is a detail.
bool throw_conversion(JSContext* cx, std::string_view from, std::string_view to,
                      std::string_view detail = {});
std::string conversion_text(std::string_view from, std::string_view to, std::string_view detail = {});
// "Error calling function with {} argument(s) while {} where expected".
bool throw_argument_count(JSContext* cx, unsigned given, unsigned expected);

// The name of a value's type as conversion errors and `as_text` give it.
std::string type_name(JSContext* cx, JS::HandleValue value);

// Empty for a string that is not valid Unicode.
std::string to_utf8(JSContext* cx, JS::HandleString s);
JSString* new_string(JSContext* cx, std::string_view utf8);
bool set_string(JSContext* cx, JS::MutableHandleValue out, std::string_view utf8);

// A required string argument at index 0: the missing-argument error when absent, the conversion
// error naming its type and "string" when it is not a string.
bool string_argument(JSContext* cx, const JS::CallArgs& args, std::string& out);

// The text of a thrown or rejected value.
std::string exception_text(JSContext* cx, JS::HandleValue value);

// True, once, after a conversion met the engine's uncatchable stop (the deadline or memory): the
// native must then return false without setting an exception, so the run ends.
bool take_stopped();
// Ends the run at its memory limit, for a native about to take a value from the script that would
// carry the run past it: returns false with nothing pending, which the sandbox reports with the
// limit's text.
inline bool stop_at_memory_limit() { return false; }
// Whether `bytes` more handed to the host carry a run with this limit past it (0: no limit).
inline bool over_limit(std::uint64_t memory, std::uint64_t handed, std::uint64_t bytes) {
  return memory != 0 && (bytes > memory || handed > memory - bytes);
}

// A native's check after converting its arguments: an exception is pending, or the run was stopped.
inline bool conversion_failed(JSContext* cx) { return take_stopped() || JS_IsExceptionPending(cx); }

// JSON.parse for scripts: the engine's parser, but one that gives the run's interrupt a chance
// every few thousand values. Its argument is a string; it gives undefined for any text it does not
// take (the caller then asks the engine's own parser, which names the fault).
bool checked_json_parse(JSContext* cx, unsigned argc, JS::Value* vp);

// JSON.stringify as the engine defines it (scripts replacing the global JSON do not matter); none
// when it gives no string or throws (the exception is cleared).
std::optional<std::string> stringify(JSContext* cx, JS::HandleValue value);
// The engine's JSON parser; false with the exception cleared when the text is not JSON.
bool parse_json(JSContext* cx, std::string_view text, JS::MutableHandleValue out);

bool define_function(JSContext* cx, JS::HandleObject obj, const char* name, JSNative native,
                     unsigned length);
// A getter (and optional setter) that is neither enumerable nor configurable.
bool define_accessor(JSContext* cx, JS::HandleObject obj, const char* name, JSNative getter,
                     JSNative setter = nullptr);
bool define_object(JSContext* cx, JS::HandleObject obj, const char* name, JS::HandleObject value);

// Evaluates one of the host's own scripts (a constant text) as a strict global script in the
// current realm. It is parsed once per engine, inner functions included, and instantiated again
// for each realm.
bool evaluate_prelude(JSContext* cx, std::string_view text, const char* file, JS::MutableHandleValue rval);

// Runs `body` in a fresh global of the thread's engine (standard classes only, no pm), under the
// limits' memory and time. No promise jobs run and rejections are not tracked. `timed_out` tells
// whether the deadline ended it. Nothing of the global reaches a later run; its memory goes back
// with a later collection.
using FreshBody = std::optional<std::string> (*)(JSContext* cx, JS::HandleObject global, void* data);
std::optional<std::string> run_fresh(const context::Limits& limits, FreshBody body, void* data, bool& timed_out,
                                     const char* start_failure, const char* context_failure);

}  // namespace api_script::engine

namespace api_script::bindings {

std::string as_text(JSContext* cx, JS::HandleValue value);
// as_text cut to 200 characters, followed by "..." when it was longer.
std::string preview(JSContext* cx, JS::HandleValue value);

// Installs `pm` and `console` on the global; the error text when a step fails.
std::optional<std::string> install(JSContext* cx, JS::HandleObject global);

namespace console {
bool install(JSContext* cx, JS::HandleObject global);
}
namespace scopes {
bool install(JSContext* cx, JS::HandleObject pm);
}
namespace message {
bool install(JSContext* cx, JS::HandleObject pm);
// The object under `to` of a pm.sendRequest response.
JSObject* send_response_checks(JSContext* cx, int status);
}
namespace expect {
// Sets the error text itself when the prelude fails.
bool install(JSContext* cx, JS::HandleObject pm, std::string& failure);
extern const std::string_view kPrelude;
}
namespace send {
bool install(JSContext* cx, JS::HandleObject pm);
}

}  // namespace api_script::bindings
