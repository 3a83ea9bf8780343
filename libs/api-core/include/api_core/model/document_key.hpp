#pragma once
// The small records that name a document, or one entry inside a document, when they travel as
// command arguments, stored merge and sync state, or a server's answer: the document's kind, its
// key, the resolution chosen for a conflicting document, and the key of one flat entry of a
// flattened collection or environment document.

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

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
  friend bool operator==(const DocumentEntry&, const DocumentEntry&) = default;
};
struct FolderEntry {
  uuid::Uuid id;
  friend bool operator==(const FolderEntry&, const FolderEntry&) = default;
};
struct RequestEntry {
  uuid::Uuid id;
  friend bool operator==(const RequestEntry&, const RequestEntry&) = default;
};
struct ExampleEntry {
  uuid::Uuid id;
  friend bool operator==(const ExampleEntry&, const ExampleEntry&) = default;
};
// `occurrence` counts the same-named entries before this one in the same list, from 0.
struct VariableEntry {
  std::optional<uuid::Uuid> owner;  // the folder; none for the document's own variables
  std::string name;
  std::optional<std::uint64_t> occurrence;
  friend bool operator==(const VariableEntry&, const VariableEntry&) = default;
};
struct HeaderEntry {
  uuid::Uuid request;
  std::string name;
  std::optional<std::uint64_t> occurrence;
  friend bool operator==(const HeaderEntry&, const HeaderEntry&) = default;
};

struct Node : std::variant<DocumentEntry, FolderEntry, RequestEntry, ExampleEntry, VariableEntry,
                           HeaderEntry> {
  using variant::variant;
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
