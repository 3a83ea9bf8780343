#pragma once
// A parsed XML document as a tree, for the readers that need more than a stream of events: the
// WSDL and XML Schema reader, the SOAP envelope splicer and the response reader.
//
// Guarantees of `parse`:
// - namespaces are processed: every element and attribute carries its namespace URI, local name
//   and prefix as written; the bindings each element declares are kept in declaration order, and
//   `Element::in_scope` gives those of its ancestors and itself, outermost first;
// - children keep document order; adjacent character data (text, references and CDATA
//   sections) is one text node with the references resolved; comments and processing
//   instructions inside elements are nodes of their own;
// - every element and child records its byte range in the source, so callers can cut out or
//   splice the text exactly as written;
// - a document type declaration is refused (no entity of the document's own is ever expanded),
//   and so is a document of more nodes or deeper nesting than the options allow; nothing in the
//   tree, including its destruction, recurses deeper than the nesting limit.
// The document owns copies of all its text; the source may be dropped after parsing. Its elements,
// nodes and text live in memory that the document holds as a whole (a large document would
// otherwise cost several heap blocks per element), so every name, text and list in the tree is a
// view that lives as long as the document: copy what must outlive it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace api_protocols::xml {

// Byte offsets into the source text: [begin, end).
struct Range {
  std::size_t begin = 0;
  std::size_t end = 0;
  friend bool operator==(const Range&, const Range&) = default;
};

struct Attribute {
  std::string_view namespace_uri;  // empty for an unprefixed attribute
  std::string_view name;           // local name
  std::string_view prefix;
  std::string_view value;
};

// One namespace declaration; an empty prefix is the default namespace, an empty URI undeclares
// it (xmlns="").
struct Binding {
  std::string_view prefix;
  std::string_view uri;
  friend bool operator==(const Binding&, const Binding&) = default;
};

struct Element;

struct Node {
  enum class Kind : std::uint8_t { element, text, comment, instruction };
  // The kind and the element first: a walk over the child elements reads nothing else.
  Kind kind = Kind::text;
  // Element: the element.
  const Element* element = nullptr;
  Range range;
  // Text: the character data; comment: its content; instruction: its data.
  std::string_view text;
  // Instruction: its target.
  std::string_view target;
};

// The child elements of an element in order, walked in place: readers that visit every element
// of a large document would otherwise build a list per element.
class ChildElements {
 public:
  class iterator {
   public:
    using value_type = const Element*;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const Node* at, const Node* end) : at_(at), end_(end) { skip(); }
    const Element* operator*() const { return at_->element; }
    iterator& operator++() {
      ++at_;
      skip();
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }

   private:
    void skip() {
      while (at_ != end_ && at_->kind != Node::Kind::element) ++at_;
    }
    const Node* at_ = nullptr;
    const Node* end_ = nullptr;
  };

  ChildElements(const Node* begin, const Node* end) : begin_(begin), end_(end) {}
  iterator begin() const { return {begin_, end_}; }
  iterator end() const { return {end_, end_}; }

 private:
  const Node* begin_;
  const Node* end_;
};

struct Element {
  std::string_view namespace_uri;
  std::string_view name;  // local name
  // Beside the names, which a walk over a document's elements reads with them.
  std::span<const Node> children;
  std::string_view prefix;
  std::span<const Attribute> attributes;
  std::span<const Binding> declared;  // the bindings this element's own tag declares, in order
  // From the "<" of the start tag to the end of the end tag, or of "/>".
  Range range;
  const Element* parent = nullptr;
  // The nearest ancestor whose tag declares bindings, so that a lookup passes over the elements
  // between (most of a deep document declares none).
  const Element* declaring_ancestor = nullptr;

  // The first child element with this namespace and local name.
  const Element* child(std::string_view namespace_uri, std::string_view name) const;
  // The value of the unprefixed attribute of this local name; a prefixed one never matches.
  std::optional<std::string_view> attribute(std::string_view name) const;
  // The URI bound to the prefix here (declared here or on an ancestor); the empty prefix asks
  // for the default namespace. Absent when unbound; the "xml" prefix is always bound.
  std::optional<std::string_view> lookup(std::string_view prefix) const;
  // Every binding in scope: those of the outermost ancestor first, each element's in its own
  // order; a later binding of a prefix replaces an earlier one in place.
  std::vector<Binding> in_scope() const;
  // The child elements, in order.
  std::vector<const Element*> elements() const;
  // The same without making a list.
  ChildElements element_children() const {
    return {children.data(), children.data() + children.size()};
  }
  // The text of the first child when that is a text node; empty otherwise.
  std::string_view first_text() const;

  Element() = default;
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;
};

struct Options {
  // Elements, text nodes, comments and instructions together.
  std::uint64_t max_nodes = 4294967295u;
  // Elements open at once.
  std::size_t max_depth = 512;
};

struct Document {
  const Element* root = nullptr;
  // The memory that holds the tree; moving the document keeps every element where it is.
  struct Storage;
  std::unique_ptr<Storage> storage;

  Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();
};

// Why a text is not a document we read; the message names the place where it can.
struct Error {
  std::string reason;
  const std::string& message() const { return reason; }
};

std::expected<Document, Error> parse(std::string_view text, const Options& options = {});

// Every element of the subtree, the given one first, in document order, without recursion.
std::vector<const Element*> descendants(const Element& root);

}  // namespace api_protocols::xml
