// The native collection file.

#include "api_format/quenlade_json.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "api_core/json/document.hpp"
#include "api_format/json.hpp"

namespace api_format::quenlade_json {

namespace tree = api_core::model::tree;

std::string ImportError::message() const {
  if (const auto* not_collection = std::get_if<NotCollection>(&error_))
    return fmt::format("the file is not a Quenlade collection: {}", not_collection->detail);
  return std::get<api_core::model::format::NewerFormat>(error_).message();
}

std::expected<std::string, std::string> export_text(const tree::Collection& collection) {
  auto c = collection;
  strip_collection(c);
  std::string out;
  api_core::json::TextWriter w(out, true);
  w.begin_object();
  json::write_unsigned_member(w, "quenlade_collection", kFileFormat);
  w.key("collection");
  w.begin_object();
  json::write_unsigned_member(w, "format", api_core::model::format::kCurrent);
  json::write_uuid_member(w, "id", c.id);
  json::write_text_member(w, "name", c.name);
  json::write_optional_text_member(w, "description", c.description);
  json::write_order_member(w, c.order);
  json::write_folders_member(w, c.folders);
  json::write_requests_member(w, c.requests);
  json::write_variables_member(w, c.variables);
  json::write_optional_text_member(w, "pre_request_script", c.pre_request_script);
  json::write_optional_text_member(w, "post_response_script", c.post_response_script);
  json::write_unsigned_member(w, "revision", c.revision);
  json::write_uuid_member(w, "workspace", c.workspace);
  json::write_text_member(w, "origin", c.origin);
  json::write_auth_member(w, c.auth);
  json::write_settings_member(w, c.settings);
  if (!c.disabled.empty()) json::write_disabled_member(w, c.disabled);
  w.end_object();
  w.end_object();
  if (w.failed()) return std::unexpected(w.error()->message());
  return out;
}

namespace {

// A JSON number without sign, fraction or exponent that fits in 64 bits.
std::optional<std::uint64_t> format_number(const nlohmann::json* value) {
  if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
  return value->get<std::uint64_t>();
}

const nlohmann::json* member(const nlohmann::json& object, std::string_view name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

ImportError not_collection(std::string detail) {
  return ImportError(ImportError::NotCollection{std::move(detail)});
}

}  // namespace

std::expected<tree::Collection, ImportError> import(std::string_view text) {
  auto document = api_core::json::parse_value(text);
  if (!document) return std::unexpected(not_collection(document.error().message()));
  std::optional<std::uint64_t> file_format;
  if (document->is_object()) {
    const nlohmann::json* found = member(*document, "quenlade_collection");
    if (found == nullptr) found = member(*document, "quenlad_collection");
    file_format = format_number(found);
  }
  if (!file_format) return std::unexpected(not_collection("it has no quenlade_collection format"));
  const auto it = document->find("collection");
  if (it == document->end()) return std::unexpected(not_collection("it has no collection"));
  nlohmann::json collection = std::move(*it);

  std::uint64_t effective = *file_format;
  std::optional<std::uint64_t> own_format;
  if (collection.is_object()) own_format = format_number(member(collection, "format"));
  if (own_format) effective = std::max(effective, *own_format);
  if (effective > kFileFormat)
    return std::unexpected(ImportError(api_core::model::format::NewerFormat{"This file", effective}));
  if (collection.is_object() && !own_format) collection["format"] = *file_format;

  auto read = tree::Collection::from_document(std::move(collection));
  if (!read) return std::unexpected(not_collection(tree::message(read.error())));
  strip_collection(*read);
  return *std::move(read);
}

}  // namespace api_format::quenlade_json
