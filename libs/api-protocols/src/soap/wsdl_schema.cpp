// The XML Schema reader: global elements and types of xsd:schema elements.

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "api_protocols/soap/wsdl.hpp"
#include "api_protocols/xml/tree.hpp"

namespace api_protocols::soap::wsdl {

const xml::Element* child(const xml::Element& element, std::string_view namespace_,
                          std::string_view name) {
  return element.child(namespace_, name);
}

// A declared namespace is taken without the white space around it, as the targetNamespace it
// usually repeats is: generators that write one with a blank or a line break at its end mean the
// same name, and kept, the definitions it names would resolve to nothing.
std::expected<QName, std::string> qname(const xml::Element& element, std::string_view text) {
  // "tns:Order" is split at its first colon, and tns is looked up in the namespace declarations in
  // scope at this element. The result holds the namespace itself, so it can be compared with names
  // from documents that use other prefixes.
  const auto colon = text.find(':');
  if (colon != std::string_view::npos) {
    const auto prefix = text.substr(0, colon);
    const auto uri = element.lookup(prefix);
    if (!uri)
      return std::unexpected(fmt::format("the prefix {} in {} is not declared", prefix, text));
    return QName{std::string(xml_trimmed(*uri)), std::string(text.substr(colon + 1))};
  }
  // Without a prefix the default namespace applies, and with no default the name is in no
  // namespace. This path cannot fail.
  const auto uri = element.lookup("");
  return QName{uri ? std::string(xml_trimmed(*uri)) : std::string(), std::string(text)};
}

namespace {

// The reading context of one xsd:schema element.
struct SchemaScope {
  // The schema's own namespace, or the lent one if it states none; empty when there is neither.
  std::string target_namespace;
  // Whether local elements without a form attribute of their own belong to the target namespace.
  bool qualified = false;
  // True when the schema has no namespace of its own and took a non-empty one from the schema that
  // includes it.
  bool chameleon = false;
};

using Failure = std::unexpected<std::string>;

}  // namespace

// The result is a view into the argument and must not outlive it.
std::string_view xml_trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  // A character that is not white space is known to exist, so the second search cannot fail. For
  // two blanks, "urn:a" and a line break, first is 2 and the last is 6, which gives a length of 5.
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

namespace {

QName xsd_name(std::string_view local) {
  return QName{std::string(XSD_NS), std::string(local)};
}

bool in_xsd(const xml::Element& e) {
  return e.namespace_uri == XSD_NS;
}

std::expected<QName, std::string> schema_qname(const SchemaScope& scope, const xml::Element& e,
                                               std::string_view text) {
  auto name = qname(e, text);
  // In a schema that lives in a lent namespace, names without one mean its own definitions, and
  // those are stored under the lent namespace. With "urn:a" lent, type="Order" becomes Order in
  // urn:a; left alone, it would match nothing.
  if (name && scope.chameleon && name->namespace_.empty())
    name->namespace_ = scope.target_namespace;
  return name;
}

std::optional<std::uint32_t> occurs_number(std::string_view text) {
  // from_chars takes no plus sign, so one is removed: "+5" gives 5. A lone "+" is then empty and
  // refused, and "++5" fails at the digit test.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits too large for 32 bits, such as 4294967296, end here as no number rather than wrapping
  // round.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::expected<SchemaType, std::string> read_type(const SchemaScope& scope, const xml::Element& e,
                                                 std::size_t depth);
std::expected<std::vector<Particle>, std::string> read_particles(const SchemaScope& scope,
                                                                 const xml::Element& e,
                                                                 std::size_t depth);

// Bounds the recursion of read_type and read_particles, which call each other through
// read_element, so a deeply nested schema gives an error instead of using up the stack. Types
// referred to by name are not followed, so a type that contains itself adds no depth.
std::expected<void, std::string> check_depth(std::size_t depth) {
  if (depth > MAX_NESTING) {
    return Failure(fmt::format("the schema nests content more than {} levels deep", MAX_NESTING));
  }
  return {};
}

// Reads either a reference or a declaration. The occurrence limits come first because both results
// carry them. depth is only passed on: an anonymous type checks it on entry.
std::expected<Particle, std::string> read_element(const SchemaScope& scope, const xml::Element& e,
                                                  bool top_level, std::size_t depth) {
  std::uint32_t min_occurs = 1;
  if (auto text = e.attribute("minOccurs")) {
    auto n = occurs_number(*text);
    if (!n) return Failure(fmt::format("minOccurs {} is not a number", *text));
    min_occurs = *n;
  }
  // An empty value means no upper limit; an absent attribute means 1.
  std::optional<std::uint32_t> max_occurs = 1;
  if (auto text = e.attribute("maxOccurs")) {
    // "unbound" is a misspelling real files hold, with only one meaning.
    if (*text == "unbounded" || *text == "unbound") {
      max_occurs.reset();
    } else {
      auto n = occurs_number(*text);
      if (!n) return Failure(fmt::format("maxOccurs {} is not a number", *text));
      max_occurs = *n;
    }
  }
  // A ref keeps only the name of a global element, not its content, so that element may be read
  // later or from another document.
  if (auto ref = e.attribute("ref")) {
    auto name = schema_qname(scope, e, *ref);
    if (!name) return Failure(std::move(name.error()));
    return Particle{Ref{std::move(*name), min_occurs, max_occurs}};
  }
  const auto name = e.attribute("name");
  if (!name) return Failure("an element has neither name nor ref");
  // Global elements are in the target namespace whatever elementFormDefault says. For local ones
  // the element's form attribute decides, and only without it the schema's default.
  bool qualified = top_level;
  if (!top_level) {
    if (auto form = e.attribute("form"))
      qualified = *form == "qualified";
    else
      qualified = scope.qualified;
  }
  Element out;
  out.namespace_ = qualified ? scope.target_namespace : std::string();
  out.name = std::string(*name);
  out.min_occurs = min_occurs;
  out.max_occurs = max_occurs;
  // A type attribute takes precedence over an anonymous type written inside the element.
  if (auto type = e.attribute("type")) {
    auto t = schema_qname(scope, e, *type);
    if (!t) return Failure(std::move(t.error()));
    out.type.value = std::move(*t);
  } else {
    const xml::Element* anonymous = nullptr;
    for (const auto* c : e.element_children()) {
      if (in_xsd(*c) && (c->name == "simpleType" || c->name == "complexType")) {
        anonymous = c;
        break;
      }
    }
    if (anonymous != nullptr) {
      // The levels add up through the readers: an element at 0 has its type at 1, that type's
      // particles at 2, a sequence in it at 3, an element there at 4 and its own type at 5. One
      // element nested inside another thus costs four levels.
      auto t = read_type(scope, *anonymous, depth + 1);
      if (!t) return Failure(std::move(t.error()));
      // Held through a shared pointer to const, so copies of this element share one type tree that
      // none of them can change.
      out.type.value = std::make_shared<const SchemaType>(std::move(*t));
    } else {
      // An element with neither a type attribute nor a type of its own may hold anything, which
      // XML Schema calls anyType.
      out.type.value = xsd_name("anyType");
    }
  }
  out.nillable = e.attribute("nillable") == std::optional<std::string_view>("true");
  return Particle{std::move(out)};
}

// Looks at direct children only. The caller therefore passes the element that holds the
// attributes: the complexType, or the extension or restriction inside it.
std::expected<std::vector<Attribute>, std::string> read_attributes(const SchemaScope& scope,
                                                                   const xml::Element& e) {
  std::vector<Attribute> out;
  for (const auto* c : e.element_children()) {
    if (!in_xsd(*c) || c->name != "attribute") continue;
    const auto name = c->attribute("name");
    // A declaration without a name, such as one that uses ref, is passed over without failing the
    // type.
    if (!name) continue;
    Attribute a;
    a.name = std::string(*name);
    if (auto type = c->attribute("type")) {
      auto t = schema_qname(scope, *c, *type);
      if (!t) return Failure(std::move(t.error()));
      a.type = std::move(*t);
    } else {
      // An attribute that states no type is taken as a string.
      a.type = xsd_name("string");
    }
    a.required = c->attribute("use") == std::optional<std::string_view>("required");
    out.push_back(std::move(a));
  }
  return out;
}

// Returns the content directly below e in document order. Children that are not particles, such as
// attributes and annotations, are ignored, which is why a complexType can be passed as it is.
std::expected<std::vector<Particle>, std::string> read_particles(const SchemaScope& scope,
                                                                 const xml::Element& e,
                                                                 std::size_t depth) {
  if (auto ok = check_depth(depth); !ok) return Failure(std::move(ok.error()));
  std::vector<Particle> out;
  // Room for every child element at once (a group may add more), spared the regrowth and moves.
  std::size_t children = 0;
  for ([[maybe_unused]] const auto* c : e.element_children()) ++children;
  out.reserve(children);
  for (const auto* c : e.element_children()) {
    if (!in_xsd(*c)) continue;
    if (c->name == "sequence" || c->name == "all" || c->name == "choice" || c->name == "group") {
      auto inner = read_particles(scope, *c, depth + 1);
      if (!inner) return Failure(std::move(inner.error()));
      // A choice and a sequence keep a level of their own, since alternatives and order matter;
      // all is stored as a Sequence too. The content of a group is spliced into the surrounding
      // list: a group of A and B followed by C gives A, B, C.
      if (c->name == "choice")
        out.push_back(Particle{Choice{std::move(*inner)}});
      else if (c->name == "group")
        std::move(inner->begin(), inner->end(), std::back_inserter(out));
      else
        out.push_back(Particle{Sequence{std::move(*inner)}});
    } else if (c->name == "element") {
      auto p = read_element(scope, *c, false, depth + 1);
      if (!p) return Failure(std::move(p.error()));
      out.push_back(std::move(*p));
    } else if (c->name == "any") {
      out.push_back(Particle{Any{}});
    }
  }
  return out;
}

// The name alone tells the two kinds apart, because the callers have checked the namespace
// already. One unreadable name anywhere inside fails the whole type.
std::expected<SchemaType, std::string> read_type(const SchemaScope& scope, const xml::Element& e,
                                                 std::size_t depth) {
  if (auto ok = check_depth(depth); !ok) return Failure(std::move(ok.error()));
  if (e.name == "simpleType") {
    const auto* restriction = e.child(XSD_NS, "restriction");
    // Starts as a plain string, which is what remains when there is no restriction or it names no
    // base.
    Simple simple{xsd_name("string"), {}};
    if (restriction != nullptr) {
      if (auto base = restriction->attribute("base")) {
        auto b = schema_qname(scope, *restriction, *base);
        if (!b) return Failure(std::move(b.error()));
        simple.base = std::move(*b);
      }
      for (const auto* c : restriction->element_children()) {
        if (!in_xsd(*c) || c->name != "enumeration") continue;
        if (auto value = c->attribute("value")) simple.enumeration.emplace_back(*value);
      }
    }
    return SchemaType{std::move(simple)};
  }
  Complex complex;
  const xml::Element* content = e.child(XSD_NS, "complexContent");
  // Taken before simpleContent is looked for. It is also true when the type has neither of the
  // two, but that case returns below before the flag is used.
  const bool simple_content = content == nullptr;
  if (content == nullptr) content = e.child(XSD_NS, "simpleContent");
  // Neither complexContent nor simpleContent: the particles and attributes stand directly in the
  // complexType.
  if (content == nullptr) {
    auto particles = read_particles(scope, e, depth + 1);
    if (!particles) return Failure(std::move(particles.error()));
    auto attributes = read_attributes(scope, e);
    if (!attributes) return Failure(std::move(attributes.error()));
    complex.particles = std::move(*particles);
    complex.attributes = std::move(*attributes);
    return SchemaType{std::move(complex)};
  }
  const xml::Element* derivation = nullptr;
  for (const auto* c : content->element_children()) {
    if (in_xsd(*c)) {
      derivation = c;
      break;
    }
  }
  if (derivation == nullptr) {
    return Failure(fmt::format("{} is empty", simple_content ? "simpleContent" : "complexContent"));
  }
  // Stays empty when the derivation names no base. A base that is there but has an undeclared
  // prefix fails the type.
  std::optional<QName> base;
  if (auto text = derivation->attribute("base")) {
    auto b = schema_qname(scope, *derivation, *text);
    if (!b) return Failure(std::move(b.error()));
    base = std::move(*b);
  }
  // Attributes come from two places, the derivation and the complexType around it; the
  // derivation's own go first in the list.
  auto own = read_attributes(scope, *derivation);
  if (!own) return Failure(std::move(own.error()));
  auto outer = read_attributes(scope, e);
  if (!outer) return Failure(std::move(outer.error()));
  complex.attributes = std::move(*own);
  std::move(outer->begin(), outer->end(), std::back_inserter(complex.attributes));
  if (!simple_content) {
    auto particles = read_particles(scope, *derivation, depth + 1);
    if (!particles) return Failure(std::move(particles.error()));
    complex.particles = std::move(*particles);
    // An extension lists only what it adds, so its base must be kept to find the inherited
    // content. A restriction restates its whole content, so its particles suffice and the base is
    // dropped.
    if (derivation->name == "extension") complex.extension_base = std::move(base);
  } else {
    // Here the base is the type of the element's text, and it is kept for an extension and a
    // restriction alike. Such a type has attributes but no particles.
    complex.simple_content_base = std::move(base);
  }
  return SchemaType{std::move(complex)};
}

}  // namespace

std::expected<void, std::string> read_schema(Wsdl& model, const xml::Element& schema,
                                             const std::optional<std::string>& lent_namespace) {
  // Shared by all declarations of this schema and not changed once the loop below begins.
  SchemaScope scope;
  const auto target = schema.attribute("targetNamespace");
  // White space around a namespace name is no part of it (the references to it carry none).
  if (target)
    scope.target_namespace = std::string(xml_trimmed(*target));
  else if (lent_namespace)
    scope.target_namespace = *lent_namespace;
  scope.qualified =
      schema.attribute("elementFormDefault") == std::optional<std::string_view>("qualified");
  // An own targetNamespace, even an empty one, rules out the lent one. An empty lent namespace
  // does not count either, as names without a namespace are then right as they stand.
  scope.chameleon = !target && lent_namespace && !lent_namespace->empty();
  for (const auto* c : schema.element_children()) {
    if (!in_xsd(*c)) continue;
    const auto name = c->attribute("name");
    // Children without a name, such as annotations, imports and includes, declare nothing to
    // store; the documents they refer to are collected by imports.
    if (!name) continue;
    QName key{scope.target_namespace, std::string(*name)};
    // A declaration that cannot be read is left out and named; the others stay usable.
    if (c->name == "simpleType" || c->name == "complexType") {
      auto type = read_type(scope, *c, 0);
      if (!type) {
        model.warnings.push_back(fmt::format("the type {} was left out: {}", *name, type.error()));
        continue;
      }
      // A later type of the same name replaces the earlier one, so the order in which documents
      // are read decides between duplicates.
      model.types.insert_or_assign(std::move(key), std::move(*type));
    } else if (c->name == "element") {
      auto particle = read_element(scope, *c, true, 0);
      if (!particle) {
        model.warnings.push_back(fmt::format("the element {} was left out: {}", *name, particle.error()));
        continue;
      }
      // A global element that carries a ref beside its name comes back as a Ref, which is not a
      // declaration, and is not stored.
      if (auto* element = std::get_if<Element>(&particle->value)) {
        model.elements.insert_or_assign(std::move(key), std::move(*element));
      }
    }
  }
  // Failures inside single declarations have become warnings by now, so the schema as a whole
  // succeeds even when some are left out.
  return {};
}

}  // namespace api_protocols::soap::wsdl
