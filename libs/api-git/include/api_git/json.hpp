#pragma once
// The JSON values the repository files are made of: the model's own JSON forms as value trees
// (members in the byte order of their names), less what each file leaves to the layout.

#include <expected>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "api_core/model/environment.hpp"
#include "api_core/model/tree.hpp"
#include "api_core/uuid.hpp"
#include "api_git/files.hpp"

namespace api_git::json {

// One folder, its sub-folders and request nodes included.
std::expected<nlohmann::json, files::WriteError> write_folder_to_value(
    const api_core::model::tree::Folder& folder);
// One request node, its examples and their responses included.
std::expected<nlohmann::json, files::WriteError> write_request_node_to_value(
    const api_core::model::tree::RequestNode& node);

// "collection.json": the collection's form with "format" 2 and without "id", "order", "folders",
// "requests", "revision", "workspace" and "origin". The caller strips the collection first.
std::expected<nlohmann::json, files::WriteError> collection_file_value(
    const api_core::model::tree::Collection& collection);
// "_folder.json": the folder's form without "folders" and "requests".
std::expected<nlohmann::json, files::WriteError> folder_file_value(
    const api_core::model::tree::Folder& folder);
// A request's file: the node's form whole.
std::expected<nlohmann::json, files::WriteError> request_file_value(
    const api_core::model::tree::RequestNode& node);
// An environment's file: its form with the key of every secret variable emptied.
std::expected<nlohmann::json, files::WriteError> environment_file_value(
    const api_core::model::environment::Environment& environment);

// The "id" of a file written earlier, read as the record {"id"}: none when the bytes are not
// JSON, hold no "id", hold it twice, or it is no UUID.
std::optional<api_core::uuid::Uuid> identified_id(std::string_view bytes);

}  // namespace api_git::json
