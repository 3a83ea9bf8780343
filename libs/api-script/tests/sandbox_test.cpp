#include "api_script/sandbox.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

namespace QUENLADE_FILE_ID {

using api_script::sandbox::Limits;
using api_script::sandbox::run;

struct ErrorCase {
  const char* script;
  const char* error;  // nullptr: the run succeeds
  // A row about the memory limit gets time enough that only memory can end it on a slow machine.
  std::chrono::milliseconds time = std::chrono::milliseconds(1000);
};

TEST(Sandbox, ThrownValuesAndLimitsBecomeTheirTexts) {
  const ErrorCase cases[] = {
      {"1 + 1", nullptr},
      {"throw 'plain words'", "plain words"},
      {"throw undefined", "the script failed"},
      {"throw 42", "the script threw a value that is not an error"},
      {"throw null", "the script threw a value that is not an error"},
      {"throw new TypeError('bad type')", "TypeError: bad type"},
      {"throw {message: 'no name'}", "Error: no name"},
      {"undeclared = 1", "ReferenceError: assignment to undeclared variable undeclared"},
      {"Promise.reject(new Error('lost'))", "the script left a promise rejection unhandled: Error: lost"},
      {"Promise.reject(new Error('a')); Promise.reject(new Error('b'))",
       "the script left a promise rejection unhandled: Error: a"},
      {"Promise.reject(new Error('caught')).catch(() => {})", nullptr},
      {"for (;;) {}", "script exceeded its 1000ms time limit"},
      {"(function f() { f(); })()", "InternalError: too much recursion"},
      {"Promise.resolve().then(function f() { for (;;) {} })", "script exceeded its 1000ms time limit"},
      {"const a = []; for (;;) a.push('x'.repeat(1000) + a.length)", "script exceeded its 16777216 byte memory limit",
       std::chrono::seconds(60)},
      {"typeof WebAssembly === 'undefined' && typeof SharedArrayBuffer === 'undefined' || (() => { throw 'wasm on' })()",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Limits limits;
    limits.time = c.time;
    const auto out = run(c.script, limits);
    if (c.error == nullptr) {
      EXPECT_FALSE(out.error.has_value()) << *out.error;
    } else {
      ASSERT_TRUE(out.error.has_value());
      EXPECT_EQ(*out.error, c.error);
    }
  }
}

TEST(Sandbox, NothingOfOneRunReachesTheNext) {
  EXPECT_FALSE(run("globalThis.leak = 1; Object.prototype.polluted = 2").error);
  const auto out = run("if (typeof leak !== 'undefined' || ({}).polluted !== undefined) throw 'leaked'");
  EXPECT_FALSE(out.error.has_value()) << *out.error;
}

TEST(Sandbox, ThrowAfterQueuingSkipsTheCallbackAndBlankRunsNothing) {
  auto out = run("Promise.resolve().then(() => console.log('ran')); throw 'stop'");
  EXPECT_EQ(out.error, "stop");
  EXPECT_TRUE(out.lines.empty());
  out = run(" \n\t ");
  EXPECT_FALSE(out.error);
  EXPECT_TRUE(out.lines.empty());
}

TEST(Sandbox, ConsoleCollectsLinesWithinItsLimits) {
  Limits limits;
  limits.console_lines = 2;
  limits.console_line_bytes = 4;
  auto out = run("console.log('a', 1); Promise.resolve().then(() => console.log('later'))", {});
  EXPECT_EQ(out.lines, (std::vector<std::string>{"LOG a 1", "LOG later"}));
  limits.console_line_bytes = 6;
  out = run("console.log('abcdef'); console.log('b'); console.log('c')", limits);
  EXPECT_EQ(out.lines, (std::vector<std::string>{"LOG ab... truncated", "LOG b"}));
}

TEST(Sandbox, AStopFlagEndsARunWithoutATimeLimitAndTheNextRunIsUnaffected) {
  api_script::context::ScriptContext context;
  context.limits.time = {};
  auto flag = std::make_shared<std::atomic<bool>>(false);
  context.stop.push_back(flag);
  std::thread raise([flag] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    flag->store(true);
  });
  const auto out = run("pm.environment.set('before', 'yes'); for (;;) {}", context);
  raise.join();
  EXPECT_EQ(out.error, "the script was stopped");
  EXPECT_TRUE(context.scopes.store(api_script::context::Scope::environment)->find("before"));
  // The flag belongs to that run only.
  EXPECT_FALSE(run("let n = 0; for (let i = 0; i < 1e5; i++) n += i").error);
}

TEST(Sandbox, ZeroTimeLeavesAShortScriptUnbounded) {
  Limits limits;
  limits.time = {};
  EXPECT_FALSE(run("let n = 0; for (let i = 0; i < 1e6; i++) n += i", limits).error);
}

}  // namespace QUENLADE_FILE_ID

namespace QUENLADE_FILE_ID {

struct AdversarialCase {
  const char* script;
  const char* error;  // nullptr: the run ends cleanly
  std::vector<std::string> lines = {};
};

// Each ends with its text or a clean result, and the run after it is unaffected.
TEST(Sandbox, AdversarialScriptsEndWithTheirTextAndLeaveNothingBehind) {
  const AdversarialCase cases[] = {
      {"pm.environment.set('k', {toJSON() { for (;;) {} }})", "script exceeded its 1000ms time limit"},
      {"pm.request.headers.add({get key() { for (;;) {} }})", "script exceeded its 1000ms time limit"},
      {"pm.test('spins', () => { for (;;) {} })", "script exceeded its 1000ms time limit"},
      {"Promise.resolve().then(function again() { return Promise.resolve().then(again) })", nullptr},
      {"const f = () => pm.test('deeper', f); f(); console.log(pm.variables.get('x'))", nullptr, {"LOG undefined"}},
      {"let o = {}; for (let i = 0; i < 100000; i++) o = {o}; console.log(o)", nullptr, {"LOG object"}},
      {"let o = {}; for (let i = 0; i < 100000; i++) o = {o}; JSON.stringify(o)", "InternalError: too much recursion"},
      // The host's own JSON of a value it cannot write gives the value's type name.
      {"let o = {}; for (let i = 0; i < 100000; i++) o = {o}; pm.environment.set('deep', o); console.log(pm.environment.get('deep'))",
       nullptr, {"LOG object"}},
      {"const a = [1]; a.push(a); pm.environment.set('cycle', a); console.log(pm.environment.get('cycle'))", nullptr,
       {"LOG array"}},
      // Its elements pass the memory limit long before the fill could reach the deadline.
      {"const a = []; a.length = 2 ** 32 - 1; a.fill(0)", "script exceeded its 16777216 byte memory limit"},
      {"let s = 'x'; for (;;) s += s", "InternalError: allocation size overflow"},
      {"new ArrayBuffer(2 ** 30)", "script exceeded its 16777216 byte memory limit"},
      {"Uint8Array.from({length: 2 ** 30})", "script exceeded its 16777216 byte memory limit"},
      {"class Big extends Float64Array {} new Big(2 ** 28)", "script exceeded its 16777216 byte memory limit"},
      {"console.log(new Uint8Array([1, 2]).length, new ArrayBuffer(8).byteLength, new Uint8Array(4) instanceof Uint8Array)",
       nullptr, {"LOG 2 8 true"}},
      {"console.log('x'.repeat(1000000))", nullptr, {"LOG " + std::string(200, 'x') + "..."}},
      {"Object.prototype.toJSON = () => { throw 1 }; console.log({a: 1})", nullptr, {"LOG object"}},
      {"pm.environment.set('__proto__', 'x');"
       "console.log(JSON.stringify(pm.environment.toObject()), Object.getPrototypeOf(pm.environment.toObject()) === Object.prototype)",
       nullptr, {"LOG {\"__proto__\":\"x\"} true"}},
      {"console.log(typeof require, typeof process, typeof fetch, typeof XMLHttpRequest, typeof os, typeof read,"
       "typeof load, typeof readline, typeof WebAssembly, typeof SharedArrayBuffer, typeof Atomics)",
       nullptr, {"LOG undefined undefined undefined undefined undefined undefined undefined undefined undefined undefined undefined"}},
      {"Object.prototype.leak = pm; Array.prototype.push = null; globalThis.kept = console.log", nullptr},
      {"for (let i = 0; i < 10500; i++) Promise.resolve().then(() => {}); Promise.reject(new Error('late'))",
       "the script left a promise rejection unhandled: Error: late"},
  };
  Limits limits;
  limits.time = std::chrono::milliseconds(1000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const auto out = run(c.script, limits);
    EXPECT_EQ(out.lines, c.lines);
    if (c.error == nullptr) {
      EXPECT_FALSE(out.error.has_value()) << *out.error;
    } else {
      EXPECT_EQ(out.error.value_or("(none)"), c.error);
    }
    const auto next = run(
        "if (({}).leak !== undefined || typeof kept !== 'undefined' || typeof [].push !== 'function') throw 'leaked';"
        "console.log('clean')");
    EXPECT_FALSE(next.error.has_value()) << *next.error;
    EXPECT_EQ(next.lines, (std::vector<std::string>{"LOG clean"}));
  }
}

}  // namespace QUENLADE_FILE_ID

namespace QUENLADE_FILE_ID {

// Memory the engine keeps outside its heap (characters, elements, buffer contents) counts like
// the heap itself, whether it comes in one piece or in many small ones, and whether the script
// goes on allocating or ends right after.
TEST(Sandbox, TheMemoryLimitHoldsForEveryKindOfAllocationAndTheNextRunStartsClean) {
  const char* const scripts[] = {
      "new ArrayBuffer(2 ** 30)",
      "const all = []; for (;;) all.push(new ArrayBuffer(1 << 20))",
      // Each under any per-object cap.
      "const all = []; for (;;) all.push(new Uint8Array(1 << 16))",
      "const all = []; for (;;) all.push(new Float64Array(1000))",
      "let s = 'x'; for (;;) { s += s; s.charCodeAt(s.length - 1) }",
      "const a = []; for (let i = 0; ; i++) a.push(i + 0.5)",
      "const a = new Array(1e7).fill(1.5)",
      "globalThis.keep = 'x'.repeat(50 * 1024 * 1024) + 'y'; keep.indexOf('z')",
      "globalThis.keep = Array.from({length: 50 * 1024 * 1024 / 8}, (_, i) => i + 0.5)",
      "JSON.parse('[' + '0,'.repeat(24e6) + '0]')",
      // A text under the limit whose values are not.
      "const parsed = JSON.parse('[' + '{\"a\":[1,2,3]},'.repeat(5e5) + '0]')",
      "const b = new ArrayBuffer(1024); const all = []; for (;;) all.push(b.slice(0))",
      "const b = new ArrayBuffer(8 << 20); const all = []; for (;;) all.push(b.slice(0))",
      "const m = new Map(); for (let i = 0; ; i++) m.set(i, {i})",
      "pm.test('outer', () => pm.test('inner', () => { const all = []; for (;;) all.push(new Uint8Array(1 << 16)) }))",
  };
  // Half the limit, kept to the end: it fits only when nothing of the run before is counted.
  const char* const next = "globalThis.k = 'y'.repeat(8 * 1024 * 1024) + 'z'; console.log(k.indexOf('q'))";
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    Limits limits;
    limits.time = std::chrono::seconds(60);  // only memory can end these
    const auto out = run(script, limits);
    EXPECT_EQ(out.error.value_or("(none)"), "script exceeded its 16777216 byte memory limit");
    const auto after = run(next);
    EXPECT_FALSE(after.error.has_value()) << *after.error;
    EXPECT_EQ(after.lines, (std::vector<std::string>{"LOG -1"}));
  }
}

// Each buffer-making constructor refuses one allocation above the limit, whichever a run touches
// first and however it first reaches the global (a typed array's buffer brings ArrayBuffer), and
// keeps the look of the engine's own constructor.
TEST(Sandbox, EveryBufferMakerRefusesAnAllocationAboveTheLimitInEveryRun) {
  const char* const names[] = {"ArrayBuffer",  "Int8Array",    "Uint8Array",   "Uint8ClampedArray",
                               "Int16Array",   "Uint16Array",  "Int32Array",   "Uint32Array",
                               "Float32Array", "Float64Array", "BigInt64Array", "BigUint64Array"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string script = std::string("try { new ") + name + "(2 ** 28) } catch (e) { console.log(e.message) }";
    for (int round = 0; round < 2; ++round) {
      const auto out = run(script);
      EXPECT_FALSE(out.error.has_value()) << *out.error;
      EXPECT_EQ(out.lines, (std::vector<std::string>{"LOG out of memory"}));
    }
  }
  const std::pair<const char*, const char*> cases[] = {
      {"const b = new Float64Array(1 << 14).buffer; try { new ArrayBuffer(2 ** 30) } catch (e) { console.log(e.message) }",
       "LOG out of memory"},
      {"const d = Object.getOwnPropertyDescriptor(globalThis, 'Float32Array');"
       "console.log(d.writable, d.enumerable, d.configurable, Float32Array.name, new Float32Array(2) instanceof Float32Array)",
       "LOG true false true Float32Array true"},
      {"class Big extends Uint16Array {} console.log(new Big(3).length, new Big(3) instanceof Uint16Array)",
       "LOG 3 true"},
      // What the script did to the global's helpers before its first buffer does not reach the cap.
      {"globalThis.Proxy = function () { return {} }; Object.defineProperty = null;"
       "try { new Int32Array(2 ** 28) } catch (e) { console.log(e.message) }",
       "LOG out of memory"},
  };
  for (const auto& [script, line] : cases) {
    SCOPED_TRACE(script);
    const auto out = run(script);
    EXPECT_FALSE(out.error.has_value()) << *out.error;
    EXPECT_EQ(out.lines, (std::vector<std::string>{line}));
  }
}

TEST(Sandbox, WithoutAMemoryLimitTheSameAllocationsSucceed) {
  Limits limits;
  limits.memory = 0;
  limits.time = std::chrono::seconds(60);
  const auto out =
      run("globalThis.keep = 'x'.repeat(50 * 1024 * 1024) + 'y'; const a = new Array(5e6).fill(1.5);"
          "console.log(keep.indexOf('y'), JSON.parse('[' + '0,'.repeat(9e6) + '0]').length)",
          limits);
  EXPECT_FALSE(out.error.has_value()) << *out.error;
  EXPECT_EQ(out.lines, (std::vector<std::string>{"LOG 52428800 9000001"}));
}

}  // namespace QUENLADE_FILE_ID

namespace QUENLADE_FILE_ID {

// Built-ins that run long inside the engine end at the deadline too, not when they are done. No
// memory limit here, so only the deadline can end them. The bound is on the CPU time the run
// used, not on the time that passed: on a loaded machine (the sanitized tests run every program
// at once) the inputs alone took seconds of waiting to build. Each bound stays well under what
// its built-in uses left alone (by 1.4 times at least, in either build), so a run that went on
// to the built-in's end still fails it.
TEST(Sandbox, TheTimeLimitHoldsInsideLongBuiltIns) {
  using std::chrono::milliseconds;
  struct Case {
    const char* script;
    milliseconds time;   // short enough that the built-in is still at work at the deadline
    milliseconds bound;  // CPU time; alone, the built-in uses 2.4 s, over 60 s, over 60 s, 4.4 s, 27 s
    const char* error;
  };
  const Case cases[] = {
      {"JSON.parse('[' + '0,'.repeat(24e6) + '0]')", milliseconds(200), milliseconds(1200),
       "script exceeded its 200ms time limit"},
      {"JSON.parse('[' + '{\"k\":\"v\"},'.repeat(1e7) + '0]')", milliseconds(200), milliseconds(5000),
       "script exceeded its 200ms time limit"},
      {"/(a+)+b/.test('a'.repeat(40))", milliseconds(1000), milliseconds(5000), "script exceeded its 1000ms time limit"},
      {"const a = Array.from({length: 5e6}, (_, i) => (i * 7919) % 1000003); a.sort()", milliseconds(1000),
       milliseconds(3000), "script exceeded its 1000ms time limit"},
      {"'ab'.repeat(2 ** 27).replace(/a/g, 'cc')", milliseconds(1000), milliseconds(8000),
       "script exceeded its 1000ms time limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Limits limits;
    limits.memory = 0;
    limits.time = c.time;
    const std::clock_t started = std::clock();
    const auto out = run(c.script, limits);
    const auto used = milliseconds(
        static_cast<long long>(1000.0 * static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC));
    EXPECT_LT(used, c.bound);
    EXPECT_EQ(out.error.value_or("(none)"), c.error);
    const auto next = run("console.log(JSON.parse('[1]').length)");
    EXPECT_FALSE(next.error.has_value()) << *next.error;
    EXPECT_EQ(next.lines, (std::vector<std::string>{"LOG 1"}));
  }
}

struct JsonCase {
  const char* text;  // a script expression
  const char* line;  // the value's JSON text (its String for a primitive), or the error
};

// JSON.parse reads what the engine's parser reads, and a text it refuses gets the engine's own
// SyntaxError, whatever parser took it.
TEST(Sandbox, JsonParseGivesTheValuesAndFaultsOfTheEngine) {
  const JsonCase cases[] = {
      {R"('{"a":1,"b":[true,false,null],"c":"x"}')", R"({"a":1,"b":[true,false,null],"c":"x"})"},
      {"' [1, 0.5, 1e3, -12, 123456789, 1234567890, 123456789012, 1E-2, -1.5e-3] '",
       "[1,0.5,1000,-12,123456789,1234567890,123456789012,0.01,-0.0015]"},
      {"'[1e5, 1e-5, 0.1, 1.7976931348623157e308, 5e-324]'", "[100000,0.00001,0.1,1.7976931348623157e+308,5e-324]"},
      {"'-0'", "0 negative"},
      {"'1e400'", "Infinity"},
      {R"('["\\u00e9\\n\\"\\\\\\/\\ud83d\\ude00"]')", R"(["é\n\"\\/😀"])"},
      {R"('{"__proto__": 1}')", R"({"__proto__":1})"},
      {R"('{"a":1,"a":2}')", R"({"a":2})"},
      {R"('{"2":"x","1":"y","b":0}')", R"({"1":"y","2":"x","b":0})"},
      {R"('["é", "€", {"€": "x"}]')", R"(["é","€",{"€":"x"}])"},
      {R"('{"a":[{}, [], {"b":[[]]}]}')", R"({"a":[{},[],{"b":[[]]}]})"},
      {"123", "123"},
      {"{toString() { return '[7]' }}", "[7]"},
      {"'[1,]'", "SyntaxError: JSON.parse: unexpected character at line 1 column 4 of the JSON data"},
      {R"('{"a" 1}')", "SyntaxError: JSON.parse: expected ':' after property name in object at line 1 column 6 of the JSON data"},
      {"''", "SyntaxError: JSON.parse: unexpected end of data at line 1 column 1 of the JSON data"},
      {"'01'", "SyntaxError: JSON.parse: unexpected non-whitespace character after JSON data at line 1 column 2 of the JSON data"},
      {"'[1, 2'", "SyntaxError: JSON.parse: end of data when ',' or ']' was expected at line 1 column 6 of the JSON data"},
      {"'\"\t\"'", "SyntaxError: JSON.parse: bad control character in string literal at line 1 column 2 of the JSON data"},
      {R"('"\\x"')", "SyntaxError: JSON.parse: bad escaped character at line 1 column 3 of the JSON data"},
      {R"('{"a":1,}')", "SyntaxError: JSON.parse: expected double-quoted property name at line 1 column 8 of the JSON data"},
      {"'[1.]'", "SyntaxError: JSON.parse: unterminated fractional number at line 1 column 4 of the JSON data"},
      {"'tru'", "SyntaxError: JSON.parse: unexpected keyword at line 1 column 1 of the JSON data"},
      {R"('"abc')", "SyntaxError: JSON.parse: unterminated string at line 1 column 5 of the JSON data"},
      {"'[0, -0, 00]'", "SyntaxError: JSON.parse: expected ',' or ']' after array element at line 1 column 10 of the JSON data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string script = std::string("try { const v = JSON.parse(") + c.text +
                               "); console.log(typeof v === 'object' && v !== null ? JSON.stringify(v) : "
                               "String(v) + (Object.is(v, -0) ? ' negative' : '')) }"
                               "catch (e) { console.log(e.name + ': ' + e.message) }";
    const auto out = run(script);
    EXPECT_FALSE(out.error.has_value()) << *out.error;
    EXPECT_EQ(out.lines, (std::vector<std::string>{std::string("LOG ") + c.line}));
  }
  const auto out = run(
      "console.log(JSON.parse('['.repeat(100000) + ']'.repeat(100000)).length, JSON.parse.length, JSON.parse.name,"
      "JSON.stringify(JSON.parse('{\"a\":[1,2]}', (k, v) => typeof v === 'number' ? v * 10 : v)));"
      "try { JSON.parse(Symbol()) } catch (e) { console.log(e.name) }");
  EXPECT_FALSE(out.error.has_value()) << *out.error;
  EXPECT_EQ(out.lines, (std::vector<std::string>{"LOG 1 2 parse {\"a\":[10,20]}", "LOG TypeError"}));
}

}  // namespace QUENLADE_FILE_ID
