// The WSDL document reader: one wsdl:definitions or xsd:schema root into the model.

#include <fmt/format.h>

#include "api_core/text.hpp"
#include "api_protocols/soap/wsdl.hpp"
#include "api_protocols/xml/tree.hpp"

namespace api_protocols::soap::wsdl {
namespace {

using DocumentFailure = std::unexpected<std::string>;

std::string attribute_or_empty(const xml::Element& e, std::string_view name) {
  // A missing attribute and an empty one both come out as an empty string here; callers that must
  // tell them apart ask the element directly. The text is copied, so it may outlive the tree.
  return std::string(e.attribute(name).value_or(std::string_view()));
}

// A QName attribute resolved at its element; absent when the attribute is.
std::expected<std::optional<QName>, std::string> optional_qname(const xml::Element& e,
                                                                std::string_view attribute) {
  // Three outcomes: no attribute is a success holding nothing, a readable name is a success
  // holding it, and an undeclared prefix is a failure. Callers therefore test the expected first
  // and the optional after it.
  const auto text = e.attribute(attribute);
  if (!text) return std::optional<QName>();
  auto name = qname(e, *text);
  if (!name) return DocumentFailure(std::move(name.error()));
  return std::optional<QName>(std::move(*name));
}

// The first part with an unreadable name fails the whole message, so a message is never stored
// with some of its parts missing; read_definitions turns the failure into a warning.
std::expected<std::vector<MessagePart>, std::string> read_message(const xml::Element& message) {
  std::vector<MessagePart> parts;
  for (const auto* c : message.element_children()) {
    if (c->namespace_uri != WSDL_NS || c->name != "part") continue;
    MessagePart part;
    part.name = attribute_or_empty(*c, "name");
    // A part may carry an element, a type, both or neither; the absent one stays empty and is no
    // failure.
    auto element = optional_qname(*c, "element");
    if (!element) return DocumentFailure(std::move(element.error()));
    part.element = std::move(*element);
    auto type = optional_qname(*c, "type");
    if (!type) return DocumentFailure(std::move(type.error()));
    part.type = std::move(*type);
    parts.push_back(std::move(part));
  }
  return parts;
}

// A missing child and a child without a message attribute come out the same: a success holding
// nothing, which parts_of later turns into an empty part list.
std::expected<std::optional<QName>, std::string> message_of(const xml::Element& operation,
                                                            std::string_view which) {
  const auto* e = operation.child(WSDL_NS, which);
  if (e == nullptr) return std::optional<QName>();
  return optional_qname(*e, "message");
}

// One unreadable message name in an input, output or fault fails the entire portType, not just the
// operation that holds it.
std::expected<std::vector<AbstractOperation>, std::string> read_port_type(
    const xml::Element& port_type) {
  std::vector<AbstractOperation> out;
  for (const auto* c : port_type.element_children()) {
    if (c->namespace_uri != WSDL_NS || c->name != "operation") continue;
    AbstractOperation op;
    op.name = attribute_or_empty(*c, "name");
    auto input = message_of(*c, "input");
    if (!input) return DocumentFailure(std::move(input.error()));
    op.input = std::move(*input);
    auto output = message_of(*c, "output");
    if (!output) return DocumentFailure(std::move(output.error()));
    op.output = std::move(*output);
    for (const auto* f : c->element_children()) {
      if (f->namespace_uri != WSDL_NS || f->name != "fault") continue;
      auto message = optional_qname(*f, "message");
      if (!message) return DocumentFailure(std::move(message.error()));
      // A fault without a message attribute adds nothing to the list. The double star goes through
      // the expected and then the optional.
      if (*message) op.faults.push_back(std::move(**message));
    }
    if (const auto* doc = c->child(WSDL_NS, "documentation")) {
      op.documentation = std::string(api_core::text::trim_white_space(doc->first_text()));
    }
    out.push_back(std::move(op));
  }
  return out;
}

// Absent when the binding is not a SOAP binding.
std::expected<std::optional<Binding>, std::string> read_binding(const xml::Element& binding) {
  // SOAP 1.1 is tried first, so a binding that holds both kinds of soap:binding counts as 1.1.
  // soap_ns keeps the namespace that matched, and the operation and body elements below are looked
  // up in that one alone.
  std::string_view soap_ns = SOAP11_BINDING_NS;
  const xml::Element* soap = binding.child(SOAP11_BINDING_NS, "binding");
  if (soap == nullptr) {
    soap_ns = SOAP12_BINDING_NS;
    soap = binding.child(SOAP12_BINDING_NS, "binding");
  }
  // Some other kind of binding, such as plain HTTP, is a success without a value: read_definitions
  // stores nothing and warns of nothing. If a port names it all the same, Wsdl::unresolved reports
  // that port.
  if (soap == nullptr) return std::optional<Binding>();
  Binding out;
  out.soap12 = soap_ns == SOAP12_BINDING_NS;
  for (const auto* c : binding.element_children()) {
    if (c->namespace_uri != WSDL_NS || c->name != "operation") continue;
    BindingOperation op;
    op.name = attribute_or_empty(*c, "name");
    if (const auto* soap_op = c->child(soap_ns, "operation")) {
      op.soap_action = attribute_or_empty(*soap_op, "soapAction");
      // Set only when the operation states a style; unset, Wsdl::operations falls back to the
      // binding's. In an rpc binding, an operation with style "document" gets false here and so
      // overrides the binding, while one without a style stays rpc.
      if (auto style = soap_op->attribute("style")) op.rpc = *style == "rpc";
    }
    if (const auto* input = c->child(WSDL_NS, "input")) {
      if (const auto* body = input->child(soap_ns, "body")) {
        // Left unset when the attribute is absent, which makes Wsdl::operations use the model's
        // target namespace. An empty attribute counts as given and stays empty.
        if (auto ns = body->attribute("namespace")) op.body_namespace = std::string(*ns);
      }
    }
    out.operations.push_back(std::move(op));
  }
  // The type is the only link from a binding to its portType, so without one the binding could
  // give no operations and is refused.
  const auto type = binding.attribute("type");
  if (!type) return DocumentFailure("a binding has no type");
  auto name = qname(binding, *type);
  if (!name) return DocumentFailure(std::move(name.error()));
  out.type = std::move(*name);
  // Compared as optionals, so an absent style is simply not "rpc" and the binding defaults to
  // document style.
  out.rpc = soap->attribute("style") == std::optional<std::string_view>("rpc");
  return std::optional<Binding>(std::move(out));
}

// A port that cannot be read is left out and named; the service's other ports stay.
void read_service(Wsdl& model, const xml::Element& service) {
  const std::string service_name = attribute_or_empty(service, "name");
  for (const auto* c : service.element_children()) {
    if (c->namespace_uri != WSDL_NS || c->name != "port") continue;
    const xml::Element* address = c->child(SOAP11_BINDING_NS, "address");
    if (address == nullptr) address = c->child(SOAP12_BINDING_NS, "address");
    // A port with no SOAP address, such as one for plain HTTP, is skipped without a warning.
    if (address == nullptr) continue;
    const auto location = address->attribute("location");
    if (!location) continue;
    const std::string port_name = attribute_or_empty(*c, "name");
    const auto left_out = [&](std::string_view why) {
      model.warnings.push_back(fmt::format("the port {} was left out: {}", port_name, why));
    };
    const auto binding = c->attribute("binding");
    if (!binding) {
      left_out("a port has no binding");
      continue;
    }
    // The prefix is resolved at the port element, so namespace declarations made on the port
    // itself count.
    auto name = qname(*c, *binding);
    if (!name) {
      left_out(name.error());
      continue;
    }
    model.ports.push_back(Port{service_name, port_name, std::move(*name), std::string(*location)});
  }
}

std::expected<void, std::string> read_definitions(Wsdl& model, const xml::Element& root,
                                                  bool first) {
  // White space around a namespace name is no part of it: the references to this document's
  // definitions name it without.
  const std::string document_namespace(xml_trimmed(attribute_or_empty(root, "targetNamespace")));
  // Only the first document sets the model's namespace, the fallback for operations whose body
  // names none; imported documents must not replace it.
  if (first) model.target_namespace = document_namespace;
  if (const auto* types = root.child(WSDL_NS, "types")) {
    for (const auto* c : types->element_children()) {
      if (c->namespace_uri != XSD_NS || c->name != "schema") continue;
      // A schema inside wsdl:types is nobody's include, so no namespace is lent to it. Schemas are
      // read before the loop below, though nothing there depends on it: names are joined only
      // after loading.
      if (auto ok = read_schema(model, *c, std::nullopt); !ok) return ok;
    }
  }
  // A definition that cannot be read is left out and named; the others are read, so one bad
  // message or binding leaves the rest of the description usable.
  for (const auto* c : root.element_children()) {
    if (c->namespace_uri != WSDL_NS) continue;
    QName key{document_namespace, attribute_or_empty(*c, "name")};
    // Reads key by reference when called. That holds because key is moved from only in the
    // branches that succeed, where this is not called.
    const auto left_out = [&](std::string_view why) {
      model.warnings.push_back(fmt::format("the {} {} was left out: {}", c->name, key.name, why));
    };
    if (c->name == "message") {
      auto parts = read_message(*c);
      if (!parts) left_out(parts.error());
      else model.messages.insert_or_assign(std::move(key), std::move(*parts));
    } else if (c->name == "portType") {
      auto operations = read_port_type(*c);
      if (!operations) left_out(operations.error());
      else model.port_types.insert_or_assign(std::move(key), std::move(*operations));
    } else if (c->name == "binding") {
      // A failure is named in a warning, an empty success (not a SOAP binding) is dropped
      // silently, and a value is stored, replacing an earlier binding of the same name.
      auto binding = read_binding(*c);
      if (!binding) left_out(binding.error());
      else if (*binding) model.bindings.insert_or_assign(std::move(key), std::move(**binding));
    } else if (c->name == "service") {
      read_service(model, *c);
    }
  }
  return {};
}

}  // namespace

std::expected<void, std::string> Wsdl::read_document(
    const xml::Element& root, const std::optional<std::string>& lent_namespace, bool first) {
  // lent_namespace matters only to a schema root and first only to a definitions root. Both
  // namespace and local name must match, so a "schema" element of another vocabulary ends in the
  // failure below.
  if (root.namespace_uri == XSD_NS && root.name == "schema")
    return read_schema(*this, root, lent_namespace);
  if (root.namespace_uri == WSDL_NS && root.name == "definitions")
    return read_definitions(*this, root, first);
  return DocumentFailure(
      fmt::format("the root element is {}, not wsdl:definitions or xsd:schema", root.name));
}

}  // namespace api_protocols::soap::wsdl
