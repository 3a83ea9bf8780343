#pragma once
// The OpenAPI kind of the collection import: the document text read as every API description is
// read (JSON first, then YAML), turned into a collection, and the importer's notes turned into
// the import report's sentences. Nothing is stored here.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "api_app/error.hpp"
#include "api_core/model/tree.hpp"

namespace api_app::commands::import {

// A parsed collection and its warnings; every warning of this kind is "approximated".
struct OpenApiImport {
  api_core::model::tree::Collection collection;
  std::vector<std::string> warnings;
};

// Fails with "The text could not be imported: {}." (kind invalid) holding the reader's text.
std::expected<OpenApiImport, error::CommandError> parse_openapi(std::string_view text);

// The sentence form of a report text: white space trimmed, every final full stop removed, the
// first character upper-cased (full Unicode mapping) and one full stop appended.
std::string sentence(std::string_view raw);

}  // namespace api_app::commands::import
