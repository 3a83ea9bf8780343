/*
 * Runs short scripts against hand-built contexts and compares what comes back: console lines,
 * recorded assertion results, error text and the changed context itself. The two table runners
 * take a function that makes the context, so a change made by one script cannot leak into the next
 * case. The pre-request context is the post-response one with its response removed, so both share
 * the same request and variables. Many expected texts depend on the exact values set there, so a
 * changed header, variable or time has to be followed through the tables.
 */
#include "api_script/sandbox.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api_core/http/body.hpp"
#include "api_core/http/headers.hpp"

namespace api_script::sandbox {
namespace QUENLADE_FILE_ID {

using api_core::http::headers::HeaderName;
using api_core::http::headers::HeaderValue;
using api_core::run::AssertionResult;
using api_core::vars::value::Secret;
using api_core::vars::value::Text;
using context::Scope;
using context::ScriptContext;

// The iterator pair copies exactly the bytes of the view, so an empty text gives a body of zero
// bytes and no terminator is needed. The body owns its copy and does not depend on the view after
// the call.
api_core::http::body::Body bytes_body(std::string_view text) {
  return api_core::http::body::Bytes{std::vector<std::uint8_t>(text.begin(), text.end())};
}

// A post-response context: a request with a header and a body, a 404 response with a repeated
// header and a JSON body, and variables in four scopes, one of them a secret.
ScriptContext post_response_context() {
  ScriptContext c;
  c.event_name = "test";
  c.request_name = "Get one";
  c.request_id = "0f0e0d0c-0000-4000-8000-000000000001";
  // Lies above 2147483647, the largest signed 32-bit value, so a binding that narrowed the count
  // would not print 3000000000.
  c.iteration_count = 3000000000ULL;
  c.location = "Collection/Get one";
  api_core::http::message::Request request;
  request.url = "https://{{host}}/items";
  request.headers.append(HeaderName::literal("Accept"), HeaderValue::literal_bytes("text/plain"));
  // The response carries the same name with another value, so a lookup that reads the wrong
  // message shows up in the output.
  request.headers.append(HeaderName::literal("X-Shared"), HeaderValue::literal_bytes("request"));
  request.body = bytes_body("hello");
  c.request = std::move(request);
  api_core::http::message::Response response;
  response.status = 404;
  response.status_text = "Not Found";
  response.headers.append(HeaderName::literal("Content-Type"), HeaderValue::literal_bytes("application/json"));
  response.headers.append(HeaderName::literal("X-Dup"), HeaderValue::literal_bytes("1"));
  // Differs from the earlier X-Dup only in case. The list stores both entries, but the script's
  // view treats them as one name: five entries are appended here and count() gives 4.
  response.headers.append(HeaderName::literal("x-dup"), HeaderValue::literal_bytes("2"));
  response.headers.append(HeaderName::literal("X-Shared"), HeaderValue::literal_bytes("response"));
  // The byte 0xff is never valid in UTF-8, so a script sees U+FFFD in its place. The literal is in
  // two pieces because b is a hex digit and would otherwise be read as part of the escape.
  response.headers.append(HeaderName::literal("X-Bad"), HeaderValue::literal_bytes("a\xff" "b"));
  response.body = bytes_body(R"({"a":1,"list":[1,2]})");
  // One second plus 500000000 nanoseconds, which pm.response.responseTime reports as 1500
  // milliseconds.
  response.timing.total = {1, 500000000};
  c.response = std::move(response);
  // The name also exists in globals with another value, so the order of the scopes is visible:
  // pm.variables gives example.test, unless a script has set a local host.
  c.scopes.store_mut(Scope::environment).set("host", Text{"example.test"});
  c.scopes.store_mut(Scope::environment).set("token", Secret{"env/1/token"});
  c.scopes.store_mut(Scope::globals).set("host", Text{"globals.test"});
  // The value holds a placeholder of its own. Replacement makes a single pass, so {{g}} becomes
  // "from {{host}}" and the inner name stays unresolved.
  c.scopes.store_mut(Scope::globals).set("g", Text{"from {{host}}"});
  // The environment's secret of the same name comes first, so pm.variables.get('token') must give
  // undefined and not fall through to this plain value.
  c.scopes.store_mut(Scope::globals).set("token", Text{"plain"});
  c.scopes.store_mut(Scope::iteration_data).set("row", Text{"r1"});
  return c;
}

// The lines are the complete expected output in order, with the level word in front. They are
// compared for failing scripts too, so a script that prints before it throws must list those
// lines.
struct Case {
  const char* script;
  std::vector<std::string> lines;
  const char* error = nullptr;  // nullptr: the run succeeds
};

void run_cases(const std::vector<Case>& cases, ScriptContext (*make)()) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // Scripts write to the context they are given, so it is built inside the loop. A shared one
    // would make the result of a case depend on the cases before it.
    ScriptContext context = make();
    const auto out = run(c.script, context);
    EXPECT_EQ(out.lines, c.lines);
    if (c.error == nullptr) {
      // The streamed part is evaluated only when the expectation fails, which here means that an
      // error exists, so the empty optional is not dereferenced.
      EXPECT_FALSE(out.error.has_value()) << *out.error;
    } else {
      // With the fallback text, a script that should have failed but did not is reported as a
      // plain mismatch against "(none)".
      EXPECT_EQ(out.error.value_or("(none)"), c.error);
    }
  }
}

// Scripts that run before sending have no response. Removing it from the full context keeps the
// request and the variables identical in both kinds of case.
ScriptContext pre_request_context() {
  ScriptContext c = post_response_context();
  c.response.reset();
  return c;
}

// Pins how each kind of value becomes text. A call without arguments still leaves the space after
// the level word, and 1e21 is written out in digits, not in exponent form. A nested string is
// quoted, as in [1,"a"], while a top-level one is bare. An object that contains itself has no JSON
// form and falls back to the word object.
TEST(ScriptBindings, ConsoleAndTextForms) {
  // The long-string cases show that the cut is made after 200 characters, not bytes: 201 times é
  // keeps 200 of them, which is 400 bytes, and then adds the dots. Exactly 200 characters pass
  // unchanged. A lone surrogate has no valid UTF-8 form and gives an empty text.
  run_cases(
      {
          {"console.log('a', 1); console.error('x'); console.info(); console.trace()",
           {"LOG a 1", "ERROR x", "INFO ", "TRACE "}},
          {"console.warn(2.5, 10, 1/0, -1/0, 0/0, -0, 0.1, 1e21)",
           {"WARN 2.5 10 inf -inf NaN -0 0.1 1000000000000000000000"}},
          {"console.debug({}, [1, 'a'], () => 1, class K {}, function f() {}, Symbol('s'), 10n, null, undefined, true)",
           {"DEBUG {} [1,\"a\"] function constructor constructor symbol big_int null undefined true"}},
          {"const o = {}; o.self = o; console.log(o, Promise.resolve(1), new Error('e'))",
           {"LOG object {} {}"}},
          {"console.log('x'.repeat(201)); console.log('y'.repeat(200)); console.log('é'.repeat(201))",
           {"LOG " + std::string(200, 'x') + "...", "LOG " + std::string(200, 'y'),
            "LOG " + [] { std::string s; for (int i = 0; i < 200; ++i) s += "é"; return s; }() + "..."}},
          {"console.log('\\uD800')", {"LOG "}},
      },
      pre_request_context);
}

TEST(ScriptBindings, ConsoleCaptureCutsAtCharactersAndCountsDrops) {
  context::ConsoleCapture capture;
  // One byte over the default limit of 8192. The suffix is added after the cut, so a stored line
  // may be longer than the limit by the length of the suffix.
  capture.push(std::string(8193, 'a'));
  EXPECT_EQ(capture.lines.back(), std::string(8192, 'a') + "... truncated");
  capture.push(std::string(8191, 'a') + "é");  // the character spans bytes 8192 and 8193
  EXPECT_EQ(capture.lines.back(), std::string(8191, 'a') + "... truncated");
  // The limit is inclusive: a line of exactly 8192 bytes is stored without the suffix.
  capture.push(std::string(8192, 'b'));
  EXPECT_EQ(capture.lines.back(), std::string(8192, 'b'));
  context::ConsoleCapture zero;
  // With no room for text, the suffix alone is stored, so the push still leaves a line behind.
  zero.max_line_bytes = 0;
  zero.push("x");
  EXPECT_EQ(zero.lines.back(), "... truncated");

  ScriptContext c;
  // The capture keeps the first 1000 lines and refuses later ones. Of the 1003 numbers, 0 to 999
  // stay and the last three only raise the dropped counter, without an error.
  const auto out = run("for (let i = 0; i < 1003; i++) console.log(i)", c);
  EXPECT_EQ(out.lines.size(), 1000u);
  EXPECT_EQ(out.lines.back(), "LOG 999");
  EXPECT_EQ(c.console.dropped, 3u);
}

TEST(ScriptBindings, ScopeObjects) {
  // A secret is present to has() but hidden elsewhere: get() gives undefined, toObject() leaves it
  // out and replaceIn() keeps its placeholder. Stored values become text, so 5 comes back as a
  // string and {a: 1} as JSON, and a missing value is stored as empty text. pm.variables.set
  // writes to the local scope only, whereas unset and clear on pm.variables also reach the
  // environment and globals. Names are not converted: a number as a name throws.
  run_cases(
      {
          {"console.log(pm.environment.get('token'), pm.environment.has('token'), "
           "JSON.stringify(pm.environment.toObject()), pm.environment.replaceIn('{{token}} {{g}} {{none}}'))",
           {"LOG undefined true {\"host\":\"example.test\"} {{token}} from {{host}} {{none}}"}},
          {"pm.environment.set('n', 5); pm.environment.set('o', {a: 1}); pm.environment.set('one');"
           "pm.environment.set(); console.log(typeof pm.environment.get('n'), pm.environment.get('n'),"
           "pm.environment.get('o'), '[' + pm.environment.get('one') + ']', '[' + pm.environment.get('') + ']')",
           {"LOG string 5 {\"a\":1} [] []"}},
          {"pm.variables.set('host', 'local'); console.log(pm.environment.get('host'), pm.variables.get('host'),"
           "pm.localVariable.get('host'))",
           {"LOG example.test local local"}},
          {"console.log(pm.variables.get('token'), pm.variables.has('row'), "
           "JSON.stringify(pm.variables.toObject()))",
           {"LOG undefined true {\"g\":\"from {{host}}\",\"host\":\"example.test\",\"row\":\"r1\"}"}},
          {"pm.variables.unset('host'); console.log(pm.environment.has('host'), pm.globals.has('host'));"
           "pm.variables.clear(); console.log(pm.globals.has('g'), pm.environment.has('token'))",
           {"LOG false false", "LOG false false"}},
          {"try { pm.environment.get(1) } catch (e) { console.log(e.name, e.message) }"
           "try { pm.globals.get() } catch (e) { console.log(e.message) }"
           "try { pm.globals.has(1.5) } catch (e) { console.log(e.message) }",
           {"LOG TypeError Error converting from js 'int' into type 'string'",
            "LOG Error calling function with 0 argument(s) while 1 where expected",
            "LOG Error converting from js 'float' into type 'string'"}},
          {"console.log(pm.info.eventName, pm.info.requestName, pm.info.requestId, pm.info.iterationName,"
           "pm.info.iterationIndex, pm.info.iterationCount, JSON.stringify(pm.info.iterationData),"
           "pm.execution.location, pm.execution.requestName, pm.execution.requestId, Object.keys(pm.info).length)",
           {"LOG test Get one 0f0e0d0c-0000-4000-8000-000000000001 undefined 0 3000000000 {\"row\":\"r1\"} "
            "Collection/Get one  undefined 0"}},
          {"pm.info.requestName = 'x'", {}, "TypeError: setting getter-only property \"requestName\""},
          // Arguments are converted before the host is taken: a toJSON that calls pm again is fine.
          {"pm.environment.set('k', {toJSON() { return pm.environment.get('host') }}); "
           "console.log(pm.environment.get('k'))",
           {"LOG \"example.test\""}},
      },
      post_response_context);
}

TEST(ScriptBindings, ScriptChangesComeBackInTheContext) {
  ScriptContext c = pre_request_context();
  // The script ends by throwing, after its changes are made. The error is reported and the changes
  // must still reach the caller's context.
  const auto out = run(
      "pm.environment.set('seen', 'yes'); pm.request.method = '  patch '; pm.request.url = 'https://b/';"
      "pm.request.headers.add('X-New: 1'); pm.request.body.raw = ''; throw new Error('after')",
      c);
  EXPECT_EQ(out.error, "Error: after");
  // Stops the test when the request is gone, since the following lines dereference it.
  ASSERT_TRUE(c.request);
  // Surrounding spaces are trimmed from the method, but its case is kept: "  patch " becomes
  // "patch", not "PATCH".
  EXPECT_EQ(c.request->method.as_str(), "patch");
  EXPECT_EQ(c.request->url, "https://b/");
  EXPECT_TRUE(c.request->headers.contains("x-new"));
  // Setting raw to an empty string leaves a body of zero bytes, which must compare equal to one
  // built from an empty text.
  EXPECT_EQ(c.request->body, bytes_body(""));
  const auto* env = c.scopes.store(Scope::environment);
  // The store is returned as a pointer, so it is checked before it is used.
  ASSERT_NE(env, nullptr);
  EXPECT_TRUE(env->contains("seen"));

  ScriptContext blank = pre_request_context();
  blank.request_name = "kept";
  // The script is nothing but white space, including a no-break space outside ASCII. It has to
  // count as a successful run and leave the context as it was.
  EXPECT_FALSE(run(" \n\t\u00a0", blank).error);
  EXPECT_EQ(blank.request_name, "kept");
}

TEST(ScriptBindings, RequestAndResponseObjects) {
  // Without a response, pm.response still exists and reads as code 0, an empty status, time 0 and
  // an undefined body, so scripts need no check before using it. Object.keys lists only headers
  // and body for the request; method and url are reached through accessors. A rejected method
  // throws and leaves the old one in place, which is why GET is printed last.
  run_cases(
      {
          {"console.log(pm.response.code, '[' + pm.response.status + ']', pm.response.responseTime,"
           "pm.response.text(), pm.response.json(), pm.protocol, pm.request.url, pm.request.body.mode,"
           "pm.request.body.raw, JSON.stringify(Object.keys(pm.request)))",
           {"LOG 0 [] 0 undefined undefined undefined https://{{host}}/items raw hello [\"headers\",\"body\"]"}},
          {"try { pm.request.method = 'GE T' } catch (e) { console.log(e.message) }"
           "try { pm.request.method = '' } catch (e) { console.log(e.message) }"
           "try { pm.request.url = 42 } catch (e) { console.log(e.message) }"
           "console.log(pm.request.method)",
           {"LOG Error converting from js 'pm.request.method' into type 'an invalid HTTP method': GE T",
            "LOG Error converting from js 'pm.request.method' into type 'an invalid HTTP method'",
            "LOG Error converting from js 'int' into type 'string'", "LOG GET"}},
          {"pm.response.code = 1", {}, "TypeError: setting getter-only property \"code\""},
          {"pm.request.body.mode = 'x'", {}, "TypeError: setting getter-only property \"mode\""},
      },
      pre_request_context);
  // json() builds a new object on each call: setting j.a to 9 changes only that copy, and the
  // second call still reads 1.
  run_cases(
      {
          {"const j = pm.response.json(); j.a = 9; console.log(pm.response.json().a, pm.response.code,"
           "pm.response.status, pm.response.responseTime)",
           {"LOG 1 404 Not Found 1500"}},
      },
      post_response_context);
  ScriptContext bad = post_response_context();
  // The body is parsed only when the script calls json(), so invalid JSON appears as an error the
  // script can catch and does not stop the run from starting.
  bad.response->body = bytes_body("{nope");
  // The protocol data is held as JSON text, but the script receives it as a value that
  // JSON.stringify can write out again.
  bad.protocol = R"({"frames":[1,2]})";
  const auto out = run(
      "console.log(JSON.stringify(pm.protocol)); try { pm.response.json() } catch (e) { console.log(e.message) }",
      bad);
  EXPECT_EQ(out.lines, (std::vector<std::string>{
                           "LOG {\"frames\":[1,2]}",
                           "LOG Error converting from js 'pm.response.json' into type 'the response body is not JSON'"}));
}

TEST(ScriptBindings, HeaderLists) {
  // Names match without regard to case, and get() returns the first value while toObject() joins
  // them as "1, 2". Lookup does not trim, so ' x-dup' finds nothing, although add() trims both
  // sides of a "name: value" text. That text is split at its first colon, so 'When: 10:30' keeps
  // 10:30. An upsert replaces all entries of the name: three x-dup values become one. The expected
  // error texts are compared in full, wording included.
  run_cases(
      {
          {"const h = pm.response.headers; console.log(h.get('x-DUP'), h.count(), JSON.stringify(h.all()['x-dup']),"
           "h.toObject()['x-dup'], h.get(' x-dup'), h.has('content-type'), h.get('X-Bad'))",
           {"LOG 1 4 {\"key\":\"x-dup\",\"value\":[\"1\",\"2\"]} 1, 2 undefined true a\ufffdb"}},
          {"console.log(pm.request.headers.get('x-shared'), pm.response.headers.get('x-shared'))",
           {"LOG request response"}},
          {"const h = pm.response.headers; h.add({key: 'x-dup', value: 3}); h.upsert({key: 'X-DUP', value: 'one'});"
           "console.log(JSON.stringify(h.all()['x-dup']), h.count()); h.upsert('New: 1'); h.remove('content-type');"
           "console.log(JSON.stringify(Object.keys(h.toObject())))",
           {"LOG {\"key\":\"x-dup\",\"value\":\"one\"} 4", "LOG [\"new\",\"x-bad\",\"x-dup\",\"x-shared\"]"}},
          {"const h = pm.request.headers; h.add('When: 10:30'); h.add({key: 'K'}); h.add(42); h.add({key: 'T', value: 'a\\tb'});"
           "h.add('  Spaced  :  v  ');"
           "console.log(h.get('when'), h.get('k'), h.has('42'), JSON.stringify(h.get('t')), h.get('spaced'))",
           {"LOG 10:30 undefined true \"a\\tb\" v"}},
          {"const h = pm.request.headers;"
           "for (const bad of [{key: 1}, 'a b: 1', {key: 'ok', value: 'x\\ny'}, '']) {"
           "  try { h.add(bad) } catch (e) { console.log(e.message) } }"
           "try { h.get(1) } catch (e) { console.log(e.message) }"
           "try { h.upsert() } catch (e) { console.log(e.message) }",
           {"LOG Error converting from js 'pm.headers' into type 'that is not a valid header name': \"\" is not a "
            "valid header name",
            "LOG Error converting from js 'pm.headers' into type 'that is not a valid header name': \"a b\" is not a "
            "valid header name",
            "LOG Error converting from js 'pm.headers' into type 'that is not a valid header value': header "
            "\"<value>\" has an invalid value: contains a control character",
            "LOG Error converting from js 'pm.headers' into type 'that is not a valid header name': \"\" is not a "
            "valid header name",
            "LOG Error converting from js 'int' into type 'string'",
            "LOG Error calling function with 0 argument(s) while 1 where expected"}},
      },
      post_response_context);
  // With no response there is no list to write to. The add is dropped without an error, and the
  // readers behave as if the list were empty.
  run_cases(
      {
          {"const h = pm.response.headers; h.add('A: 1'); console.log(h.get('a'), h.has('a'), h.count(),"
           "JSON.stringify(h.all()), JSON.stringify(h.toObject()))",
           {"LOG undefined false 0 {} {}"}},
      },
      pre_request_context);
  // Upsert first replaces the existing X-Shared, add then puts a second entry beside it, and the
  // last upsert has to remove both. The surviving entry takes the spelling of the newest call.
  ScriptContext c = post_response_context();
  run("pm.request.headers.upsert({key: 'x-shared', value: 'one'}); pm.request.headers.add('X-Shared: two');"
      "pm.request.headers.upsert('X-SHARED: three')",
      c);
  std::vector<std::string> shared;
  // Walks the stored list directly, since the script's view merges names and would hide a leftover
  // duplicate.
  for (const auto& h : c.request->headers)
    if (api_core::http::headers::names_match(h.name.as_str(), "x-shared"))
      shared.push_back(std::string(h.name.as_str()) + "=" + h.value.to_text());
  EXPECT_EQ(shared, (std::vector<std::string>{"X-SHARED=three"}));
}

// Fields left out stay nullopt, which is not equal to an empty string. An expected result has to
// say "" where the script recorded an empty text.
AssertionResult result(std::string name, bool passed, std::optional<std::string> expected = std::nullopt,
                       std::optional<std::string> actual = std::nullopt,
                       std::optional<std::string> message = std::nullopt) {
  return {std::move(name), passed, std::move(expected), std::move(actual), std::move(message)};
}

struct ResultCase {
  const char* script;
  std::vector<AssertionResult> results;
};

// Requires the run itself to succeed: a failed check is recorded, not thrown out of the script.
// The results are compared twice because they must be in both the returned outcome and the
// context.
void run_result_cases(const std::vector<ResultCase>& cases, ScriptContext (*make)()) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    ScriptContext context = make();
    const auto out = run(c.script, context);
    EXPECT_FALSE(out.error.has_value()) << *out.error;
    EXPECT_EQ(out.results, c.results);
    EXPECT_EQ(context.results, c.results);
  }
}

TEST(ScriptBindings, TestsFoldTheirChecks) {
  // Checks inside a test fold into one result, and the first failure supplies its values: after 2
  // against 3 fails, the failing 4 against 5 is ignored. An exception fails the test even after
  // checks that passed. Nested tests fold into the outermost one, and when an inner body throws,
  // its name goes into the message unless it equals the outer name. For __record, the string
  // 'true' does not count as a pass.
  run_result_cases(
      {
          {"pm.test('t', () => { pm.expect(1).to.equal(1); pm.expect(2).to.equal(3); pm.expect(4).to.equal(5) })",
           {result("t", false, "3", "2", "equal")}},
          {"pm.test('quiet', () => {})", {result("quiet", true)}},
          {"pm.test('boom', () => { pm.expect(1).to.equal(1); throw new Error('boom') })",
           {result("boom", false, "the test body to finish", "Error: boom")}},
          {"pm.test('empty', () => { throw new Error('') })", {result("empty", false, "the test body to finish", "Error:")}},
          {"pm.test('str', () => { throw 'plain\\nsecond' })",
           {result("str", false, "the test body to finish", "Exception generated by quickjs: plain")}},
          {"pm.test('only'); pm.test('five', 5)",
           {result("only", false, "a function", "nothing", "pm.test was called without a runnable body"),
            result("five", false, "a function", "not a function", "pm.test was called without a runnable body")}},
          {"pm.test('outer', () => { pm.expect(1).to.equal(1); pm.test('inner', () => pm.expect(1).to.equal(2)) })",
           {result("outer", false, "2", "1", "equal")}},
          {"pm.test('outer', () => { pm.test('inner', () => { throw new Error('x') }) })",
           {result("outer", false, "the test body to finish", "Error: x", "inner")}},
          // The outer name is back once the inner test is over: later checks fold into the outer test.
          {"pm.test('outer', () => { pm.test('inner', () => pm.expect(1).to.equal(1)); pm.expect(2).to.equal(3) });"
           "pm.expect(4).to.equal(4)",
           {result("outer", false, "3", "2", "equal"), result("equal", true, "4", "4", "equal")}},
          {"pm.test('a', () => pm.test('b', () => pm.test('c', () => { throw new Error('deep') })))",
           {result("a", false, "the test body to finish", "Error: deep", "c")}},
          {"pm.test('same', () => pm.test('same', () => { throw new Error('x') }))",
           {result("same", false, "the test body to finish", "Error: x")}},
          {"pm.test('outer', () => { pm.test('inner', () => {}); pm.test('second', () => {}) })", {result("outer", true)}},
          {"pm.test('outer', () => { pm.test('bare'); pm.expect(1).to.equal(1) })",
           {result("outer", false, "a function", "nothing", "pm.test was called without a runnable body")}},
          {"pm.test('outer', () => { pm.test('inner', () => { throw 5 }); throw new Error('own') })",
           {result("outer", false, "the test body to finish", "Exception generated by quickjs: 5", "inner")}},
          {"pm.test('status', () => pm.response.to.have.status(200))",
           {result("status", false, "200", "404", "status is 200")}},
          {"pm.__record('custom', 'true', 1, {a: 1}); pm.__record()",
           {result("custom", false, "1", "{\"a\":1}", "custom"), result("", false, "", "", "")}},
      },
      post_response_context);
}

TEST(ScriptBindings, ExpectMatchers) {
  // Outside pm.test, each check gives its own result, and a failed one does not stop the chain or
  // the script. A property check moves the chain to the property's value, which is how b is found
  // inside a. Members and keys match in any order. Shown texts can be equal when values are not: 0
  // and -0 both print as 0, yet toBe tells them apart.
  run_result_cases(
      {
          {"pm.expect(5).not.to.equal(5)", {result("equal", false, "not 5", "5", "equal")}},
          {"pm.expect({a: 1}).to.deep.equal({a: 1}); pm.expect({a: 1}).to.equal({a: 1})",
           {result("deep equal", true, "{\"a\":1}", "{\"a\":1}", "deep equal"),
            result("equal", false, "{\"a\":1}", "{\"a\":1}", "equal")}},
          {"pm.expect('x'.repeat(300)).to.equal('y')",
           {result("equal", false, "y", std::string(200, 'x') + "...", "equal")}},
          {"pm.expect([]).to.be.an('array'); pm.expect(null).to.be.a('null'); pm.expect(/x/).to.be.a('RegExp')",
           {result("an array", true, "array", "array", "an array"), result("a null", true, "null", "null", "a null"),
            result("a regexp", true, "regexp", "regexp", "a regexp")}},
          {"pm.expect({a: {b: 2}}).to.have.property('a').that.has.property('b', 2)",
           {result("property a", true, "a", "{\"a\":{\"b\":2}}", "property a"),
            result("property b", true, "2", "2", "property b")}},
          {"pm.expect(new Date(1)).to.eql(new Date(2)); pm.expect(NaN).to.eql(NaN)",
           {result("eql", true, "\"1970-01-01T00:00:00.002Z\"", "\"1970-01-01T00:00:00.001Z\"", "eql"),
            result("eql", true, "null", "null", "eql")}},
          {"pm.expect([1, 2, 3]).to.include(2).and.have.lengthOf(3); pm.expect('abc').to.match(/b/)",
           {result("include", true, "2", "[1,2,3]", "include"), result("length", true, "3", "3", "length"),
            result("match", true, "/b/", "abc", "match")}},
          {"pm.expect(3).to.be.within(1, 2); pm.expect(2).to.be.oneOf([1, 2]); pm.expect({x: 1, y: 2}).to.have.keys('y', 'x')",
           {result("within", false, "1..2", "3", "within"), result("one of", true, "[1,2]", "2", "one of"),
            result("keys", true, "[\"y\",\"x\"]", "[\"x\",\"y\"]", "keys")}},
          {"pm.expect(undefined).to.be.undefined; pm.expect('').to.be.empty; pm.expect(0).to.be.ok",
           {result("undefined", true, "undefined", "undefined", "undefined"), result("empty", true, "empty", "", "empty"),
            result("ok", false, "truthy", "0", "ok")}},
          {"pm.expect(NaN).toBe(NaN); pm.expect(0).toBe(-0); pm.expect(null).toHaveLength(1); pm.expect([{a: 1}]).toContain({a: 1})",
           {result("toBe", true, "null", "null", "toBe"), result("toBe", false, "0", "0", "toBe"),
            result("toHaveLength", false, "1", "none", "toHaveLength"),
            result("toContain", true, "{\"a\":1}", "[{\"a\":1}]", "toContain")}},
          {"pm.expect([1, 2]).to.have.members([2, 1]); pm.expect(new TypeError('x')).to.be.instanceOf(TypeError)",
           {result("members", true, "[2,1]", "[1,2]", "members"), result("instance of", true, "TypeError", "{}", "instance of")}},
          // Expectations held side by side keep their own value and flags, and a matcher keeps its
          // chain when stored and called later.
          {"const a = pm.expect(1); const b = pm.expect(2).not; const c = pm.expect({k: [1]}).deep; const eq = a.to.equal;"
           "b.to.equal(1); a.to.equal(1); c.to.equal({k: [1]}); b.to.equal(2); eq.call(a, 2).and.be.above(0)",
           {result("equal", true, "not 1", "2", "equal"), result("equal", true, "1", "1", "equal"),
            result("deep equal", true, "{\"k\":[1]}", "{\"k\":[1]}", "deep equal"),
            result("equal", false, "not 2", "2", "equal"), result("equal", false, "2", "1", "equal"),
            result("above", true, "> 0", "1", "above")}},
      },
      pre_request_context);
  // A matcher finds its expectation through the object it is called on. Called bare it has none,
  // so it throws; eq.call(a, 2) in the table works because it passes that object.
  run_cases({{"const equal = pm.expect(1).to.equal; equal(1)", {},
              "TypeError: a matcher was called apart from its pm.expect(...)"}},
            pre_request_context);
}

TEST(ScriptBindings, ResponseAssertions) {
  // Reading a name such as notFound is enough to run the check and record it; no call is needed. A
  // fractional status loses its fraction, so 404.9 is compared as 404. The result name keeps the
  // header spelling used by the script, and the actual value is the first match.
  run_result_cases(
      {
          {"console.log(pm.response.to.be.notFound); pm.response.to.be.clientError; pm.response.to.be.error;"
           "pm.response.to.be.success; pm.response.to.not.be.ok",
           {result("status notFound is 404", true, "is 404", "404"), result("status clientError is 4xx", true, "is 4xx", "404"),
            result("status error is 4xx or 5xx", true, "is 4xx or 5xx", "404"),
            result("status success is 2xx", false, "is 2xx", "404"), result("status ok not 200", true, "not 200", "404")}},
          {"pm.response.to.have.status(404.9); pm.response.to.have.header('x-DUP'); pm.response.to.have.header('nope');"
           "pm.response.to.have.jsonBody()",
           {result("status is 404", true, "404", "404"), result("has the header x-DUP", true, "present", "1"),
            result("has the header nope", false, "present", "absent"),
            result("the body is json", true, "valid json", "valid json")}},
      },
      post_response_context);
  // With no response the checks run against status 0 and an empty body and are recorded as usual.
  // Reading ok gives false in both forms, even though the negated check is recorded as passed.
  run_result_cases(
      {
          {"pm.response.to.have.status(200); if (pm.response.to.be.ok !== false) throw 'x';"
           "if (pm.response.to.not.be.ok !== false) throw 'y'; pm.response.to.have.jsonBody()",
           {result("status is 200", false, "200", "0"), result("status ok is 200", false, "is 200", "0"),
            result("status ok not 200", true, "not 200", "0"), result("the body is json", false, "valid json", "")}},
      },
      pre_request_context);
  ScriptContext c = post_response_context();
  // A status given as a string is not converted to a number, and a missing one is not taken as
  // zero. Both throw errors that the script can catch.
  const auto out = run("try { pm.response.to.have.status('200') } catch (e) { console.log(e.message) }"
                       "try { pm.response.to.have.status() } catch (e) { console.log(e.message) }",
                       c);
  EXPECT_EQ(out.lines, (std::vector<std::string>{"LOG Error converting from js 'string' into type 'i32'",
                                                 "LOG Error calling function with 0 argument(s) while 1 where expected"}));
}

}  // namespace QUENLADE_FILE_ID
}  // namespace api_script::sandbox
