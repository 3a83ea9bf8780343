#pragma once
// What the collection commands take besides the tree's own records.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "api_app/error.hpp"
#include "api_app/protocol_kind.hpp"

#include "api_core/json/reader.hpp"
#include "api_core/json/writer.hpp"

namespace api_app::commands::collections {

// The protocol of a request node being created (its words are read and written beside it).
using api_app::ProtocolKind;

// Kind not_found, "{thing} does not exist.": the store's own text, so a missing object reads
// alike whichever side noticed. `thing` is a capitalised noun phrase ("The collection").
error::CommandError not_found(std::string_view thing);

// The name with Unicode white space removed from both ends; kind invalid, "A name cannot be
// empty.", when nothing is left.
std::expected<std::string, error::CommandError> valid_name(std::string_view name);

}  // namespace api_app::commands::collections
