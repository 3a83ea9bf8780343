#pragma once
// The JUnit XML report as build servers read it, written from the format's public description:
// test suites of test cases, each case passing or carrying one failure, error or skip. Tests that
// make JUnit text write this schema next to it and check the text with `xmllint --schema`.

#include <string>
#include <string_view>

#include "loopback_servers.hpp"

namespace api_engine::loopback {

inline constexpr std::string_view kJUnitSchema = R"xsd(<?xml version="1.0" encoding="UTF-8"?>
<!-- The JUnit XML report as build servers read it: test suites of test cases, each case passing,
     or carrying one failure or one error. Written from the format's public description. -->
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" elementFormDefault="qualified">
  <xs:simpleType name="count">
    <xs:restriction base="xs:nonNegativeInteger"/>
  </xs:simpleType>
  <xs:complexType name="problem">
    <xs:simpleContent>
      <xs:extension base="xs:string">
        <xs:attribute name="message" type="xs:string"/>
        <xs:attribute name="type" type="xs:string" use="required"/>
      </xs:extension>
    </xs:simpleContent>
  </xs:complexType>
  <xs:complexType name="testcase">
    <xs:choice minOccurs="0" maxOccurs="1">
      <xs:element name="failure" type="problem"/>
      <xs:element name="error" type="problem"/>
      <xs:element name="skipped">
        <xs:complexType>
          <xs:attribute name="message" type="xs:string"/>
        </xs:complexType>
      </xs:element>
    </xs:choice>
    <xs:attribute name="name" type="xs:string" use="required"/>
    <xs:attribute name="classname" type="xs:string" use="required"/>
    <xs:attribute name="time" type="xs:decimal"/>
  </xs:complexType>
  <xs:complexType name="testsuite">
    <xs:sequence>
      <xs:element name="testcase" type="testcase" minOccurs="0" maxOccurs="unbounded"/>
    </xs:sequence>
    <xs:attribute name="name" type="xs:string" use="required"/>
    <xs:attribute name="tests" type="count" use="required"/>
    <xs:attribute name="failures" type="count"/>
    <xs:attribute name="errors" type="count"/>
    <xs:attribute name="skipped" type="count"/>
    <xs:attribute name="time" type="xs:decimal"/>
    <xs:attribute name="timestamp" type="xs:dateTime"/>
  </xs:complexType>
  <xs:element name="testsuites">
    <xs:complexType>
      <xs:sequence>
        <xs:element name="testsuite" type="testsuite" minOccurs="0" maxOccurs="unbounded"/>
      </xs:sequence>
      <xs:attribute name="name" type="xs:string"/>
      <xs:attribute name="tests" type="count"/>
      <xs:attribute name="failures" type="count"/>
      <xs:attribute name="errors" type="count"/>
      <xs:attribute name="time" type="xs:decimal"/>
    </xs:complexType>
  </xs:element>
</xs:schema>
)xsd";

// xmllint's verdict on `xml` against the schema: empty when it validates, else its output.
inline std::string junit_schema_errors(const TempDir& dir, std::string_view xml) {
  write_file(dir / "junit.xsd", kJUnitSchema);
  write_file(dir / "report.xml", xml);
  const std::string out = run("/usr/bin/xmllint --noout --schema '" + (dir / "junit.xsd").string() +
                              "' '" + (dir / "report.xml").string() + "' 2>&1");
  return out.find(" validates") != std::string::npos ? std::string() : out;
}

}  // namespace api_engine::loopback
