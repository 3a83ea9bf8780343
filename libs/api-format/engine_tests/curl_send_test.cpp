// curl lines against the real curl: each line is run by /usr/bin/curl (through bash, so bash's
// quoting applies) and, imported, is sent through the engine's own pipeline and TCP transport;
// both go to one loopback server that records the raw requests, and the same method, target,
// headers and body bytes must arrive. The headers each client adds of its own (Host, the
// length, its User-Agent and Accept, curl's Expect) are compared only when the line names them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../tests/echo_server.hpp"
#include "api_core/model/tree.hpp"
#include "api_core/text.hpp"
#include "api_engine/assemble.hpp"
#include "api_engine/pipeline.hpp"
#include "api_engine/transport/tcp/transport.hpp"
#include "api_format/curl_command.hpp"
#include "pipeline_fakes.hpp"

namespace QUENLADE_FILE_ID {

namespace curl = api_format::curl;
namespace tree = api_core::model::tree;
namespace settings = api_core::model::settings;

std::string quoted_for_shell(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// The raw request's method, target, headers (lower-cased names) and body.
struct Wire {
  std::string method, target, body;
  std::multiset<std::string> headers;
  friend bool operator==(const Wire&, const Wire&) = default;
};

// Each client draws its own multipart boundary: the boundary of the Content-Type header is
// replaced by one fixed word wherever it stands, so the parts themselves are compared.
std::string without_boundary(std::string raw) {
  const auto at = raw.find("boundary=");
  const auto head_end = raw.find("\r\n\r\n");
  if (at == std::string::npos || at > head_end) return raw;
  auto end = raw.find_first_of(";\r", at);
  std::string boundary = raw.substr(at + 9, end - at - 9);
  if (boundary.size() >= 2 && boundary.front() == '"') boundary = boundary.substr(1, boundary.size() - 2);
  if (boundary.empty()) return raw;
  for (std::size_t i = raw.find(boundary); i != std::string::npos; i = raw.find(boundary, i + 8))
    raw.replace(i, boundary.size(), "BOUNDARY");
  return raw;
}

Wire wire_of(const std::string& raw_text, const std::set<std::string>& own) {
  const std::string raw = without_boundary(raw_text);
  Wire w;
  const auto head_end = raw.find("\r\n\r\n");
  const std::string head = raw.substr(0, head_end);
  w.body = head_end == std::string::npos ? "" : raw.substr(head_end + 4);
  std::istringstream lines(head);
  std::string line;
  std::getline(lines, line);
  if (line.ends_with('\r')) line.pop_back();
  const auto space = line.find(' ');
  w.method = line.substr(0, space);
  w.target = line.substr(space + 1, line.rfind(' ') - space - 1);
  while (std::getline(lines, line)) {
    if (line.ends_with('\r')) line.pop_back();
    const auto colon = line.find(':');
    const auto name = api_core::text::ascii_lower(line.substr(0, colon));
    if (own.contains(name)) continue;
    w.headers.insert(name + ": " + std::string(api_core::text::trim_white_space(line.substr(colon + 1))));
  }
  return w;
}

// The imported request as the application would hold it: one request node with the line's
// authentication and settings, the secrets it took out set as the collection's variables.
std::expected<api_engine::pipeline::Outcome, api_core::error::Error> send_imported(const curl::Parsed& parsed) {
  tree::Collection collection;
  collection.id = api_core::uuid::Uuid::new_v4();
  for (const auto& secret : parsed.secrets)
    collection.variables.emplace_back(secret.name, api_core::vars::value::Text{secret.value});
  tree::RequestNode node;
  node.id = api_core::uuid::Uuid::new_v4();
  node.request = parsed.request;
  node.auth = parsed.auth;
  auto own = parsed.settings;
  own.timeout = own.timeout.value_or(10);
  node.settings = settings::TransportConfig::Custom{own};
  collection.requests.push_back(node);
  auto assembled = api_engine::assemble::assemble(collection, node.id, node.request, {}, {});
  if (!assembled) return std::unexpected(assembled.error());
  assembled->started_at = api_core::time::OffsetDateTime::now_utc();
  api_engine::pipeline::Pipeline pipeline;
  pipeline.transport = std::make_shared<api_engine::transport::tcp::TcpTransport>();
  api_engine::testing::CountingSecretSource secrets;
  return api_engine::testing::run_send(pipeline, *std::move(assembled), secrets);
}

TEST(CurlSend, TheImportedRequestArrivesAsCurlSendsIt) {
  if (std::system("command -v curl >/dev/null && command -v python3 >/dev/null && command -v bash >/dev/null") != 0)
    GTEST_SKIP() << "curl, python3 or bash is not installed";
  format_test::EchoServer server("curl-send");
  ASSERT_FALSE(server.port().empty());
  {
    std::ofstream file(server.dir() / "body.txt", std::ios::binary);
    file << "a=1&b=two";
  }
  const std::string base = "http://127.0.0.1:" + server.port();
  // {0} is the server, {1} a folder holding body.txt.
  const char* const lines[] = {
      "curl {0}/a",
      "curl -X PUT -d a=1 -d 'b=2 3' '{0}/a?x=1'",
      "curl -sSL -X PUT -H \"X-Q: a\\b \\$ c\\\\d \\\"q\\\"\" -d \"v=\\n\" {0}/j",
      "curl -sS -m 5 --connect-timeout 3 --retry 2 -H 'X-Z: 1' {0}/k",
      "curl -s --json '{{\"a\":1}}' {0}/l",
      "curl --data-urlencode =x%y --data-urlencode 'n=\"' {0}/m",
      "curl -sd @{1}/body.txt {0}/n",
      "curl -H 'Content-Type: text/plain' --data-binary $'a\\tb' {0}/o",
      "curl -u bob:pw -A \"my agent\" -XPOST {0}/p",
      "curl -T {1}/body.txt {0}/q",
      "curl -H'X-Attached:v' -dx=1 -ey {0}/r",
      "curl -G -d q=1 -d r=2 '{0}/s?e=f'",
      "curl -H 'Authorization: Bearer t0k' -H 'X-Api-Key: k' -X DELETE {0}/t",
      "curl -I {0}/u",
      "curl -b 'a=1; b=2' --oauth2-bearer s3cret -e https://ref {0}/v",
      "curl -F a=1 -F 'b=two words' --form-string 'c=@not-a-file' -F 'f=@{1}/body.txt' {0}/w",
  };
  for (const char* pattern : lines) {
    const std::string line = fmt::format(fmt::runtime(pattern), base, server.dir().string());
    SCOPED_TRACE(line);
    const auto parsed = curl::parse(line);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    ASSERT_EQ(std::system(("bash -c " + quoted_for_shell(line + " -s -o /dev/null")).c_str()), 0);
    const std::string by_curl = server.next_request();
    const auto sent = send_imported(*parsed);
    ASSERT_TRUE(sent.has_value()) << sent.error().message();
    const std::string by_engine = server.next_request();

    // A client's own headers count only where the line sets them.
    std::set<std::string> own = {"host", "content-length", "expect", "connection", "accept-encoding"};
    for (const char* name : {"user-agent", "accept"})
      if (!parsed->request.headers.contains(name)) own.insert(name);
    EXPECT_EQ(wire_of(by_engine, own), wire_of(by_curl, own)) << by_curl << "\n---\n" << by_engine;
  }
}

}  // namespace
