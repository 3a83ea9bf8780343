// Reading SOAP 1.1 and 1.2 responses and their faults.

#include <fmt/format.h>

#include "api_core/text.hpp"
#include "api_protocols/soap/envelope.hpp"
#include "api_protocols/xml/tree.hpp"

namespace api_protocols::soap::envelope {
namespace {

// A null element reads as empty text, so callers can pass a child lookup straight in without
// checking that the child was found.
std::string fault_text(const xml::Element* e) {
  if (e == nullptr) return {};
  return std::string(api_core::text::trim_white_space(e->first_text()));
}

// Compares local names and ignores the namespace, because SOAP 1.1 leaves faultcode, faultstring
// and the other fault parts unqualified. The first match among the direct children wins.
const xml::Element* by_local_name(const xml::Element& e, std::string_view name) {
  for (const auto* c : e.elements()) {
    if (c->name == name) return c;
  }
  return nullptr;
}

}  // namespace

// Cuts the markup out of the source text instead of writing the tree back, so document must be the
// very text the element was parsed from; the offsets mean nothing in another string. Namespace
// declarations made on outer elements are not copied into the result.
std::string inner_xml(std::string_view document, const xml::Element& element) {
  if (element.children.empty()) return {};
  const auto begin = element.children.front().range.begin;
  const auto end = element.children.back().range.end;
  return std::string(api_core::text::trim_white_space(document.substr(begin, end - begin)));
}

Fault read_fault(wsdl::SoapVersion version, std::string_view document, const xml::Element& fault) {
  Fault out;
  if (version == wsdl::SoapVersion::v1_2) {
    const auto ns = SOAP12_NS;
    if (const auto* code = fault.child(ns, "Code")) {
      out.code = fault_text(code->child(ns, "Value"));
      // Subcodes nest inside one another, so each step goes one level down and the list runs from
      // the outermost to the innermost.
      for (const auto* at = code->child(ns, "Subcode"); at != nullptr;
           at = at->child(ns, "Subcode")) {
        out.subcodes.push_back(fault_text(at->child(ns, "Value")));
      }
    }
    if (const auto* reason = fault.child(ns, "Reason"))
      out.reason = fault_text(reason->child(ns, "Text"));
    if (const auto* node = fault.child(ns, "Node")) out.actor = fault_text(node);
    if (const auto* role = fault.child(ns, "Role")) out.role = fault_text(role);
    if (const auto* detail = fault.child(ns, "Detail")) out.detail = inner_xml(document, *detail);
    return out;
  }
  out.code = fault_text(by_local_name(fault, "faultcode"));
  out.reason = fault_text(by_local_name(fault, "faultstring"));
  if (const auto* actor = by_local_name(fault, "faultactor")) out.actor = fault_text(actor);
  if (const auto* detail = by_local_name(fault, "detail"))
    out.detail = inner_xml(document, *detail);
  return out;
}

std::string Fault::display() const {
  // With code "soap:Server", reason "Busy" and subcodes "a" and "b" this gives "soap:Server: Busy
  // (a / b)".
  std::string out = fmt::format("{}: {}", code, reason);
  if (!subcodes.empty()) out += fmt::format(" ({})", fmt::join(subcodes, " / "));
  return out;
}

std::expected<ResponseEnvelope, std::string> parse_response(std::string_view text) {
  auto document = xml::parse(text);
  if (!document) {
    return std::unexpected(
        fmt::format("the response is not well-formed XML: {}", document.error().message()));
  }
  const xml::Element& root = *document->root;
  wsdl::SoapVersion version = wsdl::SoapVersion::v1_1;
  if (root.name == "Envelope" && root.namespace_uri == SOAP12_NS) {
    version = wsdl::SoapVersion::v1_2;
  } else if (!(root.name == "Envelope" && root.namespace_uri == SOAP11_NS)) {
    return std::unexpected(fmt::format("the response is {} in {}, not a SOAP envelope", root.name,
                                       api_core::text::quoted(root.namespace_uri)));
  }
  // Body and Fault are looked up in the root's own namespace, so a 1.2 envelope holding a 1.1 Body
  // is reported as having no Body.
  const auto* body = root.child(root.namespace_uri, "Body");
  if (body == nullptr) return std::unexpected("the envelope has no Body");
  ResponseEnvelope out;
  if (const auto* fault = body->child(root.namespace_uri, "Fault"))
    out.fault = read_fault(version, text, *fault);
  // Filled for a fault as well, so the caller gets its raw markup next to the parsed form.
  out.body = inner_xml(text, *body);
  return out;
}

}  // namespace api_protocols::soap::envelope
