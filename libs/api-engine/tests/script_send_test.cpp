// The script-send worker against real loopback servers: its texts, serial order, the jar on both
// sides of a script's request, and the hung server that must not hold up the requests behind it.

#include "api_engine/script_send.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api_core/time.hpp"
#include "api_core/url.hpp"
#include "api_engine/pipeline/script.hpp"
#include "api_engine/transport/tcp/transport.hpp"
#include "loopback_servers.hpp"
#include "pipeline_fakes.hpp"
#include "scripted_server.hpp"

namespace api_engine::script_send {
namespace QUENLADE_FILE_ID {

using api_core::http::message::Request;
using loopback::Peer;
using loopback::ScriptedServer;

Request get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

pipeline::ScriptLimits limits_ms(int ms) {
  pipeline::ScriptLimits limits;
  limits.time_limit = api_core::time::Duration::from_nanos(static_cast<std::uint64_t>(ms) * 1000000);
  return limits;
}

constexpr std::string_view kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nSet-Cookie: s=1\r\n\r\nok";

std::shared_ptr<const transport::Transport> tcp(pipeline::SharedCookieJar jar) {
  return std::make_shared<const transport::tcp::TcpTransport>(std::move(jar));
}

std::optional<std::string> jar_cookie(const pipeline::SharedCookieJar& jar, const std::string& url) {
  std::lock_guard lock(jar->mutex);
  return jar->jar.header_for(*api_core::url::Url::parse(url), api_core::time::OffsetDateTime::now_utc());
}

TEST(ScriptSender, SendsThroughTheTransportWithTheJarOnBothSides) {
  auto jar = std::make_shared<pipeline::GuardedCookieJar>();
  ScriptedServer server{[&](Peer& peer, int) {
    while (auto request = peer.read_request()) {
      server.record(*request);
      peer.send(kOk);
    }
  }};
  auto sender = ScriptSender::spawn(tcp(jar), jar, limits_ms(2000));
  Request first = get(server.url("/a"));
  first.headers.append(api_core::http::headers::HeaderName::literal("Cookie"),
                       api_core::http::headers::HeaderValue::literal_bytes("own=1"));
  auto answer = sender->send(first);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(jar_cookie(jar, server.url("/")), "s=1");
  ASSERT_TRUE(sender->send(first));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].find("own=1"), std::string::npos);  // no jar cookie yet: the script's own
  EXPECT_EQ(requests[1].find("own=1"), std::string::npos);  // the jar's replaces it
  EXPECT_NE(requests[1].find("s=1"), std::string::npos);

  auto bad = sender->send(get("not a url"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("not a url is not a url: ")) << bad.error();
}

TEST(ScriptSender, SendsOneAtATimeInArrivalOrder) {
  std::atomic<int> active = 0;
  std::atomic<int> most = 0;
  ScriptedServer server{[&](Peer& peer, int) {
    while (auto request = peer.read_request()) {
      const int now = ++active;
      most = std::max(most.load(), now);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));  // widens any overlap
      --active;
      peer.send(kOk);
    }
  }};
  auto sender = ScriptSender::spawn(tcp(nullptr), nullptr, limits_ms(3000));
  std::vector<std::future<bool>> calls;
  for (int i = 0; i < 3; ++i)
    calls.push_back(std::async(std::launch::async, [&] { return sender->send(get(server.url())).has_value(); }));
  for (auto& c : calls) EXPECT_TRUE(c.get());
  EXPECT_EQ(most.load(), 1);
}

TEST(ScriptSender, ALateAnswerStillReachesTheJarAndAHungServerHoldsNobodyUpForLong) {
  auto jar = std::make_shared<pipeline::GuardedCookieJar>();
  std::promise<void> release;
  auto released = release.get_future().share();
  ScriptedServer slow{[&](Peer& peer, int) {
    if (!peer.read_request()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));  // past the limit, within the cut-off
    peer.send(kOk);
    peer.wait_eof();
  }};
  ScriptedServer hung{[&](Peer& peer, int) {
    if (!peer.read_request()) return;
    released.wait_for(std::chrono::seconds(10));
  }};
  ScriptedServer good{[&](Peer& peer, int) {
    while (auto request = peer.read_request()) {
      good.record(*request);
      peer.send(kOk);
    }
  }};
  auto sender = ScriptSender::spawn(tcp(jar), jar, limits_ms(200));

  auto late = sender->send(get(slow.url()));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "the request did not finish within 200ms");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!jar_cookie(jar, slow.url()) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(jar_cookie(jar, slow.url()), "s=1");

  // The hung request takes the worker; the one queued behind it runs out of time while waiting
  // and is dropped unsent; a request after the cut-off goes through.
  auto behind = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return sender->send(get(good.url("/behind")));
  });
  EXPECT_EQ(sender->send(get(hung.url())).error(), "the request did not finish within 200ms");
  EXPECT_EQ(behind.get().error(), "the request did not finish within 200ms");
  // The hung job holds the worker for at most one more limit past its caller's deadline; a
  // request sent before that cut-off could itself run out of time in the queue.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto after = sender->send(get(good.url("/after")));
  EXPECT_TRUE(after) << after.error();
  const auto requests = good.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("GET /after "));
  release.set_value();
}

TEST(ScriptSender, APreRequestScriptFetchesATokenThroughTheWorker) {
  ScriptedServer server{[&](Peer& peer, int) {
    while (auto request = peer.read_request()) {
      peer.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\n\r\n{\"token\":\"t-7\"}");
    }
  }};
  auto transport = std::make_shared<api_engine::testing::FakeTransport>();
  pipeline::Pipeline p;
  p.transport = transport;
  p.sender = ScriptSender::spawn(tcp(nullptr), nullptr, p.script_limits);
  api_engine::testing::CountingSecretSource secrets;
  assemble::Assembled send = api_engine::testing::get("https://api.test/");
  send.scopes.store_mut(api_script::context::Scope::environment).set("auth", api_core::vars::value::Text{server.url("/token")});
  send.pre_request_scripts = {{"pm.sendRequest(pm.environment.get('auth'), (err, res) => {"
                               "  pm.request.headers.upsert({key: 'Authorization', value: 'Bearer ' + res.json().token}) })"},
                              {}};
  auto outcome = api_engine::testing::run_send(p, std::move(send), secrets);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_FALSE(outcome->script_error) << *outcome->script_error;
  bool bearer = false;
  const auto sent = transport->sent();
  ASSERT_EQ(sent.size(), 1u);
  for (const auto& [name, value] : sent[0].headers) bearer |= value == "Bearer t-7";
  EXPECT_TRUE(bearer);
}

bool has_header(const Request& request, std::string_view name, std::string_view value) {
  for (const auto& header : request.headers)
    if (header.name.as_str() == name && header.value.as_byte_str() == value) return true;
  return false;
}

// Scripts of real sends through the pipeline, the transport and the worker: against nginx, and
// against a server that never answers in time.
TEST(ScriptSender, ScriptsOfASendAgainstNginxAndASlowServer) {
  loopback::TempDir dir;
  loopback::Nginx nginx(dir);
  ASSERT_TRUE(nginx.running());
  std::promise<void> release;
  auto released = release.get_future().share();
  ScriptedServer slow{[&](Peer& peer, int) {
    if (!peer.read_request()) return;
    released.wait_for(std::chrono::seconds(10));
  }};
  auto jar = std::make_shared<pipeline::GuardedCookieJar>();
  pipeline::Pipeline p;
  p.transport = tcp(jar);
  p.cookie_jar = jar;
  p.sender = ScriptSender::spawn(p.transport, jar, p.script_limits);
  api_engine::testing::CountingSecretSource secrets;

  // The collection's script fetches a value the request's script puts into a header; the chain
  // of nested script requests stops at the nesting limit; the post-response test sees nginx.
  assemble::Assembled send = api_engine::testing::get(nginx.url("/hello"));
  send.scopes.store_mut(api_script::context::Scope::environment)
      .set("hello", api_core::vars::value::Text{nginx.url("/hello")});
  send.pre_request_scripts = {
      {"pm.sendRequest(pm.environment.get('hello'), (err, res) => pm.environment.set('greeting', res.text()))",
       "pm.request.headers.upsert({key: 'X-Greeting', value: pm.environment.get('greeting')});"
       "const go = (n) => pm.sendRequest(pm.environment.get('hello'), (err) => err ? console.log(n, err.message) : go(n + 1));"
       "go(1)"},
      {}};
  send.post_response_scripts = {{"pm.test('nginx said hello', () => pm.expect(pm.response.text()).to.equal('hello'))"}, {}};
  auto outcome = api_engine::testing::run_send(p, std::move(send), secrets);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_FALSE(outcome->script_error) << *outcome->script_error;
  EXPECT_TRUE(has_header(outcome->request, "X-Greeting", "hello"));
  EXPECT_EQ(outcome->console, (std::vector<std::string>{
                                  "LOG 4 pm.sendRequest is limited to 3 nested calls, and this chain has reached the limit"}));
  ASSERT_EQ(outcome->results.size(), 1u);
  EXPECT_TRUE(outcome->results[0].passed) << outcome->results[0].message.value_or("");
  EXPECT_EQ(outcome->environment_changes.size(), 1u);  // "greeting"

  // A script request that outlasts the limit: the wait counts against the script's own second.
  // The worker's text reaches the callback just after the script's deadline, so the deadline
  // ends the script at its next check, which may come before or after the callback has logged.
  assemble::Assembled slow_send = api_engine::testing::get(nginx.url("/hello"));
  slow_send.pre_request_scripts = {{"pm.sendRequest('" + slow.url() + "', (err) => console.log(err.message))"}, {}};
  outcome = api_engine::testing::run_send(p, std::move(slow_send), secrets);
  ASSERT_TRUE(outcome) << outcome.error().message();
  const std::vector<std::string> heard{"LOG the request did not finish within 1000ms"};
  EXPECT_TRUE(outcome->console.empty() || outcome->console == heard);
  if (outcome->script_error)
    EXPECT_EQ(*outcome->script_error, "script exceeded its 1000ms time limit");
  else
    EXPECT_EQ(outcome->console, heard);
  EXPECT_EQ(outcome->response->status, 200);  // the send itself went on
  release.set_value();
}

}  // namespace QUENLADE_FILE_ID
}  // namespace api_engine::script_send
