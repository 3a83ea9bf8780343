// Feeds arbitrary text through the GraphQL lexer, parser and validator (on a fixed schema) and
// checks what must hold whatever the text:
// - nothing crashes or recurses without bound, however deep the nesting;
// - the parser fails exactly when lexing fails or a syntax problem exists, and every problem has
//   a position inside the text (line and column from 1);
// - validating a parsed document is deterministic and its problems are sorted by position.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api_protocols/graphql/document.hpp"
#include "api_protocols/graphql/validate.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace doc = api_protocols::graphql::document;
namespace val = api_protocols::graphql::validate;

namespace {

const val::Schema& fixed_schema() {
  static const val::Schema schema = [] {
    using doc::TypeRef;
    val::Schema s;
    s.query_type = "Query";
    s.mutation_type = "Mutation";
    val::Type query;
    query.fields["a"] = {TypeRef::named_type("Int"), {{"x", {TypeRef::named_type("Int"), false}}}};
    query.fields["user"] = {TypeRef::named_type("User"),
                            {{"id", {TypeRef::non_null_of(TypeRef::named_type("ID")), false}}}};
    s.types["Query"] = query;
    s.types["Mutation"] = query;
    val::Type user;
    user.fields["name"] = {TypeRef::named_type("String"), {}};
    user.fields["friends"] = {TypeRef::list_of(TypeRef::named_type("User")), {}};
    s.types["User"] = user;
    for (const char* scalar : {"Int", "ID", "String"}) s.types[scalar] = {val::TypeKind::scalar, {}};
    return s;
  }();
  return schema;
}

}  // namespace

QUENLADE_FUZZ_TARGET(fuzz_graphql_document)(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto tokens = doc::lex(text);
  const auto parsed = doc::parse(text);
  if (!tokens && (parsed || parsed.error() != tokens.error())) std::abort();
  if (!parsed) {
    if (parsed.error().line == 0 || parsed.error().column == 0 || parsed.error().message.empty()) std::abort();
    return 0;
  }
  const auto problems = val::validate(fixed_schema(), *parsed);
  for (std::size_t i = 1; i < problems.size(); ++i) {
    if (std::pair(problems[i].line, problems[i].column) < std::pair(problems[i - 1].line, problems[i - 1].column))
      std::abort();
  }
  if (val::validate(fixed_schema(), *parsed) != problems) std::abort();
  return 0;
}

}  // namespace QUENLADE_FILE_ID
