// Node patches and create kinds, document kinds and keys, merge choices, flat-entry keys, and
// history exchanges: what each form reads, what it refuses and with which text.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api_core/json/document.hpp"
#include "json_reading.hpp"
#include "api_core/model/document_key.hpp"
#include "api_core/model/exchange.hpp"
#include "api_core/model/node.hpp"

namespace QUENLADE_FILE_ID {

namespace json = api_core::json;
using namespace api_core::model;
using api_core::uuid::Uuid;

// Lower-case hyphenated form. One DocumentKey refusal below spells the same id out in its message,
// so the two must change together.
constexpr const char* kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// Fills the placeholders of a case: $R a request, $A an auth config, $I an id, $P a response.
std::string expand(std::string text) {
  const std::pair<std::string, std::string> subs[] = {
      {"$R", R"({"name":"","url":"","method":"GET","headers":[],"body":"empty"})"},
      {"$A", R"({"type":"inherit"})"},
      {"$I", std::string("\"") + kId + "\""},
      {"$P", json::to_compact(api_core::http::message::Response{}).value()},
  };
  return test_support::substitute(std::move(text), subs);
}

// Reads through a value tree, which knows no places in the text; that is why the messages expected
// in these cases end without a line and column.
template <class T>
std::string outcome(const std::string& text) {
  auto value = json::parse_value(expand(text));
  // The prefix keeps a typing mistake in a case apart from a refusal by the reader under test,
  // whose message would otherwise look much the same.
  if (!value) return "bad case: " + value.error().message();
  auto read = json::from_value<T>(*value);
  // "ok" says that the read succeeded and nothing about the values read; tests that care about
  // those compare them separately.
  return read ? "ok" : read.error().message();
}

// The outcome is either "ok" or the complete message, compared character by character, so
// rewording a message means changing its cases too.
struct Case {
  const char* input;
  const char* outcome;
};

template <class T>
void check(std::span<const Case> cases) {
  // EXPECT lets the remaining cases run after a mismatch. The input is printed with its
  // placeholders unfilled, which makes it easy to find in the table.
  for (const auto& c : cases) EXPECT_EQ(outcome<T>(c.input), c.outcome) << c.input;
}

TEST(NodePatch, ReadsBothVariantsAndRefusesNamesOutsideTheVariant) {
  // Array lengths leave out the leading kind: six elements are reported as length 5. A request
  // array may stop after six members and a folder array after seven, though both messages speak of
  // 8, so the trailing members may be left off. Object forms are strict: a member of the other
  // variant is refused like an unknown one, with the list of names that the chosen variant takes.
  const Case cases[] = {
      {R"({"kind":"folder","name":"Auth","auth":$A,"variables":[]})", "ok"},
      {R"({"kind":"request","name":"Get","request":$R,"auth":$A,"settings":null})", "ok"},
      {R"(["request","Get",$R,$A,null,null,null])", "ok"},
      {R"(["folder","F",null,$A,null,[],null,null])", "ok"},
      {R"({"kind":"folder","name":"Auth","auth":$A})", "missing field `variables`"},
      {R"({"kind":"request","name":"Get","request":$R,"auth":$A,"order":3})",
       "unknown field `order`, expected one of `name`, `request`, `auth`, `settings`, "
       "`pre_request_script`, `post_response_script`, `protocol`, `assertions`"},
      {R"({"kind":"folder","name":"F","auth":$A,"variables":[],"request":$R})",
       "unknown field `request`, expected one of `name`, `description`, `auth`, `settings`, "
       "`variables`, `pre_request_script`, `post_response_script`, `disabled`"},
      {R"({"kind":"request","name":"Get","request":$R})", "missing field `auth`"},
      {R"({"kind":"request","request":$R})", "missing field `name`"},
      {R"({"kind":"request","name":null,"request":$R,"auth":$A})",
       "invalid type: null, expected a string"},
      {R"({"kind":"node"})", "unknown variant `node`, expected `request` or `folder`"},
      {R"({"kind":"Request"})", "unknown variant `Request`, expected `request` or `folder`"},
      {R"({"name":"Get"})", "missing field `kind`"},
      {R"(["request","Get",$R,$A,null,null])",
       "invalid length 5, expected struct variant NodePatch::Request with 8 elements"},
      {R"(["folder","F",null,$A,null,[],null])",
       "invalid length 6, expected struct variant NodePatch::Folder with 8 elements"},
      {R"(["request","Get",$R,$A,null,null,null,null])", "ok"},
      {R"(["request","Get",$R,$A,null,null,null,null,null,null])",
       "invalid length 9, expected 8 elements in sequence"},
      {R"(7)", "invalid type: integer `7`, expected internally tagged enum NodePatch"},
  };
  check<tree::NodePatch>(cases);
}

TEST(NodePatch, LeavesAbsentStateAloneButRemovesAbsentScripts) {
  // The node starts with both a script and settings, so that the same patch, which mentions
  // neither, shows the two different treatments.
  tree::RequestNode node;
  node.name = "Old";
  node.pre_request_script = "pre";
  node.settings = settings::TransportConfig(settings::RequestSettings{});
  // The patch leaves out settings and both scripts, and its name has blanks and a line break
  // around it that apply must trim.
  auto patch = json::from_value<tree::NodePatch>(
      json::parse_value(expand(R"({"kind":"request","name":"  Get \n","request":$R,"auth":$A})"))
          .value());
  ASSERT_TRUE(patch);
  const auto& request_patch = std::get<tree::RequestPatch>(*patch);
  ASSERT_TRUE(tree::apply(request_patch, node));
  EXPECT_EQ(node.name, "Get");
  // For a script, absence means removal, so a caller who wants to keep one has to send it again
  // with the patch. For settings, absence means no change, and the node keeps what it had.
  EXPECT_FALSE(node.pre_request_script);
  EXPECT_EQ(node.settings, settings::TransportConfig(settings::RequestSettings{}));

  // Built from the patch that was just accepted, so the name is the sole reason for the refusal.
  // After trimming, " \t" is empty; the check on the node's name afterwards shows that the refused
  // patch did not overwrite it.
  auto blank = request_patch;
  blank.name = " \t";
  const auto refused = tree::apply(blank, node);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "A name cannot be empty.");
  EXPECT_EQ(node.name, "Get");
}

TEST(WordSets, ReadWordOrSingleKeyObjectAndListTheirWordsWhenUnknown) {
  // A word may also come as an object with that word as its one key and null as its value. An
  // array, a second key or a value such as 1 is refused. Letter case counts, so "Collection" is
  // unknown.
  const Case kinds[] = {
      {R"("environment")", "ok"},
      {R"({"environment":null})", "ok"},
      {R"(["environment"])", "invalid type: sequence, expected string or map"},
      {R"({"collection":null,"environment":null})",
       "invalid value: map, expected map with a single key"},
      {R"({"collection":1})", "invalid type: integer `1`, expected unit"},
      {R"("Collection")", "unknown variant `Collection`, expected `collection` or `environment`"},
  };
  check<document::DocumentKind>(kinds);
  // With three words the message says "expected one of" and separates them by commas; with two, as
  // for the document and create kinds, it joins them with "or".
  const Case choices[] = {
      {R"("both")", "ok"},
      {R"("ours")", "unknown variant `ours`, expected one of `mine`, `theirs`, `both`"},
  };
  check<document::Choice>(choices);
  const Case create_kinds[] = {
      {R"("folder")", "ok"},
      {R"({"request":null})", "ok"},
      {R"("Folder")", "unknown variant `Folder`, expected `folder` or `request`"},
  };
  check<tree::NodeCreateKind>(create_kinds);
}

TEST(DocumentKey, ReadsObjectAndArrayFormsAlikeAndRefusesMisplacedMembers) {
  const Uuid id = Uuid::parse(kId).value();
  const document::DocumentKey key{document::DocumentKind::environment, id};
  // An object may list its members in either order and carry an extra one, which is skipped. The
  // array form goes by position: kind first, then id.
  for (const char* text : {R"({"id":$I,"kind":"environment"})", R"(["environment",$I])",
                           R"({"kind":"environment","id":$I,"note":1})"}) {
    EXPECT_EQ(json::from_value<document::DocumentKey>(json::parse_value(expand(text)).value()), key)
        << text;
  }
  // With the two elements swapped, the id is read as the kind, so the message quotes the id as an
  // unknown variant. Unlike an extra object member, a third array element is refused.
  const Case cases[] = {
      {R"([$I,"environment"])",
       "unknown variant `67e55044-10b1-426f-9247-bb680e5fe0c8`, expected `collection` or "
       "`environment`"},
      {R"(["collection"])", "invalid length 1, expected struct DocumentKey with 2 elements"},
      {R"(["collection",$I,1])", "invalid length 3, expected fewer elements in array"},
      {R"({})", "missing field `kind`"},
      {R"({"kind":"collection"})", "missing field `id`"},
      {R"("collection")", "invalid type: string \"collection\", expected struct DocumentKey"},
  };
  check<document::DocumentKey>(cases);
}

TEST(MergeChoices, ReadPairsInOrderAndRefuseMalformedElements) {
  // The two keys use different forms on purpose: a pair may hold its key as an object or as an
  // array, and forms may be mixed within one list.
  auto read = json::from_value<document::MergeChoices>(
      json::parse_value(
          expand(R"([[{"kind":"collection","id":$I},"both"],[["environment",$I],"mine"]])"))
          .value());
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].second, document::Choice::both);
  EXPECT_EQ((*read)[1].first.kind, document::DocumentKind::environment);
  // An empty list is valid but null is not. Each element must itself be an array of exactly a key
  // and a choice. In the case with "collection" and "mine" side by side, the bare word stands
  // where the whole key belongs and is refused as such.
  const Case cases[] = {
      {R"([])", "ok"},
      {R"(null)", "invalid type: null, expected a sequence"},
      {R"([["collection","mine"]])",
       "invalid type: string \"collection\", expected struct DocumentKey"},
      {R"(["mine"])", "invalid type: string \"mine\", expected a tuple of size 2"},
      {R"([[["collection",$I]]])", "invalid length 1, expected a tuple of size 2"},
      {R"([[["collection",$I],"mine",1]])", "invalid length 3, expected fewer elements in array"},
  };
  check<document::MergeChoices>(cases);
}

TEST(Node, ReadsEachKindAndFailsWithTheVariantTexts) {
  // An object may leave out owner and occurrence, and both then read as empty; the name is
  // required.
  auto variable = json::from_value<document::Node>(
      json::parse_value(R"({"kind":"variable","name":"token"})").value());
  ASSERT_TRUE(variable);
  EXPECT_EQ(*variable,
            document::Node(document::VariableEntry{std::nullopt, "token", std::nullopt}));
  // The array form cannot leave out optional members: a variable without its occurrence has length
  // 2 where 3 are needed, so an absent value must be written as null. The kind is not part of that
  // length, hence "invalid length 0" for a folder without an id. An empty array is reported as a
  // missing kind, just like an object without one.
  const Case cases[] = {
      {R"({"kind":"document","id":$I})", "ok"},
      {R"(["document"])", "ok"},
      {R"(["variable",null,"token",1])", "ok"},
      {R"(["header",$I,"Accept",null])", "ok"},
      {R"(["document",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["variable",null,"token"])",
       "invalid length 2, expected struct variant Node::Variable with 3 elements"},
      {R"(["folder"])", "invalid length 0, expected struct variant Node::Folder with 1 element"},
      {R"({"kind":"header","name":"Accept","occurrence":0})", "missing field `request`"},
      {R"({"kind":"header","request":$I})", "missing field `name`"},
      {R"({"kind":"variable","name":"a","occurrence":-1})",
       "invalid value: integer `-1`, expected usize"},
      {R"({"kind":3})", "invalid type: integer `3`, expected variant identifier"},
      {R"({"id":$I})", "missing field `kind`"},
      {R"([])", "missing field `kind`"},
      {R"({"kind":"Folder","id":$I})",
       "unknown variant `Folder`, expected one of `document`, `folder`, `request`, `example`, "
       "`variable`, `header`"},
      {R"("folder")", "invalid type: string \"folder\", expected internally tagged enum Node"},
  };
  check<document::Node>(cases);
}

TEST(Node, OrdersByKindThenFieldsWithAbsentBeforePresent) {
  // The two ids differ from the first byte, 00 against ff. Comparing bytes as signed numbers would
  // put ff first and turn the order round, so the pair also pins unsigned comparison.
  const Uuid a = Uuid::parse("00000000-0000-4000-8000-000000000001").value();
  const Uuid b = Uuid::parse("ff000000-0000-4000-8000-000000000000").value();
  using document::Node;
  // Each key sorts before the next one.
  const Node ascending[] = {
      document::DocumentEntry{},
      document::FolderEntry{a},
      document::FolderEntry{b},
      document::RequestEntry{a},
      document::ExampleEntry{a},
      document::VariableEntry{std::nullopt, "token", std::nullopt},
      document::VariableEntry{std::nullopt, "token", 0},
      document::VariableEntry{std::nullopt, "token", 1},
      document::VariableEntry{std::nullopt, "tokens", 0},
      document::VariableEntry{a, "A", 0},
      document::VariableEntry{a, "a", 0},
      document::VariableEntry{a, "\xc3\xa9", 0},
      document::VariableEntry{b, "a", 0},
      document::HeaderEntry{a, "Accept", 0},
      document::HeaderEntry{a, "accept", 0},
      document::HeaderEntry{b, "Accept", std::nullopt},
  };
  // Neighbours are compared, 15 pairs for 16 entries. The pairs fix the rank of the fields: owner
  // goes before name, since "tokens" without an owner precedes "A" with one, and name goes before
  // occurrence. Names compare by bytes, so "A" precedes "a", and the two-byte letter that starts
  // with c3 follows both.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(ascending[i], ascending[i + 1]) << json::compact(ascending[i].to_json());
  }
  EXPECT_EQ(Node(document::DocumentEntry{}), Node(document::DocumentEntry{}));
}

TEST(Node, WritesNullForAbsentFieldsAndReadsMembersInAnyOrder) {
  // An occurrence of 0 is a real value and is written as 0, whereas the absent owner becomes null.
  // The tree lists its members by name, so kind comes first here by spelling alone.
  const document::Node variable = document::VariableEntry{std::nullopt, "token", 0};
  EXPECT_EQ(json::compact(variable.to_json()),
            R"({"kind":"variable","name":"token","occurrence":0,"owner":null})");
  const document::Node header =
      document::HeaderEntry{Uuid::parse(kId).value(), "Accept", std::nullopt};
  EXPECT_EQ(document::Node::from_json(header.to_json()), header);
  // The kind stands last and an unknown member comes before it, so the reader cannot depend on
  // meeting the kind first.
  EXPECT_EQ(document::Node::from_json(json::parse_value(expand(
                R"({"occurrence":null,"note":[1],"name":"Accept","request":$I,"kind":"header"})"))
                                          .value()),
            header);
  // An occurrence has to be an integer in the JSON itself: 1.0 is refused just as 1.5 is, even
  // though its value is whole. A null owner counts as absent and reading goes on to the missing
  // name, but a null id is a wrong type.
  const Case refused[] = {
      {R"({"kind":"variable","name":"a","occurrence":1.0})",
       "invalid type: floating point `1.0`, expected usize"},
      {R"({"kind":"variable","name":"a","occurrence":1.5})",
       "invalid type: floating point `1.5`, expected usize"},
      {R"({"kind":"folder","id":"not-a-uuid"})",
       "UUID parsing failed: invalid character: found `n` at 0"},
      {R"({"kind":"folder"})", "missing field `id`"},
      {R"({"kind":"example","id":null})",
       "invalid type: null, expected a formatted UUID string"},
      {R"({"kind":"variable","owner":null})", "missing field `name`"},
  };
  for (const auto& c : refused) {
    const auto read = document::Node::from_json(json::parse_value(c.input).value());
    EXPECT_EQ(read ? "ok" : read.error().message(), c.outcome) << c.input;
  }
  // Only text can name a member twice.
  for (const char* text : {R"({"kind":"variable","name":"a","name":"b"})",
                           R"({"kind":"folder","id":$I,"kind":"folder"})"}) {
    // Reads from the text directly, because a value tree would already have dropped one of the two
    // members. One case repeats an ordinary member, the other the kind itself.
    const auto read = json::from_text<document::Node>(expand(text));
    ASSERT_FALSE(read) << text;
    // Looks for the shared wording instead of the whole message, as the two cases repeat different
    // members.
    EXPECT_NE(read.error().message().find("duplicate field"), std::string::npos)
        << read.error().message();
  }
}

TEST(Exchange, ReadsOlderStoredResponseAndWritesNullsButNoTranscript) {
  // A format-1 timing has no marks; the reader of the current form needs them.
  nlohmann::json stored = json::parse_value(expand(R"({"request":$R,"response":$P})")).value();
  // The placeholder was filled by the current writer and therefore has marks; erasing them turns
  // the response into the older form.
  stored["response"]["timing"].erase("marks");
  // The plain reader has to fail on this input. Without that check, the success of Exchange::read
  // below would not show that it fills in what older responses lack.
  ASSERT_FALSE(json::from_value<exchange::Exchange>(stored));
  auto read = exchange::Exchange::read(stored);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_FALSE(read->authored);
  EXPECT_FALSE(read->transcript);

  exchange::Exchange bare;
  // An absent authored part and an absent response are written as null, while the transcript is
  // not mentioned at all. A transcript therefore does not survive being written and read back.
  EXPECT_EQ(json::to_compact(bare).value(),
            R"({"request":{"name":"","url":"","method":"GET","headers":[],"body":"empty",)"
            R"("description":null},"authored":null,"response":null})");

  // The optional members of an authored request are written as null, not left out.
  bare.authored = exchange::AuthoredRequest{};
  const std::string written = json::to_compact(bare).value();
  EXPECT_NE(written.find(R"("settings":null,"pre_request_script":null,)"
                         R"("post_response_script":null,"protocol":null})"),
            std::string::npos)
      << written;
  // The round trip can give an equal exchange because no transcript was set: it is the one part
  // the writer drops.
  EXPECT_EQ(exchange::Exchange::read(json::parse_value(written).value()).value(), bare);
}

TEST(Exchange, RefusesMissingRequestAndShortAuthoredArrays) {
  // The array form passes with three elements although the message for two speaks of 4, so the
  // last position may be left off. An authored part that is present must be complete, and its
  // missing auth fails the whole exchange.
  const Case exchanges[] = {
      {R"({"response":null})", "missing field `request`"},
      {R"([$R,null,null])", "ok"},
      {R"([$R,null])", "invalid length 2, expected struct Exchange with 4 elements"},
      {R"({"request":$R,"authored":{"request":$R}})", "missing field `auth`"},
  };
  check<exchange::Exchange>(exchanges);
  // Seven elements are enough and six are not, so of the 8 named in the message just the last may
  // be missing.
  const Case authored[] = {
      {R"([null,null,$R,$A,null,null,null])", "ok"},
      {R"([null,null,$R,$A,null,null])",
       "invalid length 6, expected struct AuthoredRequest with 8 elements"},
  };
  check<exchange::AuthoredRequest>(authored);
}

}  // namespace
