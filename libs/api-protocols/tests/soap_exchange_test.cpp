// The SOAP exchange against a stand-in on Python's http.server: hand-written WSDL documents with
// imports, SOAP 1.1 and 1.2 answers and faults, an HTML error page, a 404, a DOCTYPE and an
// oversized document. The server records the last POST it took.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "api_core/base64.hpp"
#include "api_core/text.hpp"
#include "api_engine/transport/tcp/transport.hpp"
#include "api_protocols/dispatch.hpp"
#include "api_protocols/soap/exchange.hpp"
#include "api_runtime/runtime.hpp"
#include "loopback_servers.hpp"

namespace QUENLADE_FILE_ID {

namespace loopback = api_engine::loopback;
using api_core::protocol::ProtocolRequest;

// Started with the port as its argument, which it also writes into the WSDL in place of ADDRESS. A
// POST replaces `last`, while a GET leaves it alone, so reading /last does not disturb the record.
// HTTP/1.1 keeps connections open, so the server takes a thread for each one, and send() has to
// give the length. /chainN/i.xsd includes the next number until N documents are reached:
// /chain64/0.xsd leads to 63.xsd, which includes nothing. /big.wsdl is 16 MiB of spaces plus its
// tags, just over the limit.
constexpr std::string_view server_script = R"PY(
import http.server, json, sys
port = int(sys.argv[1])
last = {}
WSDL = """<definitions xmlns="http://schemas.xmlsoap.org/wsdl/"
  xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/" xmlns:soap12="http://schemas.xmlsoap.org/wsdl/soap12/"
  xmlns:tns="urn:calc" xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace="urn:calc">
  <import location="more.wsdl"/>
  <types><xs:schema targetNamespace="urn:calc"><xs:import schemaLocation="types.xsd"/></xs:schema></types>
  <message name="AddIn"><part name="body" element="tns:Add"/></message>
  <portType name="Calc"><operation name="Add"><documentation>Adds two numbers</documentation>
    <input message="tns:AddIn"/></operation></portType>
  <binding name="Calc11" type="tns:Calc"><soap:binding style="document"/>
    <operation name="Add"><soap:operation soapAction="urn:calc#Add"/></operation></binding>
  <binding name="Calc12" type="tns:Calc"><soap12:binding/>
    <operation name="Add"><soap12:operation soapAction="urn:calc#Add12"/></operation></binding>
  <service name="CalcService">
    <port name="P11" binding="tns:Calc11"><soap:address location="ADDRESS"/></port>
    <port name="P12" binding="tns:Calc12"><soap12:address location="ADDRESS"/></port>
  </service>
</definitions>"""
TYPES = """<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace="urn:calc"
  elementFormDefault="qualified"><xs:include schemaLocation="shared/numbers.xsd"/></xs:schema>"""
NUMBERS = """<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"><xs:element name="Add"><xs:complexType>
  <xs:sequence><xs:element name="a" type="Num"/><xs:element name="b" type="Num"/></xs:sequence>
  </xs:complexType></xs:element><xs:simpleType name="Num"><xs:restriction base="xs:int"/></xs:simpleType></xs:schema>"""
MORE = """<definitions xmlns="http://schemas.xmlsoap.org/wsdl/" targetNamespace="urn:more"/>"""
ENV11 = '<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>%s</s:Body></s:Envelope>'
ENV12 = '<e:Envelope xmlns:e="http://www.w3.org/2003/05/soap-envelope"><e:Body>%s</e:Body></e:Envelope>'
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def send(self, status, body, kind="text/xml"):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def do_GET(self):
        here = "http://127.0.0.1:%d" % port
        p = self.path
        if p == "/last": return self.send(200, json.dumps(last), "application/json")
        if p == "/calc.wsdl": return self.send(200, WSDL.replace("ADDRESS", here + "/soap"))
        if p == "/foreign.wsdl": return self.send(200, WSDL.replace("ADDRESS", "http://localhost:%d/soap" % port))
        if p == "/more.wsdl": return self.send(200, MORE)
        if p == "/types.xsd": return self.send(200, TYPES)
        if p == "/shared/numbers.xsd": return self.send(200, NUMBERS)
        if p == "/doctype.wsdl": return self.send(200, "<!DOCTYPE x><x/>")
        if p.startswith("/chain"):
            total, n = [int(x) for x in p[len("/chain"):].removesuffix(".xsd").split("/")]
            inc = '<xs:include schemaLocation="%d.xsd"/>' % (n + 1) if n + 1 < total else ""
            return self.send(200, '<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">%s</xs:schema>' % inc)
        if p == "/big.wsdl": return self.send(200, b"<x>" + b" " * (16 * 1024 * 1024) + b"</x>")
        self.send(404, "no")
    def do_POST(self):
        n = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(n).decode()
        last.clear()
        last.update({"path": self.path, "body": body, "headers": [[k, v] for k, v in self.headers.items()]})
        p = self.path
        if p == "/soap": return self.send(200, ENV11 % '<AddResponse xmlns="urn:calc"><r>3</r></AddResponse>')
        if p == "/fault11": return self.send(500, ENV11 % '<s:Fault><faultcode>s:Client</faultcode><faultstring>bad</faultstring></s:Fault>')
        if p == "/fault12": return self.send(500, ENV12 % ('<e:Fault><e:Code><e:Value>e:Sender</e:Value><e:Subcode><e:Value>m:BadValue</e:Value>'
            '</e:Subcode></e:Code><e:Reason><e:Text>Bad value</e:Text></e:Reason><e:Detail><m:why xmlns:m="urn:m">b &amp; c</m:why></e:Detail></e:Fault>'),
            "application/soap+xml")
        if p == "/html": return self.send(500, "<html><body>down</body></html>", "text/html")
        self.send(404, "no")
http.server.ThreadingHTTPServer(("127.0.0.1", port), H).serve_forever()
)PY";

// Runs one Python server for the whole suite, as starting it for each test would be slow. The
// tests share its record of the last POST, so each reads last() right after the send it wants to
// check.
class SoapExchange : public ::testing::Test {
 protected:
  // A missing python3 is not reported here. It leaves server_ null, and SetUp then skips each
  // test.
  static void SetUpTestSuite() {
    if (!std::filesystem::exists("/usr/bin/python3")) return;
    dir_ = new loopback::TempDir();
    loopback::write_file(*dir_ / "soap.py", server_script);
    // free_port() only finds a port, and another process can take it before Python binds it. A
    // child that does not come to listen is deleted and another port is tried, three times at
    // most.
    for (int attempt = 0; attempt < 3 && !server_; ++attempt) {
      port_ = loopback::free_port();
      auto child = new loopback::Child(
          {"/usr/bin/python3", (*dir_ / "soap.py").string(), std::to_string(port_)},
          *dir_ / "soap.log");
      if (loopback::wait_until_listening(*child, port_))
        server_ = child;
      else
        delete child;
    }
  }
  // The server goes before the directory, because its script and log file are in there. Both
  // pointers may be null when the server was not started, and delete accepts that.
  static void TearDownTestSuite() {
    // Reset too: a repeated run sets the suite up again and starts its server only when none is.
    delete server_;
    server_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  // The check for python3 has to come first: without it server_ is null as well, and the assertion
  // would turn a skip into a failure.
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
    ASSERT_NE(server_, nullptr);
  }

  // Uses the numeric address on purpose of the origin test, where the same server under the name
  // localhost has to count as another host.
  static std::string url(std::string_view path) {
    return fmt::format("http://127.0.0.1:{}{}", port_, path);
  }

  // Sends one SOAP request through the same dispatch layer that handles the other protocols, and
  // waits for the result. A blank `request_url` leaves the choice of address to the WSDL.
  std::expected<api_engine::pipeline::ProtocolReply, api_core::error::Error> send(
      std::string request_url, ProtocolRequest::Soap soap,
      std::vector<std::pair<std::string, std::string>> headers = {}) {
    api_protocols::dispatch::Protocols protocols;
    protocols.transport = std::make_shared<api_engine::transport::tcp::TcpTransport>();
    // Relative WSDL paths are resolved against this directory, so "nowhere.wsdl" is looked for
    // beside the server's script.
    protocols.base_directory = dir_->path();
    api_core::http::message::Request request;
    request.url = std::move(request_url);
    for (auto& [n, v] : headers) {
      request.headers.append(api_core::http::headers::HeaderName::try_from(n).value(),
                             api_core::http::headers::HeaderValue::literal_bytes(v));
    }
    auto body = protocols.send(request, ProtocolRequest{std::move(soap)}, {});
    // The result has two layers. The outer one tells whether the task ran to its end, the inner
    // one holds the reply or the protocol's error. `protocols` and `request` are locals and stay
    // alive, because the call returns after the task is done.
    auto joined = runtime_.block_on(std::move(body));
    if (!joined)
      return std::unexpected(api_core::error::Error(api_core::error::Transport{"did not finish"}));
    return std::move(*joined);
  }

  // What the stand-in took last.
  nlohmann::json last() {
    // Fetches the record with a plain GET on the transport, so that the check does not depend on
    // the SOAP code it is checking.
    api_engine::transport::tcp::TcpTransport transport;
    api_engine::transport::Outbound outbound;
    outbound.url = api_core::url::Url::parse(url("/last")).value();
    outbound.method = "GET";
    auto response = runtime_.block_on(transport.send(std::move(outbound)));
    // Again two layers, the task and the HTTP exchange. If either failed, the result is a JSON
    // null.
    if (!response || !*response) return nullptr;
    return nlohmann::json::parse((*response)->body.to_text());
  }

  // The server keeps the headers as a list of name and value pairs. Names are compared without
  // regard to case, the first match wins, and nullopt means that the header was not sent.
  static std::optional<std::string> header(const nlohmann::json& seen, std::string_view name) {
    for (const auto& h : seen["headers"]) {
      if (api_core::text::equals_ignoring_ascii_case(h[0].get<std::string>(), name))
        return h[1].get<std::string>();
    }
    return std::nullopt;
  }

  // Leaves the envelope and the security settings at their defaults, so the exchange writes the
  // sample envelope itself and adds no token.
  static ProtocolRequest::Soap calc(std::string wsdl, api_core::protocol::SoapVersion version =
                                                          api_core::protocol::SoapVersion::v1_1) {
    ProtocolRequest::Soap soap;
    soap.wsdl = std::move(wsdl);
    soap.operation = "Add";
    soap.version = version;
    return soap;
  }

  // gtest makes a new fixture object for each test, so each test has its own runtime.
  api_runtime::Runtime runtime_{2};
  // Static, because the suite's set-up and tear-down are static functions and the values must
  // outlast the single fixture objects.
  static inline loopback::TempDir* dir_ = nullptr;
  static inline loopback::Child* server_ = nullptr;
  static inline std::uint16_t port_ = 0;
};

// Follows the whole path: the WSDL with its import, the schema that imports types.xsd, and
// shared/numbers.xsd included from there, whose address is relative to types.xsd and not to the
// WSDL.
TEST_F(SoapExchange, PostsTheSampleToTheWsdlAddressWithTheSoap11Action) {
  // A URL of spaces counts as not given, so the request goes to the address of port P11.
  auto reply = send("  ", calc(url("/calc.wsdl")));
  ASSERT_TRUE(reply) << reply.error().message();
  // The status comes from the HTTP response, while `value` is the result taken from the envelope.
  EXPECT_EQ(reply->response.status, 200);
  EXPECT_EQ(
      reply->value->dump(),
      R"({"action":"urn:calc#Add","body":"<AddResponse xmlns=\"urn:calc\"><r>3</r></AddResponse>",)"
      R"("fault":null,"operation":"Add","protocol":"SOAP"})");
  const auto seen = last();
  EXPECT_EQ(seen["path"], "/soap");
  EXPECT_EQ(header(seen, "SOAPAction"), "\"urn:calc#Add\"");
  EXPECT_EQ(header(seen, "Content-Type"), "text/xml; charset=utf-8");
  // numbers.xsd has no target namespace and takes on urn:calc from the schema that includes it, so
  // Add is in urn:calc. It does not ask for qualified local elements, and that setting of
  // types.xsd does not carry over, hence the empty xmlns on a and b. Their type Num restricts
  // xs:int, which gives 0.
  EXPECT_EQ(
      seen["body"],
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<soap:Envelope "
      "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n  <soap:Header/>\n  <soap:Body>\n"
      "    <Add xmlns=\"urn:calc\">\n      <a xmlns=\"\">0</a>\n      <b xmlns=\"\">0</b>\n    "
      "</Add>\n  </soap:Body>\n</soap:Envelope>\n");
}

TEST_F(SoapExchange, SendsTheSoap12ActionAsAParameterAndReadsFaultsAsReplies) {
  // The given URL wins over the address in the WSDL. The document is still needed for the
  // operation and its action, which here comes from the SOAP 1.2 binding and so ends in Add12.
  auto reply = send(url("/fault12"), calc(url("/calc.wsdl"), api_core::protocol::SoapVersion::v1_2),
                    {{"X-Extra", "1"}});
  ASSERT_TRUE(reply) << reply.error().message();
  // A fault arrives with status 500, yet send() succeeds: an HTTP error status with a readable
  // answer is a reply and not a transport failure.
  EXPECT_EQ(reply->response.status, 500);
  EXPECT_EQ(
      (*reply->value)["fault"].dump(),
      R"({"actor":null,"code":"e:Sender","detail":"<m:why xmlns:m=\"urn:m\">b &amp; c</m:why>",)"
      R"("reason":"Bad value","role":null,"subcodes":["m:BadValue"]})");
  // Read before the next send, since the server remembers just one POST.
  const auto seen = last();
  EXPECT_EQ(header(seen, "Content-Type"),
            "application/soap+xml; charset=utf-8; action=\"urn:calc#Add12\"");
  // SOAP 1.2 has no SOAPAction header and carries the action in the media type instead.
  EXPECT_EQ(header(seen, "SOAPAction"), std::nullopt);
  EXPECT_EQ(header(seen, "X-Extra"), "1");

  reply = send(url("/fault11"), calc(url("/calc.wsdl")));
  ASSERT_TRUE(reply);
  // Missing parts come out as null and missing subcodes as an empty list, so the keys are the same
  // for both versions.
  EXPECT_EQ(
      (*reply->value)["fault"].dump(),
      R"({"actor":null,"code":"s:Client","detail":null,"reason":"bad","role":null,"subcodes":[]})");
  // An answer that is no envelope is not an error either. Body and fault are null, and the page
  // stays readable in the raw response.
  reply = send(url("/html"), calc(url("/calc.wsdl")));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->response.status, 500);
  EXPECT_EQ((*reply->value)["body"], nullptr);
  EXPECT_EQ((*reply->value)["fault"], nullptr);
  EXPECT_EQ(reply->response.body.to_text(), "<html><body>down</body></html>");
}

// Sends the same Basic credentials with the token on and off, then tries the token with another
// kind of auth.
TEST_F(SoapExchange, PutsBasicCredentialsIntoTheTokenAndNotTheHeader) {
  auto soap = calc(url("/calc.wsdl"));
  soap.security.enabled = true;
  soap.security.timestamp = true;
  // An envelope of the test's own replaces the sample. It has no Header, so the token must bring
  // one along, directly before the Body.
  soap.envelope =
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body/></s:Envelope>";
  const std::string basic = "Basic " + api_core::base64::encode("ann:p<w");
  auto reply = send(url("/soap"), soap, {{"Authorization", basic}, {"content-type", "text/xml"}});
  ASSERT_TRUE(reply) << reply.error().message();
  const auto seen = last();
  // The credentials are in the token now, so the header must not carry them a second time.
  EXPECT_EQ(header(seen, "Authorization"), std::nullopt);
  // The caller's lower-case content-type replaces the default, which would have had a charset.
  EXPECT_EQ(header(seen, "Content-Type"), "text/xml");
  const auto body = seen["body"].get<std::string>();
  // The nonce and the time differ with each send, so the test looks for the fixed pieces and does
  // not compare the whole body.
  EXPECT_NE(body.find("<wsse:Username>ann</wsse:Username>"), std::string::npos) << body;
  EXPECT_NE(body.find("#PasswordText\">p&lt;w</wsse:Password>"), std::string::npos) << body;
  EXPECT_NE(body.find("<wsu:Timestamp wsu:Id=\"TS-1\">"), std::string::npos) << body;
  EXPECT_TRUE(body.starts_with(
      "<s:Envelope "
      "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Header><wsse:Security"));

  // Off, the header goes as it is and the envelope is sent byte for byte.
  soap.security = {};
  reply = send(url("/soap"), soap, {{"Authorization", basic}});
  ASSERT_TRUE(reply);
  // Each call of last() is a GET, so two in a row see the same POST.
  EXPECT_EQ(header(last(), "Authorization"), basic);
  EXPECT_EQ(last()["body"], soap.envelope);

  soap.security.enabled = true;
  // The token needs a user name and a password, and a Bearer header has neither. The send fails
  // instead of going out without a token.
  reply = send(url("/soap"), soap, {{"Authorization", "Bearer x"}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(),
            "auth is invalid: the WS-Security token needs the request's Basic auth");
}

// Without this rule a downloaded WSDL could direct the request, along with its Authorization
// header, to any host it names.
TEST_F(SoapExchange, NeverSendsToAnAddressOfAnotherOriginThanTheDownloadedWsdl) {
  auto soap = calc(url("/foreign.wsdl"));
  auto reply = send("", soap, {{"Authorization", "Basic " + api_core::base64::encode("a:b")}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(
      reply.error().message(),
      fmt::format(
          "transport failure: the WSDL at {} names the address http://localhost:{}/soap on another "
          "host; give that address as the request's URL to send there",
          url("/foreign.wsdl"), port_));
  // Named by the user, the same address is used.
  reply = send(fmt::format("http://localhost:{}/soap", port_), soap);
  ASSERT_TRUE(reply) << reply.error().message();
}

TEST_F(SoapExchange, FailsWithTheLocationOfADocumentItCannotRead) {
  // The message starts with the document that failed, in the form it was resolved to, so a
  // relative name shows as a full path. The large document has 16777223 bytes, 16777216 spaces and
  // 7 characters of tags, and so passes the limit by its tags alone.
  const std::pair<std::string, std::string> cases[] = {
      {url("/missing.wsdl"),
       fmt::format("transport failure: {}: status 404", url("/missing.wsdl"))},
      {url("/doctype.wsdl"), fmt::format("transport failure: {} is not well-formed XML: a document "
                                         "type declaration is not allowed at "
                                         "line 1, column 12",
                                         url("/doctype.wsdl"))},
      {url("/big.wsdl"),
       fmt::format("transport failure: {}: the document is larger than the 16777216 byte limit",
                   url("/big.wsdl"))},
      {"nowhere.wsdl", fmt::format("transport failure: {}: No such file or directory",
                                   (dir_->path() / "nowhere.wsdl").string())},
  };
  for (const auto& [wsdl, message] : cases) {
    auto reply = send(url("/soap"), calc(wsdl));
    ASSERT_FALSE(reply) << wsdl;
    EXPECT_EQ(reply.error().message(), message);
  }
  // The server answers /soap with a 1.1 envelope even to this 1.2 request, and that is still
  // accepted as a reply.
  auto reply = send(url("/soap"), calc(url("/calc.wsdl"), api_core::protocol::SoapVersion::v1_2));
  ASSERT_TRUE(reply);
  auto soap = calc(url("/calc.wsdl"));
  // The operation is looked up among those of the requested version, and the message lists the
  // ones that exist.
  soap.operation = "Sub";
  reply = send(url("/soap"), soap);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(),
            "transport failure: no SOAP 1.1 operation Sub; the WSDL has Add");
}

// Calls the loader directly, since the documents are bare schemas without an operation to send.
TEST_F(SoapExchange, LoadsSixtyFourDocumentsOverHttpAndRefusesTheSixtyFifth) {
  api_engine::transport::tcp::TcpTransport transport;
  // The first document counts too: a chain of 64 loads 0.xsd to 63.xsd, and a chain of 65 fails at
  // 64.xsd.
  for (const int total : {64, 65}) {
    auto loading =
        api_protocols::soap::load_url(transport, {}, url(fmt::format("/chain{}/0.xsd", total)));
    auto loaded = runtime_.block_on(std::move(loading));
    ASSERT_TRUE(loaded);
    if (total == 64) {
      ASSERT_TRUE(*loaded) << loaded->error();
      EXPECT_EQ((*loaded)->documents.size(), 64u);
      // The documents are listed in the order of loading, so the end of the chain is last.
      EXPECT_EQ((*loaded)->documents.back(), url("/chain64/63.xsd"));
    } else {
      ASSERT_FALSE(*loaded);
      EXPECT_EQ(loaded->error(), "more than 64 documents are imported");
    }
  }
}

TEST(SoapCredentials, ReadsOnlyTheFirstCanonicalBasicHeader) {
  using api_protocols::dispatch::credentials;
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // The scheme matches in any case, and extra spaces around the value are dropped. The text is
  // split at the first colon, so a password may contain colons itself.
  EXPECT_EQ(
      credentials(Headers{{"authorization", "bAsIc  " + api_core::base64::encode("u:p:q") + " "}}),
      (std::pair<std::string, std::string>{"u", "p:q"}));
  EXPECT_EQ(credentials(Headers{{"Authorization", "Basic dTpwcQ"}}), std::nullopt);  // unpadded
  // Without a colon there is no telling the user from the password, so there are no credentials.
  EXPECT_EQ(credentials(Headers{{"Authorization", "Basic " + api_core::base64::encode("nocolon")}}),
            std::nullopt);
  // The first Authorization header decides. A Basic one behind a Bearer one is not searched for.
  EXPECT_EQ(
      credentials(Headers{{"Authorization", "Bearer x"}, {"Authorization", "Basic dTpwCg=="}}),
      std::nullopt);
  // The scheme alone, with nothing behind it, gives no credentials rather than empty ones.
  EXPECT_EQ(credentials(Headers{{"Authorization", "Basic"}}), std::nullopt);
}

}  // namespace QUENLADE_FILE_ID
