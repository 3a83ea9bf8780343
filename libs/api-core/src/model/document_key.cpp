/*
 * Converts document keys, choices and nodes to and from JSON. Each type has one form, a
 * function-local static built on first use and then shared by its reader and writer, so both work
 * from the same names. The read_form and write_form overloads pass straight to those forms, and
 * the word-list functions draw on them too, so a published list matches what is parsed. Node's two
 * member functions wrap this for callers that hold a whole JSON value instead of a reader or
 * writer.
 */
#include "api_core/model/document_key.hpp"

#include <nlohmann/json.hpp>

#include "api_core/json/document.hpp"
#include "api_core/json/record.hpp"
#include "api_core/json/unions.hpp"

namespace api_core::model::document {

namespace {

// No enumerator is named here, so a word is tied to its DocumentKind by position; the order must
// follow the enum.
const json::Words<DocumentKind>& kind_words() {
  static const json::Words<DocumentKind> words{"collection", "environment"};
  return words;
}

const json::Words<Choice>& choice_set() {
  static const json::Words<Choice> words{"mine", "theirs", "both"};
  return words;
}

const json::Record<DocumentKey>& key_form() {
  static const json::Record<DocumentKey> form(json::names::record::DocumentKey,
                                              {
                                                  json::field<&DocumentKey::kind>("kind"),
                                                  json::field<&DocumentKey::id>("id"),
                                              });
  return form;
}

// An occurrence is a count; absent or null is none.
struct OptionalCount {
  // The number goes into a local first, so a failed read leaves out as it was. Null clears out,
  // while 0 is stored as a present count of 0.
  static bool read(json::Reader& r, std::optional<std::uint64_t>& out) {
    if (r.peek() == json::Token::null) {
      if (!r.take_null()) return false;
      out.reset();
      return true;
    }
    std::uint64_t value = 0;
    if (!json::Usize::read(r, value)) return false;
    out = value;
    return true;
  }
  // Null marks the empty case and 0 is written as 0, so reading the result back gives the same
  // state.
  static void write(json::Writer& w, const std::optional<std::uint64_t>& v) {
    if (v) {
      w.u64(*v);
    } else {
      w.null();
    }
  }
};

// Serves the three entries whose form is just an id. The member pointer differs by type, so each E
// gets its own static.
template <class E>
const json::Members& id_members() {
  static const json::Members members({json::field<&E::id>("id")});
  return members;
}

const json::Members& variable_members() {
  static const json::Members members({
      json::field<&VariableEntry::owner>("owner"),
      json::field<&VariableEntry::name>("name"),
      json::field<&VariableEntry::occurrence, OptionalCount>("occurrence"),
  });
  return members;
}

const json::Members& header_members() {
  static const json::Members members({
      json::field<&HeaderEntry::request>("request"),
      json::field<&HeaderEntry::name>("name"),
      json::field<&HeaderEntry::occurrence, OptionalCount>("occurrence"),
  });
  return members;
}

// The tag sits beside the entry's own members, as in {"kind":"folder","id":...}; "document" is a
// unit and adds nothing to its tag.
const json::Union<Node>& node_form() {
  static const json::Union<Node> form = json::Union<Node>::internal(
      "Node", "kind",
      {
          json::unit<Node, DocumentEntry>("document"),
          json::variant<Node, FolderEntry>("folder", "Folder", id_members<FolderEntry>()),
          json::variant<Node, RequestEntry>("request", "Request", id_members<RequestEntry>()),
          json::variant<Node, ExampleEntry>("example", "Example", id_members<ExampleEntry>()),
          json::variant<Node, VariableEntry>("variable", "Variable", variable_members()),
          json::variant<Node, HeaderEntry>("header", "Header", header_members()),
      });
  return form;
}

}  // namespace

std::span<const std::string_view> document_kind_words() {
  return kind_words().words();
}
std::span<const std::string_view> choice_words() {
  return choice_set().words();
}
// Taken from the union's own table, so a new alternative shows up here without a second list to
// update.
std::span<const std::string_view> node_kind_words() {
  return node_form().desc().words();
}

bool read_form(json::Reader& r, DocumentKind& out) {
  return kind_words().read(r, out);
}
void write_form(json::Writer& w, DocumentKind v) {
  kind_words().write(w, v);
}
bool read_form(json::Reader& r, DocumentKey& out) {
  return key_form().read(r, out);
}
void write_form(json::Writer& w, const DocumentKey& v) {
  key_form().write(w, v);
}
bool read_form(json::Reader& r, Choice& out) {
  return choice_set().read(r, out);
}
void write_form(json::Writer& w, Choice v) {
  choice_set().write(w, v);
}
bool read_form(json::Reader& r, Node& out) {
  return node_form().read(r, out);
}
void write_form(json::Writer& w, const Node& v) {
  node_form().write(w, v);
}

nlohmann::json Node::to_json() const {
  json::ValueWriter w;
  write_form(w, *this);
  return w.take();
}

// A value that does not fit comes back as the error side of the expected.
std::expected<Node, json::Error> Node::from_json(const nlohmann::json& value) {
  return json::from_value<Node>(value);
}

}  // namespace api_core::model::document
