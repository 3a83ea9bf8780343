// pm.__record, pm.test and the matcher preludes that define pm.expect. Only the recorder and
// test are host functions; the matchers are script, made in the run's global at its first
// expectation.

#include <fmt/format.h>

#include "../engine.hpp"

namespace api_script::bindings::expect {

using namespace api_script::engine;

// What every run gets: pm.expect, with the recorder and the helpers the matchers use taken at
// evaluation, so a script that replaces pm.__record, Array.isArray or Object.keys later does not
// change what the matchers check or record. The matchers themselves (kMatchers) are made with a
// run's first expectation, by `loadMatchers`: most scripts (every pre-request one) make none, and
// instantiating them in every run was a tenth of an empty run.
const std::string_view kPrelude = R"JS((function (pm, loadMatchers) {
  'use strict';
  const record = pm.__record;
  const isArray = Array.isArray;
  const keysOf = Object.keys;
  let make;
  pm.expect = function expect(value) {
    if (make === undefined) make = loadMatchers(record, isArray, keysOf);
    return make(value);
  };
})
)JS";

// The matchers, made once in a run, on one class, and an expectation is an object of it whose
// value and flags are kept where the script cannot reach them. Made afresh for every expectation,
// a hundred matcher closures and their property definitions were most of a short test script's
// time; written as a class body they take no property descriptors to define. A matcher finds its
// expectation through `this`, as chained calls give it. Gives the function that makes an
// expectation of a value.
const std::string_view kMatchers = R"JS((function (record, isArray, keysOf) {
  'use strict';
  const hasOwn = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  // String(v) without the String constructor, which a run would otherwise make for this alone.
  const text = (v) => (typeof v === 'symbol' ? v.toString() : `${v}`);
  const show = (v) => {
    if (typeof v === 'string') return v;
    try {
      const j = JSON.stringify(v);
      if (typeof j === 'string') return j;
    } catch (e) {}
    return text(v);
  };
  const clip = (t) => {
    const s = text(t);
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
    if (typeof subject === 'string') return subject.includes(text(needle));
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

  let stateOf;
  const check = (s, name, verdict, expected, actual) => {
    record(name, s.negated ? !verdict : verdict, clip(s.negated ? 'not ' + expected : expected), clip(actual));
  };
  // A word of the chain: the expectation itself.
  const pass = (c) => {
    stateOf(c);
    return c;
  };
  // A matcher read as a property: checked when read, and the expectation goes on.
  const flag = (c, name, test, expected) => {
    const s = stateOf(c);
    check(s, name, test(s.value), expected, show(s.value));
    return c;
  };
  // A matcher called with its arguments (`a`, an array): chained ones give the expectation back,
  // the others nothing.
  const chained = (c, fn, a) => {
    fn(stateOf(c), a);
    return c;
  };
  const direct = (c, fn, a) => {
    fn(stateOf(c), a);
  };
  const equal = (s, { 0: e }) => check(s, s.deep ? 'deep equal' : 'equal', eq(s.deep)(s.value, e), show(e), show(s.value));
  const eql = (s, { 0: e }) => check(s, 'eql', deepEqual(s.value, e), show(e), show(s.value));
  const above = (s, { 0: n }) => check(s, 'above', s.value > n, '> ' + n, show(s.value));
  const below = (s, { 0: n }) => check(s, 'below', s.value < n, '< ' + n, show(s.value));
  const least = (s, { 0: n }) => check(s, 'at least', s.value >= n, '>= ' + n, show(s.value));
  const most = (s, { 0: n }) => check(s, 'at most', s.value <= n, '<= ' + n, show(s.value));
  const within = (s, { 0: lo, 1: hi }) => check(s, 'within', s.value >= lo && s.value <= hi, lo + '..' + hi, show(s.value));
  const an = (s, { 0: t }) => {
    const w = text(t).toLowerCase();
    const article = 'aeiou'.includes(w.charAt(0)) && w.length > 0 ? 'an ' : 'a ';
    check(s, article + w, typeName(s.value) === w, w, typeName(s.value));
  };
  const include = (s, { 0: n }) => check(s, 'include', includes(s.value, n, s.deep), show(n), show(s.value));
  const string = (s, { 0: n }) => check(s, 'string', typeof s.value === 'string' && s.value.includes(n), show(n), show(s.value));
  const match = (s, { 0: re }) => {
    const r = makeRegExp(re);
    check(s, 'match', r.test(text(s.value)), text(re), show(s.value));
  };
  const lengthOf = (s, { 0: n }) => check(s, 'length', sizeOf(s.value) === n, n, show(sizeOf(s.value)));
  const oneOf = (s, { 0: list }) =>
    check(s, 'one of', isArray(list) && list.some((e) => eq(s.deep)(e, s.value)), show(list), show(s.value));
  const members = (s, { 0: list }) => check(s, 'members', sameMembers(s.value, list, s.deep), show(list), show(s.value));
  const instanceOf = (s, { 0: k }) => {
    const verdict = s.value instanceof k;
    check(s, 'instance of', verdict, k ? k.name : k, show(s.value));
  };
  const keys = (s, args) => {
    const value = s.value;
    const wanted = isArray(args[0]) ? args[0] : args;
    const held = value !== null && typeof value === 'object' ? keysOf(value) : [];
    check(s, 'keys', sameMembers(wanted.slice().sort(), held.slice().sort(), false), show(wanted), show(held));
  };
  const ownProperty = (s, { 0: k }) => check(s, 'own property ' + k,
    s.value !== null && typeof s.value === 'object' && hasOwn(s.value, k), k, show(s.value));
  const toMatch = (s, { 0: re }) => {
    const r = makeRegExp(re);
    check(s, 'toMatch', r.test(text(s.value)), text(re), show(s.value));
  };
  const toHaveLength = (s, { 0: n }) => {
    const value = s.value;
    const none = value === null || value === undefined;
    check(s, 'toHaveLength', !none && value.length === n, n, none ? 'none' : value.length);
  };
  class Expectation {
    #s;
    constructor(value, negated, deep) {
      this.#s = { value, negated, deep };
    }
    static {
      stateOf = (c) => {
        try {
          return c.#s;
        } catch (e) {
          throw new TypeError('a matcher was called apart from its pm.expect(...)');
        }
      };
    }
    get not() { const s = stateOf(this); return chain(s.value, !s.negated, s.deep); }
    get deep() { const s = stateOf(this); return chain(s.value, s.negated, true); }
    get to() { return pass(this); }
    get be() { return pass(this); }
    get been() { return pass(this); }
    get is() { return pass(this); }
    get that() { return pass(this); }
    get which() { return pass(this); }
    get and() { return pass(this); }
    get has() { return pass(this); }
    get have() { return pass(this); }
    get with() { return pass(this); }
    get at() { return pass(this); }
    get of() { return pass(this); }
    get same() { return pass(this); }
    get but() { return pass(this); }
    get does() { return pass(this); }
    get still() { return pass(this); }
    get all() { return pass(this); }
    get any() { return pass(this); }
    get itself() { return pass(this); }
    get ok() { return flag(this, 'ok', (v) => !!v, 'truthy'); }
    get true() { return flag(this, 'true', (v) => v === true, 'true'); }
    get false() { return flag(this, 'false', (v) => v === false, 'false'); }
    get null() { return flag(this, 'null', (v) => v === null, 'null'); }
    get undefined() { return flag(this, 'undefined', (v) => v === undefined, 'undefined'); }
    get exist() { return flag(this, 'exist', (v) => v !== null && v !== undefined, 'to exist'); }
    get NaN() { return flag(this, 'NaN', (v) => typeof v === 'number' && v !== v, 'NaN'); }
    get empty() { return flag(this, 'empty', (v) => sizeOf(v) === 0, 'empty'); }
    equal(...a) { return chained(this, equal, a); }
    equals(...a) { return chained(this, equal, a); }
    eq(...a) { return chained(this, equal, a); }
    eql(...a) { return chained(this, eql, a); }
    eqls(...a) { return chained(this, eql, a); }
    above(...a) { return chained(this, above, a); }
    gt(...a) { return chained(this, above, a); }
    greaterThan(...a) { return chained(this, above, a); }
    below(...a) { return chained(this, below, a); }
    lt(...a) { return chained(this, below, a); }
    lessThan(...a) { return chained(this, below, a); }
    least(...a) { return chained(this, least, a); }
    gte(...a) { return chained(this, least, a); }
    greaterThanOrEqual(...a) { return chained(this, least, a); }
    most(...a) { return chained(this, most, a); }
    lte(...a) { return chained(this, most, a); }
    lessThanOrEqual(...a) { return chained(this, most, a); }
    within(...a) { return chained(this, within, a); }
    a(...a) { return chained(this, an, a); }
    an(...a) { return chained(this, an, a); }
    include(...a) { return chained(this, include, a); }
    includes(...a) { return chained(this, include, a); }
    contain(...a) { return chained(this, include, a); }
    contains(...a) { return chained(this, include, a); }
    string(...a) { return chained(this, string, a); }
    match(...a) { return chained(this, match, a); }
    matches(...a) { return chained(this, match, a); }
    lengthOf(...a) { return chained(this, lengthOf, a); }
    length(...a) { return chained(this, lengthOf, a); }
    oneOf(...a) { return chained(this, oneOf, a); }
    members(...a) { return chained(this, members, a); }
    sameMembers(...a) { return chained(this, members, a); }
    instanceOf(...a) { return chained(this, instanceOf, a); }
    instanceof(...a) { return chained(this, instanceOf, a); }
    keys(...a) { return chained(this, keys, a); }
    key(...a) { return chained(this, keys, a); }
    ownProperty(...a) { return chained(this, ownProperty, a); }
    haveOwnProperty(...a) { return chained(this, ownProperty, a); }
    property(...args) {
      const s = stateOf(this);
      const value = s.value;
      const k = args[0];
      const has = value !== null && value !== undefined && k in Object(value);
      const inner = has ? value[k] : undefined;
      if (args.length >= 2) {
        const e = args[1];
        check(s, 'property ' + k, has && eq(s.deep)(inner, e), show(e), has ? show(inner) : 'absent');
      } else {
        check(s, 'property ' + k, has, k, show(value));
      }
      return chain(inner, s.negated, s.deep);
    }
    toBe(...a) { direct(this, (s, { 0: e }) => check(s, 'toBe', Object.is(s.value, e), show(e), show(s.value)), a); }
    toEqual(...a) { direct(this, (s, { 0: e }) => check(s, 'toEqual', deepEqual(s.value, e), show(e), show(s.value)), a); }
    toStrictEqual(...a) {
      direct(this, (s, { 0: e }) => check(s, 'toStrictEqual', deepEqual(s.value, e), show(e), show(s.value)), a);
    }
    toBeNull(...a) { direct(this, (s) => check(s, 'toBeNull', s.value === null, 'null', show(s.value)), a); }
    toBeUndefined(...a) {
      direct(this, (s) => check(s, 'toBeUndefined', s.value === undefined, 'undefined', show(s.value)), a);
    }
    toBeDefined(...a) { direct(this, (s) => check(s, 'toBeDefined', s.value !== undefined, 'defined', show(s.value)), a); }
    toBeTruthy(...a) { direct(this, (s) => check(s, 'toBeTruthy', !!s.value, 'truthy', show(s.value)), a); }
    toBeFalsy(...a) { direct(this, (s) => check(s, 'toBeFalsy', !s.value, 'falsy', show(s.value)), a); }
    toBeTypeOf(...a) { direct(this, (s, { 0: t }) => check(s, 'toBeTypeOf', typeof s.value === t, t, typeof s.value), a); }
    toContain(...a) {
      direct(this, (s, { 0: x }) => check(s, 'toContain', (typeof s.value === 'string' && s.value.includes(x)) ||
        (isArray(s.value) && s.value.some((e) => deepEqual(e, x))), show(x), show(s.value)), a);
    }
    toMatch(...a) { direct(this, toMatch, a); }
    toHaveLength(...a) { direct(this, toHaveLength, a); }
    toBeAbove(...a) { direct(this, (s, { 0: n }) => check(s, 'toBeAbove', s.value > n, '> ' + n, text(s.value)), a); }
    toBeBelow(...a) { direct(this, (s, { 0: n }) => check(s, 'toBeBelow', s.value < n, '< ' + n, text(s.value)), a); }
    toHaveProperty(...a) {
      direct(this, (s, { 0: k }) => check(s, 'toHaveProperty', s.value !== null && s.value !== undefined && k in Object(s.value),
        k, show(s.value)), a);
    }
  }
  const chain = (value, negated, deep) => new Expectation(value, negated, deep);
  return (value) => chain(value, false, false);
})
)JS";

namespace {

// A missing argument becomes an empty string, while a passed one, even undefined, goes through
// as_text. A failed conversion is not signalled by the return value, which is why the callers ask
// conversion_failed once after their last conversion.
std::string text_or_empty(JSContext* cx, const JS::CallArgs& args, unsigned i) {
  return args.length() > i ? as_text(cx, args[i]) : std::string();
}

// Host side of the `check` helper in kMatchers, which calls it as record(name, verdict, expected,
// actual) with the negation already applied. For pm.expect(1).to.not.equal(1) the comparison is
// true, `check` flips it, and the call here is ('equal', false, 'not 1', '1'). `check` also clips
// expected and actual to 200 characters plus '...', so there is no length limit to apply on this
// side.
bool record(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string matcher = text_or_empty(cx, args, 0);
  // The verdict is not coerced: only the boolean true passes. A truthy value such as 1 or 'yes'
  // counts as a failure, and so does a missing argument. A new matcher must therefore hand `check`
  // a real boolean when it is not negated.
  const bool passed = args.length() > 1 && args[1].isBoolean() && args[1].toBoolean();
  std::string expected = text_or_empty(cx, args, 2);
  std::string actual = text_or_empty(cx, args, 3);
  // One test covers the three conversions above. It comes before the host is entered, so a call
  // whose arguments cannot be turned into text records nothing at all.
  if (conversion_failed(cx)) return false;
  auto host = enter_host(cx);
  if (!host) return false;
  (*host)->record_matcher(std::move(matcher), passed, std::move(expected), std::move(actual));
  // A failed verdict is recorded, not thrown. The rest of the chain and of the test body still
  // runs, so one test can record several failures, and `finish` later picks the first.
  args.rval().setUndefined();
  return true;
}

// Cuts at the first CR or LF and only then strips spaces and tabs from both ends: "  bad value
// \r\nat x" gives "bad value". Without a line break find_first_of gives npos and substr keeps the
// whole text. Because the cut comes first, a text that starts with a line break gives an empty
// string, whatever its later lines hold.
std::string first_line_trimmed(std::string_view text) {
  text = text.substr(0, text.find_first_of("\r\n"));
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // The result has to be a copy: the view points into the caller's string, and body_failure
  // assigns the result back to that same string.
  return std::string(text);
}

// The text a failed test body leaves: the first line of the thrown error's text.
std::string body_failure(JSContext* cx, JS::HandleValue thrown) {
  std::string text;
  // Stays Other for a thrown primitive and for an object whose class cannot be read, so both take
  // the branch for values that are not errors.
  js::ESClass cls = js::ESClass::Other;
  if (thrown.isObject()) {
    JS::RootedObject obj(cx, &thrown.toObject());
    // The test goes by the object's built-in class, not by its properties: an instance of a class
    // extending Error counts as an error, and a plain { message: 'x' } does not. If the query
    // itself fails, its exception is dropped, since the one to describe is in `thrown`.
    if (!JS::GetBuiltinClass(cx, obj, &cls)) JS_ClearPendingException(cx);
  }
  if (cls == js::ESClass::Error) {
    JS::RootedObject obj(cx, &thrown.toObject());
    JS::RootedValue message(cx);
    text = "Error:";
    // The prefix is fixed and the error's own name is not read, so both new Error('bad') and new
    // TypeError('bad') give "Error: bad". The message may be a getter of the script's and may
    // throw; the text then stays "Error:". An empty message ends the same way, once the trailing
    // space is trimmed.
    if (JS_GetProperty(cx, obj, "message", &message) && !message.isUndefined()) {
      text += ' ';
      text += as_text(cx, message);
    }
    // Drops what a throwing getter or a failed conversion of the message may have left pending.
    // The caller goes on to report the test and return success, and a stale exception must not be
    // around by then.
    JS_ClearPendingException(cx);
  } else {
    text = "Exception generated by quickjs: ";
    text += as_text(cx, thrown);
  }
  text = first_line_trimmed(text);
  return text.empty() ? "the test body threw" : text;
}

// Folds whatever was recorded from index `start` on into one result under the test's name. With 2
// results before the test and 3 expectations in it, `start` is 2, `own` takes entries 2 to 4, and
// the list ends with 3 entries. A body that records nothing and returns normally gives a passing
// result. A nested pm.test has already been folded when the outer one ends, so it counts there as
// a single entry.
void finish(context::ScriptContext& c, const std::string& name, std::size_t start,
            const std::optional<std::string>& failure, std::optional<std::string> saved) {
  std::vector<api_core::run::AssertionResult> own;
  if (start < c.results.size()) {
    own.assign(std::make_move_iterator(c.results.begin() + static_cast<std::ptrdiff_t>(start)),
               std::make_move_iterator(c.results.end()));
    // The entries were moved from, not removed. Without this shrink they would stay in the list as
    // emptied results in front of the summary.
    c.results.resize(start);
  }
  // The throw is added last because it happened last. If an expectation had already failed before
  // the body threw, the loop below reports that expectation and not the throw.
  if (failure) own.push_back({name, false, "the test body to finish", *failure, std::nullopt});
  api_core::run::AssertionResult summary;
  summary.name = name;
  summary.passed = true;
  // Only the first failure gives the summary its details. If 'equal' fails and 'above' fails after
  // it, the summary carries the expected and actual of 'equal', and the other failure leaves no
  // trace in the results.
  for (auto& r : own) {
    if (r.passed) continue;
    summary.passed = false;
    summary.expected = r.expected;
    summary.actual = r.actual;
    // The entry's own message wins. Without one, the entry's name says what failed, for example
    // the name of a nested test. A name equal to the test's own would add nothing, so the message
    // then stays unset; that is the case for the entry made from a throw above.
    if (r.message) {
      summary.message = r.message;
    } else if (r.name != name) {
      summary.message = r.name;
    }
    break;
  }
  c.results.push_back(std::move(summary));
  // Puts back the name that was current before this test: the outer test's for a nested pm.test,
  // or whatever stood there otherwise.
  c.current_test = std::move(saved);
}

// Runs the body at once and leaves one result for it, in three steps: note the current state, call
// the body with current_test set, then let `finish` fold what was recorded. A throw from the body
// becomes a failed result and does not reach the script, so the statements after pm.test still
// run. The body's return value is ignored, so a promise it returns is not waited for here.
bool test(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string name = text_or_empty(cx, args, 0);
  if (conversion_failed(cx)) return false;
  args.rval().setUndefined();
  // A missing or wrong body is reported as a failed result, not thrown: pm.test('x') gives the
  // actual 'nothing' and pm.test('x', 5) gives 'not a function'. The order of the tests matters,
  // as toObject may only be called on a value that is an object.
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
    // This block ends the use of the host before the body runs. The body's expectations reach
    // `record`, and nested tests reach this function, and both enter the host themselves.
    auto host = enter_host(cx);
    if (!host) return false;
    // Kept for `finish`, because pm.test can be called inside another test's body and the outer
    // name has to survive the inner one.
    saved = (*host)->current_test;
    (*host)->current_test = name;
    // Marks where this test's own results begin. An index keeps its meaning while the body appends
    // to the list, which an iterator or a pointer into it might not.
    start = (*host)->results.size();
  }
  JS::RootedValue body(cx, args[1]);
  JS::RootedValue ignored(cx);
  std::optional<std::string> failure;
  // The body gets undefined as `this` and no arguments. A false return covers both a throw and a
  // stop by the engine; only the pending exception tells them apart.
  if (!JS::Call(cx, JS::UndefinedHandleValue, body, JS::HandleValueArray::empty(), &ignored)) {
    JS::RootedValue thrown(cx);
    // Nothing pending: the deadline or the memory limit ended the run, which must not be swallowed.
    if (!JS_GetPendingException(cx, &thrown)) return false;
    // The exception has to be cleared before body_failure, which calls into the engine again to
    // read the error's message. `thrown` is rooted and keeps the value alive meanwhile.
    JS_ClearPendingException(cx);
    failure = body_failure(cx, thrown);
  }
  // Entered anew, since the handle used before the call ended with its block. Should this fail,
  // `finish` does not run and the results stay unfolded.
  auto host = enter_host(cx);
  if (!host) return false;
  finish(**host, name, start, failure, std::move(saved));
  return true;
}

// Called by pm.expect the first time in a run, with what kPrelude took at evaluation; gives what
// kMatchers gives.
bool load_matchers(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedValue made(cx);
  // This gives the outer function of kMatchers, not yet called. The matchers come into being with
  // the call at the end.
  if (!engine::evaluate_prelude(cx, kMatchers, "matchers", &made)) return false;
  JS::RootedValueArray<3> argv(cx);
  // The order has to match the parameters of kMatchers: record, isArray, keysOf. args.get gives
  // undefined for an index past the end, so the array is filled even when fewer arguments came in.
  for (unsigned i = 0; i < 3; ++i) argv[i].set(args.get(i));
  // The result goes straight to the caller, where kPrelude keeps it in `make`, so later
  // expectations in the run do not come here. If this call or the evaluation fails, `make` stays
  // undefined and the next pm.expect tries again.
  return JS::Call(cx, JS::UndefinedHandleValue, made, argv, args.rval());
}

}  // namespace

// Defines __record before the prelude runs, because the prelude reads pm.__record as soon as it is
// called. There are two kinds of failure: when the prelude cannot be evaluated or run, `failure`
// is filled and the exception cleared; when a function cannot be defined or made, `failure` stays
// empty and any exception is left pending for the caller to read.
bool install(JSContext* cx, JS::HandleObject pm, std::string& failure) {
  if (!define_function(cx, pm, "__record", &record, 0) || !define_function(cx, pm, "test", &test, 0)) return false;
  JS::RootedValue make(cx);
  if (engine::evaluate_prelude(cx, kPrelude, "expect", &make)) {
    // The matchers are not evaluated here, only made reachable. A mistake in kMatchers therefore
    // does not fail the installation but shows at a run's first pm.expect.
    JSFunction* load = JS_NewFunction(cx, &load_matchers, 3, 0, "loadMatchers");
    if (load == nullptr) return false;
    // The order follows the parameters of kPrelude: pm, then loadMatchers.
    JS::RootedValueArray<2> argv(cx);
    argv[0].setObject(*pm);
    argv[1].setObject(*JS_GetFunctionObject(load));
    JS::RootedValue ignored(cx);
    // The return value carries nothing. What counts is the effect of the call, which sets
    // pm.expect on the object passed in.
    if (JS::Call(cx, JS::UndefinedHandleValue, make, argv, &ignored)) return true;
  }
  JS::RootedValue thrown(cx);
  // Stays in place when nothing is pending, which is how an evaluation that was ended from outside
  // the script shows, as in `test`.
  std::string detail = "the engine stopped the evaluation";
  if (JS_GetPendingException(cx, &thrown)) {
    detail = exception_text(cx, thrown);
    if (thrown.isObject()) {
      JS::RootedObject obj(cx, &thrown.toObject());
      JS::RootedValue message(cx);
      // A message that is a string replaces the text from exception_text. Anything else, or a
      // failed read, leaves that text in place.
      if (JS_GetProperty(cx, obj, "message", &message) && message.isString()) {
        JS::RootedString s(cx, message.toString());
        detail = to_utf8(cx, s);
      }
    }
  }
  // From here on the error travels as text in `failure`. This also drops anything that reading the
  // message left pending.
  JS_ClearPendingException(cx);
  failure = conversion_text("pm.expect", "the matcher prelude failed to evaluate", detail);
  return false;
}

}  // namespace api_script::bindings::expect
