// Sample request bodies written from the schema types of an operation's input.

#include <set>

#include <fmt/format.h>

#include "api_protocols/soap/envelope.hpp"

namespace api_protocols::soap::envelope {

std::string_view namespace_of(wsdl::SoapVersion version) {
  return version == wsdl::SoapVersion::v1_2 ? SOAP12_NS : SOAP11_NS;
}

// Covers both quote characters too, so the result fits in an attribute value as well as in element
// text. Input is taken as plain text: an "&amp;" that is already escaped comes out as "&amp;amp;".
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {

using wsdl::QName;

// Named types below this depth are expanded; deeper ones are left as "?".
constexpr std::size_t kExpandedDepth = 13;
// Anonymous types and element references carry no name to stop a cycle by; this bounds them.
constexpr std::size_t kWrittenDepth = 64;
// At most this many extension bases are followed (levels 0 to 11).
constexpr std::size_t kBaseLevels = 11;

// What a complex type holds once its extension bases have been merged in, with inherited entries
// ahead of its own.
struct Content {
  std::vector<wsdl::Particle> particles;
  std::vector<wsdl::Attribute> attributes;
  std::optional<QName> simple_content_base;
};

// Walks the schema types recursively and appends indented XML to out. Recursion is held back in
// two ways: stack_ lists the named types being expanded at the moment, and depth limits cover what
// has no name. The model is held by reference and must outlive the writer.
class SampleWriter {
 public:
  explicit SampleWriter(const wsdl::Wsdl& model) : model_(model) {}

  std::string out;

  void indent(std::size_t depth) { out.append(depth * 2, ' '); }

  // Leaves the tag unclosed, so the caller must add ">" or "/>" next. The namespace is declared
  // just where it differs from the parent's: "urn:a" under "" writes xmlns="urn:a", and a child in
  // "urn:a" then writes none. The returned namespace is what the children must be given as parent.
  // The attributes string is written as it stands, so it needs its leading space and its escaping
  // done beforehand.
  std::string start_tag(const std::string& ns, const std::string& name, const std::string& parent,
                        const std::string& attributes) {
    out += '<';
    out += name;
    if (ns != parent) out += fmt::format(" xmlns=\"{}\"", escape(ns));
    out += attributes;
    return ns;
  }

  void write_element(const wsdl::Element& element, std::size_t depth, const std::string& parent) {
    indent(depth);
    bool commented = false;
    if (element.min_occurs == 0) {
      out += "<!-- optional -->";
      commented = true;
    }
    // A missing max_occurs counts as repeatable, just as a maximum of 5 does.
    if (!element.max_occurs || *element.max_occurs != 1) {
      out += "<!-- repeatable -->";
      commented = true;
    }
    if (commented) {
      out += '\n';
      indent(depth);
    }
    // Tested before the type is looked at, so the limit stops inline types and element references
    // as well as named types.
    if (depth >= kWrittenDepth) {
      start_tag(element.namespace_, element.name, parent, "");
      out += "/><!-- nested too deeply; not expanded -->\n";
      return;
    }
    if (const auto* inline_type = element.type.inline_type()) {
      write_content(element, inline_type, depth, parent);
      return;
    }
    // Relies on a type being either inline or named; with the inline case gone, the name is read
    // without a check.
    const QName& type = *element.type.named();
    // Built-in types are settled before the model is searched, and the null type tells
    // write_content to take the sample from the element's type name.
    if (type.namespace_ == wsdl::XSD_NS) {
      write_content(element, nullptr, depth, parent);
      return;
    }
    // An Order that contains an Order is expanded once; the inner one is written as an empty
    // element with a note.
    if (on_stack(type)) {
      start_tag(element.namespace_, element.name, parent, "");
      out += fmt::format("/><!-- {} repeats; not expanded -->\n", type.name);
      return;
    }
    const auto found = model_.types.find(type);
    if (depth < kExpandedDepth && found != model_.types.end()) {
      // The type stays on the stack just while its own content is written. Two sibling elements of
      // the same type are therefore both expanded, while one nested in the other is not.
      stack_.push_back(type);
      write_content(element, &found->second, depth, parent);
      stack_.pop_back();
      return;
    }
    start_tag(element.namespace_, element.name, parent, "");
    out += fmt::format(">?</{}><!-- type {} is not in the WSDL -->\n", element.name, type.name);
  }

  // A null type means a built-in one, and then the element must carry a named type. Otherwise the
  // type is written as simple text, or as a complex element with attributes and children.
  void write_content(const wsdl::Element& element, const wsdl::SchemaType* type, std::size_t depth,
                     const std::string& parent) {
    if (type == nullptr) {
      start_tag(element.namespace_, element.name, parent, "");
      out += fmt::format(">{}</{}>\n", sample_value(*element.type.named()), element.name);
      return;
    }
    if (const auto* simple = std::get_if<wsdl::Simple>(&type->value)) {
      start_tag(element.namespace_, element.name, parent, "");
      std::string value;
      std::string comment;
      // An enumeration on the type itself is used before its base is followed. With "red" and
      // "green" the value is "red" and the note reads "one of red, green"; a single value gets no
      // note.
      if (!simple->enumeration.empty()) {
        value = escape(simple->enumeration.front());
        if (simple->enumeration.size() >= 2) {
          comment = fmt::format("<!-- one of {} -->", fmt::join(simple->enumeration, ", "));
        }
      } else {
        value = simple_sample(simple->base);
      }
      out += fmt::format(">{}</{}>{}\n", value, element.name, comment);
      return;
    }
    // Whatever is not Simple must be Complex here, since std::get throws on another alternative.
    const auto content = flatten_complex(std::get<wsdl::Complex>(type->value), 0);
    std::string attributes;
    for (const auto& a : content.attributes) {
      attributes += fmt::format(" {}=\"{}\"", a.name, simple_sample(a.type));
    }
    // Children are compared against this element's namespace, not against the one passed in,
    // because its xmlns is now the default for them.
    const std::string ns = start_tag(element.namespace_, element.name, parent, attributes);
    // Simple content is tested first, so a type that has it is written as text and its particles
    // are not.
    if (content.simple_content_base) {
      out += fmt::format(">{}</{}>\n", simple_sample(*content.simple_content_base), element.name);
    } else if (!content.particles.empty()) {
      out += ">\n";
      for (const auto& p : content.particles) write_particle(p, depth + 1, ns);
      indent(depth);
      out += fmt::format("</{}>\n", element.name);
    } else {
      out += "/>\n";
    }
  }

  // Merges the base first and appends the type's own parts, as XML Schema extension orders them: a
  // base with "id" extended by "name" gives "id", "name". Level 0 is the type itself and a base is
  // still followed at level 11, so up to twelve bases can contribute.
  Content flatten_complex(const wsdl::Complex& type, std::size_t level) {
    Content content;
    // A base that is already being expanded is left out, and the type then contributes its own
    // particles and attributes alone. The same happens when the base is unknown or is not complex.
    if (type.extension_base && level <= kBaseLevels && !on_stack(*type.extension_base)) {
      const auto found = model_.types.find(*type.extension_base);
      if (found != model_.types.end()) {
        if (const auto* base = std::get_if<wsdl::Complex>(&found->second.value)) {
          // The base is on the stack while the chain above it is flattened, which ends a cycle of
          // extensions. It comes off before the particles are written.
          stack_.push_back(*type.extension_base);
          content = flatten_complex(*base, level + 1);
          stack_.pop_back();
        }
      }
    }
    content.particles.insert(content.particles.end(), type.particles.begin(), type.particles.end());
    content.attributes.insert(content.attributes.end(), type.attributes.begin(),
                              type.attributes.end());
    // A base type named by the derived type replaces the inherited one; otherwise the inherited
    // one stays.
    if (type.simple_content_base) content.simple_content_base = type.simple_content_base;
    return content;
  }

  // Sequences and choices have no element of their own in the output, so their members are written
  // at the same depth and under the same parent.
  void write_particle(const wsdl::Particle& particle, std::size_t depth,
                      const std::string& parent) {
    if (const auto* element = std::get_if<wsdl::Element>(&particle.value)) {
      write_element(*element, depth, parent);
    } else if (const auto* ref = std::get_if<wsdl::Ref>(&particle.value)) {
      const auto found = model_.elements.find(ref->ref);
      if (found == model_.elements.end()) {
        indent(depth);
        out += fmt::format("<!-- {} is not in the WSDL -->\n", ref->ref.name);
        return;
      }
      // How often an element occurs is set where it is referenced, so a copy takes the counts from
      // the reference. A reference with a minimum of 0 is marked optional even if the global
      // declaration is not.
      wsdl::Element copy = found->second;
      copy.min_occurs = ref->min_occurs;
      copy.max_occurs = ref->max_occurs;
      write_element(copy, depth, parent);
    } else if (const auto* sequence = std::get_if<wsdl::Sequence>(&particle.value)) {
      for (const auto& p : sequence->particles) write_particle(p, depth, parent);
    } else if (const auto* choice = std::get_if<wsdl::Choice>(&particle.value)) {
      indent(depth);
      out += fmt::format("<!-- a choice of {}; the first is shown -->\n", choice->particles.size());
      if (!choice->particles.empty()) write_particle(choice->particles.front(), depth, parent);
    } else {
      indent(depth);
      out += "<!-- any element -->\n";
    }
  }

  // Follows restriction bases to an enumeration or a built-in type; a cycle of simple types
  // ends where it closes.
  std::string simple_sample(const QName& type) {
    QName current = type;
    std::set<QName> seen;
    // The insert fails on a type met before, which ends the loop. If Size is based on Code and
    // Code lists "S" and "M", the walk goes from Size to Code and returns "S".
    while (seen.insert(current).second) {
      const auto found = model_.types.find(current);
      // A built-in type normally ends the walk here, since it is not among the model's types, and
      // sample_value then picks its text.
      if (found == model_.types.end()) break;
      const auto* simple = std::get_if<wsdl::Simple>(&found->second.value);
      if (simple == nullptr || simple->base == current) break;
      if (!simple->enumeration.empty()) return escape(simple->enumeration.front());
      current = simple->base;
    }
    return sample_value(current);
  }

  // Works on the local name, after making sure the type is in the XML Schema namespace. Strings
  // and names it does not know both give "?".
  static std::string sample_value(const QName& type) {
    if (type.namespace_ != wsdl::XSD_NS) return "?";
    static const std::set<std::string_view> integers = {"int",
                                                        "long",
                                                        "short",
                                                        "byte",
                                                        "integer",
                                                        "unsignedInt",
                                                        "unsignedLong",
                                                        "unsignedShort",
                                                        "unsignedByte",
                                                        "positiveInteger",
                                                        "negativeInteger",
                                                        "nonNegativeInteger",
                                                        "nonPositiveInteger"};
    const std::string_view n = type.name;
    if (integers.contains(n)) return "0";
    if (n == "float" || n == "double" || n == "decimal") return "0.0";
    if (n == "boolean") return "false";
    if (n == "date") return "2026-01-01";
    if (n == "time") return "00:00:00";
    if (n == "dateTime") return "2026-01-01T00:00:00Z";
    if (n == "duration") return "PT0S";
    if (n == "anyURI") return "http://example.com/";
    if (n == "base64Binary") return "";
    return "?";
  }

 private:
  bool on_stack(const QName& type) const {
    for (const auto& t : stack_) {
      if (t == type) return true;
    }
    return false;
  }

  const wsdl::Wsdl& model_;
  std::vector<QName> stack_;
};

}  // namespace

// Document style writes the element of each input part directly into the body. RPC style wraps the
// parts in one element named after the operation. Output starts at depth 2, below Envelope and
// Body.
std::string sample_body(const wsdl::Wsdl& model, const wsdl::Operation& operation) {
  SampleWriter writer(model);
  if (!operation.rpc) {
    for (const auto& part : operation.input) {
      const auto found = part.element ? model.elements.find(*part.element) : model.elements.end();
      if (found != model.elements.end()) {
        // The envelope binds its namespace to a prefix, so no default namespace is in force and
        // the parent is empty. A top-level element with a namespace therefore declares it.
        writer.write_element(found->second, 2, "");
      } else {
        writer.out += fmt::format("    <!-- part {} has no element in the WSDL -->\n", part.name);
      }
    }
    // A member of a local object is not moved implicitly on return, so without std::move the text
    // would be copied.
    return std::move(writer.out);
  }
  writer.out += "    ";
  const std::string ns = writer.start_tag(operation.namespace_, operation.name, "", "");
  writer.out += ">\n";
  for (const auto& part : operation.input) {
    // RPC parts have no element declaration, so one is made up from the part's name and type. A
    // part without a type is treated as an xsd:string and shows "?".
    wsdl::Element element;
    element.name = part.name;
    element.type.value = part.type.value_or(QName{std::string(wsdl::XSD_NS), "string"});
    writer.write_element(element, 3, ns);
  }
  writer.out += fmt::format("    </{}>\n", operation.name);
  return std::move(writer.out);
}

// The body text is expected to end in a newline, or to be empty, so that the closing Body tag
// lands on its own line. Security::apply can later open the self-closing Header and reuse the soap
// prefix.
std::string sample_envelope(const wsdl::Wsdl& model, const wsdl::Operation& operation) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<soap:Envelope xmlns:soap=\"{}\">\n  "
      "<soap:Header/>\n  <soap:Body>\n{}  </soap:Body>\n</soap:Envelope>\n",
      namespace_of(operation.version), sample_body(model, operation));
}

}  // namespace api_protocols::soap::envelope
