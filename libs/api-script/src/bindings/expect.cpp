// pm.__record, pm.test and the matcher prelude that defines pm.expect. Only the recorder and
// test are host functions; the matchers are script, evaluated once in every fresh global.

#include <fmt/format.h>

#include "../engine.hpp"

namespace api_script::bindings::expect {

using namespace api_script::engine;

// Defines every matcher through a recorder captured at evaluation, so a script that replaces
// pm.__record later does not change what the matchers record.
const std::string_view kPrelude = R"JS((function (pm) {
  'use strict';
  const record = pm.__record;
  const isArray = Array.isArray;
  const keysOf = Object.keys;
  const hasOwn = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  const show = (v) => {
    if (typeof v === 'string') return v;
    try {
      const j = JSON.stringify(v);
      if (typeof j === 'string') return j;
    } catch (e) {}
    return String(v);
  };
  const clip = (t) => {
    const s = String(t);
    return s.length > 200 ? s.slice(0, 200) + '...' : s;
  };
  const typeName = (v) => {
    if (v === null) return 'null';
    if (isArray(v)) return 'array';
    if (v instanceof RegExp) return 'regexp';
    if (v instanceof Date) return 'date';
    return typeof v;
  };
  const sizeOf = (v) => {
    if (v === null || v === undefined) return undefined;
    if (typeof v === 'string' || isArray(v)) return v.length;
    if (typeof v === 'object' || typeof v === 'function') return keysOf(v).length;
    return undefined;
  };
  const deepEqual = (a, b) => {
    if (a === b) return true;
    if (typeof a === 'number' && typeof b === 'number') return a === b || (a !== a && b !== b);
    if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
    if (isArray(a) !== isArray(b)) return false;
    if (isArray(a)) {
      if (a.length !== b.length) return false;
      for (let i = 0; i < a.length; i++) if (!deepEqual(a[i], b[i])) return false;
      return true;
    }
    const ka = keysOf(a);
    if (ka.length !== keysOf(b).length) return false;
    for (const k of ka) if (!hasOwn(b, k) || !deepEqual(a[k], b[k])) return false;
    return true;
  };
  const eq = (deep) => (deep ? deepEqual : (x, y) => x === y);
  const includes = (subject, needle, deep) => {
    const same = eq(deep);
    if (typeof subject === 'string') return subject.includes(String(needle));
    if (isArray(subject)) return subject.some((e) => same(e, needle));
    if (subject !== null && typeof subject === 'object' && needle !== null && typeof needle === 'object') {
      for (const k of keysOf(needle)) if (!hasOwn(subject, k) || !same(subject[k], needle[k])) return false;
      return true;
    }
    return false;
  };
  const sameMembers = (a, b, deep) => {
    if (!isArray(a) || !isArray(b) || a.length !== b.length) return false;
    const same = eq(deep);
    const used = new Array(b.length).fill(false);
    for (const x of a) {
      let found = false;
      for (let i = 0; i < b.length; i++) {
        if (!used[i] && same(x, b[i])) {
          used[i] = true;
          found = true;
          break;
        }
      }
      if (!found) return false;
    }
    return true;
  };
  const makeRegExp = (re) => (re instanceof RegExp ? re : new RegExp(re));

  function chain(value, negated, deep) {
    const c = {};
    const check = (name, verdict, expected, actual) => {
      record(name, negated ? !verdict : verdict, clip(negated ? 'not ' + expected : expected), clip(actual));
    };
    const getter = (names, fn) => {
      for (const n of names) Object.defineProperty(c, n, { get: fn, enumerable: false, configurable: true });
    };
    const method = (names, fn) => {
      const m = function (...args) {
        fn(...args);
        return c;
      };
      for (const n of names) Object.defineProperty(c, n, { value: m, writable: true, enumerable: false, configurable: true });
    };
    const direct = (name, fn) => {
      Object.defineProperty(c, name, {
        value: function (...args) {
          fn(...args);
        },
        writable: true,
        enumerable: false,
        configurable: true,
      });
    };
    getter(['not'], () => chain(value, !negated, deep));
    getter(['deep'], () => chain(value, negated, true));
    getter(['to', 'be', 'been', 'is', 'that', 'which', 'and', 'has', 'have', 'with', 'at', 'of', 'same', 'but', 'does',
      'still', 'all', 'any', 'itself'], () => c);
    const flag = (name, test, expected) => getter([name], () => {
      check(name, test(), expected, show(value));
      return c;
    });
    flag('ok', () => !!value, 'truthy');
    flag('true', () => value === true, 'true');
    flag('false', () => value === false, 'false');
    flag('null', () => value === null, 'null');
    flag('undefined', () => value === undefined, 'undefined');
    flag('exist', () => value !== null && value !== undefined, 'to exist');
    flag('NaN', () => typeof value === 'number' && value !== value, 'NaN');
    flag('empty', () => sizeOf(value) === 0, 'empty');
    method(['equal', 'equals', 'eq'], (e) => check(deep ? 'deep equal' : 'equal', eq(deep)(value, e), show(e), show(value)));
    method(['eql', 'eqls'], (e) => check('eql', deepEqual(value, e), show(e), show(value)));
    method(['above', 'gt', 'greaterThan'], (n) => check('above', value > n, '> ' + n, show(value)));
    method(['below', 'lt', 'lessThan'], (n) => check('below', value < n, '< ' + n, show(value)));
    method(['least', 'gte', 'greaterThanOrEqual'], (n) => check('at least', value >= n, '>= ' + n, show(value)));
    method(['most', 'lte', 'lessThanOrEqual'], (n) => check('at most', value <= n, '<= ' + n, show(value)));
    method(['within'], (lo, hi) => check('within', value >= lo && value <= hi, lo + '..' + hi, show(value)));
    method(['a', 'an'], (t) => {
      const w = String(t).toLowerCase();
      const article = 'aeiou'.includes(w.charAt(0)) && w.length > 0 ? 'an ' : 'a ';
      check(article + w, typeName(value) === w, w, typeName(value));
    });
    method(['include', 'includes', 'contain', 'contains'], (n) => check('include', includes(value, n, deep), show(n), show(value)));
    method(['string'], (n) => check('string', typeof value === 'string' && value.includes(n), show(n), show(value)));
    method(['match', 'matches'], (re) => {
      const r = makeRegExp(re);
      check('match', r.test(String(value)), String(re), show(value));
    });
    method(['lengthOf', 'length'], (n) => check('length', sizeOf(value) === n, n, show(sizeOf(value))));
    method(['oneOf'], (list) => check('one of', isArray(list) && list.some((e) => eq(deep)(e, value)), show(list), show(value)));
    method(['members', 'sameMembers'], (list) => check('members', sameMembers(value, list, deep), show(list), show(value)));
    method(['instanceOf', 'instanceof'], (k) => {
      const verdict = value instanceof k;
      check('instance of', verdict, k ? k.name : k, show(value));
    });
    method(['keys', 'key'], (...args) => {
      const wanted = isArray(args[0]) ? args[0] : args;
      const held = value !== null && typeof value === 'object' ? keysOf(value) : [];
      check('keys', sameMembers(wanted.slice().sort(), held.slice().sort(), false), show(wanted), show(held));
    });
    method(['ownProperty', 'haveOwnProperty'], (k) => check('own property ' + k,
      value !== null && typeof value === 'object' && hasOwn(value, k), k, show(value)));
    Object.defineProperty(c, 'property', {
      value: function (...args) {
        const k = args[0];
        const has = value !== null && value !== undefined && k in Object(value);
        const inner = has ? value[k] : undefined;
        if (args.length >= 2) {
          const e = args[1];
          check('property ' + k, has && eq(deep)(inner, e), show(e), has ? show(inner) : 'absent');
        } else {
          check('property ' + k, has, k, show(value));
        }
        return chain(inner, negated, deep);
      },
      writable: true,
      enumerable: false,
      configurable: true,
    });
    direct('toBe', (e) => check('toBe', Object.is(value, e), show(e), show(value)));
    direct('toEqual', (e) => check('toEqual', deepEqual(value, e), show(e), show(value)));
    direct('toStrictEqual', (e) => check('toStrictEqual', deepEqual(value, e), show(e), show(value)));
    direct('toBeNull', () => check('toBeNull', value === null, 'null', show(value)));
    direct('toBeUndefined', () => check('toBeUndefined', value === undefined, 'undefined', show(value)));
    direct('toBeDefined', () => check('toBeDefined', value !== undefined, 'defined', show(value)));
    direct('toBeTruthy', () => check('toBeTruthy', !!value, 'truthy', show(value)));
    direct('toBeFalsy', () => check('toBeFalsy', !value, 'falsy', show(value)));
    direct('toBeTypeOf', (t) => check('toBeTypeOf', typeof value === t, t, typeof value));
    direct('toContain', (s) => check('toContain', (typeof value === 'string' && value.includes(s)) ||
      (isArray(value) && value.some((e) => deepEqual(e, s))), show(s), show(value)));
    direct('toMatch', (re) => {
      const r = makeRegExp(re);
      check('toMatch', r.test(String(value)), String(re), show(value));
    });
    direct('toHaveLength', (n) => {
      const none = value === null || value === undefined;
      check('toHaveLength', !none && value.length === n, n, none ? 'none' : value.length);
    });
    direct('toBeAbove', (n) => check('toBeAbove', value > n, '> ' + n, String(value)));
    direct('toBeBelow', (n) => check('toBeBelow', value < n, '< ' + n, String(value)));
    direct('toHaveProperty', (k) => check('toHaveProperty', value !== null && value !== undefined && k in Object(value),
      k, show(value)));
    return c;
  }

  pm.expect = function expect(value) {
    return chain(value, false, false);
  };
})(pm);
)JS";

namespace {

std::string text_or_empty(JSContext* cx, const JS::CallArgs& args, unsigned i) {
  return args.length() > i ? as_text(cx, args[i]) : std::string();
}

bool record(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string matcher = text_or_empty(cx, args, 0);
  const bool passed = args.length() > 1 && args[1].isBoolean() && args[1].toBoolean();
  std::string expected = text_or_empty(cx, args, 2);
  std::string actual = text_or_empty(cx, args, 3);
  if (conversion_failed(cx)) return false;
  auto host = enter_host(cx);
  if (!host) return false;
  (*host)->record_matcher(std::move(matcher), passed, std::move(expected), std::move(actual));
  args.rval().setUndefined();
  return true;
}

std::string first_line_trimmed(std::string_view text) {
  text = text.substr(0, text.find_first_of("\r\n"));
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

// The text a failed test body leaves: the first line of the thrown error's text.
std::string body_failure(JSContext* cx, JS::HandleValue thrown) {
  std::string text;
  js::ESClass cls = js::ESClass::Other;
  if (thrown.isObject()) {
    JS::RootedObject obj(cx, &thrown.toObject());
    if (!JS::GetBuiltinClass(cx, obj, &cls)) JS_ClearPendingException(cx);
  }
  if (cls == js::ESClass::Error) {
    JS::RootedObject obj(cx, &thrown.toObject());
    JS::RootedValue message(cx);
    text = "Error:";
    if (JS_GetProperty(cx, obj, "message", &message) && !message.isUndefined()) {
      text += ' ';
      text += as_text(cx, message);
    }
    JS_ClearPendingException(cx);
  } else {
    text = "Exception generated by quickjs: ";
    text += as_text(cx, thrown);
  }
  text = first_line_trimmed(text);
  return text.empty() ? "the test body threw" : text;
}

void finish(context::ScriptContext& c, const std::string& name, std::size_t start,
            const std::optional<std::string>& failure, std::optional<std::string> saved) {
  std::vector<api_core::run::AssertionResult> own;
  if (start < c.results.size()) {
    own.assign(std::make_move_iterator(c.results.begin() + static_cast<std::ptrdiff_t>(start)),
               std::make_move_iterator(c.results.end()));
    c.results.resize(start);
  }
  if (failure) own.push_back({name, false, "the test body to finish", *failure, std::nullopt});
  api_core::run::AssertionResult summary;
  summary.name = name;
  summary.passed = true;
  for (auto& r : own) {
    if (r.passed) continue;
    summary.passed = false;
    summary.expected = r.expected;
    summary.actual = r.actual;
    if (r.message) {
      summary.message = r.message;
    } else if (r.name != name) {
      summary.message = r.name;
    }
    break;
  }
  c.results.push_back(std::move(summary));
  c.current_test = std::move(saved);
}

bool test(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string name = text_or_empty(cx, args, 0);
  if (conversion_failed(cx)) return false;
  args.rval().setUndefined();
  if (args.length() < 2 || !args[1].isObject() || !JS::IsCallable(&args[1].toObject())) {
    auto host = enter_host(cx);
    if (!host) return false;
    (*host)->results.push_back({name, false, "a function", args.length() < 2 ? "nothing" : "not a function",
                                "pm.test was called without a runnable body"});
    (*host)->current_test.reset();
    return true;
  }
  std::optional<std::string> saved;
  std::size_t start = 0;
  {
    auto host = enter_host(cx);
    if (!host) return false;
    saved = (*host)->current_test;
    (*host)->current_test = name;
    start = (*host)->results.size();
  }
  JS::RootedValue body(cx, args[1]);
  JS::RootedValue ignored(cx);
  std::optional<std::string> failure;
  if (!JS::Call(cx, JS::UndefinedHandleValue, body, JS::HandleValueArray::empty(), &ignored)) {
    JS::RootedValue thrown(cx);
    // Nothing pending: the deadline or the memory limit ended the run, which must not be swallowed.
    if (!JS_GetPendingException(cx, &thrown)) return false;
    JS_ClearPendingException(cx);
    failure = body_failure(cx, thrown);
  }
  auto host = enter_host(cx);
  if (!host) return false;
  finish(**host, name, start, failure, std::move(saved));
  return true;
}

}  // namespace

bool install(JSContext* cx, JS::HandleObject pm, std::string& failure) {
  if (!define_function(cx, pm, "__record", &record, 0) || !define_function(cx, pm, "test", &test, 0)) return false;
  JS::RootedValue rval(cx);
  if (engine::evaluate_prelude(cx, kPrelude, "expect", &rval)) return true;
  JS::RootedValue thrown(cx);
  std::string detail = "the engine stopped the evaluation";
  if (JS_GetPendingException(cx, &thrown)) {
    detail = exception_text(cx, thrown);
    if (thrown.isObject()) {
      JS::RootedObject obj(cx, &thrown.toObject());
      JS::RootedValue message(cx);
      if (JS_GetProperty(cx, obj, "message", &message) && message.isString()) {
        JS::RootedString s(cx, message.toString());
        detail = to_utf8(cx, s);
      }
    }
  }
  JS_ClearPendingException(cx);
  failure = conversion_text("pm.expect", "the matcher prelude failed to evaluate", detail);
  return false;
}

}  // namespace api_script::bindings::expect
