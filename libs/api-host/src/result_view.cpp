// The run result view writer of the event bridge. The nested views (request, response with its
// body, timing, hops, TLS facts and wire texts, tests) have one JSON form shared with the send
// result; what is fixed here is the order of the result's own members and that absent ones are
// written as null, "protocol" being the one left out.

#include "api_host/result_view.hpp"

#include <nlohmann/json.hpp>

#include "api_app/commands/runs.hpp"
#include "api_core/json/forms.hpp"
#include "api_core/json/writer.hpp"

namespace api_host::result_view {

namespace {

void write_object(api_core::json::Writer& w, const api_app::commands::runs::RunResult& r) {
  namespace send = api_app::commands::send;
  w.begin_object();
  w.key("iteration");
  w.u64(r.iteration);
  w.key("request_id");
  w.string(r.request_id.to_string());
  w.key("name");
  w.string(r.name);
  w.key("status");
  api_core::run::write_form(w, r.status);
  w.key("request");
  if (r.request) {
    send::write_form(w, *r.request);
  } else {
    w.null();
  }
  w.key("response");
  if (r.response) {
    send::write_form(w, *r.response);
  } else {
    w.null();
  }
  w.key("tests");
  w.begin_array();
  for (const send::TestView& t : r.tests) send::write_form(w, t);
  w.end_array();
  w.key("console");
  w.begin_array();
  for (const std::string& line : r.console) w.string(line);
  w.end_array();
  w.key("error");
  if (r.error) {
    w.string(*r.error);
  } else {
    w.null();
  }
  if (r.protocol) {
    w.key("protocol");
    // A free value: its objects' members come out in name order.
    w.value(*r.protocol);
  }
  w.end_object();
}

}  // namespace

void write_result(api_core::json::Writer& w, std::string_view name,
                  const api_app::commands::runs::RunResult& result) {
  w.key(name);
  write_object(w, result);
}

std::string written(const api_app::commands::runs::RunResult& result) {
  std::string out;
  api_core::json::TextWriter w(out, false);
  write_object(w, result);
  return out;
}

}  // namespace api_host::result_view
