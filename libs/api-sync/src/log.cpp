/*
 * Holds either a collection, through a shared pointer to const, or an environment, and writes the
 * one it holds as JSON tagged with its kind. The two accessors give null for the kind not held,
 * and to_json picks its branch by them.
 */
#include "api_sync/log.hpp"

#include <nlohmann/json.hpp>

#include "api_core/json/document.hpp"

namespace api_sync::log {

namespace tree = api_core::model::tree;
namespace environment = api_core::model::environment;

Document Document::of(tree::Collection collection) {
  return Document(std::make_shared<const tree::Collection>(std::move(collection)));
}

DocumentKind Document::kind() const {
  // Relies on the collection pointer being the first alternative of the variant.
  return index() == 0 ? DocumentKind::collection : DocumentKind::environment;
}

const tree::Collection* Document::collection() const {
  const auto* held = std::get_if<CollectionPtr>(this);
  return held ? held->get() : nullptr;
}

const environment::Environment* Document::environment() const {
  return std::get_if<environment::Environment>(this);
}

std::expected<nlohmann::json, Fault> Document::to_json() const {
  std::expected<nlohmann::json, api_core::json::Error> value;
  std::string_view kind;
  if (const auto* c = collection()) {
    value = api_core::json::to_value(tree::Document{*c});
    kind = "collection";
  } else if (const auto* e = environment()) {
    value = api_core::json::to_value(*e);
    kind = "environment";
  } else {
    // Reached when the collection pointer is held but null, since both accessors then give null.
    return std::unexpected(Fault{kSerialiseFault, "the document holds no collection"});
  }
  // Must come before the kind is added, as there is no value to add it to after a failure.
  if (!value) return std::unexpected(Fault{kSerialiseFault, value.error().message()});
  (*value)["kind"] = kind;
  return std::move(*value);
}

}  // namespace api_sync::log
