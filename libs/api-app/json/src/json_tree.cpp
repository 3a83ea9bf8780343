/*
 * Turns JSON into model types and back for collections, request nodes, patches, document kinds,
 * merge choices and history exchanges. Most functions hand their input to the shared JSON engine
 * and let the target type pick the reader. The hand-written parts are name lookups, which give a
 * name's position in a word list, and the two collection writers, which measure nesting after
 * encoding. Patch fields and node tags refuse an unknown name with an error, while authored
 * request fields answer with a position past the end of the list. No state is kept between calls.
 */
#include "api_app/json_tree.hpp"

#include <algorithm>

#include "api_core/json/document.hpp"
#include "api_core/text.hpp"
#include "bytes_text.hpp"

namespace api_app::json {
namespace {

namespace engine = api_core::json;
namespace document = api_core::model::document;
namespace tree = api_core::model::tree;

// A name that is not in the list gives names.size(), so a caller must compare with the size before
// using the result as an index. With three names, the second gives 1 and an unknown one gives 3.
std::size_t tree_position(std::string_view name, std::span<const std::string_view> names) {
  return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

// Turns the past-the-end position into an error that is built from both the name and the accepted
// names.
Result<std::size_t> refusing_match(std::string_view name, std::span<const std::string_view> names) {
  const std::size_t i = tree_position(name, names);
  if (i < names.size()) return i;
  return std::unexpected(engine::failure::unknown_field(name, names));
}

// Bytes that are not UTF-8 match no name, and are quoted with U+FFFD in place of bad sequences.
Result<std::size_t> refusing_match_bytes(std::span<const std::uint8_t> name,
                                         std::span<const std::string_view> names) {
  const std::string_view text = as_text(name);
  // Valid text is looked up as it stands, without a copy.
  if (api_core::text::is_valid_utf8(text)) return refusing_match(text, names);
  // The decoded text is a temporary that lasts until this statement has built its result, which
  // covers the lookup and the error that quotes it.
  return refusing_match(api_core::text::decode_lossy(text), names);
}

}  // namespace

// --- collections and request nodes ---------------------------------------------------------

// A collection is refused at saving when its document nests deeper than stored text can be read
// back, rather than stored and then found unreadable.
Result<nlohmann::json> collection_to_value(const Collection& collection) {
  // The collection is wrapped as a document first, so the depth measured below includes what the
  // wrapper adds.
  auto value = engine::to_value(tree::Document{collection});
  if (!value) return value;
  if (auto depth = engine::check_text_depth(engine::nesting_depth(*value)); !depth) {
    return std::unexpected(std::move(depth.error()));
  }
  return value;
}

// Applies the limit of collection_to_value, but counts the nesting from the finished text, so no
// JSON tree has to be built for the check.
Result<std::string> collection_to_compact(const Collection& collection) {
  auto text = engine::to_compact(tree::Document{collection});
  if (!text) return text;
  if (auto depth = engine::check_text_depth(engine::nesting_depth_of_text(*text)); !depth) {
    return std::unexpected(std::move(depth.error()));
  }
  return text;
}

Result<std::string> write_request_node(const RequestNode& node) {
  return engine::to_compact(node);
}
Result<nlohmann::json> write_request_node_to_value(const RequestNode& node) {
  return engine::to_value(node);
}
Result<RequestNode> read_request_node_from_content(const Content& content) {
  return engine::from_content<RequestNode>(content);
}
Result<RequestNode> read_request_node_from_value(const nlohmann::json& value) {
  return engine::from_value<RequestNode>(value);
}
Result<std::vector<Example>> read_examples_from_content(const Content& content) {
  return engine::from_content<std::vector<Example>>(content);
}

// --- node patches and create kinds ---------------------------------------------------------

Result<NodePatch> read_node_patch_from_value(const nlohmann::json& value) {
  return engine::from_value<NodePatch>(value);
}
// The index refers to the request patch list. Folder patches use a list of their own, so an index
// from one must not be used with the other.
Result<std::size_t> node_patch_request_field_from_str(std::string_view name) {
  return refusing_match(name, tree::request_patch_member_names());
}
Result<std::size_t> node_patch_request_field_from_bytes(std::span<const std::uint8_t> name) {
  return refusing_match_bytes(name, tree::request_patch_member_names());
}
Result<std::size_t> node_patch_folder_field_from_str(std::string_view name) {
  return refusing_match(name, tree::folder_patch_member_names());
}
Result<std::size_t> node_patch_folder_field_from_bytes(std::span<const std::uint8_t> name) {
  return refusing_match_bytes(name, tree::folder_patch_member_names());
}

Result<NodeCreateKind> read_node_create_kind_from_value(const nlohmann::json& value) {
  return engine::from_value<NodeCreateKind>(value);
}

// --- document kinds, keys, choices and entries ---------------------------------------------

Result<DocumentKind> read_document_kind_from_value(const nlohmann::json& value) {
  return engine::from_value<DocumentKind>(value);
}
Result<DocumentKind> read_document_kind_from_slice(std::span<const std::uint8_t> text) {
  return engine::from_bytes<DocumentKind>(text);
}
// Sets the member on an object or overwrites it if present. A null value becomes an object, and
// any other JSON type makes nlohmann's operator[] throw.
void value_document_kind_field(nlohmann::json& object, std::string_view name, DocumentKind kind) {
  // The enumerator's number is the index into the word list, so the enumerators and the words must
  // stay in the same order.
  object[std::string(name)] =
      std::string(document::document_kind_words()[static_cast<std::size_t>(kind)]);
}

Result<Choice> read_conflict_choice_from_value(const nlohmann::json& value) {
  return engine::from_value<Choice>(value);
}
Result<MergeChoices> read_merge_choices_from_value(const nlohmann::json& value) {
  return engine::from_value<MergeChoices>(value);
}
Result<MergeChoices> read_merge_choice_pairs_from_value(const nlohmann::json& value) {
  return read_merge_choices_from_value(value);
}

Result<Node> read_node_from_value(const nlohmann::json& value) {
  return engine::from_value<Node>(value);
}

// Gives the position of the tag in node_kind_words(). A tag such as 5 fails as a wrong type, while
// an unknown string fails as an unknown variant that lists the accepted words.
Result<std::size_t> node_variant_from_value(const nlohmann::json& tag) {
  const auto words = document::node_kind_words();
  if (!tag.is_string()) {
    return std::unexpected(engine::failure::invalid_type(
        engine::unexpected_of(content_from_value(tag)), "variant identifier"));
  }
  // get_ref throws when the stored type differs, so this relies on the string check above.
  const auto& word = tag.get_ref<const std::string&>();
  const std::size_t i = tree_position(word, words);
  if (i < words.size()) return i;
  return std::unexpected(engine::failure::unknown_variant(word, words));
}

// --- history exchanges ---------------------------------------------------------------------

Result<Exchange> read_exchange_from_value(const nlohmann::json& value) {
  return Exchange::read(value);
}
Result<std::string> write_exchange(const Exchange& exchange) {
  return engine::to_compact(exchange);
}

Result<AuthoredRequest> read_authored_request_from_value(const nlohmann::json& value) {
  return engine::from_value<AuthoredRequest>(value);
}
// An unknown name is not an error here: the result is then the length of the member list.
std::size_t authored_request_field_from_str(std::string_view name) {
  return tree_position(name, api_core::model::exchange::authored_member_names());
}
// The bytes are compared without a UTF-8 check, because no error text has to quote them.
std::size_t authored_request_field_from_bytes(std::span<const std::uint8_t> name) {
  return authored_request_field_from_str(as_text(name));
}

Result<void> value_authored_field(nlohmann::json& object,
                                  const std::optional<AuthoredRequest>& authored) {
  // Encoding comes before the object is touched, so a failure leaves the object as it was.
  auto value = engine::to_value(authored);
  if (!value) return std::unexpected(std::move(value.error()));
  object[std::string("authored")] = std::move(*value);
  return {};
}

}  // namespace api_app::json
