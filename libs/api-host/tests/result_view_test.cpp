// The run result view as run and flow events carry it: golden texts for the whole record, its
// nested views and the timing and timeline forms inside them.

#include "api_host/result_view.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_app/commands/flows.hpp"
#include "api_app/commands/runs.hpp"
#include "api_core/json/writer.hpp"
#include "api_host/events.hpp"

namespace api_host::result_view {
namespace QUENLADE_FILE_ID {

namespace runs = api_app::commands::runs;
namespace send = api_app::commands::send;
namespace http = api_core::http;
namespace tl = api_core::http::timeline;
using api_core::time::Duration;
using api_core::time::OffsetDateTime;
using api_core::uuid::Uuid;

Uuid request_id() { return *Uuid::parse("0f0e0d0c-0b0a-4908-8706-050403020100"); }

runs::RunResult bare() {
  runs::RunResult r;
  r.iteration = 2;
  r.request_id = request_id();
  r.name = "Get \"one\"";
  r.status = api_core::run::RunStatus::errored;
  return r;
}

const std::string kBareHead =
    R"({"iteration":2,"request_id":"0f0e0d0c-0b0a-4908-8706-050403020100","name":"Get \"one\"","status":"errored",)";

Duration ms(double v) { return Duration::from_millis_f64(v); }

OffsetDateTime utc(std::int32_t year, std::uint16_t day) {
  return *OffsetDateTime::from_parts(year, day, 0, 0, 0, 0, 0, 0, 0);
}

tl::TimelinePhase phase(tl::PhaseKind kind, double start, double length) {
  return tl::TimelinePhase::timed(kind, tl::Millis(start), tl::Millis(length));
}

TEST(RunResultView, AResultWithoutViewsWritesNullsAndEmptyListsAndNoProtocol) {
  EXPECT_EQ(written(bare()),
            kBareHead + R"("request":null,"response":null,"tests":[],"console":[],"error":null})");
}

TEST(RunResultView, TheProtocolValueKeepsItsShapeWithObjectMembersInNameOrder) {
  runs::RunResult r = bare();
  r.error = "A script failed: boom.";
  r.console = {"first", "second"};
  r.tests = {send::TestView{"ok", true, std::nullopt}, send::TestView{"code", false, "expected 200, got 404"}};
  r.protocol = std::make_shared<const nlohmann::json>(nlohmann::json::parse(
      R"({"zeta":[{"b":1,"a":null}],"Alpha":"x","alpha":true,"\u00e9":2.5})"));
  EXPECT_EQ(written(r),
            kBareHead +
                R"("request":null,"response":null,"tests":[{"name":"ok","passed":true,"message":null},{"name":"code","passed":false,"message":"expected 200, got 404"}],"console":["first","second"],"error":"A script failed: boom.","protocol":{"Alpha":"x","alpha":true,"zeta":[{"a":null,"b":1}],"é":2.5}})");

  r.protocol = std::make_shared<const nlohmann::json>(nlohmann::json(nullptr));
  EXPECT_NE(written(r).find(R"("protocol":null})"), std::string::npos);
}

TEST(RunResultView, AFullResponseWritesEveryViewInItsOrder) {
  runs::RunResult r = bare();
  r.status = api_core::run::RunStatus::passed;
  r.request = send::RequestView{"POST", "https://x.test/a?k=[secret]",
                                {{"Accept", "*/*"}, {"X-Key", "[secret]"}}, "{\"a\":1}"};
  send::ResponseView v;
  v.status = 201;
  v.status_text = "Created";
  v.http_version = "HTTP/1.1";
  v.headers = {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}};
  v.body = send::BodyView{"ok\xEF\xBF\xBD", 3, false, false, "b2v/"};
  v.duration_ms = 12;
  // No DNS or connect duration; marks in recorded order, not sorted by their start.
  v.timing.tls = ms(1.5);
  v.timing.request_sent = ms(0.25);
  v.timing.first_byte = ms(4);
  v.timing.transfer = ms(0.5);
  v.timing.total = ms(12);
  v.timing.marks = {http::message::TimingMark{"transfer", tl::Millis(6.0), tl::Millis(0.5)},
                    http::message::TimingMark{"tls", tl::Millis(0.0), tl::Millis(1.5)}};
  tl::Timeline timeline;
  timeline.total_ms = tl::Millis(12.0);
  tl::TimelinePhase hop = phase(tl::PhaseKind::hop, 1, 10);
  tl::TimelinePhase attempt = phase(tl::PhaseKind::attempt, 1, 9);
  tl::TimelinePhase download = phase(tl::PhaseKind::download, 6, 0.5);
  download.fact(tl::FactKey::body_bytes, tl::FactValue::bytes(1234));
  attempt.children.push_back(std::move(download));
  hop.children.push_back(std::move(attempt));
  tl::TimelinePhase script = phase(tl::PhaseKind::pre_request_script, 0, 1);
  script.failed = true;
  script.fact(tl::FactKey::level, tl::FactValue::level(tl::ScriptLevel::folder));
  tl::TimelinePhase reused = phase(tl::PhaseKind::connect, 1, 0);
  reused.reused = true;
  reused.fact(tl::FactKey::requests_served, tl::FactValue::count(1))
      .fact(tl::FactKey::multiplexed, tl::FactValue::flag(false))
      .fact(tl::FactKey::connection_age, tl::FactValue::ms(2.5))
      .fact(tl::FactKey::host, tl::FactValue::text("x.test"));
  timeline.phases = {std::move(script), std::move(reused), std::move(hop)};
  v.timing.timeline = std::move(timeline);
  http::message::RedirectHop redirect;
  redirect.status = 302;
  redirect.location = "/a";
  redirect.url = "https://x.test/";
  redirect.method = "POST";
  redirect.timing.total = ms(2);
  v.hops = {redirect};
  http::message::TlsInfo tls;
  tls.protocol = "TLSv1.3";
  tls.cipher_suite = "TLS_AES_128_GCM_SHA256";
  tls.server_name = "x.test";
  tls.verified = true;
  tls.chain = {http::message::CertificateInfo{"CN=x.test", "CN=Test CA", "01", utc(2024, 1),
                                              utc(2024, 366), "ab:cd"}};
  v.tls = tls;
  v.attempts = 2;
  v.wire = http::message::WireCapture{"POST /a HTTP/1.1\\r\\n", std::nullopt};
  r.response = std::move(v);

  const std::string timing_tail =
      R"("marks":[{"name":"transfer","at_ms":6.0,"ms":0.5},{"name":"tls","at_ms":0.0,"ms":1.5}],)"
      R"("timeline":{"total_ms":12.0,"phases":[)"
      R"({"kind":"pre_request_script","start_ms":0.0,"duration_ms":1.0,"failed":true,"reused":false,"facts":[{"key":"level","value":{"type":"level","value":"folder"}}],"children":[]},)"
      R"({"kind":"connect","start_ms":1.0,"duration_ms":0.0,"failed":false,"reused":true,"facts":[{"key":"requests_served","value":{"type":"count","value":1}},{"key":"multiplexed","value":{"type":"flag","value":false}},{"key":"connection_age","value":{"type":"ms","value":2.5}},{"key":"host","value":{"type":"text","value":"x.test"}}],"children":[]},)"
      R"({"kind":"hop","start_ms":1.0,"duration_ms":10.0,"failed":false,"reused":false,"facts":[],"children":[)"
      R"({"kind":"attempt","start_ms":1.0,"duration_ms":9.0,"failed":false,"reused":false,"facts":[],"children":[)"
      R"({"kind":"download","start_ms":6.0,"duration_ms":0.5,"failed":false,"reused":false,"facts":[{"key":"body_bytes","value":{"type":"bytes","value":1234}}],"children":[]}]}]}]}})";
  EXPECT_EQ(
      written(r),
      R"({"iteration":2,"request_id":"0f0e0d0c-0b0a-4908-8706-050403020100","name":"Get \"one\"","status":"passed",)"
      R"("request":{"method":"POST","url":"https://x.test/a?k=[secret]","headers":[{"name":"Accept","value":"*/*"},{"name":"X-Key","value":"[secret]"}],"body":"{\"a\":1}"},)"
      R"("response":{"status":201,"status_text":"Created","http_version":"HTTP/1.1",)"
      R"("headers":[{"name":"Set-Cookie","value":"a=1"},{"name":"Set-Cookie","value":"b=2"}],)"
      R"("body":{"text":"ok�","size":3,"truncated":false,"stored":false,"base64":"b2v/"},"duration_ms":12,)"
      R"("timing":{"dns_ms":null,"connect_ms":null,"tls_ms":1.5,"request_sent_ms":0.25,"first_byte_ms":4.0,"transfer_ms":0.5,"total_ms":12.0,)" +
          timing_tail +
          R"(,"hops":[{"status":302,"url":"https://x.test/","method":"POST","duration_ms":null,"timing":{"dns_ms":null,"connect_ms":null,"tls_ms":null,"request_sent_ms":null,"first_byte_ms":null,"transfer_ms":null,"total_ms":2.0,"marks":[],"timeline":null}}],)"
          R"("tls":{"protocol":"TLSv1.3","cipher_suite":"TLS_AES_128_GCM_SHA256","alpn":null,"server_name":"x.test","verified":true,"client_certificate_sent":false,"chain":[{"subject":"CN=x.test","issuer":"CN=Test CA","serial":"01","not_before":[2024,1,0,0,0,0,0,0,0],"not_after":[2024,366,0,0,0,0,0,0,0],"fingerprint_sha256":"ab:cd"}]},)"
          R"("attempts":2,"wire":{"request":"POST /a HTTP/1.1\\r\\n","response":null}},)"
          R"("tests":[],"console":[],"error":null})");
}

TEST(RunResultView, ABodyWithoutBase64AndAResponseWithoutTlsOrWireOrTimeline) {
  runs::RunResult r = bare();
  send::ResponseView v;
  v.status = 204;
  v.http_version = "HTTP/2";
  v.body = send::BodyView{"", 300000, true, true, std::nullopt};
  v.timing.timeline = tl::Timeline{tl::Millis(0.5), {}};
  r.response = std::move(v);
  EXPECT_EQ(
      written(r),
      kBareHead +
          R"("request":null,"response":{"status":204,"status_text":"","http_version":"HTTP/2","headers":[],)"
          R"("body":{"text":"","size":300000,"truncated":true,"stored":true},"duration_ms":0,)"
          R"("timing":{"dns_ms":null,"connect_ms":null,"tls_ms":null,"request_sent_ms":null,"first_byte_ms":null,"transfer_ms":null,"total_ms":0.0,"marks":[],"timeline":{"total_ms":0.5,"phases":[]}},)"
          R"("hops":[],"tls":null,"attempts":0,"wire":null},"tests":[],"console":[],"error":null})");
}

// The member goes into an object the caller holds open, after what it already wrote.
TEST(RunResultView, TheMemberIsAppendedToAnOpenObject) {
  std::string out;
  api_core::json::TextWriter w(out, false);
  w.begin_object();
  w.key("type");
  w.string("result");
  write_result(w, "result", bare());
  w.end_object();
  EXPECT_EQ(out, R"({"type":"result","result":)" + written(bare()) + "}");
}

// Run and flow events carrying the record write it with this writer; text already written
// still passes unchanged.
TEST(RunResultView, RunAndFlowEventsWriteTheRecordTheyCarry) {
  const auto record = std::make_shared<const runs::RunResult>(bare());
  const Uuid run = request_id();
  const std::string prefix = R"({"run_id":"0f0e0d0c-0b0a-4908-8706-050403020100",)";
  EXPECT_EQ(api_host::events::write_run_event(runs::RunEvent{run, runs::ResultReady{record}, 3}),
            prefix + R"("type":"result","result":)" + written(bare()) + R"(,"seq":3})");
  namespace flows = api_app::commands::flows;
  const flows::FlowEvent step{
      run, flows::StepFinished{{1, std::nullopt, 0, flows::TracedRequest{record, {}, 5}}}};
  EXPECT_EQ(api_host::events::write_flow_event(step),
            prefix + R"("type":"step","step":{"position":1,"step_id":null,"depth":0,"kind":"request","result":)" +
                written(bare()) + R"(,"set":[],"duration_ms":5}})");
}

}  // namespace QUENLADE_FILE_ID
}  // namespace api_host::result_view
