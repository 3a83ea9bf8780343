#pragma once
// The named entry points for the collection tree and the records that name its documents and
// entries: the collection document, request nodes and their examples, node patches and create
// kinds, document kinds and keys, merge choices, flat-entry keys, and the history exchange with
// its authored request. Each is thin over the forms declared with the records
// (api_core/model/tree.hpp, node.hpp, document_key.hpp, exchange.hpp), which hold the members,
// words and failure texts.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api_app/json.hpp"
#include "api_core/model/document_key.hpp"
#include "api_core/model/exchange.hpp"
#include "api_core/model/node.hpp"
#include "api_core/model/tree.hpp"

namespace api_app::json {

using api_core::model::document::Choice;
using api_core::model::document::DocumentKey;
using api_core::model::document::DocumentKind;
using api_core::model::document::MergeChoices;
using api_core::model::document::Node;
using api_core::model::exchange::AuthoredRequest;
using api_core::model::exchange::Exchange;
using api_core::model::tree::Collection;
using api_core::model::tree::Example;
using api_core::model::tree::NodeCreateKind;
using api_core::model::tree::NodePatch;
using api_core::model::tree::RequestNode;

// --- collections and request nodes ---------------------------------------------------------

// The stored collection document ("format" first) in the value tree. Both writers refuse a
// document nested deeper than stored text can be read back (api_core::json::check_text_depth).
Result<nlohmann::json> collection_to_value(const Collection& collection);
// The same document as compact text, as the local store keeps it.
Result<std::string> collection_to_compact(const Collection& collection);

Result<std::string> write_request_node(const RequestNode& node);
Result<nlohmann::json> write_request_node_to_value(const RequestNode& node);
Result<RequestNode> read_request_node_from_content(const Content& content);
Result<RequestNode> read_request_node_from_value(const nlohmann::json& value);
// A JSON array of examples; null and every other type are refused.
Result<std::vector<Example>> read_examples_from_content(const Content& content);

// --- node patches and create kinds ---------------------------------------------------------

Result<NodePatch> read_node_patch_from_value(const nlohmann::json& value);
// A member's index 0-7 in the patch variant, or the unknown-member failure listing all eight.
Result<std::size_t> node_patch_request_field_from_str(std::string_view name);
Result<std::size_t> node_patch_request_field_from_bytes(std::span<const std::uint8_t> name);
Result<std::size_t> node_patch_folder_field_from_str(std::string_view name);
Result<std::size_t> node_patch_folder_field_from_bytes(std::span<const std::uint8_t> name);

Result<NodeCreateKind> read_node_create_kind_from_value(const nlohmann::json& value);

// --- document kinds, keys, choices and entries ---------------------------------------------

Result<DocumentKind> read_document_kind_from_value(const nlohmann::json& value);
// The kind in a server's answer, as JSON text.
Result<DocumentKind> read_document_kind_from_slice(std::span<const std::uint8_t> text);
// Writes the kind's word as the member `name` of `object`.
void value_document_kind_field(nlohmann::json& object, std::string_view name, DocumentKind kind);

Result<Choice> read_conflict_choice_from_value(const nlohmann::json& value);
// The "choices" of a pending merge: [[key, choice], ...] in their order.
Result<MergeChoices> read_merge_choices_from_value(const nlohmann::json& value);
Result<MergeChoices> read_merge_choice_pairs_from_value(const nlohmann::json& value);

Result<Node> read_node_from_value(const nlohmann::json& value);
// The tag of a node: its variant index 0-5, from "document" to "header".
Result<std::size_t> node_variant_from_value(const nlohmann::json& tag);

// --- history exchanges ---------------------------------------------------------------------

// A stored history document; its response is brought up from format 1 first.
Result<Exchange> read_exchange_from_value(const nlohmann::json& value);
// Compact text in member order request, authored, response, transcript.
Result<std::string> write_exchange(const Exchange& exchange);

Result<AuthoredRequest> read_authored_request_from_value(const nlohmann::json& value);
// The member's place 0-7 in an authored request; any other name gives kAuthoredRequestFieldIgnored
// and is skipped. Never fails.
inline constexpr std::size_t kAuthoredRequestFieldIgnored = 8;
std::size_t authored_request_field_from_str(std::string_view name);
std::size_t authored_request_field_from_bytes(std::span<const std::uint8_t> name);
// Writes "authored" into `object`: the eight members, empty ones as null, or null for none.
Result<void> value_authored_field(nlohmann::json& object,
                                  const std::optional<AuthoredRequest>& authored);

}  // namespace api_app::json
