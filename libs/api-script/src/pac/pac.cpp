// Proxy auto-config evaluation: dnsResolve and myIpAddress as host functions over the caller's
// PacHost (with a per-evaluation lookup cache), the standard PAC functions as a script prelude,
// then the file and its FindProxyForURL.

#include "api_script/pac.hpp"

#include <chrono>
#include <fmt/format.h>
#include <map>

#include "../engine.hpp"

namespace api_script::pac {

// Runs a proxy auto-config script in a fresh global and returns the string its FindProxyForURL
// gives, or an error text. find_proxy_for_url puts an Evaluation on its stack, publishes it
// through a thread-local pointer and hands body to run_fresh, which applies the limits. body
// defines the native functions, then runs the prelude, then the caller's text, and last calls the
// entry point; each step relies on the ones before it. While the script runs, the native functions
// reach the host and the lookup cache through that pointer.
std::int64_t PacHost::now_ms() {
  // The prelude passes this number to new Date, which counts milliseconds from the Unix epoch, so
  // it has to be wall-clock time and not a steady clock.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {

using namespace api_script::engine;

// The PAC functions. Internal helpers are globals a file can see, as other evaluators define them.
constexpr std::string_view kPacPrelude = R"JS(
var __DAYS = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'];
var __MONTHS = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];
function __address(text) {
  var parts = String(text).split('.');
  if (parts.length !== 4) return null;
  var n = 0;
  for (var i = 0; i < 4; i++) {
    if (!/^[0-9]{1,3}$/.test(parts[i])) return null;
    var v = Number(parts[i]);
    if (v > 255) return null;
    n = n * 256 + v;
  }
  return n;
}
function __clock(args) {
  var list = Array.prototype.slice.call(args);
  var gmt = list.length > 0 && String(list[list.length - 1]).toUpperCase() === 'GMT';
  if (gmt) list.pop();
  var d = new Date(__now());
  return {
    args: list,
    day: gmt ? d.getUTCDay() : d.getDay(),
    date: gmt ? d.getUTCDate() : d.getDate(),
    month: gmt ? d.getUTCMonth() : d.getMonth(),
    year: gmt ? d.getUTCFullYear() : d.getFullYear(),
    seconds: gmt ? d.getUTCHours() * 3600 + d.getUTCMinutes() * 60 + d.getUTCSeconds()
                 : d.getHours() * 3600 + d.getMinutes() * 60 + d.getSeconds(),
    hour: gmt ? d.getUTCHours() : d.getHours()
  };
}
function __within(value, from, to) {
  return from <= to ? (from <= value && value <= to) : (value >= from || value <= to);
}
function alert() {}
function isPlainHostName(host) { return String(host).indexOf('.') === -1; }
function dnsDomainIs(host, domain) {
  var h = String(host).toLowerCase(), d = String(domain).toLowerCase();
  return h.length >= d.length && h.substring(h.length - d.length) === d;
}
function localHostOrDomainIs(host, hostdom) {
  var h = String(host).toLowerCase(), d = String(hostdom).toLowerCase();
  return h === d || (h.indexOf('.') === -1 && d.indexOf(h + '.') === 0);
}
function isResolvable(host) {
  var a = dnsResolve(String(host));
  return a !== null && a !== undefined;
}
function dnsDomainLevels(host) { return String(host).split('.').length - 1; }
function shExpMatch(text, pattern) {
  var p = String(pattern), re = '^';
  for (var i = 0; i < p.length; i++) {
    var c = p.charAt(i);
    if (c === '*') re += '[\\s\\S]*';
    else if (c === '?') re += '[\\s\\S]';
    else re += c.replace(/[\\^$.|+()\[\]{}*?\/-]/g, '\\$&');
  }
  return new RegExp(re + '$').test(String(text));
}
function convert_addr(ipchars) {
  var p = String(ipchars).split('.');
  return (((p[0] & 0xff) << 24) | ((p[1] & 0xff) << 16) | ((p[2] & 0xff) << 8) | (p[3] & 0xff)) | 0;
}
function isInNet(host, pattern, mask) {
  var h = String(host);
  var a = __address(h) !== null ? h : dnsResolve(h);
  if (a === null || a === undefined) return false;
  var n = __address(a), p = __address(String(pattern)), m = __address(String(mask));
  if (n === null || p === null || m === null) return false;
  return ((n & m) >>> 0) === ((p & m) >>> 0);
}
function weekdayRange() {
  var c = __clock(arguments);
  if (c.args.length === 0) return false;
  var from = __DAYS.indexOf(String(c.args[0]).toUpperCase());
  var to = __DAYS.indexOf(String(c.args.length > 1 ? c.args[1] : c.args[0]).toUpperCase());
  if (from < 0 || to < 0) return false;
  return __within(c.day, from, to);
}
function dateRange() {
  var c = __clock(arguments);
  var parts = [];
  for (var i = 0; i < c.args.length; i++) {
    var a = c.args[i];
    if (typeof a === 'string' && isNaN(Number(a))) {
      var m = __MONTHS.indexOf(a.toUpperCase());
      if (m < 0) return false;
      parts.push({kind: 'month', value: m});
    } else {
      var n = Number(a);
      parts.push(n > 31 ? {kind: 'year', value: n} : {kind: 'date', value: n});
    }
  }
  if (parts.length === 0) return false;
  var today = function (kind) { return kind === 'year' ? c.year : kind === 'month' ? c.month : c.date; };
  if (parts.length === 1) return today(parts[0].kind) === parts[0].value;
  if (parts.length % 2 !== 0) return false;
  var half = parts.length / 2;
  var weight = {year: 10000, month: 100, date: 1};
  var key = function (list) { var k = 0; for (var j = 0; j < list.length; j++) k += list[j].value * weight[list[j].kind]; return k; };
  var first = parts.slice(0, half), second = parts.slice(half);
  var now = 0;
  for (var j = 0; j < first.length; j++) now += today(first[j].kind) * weight[first[j].kind];
  return __within(now, key(first), key(second));
}
function timeRange() {
  var c = __clock(arguments);
  var n = c.args.map(Number);
  var from, to;
  if (n.length === 1) return c.hour === n[0];
  if (n.length === 2) { from = n[0] * 3600; to = n[1] * 3600; }
  else if (n.length === 4) { from = n[0] * 3600 + n[1] * 60; to = n[2] * 3600 + n[3] * 60; }
  else if (n.length === 6) { from = n[0] * 3600 + n[1] * 60 + n[2]; to = n[3] * 3600 + n[4] * 60 + n[5]; }
  else return false;
  return __within(c.seconds, from, to);
}
)JS";

// The state of one call, kept on the stack of find_proxy_for_url. The views and the host pointer
// own nothing, so what they refer to must last until run_fresh has returned.
struct Evaluation {
  std::string_view text;
  std::string_view url;
  std::string_view host;
  PacHost* pac_host = nullptr;
  // Holds failed lookups too, as an empty optional, so a name that did not resolve is not asked
  // for again. Keys are compared byte for byte: "A.test" and "a.test" take two entries.
  std::map<std::string, std::optional<std::string>, std::less<>> cache;
  std::optional<std::string> answer;
};

// Native functions receive only the engine's context, so this is how they find their Evaluation.
// Being per thread, it lets evaluations on different threads run without seeing each other's host
// or cache.
thread_local Evaluation* current = nullptr;

bool dns_resolve(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string name;
  if (!string_argument(cx, args, name)) return false;
  // Set before the lookup so that each early return below gives the script undefined, which the
  // prelude's isResolvable and isInNet both treat as "no address".
  args.rval().setUndefined();
  if (current == nullptr) return true;
  std::optional<std::string> answer;
  if (auto it = current->cache.find(name); it != current->cache.end()) {
    answer = it->second;
  } else if (current->cache.size() >= kLookupCacheNames) {
    return true;
  } else {
    answer = current->pac_host->resolve(name);
    current->cache.emplace(name, answer);
  }
  if (!answer) return true;
  return set_string(cx, args.rval(), *answer);
}

// Unlike dnsResolve this keeps no cache: each call from the script asks the host again.
bool my_ip_address(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  if (current == nullptr) {
    args.rval().setUndefined();
    return true;
  }
  return set_string(cx, args.rval(), current->pac_host->my_ip_address());
}

bool now(JSContext* cx, unsigned argc, JS::Value* vp) {
  (void)cx;
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  // Script numbers are doubles, which hold whole milliseconds exactly up to 2^53, far beyond
  // present dates.
  args.rval().setNumber(current == nullptr ? 0.0 : static_cast<double>(current->pac_host->now_ms()));
  return true;
}

// Takes the exception off the context and returns its text. When the engine ends a script at its
// deadline there is no exception to fetch, so the fallback text is returned; find_proxy_for_url
// then replaces it with the time limit message.
std::string pending(JSContext* cx) {
  JS::RootedValue exc(cx);
  std::string text = JS_GetPendingException(cx, &exc) ? exception_text(cx, exc) : "the script failed";
  JS_ClearPendingException(cx);
  return text;
}

// The caller's text is compiled anew here instead of going through evaluate_prelude, which keeps
// parsed scripts by the address of their text: a later PAC file placed at the same address would
// get the earlier one's code.
bool evaluate(JSContext* cx, std::string_view text, const char* file) {
  JS::CompileOptions opts(cx);
  // Lines count from 1, so positions in errors match the PAC file. Strict mode is forced, so a
  // file that assigns to an undeclared variable fails with a ReferenceError.
  opts.setFileAndLine(file, 1).setForceStrictMode();
  JS::SourceText<mozilla::Utf8Unit> source;
  JS::RootedValue rval(cx);
  return source.init(cx, text.data(), text.size(), JS::SourceOwnership::Borrowed) && JS::Evaluate(cx, opts, source, &rval);
}

// The callback for run_fresh, entered with the new global's realm active. It returns nullopt on
// success and an error text otherwise; the result itself travels back in the Evaluation behind
// data.
std::optional<std::string> body(JSContext* cx, JS::HandleObject global, void* data) {
  auto& ev = *static_cast<Evaluation*>(data);
  if (JS_DefineFunction(cx, global, "dnsResolve", &dns_resolve, 1, JSPROP_ENUMERATE) == nullptr ||
      JS_DefineFunction(cx, global, "myIpAddress", &my_ip_address, 0, JSPROP_ENUMERATE) == nullptr ||
      JS_DefineFunction(cx, global, "__now", &now, 0, 0) == nullptr)
    return pending(cx);
  JS::RootedValue rval(cx);
  // The prelude goes first so that the file can use its functions at top level, and so that a
  // function the file declares under the same name replaces the prelude's.
  if (!engine::evaluate_prelude(cx, kPacPrelude, "pac-prelude", &rval) || !evaluate(cx, ev.text, "pac"))
    return pending(cx);
  JS::RootedValue fn(cx);
  // This reads a property of the global object. A top-level function or var creates one, but let
  // and const do not, so an entry point declared with const is reported as not defined.
  if (!JS_GetProperty(cx, global, "FindProxyForURL", &fn)) return pending(cx);
  if (!fn.isObject() || !JS::IsCallable(&fn.toObject())) return std::string("the PAC file does not define FindProxyForURL");
  // The array is rooted because making the second string can trigger a collection while the first
  // is held only here.
  JS::RootedValueArray<2> argv(cx);
  if (!set_string(cx, argv[0], ev.url) || !set_string(cx, argv[1], ev.host)) return pending(cx);
  JS::RootedValue result(cx);
  if (!JS::Call(cx, JS::UndefinedHandleValue, fn, argv, &result)) return pending(cx);
  // Nothing is converted: null, a number or the promise of an async function is an error, while an
  // empty string is accepted.
  if (!result.isString()) return std::string("FindProxyForURL did not return a string");
  JS::RootedString s(cx, result.toString());
  ev.answer = to_utf8(cx, s);
  return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> find_proxy_for_url(std::string_view pac_text, std::string_view url,
                                                           std::string_view host, std::shared_ptr<PacHost> pac_host,
                                                           const context::Limits& limits) {
  Evaluation ev;
  ev.text = pac_text;
  ev.url = url;
  ev.host = host;
  ev.pac_host = pac_host.get();
  // The previous pointer is kept and put back after the run, so the thread is not left pointing at
  // this stack frame.
  Evaluation* outer = std::exchange(current, &ev);
  bool timed_out = false;
  auto error = run_fresh(limits, &body, &ev, timed_out, "could not start the PAC runtime", "could not create the PAC context");
  current = outer;
  if (error) {
    // Tested before the error text is used, because a script ended at its deadline leaves only the
    // generic failure text.
    if (timed_out)
      return std::unexpected(fmt::format("the PAC file exceeded its {}ms time limit",
                                         std::chrono::duration_cast<std::chrono::milliseconds>(limits.time).count()));
    return std::unexpected(std::move(*error));
  }
  return ev.answer.value_or(std::string());
}

}  // namespace api_script::pac
