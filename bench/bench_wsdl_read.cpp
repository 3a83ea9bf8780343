// Reading a large description into the WSDL model beside libxml2 parsing the same text into its
// tree: 200 operations with their messages, bindings and ports, and about 4 MiB of schema. In
// memory the aim is to stay within twice libxml2's time, though the model does more than parse;
// read from the same file, as a send reads its WSDL (`Wsdl::load_path`, the file read, parsed and
// taken into the model, beside libxml2's xmlReadFile), within 1.5 times.

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "api_protocols/soap/wsdl.hpp"
#include "api_protocols/xml/tree.hpp"
#include "rounds.hpp"

namespace {

// The pieces are tied by index: operation Op7 takes message In7, whose part names element tns:Op7,
// which the schema loop declares. They are gathered in separate strings because each belongs to a
// different section of the document.
std::string big_wsdl() {
  std::string types;
  std::string messages;
  std::string operations;
  std::string bindings;
  for (int i = 0; i < 200; ++i) {
    messages += fmt::format(
        R"(<message name="In{0}"><part name="body" element="tns:Op{0}"/></message>)", i);
    operations += fmt::format(
        R"(<operation name="Op{0}"><documentation>operation {0}</documentation><input message="tns:In{0}"/></operation>)",
        i);
    bindings += fmt::format(
        R"(<operation name="Op{0}"><soap:operation soapAction="urn:b#Op{0}"/></operation>)", i);
  }
  // Bounded by size, not by count. A pass adds well under 1 KiB, so thousands run and Op0 to Op199
  // are all declared; the text ends less than one pass above 4 MiB.
  for (int i = 0; types.size() < 4u * 1024u * 1024u; ++i) {
    types += fmt::format(
        R"(<xs:element name="Op{0}"><xs:complexType><xs:sequence><xs:element name="id" type="xs:int"/>)"
        R"(<xs:element name="name" type="xs:string" minOccurs="0"/><xs:element name="kind" type="tns:Kind{0}"/>)"
        R"(<xs:element name="items" type="tns:Item{0}" maxOccurs="unbounded"/></xs:sequence>)"
        R"(<xs:attribute name="version" type="xs:int"/></xs:complexType></xs:element>)"
        R"(<xs:simpleType name="Kind{0}"><xs:restriction base="xs:string"><xs:enumeration value="a"/>)"
        R"(<xs:enumeration value="b"/></xs:restriction></xs:simpleType>)"
        R"(<xs:complexType name="Item{0}"><xs:sequence><xs:element name="v" type="xs:decimal"/></xs:sequence></xs:complexType>)",
        i);
  }
  // The XML declaration must be the very first thing in the text, so it follows the opening of the
  // raw string with no line break. The four {} are filled in order, and a literal brace added here
  // would have to be doubled.
  return fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?>
<definitions xmlns="http://schemas.xmlsoap.org/wsdl/" xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/"
  xmlns:tns="urn:b" xmlns:xs="http://www.w3.org/2001/XMLSchema" targetNamespace="urn:b">
<types><xs:schema targetNamespace="urn:b" elementFormDefault="qualified">{}</xs:schema></types>
{}<portType name="PT">{}</portType><binding name="B" type="tns:PT"><soap:binding/>{}</binding>
<service name="S"><port name="P" binding="tns:B"><soap:address location="http://h/"/></port></service>
</definitions>)",
                     types, messages, operations, bindings);
}

const std::string& text() {
  static const std::string t = big_wsdl();
  return t;
}

void BM_WsdlModel(benchmark::State& state) {
  for (auto _ : state) {
    auto document = api_protocols::xml::parse(text());
    // Leaves the loop at once, as there is no root to read from below.
    if (!document) {
      state.SkipWithError("the text did not parse");
      break;
    }
    api_protocols::soap::wsdl::Wsdl model;
    auto ok = model.read_document(*document->root, std::nullopt, true);
    // The count catches a read that succeeds but loses operations, which would otherwise look like
    // a faster one.
    if (!ok || model.operations().size() != 200) state.SkipWithError("the WSDL did not read");
    benchmark::DoNotOptimize(model);
  }
  // Every benchmark here reports the same text size per iteration, so their byte rates compare
  // directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_WsdlModel)->Unit(benchmark::kMillisecond);

// The parse without the model: what BM_WsdlModel takes beyond this is the cost of read_document
// and the model. main draws no ratio from it.
void BM_XmlTreeOnly(benchmark::State& state) {
  for (auto _ : state) {
    auto document = api_protocols::xml::parse(text());
    if (!document) state.SkipWithError("the text did not parse");
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_XmlTreeOnly)->Unit(benchmark::kMillisecond);

void BM_LibxmlReadMemory(benchmark::State& state) {
  for (auto _ : state) {
    // The name only labels the document; no such file is opened. XML_PARSE_HUGE lifts libxml2's
    // built-in size limits, XML_PARSE_NONET forbids network access, and the length of about 4 MiB
    // fits easily in an int.
    xmlDocPtr doc = xmlReadMemory(text().data(), static_cast<int>(text().size()), "bench.wsdl",
                                  nullptr, XML_PARSE_NONET | XML_PARSE_HUGE);
    if (doc == nullptr) state.SkipWithError("libxml2 refused the text");
    // Freed inside the loop, so libxml2's time includes releasing its tree, as the model's time
    // includes its destructors. A null document is accepted.
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_LibxmlReadMemory)->Unit(benchmark::kMillisecond);

// The text as a file, written once for the file benchmarks and removed at the end.
const std::filesystem::path& file() {
  static const std::filesystem::path path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "bench-wsdl-XXXXXX").string();
    // mkstemp needs the six X's at the end and overwrites them in place, so pattern holds the real
    // file name afterwards. Its descriptor is not needed, as the text is written by name.
    const int fd = ::mkstemp(pattern.data());
    if (fd >= 0) ::close(fd);
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is handed out.
    std::ofstream(pattern, std::ios::binary) << text();
    return std::filesystem::path(pattern);
  }();
  return path;
}

void BM_WsdlLoadPath(benchmark::State& state) {
  for (auto _ : state) {
    // Each iteration opens and reads the file again; nothing is carried over from the one before.
    auto model = api_protocols::soap::wsdl::Wsdl::load_path(file());
    if (!model || model->operations().size() != 200) state.SkipWithError("the WSDL file did not load");
    benchmark::DoNotOptimize(model);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_WsdlLoadPath)->Unit(benchmark::kMillisecond);

void BM_LibxmlReadFile(benchmark::State& state) {
  for (auto _ : state) {
    // The null encoding leaves libxml2 to take it from the text's own declaration. The options
    // match those of the in-memory read.
    xmlDocPtr doc = xmlReadFile(file().c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_HUGE);
    if (doc == nullptr) state.SkipWithError("libxml2 refused the file");
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_LibxmlReadFile)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  verdict::Rounds rounds;
  verdict::run_rounds(argc, argv, rounds);
  // The names are looked up as text, so renaming a benchmark function means changing them here
  // too.
  rounds.ratio("WSDL model read / libxml2's xmlReadMemory", "BM_WsdlModel", "BM_LibxmlReadMemory",
               verdict::Aim::at_most, 2.0);
  rounds.ratio("WSDL file read / libxml2's xmlReadFile", "BM_WsdlLoadPath", "BM_LibxmlReadFile",
               verdict::Aim::at_most, 1.5);
  std::error_code ignored;
  // Only after the rounds, since both file benchmarks read this path on every iteration. A failed
  // removal is ignored and does not change the exit code.
  std::filesystem::remove(file(), ignored);
  return 0;
}
