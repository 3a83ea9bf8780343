#pragma once
// Checks a parsed document against a schema model and returns every problem, sorted by position
// (a stable sort: problems at one position keep the order they were found in).
//
// Nothing in the client builds a schema model and sending passes none; whoever offers
// validation fills one. Each fragment is followed at most once per operation when variable
// usages are gathered and at most once per fragment when looking for cycles, and those walks keep
// their own stack, so fragments that spread each other cannot make it loop or recurse deeply.
// A pure function.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api_protocols/graphql/document.hpp"

namespace api_protocols::graphql::validate {

// Object, interface and union are the composite kinds; scalar, enum and input object the input
// kinds.
enum class TypeKind : std::uint8_t { scalar, object, interface, union_type, enum_type, input_object };

struct Argument {
  document::TypeRef type;
  bool has_default = false;
};

struct Field {
  document::TypeRef type;
  std::map<std::string, Argument> arguments;
};

struct Type {
  TypeKind kind = TypeKind::object;
  std::map<std::string, Field> fields;
};

struct Schema {
  std::string query_type;
  std::optional<std::string> mutation_type;
  std::optional<std::string> subscription_type;
  std::map<std::string, Type> types;
};

std::vector<document::Problem> validate(const Schema& schema, const document::Document& document);

}  // namespace api_protocols::graphql::validate
