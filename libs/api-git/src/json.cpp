#include "api_git/json.hpp"

#include <nlohmann/json.hpp>

#include "api_core/json/document.hpp"

namespace api_git::json {

namespace tree = api_core::model::tree;
namespace environment = api_core::model::environment;
using files::WriteError;

namespace {

template <class T>
std::expected<nlohmann::json, WriteError> value_of(const T& record) {
  auto value = api_core::json::to_value(record);
  if (!value) return std::unexpected(WriteError{value.error().message()});
  return std::move(*value);
}

}  // namespace

std::expected<nlohmann::json, WriteError> write_folder_to_value(const tree::Folder& folder) {
  return value_of(folder);
}

std::expected<nlohmann::json, WriteError> write_request_node_to_value(
    const tree::RequestNode& node) {
  return value_of(node);
}

std::expected<nlohmann::json, WriteError> collection_file_value(
    const tree::Collection& collection) {
  // Only the collection's own members: the tree is written into files of its own, and the ids
  // and bookkeeping belong to the store that links the repository.
  tree::Collection own = collection;
  own.folders.clear();
  own.requests.clear();
  auto value = value_of(tree::Document{own});
  if (!value) return value;
  for (const char* member : {"id", "order", "folders", "requests", "revision", "workspace", "origin"})
    value->erase(member);
  (*value)["format"] = files::kFormat;
  return value;
}

std::expected<nlohmann::json, WriteError> folder_file_value(const tree::Folder& folder) {
  tree::Folder own = folder;
  own.folders.clear();
  own.requests.clear();
  auto value = value_of(own);
  if (!value) return value;
  value->erase("folders");
  value->erase("requests");
  return value;
}

std::expected<nlohmann::json, WriteError> request_file_value(const tree::RequestNode& node) {
  return value_of(node);
}

std::expected<nlohmann::json, WriteError> environment_file_value(
    const environment::Environment& env) {
  environment::Environment kept = env;
  for (auto& variable : kept.variables)
    if (auto* secret = std::get_if<api_core::vars::value::Secret>(&variable.value))
      secret->key.clear();
  return value_of(kept);
}

std::optional<api_core::uuid::Uuid> identified_id(std::string_view bytes) {
  // Read as the record {"id"}: a member given twice is refused like the record reader refuses it,
  // which a plain parse (keeping the later value) would hide.
  std::size_t ids = 0;
  const nlohmann::json::parser_callback_t count = [&](int depth, nlohmann::json::parse_event_t event,
                                                       nlohmann::json& parsed) {
    if (depth == 1 && event == nlohmann::json::parse_event_t::key && parsed == "id") ++ids;
    return true;
  };
  const auto value = nlohmann::json::parse(bytes.begin(), bytes.end(), count, false);
  if (value.is_discarded() || !value.is_object() || ids != 1) return std::nullopt;
  const auto it = value.find("id");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  auto parsed = api_core::uuid::Uuid::parse(it->get_ref<const std::string&>());
  if (!parsed) return std::nullopt;
  return *parsed;
}

}  // namespace api_git::json
