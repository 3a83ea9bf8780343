/*
 * Checks how WSDL and XML Schema text becomes a wsdl::Wsdl model, and how files that refer to each
 * other are loaded into one model. The WsdlSchema and WsdlDocument tests mostly pass a string
 * through read(), which parses it and hands the tree to read_document, and then look names up in
 * the model's maps by QName. The WsdlLoad tests cover reference resolution and drive wsdl::Loader
 * by hand with text from memory, while the WsdlFiles fixture writes real files for load_path. Two
 * outcomes are kept apart throughout: a document that cannot be read at all is an error, while a
 * single bad declaration or dangling name only adds a warning to a usable model.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include <fmt/format.h>

#include "api_protocols/soap/wsdl.hpp"
#include "api_protocols/xml/tree.hpp"

namespace wsdl = api_protocols::soap::wsdl;
namespace xml = api_protocols::xml;

namespace {

constexpr std::string_view kXs = "http://www.w3.org/2001/XMLSchema";

// The two placeholders take the attributes and the body in that order. Both go in as arguments, so
// braces inside them are not read as format fields. The xs prefix is already bound here, and
// callers add only targetNamespace, other prefixes or defaults.
std::string schema(std::string_view attributes, std::string_view body) {
  return fmt::format(R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" {}>{}</xs:schema>)",
                     attributes, body);
}

// Folds a parse failure and a read failure into one string error. The parsed tree is destroyed on
// return, so whatever a test looks at afterwards has to be owned by the model. The lent namespace
// is the one a schema without targetNamespace takes on.
std::expected<wsdl::Wsdl, std::string> read(const std::string& text,
                                            std::optional<std::string> lent = std::nullopt) {
  auto doc = xml::parse(text);
  if (!doc) return std::unexpected(doc.error().message());
  wsdl::Wsdl model;
  // The last argument marks the text as the first document, which lets a definitions root set the
  // model's target_namespace.
  if (auto ok = model.read_document(*doc->root, lent, true); !ok)
    return std::unexpected(ok.error());
  return model;
}

wsdl::QName q(std::string_view ns, std::string_view name) {
  return {std::string(ns), std::string(name)};
}

// std::get throws std::bad_variant_access when the particle holds something else, for example a
// Ref or a nested Sequence, so a wrong kind of particle fails the test instead of being misread.
const wsdl::Element& element_of(const wsdl::Particle& p) {
  return std::get<wsdl::Element>(p.value);
}

// A missing name throws std::out_of_range from at(), and a simple type throws from std::get. The
// result refers into the model, so the model has to outlive it.
const wsdl::Complex& complex_of(const wsdl::Wsdl& m, const wsdl::QName& name) {
  return std::get<wsdl::Complex>(m.types.at(name).value);
}

// The body is one broken top-level declaration. The message is only the tail of the expected
// warning, after the words that name the declaration.
struct SchemaError {
  const char* body;
  const char* message;
};

TEST(WsdlSchema, LeavesOutADeclarationItCannotReadAndNamesIt) {
  // The numeric rows probe the edges of the occurrence parser: a leading blank, a minus sign, a
  // lone plus and 4294967296, which is 2^32 and so one more than 32 unsigned bits can hold.
  // UNBOUNDED in capitals is taken for a bad number, not for the keyword.
  const SchemaError cases[] = {
      {R"(<xs:element name="a" type="p:t"/>)", "the prefix p in p:t is not declared"},
      {R"(<xs:complexType name="t"><xs:sequence><xs:element name="a" minOccurs=" 1"/></xs:sequence></xs:complexType>)",
       "minOccurs  1 is not a number"},
      {R"(<xs:complexType name="t"><xs:sequence><xs:element name="a" minOccurs="-1"/></xs:sequence></xs:complexType>)",
       "minOccurs -1 is not a number"},
      {R"(<xs:complexType name="t"><xs:sequence><xs:element name="a" minOccurs="4294967296"/></xs:sequence></xs:complexType>)",
       "minOccurs 4294967296 is not a number"},
      {R"(<xs:complexType name="t"><xs:sequence><xs:element name="a" minOccurs="+"/></xs:sequence></xs:complexType>)",
       "minOccurs + is not a number"},
      {R"(<xs:complexType name="t"><xs:sequence><xs:element name="a" maxOccurs="UNBOUNDED"/></xs:sequence></xs:complexType>)",
       "maxOccurs UNBOUNDED is not a number"},
      {R"(<xs:complexType name="t"><xs:sequence><xs:element type="xs:int"/></xs:sequence></xs:complexType>)",
       "an element has neither name nor ref"},
      {R"(<xs:complexType name="t"><xs:complexContent><o:x xmlns:o="urn:o"/></xs:complexContent></xs:complexType>)",
       "complexContent is empty"},
      {R"(<xs:complexType name="t"><xs:simpleContent/></xs:complexType>)",
       "simpleContent is empty"},
  };
  for (const auto& c : cases) {
    // The sound element comes after the broken declaration, so finding it in the model proves that
    // reading went on past the failure.
    auto m = read(schema(R"(targetNamespace="urn:t")", c.body + std::string(R"(<xs:element name="kept" type="xs:int"/>)")));
    ASSERT_TRUE(m) << c.body << ": " << m.error();
    ASSERT_EQ(m->warnings.size(), 1u) << c.body;
    // The start of the warning names the declaration and differs between rows, so only the end is
    // compared.
    EXPECT_TRUE(m->warnings[0].ends_with(std::string(" was left out: ") + c.message)) << m->warnings[0];
    // A row declares either a type t or a top-level element a. Looking for both names lets one
    // loop serve every row: whichever was broken must not have been entered half read.
    EXPECT_FALSE(m->types.contains(q("urn:t", "t")));
    EXPECT_FALSE(m->elements.contains(q("urn:t", "a")));
    EXPECT_TRUE(m->elements.contains(q("urn:t", "kept")));
  }
}

// Two departures are accepted without a warning: blanks around targetNamespace, which are trimmed
// so that T is found under urn:t, and the misspelt maxOccurs value unbound, which means no limit
// just as unbounded does.
TEST(WsdlSchema, ToleratesWhatRealFilesHold) {
  auto m = read(schema(R"(targetNamespace=" urn:t " xmlns:t="urn:t")",
                       R"(<xs:complexType name="T"><xs:sequence><xs:element name="e" maxOccurs="unbound"/></xs:sequence></xs:complexType>)"));
  ASSERT_TRUE(m) << m.error();
  EXPECT_TRUE(m->warnings.empty());
  const auto& t = complex_of(*m, q("urn:t", "T"));
  const auto& e = element_of(std::get<wsdl::Sequence>(t.particles[0].value).particles[0]);
  EXPECT_EQ(e.max_occurs, std::nullopt);
}

// The schema defines T twice, and the long first definition serves only to be replaced. What its
// local elements turn into is checked in the next test, where that definition stands alone.
TEST(WsdlSchema, ReadsOccurrencesQualificationAndTypes) {
  auto m =
      read(schema(R"(targetNamespace="urn:t" xmlns:t="urn:t" elementFormDefault="qualified")", R"(
    <xs:complexType name="T">
      <xs:sequence>
        <xs:element name="plus" type="xs:int" minOccurs="+0" maxOccurs="unbounded"/>
        <xs:element name="local" form="unqualified" type="t:Other" nillable="1"/>
        <xs:element name="both" type="xs:string" nillable="true"><xs:complexType/></xs:element>
        <xs:element name="anon"><xs:simpleType><xs:restriction base="xs:int"/></xs:simpleType></xs:element>
        <xs:element name="bare"/>
        <xs:element ref="t:Top" maxOccurs="3"/>
      </xs:sequence>
      <xs:attribute name="id" use="required"/>
      <xs:attribute ref="t:skipped"/>
    </xs:complexType>
    <xs:element name="Top" type="T"/>
    <xs:element ref="t:Top"/>
    <xs:simpleType name="Colour"><xs:restriction base="xs:string">
      <xs:enumeration value="red"/><xs:enumeration/><xs:enumeration value="blue"/></xs:restriction></xs:simpleType>
    <xs:simpleType name="List"><xs:list itemType="xs:int"/></xs:simpleType>
    <xs:complexType name="T"><xs:sequence><xs:element name="second"/></xs:sequence></xs:complexType>
  )"));
  ASSERT_TRUE(m) << m.error();
  // The second definition of T replaced the first.
  const auto& second = complex_of(*m, q("urn:t", "T"));
  // Had the two definitions been merged, the first one's content would show up here or in the
  // sequence below.
  ASSERT_EQ(second.particles.size(), 1u);
  const auto& only = std::get<wsdl::Sequence>(second.particles[0].value).particles;
  EXPECT_EQ(element_of(only.at(0)).name, "second");
  // The local element gets the target namespace because elementFormDefault is qualified.
  EXPECT_EQ(element_of(only.at(0)).namespace_, "urn:t");

  // An unprefixed type without a default namespace declaration is in no namespace.
  EXPECT_EQ(*m->elements.at(q("urn:t", "Top")).type.named(), q("", "T"));
  // Only Top is entered. Elements inside types are not global, and the top-level element that
  // carries a ref instead of a name adds no entry.
  EXPECT_EQ(m->elements.size(), 1u);
  const auto& colour = std::get<wsdl::Simple>(m->types.at(q("urn:t", "Colour")).value);
  EXPECT_EQ(colour.base, q(kXs, "string"));
  // The enumeration without a value is skipped and does not become an empty string, and the rest
  // keep their document order.
  EXPECT_EQ(colour.enumeration, (std::vector<std::string>{"red", "blue"}));
  // A list type is recorded with xs:string as its base, not with its item type xs:int.
  EXPECT_EQ(std::get<wsdl::Simple>(m->types.at(q("urn:t", "List")).value).base, q(kXs, "string"));
}

TEST(WsdlSchema, ReadsLocalElementsOfTheFirstDefinition) {
  auto m =
      read(schema(R"(targetNamespace="urn:t" xmlns:t="urn:t" elementFormDefault="qualified")", R"(
    <xs:complexType name="T">
      <xs:sequence>
        <xs:element name="plus" type="xs:int" minOccurs="+0" maxOccurs="unbounded"/>
        <xs:element name="local" form="unqualified" type="t:Other" nillable="1"/>
        <xs:element name="both" type="xs:string" nillable="true"><xs:complexType/></xs:element>
        <xs:element name="bare"/>
        <xs:element ref="t:Top" maxOccurs="3"/>
      </xs:sequence>
      <xs:attribute name="id" use="required"/>
      <xs:attribute ref="t:skipped"/>
    </xs:complexType>)"));
  ASSERT_TRUE(m) << m.error();
  const auto& t = complex_of(*m, q("urn:t", "T"));
  // The type's particles hold the one sequence, and the five elements are inside it. Their order
  // in the schema fixes the indexes used below.
  const auto& items = std::get<wsdl::Sequence>(t.particles.at(0).value).particles;
  ASSERT_EQ(items.size(), 5u);
  const auto& plus = element_of(items[0]);
  // A leading plus sign is accepted before digits, so +0 reads as 0, whereas a plus alone is
  // refused.
  EXPECT_EQ(plus.min_occurs, 0u);
  // An empty max_occurs stands for no upper limit, so code that reads it must not take a missing
  // value for zero or one.
  EXPECT_EQ(plus.max_occurs, std::nullopt);
  EXPECT_EQ(plus.namespace_, "urn:t");
  const auto& local = element_of(items[1]);
  // The element's own form attribute overrides elementFormDefault, which gives plus the namespace
  // urn:t and leaves local with none.
  EXPECT_EQ(local.namespace_, "");
  // No type Other is defined in this schema. Type names are stored as written and are not checked
  // while a schema is read.
  EXPECT_EQ(*local.type.named(), q("urn:t", "Other"));
  EXPECT_FALSE(local.nillable);
  const auto& both = element_of(items[2]);
  // When an element has both a type attribute and an inline type, the attribute wins.
  EXPECT_EQ(*both.type.named(), q(kXs, "string"));
  EXPECT_TRUE(both.nillable);
  // An element with neither a type attribute nor an inline type is given xs:anyType, so there is a
  // named type to follow here too.
  EXPECT_EQ(*element_of(items[3]).type.named(), q(kXs, "anyType"));
  // An element with ref becomes a Ref, a different alternative from Element, with its own
  // occurrence limits. Calling element_of on it would throw.
  const auto& ref = std::get<wsdl::Ref>(items[4].value);
  EXPECT_EQ(ref.ref, q("urn:t", "Top"));
  EXPECT_EQ(ref.max_occurs, 3u);
  // The attribute that only has a ref is left out, so one remains, and having no type of its own
  // it counts as xs:string.
  ASSERT_EQ(t.attributes.size(), 1u);
  EXPECT_EQ(t.attributes[0].name, "id");
  EXPECT_EQ(t.attributes[0].type, q(kXs, "string"));
  EXPECT_TRUE(t.attributes[0].required);
}

// The empty default namespace declaration leaves unprefixed names in no namespace. Together with a
// missing targetNamespace and a lent urn:lent, this is the case of a schema that takes on the
// namespace of whoever includes it.
TEST(WsdlSchema, ReadsDerivationsGroupsAndChameleonNames) {
  auto m = read(schema("xmlns=\"\"", R"(
    <xs:complexType name="Ext"><xs:complexContent><xs:extension base="Base">
      <xs:sequence><xs:element name="e" type="Local"/></xs:sequence><xs:attribute name="a" type="A"/>
    </xs:extension></xs:complexContent><xs:attribute name="outer"/></xs:complexType>
    <xs:complexType name="Res"><xs:complexContent><xs:restriction base="Base">
      <xs:choice><xs:element name="r"/><xs:any/></xs:choice></xs:restriction></xs:complexContent></xs:complexType>
    <xs:complexType name="Sim"><xs:simpleContent><xs:restriction base="xs:int"/></xs:simpleContent></xs:complexType>
    <xs:complexType name="G"><xs:group ref="x"><xs:sequence><xs:element name="g"/></xs:sequence></xs:group></xs:complexType>
  )"),
                "urn:lent");
  ASSERT_TRUE(m) << m.error();
  // A schema without targetNamespace borrows the lent one, and so do its unprefixed names.
  const auto& ext = complex_of(*m, q("urn:lent", "Ext"));
  EXPECT_EQ(ext.extension_base, q("urn:lent", "Base"));
  EXPECT_EQ(
      *element_of(std::get<wsdl::Sequence>(ext.particles.at(0).value).particles.at(0)).type.named(),
      q("urn:lent", "Local"));
  // Attributes are collected from inside the extension and from the complexType around it, the
  // inner ones first.
  ASSERT_EQ(ext.attributes.size(), 2u);
  EXPECT_EQ(ext.attributes[0].type, q("urn:lent", "A"));
  EXPECT_EQ(ext.attributes[1].name, "outer");
  const auto& res = complex_of(*m, q("urn:lent", "Res"));
  // Only an extension records a base. A restriction restates its content, so its particles are
  // read as the type's own and nothing is to be added from Base.
  EXPECT_EQ(res.extension_base, std::nullopt);
  // The wildcard counts as a particle beside the element r, which makes two.
  EXPECT_EQ(std::get<wsdl::Choice>(res.particles.at(0).value).particles.size(), 2u);
  // For simple content the base goes into a field of its own, and here a restriction does record
  // it. The prefixed name xs:int keeps its namespace and is not moved to the lent one.
  EXPECT_EQ(complex_of(*m, q("urn:lent", "Sim")).simple_content_base, q(kXs, "int"));
  // A group's content is a direct particle of the type.
  const auto& g = complex_of(*m, q("urn:lent", "G"));
  ASSERT_EQ(g.particles.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<wsdl::Sequence>(g.particles[0].value));
}

// With 200 nested sequences the bound of 64 is passed by a wide margin. Exceeding it costs only
// the type that nests too deep: the document still reads, with one warning and no partly built
// type.
TEST(WsdlSchema, RefusesNestingBeyondTheBound) {
  std::string body;
  for (int i = 0; i < 200; ++i) body += "<xs:sequence>";
  for (int i = 0; i < 200; ++i) body += "</xs:sequence>";
  auto m =
      read(schema("", fmt::format(R"(<xs:complexType name="Deep">{}</xs:complexType>)", body)));
  ASSERT_TRUE(m) << m.error();
  ASSERT_EQ(m->warnings.size(), 1u);
  EXPECT_EQ(m->warnings[0], "the type Deep was left out: the schema nests content more than 64 levels deep");
  EXPECT_TRUE(m->types.empty());
}

// Shared by the two tests below, which index ports and operations by position, so the order of
// entries matters. The odd entries are deliberate: GetB is overloaded, one fault has no message
// and another no name, OnlyOld names a message that does not exist, NotInPortType is known only to
// a binding, one binding is plain HTTP, and two ports have no usable address.
constexpr const char* kService = R"(<definitions xmlns="http://schemas.xmlsoap.org/wsdl/"
    xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/" xmlns:soap12="http://schemas.xmlsoap.org/wsdl/soap12/"
    xmlns:http="http://schemas.xmlsoap.org/wsdl/http/"
    xmlns:tns="urn:svc" xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace="urn:svc">
  <types>
    <xs:schema targetNamespace="urn:svc"><xs:element name="GetA" type="xs:string"/></xs:schema>
    <xs:schema><xs:element name="Plain" type="xs:int"/></xs:schema>
  </types>
  <types><xs:schema targetNamespace="urn:svc"><xs:element name="Ignored"/></xs:schema></types>
  <message name="In"><part name="p" element="tns:GetA"/><part name="q" type="xs:int"/></message>
  <message name="Out"/>
  <message name="F1"><part name="f1" element="tns:E1"/></message>
  <message name="F2"><part name="f2" element="tns:E2"/></message>
  <portType name="PT">
    <operation name="GetB"><documentation>
        first GetB  </documentation><input message="tns:In"/></operation>
    <operation name="GetA"><input message="tns:In"/><output message="tns:Out"/>
      <fault name="x" message="tns:F1"/><fault name="nomsg"/><fault message="tns:F2"/></operation>
    <operation name="GetB"><documentation>second</documentation></operation>
    <operation name="OnlyOld"><input message="tns:Missing"/></operation>
  </portType>
  <binding name="B11" type="tns:PT"><soap:binding style="rpc"/>
    <operation name="GetB"><soap:operation soapAction="urn:b" style="document"/></operation>
    <operation name="GetA"><soap:operation soapAction="urn:a"/><input><soap:body namespace="urn:body"/></input></operation>
    <operation name="OnlyOld"/>
    <operation name="NotInPortType"/>
  </binding>
  <binding name="B12" type="tns:PT"><soap12:binding/>
    <operation name="GetA"><soap12:operation soapAction="urn:a12" style="rpc"/></operation>
    <operation name="GetB"/>
  </binding>
  <binding name="Http"><http:binding verb="GET"/></binding>
  <service name="S">
    <port name="P11" binding="tns:B11"><soap:address location="http://h/11"/></port>
    <port name="P12" binding="tns:B12"><soap12:address location="http://h/12"/></port>
    <port name="PH" binding="tns:Http"><soap:address location="http://h/http"/></port>
    <port name="NoLocation"><soap:address/></port>
    <port name="NoAddress"/>
  </service>
</definitions>)";

TEST(WsdlDocument, ReadsDefinitionsIntoTheModel) {
  auto m = read(kService);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->target_namespace, "urn:svc");
  EXPECT_TRUE(m->elements.contains(q("urn:svc", "GetA")));
  // An embedded schema without targetNamespace does not inherit the one of the definitions around
  // it, so Plain is in no namespace.
  EXPECT_TRUE(m->elements.contains(q("", "Plain")));
  // Only the first types element is read, and this one is in the second.
  EXPECT_FALSE(m->elements.contains(q("urn:svc", "Ignored")));
  EXPECT_EQ(m->messages.at(q("urn:svc", "In")).size(), 2u);
  EXPECT_EQ(m->messages.at(q("urn:svc", "In"))[1].type, q(kXs, "int"));
  // A message without parts still has an entry. That keeps an empty message distinct from one that
  // is not defined.
  EXPECT_TRUE(m->messages.at(q("urn:svc", "Out")).empty());
  EXPECT_EQ(m->bindings.size(), 2u);
  EXPECT_FALSE(m->bindings.contains(q("urn:svc", "Http")));
  EXPECT_TRUE(m->bindings.at(q("urn:svc", "B11")).rpc);
  EXPECT_TRUE(m->bindings.at(q("urn:svc", "B12")).soap12);
  // P11, P12 and PH remain, since a port needs an address with a location. PH stays although its
  // binding was not kept, and it yields nothing when operations are joined.
  ASSERT_EQ(m->ports.size(), 3u);
  EXPECT_EQ(m->ports[1].location, "http://h/12");
  const auto& ops = m->port_types.at(q("urn:svc", "PT"));
  EXPECT_EQ(ops[0].documentation, "first GetB");
  // A fault without a message attribute is skipped, while one without a name is kept, because the
  // message name is what is stored.
  EXPECT_EQ(ops[1].faults, (std::vector<wsdl::QName>{q("urn:svc", "F1"), q("urn:svc", "F2")}));
  EXPECT_EQ(ops[3].documentation, "");
}

TEST(WsdlDocument, JoinsOperationsPerPortAndVersion) {
  auto m = read(kService);
  ASSERT_TRUE(m);
  const auto all = m->operations();
  std::vector<std::string> seen;
  for (const auto& op : all) {
    seen.push_back(fmt::format("{}/{}/{}/{}", op.port, op.name,
                               api_core::protocol::to_string(op.version), op.rpc ? "rpc" : "doc"));
  }
  // Operations follow the order of ports and then of the binding, not of the portType: P12 lists
  // GetA before GetB. NotInPortType drops out for want of a portType entry. The style is the
  // operation's own if given, else the binding's, else document: under the rpc binding B11, GetB
  // says document and becomes doc, while GetA says nothing and stays rpc.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"P11/GetB/1.1/doc", "P11/GetA/1.1/rpc", "P11/OnlyOld/1.1/rpc",
                                      "P12/GetA/1.2/rpc", "P12/GetB/1.2/doc"}));
  // Overloaded names take the first portType operation.
  EXPECT_EQ(all[0].documentation, "first GetB");
  EXPECT_EQ(all[0].action, "urn:b");
  // Without a namespace on soap:body the operation takes the target namespace. GetA in the same
  // binding has one, and it wins.
  EXPECT_EQ(all[0].namespace_, "urn:svc");
  EXPECT_EQ(all[1].namespace_, "urn:body");
  EXPECT_EQ(all[1].faults.size(), 2u);
  // The faults of a joined operation are message parts: f2 is the name of the part in message F2,
  // as the fault itself has no name.
  EXPECT_EQ(all[1].faults[1].name, "f2");
  // OnlyOld refers to a message that is not defined. The operation is still listed, only with no
  // input parts.
  EXPECT_TRUE(all[2].input.empty());
  EXPECT_EQ(all[4].action, "");

  auto twelve = m->operation("GetA", wsdl::SoapVersion::v1_2);
  ASSERT_TRUE(twelve);
  EXPECT_EQ(twelve->endpoint, "http://h/12");
  EXPECT_EQ(twelve->action, "urn:a12");
  auto missing = m->operation("OnlyOld", wsdl::SoapVersion::v1_2);
  ASSERT_FALSE(missing);
  // The list covers the names of both SOAP versions, sorted and without repeats: GetA is offered
  // by two ports but appears once, and OnlyOld is listed although it exists only for 1.1.
  EXPECT_EQ(missing.error(), "no SOAP 1.2 operation OnlyOld; the WSDL has GetA, GetB, OnlyOld");
  wsdl::Wsdl empty;
  EXPECT_EQ(empty.operation("X", wsdl::SoapVersion::v1_1).error(),
            "no SOAP 1.1 operation X; the WSDL has ");
}

// Used with two meanings: the message is the error of the whole read in one test and the single
// warning of a successful read in the other. Both compare it in full.
struct DocumentError {
  const char* text;
  const char* message;
};

TEST(WsdlDocument, RefusesWhatItCannotRead) {
  // The first row has the right local name in a foreign namespace, which shows that the root is
  // matched by namespace as well as by name. The second is a WSDL 2.0 root.
  const DocumentError cases[] = {
      {R"(<definitions xmlns="urn:other"/>)",
       "the root element is definitions, not wsdl:definitions or xsd:schema"},
      {R"(<description xmlns="http://www.w3.org/ns/wsdl"/>)",
       "the root element is description, not wsdl:definitions or xsd:schema"},
  };
  for (const auto& c : cases) {
    auto m = read(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error(), c.message);
  }
}

TEST(WsdlDocument, LeavesOutADefinitionItCannotReadAndNamesIt) {
  // Each document holds one broken definition and a sound message called ok after it, so one
  // comparison covers the warning and another that reading carried on.
  const DocumentError cases[] = {
      {R"(<definitions xmlns="http://schemas.xmlsoap.org/wsdl/" xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/">
         <binding name="b"><soap:binding/></binding><message name="ok"/></definitions>)",
       "the binding b was left out: a binding has no type"},
      {R"(<definitions xmlns="http://schemas.xmlsoap.org/wsdl/" xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/">
         <service><port name="p"><soap:address location="x"/></port></service><message name="ok"/></definitions>)",
       "the port p was left out: a port has no binding"},
      {R"(<definitions xmlns="http://schemas.xmlsoap.org/wsdl/"><message name="m"><part element="u:x"/></message><message name="ok"/></definitions>)",
       "the message m was left out: the prefix u in u:x is not declared"},
  };
  for (const auto& c : cases) {
    auto m = read(c.text);
    ASSERT_TRUE(m) << c.text << ": " << m.error();
    EXPECT_EQ(m->warnings, std::vector<std::string>{c.message});
    EXPECT_TRUE(m->messages.contains(q("", "ok")));
    EXPECT_TRUE(m->bindings.empty());
    EXPECT_TRUE(m->ports.empty());
  }
}

// The trimmed value has to match the one declared for tns. If the white space were kept, the
// binding, portType and message would be filed under a name that the tns references never spell,
// and the port would give no operations.
TEST(WsdlDocument, ATargetNamespaceWithWhiteSpaceAroundItStillJoinsItsOperations) {
  auto m = read(R"(<definitions xmlns="http://schemas.xmlsoap.org/wsdl/" xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/"
      xmlns:tns="urn:svc" targetNamespace="  urn:svc
  ">
    <message name="In"/>
    <portType name="PT"><operation name="Op"><input message="tns:In"/></operation></portType>
    <binding name="B" type="tns:PT"><soap:binding style="document"/><operation name="Op"><soap:operation soapAction="urn:op"/></operation></binding>
    <service name="S"><port name="P" binding="tns:B"><soap:address location="http://127.0.0.1/x"/></port></service>
  </definitions>)");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->target_namespace, "urn:svc");
  const auto ops = m->operations();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].name, "Op");
  EXPECT_EQ(ops[0].action, "urn:op");
}

// The prefix the definitions are named with declares the target namespace, written a little
// differently. White space around it is no part of it; any other difference leaves the names
// dangling, and the loader says which and where their definitions are.
TEST(WsdlLoad, ResolvesPrefixesAgainstTheirDeclaredNamespaceOrSaysWhyNot) {
  struct Case {
    const char* item;
    const char* declared;  // xmlns:tns
    const char* message;   // the one warning, or "" for none and one operation
  };
  const Case cases[] = {
      {"a blank and a line break after it", "http://h/svc \n ", ""},
      {"a port the target namespace lacks", "http://h:80/svc",
       "the port P names the SOAP binding B in http://h:80/svc, which the description defines in http://h/svc "
       "only, so it gives no operations"},
      {"a doubled slash", "http://h//svc",
       "the port P names the SOAP binding B in http://h//svc, which the description defines in http://h/svc only, "
       "so it gives no operations"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    const std::string text = fmt::format(
        R"(<definitions xmlns="http://schemas.xmlsoap.org/wsdl/" xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/"
        xmlns:tns="{}" targetNamespace="http://h/svc">
      <message name="In"/>
      <portType name="PT"><operation name="Op"><input message="tns:In"/></operation></portType>
      <binding name="B" type="tns:PT"><soap:binding style="document"/><operation name="Op"/></binding>
      <service name="S"><port name="P" binding="tns:B"><soap:address location="http://127.0.0.1/x"/></port></service>
    </definitions>)",
        c.declared);
    // The loader hands out locations and the caller supplies the text, so mem.wsdl is only a label
    // here and no such file is needed.
    wsdl::Loader loader("mem.wsdl");
    auto first = loader.next();
    // Two layers are tested: next() can fail, and when it succeeds it may hold no location because
    // nothing is left to read.
    ASSERT_TRUE(first && *first);
    ASSERT_TRUE(loader.read(**first, text));
    // This calls next() twice once the documents are used up. The second call must again report
    // that nothing is left, and the comparison below, which expects exactly one warning, shows
    // that asking again does not repeat it.
    ASSERT_TRUE(loader.next() && !*loader.next());
    const auto& model = loader.model();
    if (std::string_view(c.message).empty()) {
      // The streamed message is evaluated only when the expectation fails, so at(0) is not reached
      // with an empty list.
      EXPECT_TRUE(model.warnings.empty()) << model.warnings.at(0);
      EXPECT_EQ(model.operations().size(), 1u);
    } else {
      EXPECT_EQ(model.warnings, std::vector<std::string>{c.message});
      EXPECT_TRUE(model.operations().empty());
    }
  }
}

// Past the binding, a portType or message that dangles is named too, once, with its namespace.
TEST(WsdlLoad, NamesADanglingPortTypeAndMessage) {
  wsdl::Loader loader("mem.wsdl");
  auto first = loader.next();
  ASSERT_TRUE(first && *first);
  ASSERT_TRUE(loader.read(**first, R"(<definitions xmlns="http://schemas.xmlsoap.org/wsdl/"
      xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/" xmlns:tns="urn:a" targetNamespace="urn:a">
    <portType name="PT"><operation name="Op"><input message="tns:Gone"/></operation></portType>
    <binding name="B" type="tns:PT"><soap:binding/><operation name="Op"/></binding>
    <binding name="C" type="tns:Missing"><soap:binding/></binding>
    <service name="S"><port name="P" binding="tns:B"><soap:address location="x"/></port>
      <port name="Q" binding="tns:B"><soap:address location="y"/></port>
      <port name="R" binding="tns:C"><soap:address location="z"/></port></service>
  </definitions>)"));
  // A name can be called dangling only once no further document could define it, so the warnings
  // are looked at after next() has found nothing more to read.
  ASSERT_TRUE(loader.next());
  EXPECT_EQ(loader.model().warnings,
            (std::vector<std::string>{
                "the operation Op names the message Gone in urn:a, which the description does not define, so its "
                "envelope has no parts",
                "the binding C names the portType Missing in urn:a, which the description does not define, so its "
                "ports give no operations"}));
  // Ports P and Q share binding B and give Op once each, although the missing message was reported
  // once. The dangling portType costs port R its operations, whereas the dangling message costs
  // only the parts.
  EXPECT_EQ(loader.model().operations().size(), 2u);
}

// A definitions root read as a later document leaves target_namespace alone, and so does a schema
// root even when it is flagged as the first.
TEST(WsdlDocument, FirstFlagDecidesTheTargetNamespace) {
  auto doc = xml::parse(
      R"(<definitions xmlns="http://schemas.xmlsoap.org/wsdl/" targetNamespace="urn:x"/>)");
  auto xsd = xml::parse(schema(R"(targetNamespace="urn:s")", ""));
  wsdl::Wsdl model;
  model.target_namespace = "kept";
  ASSERT_TRUE(model.read_document(*doc->root, std::nullopt, false));
  ASSERT_TRUE(model.read_document(*xsd->root, std::nullopt, true));
  EXPECT_EQ(model.target_namespace, "kept");
}

struct Resolution {
  const char* base;
  const char* reference;
  const char* location;
};

TEST(WsdlLoad, ResolvesReferences) {
  // A reference replaces the last segment of the base, and dot segments are then folded. For
  // a/main.wsdl and ../../x.xsd the first .. removes a, the second has nothing left to remove and
  // stays, giving ../x.xsd. An absolute path or URL ignores the base. With a URL base the query
  // goes too and the host and port stay, so main?wsdl gives way to types/t.xsd.
  const Resolution cases[] = {
      {"/srv/wsdl/main.wsdl", "types.xsd", "/srv/wsdl/types.xsd"},
      {"/srv/wsdl/main.wsdl", "../common/base.xsd", "/srv/common/base.xsd"},
      {"/srv/wsdl/main.wsdl", "./a/./b.xsd", "/srv/wsdl/a/b.xsd"},
      {"main.wsdl", "../x.xsd", "../x.xsd"},
      {"a/main.wsdl", "../../x.xsd", "../x.xsd"},
      {"/srv/wsdl/main.wsdl", "/etc/other.xsd", "/etc/other.xsd"},
      {"/srv/wsdl/main.wsdl", "http://h/x.xsd", "http://h/x.xsd"},
      {"http://h:8080/svc/main?wsdl", "types/t.xsd", "http://h:8080/svc/types/t.xsd"},
      {"http://h/svc/main.wsdl", "../x.xsd", "http://h/x.xsd"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wsdl::resolve(c.base, c.reference), c.location) << c.reference;
}

TEST(WsdlLoad, ListsImportsWithLentNamespaces) {
  auto doc = xml::parse(
      R"(<definitions xmlns="http://schemas.xmlsoap.org/wsdl/" xmlns:xs="http://www.w3.org/2001/XMLSchema">
    <import location="other.wsdl"/><import namespace="no-location"/>
    <types><xs:schema targetNamespace="urn:t"><xs:import schemaLocation="i.xsd" namespace="urn:i"/>
      <xs:include schemaLocation="c.xsd"/><xs:redefine schemaLocation="r.xsd"/></xs:schema>
      <xs:schema><xs:include schemaLocation="n.xsd"/></xs:schema></types></definitions>)");
  ASSERT_TRUE(doc);
  std::vector<wsdl::Reference> refs;
  wsdl::imports(*doc->root, "/d/main.wsdl", refs);
  // Include and redefine lend the namespace of the schema they stand in, while both kinds of
  // import lend none. For n.xsd the lent value is an empty string, not a missing one, because its
  // schema has no targetNamespace. The import without a location is left out.
  EXPECT_EQ(refs, (std::vector<wsdl::Reference>{{"/d/other.wsdl", std::nullopt},
                                                {"/d/i.xsd", std::nullopt},
                                                {"/d/c.xsd", "urn:t"},
                                                {"/d/r.xsd", "urn:t"},
                                                {"/d/n.xsd", ""}}));
}

// Gives each test a directory of its own, since GoogleTest builds a new fixture object per test.
// The random suffix keeps runs on the same machine apart, and TearDown removes the directory even
// after a failed assertion.
class WsdlFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           fmt::format("wsdl-load-{}", std::random_device{}());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& text) {
    const auto path = dir_ / name;
    // Binary mode keeps the bytes exactly as given, which the size limit and invalid UTF-8 tests
    // depend on. The temporary stream is closed at the end of the statement, so the file is
    // complete before its path is returned. An existing file is replaced.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  std::filesystem::path dir_;
};

// Refers to itself, to types.xsd and, from the embedded schema, to chameleon.xsd. The self-import
// would never end if a location could be loaded twice.
constexpr const char* kMain = R"(<definitions xmlns="http://schemas.xmlsoap.org/wsdl/"
  xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/" xmlns:tns="urn:m" targetNamespace="urn:m"
  xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <import location="main.wsdl"/>
  <import location="types.xsd"/>
  <types><xs:schema targetNamespace="urn:m"><xs:include schemaLocation="chameleon.xsd"/></xs:schema></types>
  <message name="In"><part name="p" element="tns:Req"/></message>
  <portType name="PT"><operation name="Op"><input message="tns:In"/></operation></portType>
  <binding name="B" type="tns:PT"><soap:binding/><operation name="Op"/></binding>
  <service name="S"><port name="P" binding="tns:B"><soap:address location="http://h/"/></port></service>
</definitions>)";

TEST_F(WsdlFiles, LoadsTheGraphOnceEachLastReferenceFirst) {
  const auto main = write("main.wsdl", kMain);
  write(
      "types.xsd",
      schema(R"(targetNamespace="urn:m")",
             R"(<xs:include schemaLocation="types.xsd"/><xs:element name="Req" type="xs:int"/>)"));
  write("chameleon.xsd",
        schema("", R"(<xs:element name="Req" type="T"/><xs:simpleType name="T"/>)"));
  auto m = wsdl::Wsdl::load_path(main);
  ASSERT_TRUE(m) << m.error();
  // The later reference, chameleon.xsd, is read before types.xsd. This order is more than
  // cosmetic: a later definition replaces an earlier one, so it decides which Req survives.
  EXPECT_EQ(m->documents, (std::vector<std::string>{main, (dir_ / "chameleon.xsd").string(),
                                                    (dir_ / "types.xsd").string()}));
  // types.xsd was read last, so its Req wins over the chameleon's.
  EXPECT_EQ(*m->elements.at(q("urn:m", "Req")).type.named(), q(kXs, "int"));
  // The chameleon file has no targetNamespace, so its T is filed under urn:m, lent by the schema
  // that includes it.
  EXPECT_TRUE(m->types.contains(q("urn:m", "T")));
  EXPECT_EQ(m->operations().size(), 1u);
}

TEST_F(WsdlFiles, ReadsSixtyFourDocumentsAndRefusesTheSixtyFifth) {
  // The files form a chain in which each includes the next, and the first one counts towards the
  // limit. The second round overwrites the first: s63.xsd, which used to end the chain, now
  // includes s64.xsd, the sixty-fifth document.
  for (const int total : {64, 65}) {
    for (int i = 0; i < total; ++i) {
      const std::string next =
          i + 1 < total ? fmt::format(R"(<xs:include schemaLocation="s{}.xsd"/>)", i + 1) : "";
      write(fmt::format("s{}.xsd", i), schema("", next));
    }
    auto m = wsdl::Wsdl::load_path(dir_ / "s0.xsd");
    if (total == 64) {
      ASSERT_TRUE(m) << m.error();
      EXPECT_EQ(m->documents.size(), 64u);
    } else {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error(), "more than 64 documents are imported");
    }
  }
}

TEST_F(WsdlFiles, FramesEveryFailureWithTheLocation) {
  const auto net = write("net.wsdl", schema("", R"(<xs:import schemaLocation="http://h/x.xsd"/>)"));
  const auto doctype = write("doctype.wsdl", "<!DOCTYPE x><x/>");
  const auto bad_root = write("root.wsdl", "<x/>");
  // The byte E9 is a letter in Latin-1 but opens a three-byte sequence in UTF-8, and the < after
  // it cannot continue one. It follows the three bytes of <x>, hence index 3 in the message. The
  // hex escape ends there because < is not a hex digit.
  const auto latin1 = write("latin1.wsdl", "<x>\xE9</x>");
  auto m = wsdl::Wsdl::load_path(net);
  // The error is framed with the refused location, not with the file that imports it.
  EXPECT_EQ(m.error(), "http://h/x.xsd: a WSDL on disk may not import from the network here");
  // The network check is on the exact lower-case prefix; capitals are a file name.
  m = wsdl::Wsdl::load_path("HTTP://h/x.xsd");
  EXPECT_EQ(m.error(), "HTTP://h/x.xsd: No such file or directory");
  m = wsdl::Wsdl::load_path(doctype);
  // Column 12 is the > that closes the declaration: nine characters up to the end of DOCTYPE, then
  // a blank, the x and the bracket.
  EXPECT_EQ(m.error(), doctype +
                           " is not well-formed XML: a document type declaration is not allowed at "
                           "line 1, column 12");
  m = wsdl::Wsdl::load_path(bad_root);
  EXPECT_EQ(m.error(), bad_root + ": the root element is x, not wsdl:definitions or xsd:schema");
  m = wsdl::Wsdl::load_path(latin1);
  // The path appears twice because the message about the encoding already names the file, and the
  // loader puts the location in front of it as well.
  EXPECT_EQ(m.error(), latin1 + ": " + latin1 +
                           " is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 3");
}

TEST_F(WsdlFiles, ReadsExactlySixteenMebibytes) {
  const std::string open = schema("", "<!--");
  const std::string close = "-->" + std::string("</xs:schema>");
  // schema() closes the element right after the comment opener, so that end tag is cut off here
  // and added again behind the comment by close.
  std::string text = open.substr(0, open.size() - std::string("</xs:schema>").size());
  const std::size_t cap = wsdl::MAX_DOCUMENT_BYTES;
  // The filler makes up whatever the opening and closing text leave of the limit. It is free of
  // hyphens because a double hyphen may not occur inside an XML comment.
  text += std::string(cap - text.size() - close.size(), 'x');
  text += close;
  ASSERT_EQ(text.size(), cap);
  const auto exact = write("exact.xsd", text);
  EXPECT_TRUE(wsdl::Wsdl::load_path(exact));
  // A blank after the root element is well-formed XML, so the one extra byte can be refused only
  // for its size.
  const auto over = write("over.xsd", text + " ");
  auto m = wsdl::Wsdl::load_path(over);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), over + ": " + over + ": the file is larger than the 16 MB limit");
}

}  // namespace
