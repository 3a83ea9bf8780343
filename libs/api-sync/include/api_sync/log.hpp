#pragma once
// The document under merge: a collection or an environment of the model, as the git integration
// and the sync client hand it in and get it back. A collection is held through a shared pointer
// to an immutable value, so copying a document (a side handed back unmerged) is cheap; the
// pointer is never null.

#include <expected>
#include <memory>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "api_core/model/document_key.hpp"
#include "api_core/model/environment.hpp"
#include "api_core/model/tree.hpp"
#include "api_sync/fault.hpp"

namespace api_sync::log {

using DocumentKind = api_core::model::document::DocumentKind;
using DocumentKey = api_core::model::document::DocumentKey;

using CollectionPtr = std::shared_ptr<const api_core::model::tree::Collection>;

struct Document : std::variant<CollectionPtr, api_core::model::environment::Environment> {
  using variant::variant;

  static Document of(api_core::model::tree::Collection collection);

  DocumentKind kind() const;
  const api_core::model::tree::Collection* collection() const;
  const api_core::model::environment::Environment* environment() const;

  // The stored document with "kind" ("collection" or "environment") added; a model value without
  // a JSON form (a spooled body whose path is not UTF-8) gives the serialising fault.
  std::expected<nlohmann::json, Fault> to_json() const;
};

}  // namespace api_sync::log
