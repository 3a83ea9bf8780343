// soap_describe and soap_sample_envelope over WSDL files beside the data and over HTTP (a
// python3 http.server serving the same files), the description cache, and xmllint as the oracle
// that a sample envelope fits the schemas of its WSDL.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "loopback_servers.hpp"
#include "store_app.hpp"

namespace QUENLADE_FILE_ID {

using command_test::StoreApp;
using command_test::wire;
namespace loopback = api_engine::loopback;

// Two bindings of one port type: SOAP 1.1 has Add and Ping, SOAP 1.2 only Add, which makes three
// described operations. Ping has no soapAction, overrides the binding's document style with rpc,
// and has a part with neither type nor element. The schema is imported by a relative name, so
// types.xsd must lie beside this file. Some tests replace the SOAP 1.1 address, so its text must
// stay as they search for it.
constexpr std::string_view kWsdl = R"(<definitions xmlns="http://schemas.xmlsoap.org/wsdl/"
  xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/" xmlns:soap12="http://schemas.xmlsoap.org/wsdl/soap12/"
  xmlns:tns="urn:calc" xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace="urn:calc">
  <types><xs:schema targetNamespace="urn:calc"><xs:import namespace="urn:calc" schemaLocation="types.xsd"/></xs:schema></types>
  <message name="AddIn"><part name="body" element="tns:Add"/></message>
  <message name="PingIn"><part name="n" type="xs:int"/><part name="none"/></message>
  <portType name="Calc">
    <operation name="Add"><documentation> Adds two numbers </documentation><input message="tns:AddIn"/></operation>
    <operation name="Ping"><input message="tns:PingIn"/></operation>
  </portType>
  <binding name="Calc11" type="tns:Calc"><soap:binding style="document"/>
    <operation name="Add"><soap:operation soapAction="urn:calc#Add"/></operation>
    <operation name="Ping"><soap:operation style="rpc"/></operation></binding>
  <binding name="Calc12" type="tns:Calc"><soap12:binding/>
    <operation name="Add"><soap12:operation soapAction="urn:calc#Add12"/></operation></binding>
  <service name="CalcService">
    <port name="P11" binding="tns:Calc11"><soap:address location="http://127.0.0.1:1/soap"/></port>
    <port name="P12" binding="tns:Calc12"><soap12:address location="http://127.0.0.1:1/soap12"/></port>
  </service>
</definitions>)";

// Each element of Add calls for something different in a sample: a built-in type, a type derived
// from decimal, an optional and repeatable element, and an enumeration. The expected envelope in
// the sample test follows from these, so the two have to change together.
constexpr std::string_view kTypes =
    R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:tns="urn:calc"
  targetNamespace="urn:calc" elementFormDefault="qualified">
  <xs:element name="Add"><xs:complexType><xs:sequence>
    <xs:element name="a" type="xs:int"/><xs:element name="b" type="tns:Num"/>
    <xs:element name="note" type="xs:string" minOccurs="0" maxOccurs="unbounded"/>
    <xs:element name="mode" type="tns:Mode"/>
  </xs:sequence></xs:complexType></xs:element>
  <xs:simpleType name="Num"><xs:restriction base="xs:decimal"/></xs:simpleType>
  <xs:simpleType name="Mode"><xs:restriction base="xs:string"><xs:enumeration value="fast"/>
    <xs:enumeration value="exact"/></xs:restriction></xs:simpleType>
</xs:schema>)";

// The SOAP 1.1 envelope as far as the oracle needs it: the Body's children are checked strictly
// against the schemas it imports.
constexpr std::string_view kEnvelopeSchema =
    R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
  targetNamespace="http://schemas.xmlsoap.org/soap/envelope/" elementFormDefault="qualified">
  <xs:import namespace="urn:calc" schemaLocation="types.xsd"/>
  <xs:element name="Envelope"><xs:complexType><xs:sequence>
    <xs:element name="Header" minOccurs="0"><xs:complexType><xs:sequence>
      <xs:any processContents="lax" minOccurs="0" maxOccurs="unbounded"/></xs:sequence></xs:complexType></xs:element>
    <xs:element name="Body"><xs:complexType><xs:sequence>
      <xs:any processContents="strict" minOccurs="0" maxOccurs="unbounded"/></xs:sequence></xs:complexType></xs:element>
  </xs:sequence></xs:complexType></xs:element>
</xs:schema>)";

// The URL is blank on purpose: a send then has to take the address from the WSDL. The defaults
// name Add over SOAP 1.1; a test that wants the 1.2 binding has to say so.
nlohmann::json soap_args(std::string_view wsdl, std::string_view operation = "Add",
                         std::string_view version = "1.1") {
  return {{"request", {{"name", "n"}, {"url", ""}, {"method", "POST"}}},
          {"protocol",
           {{"protocol", "soap"}, {"wsdl", wsdl}, {"operation", operation}, {"version", version}}}};
}

// A python3 server of `argv` (the port is appended), retried on a port a race took; null when
// it never came up.
std::unique_ptr<loopback::Child> serve(std::vector<std::string> argv,
                                       const std::filesystem::path& log, std::uint16_t& port) {
  // A free port is only free at the moment it is looked up, and another process may take it before
  // the child binds it. So each attempt takes a new port and a fresh copy of the arguments, since
  // the child consumes its vector. `port` is left at the last one tried and means something only
  // when a child is returned.
  for (int attempt = 0; attempt < 3; ++attempt) {
    port = loopback::free_port();
    auto with_port = argv;
    with_port.push_back(std::to_string(port));
    auto child = std::make_unique<loopback::Child>(std::move(with_port), log);
    // A child that did not come up is destroyed at the end of this turn, before the next one
    // starts.
    if (loopback::wait_until_listening(*child, port)) return child;
  }
  return nullptr;
}

// GoogleTest builds a new fixture for each test, so each has its own store, files and description
// cache. A test may therefore delete or rewrite calc.wsdl without disturbing another.
class SoapCommands : public ::testing::Test {
 protected:
  // Both files go into the data directory, where a relative WSDL name is looked up and where the
  // schema import finds types.xsd.
  void SetUp() override {
    loopback::write_file(store_.dir / "calc.wsdl", kWsdl);
    loopback::write_file(store_.dir / "types.xsd", kTypes);
  }
  // Built before SetUp runs, so its directory exists by then, and destroyed after the test body,
  // so it outlasts the servers a test starts on that directory.
  StoreApp store_;
};

TEST_F(SoapCommands, DescribesAFileBesideTheDataOncePerVersion) {
  // The spaces around the name must be trimmed before the file is looked up beside the data.
  auto answer = command_test::answer(*store_.app, "soap_describe", soap_args(" calc.wsdl "));
  ASSERT_TRUE(answer) << answer.error().wire();
  // Compares the raw text, so the order of the keys is checked as well. Operations follow the
  // service's ports, P11 before P12. Types are written as {namespace}name, a part without one
  // gives null, and the documentation loses its outer spaces.
  EXPECT_EQ(
      answer->text(),
      R"({"source":"file","operations":[)"
      R"({"name":"Add","version":"1.1","action":"urn:calc#Add","service":"CalcService","port":"P11","style":"document",)"
      R"("parts":[{"name":"body","kind":"{urn:calc}Add"}],"documentation":"Adds two numbers"},)"
      R"({"name":"Ping","version":"1.1","action":"","service":"CalcService","port":"P11","style":"rpc",)"
      R"("parts":[{"name":"n","kind":"{http://www.w3.org/2001/XMLSchema}int"},{"name":"none","kind":null}],"documentation":""},)"
      R"({"name":"Add","version":"1.2","action":"urn:calc#Add12","service":"CalcService","port":"P12","style":"document",)"
      R"("parts":[{"name":"body","kind":"{urn:calc}Add"}],"documentation":"Adds two numbers"}],"warnings":[]})");
}

TEST_F(SoapCommands, AnswersFromTheCacheUntilARefresh) {
  const auto first = store_.ok("soap_describe", soap_args((store_.dir / "calc.wsdl").string()));
  // Makes sure the first answer is a full description, since all later answers are compared with
  // it.
  ASSERT_EQ(first["operations"].size(), 3u);
  // With the file gone, the same answer can only come from the cache.
  std::filesystem::remove(store_.dir / "calc.wsdl");
  EXPECT_EQ(store_.ok("soap_describe", soap_args((store_.dir / "calc.wsdl").string())), first);
  auto args = soap_args((store_.dir / "calc.wsdl").string());
  // A refresh goes past the cached entry and reads the file again, so the deletion shows now, and
  // as an error rather than as the old answer.
  args["refresh"] = true;
  EXPECT_EQ(
      store_.fails("soap_describe", args),
      wire("invalid", fmt::format("The WSDL could not be read: {}: No such file or directory.",
                                  (store_.dir / "calc.wsdl").string())));
  // The failed refresh left the entry in place.
  EXPECT_EQ(store_.ok("soap_describe", soap_args((store_.dir / "calc.wsdl").string())), first);
}

TEST_F(SoapCommands, RefusesWhatItCannotDescribe) {
  auto not_soap = soap_args("calc.wsdl");
  not_soap["protocol"] = {{"protocol", "tcp"}, {"messages", nlohmann::json::array()}};
  auto ids = soap_args("calc.wsdl");
  // A request id without its collection, the half-given pair that must be refused.
  ids["request_id"] = "6b2a9e43-0f47-4d9b-8f0e-0d7b8a3c2e11";
  // The last case has its scheme in capitals and is taken for a file name, hence the file error
  // instead of a failed connection.
  const std::pair<nlohmann::json, std::string> cases[] = {
      {not_soap, wire("invalid", "The request is not a SOAP request.")},
      {soap_args("   "),
       wire("invalid", "Name the WSDL to call, a URL or a file beside the data.")},
      {ids, wire("invalid", "Give both a collection and a request, or neither.")},
      {soap_args("HTTP://127.0.0.1:1/x.wsdl"),
       wire("invalid", fmt::format("The WSDL could not be read: HTTP://127.0.0.1:1/x.wsdl: No such "
                                   "file or directory."))},
  };
  for (const auto& [args, message] : cases) {
    EXPECT_EQ(store_.fails("soap_describe", args), message) << args.dump();
    // The cases that are SOAP requests go through the sample command too, which must refuse them
    // in the same words.
    if (args["protocol"]["protocol"] == "soap") {
      EXPECT_EQ(store_.fails("soap_sample_envelope", args), message);
    }
  }
  // Ping exists, but only in the SOAP 1.1 binding, so name and version have to match together. The
  // message lists each name once, although Add is bound twice.
  EXPECT_EQ(store_.fails("soap_sample_envelope", soap_args("calc.wsdl", "Ping", "1.2")),
            wire("invalid", "no SOAP 1.2 operation Ping; the WSDL has Add, Ping."));
}

TEST_F(SoapCommands, WritesASampleEnvelopeThatFitsTheSchemas) {
  // Asks for version 1.2, so the action must be the one of the second binding and the envelope
  // must use the SOAP 1.2 namespace.
  const auto sample = store_.ok("soap_sample_envelope", soap_args("calc.wsdl", "Add", "1.2"));
  EXPECT_EQ(sample["action"], "urn:calc#Add12");
  // The values follow the schema: int gives 0, Num gives 0.0 through its decimal base, and mode
  // takes the first enumeration value and lists all of them in a comment. The comments about being
  // optional and repeatable stand before the element they describe.
  EXPECT_EQ(sample["envelope"],
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<soap:Envelope "
            "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">\n"
            "  <soap:Header/>\n  <soap:Body>\n    <Add xmlns=\"urn:calc\">\n      <a>0</a>\n      "
            "<b>0.0</b>\n"
            "      <!-- optional --><!-- repeatable -->\n      <note>?</note>\n"
            "      <mode>fast</mode><!-- one of fast, exact -->\n    </Add>\n  "
            "</soap:Body>\n</soap:Envelope>\n");
  // The skip comes after the exact comparison, so that part is still checked on a machine without
  // xmllint.
  if (!std::filesystem::exists("/usr/bin/xmllint")) GTEST_SKIP() << "xmllint is not installed";
  // A SOAP 1.1 sample this time, because the envelope schema describes the 1.1 namespace only.
  const auto eleven = store_.ok("soap_sample_envelope", soap_args("calc.wsdl"));
  // Must lie beside types.xsd, which it imports by a relative name to check the Body's content.
  loopback::write_file(store_.dir / "envelope.xsd", kEnvelopeSchema);
  loopback::write_file(store_.dir / "sample.xml", eleven["envelope"].get<std::string>());
  // The exit status is echoed as the last line, after anything xmllint prints, so one string
  // carries both the verdict and the messages shown when the check fails.
  const auto output = loopback::run(
      fmt::format("/usr/bin/xmllint --noout --schema '{}' '{}' 2>&1; echo status $?",
                  (store_.dir / "envelope.xsd").string(), (store_.dir / "sample.xml").string()));
  EXPECT_TRUE(output.ends_with("status 0\n")) << output;
}

TEST_F(SoapCommands, DescribesAWsdlServedOverHttp) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  std::unique_ptr<loopback::Child> server;
  std::uint16_t port = 0;
  // Stops at the first server that listens and gives up after three ports; the assertion below the
  // loop catches the case where none did.
  for (int attempt = 0; attempt < 3 && !server; ++attempt) {
    port = loopback::free_port();
    auto child = std::make_unique<loopback::Child>(
        std::vector<std::string>{"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1",
                                 "--directory", store_.dir.string(), std::to_string(port)},
        store_.dir / "http.log");
    if (loopback::wait_until_listening(*child, port)) server = std::move(child);
  }
  ASSERT_TRUE(server);
  // The server hands out the data directory, so the schema named in the WSDL can be fetched from
  // the same place.
  const std::string url = fmt::format("http://127.0.0.1:{}/calc.wsdl", port);
  const auto described = store_.ok("soap_describe", soap_args(url));
  EXPECT_EQ(described["source"], "url");
  EXPECT_EQ(described["operations"].size(), 3u);
  // Leading spaces: read as a URL once trimmed, but the source is told from the text as given.
  auto spaced = soap_args(" " + url);
  // Forces a new read, so the source is worked out again instead of being answered from the cache.
  spaced["refresh"] = true;
  EXPECT_EQ(store_.ok("soap_describe", spaced)["source"], "file");
  // The server is up but has no such file. The HTTP status must reach the user, with the URL, in
  // the same kind of error that an unreadable file gives.
  const std::string missing = fmt::format("http://127.0.0.1:{}/missing.wsdl", port);
  EXPECT_EQ(store_.fails("soap_sample_envelope", soap_args(missing)),
            wire("invalid", fmt::format("The WSDL could not be read: {}: status 404.", missing)));
  EXPECT_EQ(store_.ok("soap_sample_envelope", soap_args(url))["action"], "urn:calc#Add");
}

// Answers each POST with what it saw, as SOAPAction|Authorization|token: a missing header prints
// as None, and the last field is True when the body holds a WS-Security user name of ann. It
// speaks HTTP/1.1, where the connection may stay open, so Content-Length tells the client where
// the answer ends. The port is its first argument, which is why the tests put it last on the
// command line.
constexpr std::string_view kAnswerer = R"PY(
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        seen = "%s|%s|%s" % (self.headers.get("SOAPAction"), self.headers.get("Authorization"), "wsse:Username>ann<" in body)
        data = ('<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body><r>%s</r></s:Body></s:Envelope>' % seen).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), H).serve_forever()
)PY";

TEST_F(SoapCommands, SendsASoapRequestToTheAddressOfAWsdlBesideTheData) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  loopback::write_file(store_.dir / "answer.py", kAnswerer);
  std::unique_ptr<loopback::Child> server;
  std::uint16_t port = 0;
  for (int attempt = 0; attempt < 3 && !server; ++attempt) {
    port = loopback::free_port();
    auto child = std::make_unique<loopback::Child>(
        std::vector<std::string>{"/usr/bin/python3", (store_.dir / "answer.py").string(),
                                 std::to_string(port)},
        store_.dir / "answer.log");
    if (loopback::wait_until_listening(*child, port)) server = std::move(child);
  }
  ASSERT_TRUE(server);
  std::string wsdl(kWsdl);
  // The closing quote is part of the search text, so it matches the SOAP 1.1 address and not the
  // one ending in soap12. It must occur in kWsdl: on a failed search, replace would throw.
  const std::string from = "http://127.0.0.1:1/soap\"";
  wsdl.replace(wsdl.find(from), from.size(), fmt::format("http://127.0.0.1:{}/soap\"", port));
  // Overwritten before the first command reads it, so no description with the old address can be
  // in the cache.
  loopback::write_file(store_.dir / "calc.wsdl", wsdl);
  // Without a URL the WSDL's address is used.
  auto args = soap_args("calc.wsdl");
  args["send_id"] = "6b2a9e43-0f47-4d9b-8f0e-0d7b8a3c2e12";
  auto sent = store_.ok("send", args);
  ASSERT_TRUE(sent.is_object());
  // The quotes around the action belong to the SOAPAction header of SOAP 1.1. The body shown is
  // the content of the Body element, without the envelope around it.
  EXPECT_EQ(sent["protocol"]["body"], "<r>\"urn:calc#Add\"|None|False</r>") << sent.dump();
  EXPECT_EQ(sent["protocol"]["protocol"], "SOAP");
  // WS-Security takes the Basic credentials into the token, and the header stays behind.
  args["request"]["url"] = fmt::format("http://127.0.0.1:{}/soap", port);
  args["auth"] = {{"type", "basic"}, {"username", "ann"}, {"password", "pw"}};
  // With WS-Security on, the user name must turn up in the envelope (True) while Authorization
  // stays absent (None), so the credentials are not sent twice.
  args["protocol"]["security"] = {{"enabled", true}};
  sent = store_.ok("send", args);
  ASSERT_TRUE(sent.is_object());
  EXPECT_EQ(sent["protocol"]["body"], "<r>\"urn:calc#Add\"|None|True</r>") << sent.dump();
}

// Shared by the tests below. Their sends run one after another, each answered before the next
// begins, so no two are under way with the same id.
constexpr std::string_view kSendId = "6b2a9e43-0f47-4d9b-8f0e-0d7b8a3c2e13";

TEST_F(SoapCommands, SendsBasicCredentialsToTheAddressOfAWsdlBesideTheDataWhenTheUrlIsBlank) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  loopback::write_file(store_.dir / "answer.py", kAnswerer);
  std::uint16_t port = 0;
  // Only the program and its script are given here; `serve` adds the port and reports it back, and
  // the WSDL is then rewritten to point there.
  auto server = serve({"/usr/bin/python3", (store_.dir / "answer.py").string()},
                      store_.dir / "answer.log", port);
  ASSERT_TRUE(server);
  std::string wsdl(kWsdl);
  const std::string from = "http://127.0.0.1:1/soap\"";
  wsdl.replace(wsdl.find(from), from.size(), fmt::format("http://127.0.0.1:{}/soap\"", port));
  loopback::write_file(store_.dir / "calc.wsdl", wsdl);
  // The same credentials travel in one of two ways: as a Basic header without WS-Security, or in
  // the token with it.
  struct Case {
    bool security;
    const char* body;
  };
  // The Base64 of the credentials is a secret of the send: the echo shows it redacted.
  const Case cases[] = {
      {false, "<r>\"urn:calc#Add\"|Basic ********|False</r>"},
      {true, "<r>\"urn:calc#Add\"|None|True</r>"},
  };
  for (const auto& c : cases) {
    auto args = soap_args("calc.wsdl");
    args["send_id"] = kSendId;
    // Spaces alone must count as no URL, so the WSDL's address is used just as with an empty one.
    args["request"]["url"] = "  ";
    args["auth"] = {{"type", "basic"}, {"username", "ann"}, {"password", "pw"}};
    // The setting is written out in both cases, so the first one checks a disabled block and not
    // merely an absent one.
    args["protocol"]["security"] = {{"enabled", c.security}};
    const auto sent = store_.ok("send", args);
    ASSERT_TRUE(sent.is_object()) << sent.dump();
    EXPECT_EQ(sent["protocol"]["body"], c.body) << sent.dump();
  }
}

TEST_F(SoapCommands, KeepsCredentialsFromAnotherHostADownloadedWsdlNames) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  std::uint16_t port = 0;
  // Serves the WSDL as it stands, with its address on another port than the server's. That
  // difference in port is enough to count as another host.
  auto server = serve({"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1",
                       "--directory", store_.dir.string()},
                      store_.dir / "http.log", port);
  ASSERT_TRUE(server);
  const std::string url = fmt::format("http://127.0.0.1:{}/calc.wsdl", port);
  auto args = soap_args(url);
  args["send_id"] = kSendId;
  args["auth"] = {{"type", "basic"}, {"username", "ann"}, {"password", "pw"}};
  // The whole message is compared: it names both the WSDL and the address it points to, and tells
  // the user how to allow the send, by giving that address as the URL.
  const std::string refusal = fmt::format(
      "The request failed: transport failure: the WSDL at {} names the address "
      "http://127.0.0.1:1/soap on another host; give that address as the request's URL to send "
      "there.",
      url);
  // With and without credentials alike; with them, none were made for that host.
  for (const bool with_auth : {true, false}) {
    // The turn with credentials comes first, so removing the key here leaves the second turn
    // without any.
    if (!with_auth) args.erase("auth");
    const auto sent = store_.ok("send", args);
    ASSERT_TRUE(sent.is_object());
    // The command itself succeeds and the refusal stands in its answer. The empty URL and header
    // list show that no request was put together for that host, so no Authorization header exists
    // that could have leaked.
    EXPECT_EQ(sent["error"], refusal) << with_auth;
    EXPECT_EQ(sent["request"]["url"], "") << with_auth;
    EXPECT_EQ(sent["request"]["headers"], nlohmann::json::array()) << with_auth;
  }
}

// A spyne service (SOAP 1.1 and the WSDL spyne writes for it at "/?wsdl"): sums, a fault with
// detail, and an operation that tells what authentication reached it.
constexpr std::string_view kSpyneService = R"PY(
import logging, sys
from wsgiref.simple_server import make_server, WSGIRequestHandler
from spyne import Application, Fault, Integer, ServiceBase, Unicode, rpc
from spyne.protocol.soap import Soap11
from spyne.server.wsgi import WsgiApplication

logging.disable(logging.CRITICAL)
WSSE = "{http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd}"

class Calc(ServiceBase):
    @rpc(Integer, Integer, _returns=Integer)
    def add(ctx, a, b):
        return (a or 0) + (b or 0)

    @rpc(Integer, _returns=Integer)
    def refuse(ctx, n):
        raise Fault(faultcode="Client.Refused", faultstring="no %s" % n, detail={"why": "odd"})

    @rpc(_returns=Unicode)
    def whoami(ctx):
        user = ctx.in_document.findtext(".//" + WSSE + "Username")
        return "%s|%s" % (ctx.transport.req_env.get("HTTP_AUTHORIZATION", "none"), user)

class Quiet(WSGIRequestHandler):
    def log_message(self, *args):
        pass

app = Application([Calc], tns="urn:spyne.calc", in_protocol=Soap11(), out_protocol=Soap11())
make_server("127.0.0.1", int(sys.argv[1]), WsgiApplication(app), handler_class=Quiet).serve_forever()
)PY";

// Wraps a call in a SOAP 1.1 envelope, for the cases where the user writes the envelope. The call
// is inserted as it is and must be well-formed XML with its own namespace.
std::string spyne_call(std::string_view call) {
  return fmt::format(
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>{}</s:Body>"
      "</s:Envelope>",
      call);
}

TEST_F(SoapCommands, DescribesSamplesAndSendsToASpyneService) {
  // The probe prints the exit status of the import. Any message on the way, or a missing python3,
  // makes the output differ from a bare 0 and skips the test.
  if (loopback::run("/usr/bin/python3 -c 'import spyne' 2>&1; echo $?") != "0\n")
    GTEST_SKIP() << "python3-spyne is not installed";
  loopback::write_file(store_.dir / "calc_service.py", kSpyneService);
  std::uint16_t port = 0;
  auto server = serve({"/usr/bin/python3", (store_.dir / "calc_service.py").string()},
                      store_.dir / "spyne.log", port);
  ASSERT_TRUE(server);
  // The service writes this WSDL itself, so here the reader meets a document that was not made for
  // these tests.
  const std::string wsdl = fmt::format("http://127.0.0.1:{}/?wsdl", port);

  const auto described = store_.ok("soap_describe", soap_args(wsdl));
  EXPECT_EQ(described["source"], "url");
  std::vector<std::string> names;
  // Collects the names for one comparison that covers both count and order, and checks on the way
  // that the service offers SOAP 1.1 only.
  for (const auto& operation : described["operations"]) {
    names.push_back(operation["name"]);
    EXPECT_EQ(operation["version"], "1.1");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"add", "refuse", "whoami"})) << described.dump();
  EXPECT_EQ(described["operations"][0]["parts"][0]["kind"], "{urn:spyne.calc}add");

  const auto sample = store_.ok("soap_sample_envelope", soap_args(wsdl, "add"));
  // The action spyne declares is the bare operation name, which the sends below rely on when they
  // compare the action with it.
  EXPECT_EQ(sample["action"], "add");
  const std::string envelope = sample["envelope"];
  EXPECT_NE(envelope.find("<add xmlns=\"urn:spyne.calc\">"), std::string::npos) << envelope;

  // `what` only labels failures. An empty `envelope` makes the send use the sample it would write
  // itself. `fault` is null where an ordinary answer is due, and JSON null is then what the send
  // must report.
  struct Case {
    const char* what;
    const char* operation;
    std::string envelope;
    bool security;
    nlohmann::json body;
    nlohmann::json fault;
  };
  // The sample's numbers add up to 0, while the user's 2 and 3 give 5, which shows that the
  // written envelope was sent and not the sample. In the fault case n is 3, so the reason reads
  // "no 3", and the parts of the fault are expected both in the body and split into fields. In the
  // last case none|ann means no Authorization header but a user name in the token.
  const Case cases[] = {
      {"the sample envelope", "add", "", false,
       "<tns:addResponse><tns:addResult>0</tns:addResult>"
       "</tns:addResponse>",
       nullptr},
      {"the user's envelope", "add", spyne_call("<add xmlns=\"urn:spyne.calc\"><a>2</a><b>3</b></add>"),
       false,
       "<tns:addResponse><tns:addResult>5</tns:addResult>"
       "</tns:addResponse>",
       nullptr},
      {"a fault", "refuse", spyne_call("<refuse xmlns=\"urn:spyne.calc\"><n>3</n></refuse>"), false,
       "<soap11env:Fault><faultcode>soap11env:Client.Refused</faultcode><faultstring>no 3"
       "</faultstring><faultactor></faultactor><detail><why>odd</why></detail></soap11env:Fault>",
       {{"code", "soap11env:Client.Refused"}, {"subcodes", nlohmann::json::array()},
        {"reason", "no 3"}, {"actor", ""}, {"role", nullptr}, {"detail", "<why>odd</why>"}}},
      {"WS-Security from Basic", "whoami", "", true,
       "<tns:whoamiResponse><tns:whoamiResult>none|ann"
       "</tns:whoamiResult></tns:whoamiResponse>",
       nullptr},
  };
  for (const auto& c : cases) {
    // No URL: the address the WSDL names on its own host.
    auto args = soap_args(wsdl, c.operation);
    args["send_id"] = kSendId;
    // Set in every case, also when empty, so an empty string must be treated like an envelope that
    // was not given.
    args["protocol"]["envelope"] = c.envelope;
    if (c.security) {
      args["auth"] = {{"type", "basic"}, {"username", "ann"}, {"password", "pw"}};
      // The digest form changes how the password is carried; the user name stays readable in the
      // token, and that is what whoami returns.
      args["protocol"]["security"] = {{"enabled", true}, {"digest", true}};
    }
    const auto sent = store_.ok("send", args);
    ASSERT_TRUE(sent.is_object()) << c.what;
    // A fault is an answer too: the send succeeds and shows the fault element as its body, beside
    // the parsed fields checked next.
    EXPECT_EQ(sent["protocol"]["body"], c.body) << c.what << ": " << sent.dump();
    EXPECT_EQ(sent["protocol"]["fault"], c.fault) << c.what << ": " << sent.dump();
    EXPECT_EQ(sent["protocol"]["action"], c.operation) << c.what;
  }
}

}  // namespace QUENLADE_FILE_ID
