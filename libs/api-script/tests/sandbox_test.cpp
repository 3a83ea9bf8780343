#include "api_script/sandbox.hpp"

#include <gtest/gtest.h>

#include <string>

namespace QUENLADE_FILE_ID {

using api_script::sandbox::Limits;
using api_script::sandbox::run;

struct ErrorCase {
  const char* script;
  const char* error;  // nullptr: the run succeeds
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
      {"const a = []; for (;;) a.push('x'.repeat(1000) + a.length)", "script exceeded its 16777216 byte memory limit"},
      {"typeof WebAssembly === 'undefined' && typeof SharedArrayBuffer === 'undefined' || (() => { throw 'wasm on' })()",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const auto out = run(c.script);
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

TEST(Sandbox, ZeroTimeLeavesAShortScriptUnbounded) {
  Limits limits;
  limits.time = {};
  EXPECT_FALSE(run("let n = 0; for (let i = 0; i < 1e6; i++) n += i", limits).error);
}

}  // namespace QUENLADE_FILE_ID
