#pragma once
// Exported files: a collection or one of its folders as the text of a file, the stand-alone
// collection a folder becomes, and the one rule by which every exported file is named.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api_app/error.hpp"
#include "api_core/model/tree.hpp"

namespace api_app::commands::export_ {

// A folder taken out of its collection, with what it inherited made its own.
struct FolderExport {
  api_core::model::tree::Collection collection;
  // The collection or a folder above this one has a pre-request or post-response script, which
  // the file does not carry.
  bool scripts_above = false;
};

// None when no folder of the collection, at any depth, has that id. The new collection has a
// fresh id; the folder's sub-folders and requests keep theirs.
std::optional<FolderExport> folder_as_collection(const api_core::model::tree::Collection& c,
                                                 api_core::uuid::Uuid folder);

// Letters, digits, space, "-", "_" and "." kept, anything else "-"; white space then full stops
// trimmed from both ends; "collection" when nothing is left.
std::string file_stem(std::string_view name);

struct ExportResult {
  std::string file_name;
  std::string content;
  std::vector<std::string> notes;
};

}  // namespace api_app::commands::export_

namespace api_app::commands {

// {"file_name", "content", "notes"}.
std::expected<nlohmann::json, error::CommandError> encode_export_result(
    const export_::ExportResult& result);

}  // namespace api_app::commands
