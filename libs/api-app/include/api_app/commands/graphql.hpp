#pragma once
// The GraphQL schema cache: the "data" object (holding "__schema") of each introspected server,
// per collection, active environment and request URL as written. A describe cache
// (describe_cache.hpp): a repeated `graphql_schema` answers from here until the page asks for a
// refresh.

#include <string_view>

#include <nlohmann/json.hpp>

#include "api_app/commands/describe_cache.hpp"

namespace api_app::commands::graphql {

class Schemas final : public describe_cache::Cache<nlohmann::json> {};

// The introspection query `graphql_schema` sends.
extern const std::string_view introspection_document;

}  // namespace api_app::commands::graphql
