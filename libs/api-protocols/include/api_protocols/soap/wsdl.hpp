#pragma once
// The WSDL 1.1 model: everything read from one description (a WSDL document, the WSDL documents
// it imports and the XML Schema documents they import or include) in one value.
//
// The model owns all its values and points nowhere into the XML trees it was read from. Its maps
// are ordered by namespace, then local name, bytewise; a definition read later replaces one of
// the same name, so the loaders' reading order decides which wins. Readers stop at the first
// error and return its text; the caller then discards the model.
//
// Nesting of content models and anonymous types is bounded (`MAX_NESTING`): a hostile schema
// fails the read with an error instead of exhausting the stack.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api_core/protocol/records.hpp"

namespace api_protocols::xml {
struct Element;
}

namespace api_protocols::soap::wsdl {

inline constexpr std::string_view WSDL_NS = "http://schemas.xmlsoap.org/wsdl/";
inline constexpr std::string_view SOAP11_BINDING_NS = "http://schemas.xmlsoap.org/wsdl/soap/";
inline constexpr std::string_view SOAP12_BINDING_NS = "http://schemas.xmlsoap.org/wsdl/soap12/";
inline constexpr std::string_view XSD_NS = "http://www.w3.org/2001/XMLSchema";

// The most distinct locations one load reads, and the size cap of one document.
inline constexpr std::size_t MAX_DOCUMENTS = 64;
inline constexpr std::uint64_t MAX_DOCUMENT_BYTES = 16u * 1024u * 1024u;
// How deep sequences, choices, groups and anonymous types may nest in one schema.
inline constexpr std::size_t MAX_NESTING = 64;

struct QName {
  std::string namespace_;
  std::string name;
  friend auto operator<=>(const QName&, const QName&) = default;
  friend bool operator==(const QName&, const QName&) = default;
};

struct SchemaType;

// An anonymous type owned by its element; held by pointer because a type contains elements.
struct TypeRef {
  std::variant<QName, std::shared_ptr<const SchemaType>> value;
  const QName* named() const { return std::get_if<QName>(&value); }
  const SchemaType* inline_type() const {
    const auto* p = std::get_if<std::shared_ptr<const SchemaType>>(&value);
    return p != nullptr ? p->get() : nullptr;
  }
};

struct Element {
  std::string namespace_;
  std::string name;
  TypeRef type;
  std::uint32_t min_occurs = 1;
  std::optional<std::uint32_t> max_occurs = 1;  // absent: unbounded
  bool nillable = false;
};

struct Particle;

struct Ref {
  QName ref;
  std::uint32_t min_occurs = 1;
  std::optional<std::uint32_t> max_occurs = 1;
};
struct Sequence {
  std::vector<Particle> particles;
};
struct Choice {
  std::vector<Particle> particles;
};
struct Any {};

struct Particle {
  std::variant<Element, Ref, Sequence, Choice, Any> value;
};

struct Attribute {
  std::string name;
  QName type;
  bool required = false;
};

struct Complex {
  std::vector<Particle> particles;
  std::vector<Attribute> attributes;
  std::optional<QName> extension_base;
  std::optional<QName> simple_content_base;
};

struct Simple {
  QName base;
  std::vector<std::string> enumeration;
};

struct SchemaType {
  std::variant<Complex, Simple> value;
};

struct MessagePart {
  std::string name;
  std::optional<QName> element;
  std::optional<QName> type;
};

struct AbstractOperation {
  std::string name;
  std::optional<QName> input;
  std::optional<QName> output;
  std::vector<QName> faults;
  std::string documentation;
};

struct BindingOperation {
  std::string name;
  std::string soap_action;
  std::optional<std::string> body_namespace;
  std::optional<bool> rpc;
};

struct Binding {
  QName type;
  std::vector<BindingOperation> operations;
  bool soap12 = false;
  bool rpc = false;
};

struct Port {
  std::string service;
  std::string name;
  QName binding;
  std::string location;
};

using SoapVersion = api_core::protocol::SoapVersion;

// One callable operation: a binding operation of a port joined with its portType operation and
// messages. Owns copies of everything it holds.
struct Operation {
  std::string service;
  std::string port;
  std::string name;
  std::string endpoint;
  std::string action;
  std::string namespace_;
  std::vector<MessagePart> input;
  std::vector<MessagePart> output;
  std::vector<MessagePart> faults;
  std::string documentation;
  SoapVersion version = SoapVersion::v1_1;
  bool rpc = false;
};

// A document to read: its location and the namespace an including schema lends it.
struct Reference {
  std::string location;
  std::optional<std::string> lent_namespace;
  friend bool operator==(const Reference&, const Reference&) = default;
};

struct Wsdl {
  std::string target_namespace;
  std::vector<Port> ports;
  std::vector<std::string> documents;
  std::map<QName, Element> elements;
  std::map<QName, SchemaType> types;
  std::map<QName, std::vector<MessagePart>> messages;
  std::map<QName, std::vector<AbstractOperation>> port_types;
  std::map<QName, Binding> bindings;
  // What was left out of the description, one text a definition: a declaration or definition
  // that cannot be read (an undeclared prefix, an occurrence bound that is no number) is named
  // here, with the location of its document in front, and the rest is read, so that one bad item
  // does not refuse the whole file.
  std::vector<std::string> warnings;

  // Reads one document's root (wsdl:definitions or xsd:schema) into the model.
  std::expected<void, std::string> read_document(const xml::Element& root,
                                                 const std::optional<std::string>& lent_namespace,
                                                 bool first);

  // Reads a description from disk with every document it imports.
  static std::expected<Wsdl, std::string> load_path(const std::filesystem::path& path);

  // Every callable SOAP operation, ports first, then binding operations.
  std::vector<Operation> operations() const;
  // Why the ports' operations give less than they name: one text a name of a binding, portType
  // or message that the description does not define, in the order of the ports. A loader adds
  // these to `warnings` once the last document is read, since a later document may define them.
  std::vector<std::string> unresolved() const;
  // The first operation of that name and SOAP version.
  std::expected<Operation, std::string> operation(std::string_view name, SoapVersion version) const;
};

// The reading order every loader shares, apart from how a document's text is got: a stack of
// pending references (the last reference of a document is read next), a set of visited
// locations and the `MAX_DOCUMENTS` limit. A caller asks `next` for a reference, gets its text
// (from a file or over the network) and hands it to `read`, until `next` gives nothing more.
class Loader {
 public:
  // The protocol exchange reads the last reference of a document first; the application's
  // describe commands read the first one first (`first_import_next`).
  explicit Loader(std::string first_location, bool first_import_next = false);

  // The next location to read, after skipping those already read; absent when the load is
  // complete; "more than 64 documents are imported" past the limit.
  std::expected<std::optional<Reference>, std::string> next();
  // Parses and reads the text of the reference `next` gave, and queues its own references.
  // Failures carry the location in front.
  std::expected<void, std::string> read(const Reference& reference, std::string_view text);

  Wsdl& model() { return model_; }
  Wsdl take() && { return std::move(model_); }

 private:
  Wsdl model_;
  std::vector<Reference> pending_;
  std::set<std::string> visited_;
  bool first_import_next_ = false;
  bool complete_ = false;
};

// The first child element with that namespace and local name.
const xml::Element* child(const xml::Element& element, std::string_view namespace_,
                          std::string_view name);

// Resolves a QName written in an attribute of the element.
std::expected<QName, std::string> qname(const xml::Element& element, std::string_view text);

// The text without the XML white space (space, tab, CR, LF) at either end.
std::string_view xml_trimmed(std::string_view text);

// Reads one xsd:schema element into the model's elements and types.
std::expected<void, std::string> read_schema(Wsdl& model, const xml::Element& schema,
                                             const std::optional<std::string>& lent_namespace);

// Appends the references (wsdl:import, xsd:import, include, redefine) of the document whose
// root is given, resolved against its own location.
void imports(const xml::Element& root, std::string_view base, std::vector<Reference>& out);

// A reference resolved against the location of the document that holds it: a URL join when
// either is a URL, else a path join normalised by its components.
std::string resolve(std::string_view base, std::string_view reference);

}  // namespace api_protocols::soap::wsdl
