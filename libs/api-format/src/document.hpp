#pragma once
// Reading an input document as a JSON value for the importers, and small lookups on it.

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <vector>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace api_format::detail {

// Nesting beyond this many levels is refused before any walk sees it, so that no recursive step
// (writing a value back as text, say) can run out of stack on crafted input.
inline constexpr std::size_t kMaxDocumentDepth = 512;

// The text as one JSON value (objects with their members in name order). The error is the
// reader's message naming line and column, or the nesting limit.
std::expected<nlohmann::json, std::string> parse_document(std::string_view text);

// A document too large to hold as a value tree: the top-level object read without the elements
// of some of its array members, which are then read one at a time from the text again. Reading
// an element of such an array costs only as much as the element.
struct SplitDocument {
  nlohmann::json document;               // the members' arrays, where they are arrays, are empty
  std::vector<std::size_t> occurrences;  // per member, how often it stands in the top-level object
  // Per member, the elements of its last array value that are objects with a string "key": as
  // many as the named entries (variables) it can hold, and never more than the text can.
  std::vector<std::size_t> keyed;
};
using ElementSink = std::function<void(nlohmann::json&&)>;
// Fails as parse_document does.
std::expected<SplitDocument, std::string> parse_document_without(std::string_view text,
                                                                 std::span<const std::string_view> members);
// Hands each element of the array value of the `occurrence`-th (from 1) `member` of the top-level
// object to `sink`, in order, as each is complete. For a text that parse_document_without read.
void stream_elements(std::string_view text, std::string_view member, std::size_t occurrence,
                     const ElementSink& sink);

// The member when `object` is an object holding it; null otherwise.
const nlohmann::json* find(const nlohmann::json& object, std::string_view name);
// The member's text when it is a string.
const std::string* find_string(const nlohmann::json& object, std::string_view name);
// The member when it is an array.
const nlohmann::json* find_array(const nlohmann::json& object, std::string_view name);
// Whether the member is the boolean true.
bool is_true(const nlohmann::json& object, std::string_view name);
// The member's text when it is a string, else the empty text.
std::string string_or_empty(const nlohmann::json& object, std::string_view name);
// The parts of a URL kept as a list ("host", "path"): a text as it stands, the texts of an
// array joined by `separator` (other entries skipped), anything else or nothing as "".
std::string joined_parts(const nlohmann::json* value, char separator);

}  // namespace api_format::detail
