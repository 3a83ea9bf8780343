#pragma once
// What the tree commands take for one node: the kind of node to create, and the patch that
// carries the new editable state of a request node or a folder. A patch refuses member names its
// variant does not know, so that a misspelt member is reported instead of silently dropped.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api_core/http/message.hpp"
#include "api_core/model/assertion.hpp"
#include "api_core/model/auth.hpp"
#include "api_core/model/settings.hpp"
#include "api_core/model/tree.hpp"
#include "api_core/protocol/request.hpp"

namespace api_core::model::tree {

enum class NodeCreateKind : std::uint8_t { folder, request };

// The editable state of a request node. Members left none keep the node's own value, except the
// scripts: a script left none removes the node's script.
struct RequestPatch {
  std::string name;
  http::message::Request request;
  auth::AuthConfig auth;
  std::optional<settings::TransportConfig> settings;
  std::optional<std::string> pre_request_script;
  std::optional<std::string> post_response_script;
  std::optional<protocol::ProtocolRequest> protocol;
  std::optional<std::vector<assertion::Assertion>> assertions;
  friend bool operator==(const RequestPatch&, const RequestPatch&) = default;
};

// The editable state of a folder; the same rule for none as a request patch, with the
// description treated like the scripts.
struct FolderPatch {
  std::string name;
  std::optional<std::string> description;
  auth::AuthConfig auth;
  std::optional<settings::TransportConfig> settings;
  Variables variables;
  std::optional<std::string> pre_request_script;
  std::optional<std::string> post_response_script;
  std::optional<std::vector<http::message::Disabled>> disabled;
  friend bool operator==(const FolderPatch&, const FolderPatch&) = default;
};

struct NodePatch : std::variant<RequestPatch, FolderPatch> {
  using variant::variant;
};

// Applies a patch to its node. The name is trimmed of White_Space; an empty result refuses the
// whole patch and leaves the node unchanged.
std::expected<void, std::string> apply(const RequestPatch& patch, RequestNode& node);
std::expected<void, std::string> apply(const FolderPatch& patch, Folder& folder);

// The member names of each patch variant, in declaration order.
std::span<const std::string_view> request_patch_member_names();
std::span<const std::string_view> folder_patch_member_names();

bool read_form(json::Reader& r, NodeCreateKind& out);
void write_form(json::Writer& w, NodeCreateKind v);
bool read_form(json::Reader& r, NodePatch& out);
void write_form(json::Writer& w, const NodePatch& v);

}  // namespace api_core::model::tree
