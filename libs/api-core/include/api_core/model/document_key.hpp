#pragma once
// The small records that name a document, or one entry inside a document, when they travel as
// command arguments, stored merge and sync state, or a server's answer: the document's kind, its
// key, the resolution chosen for a conflicting document, and the key of one flat entry of a
// flattened collection or environment document.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api_core/json/error.hpp"
#include "api_core/json/reader.hpp"
#include "api_core/json/writer.hpp"
#include "api_core/uuid.hpp"

namespace api_core::model::document {

enum class DocumentKind : std::uint8_t { collection, environment };

struct DocumentKey {
  DocumentKind kind = DocumentKind::collection;
  uuid::Uuid id;
  // Collections before environments, then by id: the order of the merge's map of choices.
  friend auto operator<=>(const DocumentKey&, const DocumentKey&) = default;
};

// The resolution chosen for one conflicting document of a merge.
enum class Choice : std::uint8_t { mine, theirs, both };

// The choices of a pending merge, in the order they were made.
using MergeChoices = std::vector<std::pair<DocumentKey, Choice>>;

// The entries a flattened document consists of.
struct DocumentEntry {  // the document's own members
  friend auto operator<=>(const DocumentEntry&, const DocumentEntry&) = default;
};
struct FolderEntry {
  uuid::Uuid id;
  friend auto operator<=>(const FolderEntry&, const FolderEntry&) = default;
};
struct RequestEntry {
  uuid::Uuid id;
  friend auto operator<=>(const RequestEntry&, const RequestEntry&) = default;
};
struct ExampleEntry {
  uuid::Uuid id;
  friend auto operator<=>(const ExampleEntry&, const ExampleEntry&) = default;
};
// `occurrence` counts the same-named entries before this one in the same list, from 0.
struct VariableEntry {
  std::optional<uuid::Uuid> owner;  // the folder; none for the document's own variables
  std::string name;
  std::optional<std::uint64_t> occurrence;
  friend auto operator<=>(const VariableEntry&, const VariableEntry&) = default;
};
struct HeaderEntry {
  uuid::Uuid request;
  std::string name;
  std::optional<std::uint64_t> occurrence;
  friend auto operator<=>(const HeaderEntry&, const HeaderEntry&) = default;
};

// The key of one entry. Keys order by kind in declaration order, then by their fields in order:
// ids as their 16 bytes, names byte by byte, and an absent owner or occurrence before a present
// one. Every map and set of keys uses this order, so whatever is built from them depends only on
// the keys themselves.
struct Node : std::variant<DocumentEntry, FolderEntry, RequestEntry, ExampleEntry, VariableEntry,
                           HeaderEntry> {
  using variant::variant;

  // {"kind": ..., fields}; an absent owner or occurrence is null.
  nlohmann::json to_json() const;
  // Members in any order, unknown ones skipped, null owner or occurrence as absent; a missing
  // kind, id, name or request, a bad id and a negative or fractional occurrence are refused.
  static std::expected<Node, json::Error> from_json(const nlohmann::json& value);

  friend bool operator==(const Node&, const Node&) = default;
  // Written out, since maps of keys compare them a great deal.
  friend std::strong_ordering operator<=>(const Node& a, const Node& b) {
    if (a.index() != b.index()) return a.index() <=> b.index();
    switch (a.index()) {
      case 1:
        return std::get<1>(a).id <=> std::get<1>(b).id;
      case 2:
        return std::get<2>(a).id <=> std::get<2>(b).id;
      case 3:
        return std::get<3>(a).id <=> std::get<3>(b).id;
      case 4:
        return std::get<4>(a) <=> std::get<4>(b);
      case 5:
        return std::get<5>(a) <=> std::get<5>(b);
      default:
        return std::strong_ordering::equal;
    }
  }
};

bool read_form(json::Reader& r, DocumentKind& out);
void write_form(json::Writer& w, DocumentKind v);
bool read_form(json::Reader& r, DocumentKey& out);
void write_form(json::Writer& w, const DocumentKey& v);
bool read_form(json::Reader& r, Choice& out);
void write_form(json::Writer& w, Choice v);
bool read_form(json::Reader& r, Node& out);
void write_form(json::Writer& w, const Node& v);

// The words of each set and of the node kinds, in declaration order.
std::span<const std::string_view> document_kind_words();
std::span<const std::string_view> choice_words();
std::span<const std::string_view> node_kind_words();

}  // namespace api_core::model::document
