// The GraphQL document parser and validator: exact messages and positions of lexical and
// syntax problems, nesting limits, and the validator's rules on schemas built by hand.

#include <gtest/gtest.h>

#include <string>

#include "api_protocols/graphql/document.hpp"
#include "api_protocols/graphql/validate.hpp"

namespace QUENLADE_FILE_ID {

namespace doc = api_protocols::graphql::document;
namespace val = api_protocols::graphql::validate;

// Each level adds the four characters "{ a ", so the n-th opening brace stands at column 1 + 4 *
// (n - 1). With 129 levels the innermost one is at 1 + 128 * 4 = 513, which is the position the
// refusal table expects. The closing braces match in number, so depth is the one thing wrong with
// such a text.
std::string nested(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += "{ a ";
  for (std::size_t i = 0; i < levels; ++i) text += "} ";
  return text;
}

// One copy per level keeps columns easy to compute: "query Q($v: T = " takes 16 characters, so the
// first "[" after it is at column 17 and the 129th at 17 + 128 = 145.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A text that must be refused and the whole problem expected for it. Lines and columns start at 1,
// so an empty text fails at 1:1.
struct Refusal {
  std::string text;
  std::string message;
  std::uint64_t line, column;
};

// Lexing covers the whole text before parsing starts. That is why `} { a(x: "open` is refused for
// the open string at 1:15 and not for the stray brace at 1:1; reading tokens on demand would
// change which problem is reported.
TEST(GraphQlParser, RefusesWithTheExactMessageAndPosition) {
  // Problems inside a number are placed at the offending character, not at the start of the
  // number: in `{ a(x: 01) }` the 0 is column 8 and the reported 1 is column 9. A string cut by \n
  // is reported at 2:1, after the line break, while one cut by \r\n is reported at 1:13, on the \r
  // itself.
  const Refusal cases[] = {
      {"", "Syntax Error: Unexpected <EOF>.", 1, 1},
      {"  ,, # only a comment\n ", "Syntax Error: Unexpected <EOF>.", 2, 2},
      {"{ a } }", "Syntax Error: Unexpected \"}\".", 1, 7},
      {"{ a(x: 01) }", "Syntax Error: Invalid number, unexpected digit after 0.", 1, 9},
      {"{ a(x: 1.) }", "Syntax Error: Invalid number, expected digit.", 1, 10},
      {"{ a(x: 1e) }", "Syntax Error: Invalid number, expected digit.", 1, 10},
      {"{ a(x: 0x1) }", "Syntax Error: Invalid number.", 1, 9},
      {"{ a(x: 1.2.3) }", "Syntax Error: Invalid number.", 1, 11},
      {"{ a(x: \"\\ud83d\") }", "Syntax Error: Invalid Unicode escape sequence.", 1, 15},
      {"{ a(x: \"\\uZZZZ\") }", "Syntax Error: Invalid Unicode escape sequence.", 1, 12},
      {"{ a(x: \"\\q\") }", "Syntax Error: Invalid character escape sequence.", 1, 11},
      {"{ a(x: \"open\n) }", "Syntax Error: Unterminated string.", 2, 1},
      {"{ a(x: \"open\r\n) }", "Syntax Error: Unterminated string.", 1, 13},
      {"} { a(x: \"open", "Syntax Error: Unterminated string.", 1, 15},
      {"{ a(x: \"\"\"open", "Syntax Error: Unterminated string.", 1, 15},
      {"fragment on on T { a }", "Syntax Error: A fragment cannot be named \"on\".", 1, 1},
      {"fragment F T { a }", "Syntax Error: Expected \"on\", found Name \"T\".", 1, 12},
      {"query Q() { a }", "Syntax Error: Expected \"$\", found \")\".", 1, 9},
      {"query Q($v: Int = $w) { a }", "Syntax Error: Unexpected \"$\".", 1, 19},
      {"type Query { a: Int }", "Syntax Error: Unexpected Name \"type\".", 1, 1},
      {"{ a ? }", "Syntax Error: Unexpected character '?'.", 1, 5},
      {"{ a \t\x01 }", "Syntax Error: Unexpected character '\\u{1}'.", 1, 6},
      {"{ a . }", "Syntax Error: Unexpected character '.'.", 1, 5},
      {"{}", "Syntax Error: Expected Name, found \"}\".", 1, 2},
      {"{ a(x: [1 2) }", "Syntax Error: Unexpected \")\".", 1, 12},
      {"{ a(x: [1", "Syntax Error: Unexpected <EOF>.", 1, 10},
      // Columns count characters, not bytes.
      {"{ a(x: \"é€😀\") ? }", "Syntax Error: Unexpected character '?'.", 1, 15},
      {nested(129), "the document nests more than 128 levels deep", 1, 1 + 128 * 4},
      {"query Q($v: T = " + repeat("[", 129) + ") { a }", "the document nests more than 128 levels deep", 1, 17 + 128},
      {"query Q($v: T = " + repeat("{a: ", 129) + ") { a }", "the document nests more than 128 levels deep", 1,
       17 + 128 * 4},
      {"query Q($v: " + repeat("[", 129) + "T" + repeat("]", 129) + ") { a }",
       "the document nests more than 128 levels deep", 1, 13 + 128},
  };
  for (const auto& c : cases) {
    auto parsed = doc::parse(c.text);
    // Fatal, because error() may be read only when there is no parsed document.
    ASSERT_FALSE(parsed) << c.text;
    // Compares message, line and column as one value, so a right message at a wrong place fails
    // too.
    EXPECT_EQ(parsed.error(), (doc::Problem{c.message, c.line, c.column})) << c.text;
  }
}

// The counterpart of the 129-level refusals: 128 is the last depth accepted, for selection sets,
// list values, object values and list types alike. The scalar 1 or the name T at the centre does
// not count as a level.
TEST(GraphQlParser, AcceptsNestingUpToTheLimit) {
  const std::string texts[] = {
      nested(128),
      "query Q($v: T = " + repeat("[", 128) + repeat("]", 128) + ") { a }",
      "query Q($v: T = " + repeat("{a: ", 128) + "1" + repeat("}", 128) + ") { a }",
      "query Q($v: " + repeat("[", 128) + "T" + repeat("]", 128) + ") { a }",
      // A selection set deep inside does not count against list values, nor the other way.
      "{ a(x: " + repeat("[", 128) + repeat("]", 128) + ") " + nested(127) + "}",
  };
  // The first 40 characters are enough to tell the cases apart and keep hundreds of brackets out
  // of a failure message.
  for (const auto& text : texts) EXPECT_TRUE(doc::parse(text)) << text.substr(0, 40);
}

// Calls the lexer on its own, since most of these texts are not documents the parser would accept.
TEST(GraphQlLexer, DecodesNumbersStringsAndBlockStrings) {
  struct Case {
    std::string text;
    doc::TokenKind kind;
    // The decoded value, not the source text: escapes are resolved, quotes are gone and the
    // exponent letter is lower case, so 1E5 becomes 1e5.
    std::string value;
  };
  // Block strings lose their blank first and last lines and the indentation their other lines
  // share. With lines indented by 4 and 6 spaces, 4 are removed from both and "second" keeps 2.
  // \r\n becomes \n, and a byte order mark before the first token yields no token.
  const Case cases[] = {
      {"1E5", doc::TokenKind::float_value, "1e5"},
      {"-0.5e-3", doc::TokenKind::float_value, "-0.5e-3"},
      {"42", doc::TokenKind::int_value, "42"},
      {"\"caf\\u00e9 \\\" \\\\ \\/ \\b\\f\\n\\r\\t\"", doc::TokenKind::string_value, "café \" \\ / \b\f\n\r\t"},
      {"\"\\ud83d\\ude00\"", doc::TokenKind::string_value, "😀"},
      {"\"\"\"\n    first\n      second\n    \"\"\"", doc::TokenKind::string_value, "first\n  second"},
      {"\"\"\"a \\\"\"\" b\"\"\"", doc::TokenKind::string_value, "a \"\"\" b"},
      {"\"\"\"  \r\n\tone\r\n\ttwo\r\n  \"\"\"", doc::TokenKind::string_value, "one\ntwo"},
      {"\xEF\xBB\xBF name", doc::TokenKind::name, "name"},
      {"...", doc::TokenKind::spread, "..."},
  };
  for (const auto& c : cases) {
    auto tokens = doc::lex(c.text);
    ASSERT_TRUE(tokens) << c.text << ": " << tokens.error().message;
    // One token for the text plus the closing end token; the indexing below relies on both being
    // there.
    ASSERT_EQ(tokens->size(), 2u) << c.text;
    EXPECT_EQ((*tokens)[0].kind, c.kind) << c.text;
    EXPECT_EQ((*tokens)[0].text, c.value) << c.text;
    EXPECT_EQ((*tokens)[1].kind, doc::TokenKind::end);
  }
}

TEST(GraphQlParser, ReadsOperationsFragmentsAndVariables) {
  auto parsed = doc::parse(
      "query Q($id: ID! = 4 @x, $list: [Int!]!) @live { me: user(id: $id, tags: [A, {k: null}]) { ...F ... on User "
      "{ id } ... @skip(if: true) { name } } }\nfragment F on User { id }\n{ b }");
  ASSERT_TRUE(parsed) << parsed.error().message;
  ASSERT_EQ(parsed->operations.size(), 2u);
  ASSERT_EQ(parsed->fragments.size(), 1u);
  const auto& q = parsed->operations[0];
  EXPECT_EQ(q.name, "Q");
  ASSERT_EQ(q.variables.size(), 2u);
  EXPECT_EQ(q.variables[0].type.display(), "ID!");
  EXPECT_TRUE(q.variables[0].default_value.has_value());
  EXPECT_EQ(q.variables[1].type.display(), "[Int!]!");
  // named() looks through the list and non-null wrappers, whereas display() writes them out.
  EXPECT_EQ(q.variables[1].type.named(), "Int");
  // A variable's position is that of its "$". The comma after @x is column 24 and the space 25,
  // which leaves 26.
  EXPECT_EQ(q.variables[1].column, 26u);
  // Counts @live alone; @x belongs to the variable $id.
  ASSERT_EQ(q.directives.size(), 1u);
  // std::get throws if the selection is of another kind, so these lines check the kind as well as
  // the contents.
  const auto& user = std::get<doc::Field>(q.selections[0].kind);
  EXPECT_EQ(user.alias, "me");
  EXPECT_EQ(user.name, "user");
  // The field starts at its alias: column 50 is the "m" of "me", not the "u" of "user".
  EXPECT_EQ(user.column, 50u);
  ASSERT_EQ(user.arguments.size(), 2u);
  ASSERT_EQ(user.selections.size(), 3u);
  EXPECT_EQ(std::get<doc::FragmentSpread>(user.selections[0].kind).name, "F");
  EXPECT_EQ(std::get<doc::InlineFragment>(user.selections[1].kind).type_condition, "User");
  // `... @skip(if: true) { name }` names no type, which is kept apart from a condition with some
  // name.
  EXPECT_FALSE(std::get<doc::InlineFragment>(user.selections[2].kind).type_condition);
  EXPECT_EQ(parsed->fragments[0].line, 2u);
  EXPECT_EQ(parsed->operations[1].line, 3u);
  EXPECT_FALSE(parsed->operations[1].name);
}

// The smallest schema that can trigger the rules below. It names no mutation or subscription type,
// which is what makes those operations fail, and it mixes fields with and without subfields.
val::Schema schema() {
  using doc::TypeRef;
  val::Schema s;
  s.query_type = "Query";
  val::Type query;
  query.fields["a"] = {TypeRef::named_type("Int"), {{"x", {TypeRef::named_type("Int"), false}}}};
  query.fields["b"] = {TypeRef::named_type("Int"), {{"x", {TypeRef::named_type("Int"), false}}}};
  // Both arguments are non-null, but the true on limit frees the caller from giving it: `{ user }`
  // draws a complaint about id and none about limit.
  query.fields["user"] = {TypeRef::named_type("User"),
                          {{"id", {TypeRef::non_null_of(TypeRef::named_type("ID")), false}},
                           {"limit", {TypeRef::non_null_of(TypeRef::named_type("Int")), true}}}};
  s.types["Query"] = query;
  val::Type user;
  // "name" is also the near match suggested for the misspelt "nmae"; "xyz" is close to neither
  // field and gets no suggestion.
  user.fields["name"] = {TypeRef::named_type("String"), {}};
  user.fields["id"] = {TypeRef::non_null_of(TypeRef::named_type("ID")), {}};
  s.types["User"] = user;
  // A scalar has no subfields, so selecting inside a field of type Int is a problem, as is a
  // fragment on Int.
  for (const char* scalar : {"Int", "ID", "String"}) s.types[scalar] = {val::TypeKind::scalar, {}};
  return s;
}

TEST(GraphQlValidator, FindsEachRuleAtItsPlace) {
  struct Case {
    std::string text;
    // Compared as a whole list, so a missing, extra or reordered problem fails the case. An empty
    // list means the document is valid.
    std::vector<doc::Problem> problems;
  };
  // Argument and variable-use problems carry the position of the field, not of the argument. `{
  // a(x: $y) b(x: $y) }` reports $y once, at the first use. An operation type the schema lacks
  // ends the matter: `mutation { a(z: $q) }` says nothing of z or $q.
  const Case cases[] = {
      {"{ a b user(id: 1) { name } }", {}},
      {"query A { a } query A { b }", {{"There can be only one operation named \"A\".", 1, 15}}},
      {"{ a } query B { b }", {{"This anonymous operation must be the only defined operation.", 1, 1}}},
      {"fragment F on Query { ...F } { ...F }", {{"Cannot spread fragment \"F\" within itself.", 1, 1}}},
      {"fragment F on Query { ...G } fragment G on Query { ...F } { ...F }",
       {{"Cannot spread fragment \"F\" within itself.", 1, 1}, {"Cannot spread fragment \"G\" within itself.", 1, 30}}},
      {"fragment F on Query { a } fragment F on Query { b } { ...F }",
       {{"There can be only one fragment named \"F\".", 1, 27}}},
      {"mutation { a(z: $q) }", {{"Schema is not configured to execute mutation operation.", 1, 1}}},
      {"subscription { a }", {{"Schema is not configured to execute subscription operation.", 1, 1}}},
      {"query Q($x: Int) { a }", {{"Variable \"$x\" is never used in operation \"Q\".", 1, 9}}},
      {"query ($x: Int) { a }", {{"Variable \"$x\" is never used.", 1, 8}}},
      {"{ a(x: $y) b(x: $y) }", {{"Variable \"$y\" is not defined.", 1, 3}}},
      {"query Q { a(x: [{k: $y}]) }", {{"Variable \"$y\" is not defined by operation \"Q\".", 1, 11}}},
      {"query Q($u: User, $n: Nope) { a(x: $u) b(x: $n) }",
       {{"Variable \"$u\" cannot be non-input type \"User\".", 1, 9}, {"Unknown type \"Nope\".", 1, 19}}},
      {"{ user(id: 1) { nmae } }", {{"Cannot query field \"nmae\" on type \"User\". Did you mean \"name\"?", 1, 17}}},
      {"{ user(id: 1) { xyz } }", {{"Cannot query field \"xyz\" on type \"User\".", 1, 17}}},
      {"{ __typename { a } }",
       {{"Field \"__typename\" must not have a selection since type \"String!\" has no subfields.", 1, 3}}},
      {"{ __schema { types { name } } __type { x } }", {}},
      {"{ user(id: 1) { id __schema { x } } }", {{"Cannot query field \"__schema\" on type \"User\".", 1, 20}}},
      {"{ user }", {{"Field \"user\" argument \"id\" of type \"ID!\" is required, but it was not provided.", 1, 3},
                    {"Field \"user\" of type \"User\" must have a selection of subfields. Did you mean \"user { ... }\"?",
                     1, 3}}},
      {"{ a(y: 1) { b } }", {{"Unknown argument \"y\" on field \"Query.a\".", 1, 3},
                             {"Field \"a\" must not have a selection since type \"Int\" has no subfields.", 1, 3}}},
      {"{ ...Missing ... on Nope { a } ... on Int { a } ... { a } }",
       {{"Unknown fragment \"Missing\".", 1, 3}, {"Unknown type \"Nope\".", 1, 14}, 
        {"Fragment cannot condition on non composite type \"Int\".", 1, 32}}},
      {"fragment F on Int { a } fragment G on Nope { a } { a }",
       {{"Fragment \"F\" cannot condition on non composite type \"Int\".", 1, 1}, {"Unknown type \"Nope\".", 1, 25}}},
      // The variable reached through a fragment counts as used, the fragment followed once.
      {"query Q($x: Int) { ...F ...F } fragment F on Query { a(x: $x) }", {}},
  };
  const auto s = schema();
  for (const auto& c : cases) {
    auto parsed = doc::parse(c.text);
    // These texts must parse, since the validator works on the parsed document; a syntax error
    // here means a broken case.
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
    EXPECT_EQ(val::validate(s, *parsed), c.problems) << c.text;
  }
}

// Both unknown arguments are reported at 2:3, where their field starts, so position alone cannot
// order them and they must stay as written, q before r. The unused variable at 1:9 comes before
// both.
TEST(GraphQlValidator, KeepsTheOrderOfProblemsAtOnePosition) {
  auto parsed = doc::parse("query Q($x: Int) { a\n  a(q: 1, r: 2) }");
  ASSERT_TRUE(parsed);
  const auto problems = val::validate(schema(), *parsed);
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_EQ(problems[0].message, "Variable \"$x\" is never used in operation \"Q\".");
  EXPECT_EQ(problems[1].message, "Unknown argument \"q\" on field \"Query.a\".");
  EXPECT_EQ(problems[2].message, "Unknown argument \"r\" on field \"Query.a\".");
  EXPECT_EQ(problems[2].line, 2u);
}

}  // namespace QUENLADE_FILE_ID
