/*
 * Reads an XML document with expat into a tree of elements, text, comments and instructions, each
 * with its byte range in the source. The expat callbacks share one builder, which keeps the open
 * elements on a stack and copies names and text into storage owned by the document. Pointers and
 * views in the tree point into that storage, so they last as long as the document that owns it,
 * even when it is moved. A limit or a forbidden construct stops the parser, and the first reason
 * is what the caller gets. The lookups on finished elements walk these links and change nothing.
 */
#include "api_protocols/xml/tree.hpp"

#include <expat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace api_protocols::xml {

// Nothing in the tree is destroyed one by one: the storage is let go of as a whole.
static_assert(std::is_trivially_destructible_v<Element>);
// These three are copied into raw storage in blocks and never destroyed there, so they may not own
// memory of their own.
static_assert(std::is_trivially_copyable_v<Node>);
static_assert(std::is_trivially_copyable_v<Attribute>);
static_assert(std::is_trivially_copyable_v<Binding>);

namespace {

// Blocks handed out in order from chunks that grow as the document does, all freed together.
class Region {
 public:
  // Moves a pointer forward within the current chunk and starts a new chunk when the rest is too
  // small. Old chunks do not move, so addresses handed out stay valid until the region is gone.
  void* allocate(std::size_t size, std::size_t align) {
    // `align` is a power of two.
    auto padding = [&] { return -reinterpret_cast<std::uintptr_t>(at_) & (align - 1); };
    std::size_t pad = padding();
    if (static_cast<std::size_t>(end_ - at_) < pad + size) {
      // The extra align bytes leave room for any padding at the start of the new chunk. A request
      // larger than the usual chunk gets one of its own size.
      const std::size_t n = std::max(next_chunk_, size + align);
      chunks_.push_back(std::make_unique_for_overwrite<std::byte[]>(n));
      at_ = chunks_.back().get();
      end_ = at_ + n;
      // Chunks double from 16 KiB up to 4 MiB, which keeps their number low for large documents
      // and the waste small for short ones.
      next_chunk_ = std::min(next_chunk_ * 2, std::size_t{4} << 20);
      pad = padding();
    }
    std::byte* p = at_ + pad;
    at_ = p + size;
    return p;
  }

  // Copies the items into one block of the region. An empty list takes no storage.
  template <typename T>
  std::span<const T> copy(std::span<const T> items) {
    if (items.empty()) return {};
    auto* p = static_cast<T*>(allocate(items.size_bytes(), alignof(T)));
    std::uninitialized_copy(items.begin(), items.end(), p);
    return {p, items.size()};
  }

 private:
  std::vector<std::unique_ptr<std::byte[]>> chunks_;
  std::byte* at_ = nullptr;
  std::byte* end_ = nullptr;
  std::size_t next_chunk_ = std::size_t{16} << 10;
};

}  // namespace

// The elements and their lists of children apart from the text, names and attributes: a walk
// over the elements then reads memory that lies close together.
struct Document::Storage {
  Region structure;
  Region text;

  // The copy has no terminating zero, so it can be used only through the view's length.
  std::string_view copy(std::string_view chars) {
    if (chars.empty()) return {};
    auto* p = static_cast<char*>(text.allocate(chars.size(), 1));
    std::memcpy(p, chars.data(), chars.size());
    return {p, chars.size()};
  }

  Element* element() {
    return ::new (structure.allocate(sizeof(Element), alignof(Element))) Element();
  }
};

Document::Document() = default;
// The root is cleared in the source, because the storage it points into now belongs to the new
// document.
Document::Document(Document&& other) noexcept
    : root(std::exchange(other.root, nullptr)), storage(std::move(other.storage)) {}
Document& Document::operator=(Document&& other) noexcept {
  root = std::exchange(other.root, nullptr);
  storage = std::move(other.storage);
  return *this;
}
Document::~Document() = default;

// Looks at direct children only and returns the first match. The namespace URI is compared, not
// the prefix, which may differ between documents.
const Element* Element::child(std::string_view ns, std::string_view local) const {
  for (const auto& node : children) {
    if (node.kind == Node::Kind::element && node.element->namespace_uri == ns &&
        node.element->name == local) {
      return node.element;
    }
  }
  return nullptr;
}

// Finds attributes written without a prefix; one such as xlink:href is passed over even when its
// local name matches.
std::optional<std::string_view> Element::attribute(std::string_view local) const {
  for (const auto& a : attributes) {
    if (a.prefix.empty() && a.name == local) return std::string_view(a.value);
  }
  return std::nullopt;
}

// Resolves a prefix from the innermost declaration outwards. The links lead straight to ancestors
// that declare something, so deep nesting without declarations costs no steps.
std::optional<std::string_view> Element::lookup(std::string_view p) const {
  for (const Element* e = this; e != nullptr; e = e->declaring_ancestor) {
    for (auto it = e->declared.rbegin(); it != e->declared.rend(); ++it) {
      if (it->prefix == p) {
        // xmlns="" undeclares the default namespace.
        if (it->uri.empty()) return std::nullopt;
        return std::string_view(it->uri);
      }
    }
  }
  // This prefix is bound in each document without being declared.
  if (p == "xml") return std::string_view("http://www.w3.org/XML/1998/namespace");
  return std::nullopt;
}

// Goes from the root inwards, so that a nearer declaration replaces an outer one of the same
// prefix. A default namespace undeclared with an empty URI stays in the list, unlike in lookup().
std::vector<Binding> Element::in_scope() const {
  std::vector<const Element*> chain;
  for (const Element* e = this; e != nullptr; e = e->parent) chain.push_back(e);
  std::vector<Binding> out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    for (const auto& b : (*it)->declared) {
      auto same = std::find_if(out.begin(), out.end(),
                               [&](const Binding& o) { return o.prefix == b.prefix; });
      if (same != out.end())
        *same = b;
      else
        out.push_back(b);
    }
  }
  return out;
}

std::vector<const Element*> Element::elements() const {
  std::vector<const Element*> out;
  for (const auto& node : children) {
    if (node.kind == Node::Kind::element) out.push_back(node.element);
  }
  return out;
}

// Gives text only if it comes first: a comment or an element ahead of it makes the result empty.
std::string_view Element::first_text() const {
  if (children.empty() || children.front().kind != Node::Kind::text) return {};
  return children.front().text;
}

// Lists the root and all elements below it in document order: for a holding b and d, with c inside
// b, it gives a, b, c, d. Its own stack replaces recursion, so deep nesting does not use up the
// call stack.
std::vector<const Element*> descendants(const Element& root) {
  std::vector<const Element*> out;
  std::vector<const Element*> pending{&root};
  while (!pending.empty()) {
    const Element* e = pending.back();
    pending.pop_back();
    out.push_back(e);
    // Straight from the children, last first: a list of each element's children would cost an
    // allocation per element of a large document.
    for (auto it = e->children.rbegin(); it != e->children.rend(); ++it)
      if (it->kind == Node::Kind::element) pending.push_back(it->element);
  }
  return out;
}

namespace {

// Separates URI, local name and prefix in the names expat reports; a control character that
// XML 1.0 allows nowhere, so it cannot occur in a URI or a name.
constexpr char kSeparator = '\x01';

// The state that the callbacks share through expat's user data. The stacks open, open_children and
// tag_ends grow and shrink together, one entry for each open element.
struct Builder {
  XML_Parser parser = nullptr;
  const Options* options = nullptr;
  Document document;
  Document::Storage* storage = nullptr;
  std::vector<Element*> open;
  // The children of every open element, outermost first, each element's from where `open_children`
  // says: they move into the storage, in one block, when the element ends.
  std::vector<Node> children;
  std::vector<std::size_t> open_children;
  // The character data of the text node that ends `children`, while more of it may follow.
  std::string text;
  bool text_open = false;
  // expat reports the namespace declarations of an element before its start, so they wait here
  // until on_start takes them.
  std::vector<Binding> pending_bindings;
  // Counts elements, runs of text, comments and instructions; attributes are not included.
  std::uint64_t nodes = 0;
  std::optional<std::string> refusal;
  bool in_cdata = false;
  // Where the start tag of each open element ends (an empty-element tag's end event has no
  // bytes of its own).
  std::vector<std::size_t> tag_ends;

  std::size_t index() const { return static_cast<std::size_t>(XML_GetCurrentByteIndex(parser)); }
  std::size_t count() const { return static_cast<std::size_t>(XML_GetCurrentByteCount(parser)); }

  // Keeps the first reason only. Stopping does not rule out a few more callbacks for the current
  // construct, so the others test refusal before they act. expat counts columns from 0, hence the
  // added one.
  void refuse(std::string why) {
    if (!refusal) {
      // Where the refused construct starts; expat's own position after stopping is past it.
      refusal = fmt::format("{} at line {}, column {}", why, XML_GetCurrentLineNumber(parser),
                            XML_GetCurrentColumnNumber(parser) + 1);
    }
    XML_StopParser(parser, XML_FALSE);
  }

  bool count_node() {
    if (++nodes > options->max_nodes) {
      refuse(fmt::format("the document has more than {} nodes", options->max_nodes));
      return false;
    }
    return true;
  }

  // Open text must be closed first, because close_text() writes to the last child. The returned
  // reference holds only until the next child is added.
  Node& add_child() {
    close_text();
    return children.emplace_back();
  }

  // A document names few namespaces, once for each of its many elements: the recent ones are
  // shared instead of copied (a bounded list, so that one naming many costs no more).
  std::array<std::string_view, 8> recent_uris{};
  std::size_t next_uri = 0;

  std::string_view interned_uri(std::string_view uri) {
    if (uri.empty()) return {};
    for (const auto& known : recent_uris)
      if (known == uri) return known;
    // The slots are reused in turn: a ninth different URI takes the place of the first. Elements
    // that already use the replaced one keep their view, since its characters stay in the storage.
    auto& slot = recent_uris[next_uri++ % recent_uris.size()];
    slot = storage->copy(uri);
    return slot;
  }

  // While text is open its node is the last child, so the callbacks can extend it in place.
  Node* text_tail() { return text_open ? &children.back() : nullptr; }

  Node& open_text() {
    Node& node = add_child();
    node.kind = Node::Kind::text;
    text.clear();
    text_open = true;
    return node;
  }

  // The run is gathered in a string and copied once when it ends, so pieces that arrive separately
  // become one view.
  void close_text() {
    if (!text_open) return;
    children.back().text = storage->copy(text);
    text_open = false;
  }
};

// Views into the name expat reports, valid for the duration of the callback.
struct Split {
  std::string_view uri, local, prefix;
};

// With triplets on, a name arrives as URI, local name and prefix; without a prefix the last part
// is missing, and without a namespace there is only the local name. So "a" gives just a local
// name, and the two-part form leaves the prefix empty.
Split split_name(const char* name) {
  const std::string_view all(name);
  const auto first = all.find(kSeparator);
  if (first == std::string_view::npos) return {{}, all, {}};
  const auto rest = all.substr(first + 1);
  const auto second = rest.find(kSeparator);
  if (second == std::string_view::npos) return {all.substr(0, first), rest, {}};
  return {all.substr(0, first), rest.substr(0, second), rest.substr(second + 1)};
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attrs) {
  auto& b = *static_cast<Builder*>(data);
  if (b.refusal || !b.count_node()) return;
  // Tested before the element is pushed, so with a max_depth of 2 a third level is refused.
  if (b.open.size() >= b.options->max_depth) {
    b.refuse(fmt::format("the document nests more than {} elements", b.options->max_depth));
    return;
  }
  auto& storage = *b.storage;
  Element* element = storage.element();
  const auto parts = split_name(name);
  element->namespace_uri = b.interned_uri(parts.uri);
  element->name = storage.copy(parts.local);
  element->prefix = storage.copy(parts.prefix);
  if (!b.pending_bindings.empty()) {
    element->declared = storage.text.copy(std::span<const Binding>(b.pending_bindings));
    b.pending_bindings.clear();
  }
  std::size_t attribute_count = 0;
  // The list holds names and values in turn and ends in null. It is counted first so that the
  // attributes can go into one block of the right size.
  for (const XML_Char** a = attrs; *a != nullptr; a += 2) ++attribute_count;
  if (attribute_count != 0) {
    auto* out = static_cast<Attribute*>(
        storage.text.allocate(attribute_count * sizeof(Attribute), alignof(Attribute)));
    element->attributes = {out, attribute_count};
    for (const XML_Char** a = attrs; *a != nullptr; a += 2, ++out) {
      const auto an = split_name(a[0]);
      ::new (out) Attribute{an.uri.empty() ? std::string_view() : b.interned_uri(an.uri),
                            storage.copy(an.local), storage.copy(an.prefix), storage.copy(a[1])};
    }
  }
  const std::size_t begin = b.index();
  // Covers the start tag for now; on_end moves the end past the closing tag.
  element->range = {begin, begin + b.count()};
  if (b.open.empty()) {
    b.document.root = element;
  } else {
    const Element* parent = b.open.back();
    element->parent = parent;
    // The parent if it declares anything, otherwise the one the parent already points to. That
    // keeps the chain free of elements without declarations.
    element->declaring_ancestor = parent->declared.empty() ? parent->declaring_ancestor : parent;
    Node& node = b.add_child();
    node.kind = Node::Kind::element;
    node.range = element->range;
    node.element = element;
  }
  b.open.push_back(element);
  // Taken after this element's own node was added to its parent's list, so its children start
  // behind that node.
  b.open_children.push_back(b.children.size());
  b.tag_ends.push_back(begin + b.count());
}

void XMLCALL on_end(void* data, const XML_Char*) {
  auto& b = *static_cast<Builder*>(data);
  if (b.refusal || b.open.empty()) return;
  const std::size_t n = b.count();
  // For an empty-element tag the end event has no length: a <a/> at byte 10 ended its tag at 14,
  // and that is its end too. Otherwise the end lies behind the closing tag.
  const std::size_t end = n == 0 ? b.tag_ends.back() : b.index() + n;
  Element* e = b.open.back();
  e->range.end = end;
  // Has to run before the children are copied, or a last text node would be stored without its
  // text.
  b.close_text();
  const std::size_t first = b.open_children.back();
  // This element's children are the tail of the shared list. They move into one block of the
  // storage, and cutting the list back leaves its own node as the last entry.
  e->children = b.storage->structure.copy(std::span<const Node>(b.children).subspan(first));
  b.children.resize(first);
  b.open.pop_back();
  b.open_children.pop_back();
  b.tag_ends.pop_back();
  // The parent's node holds its own copy of the range, made at the start tag, so the end is set
  // there too.
  if (!b.open.empty()) b.children.back().range.end = end;
}

// expat may report one stretch of text in several calls, for instance around a line break or an
// entity. They are joined into a single node, which is counted once. Text outside the root element
// is ignored.
void XMLCALL on_text(void* data, const XML_Char* s, int len) {
  auto& b = *static_cast<Builder*>(data);
  if (b.refusal || b.open.empty()) return;
  const std::size_t at = b.index();
  const std::size_t end = at + b.count();
  if (Node* tail = b.text_tail()) {
    b.text.append(s, static_cast<std::size_t>(len));
    tail->range.end = std::max(tail->range.end, end);
    return;
  }
  if (!b.count_node()) return;
  Node& node = b.open_text();
  node.range = {at, end};
  b.text.assign(s, static_cast<std::size_t>(len));
}

// A CDATA section continues the text before it instead of starting a node. If there is none, a
// node is opened here, so an empty section still leaves a text node with empty text.
void XMLCALL on_cdata_start(void* data) {
  auto& b = *static_cast<Builder*>(data);
  if (b.refusal || b.open.empty()) return;
  const std::size_t at = b.index();
  if (Node* tail = b.text_tail()) {
    tail->range.end = at + b.count();
    return;
  }
  if (!b.count_node()) return;
  b.open_text().range = {at, at + b.count()};
}

void XMLCALL on_cdata_end(void* data) {
  auto& b = *static_cast<Builder*>(data);
  if (b.refusal) return;
  // Takes the closing marker into the range, which the text callbacks did not cover.
  if (Node* tail = b.text_tail()) tail->range.end = b.index() + b.count();
}

void XMLCALL on_comment(void* data, const XML_Char* s) {
  auto& b = *static_cast<Builder*>(data);
  if (b.refusal || b.open.empty() || !b.count_node()) return;
  // Adding the node ends any open text, so text on either side of a comment becomes two nodes. The
  // same holds for instructions.
  Node& node = b.add_child();
  node.kind = Node::Kind::comment;
  node.range = {b.index(), b.index() + b.count()};
  node.text = b.storage->copy(s);
}

void XMLCALL on_instruction(void* data, const XML_Char* target, const XML_Char* text) {
  auto& b = *static_cast<Builder*>(data);
  if (b.refusal || b.open.empty() || !b.count_node()) return;
  Node& node = b.add_child();
  node.kind = Node::Kind::instruction;
  node.range = {b.index(), b.index() + b.count()};
  node.target = b.storage->copy(target);
  node.text = b.storage->copy(text);
}

// expat passes null as the prefix for the default namespace and null as the URI when it is
// undeclared. Both are stored as empty strings, which lookup() relies on.
void XMLCALL on_namespace(void* data, const XML_Char* prefix, const XML_Char* uri) {
  auto& b = *static_cast<Builder*>(data);
  b.pending_bindings.push_back({b.storage->copy(prefix != nullptr ? prefix : ""),
                                b.interned_uri(uri != nullptr ? uri : "")});
}

void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<Builder*>(data)->refuse("a document type declaration is not allowed");
}

// Without a DOCTYPE no entity can be declared, but an external one must never be fetched.
int XMLCALL on_external_entity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                               const XML_Char*) {
  return XML_STATUS_ERROR;
}

struct ParserGuard {
  XML_Parser parser;
  // Frees the parser on each way out of parse().
  ~ParserGuard() { XML_ParserFree(parser); }
};

}  // namespace

// Sets up the builder, feeds the text to expat and moves the finished document out. The tree holds
// copies, not views of the input, so the text may go away afterwards.
std::expected<Document, Error> parse(std::string_view text, const Options& options) {
  XML_Parser parser = XML_ParserCreateNS("UTF-8", kSeparator);
  if (parser == nullptr) return std::unexpected(Error{"the XML reader could not start"});
  ParserGuard guard{parser};
  Builder b;
  b.document.storage = std::make_unique<Document::Storage>();
  b.storage = b.document.storage.get();
  b.parser = parser;
  b.options = &options;
  XML_SetUserData(parser, &b);
  // Makes expat report the prefix as a third part of the name, which split_name() expects.
  XML_SetReturnNSTriplet(parser, XML_TRUE);
  XML_SetElementHandler(parser, on_start, on_end);
  XML_SetCharacterDataHandler(parser, on_text);
  XML_SetCdataSectionHandler(parser, on_cdata_start, on_cdata_end);
  XML_SetCommentHandler(parser, on_comment);
  XML_SetProcessingInstructionHandler(parser, on_instruction);
  XML_SetStartNamespaceDeclHandler(parser, on_namespace);
  XML_SetStartDoctypeDeclHandler(parser, on_doctype);
  XML_SetExternalEntityRefHandler(parser, on_external_entity);
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);

  // expat takes lengths as int; feed large texts in pieces.
  constexpr std::size_t piece = std::size_t{1} << 30;
  std::size_t at = 0;
  // The body runs once even for an empty text, so that expat is told the input ended and reports
  // the missing element itself.
  do {
    const std::size_t n = std::min(piece, text.size() - at);
    const bool last = at + n == text.size();
    if (XML_Parse(parser, text.data() + at, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) !=
        XML_STATUS_OK) {
      // After a stop, expat's own message would only say that parsing was aborted, so the recorded
      // reason goes first.
      if (b.refusal) return std::unexpected(Error{*b.refusal});
      return std::unexpected(Error{
          fmt::format("{} at line {}, column {}", XML_ErrorString(XML_GetErrorCode(parser)),
                      XML_GetCurrentLineNumber(parser), XML_GetCurrentColumnNumber(parser) + 1)});
    }
    at += n;
  } while (at < text.size());
  if (!b.document.root) return std::unexpected(Error{"no element found at line 1, column 1"});
  return std::move(b.document);
}

}  // namespace api_protocols::xml
