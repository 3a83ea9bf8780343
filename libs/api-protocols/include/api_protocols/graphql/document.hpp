#pragma once
// The executable part of the GraphQL language, read by the client itself before it sends, so an
// operation can be chosen, a document split into a batch, and a mistake reported with its line
// and column instead of by the server.
//
// Guarantees:
// - `parse` yields the whole document or exactly one located problem, never a partial document;
// - the text is decoded once and lexed in one pass before parsing, so a lexical problem anywhere
//   is reported even when a syntax problem stands before it;
// - recursion is bounded: selection sets, list and object values and list types each nest at most
//   `max_depth` levels, and deeper input is a located problem, not a deep stack;
// - lines and columns count from 1; a column counts Unicode scalar values, and a tab is one.
// Pure functions without state: any thread may call them.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace api_protocols::graphql::document {

inline constexpr std::size_t max_depth = 128;

struct Problem {
  std::string message;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  friend bool operator==(const Problem&, const Problem&) = default;
};

enum class TokenKind : std::uint8_t { punctuator, spread, name, int_value, float_value, string_value, end };

// One token. Punctuators hold their character; Name, Int and Float their source text (with the
// exponent marker as "e"); String its decoded value.
struct Lexed {
  TokenKind kind = TokenKind::end;
  std::string text;
  std::uint64_t line = 1;
  std::uint64_t column = 1;
  friend bool operator==(const Lexed&, const Lexed&) = default;
};

// The tokens of the whole text, ending with the end-of-document token, or the first lexical
// problem ("Syntax Error: ..." messages).
std::expected<std::vector<Lexed>, Problem> lex(std::string_view text);

// How a message names a token: "\"{\"", "Name \"x\"", "<EOF>" ...
std::string describe(const Lexed& token);

struct Value;

struct ObjectField;

struct Value {
  struct Variable { std::string name; };
  struct Int { std::string text; };
  struct Float { std::string text; };
  struct String { std::string text; };
  struct Boolean { bool value = false; };
  struct Null {};
  struct Enum { std::string name; };
  struct List { std::vector<Value> values; };
  struct Object { std::vector<ObjectField> fields; };
  std::variant<Variable, Int, Float, String, Boolean, Null, Enum, List, Object> kind;
};

struct ObjectField {
  std::string name;
  Value value;
};

using Argument = ObjectField;

struct Directive {
  std::string name;
  std::vector<Argument> arguments;
};

// A named type, a list of an inner type, or a non-null inner type. Displayed as written:
// "[Int!]!".
struct TypeRef {
  enum class Kind : std::uint8_t { named, list, non_null };
  Kind kind = Kind::named;
  std::string name;                    // named types only
  std::shared_ptr<const TypeRef> of;   // list and non-null types only

  static TypeRef named_type(std::string name);
  static TypeRef list_of(TypeRef inner);
  static TypeRef non_null_of(TypeRef inner);
  std::string display() const;
  // The name found by unwrapping list and non-null types.
  const std::string& named() const;
};

struct Selection;

struct Field {
  std::optional<std::string> alias;
  std::string name;
  std::vector<Argument> arguments;
  std::vector<Directive> directives;
  std::vector<Selection> selections;
  std::uint64_t line = 0, column = 0;  // of the alias when there is one
};

struct FragmentSpread {
  std::string name;
  std::vector<Directive> directives;
  std::uint64_t line = 0, column = 0;
};

struct InlineFragment {
  std::optional<std::string> type_condition;
  std::vector<Directive> directives;
  std::vector<Selection> selections;
  std::uint64_t line = 0, column = 0;
};

struct Selection {
  std::variant<Field, FragmentSpread, InlineFragment> kind;
};

struct VariableDefinition {
  std::string name;  // without the "$"
  TypeRef type;
  std::optional<Value> default_value;
  std::uint64_t line = 0, column = 0;  // of the "$"
};

enum class OperationKind : std::uint8_t { query = 0, mutation = 1, subscription = 2 };

struct Operation {
  OperationKind kind = OperationKind::query;
  std::optional<std::string> name;
  std::vector<VariableDefinition> variables;
  std::vector<Directive> directives;
  std::vector<Selection> selections;
  std::uint64_t line = 0, column = 0;  // of the keyword, or of the "{" of a shorthand query
};

struct Fragment {
  std::string name;
  std::string type_condition;
  std::vector<Directive> directives;
  std::vector<Selection> selections;
  std::uint64_t line = 0, column = 0;  // of the "fragment" keyword
};

// Operations and fragments, each in source order.
struct Document {
  std::vector<Operation> operations;
  std::vector<Fragment> fragments;
};

std::expected<Document, Problem> parse(std::string_view text);

}  // namespace api_protocols::graphql::document
