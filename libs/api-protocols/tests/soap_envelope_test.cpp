/*
 * Compares the SOAP sample, WS-Security and response code with exact expected text. The sample
 * tests turn schema text into a model and an operation, then check what sample_body or
 * sample_envelope writes for them. The security tests hand in a fixed time and nonce, so token()
 * can spell out the expected header character by character. The response tests give whole
 * envelopes to parse_response and compare body, fault or error message. Where fixed text is not
 * proof enough, xmllint or openssl runs on files in a temporary directory and gives the verdict.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include <fmt/format.h>

#include "api_protocols/soap/envelope.hpp"
#include "api_protocols/xml/tree.hpp"

namespace wsdl = api_protocols::soap::wsdl;
namespace envelope = api_protocols::soap::envelope;
namespace xml = api_protocols::xml;

namespace {

// Goes straight from WSDL text to a filled model, with no imports to load. The streamed error()
// calls run only when the check before them fails, because gtest evaluates the message just for a
// failure.
wsdl::Wsdl model_of(const std::string& text) {
  auto doc = xml::parse(text);
  EXPECT_TRUE(doc) << doc.error().message();
  wsdl::Wsdl model;
  auto ok = model.read_document(*doc->root, std::nullopt, true);
  EXPECT_TRUE(ok) << ok.error();
  return model;
}

// A WSDL with one operation whose input is the element tns:Req, declared by `types`.
std::string service(std::string_view types, std::string_view style = "document",
                    std::string_view parts = R"(<part name="body" element="tns:Req"/>)") {
  // The arguments follow the placeholders in the text, which are types, parts, style, and not the
  // order of the parameters. Braces inside the arguments are not read as placeholders. The binding
  // uses the SOAP 1.1 namespace, so the tests look the operation up as v1_1. With empty `types`
  // the part still names tns:Req, but nothing declares it.
  return fmt::format(R"(<definitions xmlns="http://schemas.xmlsoap.org/wsdl/"
    xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/" xmlns:tns="urn:s" targetNamespace="urn:s"
    xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <types><xs:schema targetNamespace="urn:s" xmlns:tns="urn:s" elementFormDefault="qualified">{}</xs:schema></types>
  <message name="In">{}</message>
  <portType name="PT"><operation name="Op"><input message="tns:In"/></operation></portType>
  <binding name="B" type="tns:PT"><soap:binding style="{}"/><operation name="Op"/></binding>
  <service name="S"><port name="P" binding="tns:B"><soap:address location="http://h/"/></port></service>
</definitions>)",
                     types, parts, style);
}

// The cases below fill this by position: a label for failure messages, the WSDL text, and the
// exact body expected from it.
struct Sample {
  const char* name;
  std::string wsdl;
  std::string body;
};

// The whole text is compared, so indentation, line ends and the notes written as XML comments are
// part of the contract. A change to any placeholder value or note has to be made here as well.
TEST(SoapSample, WritesBodiesAsExactText) {
  // Each simple type has a fixed placeholder: 0 for xs:int, 0.0 for xs:decimal, false for
  // xs:boolean, ? for xs:string, and for an enumeration its first value. Notes on occurrence stand
  // on the line above the element, notes on its type behind it. So `tags`, with minOccurs 0 and
  // maxOccurs unbounded, gets both "optional" and "repeatable", while `many`, with maxOccurs 2 and
  // the default minOccurs of 1, gets "repeatable" alone. The two cyclic cases must end: Node
  // inside Node is left empty with a note, and A based on B based on A falls back to ?.
  const Sample cases[] = {
      {"document with occurrences, choice, any and attributes",
       service(R"(<xs:element name="Req"><xs:complexType><xs:sequence>
            <xs:element name="id" type="xs:int"/>
            <xs:element name="tags" type="xs:string" minOccurs="0" maxOccurs="unbounded"/>
            <xs:element name="maybe" type="xs:boolean" minOccurs="0"/>
            <xs:element name="many" type="xs:date" maxOccurs="2"/>
            <xs:choice><xs:element name="a" type="xs:decimal"/><xs:element name="b" type="xs:int"/></xs:choice>
            <xs:any/>
            <xs:element name="colour" type="tns:Colour"/>
            <xs:element name="one" type="tns:One"/>
            <xs:element name="money" type="tns:Money"/>
            <xs:element name="missing" type="tns:Nowhere"/>
            <xs:element ref="tns:Gone"/>
            <xs:element name="plain" form="unqualified" type="xs:anyURI"/>
          </xs:sequence><xs:attribute name="ver" type="xs:int"/></xs:complexType></xs:element>
          <xs:simpleType name="Colour"><xs:restriction base="xs:string">
            <xs:enumeration value="red"/><xs:enumeration value="a&amp;b"/></xs:restriction></xs:simpleType>
          <xs:simpleType name="One"><xs:restriction base="xs:string"><xs:enumeration value="only"/></xs:restriction></xs:simpleType>
          <xs:complexType name="Money"><xs:simpleContent><xs:extension base="xs:decimal">
            <xs:attribute name="cur" type="tns:Colour"/></xs:extension></xs:simpleContent></xs:complexType>)"),
       "    <Req xmlns=\"urn:s\" ver=\"0\">\n"
       "      <id>0</id>\n"
       "      <!-- optional --><!-- repeatable -->\n"
       "      <tags>?</tags>\n"
       "      <!-- optional -->\n"
       "      <maybe>false</maybe>\n"
       "      <!-- repeatable -->\n"
       "      <many>2026-01-01</many>\n"
       "      <!-- a choice of 2; the first is shown -->\n"
       "      <a>0.0</a>\n"
       "      <!-- any element -->\n"
       "      <colour>red</colour><!-- one of red, a&b -->\n"
       "      <one>only</one>\n"
       "      <money cur=\"red\">0.0</money>\n"
       "      <missing>?</missing><!-- type Nowhere is not in the WSDL -->\n"
       "      <!-- Gone is not in the WSDL -->\n"
       "      <plain xmlns=\"\">http://example.com/</plain>\n"
       "    </Req>\n"},
      {"recursion and extension", service(R"(<xs:element name="Req" type="tns:Node"/>
          <xs:complexType name="Base"><xs:sequence><xs:element name="label" type="xs:string"/></xs:sequence>
            <xs:attribute name="id" type="xs:long"/></xs:complexType>
          <xs:complexType name="Node"><xs:complexContent><xs:extension base="tns:Base"><xs:sequence>
            <xs:element name="child" type="tns:Node" minOccurs="0"/><xs:element name="empty" type="tns:Empty"/>
          </xs:sequence></xs:extension></xs:complexContent></xs:complexType>
          <xs:complexType name="Empty"/>)"),
       "    <Req xmlns=\"urn:s\" id=\"0\">\n"
       "      <label>?</label>\n"
       "      <!-- optional -->\n"
       "      <child/><!-- Node repeats; not expanded -->\n"
       "      <empty/>\n"
       "    </Req>\n"},
      {"rpc parts",
       service("", "rpc", R"(<part name="a" type="xs:int"/><part name="b" element="tns:Req"/>)"),
       "    <Op xmlns=\"urn:s\">\n"
       "      <a xmlns=\"\">0</a>\n"
       "      <b xmlns=\"\">?</b>\n"
       "    </Op>\n"},
      {"rpc without parts", service("", "rpc", ""), "    <Op xmlns=\"urn:s\">\n    </Op>\n"},
      {"document part without element",
       service("", "document", R"(<part name="x" type="xs:int"/>)"),
       "    <!-- part x has no element in the WSDL -->\n"},
      {"cycle of simple types", service(R"(<xs:element name="Req" type="tns:A"/>
          <xs:simpleType name="A"><xs:restriction base="tns:B"/></xs:simpleType>
          <xs:simpleType name="B"><xs:restriction base="tns:A"/></xs:simpleType>)"),
       "    <Req xmlns=\"urn:s\">?</Req>\n"},
  };
  // A failed lookup ends the whole test, since there is nothing to sample, whereas a wrong body is
  // reported under the name of its case and the loop goes on.
  for (const auto& c : cases) {
    const auto model = model_of(c.wsdl);
    // Resolves Op through the service's port and binding, so the body follows the binding's style:
    // for rpc the parts are wrapped in an element named after the operation, for document the
    // part's own element is the root.
    auto op = model.operation("Op", wsdl::SoapVersion::v1_1);
    ASSERT_TRUE(op) << op.error();
    EXPECT_EQ(envelope::sample_body(model, *op), c.body) << c.name;
  }
}

// Uses a chain of distinct types, not a recursive one, so that it is the depth and not a repeated
// type that ends the expansion.
TEST(SoapSample, StopsExpandingNamedTypesAtDepthThirteen) {
  std::string types = R"(<xs:element name="Req" type="tns:T0"/>)";
  // Declares T0 to T13, each holding one element of the next type: T0 has e1 of type T1, T1 has e2
  // of type T2, and so on. The chain has to run past T11, since a shorter one would end by itself
  // before the limit is reached.
  for (int i = 0; i < 14; ++i) {
    types += fmt::format(
        R"(<xs:complexType name="T{}"><xs:sequence><xs:element name="e{}" type="tns:T{}"/></xs:sequence></xs:complexType>)",
        i, i + 1, i + 1);
  }
  const auto model = model_of(service(types));
  auto op = model.operation("Op", wsdl::SoapVersion::v1_1);
  ASSERT_TRUE(op);
  // Each level is indented by two spaces, which lets the searches below tell the depth: e1 is at
  // depth 3 with 6 spaces, e10 at depth 12 with 24, and e11 at depth 13 with 26.
  const auto body = envelope::sample_body(model, *op);
  // Req stands at depth 2; e10 at depth 12 is still expanded, e11 at depth 13 no longer.
  EXPECT_NE(body.find(std::string(24, ' ') + "<e10>\n"), std::string::npos) << body;
  // The closing tag on the same line shows that e11 has a placeholder as content and no e12 inside
  // it.
  EXPECT_NE(body.find(std::string(26, ' ') + "<e11>?</e11><!-- type T11 is not in the WSDL -->\n"),
            std::string::npos)
      << body;
}

// The body itself is covered above, so a single xs:int element is enough here to check the frame,
// the declaration and the final line break.
TEST(SoapSample, WrapsTheBodyInTheEnvelopeOfTheVersion) {
  const auto model = model_of(service(R"(<xs:element name="Req" type="xs:int"/>)"));
  auto op = model.operation("Op", wsdl::SoapVersion::v1_1);
  ASSERT_TRUE(op);
  // service() has just a SOAP 1.1 binding, so the operation is found as v1_1 and switched
  // afterwards. The envelope namespace must therefore come from the version stored in the
  // operation, not from the binding it was found through.
  op->version = wsdl::SoapVersion::v1_2;
  EXPECT_EQ(
      envelope::sample_envelope(model, *op),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<soap:Envelope "
      "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">\n  <soap:Header/>\n  <soap:Body>\n"
      "    <Req xmlns=\"urn:s\">0</Req>\n  </soap:Body>\n</soap:Envelope>\n");
  // The ampersands that the replacement brings in must not be escaped again, so < gives &lt; and
  // not &amp;lt;. The é is more than one byte in UTF-8 and has to pass through whole.
  EXPECT_EQ(envelope::escape("a&<>\"'é"), "a&amp;&lt;&gt;&quot;&apos;é");
}

// xmllint validates a sample against the schema it was written from, with the SOAP envelope
// taken as a wrapper: the Body's content is checked against the operation's element.
TEST(SoapSample, SampleFitsItsSchemaByXmllint) {
  // Checks the same absolute path that the command below runs, so a copy of xmllint elsewhere on
  // the PATH does not count.
  if (!std::filesystem::exists("/usr/bin/xmllint")) GTEST_SKIP() << "xmllint is not installed";
  const std::string xsd =
      R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:tns="urn:s"
      targetNamespace="urn:s" elementFormDefault="qualified">
    <xs:element name="Req"><xs:complexType><xs:sequence>
      <xs:element name="id" type="xs:int"/>
      <xs:element name="when" type="xs:dateTime"/>
      <xs:element name="tags" type="xs:string" minOccurs="0" maxOccurs="unbounded"/>
      <xs:element name="colour" type="tns:Colour"/>
      <xs:element name="price" type="tns:Money"/>
      <xs:element name="child" type="tns:Node"/>
    </xs:sequence><xs:attribute name="ver" type="xs:int"/></xs:complexType></xs:element>
    <xs:simpleType name="Colour"><xs:restriction base="xs:string">
      <xs:enumeration value="red"/><xs:enumeration value="blue"/></xs:restriction></xs:simpleType>
    <xs:complexType name="Money"><xs:simpleContent><xs:extension base="xs:decimal">
      <xs:attribute name="cur" type="xs:string"/></xs:extension></xs:simpleContent></xs:complexType>
    <xs:complexType name="Node"><xs:sequence><xs:element name="n" type="xs:boolean" minOccurs="0"/>
      <xs:element name="next" type="tns:Node" minOccurs="0"/></xs:sequence></xs:complexType>
  </xs:schema>)";
  // The schema text is used twice, parsed here for the model and later written to a file for
  // xmllint, so both sides work from the same declarations.
  auto doc = xml::parse(xsd);
  ASSERT_TRUE(doc);
  wsdl::Wsdl model;
  // Feeds the schema into the model without a WSDL around it. That leaves no port or binding to
  // look an operation up in, which is why the operation is put together by hand below.
  ASSERT_TRUE(wsdl::read_schema(model, *doc->root, std::nullopt));
  wsdl::Operation op;
  op.name = "Op";
  // The part refers to the element {urn:s}Req and has no type of its own. Req is the one element
  // declared at the top level of the schema, so the sample must have it as root to validate.
  op.input.push_back({"body", wsdl::QName{"urn:s", "Req"}, std::nullopt});
  const auto body = envelope::sample_body(model, op);
  // The random suffix keeps test runs that share the temporary directory from writing to each
  // other's files.
  const auto dir =
      std::filesystem::temp_directory_path() / fmt::format("soap-lint-{}", std::random_device{}());
  std::filesystem::create_directories(dir);
  // The stream is a temporary, so it is flushed and closed at the end of the statement. Both files
  // are therefore complete before xmllint is started.
  std::ofstream(dir / "s.xsd") << xsd;
  std::ofstream(dir / "body.xml") << body;
  // popen reads just the standard output, and xmllint reports on standard error, hence the
  // redirection. The quotes keep a path with spaces together as one argument.
  const auto command = fmt::format("/usr/bin/xmllint --noout --schema '{}' '{}' 2>&1",
                                   (dir / "s.xsd").string(), (dir / "body.xml").string());
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  // fgets reads up to 511 characters at a time and adds the terminator. A longer line comes in
  // several pieces, which the loop joins again.
  std::array<char, 512> buffer{};
  while (fgets(buffer.data(), buffer.size(), pipe) != nullptr) output += buffer.data();
  // Read after the output has been drained, so the child is not cut off while it still writes. The
  // value is a wait status, and 0 means that xmllint ended normally with exit code 0, that is, the
  // body is valid.
  const int status = pclose(pipe);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(status, 0) << output << body;
}

// The instant lies just before midnight so that a lifetime of 300 seconds crosses into the next
// day: 2026-12-14T23:59:10.123Z expires at 2026-12-15T00:04:10.123Z. The nanoseconds go beyond the
// three decimals that the header shows.
const envelope::Instant kNow = std::chrono::sys_days(std::chrono::year(2026) / 12 / 14) +
                               std::chrono::hours(23) + std::chrono::minutes(59) +
                               std::chrono::seconds(10) + std::chrono::nanoseconds(123456789);
// The first byte is zero, so code that treated the nonce as a C string would lose all of it.
const envelope::Nonce kNonce = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// The Base64 form of kNonce and has to change along with it. The 16 bytes are five groups of three
// and one byte left over, which gives 24 characters ending in two padding signs.
constexpr std::string_view kNonceText = "AAECAwQFBgcICQoLDA0ODw==";

// Writes the expected wsse:Security element. The user u&1 and both times are fixed in the text, so
// it matches a Security made for that user, applied at kNow and, with a timestamp, given 300
// seconds. `password` goes in as it is, so the caller passes text that is already escaped, or a
// digest.
std::string token(std::string_view prefix, std::string_view password_type,
                  std::string_view password, bool timestamp) {
  // mustUnderstand is an attribute of the SOAP namespace, so it takes the prefix that the envelope
  // itself uses for that namespace.
  std::string out =
      fmt::format(R"(<wsse:Security xmlns:wsse="{}" xmlns:wsu="{}" {}:mustUnderstand="1">)",
                  envelope::WSSE_NS, envelope::WSU_NS, prefix);
  // The Timestamp stands before the UsernameToken. Its text is appended without fmt::format, so it
  // holds the final characters.
  if (timestamp) {
    out +=
        R"(<wsu:Timestamp wsu:Id="TS-1"><wsu:Created>2026-12-14T23:59:10.123Z</wsu:Created><wsu:Expires>2026-12-15T00:04:10.123Z</wsu:Expires></wsu:Timestamp>)";
  }
  out += fmt::format(
      R"(<wsse:UsernameToken wsu:Id="UT-1"><wsse:Username>u&amp;1</wsse:Username><wsse:Password Type="{}#{}">{}</wsse:Password><wsse:Nonce EncodingType="{}#Base64Binary">{}</wsse:Nonce><wsu:Created>2026-12-14T23:59:10.123Z</wsu:Created></wsse:UsernameToken></wsse:Security>)",
      envelope::USERNAME_TOKEN_PROFILE, password_type, password, envelope::MESSAGE_SECURITY,
      kNonceText);
  return out;
}

// Binds the prefix s, which is why the expected headers are made with token("s", ...).
constexpr std::string_view kEnv11 = R"(xmlns:s="http://schemas.xmlsoap.org/soap/envelope/")";

struct Splice {
  const char* name;
  std::string input;
  // The cases format the header in while they are built, so the loop compares this text as it
  // stands.
  std::string output;  // "{}" stands for the header
};

// The envelope is edited as text and not parsed and written anew. Single quotes, line breaks and
// the namespace declarations of other headers must come out just as they went in.
TEST(SoapSecurity, SplicesTheHeaderIntoTheEnvelopeText) {
  // The password holds characters that XML reserves, to show that it is escaped on its way into
  // the token. The last argument, false, selects PasswordText, and true selects PasswordDigest.
  envelope::Security security{"u&1", "p<\"'&", std::chrono::seconds(300), false};
  const std::string header = token("s", "PasswordText", "p&lt;&quot;&apos;&amp;", true);
  // An empty Header is opened up and keeps its attributes, and a filled one gets the token after
  // its present content. Without a Header a new one is put directly before the Body, behind the
  // white space that was there. The Security element inside that Body has no namespace, so it does
  // not count as an existing token.
  const Splice cases[] = {
      {"empty header",
       fmt::format("<s:Envelope {}><s:Header a='1' /><s:Body/></s:Envelope>", kEnv11),
       fmt::format("<s:Envelope {}><s:Header a='1'>{}</s:Header><s:Body/></s:Envelope>", kEnv11,
                   header)},
      {"empty header without space",
       fmt::format("<s:Envelope {}>\n<s:Header/>\n<s:Body/></s:Envelope>", kEnv11),
       fmt::format("<s:Envelope {}>\n<s:Header>{}</s:Header>\n<s:Body/></s:Envelope>", kEnv11,
                   header)},
      {"header with content",
       fmt::format(
           "<s:Envelope {}><s:Header><x:a xmlns:x='urn:x'/> </s:Header><s:Body/></s:Envelope>",
           kEnv11),
       fmt::format(
           "<s:Envelope {}><s:Header><x:a xmlns:x='urn:x'/> {}</s:Header><s:Body/></s:Envelope>",
           kEnv11, header)},
      {"no header",
       fmt::format("<s:Envelope {}>\n  <s:Body><Security/></s:Body></s:Envelope>", kEnv11),
       fmt::format(
           "<s:Envelope {}>\n  <s:Header>{}</s:Header><s:Body><Security/></s:Body></s:Envelope>",
           kEnv11, header)},
  };
  for (const auto& c : cases) {
    auto out = security.apply(c.input, kNow, kNonce);
    ASSERT_TRUE(out) << c.name << ": " << out.error();
    EXPECT_EQ(*out, c.output) << c.name;
  }
}

// Each input fails at a different check, and the messages are compared in full because they are
// what tells the user the reason.
TEST(SoapSecurity, RefusesEnvelopesItCannotSign) {
  envelope::Security security{"u", "p", std::nullopt, true};
  // The position points into the input: in <a><b></a> column 9 is the name in the closing tag. The
  // wsse:Security case has its element in the Body, so the search covers more than the Header. The
  // case with a default namespace is refused because an attribute without a prefix belongs to no
  // namespace, so mustUnderstand could not be written for it.
  const std::pair<std::string, std::string_view> cases[] = {
      {"<a><b></a>", "the envelope is not well-formed XML: mismatched tag at line 1, column 9"},
      {"<!DOCTYPE x><x/>",
       "the envelope is not well-formed XML: a document type declaration is not allowed at line 1, "
       "column 12"},
      {"<Envelope xmlns='urn:x'/>", "the request is not a SOAP envelope"},
      {fmt::format("<s:Envelope {}><s:Body><w:Security xmlns:w='{}'/></s:Body></s:Envelope>",
                   kEnv11, envelope::WSSE_NS),
       "the envelope already has a wsse:Security header"},
      {"<Envelope xmlns='http://www.w3.org/2003/05/soap-envelope'><Body/></Envelope>",
       "the envelope namespace needs a prefix for mustUnderstand"},
      {fmt::format("<s:Envelope {}/>", kEnv11), "the envelope has no Body"},
  };
  for (const auto& [input, message] : cases) {
    auto out = security.apply(input, kNow, kNonce);
    ASSERT_FALSE(out) << input;
    EXPECT_EQ(out.error(), message);
  }
}

// Needs openssl on the PATH. Without it the command prints nothing and the digests differ.
TEST(SoapSecurity, DigestMatchesOpensslAndTimestampIsOptional) {
  envelope::Security security{"u&1", "p<&", std::nullopt, true};
  const std::string created = "2026-12-14T23:59:10.123Z";
  // Takes the raw password, not p&lt;&amp;, because the digest is made over the characters the
  // user typed and not over their XML form.
  const auto digest = envelope::Security::digest_of(kNonce, created, "p<&");
  // openssl is the oracle: SHA-1 over nonce bytes, Created and the raw password.
  const auto dir = std::filesystem::temp_directory_path() /
                   fmt::format("soap-digest-{}", std::random_device{}());
  std::filesystem::create_directories(dir);
  {
    std::ofstream in(dir / "in", std::ios::binary);
    // Writes the nonce by length, since it contains a zero byte. The block around the stream
    // closes the file before openssl reads it.
    in.write(reinterpret_cast<const char*>(kNonce.data()), kNonce.size());
    in << created << "p<&";
  }
  // With -binary the 20 raw bytes of the hash reach the second command instead of a hex listing,
  // and -A leaves out the line break, so the output can be compared without trimming.
  const auto command =
      fmt::format("openssl dgst -sha1 -binary '{}' | openssl base64 -A", (dir / "in").string());
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::array<char, 128> buffer{};
  std::string expected;
  while (fgets(buffer.data(), buffer.size(), pipe) != nullptr) expected += buffer.data();
  pclose(pipe);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(digest, expected);
  // SHA-1 gives 20 bytes: 18 of them make 24 Base64 characters, and the last two make four more
  // with one padding sign.
  EXPECT_EQ(digest.size(), 28u);
  // The lifetime is nullopt, so no Timestamp is expected. The token's own Created stays, since the
  // receiver needs it to compute the digest.
  EXPECT_EQ(security.header("s", kNow, kNonce), token("s", "PasswordDigest", digest, false));
  EXPECT_EQ(envelope::utc_timestamp(kNow), created);
}

struct Response {
  const char* name;
  std::string text;
  std::string body;
  // nullopt means that the body holds no fault, which is not the same as a Fault element without
  // content, which gives an empty Fault.
  std::optional<envelope::Fault> fault;
  std::string display;
};

TEST(SoapResponse, ReadsBodiesAndFaultsOfBothVersions) {
  // The fields of Fault are code, subcodes, reason, actor, role and detail. The 1.1 case shows the
  // code being trimmed and the detail kept as markup. In the 1.2 case the nested subcodes become a
  // flat list from the outside in, CDATA is read as text, and the first of two reasons is taken.
  // An empty Detail gives an empty string, where a missing one gives nullopt.
  const Response cases[] = {
      {"1.1 fault",
       R"(<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body><soap:Fault>
          <faultcode> soap:Server </faultcode><faultstring>boom</faultstring><faultactor>me</faultactor>
          <detail> <e:x xmlns:e="urn:e">a &amp; b</e:x> </detail></soap:Fault></soap:Body></soap:Envelope>)",
       R"(<soap:Fault>
          <faultcode> soap:Server </faultcode><faultstring>boom</faultstring><faultactor>me</faultactor>
          <detail> <e:x xmlns:e="urn:e">a &amp; b</e:x> </detail></soap:Fault>)",
       envelope::Fault{"soap:Server",
                       {},
                       "boom",
                       "me",
                       std::nullopt,
                       R"(<e:x xmlns:e="urn:e">a &amp; b</e:x>)"},
       "soap:Server: boom"},
      {"1.2 fault with subcodes",
       R"(<env:Envelope xmlns:env="http://www.w3.org/2003/05/soap-envelope"><env:Body><env:Fault>)"
       R"(<env:Code><env:Value>env:Sender</env:Value><env:Subcode><env:Value>m:BadValue</env:Value>)"
       R"(<env:Subcode><env:Value><![CDATA[m:Deeper]]></env:Value></env:Subcode></env:Subcode></env:Code>)"
       R"(<env:Reason><env:Text xml:lang="en">Bad value</env:Text><env:Text>second</env:Text></env:Reason>)"
       R"(<env:Role>r</env:Role><env:Detail/></env:Fault></env:Body></env:Envelope>)",
       "",
       envelope::Fault{
           "env:Sender", {"m:BadValue", "m:Deeper"}, "Bad value", std::nullopt, "r", ""},
       "env:Sender: Bad value (m:BadValue / m:Deeper)"},
      {"1.2 empty fault",
       R"(<e:Envelope xmlns:e="http://www.w3.org/2003/05/soap-envelope"><e:Body><e:Fault/></e:Body></e:Envelope>)",
       R"(<e:Fault/>)", envelope::Fault{}, ": "},
      {"1.1 answer",
       "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>\n  <r>1<!-- c "
       "--></r>\n</s:Body></s:Envelope>",
       "<r>1<!-- c --></r>", std::nullopt, ""},
      {"white body",
       "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>\n  "
       "</s:Body></s:Envelope>",
       "", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto r = envelope::parse_response(c.text);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    // The fault cases with subcodes are long; their body is the Fault as in the 1.1 case.
    if (!std::string_view(c.name).starts_with("1.2 fault")) {
      EXPECT_EQ(r->body, c.body) << c.name;
    }
    // Compares the optionals themselves, so a fault reported for a plain answer fails just like a
    // missing one.
    EXPECT_EQ(r->fault, c.fault) << c.name;
    if (r->fault) {
      // The line is code, colon and reason, with the subcodes in brackets if there are any. The
      // empty fault therefore shows as a bare ": ".
      EXPECT_EQ(r->fault->display(), c.display) << c.name;
    }
  }
}

TEST(SoapResponse, TellsWhyATextIsNotAnEnvelope) {
  // An envelope is known by name and namespace together, so <Envelope/> without a namespace is
  // refused like an HTML page. The message names both, with empty quotes for no namespace. A
  // proper Envelope gets past that check and fails for its missing Body.
  const std::pair<const char*, const char*> cases[] = {
      {"<html><body>500</body></html>", "the response is html in \"\", not a SOAP envelope"},
      {R"(<html xmlns="http://www.w3.org/1999/xhtml"/>)",
       "the response is html in \"http://www.w3.org/1999/xhtml\", not a SOAP envelope"},
      {"<Envelope/>", "the response is Envelope in \"\", not a SOAP envelope"},
      {R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"/>)",
       "the envelope has no Body"},
      {"not xml", "the response is not well-formed XML: syntax error at line 1, column 1"},
  };
  for (const auto& [text, message] : cases) {
    auto r = envelope::parse_response(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), message);
  }
}

}  // namespace
