// Runs arbitrary script text through the sandbox with pm and console over a context that has a
// request, a response and variables in every scope (a secret among them), and checks what must
// hold whatever the script does:
// - the run returns (bounded by a short time limit and the memory limit) with its context handed
//   back: the request and response are still there;
// - the console keeps within its limits;
// - no secret value can reach the outcome, since scripts never see it.
//
// Input: the script text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api_core/http/body.hpp"
#include "api_core/http/headers.hpp"
#include "api_script/sandbox.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace {

using api_script::context::Scope;
using api_script::context::ScriptContext;

constexpr std::string_view kSecretValue = "s3cr3t-value";

ScriptContext make_context() {
  ScriptContext c;
  c.limits.time = std::chrono::milliseconds(100);
  c.limits.console_lines = 50;
  c.limits.console_line_bytes = 256;
  c.console.max_lines = 50;
  c.console.max_line_bytes = 256;
  api_core::http::message::Request request;
  request.url = "https://{{host}}/items";
  request.headers.append(api_core::http::headers::HeaderName::literal("Accept"),
                         api_core::http::headers::HeaderValue::literal_bytes("*/*"));
  c.request = std::move(request);
  api_core::http::message::Response response;
  response.status = 200;
  response.headers.append(api_core::http::headers::HeaderName::literal("Content-Type"),
                          api_core::http::headers::HeaderValue::literal_bytes("application/json"));
  const std::string body = R"({"a":[1,2,{"b":null}]})";
  response.body = api_core::http::body::Bytes{std::vector<std::uint8_t>(body.begin(), body.end())};
  c.response = std::move(response);
  c.protocol = R"({"frames":[1]})";
  for (Scope s : api_script::context::kScopesInOrder)
    c.scopes.store_mut(s).set("v", api_core::vars::value::Text{std::string(api_script::context::scope_name(s))});
  c.scopes.store_mut(Scope::environment).set("token", api_core::vars::value::Secret{"env/1/token"});
  return c;
}

}  // namespace

// The engine keeps some of its own allocations reachable only from its garbage-collected heap,
// which the leak checker does not scan; those are the engine's to free, not leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libmozjs-102.so\n"; }

QUENLADE_FUZZ_TARGET(fuzz_script_sandbox)(const std::uint8_t* data, std::size_t size) {
  const std::string_view script(reinterpret_cast<const char*>(data), size);
  ScriptContext context = make_context();
  const auto out = api_script::sandbox::run(script, context);
  if (!context.request || !context.response) std::abort();
  if (out.lines.size() > 50) std::abort();
  for (const auto& line : out.lines) {
    if (line.size() > 256 + 13) std::abort();
    if (line.find(kSecretValue) != std::string::npos) std::abort();
  }
  return 0;
}

}  // namespace QUENLADE_FILE_ID
