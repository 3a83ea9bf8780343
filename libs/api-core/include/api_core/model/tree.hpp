#pragma once
// The collection tree that users edit: the collection at the root, folders inside it and inside
// one another, request nodes, and the saved examples of each request node. Plain values; the
// collection document is their JSON form, read through `Collection::from_document`, which
// upgrades older documents and refuses newer ones first.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api_core/http/message.hpp"
#include "api_core/http/response.hpp"
#include "api_core/json/error.hpp"
#include "api_core/model/assertion.hpp"
#include "api_core/model/auth.hpp"
#include "api_core/model/format.hpp"
#include "api_core/model/settings.hpp"
#include "api_core/protocol/request.hpp"
#include "api_core/time.hpp"
#include "api_core/uuid.hpp"
#include "api_core/vars/value.hpp"

namespace api_core::model::tree {

using Variables = std::vector<std::pair<std::string, vars::value::VariableValue>>;

// Folders nest at most this deep in a document that is read; a deeper one is refused so that a
// crafted document cannot exhaust the stack. The whole document is held to the depth of JSON text
// besides (json::kMaxTextDepth): folders and an example's timeline together may reach it first.
inline constexpr std::size_t kMaxFolderDepth = 40;

struct Example {
  uuid::Uuid id;
  std::string name;
  http::message::Request request;
  http::message::Response response;
  time::OffsetDateTime recorded_at;
  bool generated = false;
  friend bool operator==(const Example&, const Example&) = default;
};

struct RequestNode {
  uuid::Uuid id;
  std::string name;
  std::int64_t order = 0;
  http::message::Request request;
  std::vector<Example> examples;
  std::optional<std::string> pre_request_script;
  std::optional<std::string> post_response_script;
  std::optional<protocol::ProtocolRequest> protocol;
  auth::AuthConfig auth;  // inherit
  settings::TransportConfig settings;
  std::vector<assertion::Assertion> assertions;
  friend bool operator==(const RequestNode&, const RequestNode&) = default;
};

struct Folder {
  uuid::Uuid id;
  std::string name;
  std::optional<std::string> description;
  std::int64_t order = 0;
  std::vector<Folder> folders;
  std::vector<RequestNode> requests;
  Variables variables;
  std::optional<std::string> pre_request_script;
  std::optional<std::string> post_response_script;
  auth::AuthConfig auth;  // inherit
  settings::TransportConfig settings;
  std::vector<http::message::Disabled> disabled;

  // Every request node below, at any depth: each sub-folder's requests (recursively) before the
  // folder's own, lists taken as they are held.
  std::vector<const RequestNode*> requests_in_order() const;
  // The folder below this one whose id matches; each level's sub-folders are all compared before
  // the search goes deeper. This folder itself is never compared.
  const Folder* find_folder(const uuid::Uuid& id) const;
  // The same search starting one level down.
  const Folder* find_folder_below(const uuid::Uuid& id) const;
  // The request node in the sub-folders (not this folder's own), at any depth.
  const RequestNode* find_request_below(const uuid::Uuid& id) const;

  friend bool operator==(const Folder&, const Folder&) = default;
};

// Why a collection document could not be read: written by a newer Quenlade, or not in the form.
using DocumentError = std::variant<format::NewerFormat, json::Error>;
std::string message(const DocumentError& e);

struct Collection {
  uuid::Uuid id;
  std::string name;
  std::optional<std::string> description;
  std::int64_t order = 0;
  std::vector<Folder> folders;
  std::vector<RequestNode> requests;
  Variables variables;
  std::optional<std::string> pre_request_script;
  std::optional<std::string> post_response_script;
  std::uint64_t revision = 0;
  uuid::Uuid workspace;  // the local workspace is the nil UUID
  std::string origin;
  auth::AuthConfig auth = auth::AuthConfig{auth::None{}};
  settings::TransportConfig settings;
  std::vector<http::message::Disabled> disabled;

  // Takes over a parsed document, upgrades it and reads it. A document nested deeper than stored
  // text can be read back is refused (json::check_text_depth).
  static std::expected<Collection, DocumentError> from_document(nlohmann::json document);
  // The same from the document's text, as the store keeps it: a document of the current format
  // is read straight from the text; any other, and any text that fails there, goes through the
  // value tree above, so that the outcome and every failure are those of parsing the text and
  // calling from_document.
  static std::expected<Collection, DocumentError> from_document_text(std::string_view text);

  std::vector<const RequestNode*> requests_in_order() const;
  const Folder* find_folder(const uuid::Uuid& id) const;
  // The collection's own request nodes first, then each top-level folder's, then below it.
  const RequestNode* find_request(const uuid::Uuid& id) const;

  friend bool operator==(const Collection&, const Collection&) = default;
};

// Refuses a tree whose folders nest deeper than the reader takes (kMaxFolderDepth), with the
// reader's own text, so that a writer never stores what cannot be read back. The depth of JSON
// text is the writer's other check (json::check_text_depth).
std::expected<void, json::Error> check_folder_depth(const Collection& collection);

bool read_form(json::Reader& r, Example& out);
void write_form(json::Writer& w, const Example& v);
bool read_form(json::Reader& r, RequestNode& out);
void write_form(json::Writer& w, const RequestNode& v);
bool read_form(json::Reader& r, Folder& out);
void write_form(json::Writer& w, const Folder& v);
// The collection's members alone, without "format".
bool read_form(json::Reader& r, Collection& out);
void write_form(json::Writer& w, const Collection& v);

// The stored document: "format" first, then the members.
struct Document {
  const Collection& collection;
};
void write_form(json::Writer& w, const Document& v);

}  // namespace api_core::model::tree
