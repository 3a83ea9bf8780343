/*
 * Turns GraphQL text into a Document: parse() lexes the text, then a single-use Parser walks the
 * tokens from left to right and builds operations and fragments. Each parsing method starts at the
 * current token, consumes exactly its own construct and leaves the position on the token after it.
 * The position and the three depth counters are the state they share. A failure is a Problem with
 * line and column, passed up unchanged through each caller. Only syntax is judged here; whether
 * names and types exist is left to validation. The TypeRef helpers build and print the nested type
 * notation that variable definitions use.
 */
#include <fmt/format.h>

#include "api_protocols/graphql/document.hpp"

namespace api_protocols::graphql::document {

// Leaves `kind` at its default, which has to be Kind::named for display() and named() to stop
// here.
TypeRef TypeRef::named_type(std::string name) {
  TypeRef t;
  t.name = std::move(name);
  return t;
}
TypeRef TypeRef::list_of(TypeRef inner) {
  TypeRef t;
  t.kind = Kind::list;
  // The inner type is shared and const, so copying a TypeRef copies a pointer rather than the
  // whole chain.
  t.of = std::make_shared<const TypeRef>(std::move(inner));
  return t;
}
TypeRef TypeRef::non_null_of(TypeRef inner) {
  TypeRef t;
  t.kind = Kind::non_null;
  t.of = std::make_shared<const TypeRef>(std::move(inner));
  return t;
}
// Unwinds from the outside in: a non-null list of non-null Int appends "!" to "[...]", whose
// inside is "Int" plus "!", giving "[Int!]!".
std::string TypeRef::display() const {
  switch (kind) {
    case Kind::named: return name;
    case Kind::list: return fmt::format("[{}]", of->display());
    case Kind::non_null: break;
  }
  return fmt::format("{}!", of->display());
}
// Strips the list and non-null wrappers, so "[User!]!" gives "User". The reference points into
// this TypeRef or a type it shares ownership of, so it must not outlive them.
const std::string& TypeRef::named() const {
  const TypeRef* t = this;
  while (t->kind != Kind::named) t = t->of.get();
  return t->name;
}

namespace parsing {
namespace {

template <class T>
using Parsed = std::expected<T, Problem>;

// Recursive descent with one token of look-ahead over the lexed tokens; the first problem ends
// the parse. Every construct that recurses holds a `Nest` for as long as it is open.
class Parser {
 public:
  // The tokens must finish with one of kind `end`: token() indexes without a bounds check, and
  // advance() relies on that last token to stop.
  explicit Parser(std::vector<Lexed> tokens) : tokens_(std::move(tokens)) {}

  // Loops over top-level definitions until the end token. A document with no tokens is an error,
  // since at least one definition is required.
  Parsed<Document> document() {
    if (at_end()) return unexpected();
    Document doc;
    while (!at_end()) {
      const Lexed& t = token();
      // The shorthand form: a bare selection set is an operation without a name, variables or
      // directives, and its kind stays at the default. Several of them parse; validation is what
      // reports an unnamed operation beside others.
      if (is_punct("{")) {
        Operation op;
        op.line = t.line, op.column = t.column;
        auto set = selection_set();
        if (!set) return std::unexpected(std::move(set.error()));
        op.selections = std::move(*set);
        doc.operations.push_back(std::move(op));
      } else if (t.kind == TokenKind::name && (t.text == "query" || t.text == "mutation" || t.text == "subscription")) {
        auto op = operation();
        if (!op) return std::unexpected(std::move(op.error()));
        doc.operations.push_back(std::move(*op));
      } else if (t.kind == TokenKind::name && t.text == "fragment") {
        auto fragment = fragment_definition();
        if (!fragment) return std::unexpected(std::move(fragment.error()));
        doc.fragments.push_back(std::move(*fragment));
      } else {
        return unexpected();
      }
    }
    return doc;
  }

 private:
  // How deep each kind of construct is open; bounded so deep input cannot exhaust the stack.
  struct Nest {
    std::size_t& depth;
    // Holds a reference to one of the parser's counters, so the count drops on every way out,
    // including the early returns on errors. Copying is deleted because a copy would decrement a
    // second time.
    explicit Nest(std::size_t& d) : depth(d) { ++depth; }
    ~Nest() { --depth; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;
  };

  const Lexed& token() const { return tokens_[at_]; }
  bool at_end() const { return token().kind == TokenKind::end; }
  void advance() {
    if (!at_end()) ++at_;
  }
  // The kind is compared as well as the text, so a string value containing "{" is not taken for a
  // brace.
  bool is_punct(std::string_view c) const {
    return token().kind == TokenKind::punctuator && token().text == c;
  }
  bool is_name(std::string_view text) const { return token().kind == TokenKind::name && token().text == text; }

  Problem at_token(std::string message) const { return {std::move(message), token().line, token().column}; }
  // Returns the bare std::unexpected, which converts to Parsed<T> for any T, so every method can
  // return it directly.
  std::unexpected<Problem> unexpected() const {
    return std::unexpected(at_token(fmt::format("Syntax Error: Unexpected {}.", describe(token()))));
  }
  std::unexpected<Problem> too_deep() const {
    return std::unexpected(at_token(fmt::format("the document nests more than {} levels deep", max_depth)));
  }

  Parsed<void> expect(std::string_view punct) {
    if (!is_punct(punct)) {
      return std::unexpected(
          at_token(fmt::format("Syntax Error: Expected \"{}\", found {}.", punct, describe(token()))));
    }
    advance();
    return {};
  }
  Parsed<std::string> name() {
    if (token().kind != TokenKind::name)
      return std::unexpected(at_token(fmt::format("Syntax Error: Expected Name, found {}.", describe(token()))));
    std::string text = token().text;
    advance();
    return text;
  }

  // The caller has already checked that the current token is one of the three keywords; anything
  // but query and mutation is recorded as a subscription. The parts after the keyword are
  // optional, except the selection set.
  Parsed<Operation> operation() {
    Operation op;
    op.line = token().line, op.column = token().column;
    op.kind = token().text == "query"      ? OperationKind::query
              : token().text == "mutation" ? OperationKind::mutation
                                           : OperationKind::subscription;
    advance();
    if (token().kind == TokenKind::name) {
      op.name = token().text;
      advance();
    }
    if (is_punct("(")) {
      auto variables = variable_definitions();
      if (!variables) return std::unexpected(std::move(variables.error()));
      op.variables = std::move(*variables);
    }
    auto directives = directive_list(false);
    if (!directives) return std::unexpected(std::move(directives.error()));
    op.directives = std::move(*directives);
    auto set = selection_set();
    if (!set) return std::unexpected(std::move(set.error()));
    op.selections = std::move(*set);
    return op;
  }

  Parsed<Fragment> fragment_definition() {
    Fragment f;
    f.line = token().line, f.column = token().column;
    advance();
    // "on" introduces the type condition, so "fragment on User" would otherwise read "on" as the
    // name. The problem points at the `fragment` keyword, whose position was saved before
    // advancing.
    if (is_name("on")) return std::unexpected(Problem{"Syntax Error: A fragment cannot be named \"on\".", f.line, f.column});
    auto fragment_name = name();
    if (!fragment_name) return std::unexpected(std::move(fragment_name.error()));
    f.name = std::move(*fragment_name);
    if (!is_name("on"))
      return std::unexpected(at_token(fmt::format("Syntax Error: Expected \"on\", found {}.", describe(token()))));
    advance();
    auto condition = name();
    if (!condition) return std::unexpected(std::move(condition.error()));
    f.type_condition = std::move(*condition);
    auto directives = directive_list(false);
    if (!directives) return std::unexpected(std::move(directives.error()));
    f.directives = std::move(*directives);
    auto set = selection_set();
    if (!set) return std::unexpected(std::move(set.error()));
    f.selections = std::move(*set);
    return f;
  }

  // The body runs before the first test for ")", so an empty "()" fails with a missing "$". An
  // unclosed list ends the same way, because the end token is not "$" either.
  Parsed<std::vector<VariableDefinition>> variable_definitions() {
    advance();  // "("
    std::vector<VariableDefinition> out;
    do {
      VariableDefinition v;
      v.line = token().line, v.column = token().column;
      if (auto ok = expect("$"); !ok) return std::unexpected(std::move(ok.error()));
      auto variable = name();
      if (!variable) return std::unexpected(std::move(variable.error()));
      v.name = std::move(*variable);
      if (auto ok = expect(":"); !ok) return std::unexpected(std::move(ok.error()));
      auto type = type_ref();
      if (!type) return std::unexpected(std::move(type.error()));
      v.type = std::move(*type);
      if (is_punct("=")) {
        advance();
        // Defaults are constant: with `true` passed down, a "$" anywhere inside the value, even
        // within a list or object, is a syntax error.
        auto value = parse_value(true);
        if (!value) return std::unexpected(std::move(value.error()));
        v.default_value = std::move(*value);
      }
      // Directives on a variable definition are read and not kept.
      if (auto directives = directive_list(true); !directives) return std::unexpected(std::move(directives.error()));
      out.push_back(std::move(v));
    } while (!is_punct(")"));
    advance();
    return out;
  }

  // Returns an empty list when there is no "@". `constant` is handed down to the arguments: false
  // where variables may be used, true on a variable definition.
  Parsed<std::vector<Directive>> directive_list(bool constant) {
    std::vector<Directive> out;
    while (is_punct("@")) {
      advance();
      Directive d;
      auto directive_name = name();
      if (!directive_name) return std::unexpected(std::move(directive_name.error()));
      d.name = std::move(*directive_name);
      if (is_punct("(")) {
        auto arguments = argument_list(constant);
        if (!arguments) return std::unexpected(std::move(arguments.error()));
        d.arguments = std::move(*arguments);
      }
      out.push_back(std::move(d));
    }
    return out;
  }

  // At least one argument is required once "(" is open, so "()" fails in object_field() with a
  // missing name. Repeated names are kept as separate entries.
  Parsed<std::vector<Argument>> argument_list(bool constant) {
    advance();  // "("
    std::vector<Argument> out;
    do {
      auto argument = object_field(constant);
      if (!argument) return std::unexpected(std::move(argument.error()));
      out.push_back(std::move(*argument));
    } while (!is_punct(")"));
    advance();
    return out;
  }

  // One "name: value" pair. Arguments and the fields of object values have the same form, so both
  // are read here.
  Parsed<ObjectField> object_field(bool constant) {
    auto field_name = name();
    if (!field_name) return std::unexpected(std::move(field_name.error()));
    if (auto ok = expect(":"); !ok) return std::unexpected(std::move(ok.error()));
    auto value = parse_value(constant);
    if (!value) return std::unexpected(std::move(value.error()));
    return ObjectField{std::move(*field_name), std::move(*value)};
  }

  Parsed<std::vector<Selection>> selection_set() {
    // Tested before the brace is consumed, so the problem points at the "{" that goes one level
    // too far. Exactly max_depth sets may be open at once.
    if (is_punct("{") && selection_depth_ == max_depth) return too_deep();
    if (auto ok = expect("{"); !ok) return std::unexpected(std::move(ok.error()));
    Nest nest(selection_depth_);
    std::vector<Selection> out;
    // An empty "{}" is refused, because parse_selection() finds "}" where it needs a name.
    // Reaching the end of the text inside the set fails there too, so the loop cannot run on.
    do {
      auto selection = parse_selection();
      if (!selection) return std::unexpected(std::move(selection.error()));
      out.push_back(std::move(*selection));
    } while (!is_punct("}"));
    advance();
    return out;
  }

  Parsed<Selection> parse_selection() {
    const std::uint64_t line = token().line, column = token().column;
    if (token().kind == TokenKind::spread) {
      advance();
      // After "...", a name other than "on" is a fragment spread. Everything else is an inline
      // fragment: "... on User {", but also "... {" and "... @include(if: $x) {", which have no
      // type condition.
      if (token().kind == TokenKind::name && token().text != "on") {
        FragmentSpread spread{token().text, {}, line, column};
        advance();
        auto directives = directive_list(false);
        if (!directives) return std::unexpected(std::move(directives.error()));
        spread.directives = std::move(*directives);
        return Selection{std::move(spread)};
      }
      InlineFragment inline_fragment;
      inline_fragment.line = line, inline_fragment.column = column;
      if (is_name("on")) {
        advance();
        auto condition = name();
        if (!condition) return std::unexpected(std::move(condition.error()));
        inline_fragment.type_condition = std::move(*condition);
      }
      auto directives = directive_list(false);
      if (!directives) return std::unexpected(std::move(directives.error()));
      inline_fragment.directives = std::move(*directives);
      auto set = selection_set();
      if (!set) return std::unexpected(std::move(set.error()));
      inline_fragment.selections = std::move(*set);
      return Selection{std::move(inline_fragment)};
    }
    Field field;
    field.line = line, field.column = column;
    // An alias can't be told from a field name until the next token is seen. For "small: photo",
    // `first` is "small" and becomes the alias once ":" follows; for plain "photo" it is the name.
    auto first = name();
    if (!first) return std::unexpected(std::move(first.error()));
    if (is_punct(":")) {
      advance();
      auto second = name();
      if (!second) return std::unexpected(std::move(second.error()));
      field.alias = std::move(*first);
      field.name = std::move(*second);
    } else {
      field.name = std::move(*first);
    }
    if (is_punct("(")) {
      auto arguments = argument_list(false);
      if (!arguments) return std::unexpected(std::move(arguments.error()));
      field.arguments = std::move(*arguments);
    }
    auto directives = directive_list(false);
    if (!directives) return std::unexpected(std::move(directives.error()));
    field.directives = std::move(*directives);
    // Without a brace the selections stay empty. Whether the field's type needs them is decided in
    // validation, where the schema is known.
    if (is_punct("{")) {
      auto set = selection_set();
      if (!set) return std::unexpected(std::move(set.error()));
      field.selections = std::move(*set);
    }
    return Selection{std::move(field)};
  }

  // Reads one value of any kind. Lists and objects recurse, through object_field() in the case of
  // objects, and share one depth counter, so "[{a: [1]}]" is three levels deep.
  Parsed<Value> parse_value(bool constant) {
    const Lexed& t = token();
    switch (t.kind) {
      // These tokens are never the end token, so advance() always moves and at_ - 1 is the token
      // just read. Numbers keep their source text, so no precision is lost here.
      case TokenKind::int_value: advance(); return Value{Value::Int{tokens_[at_ - 1].text}};
      case TokenKind::float_value: advance(); return Value{Value::Float{tokens_[at_ - 1].text}};
      case TokenKind::string_value: advance(); return Value{Value::String{tokens_[at_ - 1].text}};
      case TokenKind::name: {
        // Copied because the text is moved into the enum value below. The lexer gives true, false
        // and null as ordinary names, so they have to be picked out before a name is taken as an
        // enum value.
        std::string text = t.text;
        advance();
        if (text == "true") return Value{Value::Boolean{true}};
        if (text == "false") return Value{Value::Boolean{false}};
        if (text == "null") return Value{Value::Null{}};
        return Value{Value::Enum{std::move(text)}};
      }
      case TokenKind::punctuator: break;
      default: return unexpected();
    }
    if (is_punct("$") && !constant) {
      advance();
      auto variable = name();
      if (!variable) return std::unexpected(std::move(variable.error()));
      return Value{Value::Variable{std::move(*variable)}};
    }
    if (is_punct("[")) {
      if (value_depth_ == max_depth) return too_deep();
      Nest nest(value_depth_);
      advance();
      Value::List list;
      // Unlike arguments and selections, a list or object value may be empty, so the closing
      // bracket is tested first. If the text ends early, parse_value() rejects the end token and
      // the loop stops.
      while (!is_punct("]")) {
        auto item = parse_value(constant);
        if (!item) return std::unexpected(std::move(item.error()));
        list.values.push_back(std::move(*item));
      }
      advance();
      return Value{std::move(list)};
    }
    if (is_punct("{")) {
      if (value_depth_ == max_depth) return too_deep();
      Nest nest(value_depth_);
      advance();
      Value::Object object;
      while (!is_punct("}")) {
        auto field = object_field(constant);
        if (!field) return std::unexpected(std::move(field.error()));
        object.fields.push_back(std::move(*field));
      }
      advance();
      return Value{std::move(object)};
    }
    return unexpected();
  }

  // For "[Int!]!" the outer call consumes "[", the inner one returns non-null Int, and after "]"
  // the last "!" wraps the list. One "!" is taken per level, so in "Int!!" the second is left over
  // and the caller reports it.
  Parsed<TypeRef> type_ref() {
    TypeRef type;
    if (is_punct("[")) {
      if (type_depth_ == max_depth) return too_deep();
      Nest nest(type_depth_);
      advance();
      auto inner = type_ref();
      if (!inner) return std::unexpected(std::move(inner.error()));
      if (auto ok = expect("]"); !ok) return std::unexpected(std::move(ok.error()));
      type = TypeRef::list_of(std::move(*inner));
    } else {
      auto type_name = name();
      if (!type_name) return std::unexpected(std::move(type_name.error()));
      type = TypeRef::named_type(std::move(*type_name));
    }
    if (is_punct("!")) {
      advance();
      type = TypeRef::non_null_of(std::move(type));
    }
    return type;
  }

  std::vector<Lexed> tokens_;
  std::size_t at_ = 0;
  std::size_t selection_depth_ = 0;
  std::size_t value_depth_ = 0;
  std::size_t type_depth_ = 0;
};

}  // namespace
}  // namespace parsing

// Lexing finishes before parsing starts, so a lexical problem is reported even when a syntax error
// comes earlier in the text.
std::expected<Document, Problem> parse(std::string_view text) {
  auto tokens = lex(text);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  return parsing::Parser(std::move(*tokens)).document();
}

}  // namespace api_protocols::graphql::document
