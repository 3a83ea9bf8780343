/*
 * Holds the JSON forms of patches to requests and folders, and applies such patches to the tree. A
 * patch is read as a union whose "kind" selects the member list, and the matching apply overload
 * then copies it onto the node. Two sorts of member behave differently there: plain ones overwrite
 * what the node has, while some optional ones change it just when the patch carries them.
 */
#include "api_core/model/node.hpp"

#include "api_core/json/record.hpp"
#include "api_core/json/unions.hpp"
#include "api_core/text.hpp"

namespace api_core::model::tree {

namespace {

// Matched to NodeCreateKind by position, so the order must follow the enum.
const json::Words<NodeCreateKind>& create_kind_words() {
  static const json::Words<NodeCreateKind> words{"folder", "request"};
  return words;
}

// Members that may be left off the end of the array form are defaulted; the other optional
// members must be given, as null when empty.
const json::Members& request_patch_members() {
  static const json::Members members(
      {
          json::field<&RequestPatch::name>("name"),
          json::field<&RequestPatch::request>("request"),
          json::field<&RequestPatch::auth>("auth"),
          json::field<&RequestPatch::settings>("settings", json::defaulted),
          json::field<&RequestPatch::pre_request_script>("pre_request_script"),
          json::field<&RequestPatch::post_response_script>("post_response_script"),
          json::field<&RequestPatch::protocol>("protocol", json::defaulted),
          json::field<&RequestPatch::assertions>("assertions", json::defaulted),
      },
      /*refuse_unknown=*/true);
  return members;
}

const json::Members& folder_patch_members() {
  // Differs from the request list in "description", "variables" and "disabled", and likewise
  // refuses members it does not name.
  static const json::Members members(
      {
          json::field<&FolderPatch::name>("name"),
          json::field<&FolderPatch::description>("description"),
          json::field<&FolderPatch::auth>("auth"),
          json::field<&FolderPatch::settings>("settings", json::defaulted),
          json::field<&FolderPatch::variables>("variables"),
          json::field<&FolderPatch::pre_request_script>("pre_request_script"),
          json::field<&FolderPatch::post_response_script>("post_response_script"),
          json::field<&FolderPatch::disabled>("disabled", json::defaulted),
      },
      /*refuse_unknown=*/true);
  return members;
}

// The tag decides which names are allowed: "description" is accepted under "folder" but refused
// under "request".
const json::Union<NodePatch>& patch_form() {
  static const json::Union<NodePatch> form = json::Union<NodePatch>::internal(
      "NodePatch", "kind",
      {
          json::variant<NodePatch, RequestPatch>("request", "Request", request_patch_members()),
          json::variant<NodePatch, FolderPatch>("folder", "Folder", folder_patch_members()),
      });
  return form;
}

// Gives back the name without surrounding white space, or an error if nothing remains: " Login "
// becomes "Login", and a name of blanks is refused. The trimmed text is a view, so it is copied
// into a string of its own.
std::expected<std::string, std::string> patched_name(const std::string& name) {
  const std::string_view trimmed = text::trim_white_space(name);
  if (trimmed.empty()) return std::unexpected(std::string("A name cannot be empty."));
  return std::string(trimmed);
}

}  // namespace

// The name is checked before anything is assigned, so a refused patch leaves the node unchanged.
std::expected<void, std::string> apply(const RequestPatch& patch, RequestNode& node) {
  auto name = patched_name(patch.name);
  if (!name) return std::unexpected(std::move(name.error()));
  node.name = std::move(*name);
  // Assigned without a test, so an empty auth or script in the patch clears the one on the node.
  node.request = patch.request;
  node.auth = patch.auth;
  // Absent settings mean no change, so a patch that leaves them out keeps the node's own.
  if (patch.settings) node.settings = *patch.settings;
  node.pre_request_script = patch.pre_request_script;
  node.post_response_script = patch.post_response_script;
  // Copied as it is, without being unwrapped. An absent protocol cannot clear the one already set.
  if (patch.protocol) node.protocol = patch.protocol;
  if (patch.assertions) node.assertions = *patch.assertions;
  return {};
}

// Follows the same order as for requests: the name can fail, and nothing is written until it has
// passed.
std::expected<void, std::string> apply(const FolderPatch& patch, Folder& folder) {
  auto name = patched_name(patch.name);
  if (!name) return std::unexpected(std::move(name.error()));
  folder.name = std::move(*name);
  folder.description = patch.description;
  folder.auth = patch.auth;
  if (patch.settings) folder.settings = *patch.settings;
  // The variables are replaced as a whole, not merged, so one missing from the patch is gone from
  // the folder.
  folder.variables = patch.variables;
  folder.pre_request_script = patch.pre_request_script;
  folder.post_response_script = patch.post_response_script;
  // This asks whether a value is present, not whether it is true, so a patch with false enables
  // the folder again.
  if (patch.disabled) folder.disabled = *patch.disabled;
  return {};
}

// Both name lists come from the members used for parsing, so they cannot drift from what a patch
// accepts.
std::span<const std::string_view> request_patch_member_names() {
  return request_patch_members().names();
}
std::span<const std::string_view> folder_patch_member_names() {
  return folder_patch_members().names();
}

bool read_form(json::Reader& r, NodeCreateKind& out) {
  return create_kind_words().read(r, out);
}
void write_form(json::Writer& w, NodeCreateKind v) {
  create_kind_words().write(w, v);
}
bool read_form(json::Reader& r, NodePatch& out) {
  return patch_form().read(r, out);
}
void write_form(json::Writer& w, const NodePatch& v) {
  patch_form().write(w, v);
}

}  // namespace api_core::model::tree
