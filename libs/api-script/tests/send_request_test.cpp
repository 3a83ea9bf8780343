/*
 * Runs scripts through the sandbox against a sender that stays in memory, and checks what
 * pm.sendRequest asks the host to send and what the script gets back. A context carries the
 * sender, the variable scopes and the limits into run, and the Outcome brings back the logged
 * lines and the error, if one ended the run. The fake sender is held by shared pointer on both
 * sides, so a test can read the recorded requests after the run. Anything a script should see,
 * such as variables or a failure, has to be in place before run is called.
 */
#include "api_script/sandbox.hpp"
#include "api_script/sender.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api_core/http/body.hpp"

namespace api_script::sandbox {
namespace QUENLADE_FILE_ID {

using api_core::http::headers::HeaderName;
using api_core::http::headers::HeaderValue;
using api_core::http::message::Request;
using api_core::http::message::Response;
using api_core::vars::value::Secret;
using api_core::vars::value::Text;
using context::Scope;

// Keeps every request; answers 201 with a JSON body, or fails with `failure` when it is set.
class FakeSender final : public sender::SendRequest {
 public:
  std::expected<Response, std::string> send(const Request& request) override {
    // Recorded before the failure check, so a send that fails still shows up in the list.
    sent.push_back(request);
    if (failure) return std::unexpected(*failure);
    Response r;
    r.status = 201;
    r.status_text = "Created";
    r.headers.append(HeaderName::literal("Set-Cookie"), HeaderValue::literal_bytes("a=1"));
    r.headers.append(HeaderName::literal("X-Bin"), HeaderValue::literal_bytes("a\xff"));
    r.body = api_core::http::body::Bytes{std::vector<std::uint8_t>(body.begin(), body.end())};
    // Seconds and nanoseconds: 250000000 ns is the 250 that scripts read as res.responseTime.
    r.timing.total = {0, 250000000};
    return r;
  }
  std::vector<Request> sent;
  std::optional<std::string> failure;
  std::string body = R"({"token":"t1"})";
};

// Fixture that wires a context to a fake sender and runs the script inside its constructor, so the
// outcome and the recorded requests are ready as soon as it is built.
struct Sent {
  std::shared_ptr<FakeSender> sender = std::make_shared<FakeSender>();
  context::ScriptContext context;
  Outcome out;
  explicit Sent(const char* script) {
    context.sender = sender;
    context.scopes.store_mut(Scope::environment).set("base", Text{"https://api.test"});
    // A Secret beside a Text, so a test can tell which of the two is filled in where a template
    // names it.
    context.scopes.store_mut(Scope::environment).set("key", Secret{"env/1/k"});
    out = run(script, context);
  }
  // Looks only at the first request, and at(0) throws if none was sent. Names match without regard
  // to case, but the result carries the spelling that was sent, so an expectation checks both
  // spelling and value.
  std::string header(std::string_view name) const {
    for (const auto& h : sender->sent.at(0).headers)
      if (api_core::http::headers::names_match(h.name.as_str(), name)) return std::string(h.name.as_str()) + "=" + h.value.to_text();
    return "(none)";
  }
};

TEST(SendRequest, BuildsTheRequestFromAUrlOrAnObject) {
  Sent s1("pm.sendRequest('{{base}}/a?k={{key}}')");
  ASSERT_EQ(s1.sender->sent.size(), 1u);
  // The Text variable is substituted, while the Secret's placeholder reaches the sender
  // unresolved.
  EXPECT_EQ(s1.sender->sent[0].url, "https://api.test/a?k={{key}}");
  EXPECT_EQ(s1.sender->sent[0].method.as_str(), "GET");

  // Packs several rules into one request: url wins over uri, the method keeps its lower case, and
  // a repeated header name in another case takes the place of the earlier one, so dup=1 then DUP=2
  // reads back as DUP=2.
  Sent s2("pm.sendRequest({url: '{{base}}/u', uri: 'x', method: 'post', header: [{key: 'A', value: '{{base}}'},"
          "{value: 'no key'}, {key: '   ', value: 'blank'}, {key: 'dup', value: '1'}, {key: 'DUP', value: '2'}],"
          "body: {mode: 'urlencoded', urlencoded: [{key: 'q', value: 'a b&c'}, {key: 'n'}, 'skip']}})");
  ASSERT_EQ(s2.sender->sent.size(), 1u) << s2.out.error.value_or("");
  const Request& r = s2.sender->sent[0];
  EXPECT_EQ(r.url, "https://api.test/u");
  EXPECT_EQ(r.method.as_str(), "post");
  EXPECT_EQ(s2.header("a"), "A=https://api.test");
  EXPECT_EQ(s2.header("dup"), "DUP=2");
  EXPECT_EQ(s2.header("content-type"), "content-type=application/x-www-form-urlencoded");
  // The space becomes + and the ampersand %26, a missing value leaves "n=", and the entry that is
  // a plain string adds nothing.
  EXPECT_EQ(r.body.to_text(), "q=a+b%26c&n=");

  // The second accepted shape: uri when url is absent, headers as a plain object whose number
  // becomes text, and a raw body without a mode.
  Sent s3("pm.sendRequest({uri: 'https://b/', headers: {'Content-Type': 'text/plain', n: 5}, body: {raw: 'r'}})");
  ASSERT_EQ(s3.sender->sent.size(), 1u);
  EXPECT_EQ(s3.sender->sent[0].url, "https://b/");
  EXPECT_EQ(s3.header("n"), "n=5");
  EXPECT_EQ(s3.header("content-type"), "Content-Type=text/plain");
  EXPECT_EQ(s3.sender->sent[0].body.to_text(), "r");
}

TEST(SendRequest, DeliversTheResponseAndFailuresThroughCallbackAndPromise) {
  struct Case {
    const char* script;
    std::vector<std::string> lines;
    // Null means the run must end without an error.
    const char* error = nullptr;
  };
  // A bad request reaches the callback as err. Without a callback it rejects the promise, which
  // ends the run as an error if unhandled; with one, the promise resolves to undefined. Wrong
  // argument types throw at the call itself. In the last case go(1) to go(3) send and go(4) is
  // refused, yet the separate top-level call still succeeds, because depth is counted along a
  // chain and not per script.
  const Case cases[] = {
      {"pm.sendRequest('https://a/', (err, res) => console.log(err, res.code, res.status, res.statusText,"
       "res.responseTime, res.size, res.json().token, res.headers.get('set-cookie'), res.headers.has('SET-COOKIE'),"
       "res.headers.count, res.headers.get('x-bin'), res.to.be.ok, res.to.be.success, res.to.be.error))",
       {"LOG null 201 201 Created 250 14 t1 a=1 true 2 a\ufffd true true false"}},
      {"pm.sendRequest('https://a/').then(res => console.log(res.text()))", {"LOG {\"token\":\"t1\"}"}},
      {"pm.sendRequest('https://a/', (e, res) => { try { res.to.have.status(200) } catch (x) { console.log(x.message) }"
       "res.to.have.status(201) })",
       {"LOG expected status 200 but the response was 201"}},
      {"pm.sendRequest(5, (err, res) => console.log(err.message, res))",
       {"LOG pm.sendRequest needs a url or a request object null"}},
      {"pm.sendRequest({url: 1}, (err) => console.log(err.message))", {"LOG the request has no url"}},
      {"pm.sendRequest({url: 'x', method: 'GE T'}, (err) => console.log(err.message))",
       {"LOG \"GE T\" is not a valid HTTP method"}},
      {"pm.sendRequest({url: 'x', body: {mode: 'formdata'}}, (err) => console.log(err.message))",
       {"LOG pm.sendRequest does not support a formdata body"}},
      {"pm.sendRequest({url: 'x', body: {mode: 'urlencoded', urlencoded: 'a=b'}}, (err) => console.log(err.message))",
       {"LOG Error converting from js 'string' into type 'array'"}},
      {"const p = pm.sendRequest(5, () => {}); p.then(v => console.log(v))", {"LOG undefined"}},
      {"pm.sendRequest(5)", {}, "the script left a promise rejection unhandled: Error: pm.sendRequest needs a url or a request object"},
      {"pm.sendRequest()", {}, "TypeError: Error calling function with 0 argument(s) while 1 where expected"},
      {"pm.sendRequest('x', 1)", {}, "TypeError: Error converting from js 'int' into type 'function'"},
      {"pm.sendRequest('x', () => { throw new Error('cb') })", {}, "Error: cb"},
      {"const go = (n) => pm.sendRequest('https://a/', (err) => { console.log(n, err && err.message); if (n < 4) go(n + 1) });"
       "go(1); pm.sendRequest('https://a/', (err) => console.log('again', err))",
       {"LOG 1 null", "LOG 2 null", "LOG 3 null",
        "LOG 4 pm.sendRequest is limited to 3 nested calls, and this chain has reached the limit", "LOG again null"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Sent s(c.script);
    EXPECT_EQ(s.out.lines, c.lines);
    if (c.error == nullptr) {
      // The streamed text is evaluated only when the expectation fails, which is exactly when the
      // error holds a value to dereference.
      EXPECT_FALSE(s.out.error) << *s.out.error;
    } else {
      EXPECT_EQ(s.out.error.value_or("(none)"), c.error);
    }
    // The depth must be back at zero after each run, including those where the callback throws or
    // the nesting limit refuses a call.
    EXPECT_EQ(s.context.send_depth->load(), 0u);
  }
}

TEST(SendRequest, WithoutASenderOrWithAFailingOneTheScriptHearsWhy) {
  context::ScriptContext alone;
  auto out = run("pm.sendRequest('https://a/', (err, res) => console.log(err.message, res))", alone);
  EXPECT_EQ(out.lines,
            (std::vector<std::string>{"LOG this runner has no sender, so a script cannot make its own requests null"}));
  // The constructor makes a run of its own, so the failure set afterwards applies only to the
  // second run, which reuses the same context.
  Sent failing("");
  failing.sender->failure = "the request did not finish within 1000ms";
  out = run("pm.sendRequest('https://a/').catch(e => console.log(e.message))", failing.context);
  EXPECT_EQ(out.lines, (std::vector<std::string>{"LOG the request did not finish within 1000ms"}));
}

// What a script hands to the host lives outside its engine's heap, yet it is the script's: a
// variable of any scope, test results and a request's body all count against the memory limit,
// and the run ends with the limit's text with nothing of the refused value kept. Setting the same
// name again and again only counts what it grows by.
TEST(SendRequest, ValuesHandedToTheHostCountAgainstTheMemoryLimit) {
  // 16 * 1024 * 1024 bytes. The test overrides only the time limit, so this text has to follow if
  // the default memory limit changes.
  const std::string limit = "script exceeded its 16777216 byte memory limit";
  struct Case {
    const char* script;
    bool refused;
  };
  // Each refused case passes 16 MiB in its own way: one 50 MiB value, 40 names of 1 MiB, 3000 test
  // names of over 8000 characters (about 24 MB), or a short body that expands to 20 copies of a 1
  // MiB variable. The last case writes 40 MiB in total but holds only 1 MiB at a time, so it must
  // pass.
  const Case cases[] = {
      {"pm.environment.set('big', 'x'.repeat(50 * 1024 * 1024))", true},
      {"pm.globals.set('big', 'x'.repeat(50 * 1024 * 1024))", true},
      {"pm.collectionVariables.set('big', 'x'.repeat(50 * 1024 * 1024))", true},
      {"const m = 'y'.repeat(1 << 20); for (let i = 0; i < 40; i++) pm.variables.set('k' + i, m)",
       true},
      {"const n = 't'.repeat(8000); for (let i = 0; i < 3000; i++) pm.test(n + i, () => {})", true},
      {"pm.sendRequest({url: 'https://api.test', method: 'POST', body: '{{blob}}'.repeat(20)}, "
       "() => {})",
       true},
      {"const m = 'y'.repeat(1 << 20); for (let i = 0; i < 40; i++) pm.environment.set('same', m)",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    auto sender = std::make_shared<FakeSender>();
    context::ScriptContext context;
    context.sender = sender;
    context.limits.time = std::chrono::seconds(60);  // only memory can end these
    context.scopes.store_mut(Scope::environment).set("blob", Text{std::string(1 << 20, 'b')});
    const Outcome out = run(c.script, context);
    if (!c.refused) {
      EXPECT_FALSE(out.error) << *out.error;
      continue;
    }
    EXPECT_EQ(out.error.value_or("(none)"), limit);
    // The oversized body must be refused before the request gets to the sender.
    EXPECT_TRUE(sender->sent.empty());
    for (const Scope level : context::kScopesInOrder)
      if (const auto* store = context.scopes.store(level)) {
        // The first three cases write this name, each through a different scope, so a value kept
        // in part or in the wrong store would show here.
        EXPECT_FALSE(store->contains("big"));
      }
  }
}

}  // namespace QUENLADE_FILE_ID
}  // namespace api_script::sandbox
